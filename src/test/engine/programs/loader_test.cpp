// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "programs/catalogue.h"
#include "programs/module.h"
#include "programs/loader.h"
#include "programs/program.h"
#include "py/gate.h"
#include "py/python.h"

namespace {

// Members are built before SetUp runs, so what Python logs at its start falls outside the capture.
// Module takes config, which therefore stands above it.
struct LoaderTest : testing::Test {
    void SetUp() override { testing::internal::CaptureStderr(); }
    void TearDown() override { testing::internal::GetCapturedStderr(); }
    Python python;
    Config config;
    Module module{config};
    ProgramInfos infos;
};

TEST_F(LoaderTest, EverySlotStartsWithTheSharedDefaultProgram) {
    infos.claim(2, "nowhere/a.py", "a");
    const Loader::Hold loader(Loader::start(config, module, python, infos));
    // SIZEX_NEG stands for no slot and yields the default itself.
    const auto defaultProgram = loader->program(SIZEX_NEG);
    ASSERT_TRUE(defaultProgram);
    EXPECT_FLOAT_EQ(defaultProgram->rate(), 50);
    for (sizex i = 0; i < infos.size(); ++i) EXPECT_EQ(loader->program(i), defaultProgram) << i;
}

TEST_F(LoaderTest, StopsAtOnceEvenInItsPauseAndLogsItsLifecycle) {
    // Ends the capture SetUp began and opens a new one, so the exact comparison below starts with
    // the loader's own first line.
    const std::string before = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    auto loader = std::make_unique<Loader::Hold>(Loader::start(config, module, python, infos));
    EXPECT_EQ((*loader)->program(SIZEX_NEG)->rate(), 50);  // an empty catalogue still has the default
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    // The log is read right after this, so the reset must return only once the thread has ended
    // and the default program is gone.
    loader.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DEBUG program Loader thread running.\n"
              "DEBUG program Notifying loader thread.\n"
              "DEBUG program Loader thread has terminated.\n"
              "DEBUG program Deleting a DefaultProgram.\n");
    // TearDown ends a capture, so one has to be open again after the comparison took the last.
    testing::internal::CaptureStderr();
}

}  // namespace
