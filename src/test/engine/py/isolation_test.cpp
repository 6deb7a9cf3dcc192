// SPDX-License-Identifier: GPL-2.0-or-later
// A configuration script or a scanned module that starts a thread or forks
// fails with Python's own error: every sub-interpreter is isolated from both,
// so no thread of theirs can hold the interpreter lock against the others.
#include "config/config.h"
#include "programs/catalogue.h"
#include "programs/module.h"
#include "fixture.h"

namespace {

struct Start {
    const char* code;
    const char* error;
};

TEST(Isolation, ThreadsAndForkFailTheConfigurationScriptAndTheScannedModule) {
    const Start starts[] = {
        {"import threading\nthreading.Thread(target=lambda: None, daemon=True).start()\n",
         "RuntimeError: thread is not supported for isolated subinterpreters\n"},
        {"import _thread\n_thread.start_new_thread(print, ())\n",
         "RuntimeError: thread is not supported for isolated subinterpreters\n"},
        {"import os\nos.fork()\n", "RuntimeError: fork not supported for isolated subinterpreters\n"},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.code);
        const TempDir dir;
        dir.write("dssi/libtobrelund.py", std::string("uniqueid = 5\n") + start.code + "uniqueid = 6\n");
        dir.write("mods/spawner.py", std::string("from tobrelund import *\nprogram.index = 0\n") + start.code);
        const ScopedEnv home("HOME", dir.path());
        const ScopedEnv path("DSSI_PATH", (dir / "dssi"));
        testing::internal::CaptureStderr();
        Config config(testPython());
        config.modulesDir = dir / "mods";
        const Module module(config);
        const ProgramInfos infos(config, module, testPython());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(config.uniqueId, 5u);  // what the script set before it failed
        EXPECT_EQ(infos.size(), 0u);
        // Once for the script, once for the module.
        size_t errors = 0;
        for (size_t at = 0; (at = log.find(start.error, at)) != std::string::npos; ++at) ++errors;
        EXPECT_EQ(errors, 2u) << log;
        EXPECT_TRUE(contains(log, "ERROR program [spawner] Failed to load module.\n")) << log;
    }
}

}  // namespace
