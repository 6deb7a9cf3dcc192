// SPDX-License-Identifier: GPL-2.0-or-later
// Python's raw allocator: one heap for every thread, so that a block one
// thread frees serves the next request of another; contents survive a resize
// whichever way it goes; blocks from malloc are freed and resized as well.
#include <Python.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "engine/py/fixture.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool INSTALLED = false;  // the sanitizers keep malloc's
#else
constexpr bool INSTALLED = true;
#endif

void fill(void* p, std::size_t n, unsigned char seed) {
    auto* const bytes = static_cast<unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
}

bool holds(const void* p, std::size_t n, unsigned char seed) {
    const auto* const bytes = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (bytes[i] != static_cast<unsigned char>(seed + i * 7)) return false;
    return true;
}

TEST(PythonHeap, ABlockFreedOnOneThreadServesAnother) {
    if (!INSTALLED) GTEST_SKIP();
    ASSERT_TRUE(testPython());
    std::set<void*> freed;
    std::promise<void> allFreed, done;
    // Still running while the other allocates: with malloc it would keep its arena to itself.
    std::thread first([&] {
        std::vector<void*> blocks;
        for (int i = 0; i < 64; ++i) blocks.push_back(PyMem_RawMalloc(4000));
        for (void* p : blocks) freed.insert(p), PyMem_RawFree(p);
        allFreed.set_value();
        done.get_future().wait();
    });
    allFreed.get_future().wait();
    std::vector<void*> again;
    std::thread([&] {
        for (int i = 0; i < 64; ++i) again.push_back(PyMem_RawMalloc(4000));
    }).join();
    done.set_value();
    first.join();
    int reused = 0;
    for (void* p : again) reused += int(freed.count(p)), PyMem_RawFree(p);
    EXPECT_GT(reused, 32);  // glibc would serve the second thread from an arena of its own
}

TEST(PythonHeap, ContentsSurviveEveryResize) {
    ASSERT_TRUE(testPython());
    // Within a segment, past the largest a segment serves, and between the two.
    const std::size_t sizes[] = {1, 17, 600, 5000, 70000, 300000, std::size_t(5) << 20, 40, 12};
    void* p = PyMem_RawMalloc(0);
    ASSERT_TRUE(p);
    std::size_t held = 0;
    unsigned char seed = 1;
    for (const std::size_t n : sizes) {
        p = PyMem_RawRealloc(p, n);
        ASSERT_TRUE(p) << n;
        EXPECT_TRUE(holds(p, std::min(held, n), seed)) << n;
        fill(p, n, ++seed);
        held = n;
    }
    PyMem_RawFree(p);
    void* const zeroed = PyMem_RawCalloc(1000, 3);
    ASSERT_TRUE(zeroed);
    EXPECT_EQ(std::memcmp(zeroed, std::vector<char>(3000).data(), 3000), 0);
    PyMem_RawFree(zeroed);
    EXPECT_FALSE(PyMem_RawCalloc(SIZE_MAX / 2, 4));
    PyMem_RawFree(nullptr);
}

TEST(PythonHeap, BlocksFromMallocAreFreedAndResized) {
    ASSERT_TRUE(testPython());
    PyMem_RawFree(std::malloc(100));
    void* p = std::malloc(3000);
    fill(p, 3000, 9);
    p = PyMem_RawRealloc(p, 100000);
    ASSERT_TRUE(p);
    EXPECT_TRUE(holds(p, 3000, 9));
    PyMem_RawFree(p);
}

}  // namespace
