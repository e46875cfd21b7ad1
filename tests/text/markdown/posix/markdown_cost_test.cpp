// Inline spans cost linear time however their openers repeat. Each case runs
// in a child process, so its peak memory is its own; the bounds are several
// times what the cases take, for loaded machines.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/child_cost.h"
#include "text/markdown/markdown.h"

using namespace ovex::userland::velth::markup;

namespace {

std::string repeated(const std::string& unit, std::size_t bytes) {
    std::string s;
    s.reserve(bytes + unit.size());
    while (s.size() < bytes) s += unit;
    s.resize(bytes);
    return s;
}

}  // namespace

TEST(MarkdownCost, LinkOpenersWithoutClosersCostLinearTime) {
    constexpr std::size_t mib = 1 << 20;
    const std::string text = repeated("[a](", 2 * mib);
    const std::string nested = std::string(mib / 2, '[') + "a" + repeated("](", mib);
    const struct {
        const char* name;
        std::function<bool()> work;
    } cases[] = {
        {"2 MiB of [a]( as spans",
         [&] {
             const auto spans = parse_markdown_inline(text);
             return spans.size() == 1 && spans[0].text == text && spans[0].href.empty();
         }},
        {"2 MiB of [a]( as plain text", [&] { return markdown_to_text(parse_markdown(text)) == text; }},
        {"1.5 MiB of [ nested, then ](",
         [&] {
             const auto spans = parse_markdown_inline(nested);
             return spans.size() == 1 && spans[0].text == nested;
         }},
    };
    for (const auto& c : cases) {
        const velth_test::Cost cost = velth_test::cost_in_child(c.work);
        std::printf("%s: %.2f s of processor time, %ld MB above the parent\n", c.name, cost.seconds, cost.grown_mb);
        EXPECT_TRUE(cost.right) << c.name;
        EXPECT_LT(cost.seconds, 1.5) << c.name;
        EXPECT_LT(cost.grown_mb, 200) << c.name;
    }
}
