// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/module_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "../py/fixture.h"

namespace {

using namespace std::chrono_literals;

// Sets the file's modification time to offset from now.
void writtenAt(const boost::filesystem::path& file, std::chrono::milliseconds offset) {
    timeval now;
    gettimeofday(&now, nullptr);
    // Summing in microseconds lets a negative offset borrow from the seconds: 10 s and 20000 us
    // less 30 ms is 9990000 us, split again into 9 s and 990000 us.
    const long long us = (long long)now.tv_sec * 1000000 + now.tv_usec + offset.count() * 1000;
    const timeval times[2] = {{time_t(us / 1000000), suseconds_t(us % 1000000)},
                              {time_t(us / 1000000), suseconds_t(us % 1000000)}};
    ASSERT_EQ(utimes(file.c_str(), times), 0);
}

TEST(ModuleFile, TheStampTellsVersionsAndPermissionsApart) {
    const TempDir dir;
    const ModuleFile file(dir.write("m.py", "x = 1\n"));
    const FileStamp first = file.stamp({});
    EXPECT_GT(first.seconds, 0);
    EXPECT_EQ(first.size, 6u);
    // chmod touches neither the size nor the modification time, so the difference has to come from
    // elsewhere in the stamp: the mode, which holds the permission bits without the file type.
    ASSERT_EQ(chmod(file.path().c_str(), 0600), 0);
    const FileStamp chmodded = file.stamp({});
    EXPECT_NE(chmodded, first);
    EXPECT_EQ(chmodded.mode, 0600u);
    boost::filesystem::remove(file.path());
    EXPECT_EQ(file.stamp(first), first);  // gone: the caller's fallback
}

TEST(ModuleFile, AVersionSettlesOnceItHasStoodStillForAMoment) {
    const TempDir dir;
    const ModuleFile file(dir.write("m.py", "x = 1\n"));
    struct Case {
        std::chrono::milliseconds writtenAgo;
        std::chrono::nanoseconds lo, hi;
    } const cases[] = {
        {-5000ms, 0ns, 0ns},                                // long ago
        {-ModuleFile::SETTLE, 0ns, 0ns},                    // exactly long enough
        {-30ms, 1ns, ModuleFile::SETTLE - 30ms},            // the rest of the moment
        {0ms, 1ns, ModuleFile::SETTLE},                     // just now
        {60000ms, ModuleFile::SETTLE, ModuleFile::SETTLE},  // a clock ahead: as if just written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writtenAgo.count());
        // Time passes between this call and the query, which can only shorten the wait. That is
        // why the cases give ranges: for a file written 30 ms ago the answer is at most SETTLE
        // less 30 ms, and at least 1 ns while the rest has not run out.
        writtenAt(file.path(), c.writtenAgo);
        const auto unsettled = file.unsettledFor(file.stamp({}));
        EXPECT_GE(unsettled, c.lo);
        EXPECT_LE(unsettled, c.hi);
    }
}

TEST(ModuleFile, AFileOthersCouldWriteIsNotTrustedAndSaysWhy) {
    const TempDir dir;
    const ModuleFile file(dir.write("m.py", ""));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(file.trusted("m"));
    // 0666 adds write permission for group and others; content and owner stay, so the mode alone
    // turns the answer.
    ASSERT_EQ(chmod(file.path().c_str(), 0666), 0);
    EXPECT_FALSE(file.trusted("m"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARN program [m] Skipping " + file.path().string() + ": it is world-writable.\n");
}

}  // namespace
