/*
 * Checks the simplifier from end to end, first by direct calls and then through the
 * egraph_simplify builtin in velth scripts. A result carries the text, the sizes before and after,
 * and a note that is empty only when something shorter was found. Unreadable, ill-typed or
 * overlong input is no error: it comes back unchanged with the reason in the note.
 */
#include <gtest/gtest.h>

#include <string>

#include "learn/egraph/simplify.h"
#include "script.h"

using namespace ovex::userland::velth;

// Sizes count every node of the tree, repeats included, so x * x is 3. In the nested map the input
// has 11 nodes and the fused form 8: map, xs, fn, *, +, x, 1 and 2. Input that is refused reports
// 0 for both. The 198 minus signs cancel in pairs, taking 199 nodes down to 1. The length limit
// counts blanks: 3999 of them and an x make exactly 4000 bytes and pass, one more does not.
TEST(Simplify, ExamplesAsAUserTriesThem) {
    struct Case {
        std::string text;
        const char* source;  // null: the input comes back unchanged
        int64_t before, after;
        const char* note;
    } cases[] = {
        {"x + 0", "x", 3, 1, ""},
        {"1 + 2 * 3", "7", 5, 1, ""},
        {"x", nullptr, 1, 1, "nothing shorter found"},
        {"map(map(xs, fn (x) { return x + 1 }), fn (y) { return y * 2 })",
         "map(xs, fn (x) { return (x + 1) * 2 })", 11, 8, ""},
        {"filter(filter(xs, fn (x) { return x > 0 }), fn (y) { return y < 9 })",
         "filter(xs, fn (x) { return x > 0 and x < 9 })", 11, 10, ""},
        {"len(map(xs, fn (x) { return x + 1 }))", "len(xs)", 7, 2, ""},
        {"sum(map(xs, fn (x) { return 3 * x }))", "3 * sum(xs)", 7, 4, ""},
        {"x * x", nullptr, 3, 3, "nothing shorter found"},
        {"x % 0", nullptr, 3, 3, "nothing shorter found"},
        {"a * 0", "0", 3, 1, ""},
        {"max(xs) * 0", nullptr, 4, 4, "nothing shorter found"},
        {"(a % b) * 0", nullptr, 5, 5, "nothing shorter found"},
        {"x +", nullptr, 0, 0, "not simplified: the expression ends early"},
        {"1.5", nullptr, 0, 0, "not simplified: '1.' is not in the language read here"},
        {"max(a, b)", nullptr, 0, 0, "not simplified: expected ')', found ','"},
        {"foo(1)", nullptr, 0, 0,
         "not simplified: a call to foo() (only abs, sum, len, max, min, map and filter are read)"},
        {"sum(ys)", nullptr, 0, 0, "not simplified: an operand of sum/len/max/min has the wrong type"},
        {"map(xs, fn (xs) { return 1 })", nullptr, 0, 0, "not simplified: a fn parameter named xs"},
        {std::string(99, '(') + "x" + std::string(99, ')'), nullptr, 1, 1, "nothing shorter found"},
        {std::string(100, '(') + "x" + std::string(100, ')'), nullptr, 0, 0, "not simplified: nested too deeply"},
        {std::string(198, '-') + "x", "x", 199, 1, ""},
        {std::string(199, '-') + "x", nullptr, 0, 0, "not simplified: nested too deeply"},
        {std::string(3999, ' ') + "x", "x", 1, 1, "nothing shorter found"},
        {std::string(4000, ' ') + "x", nullptr, 0, 0, "not simplified: longer than 4000 bytes"},
    };
    for (const auto& c : cases) {
        SimplifyResult r = simplify_expression(c.text);
        // Some rows are thousands of bytes long, so failures show only the first 60.
        std::string label = c.text.substr(0, 60);
        // The source column counts only for rows with an empty note. Every other row expects its
        // input back byte for byte, so the x after 3999 blanks keeps its blanks.
        if (c.source && std::string(c.note).empty()) EXPECT_EQ(r.source, c.source) << label;
        else EXPECT_EQ(r.source, c.text) << label;
        EXPECT_EQ(r.before_size, c.before) << label;
        EXPECT_EQ(r.after_size, c.after) << label;
        EXPECT_EQ(r.note, c.note) << label;
    }
    // Even a lone name takes one pass, the one that finds nothing to do.
    SimplifyResult x = simplify_expression("x");
    EXPECT_TRUE(x.saturated);
    EXPECT_EQ(x.iterations, 1);
}

// Sums and products cannot fail and len(xs) cannot either, so they vanish when multiplied by zero.
// min(xs) can fail, so only the + 0 is removed and the product stays.
TEST(Simplify, OnlyFoldsTimesZeroWhenTheOperandCannotFail) {
    EXPECT_EQ(simplify_expression("(a + b * 4) * 0").source, "0");
    EXPECT_EQ(simplify_expression("len(xs) * 0").source, "0");
    EXPECT_EQ(simplify_expression("min(xs) * 0 + 0").source, "min(xs) * 0");
}

// The second argument is the node budget and may be left out or nil. With a budget of 1, x + y
// ends unsaturated after one pass, yet still returns a normal result. The order of the keys is
// checked too.
TEST(Simplify, BuiltinReturnsTheResultMap) {
    auto run = velth_test::run_script(R"(
let r = egraph_simplify("x + 0")
print(r["source"], r["before_size"], r["after_size"], r["saturated"], r["note"] == "")
let s = egraph_simplify("1 + 2 * 3", nil)
print(s["source"], s["iterations"] >= 1)
print(keys(egraph_simplify("x")))
let t = egraph_simplify("x + y", 1)
print(t["saturated"], t["iterations"], t["note"])
)");
    ASSERT_TRUE(run.ok) << run.error;
    // Stops here on a wrong count, since the lines are indexed below.
    ASSERT_EQ(run.lines.size(), 4u) << run.out();
    EXPECT_EQ(run.lines[0], "x 3 1 true true");
    EXPECT_EQ(run.lines[1], "7 true");
    EXPECT_EQ(run.lines[2], "[\"source\", \"before_size\", \"after_size\", \"iterations\", \"saturated\", \"note\"]");
    EXPECT_EQ(run.lines[3], "false 1 nothing shorter found");
}

// The budget must be an integer from 1 to 1000000, both ends included. 2000.0 is refused for its
// type although its value is whole, and the string "5" is not converted. Unlike an expression that
// cannot be read, a bad argument makes the script fail.
TEST(Simplify, BuiltinArgumentErrors) {
    struct Case {
        const char* call;
        const char* error;
    } cases[] = {
        {"egraph_simplify(3)", "egraph_simplify() wants a velth expression as a string"},
        {"egraph_simplify(\"x\", 0)", "egraph_simplify(): max_nodes is a whole number from 1 to 1000000"},
        {"egraph_simplify(\"x\", 1000001)", "egraph_simplify(): max_nodes is a whole number from 1 to 1000000"},
        {"egraph_simplify(\"x\", 2000.0)", "egraph_simplify(): max_nodes is a whole number from 1 to 1000000"},
        {"egraph_simplify(\"x\", \"5\")", "egraph_simplify(): max_nodes is a whole number from 1 to 1000000"},
    };
    for (const auto& c : cases) {
        auto run = velth_test::run_script(std::string("let r = ") + c.call + "\n");
        EXPECT_FALSE(run.ok) << c.call;
        // Searches within the error, so that text around the message does not matter.
        EXPECT_NE(run.error.find(c.error), std::string::npos) << c.call << ": " << run.error;
    }
    auto edge = velth_test::run_script("print(egraph_simplify(\"x + 0\", 1000000)[\"source\"])\n");
    ASSERT_TRUE(edge.ok) << edge.error;
    EXPECT_EQ(edge.out(), "x\n");
}
