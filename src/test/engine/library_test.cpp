// SPDX-License-Identifier: GPL-2.0-or-later
#include "library.h"

#include <gtest/gtest.h>

#include "support/test_home.h"
#include "synth.h"

namespace {

// The library builds the one minBLEP table as it loads; instances take it, at
// a rate seen before or not, and none builds one of its own.
TEST(Library, InstancesTakeTheLibrarysMinBLEPTable) {
    const TestHome home;
    testing::internal::CaptureStderr();
    {
        LoadedLibrary library;
        ASSERT_TRUE(library);
        const std::shared_ptr<const MinBLEPTable> table = library->MINBLEPS;
        ASSERT_TRUE(table);
        const std::string loaded = testing::internal::GetCapturedStderr();
        EXPECT_NE(loaded.find("Creating 1000 minBLEPs."), std::string::npos) << loaded;

        testing::internal::CaptureStderr();
        Synth* const instances[] = {library.instantiate(44100), library.instantiate(44100), library.instantiate(48000)};
        const std::string instantiated = testing::internal::GetCapturedStderr();
        EXPECT_EQ(instantiated.find("Creating 1000 minBLEPs."), std::string::npos) << instantiated;
        for (const Synth* instance : instances) {
            EXPECT_EQ(instance->minBLEPs().shared(), table);
            EXPECT_EQ(instance->minBLEPs().rows(), table->rows());
        }
        EXPECT_DOUBLE_EQ(instances[2]->minBLEPs().ratio(), .192);
        testing::internal::CaptureStderr();
        for (Synth* instance : instances) library.cleanup(instance);
        // The table outlives its instances.
        EXPECT_EQ(table.use_count(), 2);
    }
    testing::internal::GetCapturedStderr();
}

}  // namespace
