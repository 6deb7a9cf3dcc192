// SPDX-License-Identifier: GPL-2.0-or-later
#include "page_routes.h"

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace {

namespace fs = std::filesystem;

// Serves the page's files over two GET routes, one for index.html and one for what lies under
// assets/. Both go through serve, which resolves the path, checks that it is still inside its root
// and reads the file from disk again for each request. When serve returns false it has not touched
// the response, so the route can still answer 404. A served index page also hands the browser the
// token as a cookie.
const char* contentType(const fs::path& file) {
    static const std::map<std::string, const char*> TYPES = {{".html", "text/html; charset=utf-8"},
                                                             {".js", "text/javascript; charset=utf-8"},
                                                             {".mjs", "text/javascript; charset=utf-8"},
                                                             {".css", "text/css; charset=utf-8"},
                                                             {".json", "application/json"},
                                                             {".map", "application/json"},
                                                             {".svg", "image/svg+xml"},
                                                             {".png", "image/png"},
                                                             {".woff2", "font/woff2"},
                                                             {".woff", "font/woff"},
                                                             {".ttf", "font/ttf"},
                                                             {".wasm", "application/wasm"},
                                                             {".txt", "text/plain; charset=utf-8"}};
    // The match is on the last extension and is case-sensitive: app.min.js is found as .js, while
    // A.PNG falls through to application/octet-stream.
    const auto it = TYPES.find(file.extension().string());
    return it == TYPES.end() ? "application/octet-stream" : it->second;
}

void notFound(httplib::Response& res, const std::string& what) {
    res.status = 404;
    res.set_content("{\"error\":\"" + what + " is not part of the workbench's page\"}", "application/json");
}

// The file, when it is a regular file inside root.
bool serve(httplib::Response& res, const fs::path& root, const fs::path& relative) {
    std::error_code error;
    // The root is resolved first so that the comparison below is between real paths, even when the
    // root is itself reached through a symlink. It must exist, or nothing is served.
    const fs::path base = fs::canonical(root, error);
    if (error) return false;
    // Resolves symlinks and dots before the check. An absolute relative path replaces base in the
    // join, so the result can lie anywhere until it has been compared with base.
    const fs::path file = fs::weakly_canonical(base / relative, error);
    if (error || !fs::is_regular_file(file, error)) return false;
    // Compares whole path components: for the root /srv/web, the file /srv/web2/a.js stops at web
    // against web2 and is refused, where a plain string prefix would match.
    const auto [end, rest] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    if (end != base.end()) return false;
    std::ifstream in(file, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened has failbit set without eofbit, so neither test holds and the
    // caller answers 404.
    if (!in.good() && !in.eof()) return false;
    res.set_content(content, contentType(file));
    return true;
}

}  // namespace

void addPageRoutes(httplib::Server& server, const std::string& webDir, const std::string& token) {
    // The strings are captured by value because the handlers run after addPageRoutes has returned.
    server.Get("/", [webDir, token](const httplib::Request&, httplib::Response& res) {
        if (!serve(res, webDir, "index.html")) return notFound(res, "index.html (is --web right?)");
        // HttpOnly hides the token from scripts, SameSite=Strict keeps it off requests made from
        // other sites, and Path=/ sends it with requests for any path here.
        res.set_header("Set-Cookie", "tobrelund_token=" + token + "; HttpOnly; SameSite=Strict; Path=/");
        res.set_header("Cache-Control", "no-store");
    });
    // The group may contain slashes, so subfolders of assets work.
    server.Get(R"(/assets/(.+))", [webDir](const httplib::Request& req, httplib::Response& res) {
        const std::string relative = req.matches[1].str();
        if (relative.find("..") != std::string::npos || !serve(res, fs::path(webDir) / "assets", relative))
            notFound(res, "assets/" + relative);
    });
}
