// Python threads that a configuration script or a scanned module leaves running:
// ending their sub-interpreter would abort the process (daemon threads) or wait
// for ever (the others), so it is left alive with one line naming the code.
#include "config.h"
#include "dssi/plugin.h"
#include "module.h"
#include "py/fixture.h"

namespace {

const std::string THREAD = "import threading, time\nthreading.Thread(target=time.sleep, args=(3,), daemon=";

TEST(ThreadsLeftRunning, ConfigurationScriptAndScannedModuleAreLeftAliveWithOneLine) {
    for (const char* daemon : {"True", "False"}) {
        SCOPED_TRACE(daemon);
        const TempDir dir;
        dir.write("dssi/libtobrelund.py", THREAD + daemon + ").start()\nuniqueid = 5\n");
        dir.write("mods/spawner.py", "from tobrelund import *\n" + THREAD + daemon + ").start()\nprogram.index = 0\n");
        const ScopedEnv home("HOME", dir.path().string());
        const ScopedEnv path("DSSI_PATH", (dir / "dssi").string());
        testing::internal::CaptureStderr();
        Config config(testPython());
        config._modulesDir = dir / "mods";
        const Module module(config);
        const ProgramInfos infos(config, module, testPython());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(config._UniqueID, 5u);
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_STREQ(infos[0].descriptor().Name, "spawner");
        for (const char* what : {"[libtobrelund.py]", "[spawner]"})
            EXPECT_TRUE(contains(log, std::string("ERROR interpreter ") + what +
                                          " Threads started by its Python code are still running: sub-interpreter 0x"))
                << what << " in:\n"
                << log;
    }
}

}  // namespace
