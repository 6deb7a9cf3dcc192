// SPDX-License-Identifier: GPL-2.0-or-later
#include "dssi/port.h"

#include <dssi.h>
#include <gtest/gtest.h>

#include "util/logqueue.h"

namespace {

// Builds the port records from ordinal 4 instead of 0, so numbering that ignored the argument
// would show, then checks their order, their controllers and the one line that construction logs.
TEST(Ports, RecordsAsNumberedFromTheFirstOrdinal) {
    const Config config;
    LogQueue::flush();  // the audio lines of tests before are not ours
    testing::internal::CaptureStderr();
    const PortInfoEnum ports(config, 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG plugin Constructed the PortInfoEnum.\n");
    EXPECT_EQ(ports.values().length, 3u);
    // Compares addresses: the list must refer to the member itself.
    EXPECT_EQ(ports.values()[0], &ports.PCM);
    EXPECT_EQ(ports.PCM.ordinal(), 4u);
    EXPECT_EQ(ports.ALPHA.ordinal(), 5u);
    EXPECT_EQ(ports.BETA.ordinal(), 6u);
    EXPECT_EQ(ports.ALPHA._controllers, DSSI_CC(80));
    EXPECT_EQ(ports.BETA._controllers, DSSI_CC(81));
    EXPECT_EQ(ports.PCM._controllers, DSSI_NONE);
}

}  // namespace
