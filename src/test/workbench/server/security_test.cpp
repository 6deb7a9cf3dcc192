// SPDX-License-Identifier: GPL-2.0-or-later
// What the workbench refuses: requests without its token, addressed to another
// name (DNS rebinding) or from another page's origin, files outside its
// folder, and bodies that are too large; each with a sentence saying why.

#include <filesystem>
#include <fstream>

#include "workbench_client.h"
#include "workbench_process.h"

namespace {

namespace fs = std::filesystem;

// Sends requests that must be turned away, next to near twins that must pass, and checks the
// status, the reason given and that nothing was written. Each test starts its own server over the
// fixture's folder; the second folder holds a file that must stay out of reach. The cases are
// tables, so a new rule is a new row. 403 answers a request or link that is not allowed, 400 a
// malformed one and 413 one that is too large.
class WorkbenchSecurity : public testing::Test {
protected:
    TempDir folder{"tobrelund-folder"};
    TempDir outside{"tobrelund-outside"};
};

TEST_F(WorkbenchSecurity, RequestsWithoutTheTokenOrFromElsewhereAreRefused) {
    WorkbenchProcess wb(folder.path());
    ASSERT_GT(wb.port(), 0) << wb.line();
    // The wrong tokens in the cases have this length too, so they are refused for their value and
    // not their size.
    ASSERT_EQ(wb.token().size(), 32u);
    const std::string port = std::to_string(wb.port());
    struct Case {
        const char* what;
        httplib::Headers headers;
        const char* method;
        std::string path;
        int status;
    };
    const std::string token = wb.token();
    // Each kind of path takes the token in its own way: the API from the X-Tobrelund-Token header,
    // the page from its URL, the assets from the cookie. Host and Origin are checked as well, so a
    // right token does not help a request with a foreign one. The rows with status 200 show that
    // the refusals are not blanket ones.
    const std::vector<Case> cases = {
        {"the page's own request", {{"X-Tobrelund-Token", token}}, "GET", "/api/patches", 200},
        {"no token", {}, "GET", "/api/patches", 403},
        {"a wrong token", {{"X-Tobrelund-Token", std::string(32, 'a')}}, "GET", "/api/patches", 403},
        {"the token in the URL only, for the API", {}, "GET", "/api/patches?token=" + token, 403},
        {"a rebound name",
         {{"X-Tobrelund-Token", token}, {"Host", "evil.example:" + port}},
         "GET",
         "/api/patches",
         403},
        {"another port", {{"X-Tobrelund-Token", token}, {"Host", "127.0.0.1:1"}}, "GET", "/api/patches", 403},
        {"localhost", {{"X-Tobrelund-Token", token}, {"Host", "localhost:" + port}}, "GET", "/api/patches", 200},
        {"a foreign origin",
         {{"X-Tobrelund-Token", token}, {"Origin", "http://evil.example"}},
         "GET",
         "/api/patches",
         403},
        {"a foreign origin writing",
         {{"X-Tobrelund-Token", token}, {"Origin", "http://evil.example"}},
         "PUT",
         "/api/patch?file=a.py",
         403},
        {"the page's origin",
         {{"X-Tobrelund-Token", token}, {"Origin", "http://127.0.0.1:" + port}},
         "GET",
         "/api/patches",
         200},
        {"a preflight",
         {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "PUT"}},
         "OPTIONS",
         "/api/patch",
         403},
        {"the page without its token", {}, "GET", "/", 403},
        {"the page with its token", {}, "GET", "/?token=" + token, 200},
        {"an asset without the cookie", {}, "GET", "/assets/page.js", 403},
        {"an asset with the cookie", {{"Cookie", "tobrelund_token=" + token}}, "GET", "/assets/page.js", 200},
        {"an asset with another cookie",
         {{"Cookie", "tobrelund_token=" + std::string(32, '0')}},
         "GET",
         "/assets/page.js",
         403},
    };
    for (const Case& c : cases) {
        // No default token header here: each row must carry exactly the headers it lists.
        httplib::Client client = wb.client(false);
        // Built by hand because rows choose their own method, OPTIONS included, and their own
        // Host; httplib adds a Host of its own only when the request has none.
        httplib::Request req;
        req.method = c.method;
        req.path = c.path;
        req.headers = c.headers;
        if (req.method == "PUT") {
            // A valid save of a new file, so that only the origin can be the reason for the
            // refusal.
            req.body = R"({"text":"x = 1\n","version":null})";
            req.set_header("Content-Type", "application/json");
        }
        const httplib::Result r = client.send(req);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        // Holds for the accepted requests too: without this header a browser keeps the answer from
        // pages of other origins.
        EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin")) << c.what;
        if (c.status == 403) {
            EXPECT_NE(r->body.find("\"error\":\"refused"), std::string::npos) << c.what << ": " << r->body;
        }
    }
    // The page's load sets the cookie its assets need.
    const httplib::Result page = wb.client(false).Get(("/?token=" + token).c_str());
    ASSERT_TRUE(page);
    // Compared whole, so the attributes count: HttpOnly hides the cookie from scripts, and
    // SameSite=Strict keeps it off requests that other sites start.
    EXPECT_EQ(page->get_header_value("Set-Cookie"), "tobrelund_token=" + token + "; HttpOnly; SameSite=Strict; Path=/");
    EXPECT_FALSE(fs::exists(folder / "a.py"));
}

TEST_F(WorkbenchSecurity, NoPathOutsideTheFolderIsReadOrWritten) {
    const std::string secret = outside.write("secret.py", "program.index = 9\n");
    fs::create_symlink(secret, folder / "out.py");
    // The target is written on the next line; a link may be made before what it points to.
    fs::create_symlink(folder / "in_target.py", folder / "in_link.py");
    folder.write("in_target.py", "program.index = 2\n");
    WorkbenchProcess wb(folder.path());
    ASSERT_GT(wb.port(), 0) << wb.line();
    httplib::Client c = wb.client();
    struct Case {
        std::string file;
        int status;
        const char* says;
    };
    // The names are percent-encoded, %2F for '/' and %2E for '.', so they reach the server as part
    // of the file parameter and are judged after decoding. A bad name gives 400. A good name that
    // is a link gives 403 if it leads out of the folder, as out.py does, and 200 if it stays
    // inside, as in_link.py does.
    const std::vector<Case> cases = {
        {"..%2Fsecret.py", 400, "'..'"},  {"%2E%2E%2Fx.py", 400, "'..'"}, {"%2Fetc%2Fpasswd", 400, "absolute"},
        {"sub%2Fx.py", 400, "'/'"},       {"x.txt", 400, "NAME.py"},      {"1x.py", 400, "NAME.py"},
        {"out.py", 403, "symbolic link"}, {"in_link.py", 200, ""},
    };
    for (const Case& k : cases) {
        const Answer read = getJson(c, "/api/patch?file=" + k.file);
        EXPECT_EQ(read.status, k.status) << k.file << ": " << read.body.dump();
        if (k.status != 200) {
            EXPECT_NE(read.body["error"].string().find(k.says), std::string::npos) << read.body.dump();
            Json body;
            body["text"] = "program.index = 5\n";
            body["version"] = Json();
            // With force set, a version conflict cannot be what stops the write; the path itself
            // must be refused, with the same status as for the read.
            body["force"] = true;
            EXPECT_EQ(putJson(c, "/api/patch?file=" + k.file, body).status, k.status) << k.file;
        }
    }
    // Read again after the loop, which tried to write 'program.index = 5' through out.py.
    std::ifstream in(secret);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "program.index = 9\n");
    EXPECT_FALSE(fs::exists(outside / "x.py"));
    // The examples are read only, and by name only too.
    EXPECT_EQ(getJson(c, "/api/example?file=..%2Fpatches%2Fpluck.py").status, 400);
    EXPECT_EQ(getJson(c, "/api/example?file=pluck.py").status, 200);
}

TEST_F(WorkbenchSecurity, LargeInputsAreRefusedWithAMessage) {
    WorkbenchProcess wb(folder.path());
    ASSERT_GT(wb.port(), 0) << wb.line();
    httplib::Client c = wb.client();
    Json big;
    // 3 MiB, over the 2 MiB limit for a whole request body that the message names.
    big["text"] = std::string(3 << 20, '#');
    big["version"] = Json();
    const Answer body = putJson(c, "/api/patch?file=big.py", big);
    EXPECT_EQ(body.status, 413);
    EXPECT_NE(body.body["error"].string().find("2 MiB"), std::string::npos) << body.body.dump();
    // 300 KiB fits in the body limit but is still refused, so the patch text has a smaller limit
    // of its own. The render below applies it too.
    big["text"] = std::string(300 << 10, '#');
    EXPECT_EQ(putJson(c, "/api/patch?file=big.py", big).status, 413);
    EXPECT_EQ(postJson(c, "/api/render", renderRequest("big.py", std::string(300 << 10, '#'))).status, 413);
    EXPECT_EQ(postJson(c, "/api/render", renderRequest("long.py", "x = 1\n", 11)).status, 400);
    Json many = renderRequest("many.py", "x = 1\n");
    // One note is there already, so 64 more make 65, just one over the limit.
    for (int i = 0; i < 64; ++i) many["phrase"]["notes"].array().push_back(many["phrase"]["notes"].array()[0]);
    const Answer notes = postJson(c, "/api/render", many);
    EXPECT_EQ(notes.status, 400);
    EXPECT_NE(notes.body["error"].string().find("64 notes"), std::string::npos) << notes.body.dump();
    // Posted directly, since postJson could only send well-formed JSON.
    EXPECT_EQ(answerOf(c.Post("/api/render", "{not json", "application/json")).status, 400);
    EXPECT_FALSE(fs::exists(folder / "big.py"));
    EXPECT_EQ(getJson(c, "/api/patches").status, 200);  // still answering
}

}  // namespace
