// Long runs of one character cost time and memory near those of ordinary
// text. Each case runs in a child process, so its peak memory is its own;
// the bounds are several times what the cases take, for loaded machines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "learn/tokenizer/o200k.h"
#include "support/child_cost.h"

using namespace ovex::userland;

namespace {

using velth_test::Cost;

Cost cost_of(const std::string& text, std::int64_t want) {
    return velth_test::cost_in_child([&] { return o200k_token_count(text) == want; });
}

}  // namespace

TEST(O200kCost, LongRunsOfOneCharacterStaySmallAndFast) {
    ASSERT_EQ(o200k_token_count("x"), 1);  // the vocabulary, built once beforehand
    constexpr std::size_t mib = 1 << 20;
    const struct {
        const char* name;
        std::string text;
        std::int64_t tokens;
    } cases[] = {
        {"10 MiB of a", std::string(10 * mib, 'a'), 1310720},
        {"10 MiB of spaces", std::string(10 * mib, ' '), 81920},
        {"10 MiB of newlines", std::string(10 * mib, '\n'), 655360},
        // The run's piece starts with another character, shifting its tokens.
        {"x, a space and 10 MiB of a", "x " + std::string(10 * mib, 'a'), 1310723},
        {"10 MiB of spaces between two words", "start" + std::string(10 * mib, ' ') + "end", 81923},
    };
    for (const auto& c : cases) {
        const Cost cost = cost_of(c.text, c.tokens);
        std::printf("%s: %.2f s of processor time, %ld MB above the parent\n", c.name, cost.seconds, cost.grown_mb);
        EXPECT_TRUE(cost.right) << c.name;
        EXPECT_LT(cost.seconds, 2.0) << c.name;
        EXPECT_LT(cost.grown_mb, 150) << c.name;
    }
}
