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

// A trim of trailing space and its kin over a long run that is not at the
// end: a start inside the run fails as the first did, so the search passes
// over it instead of trying each.
TEST(RegexLimits, LongRunsBeforeAFailingTailAnswerAtOnce) {
    const std::string spaces(1000000, ' ');
    const std::string digits(1000000, '7');
    struct Case {
        const char* pattern;
        const char* flags;
        std::string text, want;
    };
    for (const Case& c : {Case{"\\s+$", "", spaces + "x", "nomatch"}, Case{"\\s+$", "", "x" + spaces, "1-1000001"},
                          Case{"\\s+$", "", spaces + "x ", "1000001-1000002"},
                          Case{"\\s*$", "m", spaces + "x", "1000001-1000001"},
                          Case{"(\\s+)$", "", spaces + "x", "nomatch"}, Case{"\\d+x", "", digits + "y", "nomatch"},
                          Case{"\\d+y", "", digits + "y", "0-1000001"},
                          Case{"\\s+$", "u", spaces + "\xF0\x9F\x98\x80", "nomatch"}}) {
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(first_match(c.pattern, c.flags, c.text), c.want) << c.pattern;
        std::printf("/%s/%s over %zu units: %.3f s\n", c.pattern, c.flags, c.text.size(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

// The budget is the whole search's, not each start's: a pattern the run
// cannot skip for does work that grows with the square of the text, and is
// too complex once that passes the budget; a shorter text still answers.
TEST(RegexLimits, OneSearchHasOneBudget) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(first_match("x*\\s+$", "", std::string(40000, ' ') + "x"), "toocomplex");
    std::printf("x*\\s+$ over 40,000 spaces: too complex after %.2f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    EXPECT_EQ(first_match("x*\\s+$", "", std::string(5000, ' ') + "x"), "nomatch");
    EXPECT_EQ(first_match("x*\\s+$", "", std::string(5000, ' ') + "x "), "5000-5002");
}
