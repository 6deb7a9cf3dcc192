// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/buf.h"

#include <gtest/gtest.h>

#include <complex>
#include <initializer_list>
#include <string>
#include <vector>

// A sanitizer's allocator ends the process on a request it cannot meet unless
// told to return null as malloc does; StorageThatCannotBeHadThrows needs that.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    // The runtime calls this hook by its fixed name while it starts, before main(), so a test
    // could not set the option in time.
    return "allocator_may_return_null=1";
}
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

namespace {

// Sets the limit before the copy because fill() is given no length: it takes limit() elements from
// the pointer. A second load replaces the first, and a shorter list shrinks the buffer.
template <typename T>
void load(Buffer<T>& buffer, std::initializer_list<T> values) {
    buffer.setLimit(sizex(values.size()));
    buffer.fill(std::data(values));
}

// Copies elements 0 to limit() - 1, so what lies between limit and capacity never enters a
// comparison.
template <typename T>
std::vector<T> contents(View<T> view) {
    return std::vector<T>(view.begin(0), view.begin(view.limit()));
}

TEST(Buffer, LogsCreationGrowthAndDestructionOnlyWhenTheyHappen) {
    testing::internal::CaptureStderr();
    {
        Buffer<int> buffer("probe", 0);
        EXPECT_EQ(buffer.limit(), 0u);
        EXPECT_EQ(buffer.capacity(), 0u);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG buf Creating Buffer: probe\n");

        // Reading a capture also ends it, and googletest allows one at a time, so each step opens
        // its own after the last was read.
        testing::internal::CaptureStderr();
        buffer.setLimit(5);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG buf Resizing probe to: 5\n");
        // These two elements lie past the limit of 3 set below and so show whether shrinking
        // destroys anything.
        buffer.put(3, 33);
        buffer.put(4, 44);

        testing::internal::CaptureStderr();
        // Shrinking moves the limit alone. Capacity stays 5, nothing is logged, and going back to
        // 5 finds 33 and 44 where they were.
        buffer.setLimit(3);
        EXPECT_EQ(buffer.limit(), 3u);
        EXPECT_EQ(buffer.capacity(), 5u);
        buffer.setLimit(5);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(buffer.at(3), 33);
        EXPECT_EQ(buffer.at(4), 44);

        // No headroom: growth asks for exactly the new limit.
        testing::internal::CaptureStderr();
        buffer.setLimit(6);
        EXPECT_EQ(buffer.capacity(), 6u);
        EXPECT_EQ(buffer.at(4), 44);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG buf Resizing probe to: 6\n");
        // Opened inside the scope and read after it, so it holds just what the destructor writes
        // at the closing brace.
        testing::internal::CaptureStderr();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG buf Destroying Buffer: probe\n");
}

// 64 GiB, more than the machine will grant: the failure is reported, and a
// buffer that cannot grow keeps what it holds.
TEST(Buffer, StorageThatCannotBeHadThrows) {
    testing::internal::CaptureStderr();
    // At 16 bytes an element, 64 GiB comes to about 2^32 elements.
    EXPECT_THROW(Buffer<std::complex<double>>("huge", SIZEX_NEG), std::bad_alloc);
    Buffer<std::complex<double>> buffer("growing", 0);
    // The inner braces make one complex number, 1+2i, not two elements; the limit of 1 checked
    // below depends on that.
    load(buffer, {{1, 2}});
    // The throw must come before any member changes: limit, capacity and the element are all
    // checked afterwards.
    EXPECT_THROW(buffer.setLimit(SIZEX_NEG), std::bad_alloc);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(buffer.limit(), 1u);
    EXPECT_EQ(buffer.capacity(), 1u);
    EXPECT_EQ(buffer.at(0), std::complex<double>(1, 2));
}

TEST(Buffer, PadPutsCopiesOnBothSides) {
    Buffer<int> buffer("pad", 0);
    load(buffer, {1, 2, 3});
    // Two copies go in front and one behind, so the limit grows from 3 to 3 + 2 + 1 = 6.
    buffer.pad(2, 1, 9);
    EXPECT_EQ(contents<int>(buffer), (std::vector<int>{9, 9, 1, 2, 3, 9}));
    // With both counts 0 no 7 may appear and the limit stays 6.
    buffer.pad(0, 0, 7);
    EXPECT_EQ(contents<int>(buffer), (std::vector<int>{9, 9, 1, 2, 3, 9}));
}

TEST(Buffer, PadLeavesTheOldElementsInOrderWhenTheyOverlapTheirNewPlace) {
    Buffer<double> buffer("pad", 0);
    load(buffer, {1.0, 2.0, 3.0, 4.0, 5.0});
    // Elements 0 to 4 move to 2 to 6, so places 2 to 4 are both read and written. Copying front to
    // back in place would put 1 over the 3 before it was moved and end in 0, 0, 1, 2, 1, 2, 1.
    buffer.pad(2, 0, 0.0);
    EXPECT_EQ(contents<double>(buffer), (std::vector<double>{0, 0, 1, 2, 3, 4, 5}));
}

TEST(Buffer, SnapshotCopiesAViewAndAnEmptyOneKeepsTheCapacity) {
    Buffer<float> source("source", 0);
    load(source, {1.5f, -2.0f});
    Buffer<float> buffer("snapshot", 4);
    // The limit is taken over along with the elements: the buffer made for four now yields two.
    buffer.snapshot(source);
    EXPECT_EQ(contents<float>(buffer), (std::vector<float>{1.5f, -2.0f}));
    Buffer<float> empty("empty", 0);
    buffer.snapshot(empty);
    EXPECT_EQ(buffer.limit(), 0u);
    EXPECT_EQ(buffer.capacity(), 4u);
}

TEST(View, MirrorCopiesTheFirstHalfBackwardsOntoTheSecond) {
    Buffer<int> buffer("mirror", 0);
    load(buffer, {1, 2, 3, 8, 9});
    // Index 2 is the middle and stays; 2 and 1 replace the 8 and 9 behind it.
    buffer.mirror();
    EXPECT_EQ(contents<int>(buffer), (std::vector<int>{1, 2, 3, 2, 1}));
    load(buffer, {4, 5, 6});
    buffer.mirror();
    EXPECT_EQ(contents<int>(buffer), (std::vector<int>{4, 5, 4}));
    // A single element is its own middle, so there is nothing to copy.
    load(buffer, {7});
    buffer.mirror();
    EXPECT_EQ(contents<int>(buffer), (std::vector<int>{7}));
}

TEST(ViewDeathTest, MirrorNeedsAnOddLimit) {
    Buffer<int> buffer("mirror", 0);
    load(buffer, {1, 2, 3, 4});
    // The statement runs in a child process, and the pattern is searched for in what that child
    // writes to stderr as it dies.
    EXPECT_DEATH(buffer.mirror(), "_limit & 1");
}

TEST(View, DifferentiateAndIntegrate) {
    Buffer<int> ints("ints", 0);
    load(ints, {7, 8, 10});
    // The argument stands in for the element before the first: 7 - 5 = 2, 8 - 7 = 1, 10 - 8 = 2.
    ints.differentiate(5);
    EXPECT_EQ(contents<int>(ints), (std::vector<int>{2, 1, 2}));
    load(ints, {1, 2, 3});
    ints.integrate();
    EXPECT_EQ(contents<int>(ints), (std::vector<int>{1, 3, 6}));
    load(ints, {-4, 1000, 7, 7, 0});
    // Starting from 0 leaves the first element as it is, so the running sum of integrate() undoes
    // the differences -4, 1004, -993, 0, -7.
    ints.differentiate(0);
    ints.integrate();
    EXPECT_EQ(contents<int>(ints), (std::vector<int>{-4, 1000, 7, 7, 0}));

    Buffer<float> floats("floats", 0);
    const std::vector<float> values{.1f, 3.7f, -2.2f, 1e3f};
    floats.setLimit(sizex(values.size()));
    floats.fill(values.data());
    floats.differentiate(0);
    floats.integrate();
    // Differences and sums round in float, so the round trip is compared within a few units in the
    // last place, not exactly.
    for (sizex k = 0; k < floats.limit(); ++k) EXPECT_FLOAT_EQ(floats.at(k), values[k]) << k;

    Buffer<std::complex<double>> complexes("complexes", 0);
    load(complexes, {{1, 2}, {4, -1}});
    complexes.differentiate({1, 1});
    EXPECT_EQ(contents<std::complex<double>>(complexes), (std::vector<std::complex<double>>{{0, 1}, {3, -3}}));
}

// begin() counts forward from the first element and end() backward from the limit, so end(n) is
// begin(limit - n). An offset equal to the limit is valid in both.
TEST(View, BeginAndEndAddressTheEnds) {
    Buffer<double> buffer("ends", 3);
    const View<double> view = buffer;
    EXPECT_EQ(view.begin(3), view.begin(0) + 3);
    EXPECT_EQ(view.end(0), view.begin(3));
    EXPECT_EQ(view.end(3), view.begin(0));
    EXPECT_EQ(view.end(1), view.begin(2));
}

TEST(ViewDeathTest, BeginAndEndRefuseOffsetsBeyondTheLimit) {
    Buffer<double> buffer("ends", 3);
    const View<double> view = buffer;
    EXPECT_DEATH((void)view.begin(4), "off <= _limit");
    EXPECT_DEATH((void)view.end(4), "off <= _limit");
}

TEST(View, RangeCountsFromZero) {
    Buffer<float> floats("floats", 4);
    floats.range();
    EXPECT_EQ(contents<float>(floats), (std::vector<float>{0, 1, 2, 3}));
    Buffer<std::complex<double>> complexes("complexes", 3);
    complexes.range();
    EXPECT_EQ(contents<std::complex<double>>(complexes), (std::vector<std::complex<double>>{{0, 0}, {1, 0}, {2, 0}}));
}

TEST(View, FillAndZeroOverRanges) {
    Buffer<int> buffer("fill", 0);
    load(buffer, {1, 2, 3, 4, 5, 6});
    // Ranges are half-open, so 3 to 3 is empty; on the next line a start behind the end writes
    // nothing either.
    buffer.fill(3, 3, 0);
    buffer.fill(4, 2, 0);
    EXPECT_EQ(contents<int>(buffer), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    buffer.fill(1, 3, -1);
    EXPECT_EQ(contents<int>(buffer), (std::vector<int>{1, -1, -1, 4, 5, 6}));
    // Overlapping ranges are moved, not smeared.
    buffer.fill(2, 6, buffer.begin(0));
    // Places 2 to 5 hold what stood at 0 to 3 before the call. A front-to-back copy would have
    // reread its own output and given 1, -1, 1, -1, 1, -1.
    EXPECT_EQ(contents<int>(buffer), (std::vector<int>{1, -1, 1, -1, -1, 4}));
    buffer.fill(0, 3, buffer.begin(3));
    EXPECT_EQ(contents<int>(buffer), (std::vector<int>{-1, -1, 4, -1, -1, 4}));
    buffer.zero(1, 4);
    EXPECT_EQ(contents<int>(buffer), (std::vector<int>{-1, 0, 0, 0, -1, 4}));

    Buffer<float*> pointers("pointers", 2);
    pointers.zero();
    EXPECT_EQ(pointers.at(0), nullptr);
    EXPECT_EQ(pointers.at(1), nullptr);
}

TEST(View, ArithmeticOverTheWholeViewOrARange) {
    Buffer<double> buffer("arithmetic", 0);
    load(buffer, {1.0, 2.0, 3.0, 4.0});
    buffer.add(.5);
    buffer.mul(2.0);
    EXPECT_EQ(contents<double>(buffer), (std::vector<double>{3, 5, 7, 9}));
    buffer.mul(1, 3, -1.0);
    EXPECT_EQ(contents<double>(buffer), (std::vector<double>{3, -5, -7, 9}));
    const double factors[] = {2, 0, 1, -1};
    // No length is passed: the array must hold at least limit() factors, one for each element.
    buffer.mul(factors);
    // -5 times 0 is -0.0, which compares equal to 0.0, so the sign of the zero is not tested.
    EXPECT_EQ(contents<double>(buffer), (std::vector<double>{6, -0.0, -7, -9}));

    Buffer<int> ints("ints", 0);
    // -1 has every bit set, so its result is the mask itself, 5.
    load(ints, {0b1100, 0b1010, -1});
    const int masks[] = {0b1010, 0b0110, 5};
    ints.AND(masks);
    EXPECT_EQ(contents<int>(ints), (std::vector<int>{0b1000, 0b0010, 5}));
}

}  // namespace
