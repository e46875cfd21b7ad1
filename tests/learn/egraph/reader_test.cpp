/*
 * Checks the expression reader together with the printer. Refused texts must give no term and an
 * exact message, while accepted ones are printed and compared with the expected text. Where the
 * text alone cannot show how operators were grouped, the tree is inspected, and a round trip
 * compares whole terms.
 */
#include <gtest/gtest.h>

#include <string>

#include "learn/egraph/term.h"

using namespace ovex::userland::velth;

namespace {

// For texts that must be refused; getting a term is itself a failure.
std::string message_of(const std::string& text) {
    ReadResult r = read_expression(text);
    EXPECT_EQ(r.term, nullptr) << text;
    return r.message;
}

// On a refusal the message takes the place of the printed text, so the failed comparison shows why
// the reader stopped.
std::string reprint(const std::string& text) {
    ReadResult r = read_expression(text);
    EXPECT_NE(r.term, nullptr) << text << ": " << r.message;
    return r.term ? print_term(*r.term) : r.message;
}

}  // namespace

// Reading stops at the first problem, so 1 + ) + ( names only the closing bracket. The message
// quotes just what was taken in by then: 1.5 is refused at '1.', whereas 2y reads a complete 2 and
// then complains of the y left over. 9223372036854775808 is one above the largest value and is
// refused, not wrapped.
TEST(ExprReader, RefusesWithTheFirstMessage) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "the expression ends early"},
        {" \t\r\n", "the expression ends early"},
        {"1.5", "'1.' is not in the language read here"},
        {"0x10", "'0x' is not in the language read here"},
        {"2y", "unexpected 'y' after the expression"},
        {"9223372036854775808", "'9223372036854775808' is not in the language read here"},
        {"99999999999999999999999999", "'99999999999999999999999999' is not in the language read here"},
        {"max(a, b)", "expected ')', found ','"},
        {"abs(1", "expected ')'"},
        {"foo(1)", "a call to foo() (only abs, sum, len, max, min, map and filter are read)"},
        {"map(xs, 3)", "map and filter take a fn (x) { return ... } as their second argument"},
        {"map(xs, fn (a, b) { return a })", "expected ')', found ','"},
        {"map(xs, fn () { return 1 })", "a fn here takes one parameter"},
        {"filter(xs, fn (a) { a > 1 })", "a fn here is { return <expression> }"},
        {"if", "'if' is not read here"},
        {"a ! b", "unexpected '!' after the expression"},
        {"[1]", "'[' is not in the language read here"},
        {"1 + ", "the expression ends early"},
        {"(1 + 2", "expected ')'"},
        {"1 + ) + (", "')' is not in the language read here"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

TEST(ExprReader, ReadsTheEdgesOfTheIntegerRange) {
    ReadResult r = read_expression("9223372036854775807");
    ASSERT_NE(r.term, nullptr);
    EXPECT_EQ(r.term->value, INT64_MAX);
    // The most negative value is only reachable by building it; it still prints.
    EXPECT_EQ(print_term(*make_term(TermOp::Int, {}, INT64_MIN)), "-9223372036854775808");
}

// The limits are exact: 99 brackets pass and 100 do not, 198 minus signs pass and 199 do not. A
// bracket thus uses up about twice as much of the allowance as a sign.
TEST(ExprReader, BoundsNesting) {
    auto parens = [](int n) { return std::string(n, '(') + "x" + std::string(n, ')'); };
    EXPECT_NE(read_expression(parens(99)).term, nullptr);
    EXPECT_EQ(message_of(parens(100)), "nested too deeply");
    EXPECT_NE(read_expression(std::string(198, '-') + "x").term, nullptr);
    EXPECT_EQ(message_of(std::string(199, '-') + "x"), "nested too deeply");
    // A long flat chain is not nesting.
    std::string chain = "x";
    // 1500 additions are far beyond both limits above, so a reader that counted each operator as a
    // level would refuse this.
    for (int i = 0; i < 1500; ++i) chain += "+x";
    EXPECT_NE(read_expression(chain).term, nullptr);
}

// Brackets are printed only where dropping them would change the tree. (a - b) - c loses its pair
// because subtraction groups to the left, while a - (b - c) keeps it. A minus under a minus is
// bracketed as well, so - -a becomes -(-a).
TEST(ExprReader, GroupsAndPrintsByPrecedence) {
    struct Case {
        const char* text;
        const char* printed;
    } cases[] = {
        {"a - (b - c)", "a - (b - c)"},
        {"(a - b) - c", "a - b - c"},
        {"-(-1)", "-(-1)"},
        {"- -a", "-(-a)"},
        {"not (a == b)", "not (a == b)"},
        {"not a == b", "not a == b"},
        {"1 + 2 * 3", "1 + 2 * 3"},
        {"(1 + 2) * 3", "(1 + 2) * 3"},
        {"a < b < c", "a < b < c"},
        {"a or b and c", "a or b and c"},
        {"(a or b) and c", "(a or b) and c"},
        {"-a * b", "-a * b"},
        {"-(a * b)", "-(a * b)"},
        {"sum", "sum"},
        {"map(xs,fn(x){return x*2})", "map(xs, fn (x) { return x * 2 })"},
        {"filter(map(xs, fn (x) { return x + 1 }), fn (y) { return y % 2 == 0 })",
         "filter(map(xs, fn (x) { return x + 1 }), fn (y) { return y % 2 == 0 })"},
        {"len(xs) >= abs(-3)", "len(xs) >= abs(-3)"},
    };
    for (const auto& c : cases) EXPECT_EQ(reprint(c.text), c.printed) << c.text;

    // Here not binds tighter than ==, so this means (not a) == b. The printed text is the same as
    // the input and would not reveal the other grouping, hence the look at the tree.
    ReadResult r = read_expression("not a == b");
    ASSERT_NE(r.term, nullptr);
    EXPECT_EQ(r.term->op, TermOp::Eq);
    EXPECT_EQ(r.term->children[0]->op, TermOp::Not);
    // Without an opening bracket after it, sum is an ordinary name and not a call.
    r = read_expression("sum");
    ASSERT_NE(r.term, nullptr);
    EXPECT_EQ(r.term->op, TermOp::Name);
}

// Terms are compared instead of texts, since printing may change spacing and drop brackets. What
// must survive is the structure, including nested functions and their parameter names.
TEST(ExprReader, PrintingThenReadingGivesAnEqualTerm) {
    const char* texts[] = {
        "a - (b - c) * -(-1) % 7",
        "not (x < y) or not not true and false != (1 == 2)",
        "max(map(filter(xs, fn (v) { return v > 0 and v < 9 }), fn (w) { return -w + z }))",
        "-(-9223372036854775807) - 0",
        "min(xs) + sum(xs) * len(xs)",
    };
    for (const char* text : texts) {
        ReadResult first = read_expression(text);
        ASSERT_NE(first.term, nullptr) << text;
        ReadResult second = read_expression(print_term(*first.term));
        // Shows the printed form, as that is the text the second read refused.
        ASSERT_NE(second.term, nullptr) << print_term(*first.term);
        EXPECT_TRUE(terms_equal(*first.term, *second.term)) << text;
    }
}
