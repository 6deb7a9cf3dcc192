// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/writable.h"

#include <sys/stat.h>

#include "../py/fixture.h"

namespace {

TEST(WritableByOthers, WorldWritableFilesAndOpenDirectories) {
    const TempDir dir;
    struct Case {
        const char* name;
        mode_t fileMode, dirMode;
        const char* why;  // %s: the directory; null when only the owner could write
    } const cases[] = {
        {"private", 0644, 0755, nullptr},
        {"file", 0666, 0755, "it is world-writable"},
        {"open", 0644, 0777, "its directory %s is world-writable without the sticky bit"},
        {"sticky", 0644, 01777, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const boost::filesystem::path file = dir.write(std::string(c.name) + "/m.py", "");
        ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
        ASSERT_EQ(chmod(file.parent_path().c_str(), c.dirMode), 0);
        std::string why;
        EXPECT_EQ(writableByOthers(file, &why), c.why != nullptr);
        char expected[512] = "";
        if (c.why) std::snprintf(expected, sizeof expected, c.why, file.parent_path().c_str());
        EXPECT_EQ(why, expected);
    }
    std::string why;
    // A link is judged by where its file really lies; a missing file is for the reader to report.
    boost::filesystem::create_symlink(dir / "open/m.py", dir / "private/link.py");
    EXPECT_TRUE(writableByOthers(dir / "private/link.py", &why));
    EXPECT_EQ(why, "its directory " + (dir / "open") + " is world-writable without the sticky bit");
    EXPECT_FALSE(writableByOthers(dir / "private/missing.py", &why));
}

}  // namespace
