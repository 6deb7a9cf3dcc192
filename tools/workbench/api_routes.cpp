// SPDX-License-Identifier: GPL-2.0-or-later
#include "api_routes.h"

#include <httplib.h>

#include <chrono>
#include <functional>
#include <set>

#include "http_error.h"
#include "patch_folder.h"
#include "patch_summary.h"
#include "phrase_json.h"
#include "render_runner.h"

namespace {

// Maps the workbench's HTTP paths onto a folder of patches, an optional examples folder that the
// routes only read, and a renderer. Each route is a lambda that returns Json or throws, and
// guarded turns both outcomes into a response through answer. The lambdas hold references to the
// folder and the renderer and a copy of the examples pointer, so all three objects must outlive
// the server's handling of requests. A patch's version goes out with its text and comes back with
// the next save.
constexpr size_t MAX_RENDER_TEXT = 256 * 1024;

void answer(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    // Keeps a browser from showing a stored listing or patch after the files have changed.
    res.set_header("Cache-Control", "no-store");
    // With the charset named, cpp-httplib leaves the answer uncompressed: on loopback,
    // brotli of a render's quarter megabyte costs ten times what sending it does.
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

// Runs a handler, turning its refusals into their answers.
httplib::Server::Handler guarded(std::function<Json(const httplib::Request&)> handler) {
    return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        try {
            // The handler runs to its end before answer touches the response, so a throw leaves no
            // half-filled answer behind.
            answer(res, 200, handler(req));
        } catch (const HttpError& e) {
            // The extra members are copied first and "error" is set last, so the message wins over
            // a member of the same name. An extra that is no object is dropped.
            Json body = e.extra().isObject() ? e.extra() : Json(Json::Object());
            body["error"] = e.what();
            answer(res, e.status(), body);
        } catch (const JsonError& e) {
            // The parser's messages start with "not JSON: ", which completes this sentence.
            answer(res, 400, Json(Json::Object{{"error", std::string("the request's body is ") + e.what()}}));
        } catch (const std::exception& e) {
            answer(res, 500, Json(Json::Object{{"error", std::string("the workbench failed: ") + e.what()}}));
        }
    };
}

std::string fileParam(const httplib::Request& req) {
    if (!req.has_param("file")) throw HttpError(400, "no file given (?file=NAME.py)");
    return req.get_param_value("file");
}

Json body(const httplib::Request& req) {
    // Routes keep the result as a const Json, so looking up a missing member yields null and adds
    // nothing to it.
    Json j = Json::parse(req.body);
    if (!j.isObject()) throw HttpError(400, "the request's body must be a JSON object");
    return j;
}

const std::string& stringMember(const Json& j, const char* name) {
    if (!j[name].isString()) throw HttpError(400, std::string("the request needs \"") + name + "\" as a string");
    // A missing member is null and is refused here too. The returned reference points into j,
    // which must outlive it.
    return j[name].string();
}

Json listing(const PatchFolder& folder) {
    Json list = Json::Array();
    for (const std::string& name : folder.names()) {
        try {
            // A patch that cannot be read still gets its entry, with empty lines and the reason,
            // so one bad file does not hide the others. Exceptions other than HttpError fail the
            // whole listing.
            list.array().push_back(summaryJson(name, readPatchLines(folder.read(name).text), Json()));
        } catch (const HttpError& e) {
            list.array().push_back(summaryJson(name, PatchLines(), Json(e.what())));
        }
    }
    return list;
}

Json textAnswer(const std::string& file, const PatchText& text) {
    Json j;
    j["file"] = file;
    j["text"] = text.text;
    j["version"] = text.version;
    return j;
}

const PatchFolder& examplesOf(const PatchFolder* examples) {
    // Lets routes use the examples without a null check of their own: the throw becomes a 404.
    if (!examples) throw HttpError(404, "the workbench has no examples folder (see --examples)");
    return *examples;
}

// The lowest program index that no patch of the folder claims.
int freeIndex(const PatchFolder& folder) {
    std::set<int> claimed;
    for (const std::string& name : folder.names()) {
        try {
            if (const auto index = readPatchLines(folder.read(name).text).index) claimed.insert(*index);
        } catch (const HttpError&) {
        }
    }
    // With 0, 1 and 3 claimed this stops at 2, and an empty folder gives 0. Patches that cannot be
    // read or claim no index reserve nothing.
    int index = 0;
    while (claimed.count(index)) ++index;
    return index;
}

}  // namespace

void addApiRoutes(httplib::Server& server, const PatchFolder& folder, const PatchFolder* examples,
                  RenderRunner& renderer) {
    server.Get("/api/patches", guarded([&folder, examples](const httplib::Request&) {
                   Json j;
                   j["folder"] = folder.dir().string();
                   j["patches"] = listing(folder);
                   // No examples folder gives an empty list here, while asking for a single
                   // example is a 404.
                   j["examples"] = examples ? listing(*examples) : Json(Json::Array());
                   return j;
               }));
    server.Get("/api/patch", guarded([&folder](const httplib::Request& req) {
                   const std::string file = fileParam(req);
                   return textAnswer(file, folder.read(file));
               }));
    server.Get("/api/example", guarded([examples](const httplib::Request& req) {
                   const std::string file = fileParam(req);
                   return textAnswer(file, examplesOf(examples).read(file));
               }));
    server.Put("/api/patch", guarded([&folder](const httplib::Request& req) {
                   const std::string file = fileParam(req);
                   const Json j = body(req);
                   const std::string& text = stringMember(j, "text");
                   if (!j["version"].isNull() && !j["version"].isString())
                       throw HttpError(400, "the request's \"version\" must be a string or null");
                   // A missing version and an explicit null both become nullopt; other types were
                   // refused above rather than taken for no version.
                   const std::optional<std::string> version =
                       j["version"].isString() ? std::optional<std::string>(j["version"].string()) : std::nullopt;
                   // Just the JSON value true forces a save; 1 or the string "true" counts as
                   // false.
                   const bool force = j["force"].isBool() && j["force"].boolean();
                   Json out;
                   // The new version goes back to the page, which can send it with its next save.
                   out["version"] = folder.save(file, text, version, force);
                   return out;
               }));
    server.Post("/api/copy", guarded([&folder, examples](const httplib::Request& req) {
                    const Json j = body(req);
                    const std::string& example = stringMember(j, "example");
                    const std::string& file = stringMember(j, "file");
                    // Both names are checked before the example is read or the folder is scanned
                    // for a free index.
                    PatchFolder::checkName(example);
                    PatchFolder::checkName(file);
                    std::string text = examplesOf(examples).read(example).text;
                    if (!j["index"].isNull() &&
                        !(j["index"].isNumber() && j["index"].number() >= 0 && j["index"].number() < 1e6))
                        throw HttpError(400, "the request's \"index\" must be a program number or null");
                    // The range check above keeps this cast within int. Without a number the
                    // lowest free index is taken, so the copy does not claim one that a readable
                    // patch already has.
                    const int index = j["index"].isNumber() ? int(j["index"].number()) : freeIndex(folder);
                    text = withIndex(text, index);
                    // Checked first for the sake of a clear message; the save below still passes
                    // no version and no force.
                    if (folder.find(file))
                        throw HttpError(409, file + " is already in the folder: choose another name");
                    Json out;
                    out["file"] = file;
                    out["version"] = folder.save(file, text, std::nullopt, false);
                    out["index"] = index;
                    return out;
                }));
    server.Post("/api/render", guarded([&folder, &renderer](const httplib::Request& req) {
                    // Taken before the body is parsed, so "ms" covers the checks as well as the
                    // render.
                    const auto start = std::chrono::steady_clock::now();
                    const Json j = body(req);
                    const std::string& file = stringMember(j, "file");
                    PatchFolder::checkName(file);
                    const std::string& text = stringMember(j, "text");
                    // Counts bytes, not characters: 262144 bytes still pass and one more is
                    // refused.
                    if (text.size() > MAX_RENDER_TEXT)
                        throw HttpError(413, "the patch is larger than 256 KiB, too large to render");
                    const Phrase phrase = phraseFrom(j["phrase"]);  // refused here, before any child starts
                    Json request;
                    request["file"] = file;
                    request["text"] = text;
                    // The renderer gets the phrase as it was sent; the parsed one serves to refuse
                    // bad input and to fill the gaps below.
                    request["phrase"] = j["phrase"];
                    request["folder"] = folder.dir().string();
                    Json out = renderer.render(request);
                    // The renderer's own figures are kept when it gives them. Otherwise the
                    // phrase's stand in, so the page finds a number in both members.
                    if (!out["rate"].isNumber()) out["rate"] = double(phrase.sampleRate);
                    if (!out["seconds"].isNumber()) out["seconds"] = phrase.seconds;
                    out["ms"] =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                    return out;
                }));
}
