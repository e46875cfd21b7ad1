// A runaway pattern ends as too complex, with the time and peak memory it
// took printed; the same pattern still answers where it can.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>

#include "../regex_support.h"

using namespace rxtest;

TEST(RegexLimits, RunawayPatternIsTooComplex) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(first_match("(x+x+)+y", "", std::string(40, 'x')), "toocomplex");
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    std::printf("(x+x+)+y over 40 x: too complex after %.2f s, peak memory %ld MB\n", s, use.ru_maxrss / 1024);
    EXPECT_EQ(first_match("(x+x+)+y", "", std::string(10, 'x') + "y"), "0-11 0-10");
}
