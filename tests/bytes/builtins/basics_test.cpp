// The basic builtins against plain reference loops on random inputs:
// bit counts over every tail length, searches, and overlapping copies.
#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "builtin_call.h"

using namespace bytes_test;
using namespace ovex::userland::velth;

// Each builtin is called directly and compared with a simple loop or a standard algorithm that
// computes the same answer. The random tests use fixed seeds, so a failing input comes back on the
// next run. The copy test goes through all pairs of offsets from 0 to 7 instead.
TEST(BytesBasics, PopcountCountsEveryWordAndTail) {
    std::mt19937_64 rng(1);
    for (size_t n = 0; n < 40; ++n) {
        Bytes b(n);
        for (auto& x : b) x = uint8_t(rng());
        int64_t want = 0;
        for (auto x : b) want += std::popcount(x);
        EXPECT_EQ(call(bi_popcount, {B(b)}).value.as_int(), want) << n;
    }
    // An integer is counted by its 64-bit pattern, and INT64_MIN has just the top bit set.
    EXPECT_EQ(call(bi_popcount, {I(INT64_MIN)}).value.as_int(), 1);
}

TEST(BytesBasics, FindAgreesWithANaiveSearch) {
    std::mt19937_64 rng(2);
    for (int round = 0; round < 2000; ++round) {
        Bytes hay(rng() % 40), needle(rng() % 4);
        // Just three byte values are used, so short needles are often found, and often nearly
        // found.
        for (auto& x : hay) x = uint8_t(rng() % 3);
        for (auto& x : needle) x = uint8_t(rng() % 3);
        // Starts run from -3 to 41 while the haystack has at most 39 bytes, which covers starts
        // before the beginning and past the end.
        int64_t start = int64_t(rng() % 45) - 3;
        int64_t want = -1;
        // A negative start counts as 0. An empty needle matches at the start itself, up to and
        // including the end: with 5 bytes, start 5 gives 5 and start 6 gives -1.
        for (int64_t i = std::max<int64_t>(start, 0); i + int64_t(needle.size()) <= int64_t(hay.size()); ++i)
            if (std::equal(needle.begin(), needle.end(), hay.begin() + i)) {
                want = i;
                break;
            }
        EXPECT_EQ(call(bi_bytes_find, {B(hay), B(needle), I(start)}).value.as_int(), want);
    }
}

TEST(BytesBasics, OverlappingCopiesActAsThroughABuffer) {
    for (int64_t dst = 0; dst < 8; ++dst)
        for (int64_t src = 0; src < 8; ++src) {
            Bytes data{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
            Bytes want = data;
            const int64_t count = 4;
            // Reading from data and writing to want keeps the source intact, which is the result
            // an overlapping copy must match.
            std::copy(data.begin() + src, data.begin() + src + count, want.begin() + dst);
            // One value is passed as both target and source, so the ranges overlap in the same
            // storage and the result is read back from v.
            Value v = B(data);
            Call c = call(bi_bytes_copy, {v, I(dst), v, I(src), I(count)});
            ASSERT_EQ(c.error, "");
            EXPECT_EQ(v.as_bytes(), want) << dst << " " << src;
        }
}
