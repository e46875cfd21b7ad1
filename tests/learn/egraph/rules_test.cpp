/*
 * Runs the rewrite rules to saturation, or to a node budget, on the graph of one expression and
 * looks at what the graph then holds. Two expressions count as proved equal when the second is
 * already present in the root class of the first. The rows expected to be unequal matter as much
 * as the others: they mark where a rule must hold back.
 */
#include <gtest/gtest.h>

#include <string>

#include "learn/egraph/rules.h"

using namespace ovex::userland::velth;

namespace {

// Callers use the term without a null check, so the text has to be one the reader accepts.
TermPtr read(const std::string& text) {
    ReadResult r = read_expression(text);
    EXPECT_NE(r.term, nullptr) << text << ": " << r.message;
    return r.term;
}

// The root is the id from when the term was added; after saturation it needs find.
struct Grown {
    EGraph g;
    int32_t root = -1;
    SaturateResult result;
};

// The names used in the text are collected first and passed to saturate as names to avoid. The
// rebuild settles the new graph before any rule is matched.
void grow(Grown& s, const std::string& text, int64_t max_nodes = 2000) {
    TermPtr t = read(text);
    NameSet avoid;
    all_names(*t, avoid);
    s.root = s.g.add_term(*t);
    s.g.rebuild();
    s.result = saturate(s.g, max_nodes, avoid);
}

// Whether the graph proves the two texts equal.
bool proves_equal(const std::string& text, const std::string& other) {
    Grown s;
    grow(s, text);
    // Counted after saturation but before the second text goes in, so growth shows that its form
    // was not there yet.
    size_t nodes = s.g.node_count();
    int32_t o = s.g.add_term(*read(other));
    // A form the graph already holds adds nothing.
    return s.g.find(o) == s.g.find(s.root) && s.g.node_count() == nodes;
}

}  // namespace

// Rules are checked by position, so adding or moving one means changing these indices.
TEST(RewriteRules, TableIsWellFormed) {
    const auto& rules = rewrite_rules();
    ASSERT_EQ(rules.size(), 15u);
    EXPECT_EQ(rules[0].name, "commute +");
    EXPECT_EQ(rules[10].name, "x * 0");
    // The condition is on the first variable: max(xs) * 0 must not become 0, because max(xs) may
    // fail.
    EXPECT_EQ(rules[10].cond_var, 0);
    EXPECT_EQ(rules[14].lhs.op, TermOp::Add);
    EXPECT_EQ(rules[14].lhs.children[1].children[0].var, 0);  // ?a shared by both products
    EXPECT_EQ(rules[9].lhs.children[1].value, -1);
}

// In the sum of x * x the factor x belongs to the function, so it cannot be moved out of the sum,
// unlike the constant 3.
TEST(RewriteRules, ProveTheExpectedEqualities) {
    struct Case {
        const char* text;
        const char* other;
        bool equal;
    } cases[] = {
        {"x + 0", "x", true},
        {"0 + x", "x", true},
        {"x * 1 - 0", "x", true},
        {"x * -1", "-x", true},
        {"- -x", "x", true},
        {"a - b", "a + -b", true},
        {"2 * x + 2 * y", "2 * (x + y)", true},
        {"(a + b) + c", "a + (b + c)", true},
        {"a * 0", "0", true},
        {"max(xs) * 0", "0", false},
        {"(a % b) * 0", "0", false},
        {"map(map(xs, fn (x) { return x + 1 }), fn (y) { return y * 2 })",
         "map(xs, fn (x) { return (x + 1) * 2 })", true},
        // The fused map would never evaluate y % x, so it could not fail.
        {"map(map(xs, fn (x) { return y % x }), fn (y) { return 1 })", "map(xs, fn (x) { return 1 })", false},
        {"filter(filter(xs, fn (x) { return x > 0 }), fn (y) { return y < 9 })",
         "filter(xs, fn (x) { return x > 0 and x < 9 })", true},
        {"len(map(xs, fn (x) { return x + 1 }))", "len(xs)", true},
        {"len(map(xs, fn (x) { return x % 0 }))", "len(xs)", false},
        {"sum(map(xs, fn (x) { return 3 * x }))", "3 * sum(xs)", true},
        {"sum(map(xs, fn (x) { return x * 3 }))", "3 * sum(xs)", true},
        {"sum(map(xs, fn (x) { return x * x }))", "x * sum(xs)", false},
        {"x * x", "x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(proves_equal(c.text, c.other), c.equal) << c.text << " = " << c.other;
}

// The last pass is the one that finds nothing new: x + y gains y + x in the first and saturates in
// the second. x == y saturates even with a budget of 1, as there is nothing to apply, but x + y
// has a rewrite left over and does not.
TEST(RewriteRules, SaturationAndBudget) {
    struct Case {
        const char* text;
        int64_t max_nodes;
        int32_t iterations;
        bool saturated;
    } cases[] = {
        {"x", 2000, 1, true},
        {"x == y", 1, 1, true},
        {"x + y", 1, 1, false},
        {"x + y", 2000, 2, true},
    };
    for (const auto& c : cases) {
        Grown s;
        grow(s, c.text, c.max_nodes);
        EXPECT_EQ(s.result.iterations, c.iterations) << c.text;
        EXPECT_EQ(s.result.saturated, c.saturated) << c.text;
        EXPECT_FALSE(s.result.conflict) << c.text;
    }
    Grown none;
    grow(none, "x + y", 1);
    EXPECT_EQ(none.g.node_count(), 3u);  // nothing applied
    // A long sum cannot saturate in a small budget, and stays near it.
    Grown big;
    grow(big, "a + b + c + d + e + f + g + h + i + j", 300);
    EXPECT_FALSE(big.result.saturated);
    // The budget of 300 may be overshot, but by less than double.
    EXPECT_LT(big.g.node_count(), 600u);
}
