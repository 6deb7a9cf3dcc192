// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "programs/catalogue.h"

namespace {

// Checks how the program list is built from claims on indices. A claim beyond the end grows the
// list and fills the gap with placeholders, a claim on an empty entry replaces it, and a second
// claim on a taken index turns the entry into a conflict. Names are compared as strings, since
// comparing the C strings directly would compare addresses.
std::string nameAt(const ProgramInfos& infos, sizex i) { return infos[i].name(); }

TEST(Catalogue, PlaceholderLabelsAreUpperCaseHex) {
    EXPECT_STREQ(DefaultProgramInfo(0, ProgramInfo::EMPTY).name(), "00 EMPTY");
    EXPECT_STREQ(DefaultProgramInfo(10, ProgramInfo::EMPTY).name(), "0A EMPTY");
    // 171 = 10 * 16 + 11, hence AB.
    EXPECT_STREQ(DefaultProgramInfo(171, ProgramInfo::EMPTY).name(), "AB EMPTY");
    EXPECT_STREQ(DefaultProgramInfo(255, ProgramInfo::CONFLICT).name(), "FF CONFLICT");
    EXPECT_FALSE(DefaultProgramInfo(1, ProgramInfo::EMPTY).isReal());
    EXPECT_TRUE(ProgramInfoImpl(1, "dir/a.py", "a").isReal());
}

TEST(Catalogue, GapsFillWithEmptyEntries) {
    ProgramInfos infos;
    EXPECT_EQ(infos.entryOrNull(0), nullptr);
    infos.claim(3, "mods/x.py", "x");
    ASSERT_EQ(infos.size(), 4u);
    const char* names[] = {"00 EMPTY", "01 EMPTY", "02 EMPTY", "x"};
    for (sizex i = 0; i < 4; ++i) {
        EXPECT_EQ(nameAt(infos, i), names[i]);
        EXPECT_EQ(infos.entryOrNull(i)->bank(), 0);
        EXPECT_EQ(infos.entryOrNull(i)->index(), i);
        EXPECT_EQ(infos[i].index(), i);
    }
    // One past the highest claim is outside the list: null, not a placeholder.
    EXPECT_EQ(infos.entryOrNull(4), nullptr);
    infos.claim(1, "mods/y.py", "y");  // a module may take an empty index
    EXPECT_EQ(nameAt(infos, 1), "y");
    EXPECT_TRUE(infos[1].isReal());
}

TEST(Catalogue, ContestedIndexStaysConflictWhateverTheOrder) {
    ProgramInfos infos;
    testing::internal::CaptureStderr();
    infos.claim(2, "m/a.py", "a");
    infos.claim(2, "m/b.py", "b");
    // The conflict entry must neither fall to a later claimant nor forget the first two, which the
    // log line names.
    infos.claim(2, "m/c.py", "c");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR program [b] Program index 2 already taken by a!\n"
              "ERROR program [c] Program index 2 already taken by a and b!\n");
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(nameAt(infos, 2), "02 CONFLICT");
    EXPECT_EQ(infos[2].kind(), ProgramInfo::CONFLICT);
    EXPECT_FALSE(infos[2].isReal());
    EXPECT_EQ(infos.entryOrNull(2)->index(), 2u);
}

}  // namespace
