// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "util/bounds.h"
#include "util/enum.h"

namespace {

// The name starts after the last slash or backslash and stops at the last dot within that part. So
// the dot in "dir.d/file" does not count, "x.tar.gz" loses just ".gz", and ".hidden", whose last
// dot comes first, gives an empty name.
TEST(Log, NameIsTheBaseNameWithoutItsLastExtension) {
    struct Case {
        const char* path;
        const char* name;
    } const cases[] = {
        {"src/main/node/env.cpp", "env"},
        {"src/main/dssi/plugin.cpp", "plugin"},
        {"x.tar.gz", "x.tar"},
        {"Makefile", "Makefile"},
        {"dir/.hidden", ""},
        {"dir.d/file", "file"},
        {"a\\b\\c.h", "c"},
        {"plain.cpp", "plain"},
    };
    for (const auto& c : cases) {
        // createName() hands over an array the caller must free, hence the array form of
        // unique_ptr.
        std::unique_ptr<char[]> name(Log::createName(c.path));
        EXPECT_STREQ(name.get(), c.name) << c.path;
    }
}

TEST(Log, LinesCarryLevelAndLoggerName) {
    // The macros take no logger argument; they use whatever LOG is in scope, here this local one.
    const Log LOG("src/main/some/where.cpp");
    testing::internal::CaptureStderr();
    TOBRELUND_ERROR("e %d", 1);
    TOBRELUND_WARN("w");
    TOBRELUND_INFO("i %s", "x");
    TOBRELUND_DEBUG("d");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR where e 1\nWARN where w\nINFO where i x\nDEBUG where d\n");
}

TEST(Log, StaticObjectsOfOtherFilesLogThroughLiveLoggers) {
    std::string out;
    // popen() passes on stdout alone, so the shell redirects stderr, where the log lines go. The
    // deleter closes the pipe and waits for the child.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(STATIC_LOG_PROBE " 2>&1", "r"), pclose);
    char buf[1024];
    while (size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    // The second line comes from a static destructor, after the child's main() has returned, so
    // the loop above reads to end of file.
    EXPECT_EQ(out, "DEBUG buf Creating Buffer: static probe\nDEBUG buf Destroying Buffer: static probe\n");
}

TEST(Bounds, ClampAndAccept) {
    // Both ends belong to the range.
    const Bounds<int> tp{1, 4095};
    EXPECT_EQ(tp.clamp(0), 1);
    EXPECT_EQ(tp.clamp(-5), 1);
    EXPECT_EQ(tp.clamp(300), 300);
    EXPECT_EQ(tp.clamp(4096), 4095);
    EXPECT_TRUE(tp.accept(1));
    EXPECT_TRUE(tp.accept(4095));
    EXPECT_FALSE(tp.accept(0));
    EXPECT_FALSE(tp.accept(4096));
}

struct Record {
    sizex _ordinal;
    int payload;
    sizex ordinal() const { return _ordinal; }
};

TEST(Values, LengthCountsFromTheFirstOrdinal) {
    const Record fromZero[] = {{0, 10}, {1, 11}, {2, 12}};
    const Values<const Record> a(fromZero, 3);
    EXPECT_EQ(a.length, 3u);
    EXPECT_EQ(a[2]->payload, 12);

    const Record fromFive[] = {{5, 20}, {6, 21}, {7, 22}};
    // The second argument is one past the last ordinal, not a count: 8 - 5 = 3 records. Indexing
    // still starts at 0, so b[0] is the record with ordinal 5.
    const Values<const Record> b(fromFive, 8);
    EXPECT_EQ(b.length, 3u);
    EXPECT_EQ(b[0]->payload, 20);
}

}  // namespace
