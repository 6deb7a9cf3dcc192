// SPDX-License-Identifier: GPL-2.0-or-later
// The patch folder through the API: the list, a save read back, a file changed
// on disk meanwhile never overwritten unasked, and an example copied in.

#include <filesystem>
#include <fstream>

#include "workbench_client.h"
#include "workbench_process.h"

namespace {

namespace fs = std::filesystem;

// Saves, lists and copies patches over HTTP against a real server process and compares the answers
// with the files on disk. A save carries the version its writer last saw: null for a new file,
// otherwise the one from an earlier read or save. When that no longer matches the disk the server
// answers 409, unless force is set. The tests write to the folder directly to play the part of
// another editor.
std::string contents(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Json saveBody(const std::string& text, const Json& version, bool force = false) {
    Json body;
    body["text"] = text;
    body["version"] = version;
    body["force"] = force;
    return body;
}

class WorkbenchPatches : public testing::Test {
protected:
    // Being a fixture member, the folder outlives the server that each test body starts over it.
    TempDir folder{"tobrelund-folder"};
};

TEST_F(WorkbenchPatches, ASaveIsReadBackAndAChangeOnDiskIsNotOverwrittenUnasked) {
    WorkbenchProcess wb(folder.path());
    ASSERT_GT(wb.port(), 0) << wb.line();
    httplib::Client c = wb.client();
    const std::string first = "# My lead\nfrom tobrelund import *\nprogram.index = 3\nprogram.name = 'Mine'\n";
    const Answer created = putJson(c, "/api/patch?file=mine.py", saveBody(first, Json()));
    ASSERT_EQ(created.status, 200) << created.body.dump();
    const Answer read = getJson(c, "/api/patch?file=mine.py");
    EXPECT_EQ(read.body["text"].string(), first);
    // Reading and saving must give the same version for the same contents, since either may go
    // into the next save.
    EXPECT_EQ(read.body["version"].string(), created.body["version"].string());
    EXPECT_EQ(contents(folder / "mine.py"), first);

    // A new file where one exists is a conflict too.
    EXPECT_EQ(putJson(c, "/api/patch?file=mine.py", saveBody("x = 1\n", Json())).status, 409);

    const std::string second = first + "# more\n";
    const Answer saved = putJson(c, "/api/patch?file=mine.py", saveBody(second, read.body["version"]));
    ASSERT_EQ(saved.status, 200) << saved.body.dump();

    // Another editor writes the file: the page's next save is refused with what is on disk.
    const std::string theirs = first + "# theirs\n";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the next request goes out.
    std::ofstream(folder / "mine.py") << theirs;
    // The version is the one from the second save, which the write above has made stale.
    const Answer conflict = putJson(c, "/api/patch?file=mine.py", saveBody(second + "# mine\n", saved.body["version"]));
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(conflict.body["text"].string(), theirs);
    EXPECT_FALSE(conflict.body["error"].string().empty());
    EXPECT_EQ(contents(folder / "mine.py"), theirs);
    // Asked, it overwrites.
    EXPECT_EQ(putJson(c, "/api/patch?file=mine.py", saveBody(second + "# mine\n", saved.body["version"], true)).status,
              200);
    EXPECT_EQ(contents(folder / "mine.py"), second + "# mine\n");

    // Nothing but the patch is left in the folder: the temporary files were renamed or removed.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"mine.py"});

    const Answer list = getJson(c, "/api/patches");
    ASSERT_EQ(list.status, 200);
    // The server reports the resolved path, so the expected one is made canonical too; a temporary
    // folder may lie behind a symbolic link.
    EXPECT_EQ(list.body["folder"].string(), fs::canonical(folder.path()).string());
    ASSERT_EQ(list.body["patches"].array().size(), 1u);
    const Json& p = list.body["patches"].array()[0];
    EXPECT_EQ(p["file"].string(), "mine.py");
    EXPECT_EQ(p["index"].number(), 3);
    EXPECT_EQ(p["name"].string(), "Mine");
    EXPECT_TRUE(p["family"].isNull());
    // The description comes from the comment on the patch's first line, without its '# '. The
    // family is null because the text sets none.
    EXPECT_EQ(p["description"].string(), "My lead");
    EXPECT_FALSE(list.body["examples"].array().empty());
}

TEST_F(WorkbenchPatches, AnExampleIsCopiedUnderTheLowestFreeIndex) {
    // Indexes 0 and 2 are taken before the copy, so a null index must settle on 1, the gap, and
    // not on 3.
    folder.write("zero.py", "program.index = 0\n");
    folder.write("two.py", "program.index = 2\n");
    WorkbenchProcess wb(folder.path());
    ASSERT_GT(wb.port(), 0) << wb.line();
    httplib::Client c = wb.client();
    Json copy;
    copy["example"] = "pluck.py";
    copy["file"] = "mylead.py";
    copy["index"] = Json();
    const Answer copied = postJson(c, "/api/copy", copy);
    ASSERT_EQ(copied.status, 200) << copied.body.dump();
    EXPECT_EQ(copied.body["index"].number(), 1);
    const std::string text = contents(folder / "mylead.py");
    // The newlines on both sides demand the whole line: 'program.index = 10' would not match.
    EXPECT_NE(text.find("\nprogram.index = 1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("program.index = 0"), std::string::npos) << text;
    EXPECT_EQ(getJson(c, "/api/patch?file=mylead.py").body["version"].string(), copied.body["version"].string());
    // The same request again now finds mylead.py in place, and a copy never replaces it.
    EXPECT_EQ(postJson(c, "/api/copy", copy).status, 409);
    copy["file"] = "other.py";
    copy["index"] = 40;
    EXPECT_EQ(postJson(c, "/api/copy", copy).body["index"].number(), 40);
    EXPECT_NE(contents(folder / "other.py").find("\nprogram.index = 40\n"), std::string::npos);
    copy["example"] = "missing.py";
    // A file name not used yet, so that the 404 can only be about the example.
    copy["file"] = "third.py";
    EXPECT_EQ(postJson(c, "/api/copy", copy).status, 404);
}

}  // namespace
