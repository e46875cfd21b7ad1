/*
 * Checks the expression typer and the term operations: sizes, name sets, substitution and the
 * merging of fn literals. Most terms are parsed from text through one helper, so a test depends on
 * the reader as well, and rewritten terms are compared in printed form, which also pins the
 * parentheses. Malformed terms are put together by hand with make_term. Every typing gets a
 * TypeContext of its own, whose message is read back afterwards and, in the table of cases, its
 * scope too.
 */
#include <gtest/gtest.h>

#include <string>

#include "learn/egraph/typing.h"

using namespace ovex::userland::velth;

namespace {

// Uses EXPECT because a gtest ASSERT returns from the function without a value and so fits only
// void functions. A failed parse is recorded with the reader's message and the null term still
// goes back to the caller.
TermPtr read(const std::string& text) {
    ReadResult r = read_expression(text);
    EXPECT_NE(r.term, nullptr) << text << ": " << r.message;
    return r.term;
}

TermPtr name(const std::string& n) { return make_term(TermOp::Name, {}, 0, n); }

}  // namespace

// Names need no declaration: x and y type as numbers and xs as the list, so sum(ys) is refused. In
// "true + (1 and 2)" both operands are wrong, yet the message is the one for +, which shows that
// the left operand is judged before the right one is typed.
TEST(ExprTyping, TypesAndReportsTheFirstMessage) {
    struct Case {
        const char* text;
        ExprType type;
        const char* message;
    } cases[] = {
        {"1 + x * y", ExprType::Number, ""},
        {"x < 1 and not (y == 2)", ExprType::Boolean, ""},
        {"map(filter(xs, fn (a) { return a > y }), fn (b) { return b * a })", ExprType::List, ""},
        {"sum(map(xs, fn (x) { return x + 1 }))", ExprType::Number, ""},
        {"map(xs, fn (x) { return x > 0 })", ExprType::Invalid, "an operand of map's fn has the wrong type"},
        {"filter(xs, fn (x) { return x + 1 })", ExprType::Invalid, "an operand of filter's fn has the wrong type"},
        {"map(xs, fn (xs) { return 1 })", ExprType::Invalid, "a fn parameter named xs"},
        {"sum(ys)", ExprType::Invalid, "an operand of sum/len/max/min has the wrong type"},
        {"not 1", ExprType::Invalid, "an operand of not has the wrong type"},
        {"(1 < 2) < 3", ExprType::Invalid, "an operand of a comparison has the wrong type"},
        {"true + (1 and 2)", ExprType::Invalid, "an operand of + - * % has the wrong type"},
        {"-true", ExprType::Invalid, "an operand of - or abs has the wrong type"},
        {"map(1, fn (x) { return x })", ExprType::Invalid, "an operand of map/filter has the wrong type"},
        {"xs + 1", ExprType::Invalid, "an operand of + - * % has the wrong type"},
        {"1 or true", ExprType::Invalid, "an operand of and/or has the wrong type"},
    };
    for (const auto& c : cases) {
        // A new context for each case, so that a message left by one case cannot satisfy the next.
        TypeContext ctx;
        TermPtr t = read(c.text);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(type_of_term(*t, ctx), c.type) << c.text;
        EXPECT_EQ(ctx.message, c.message) << c.text;
        // Holds for the refused cases too: a fn parameter must not stay in scope when typing its
        // body fails.
        EXPECT_TRUE(ctx.scope.empty()) << c.text;
    }
}

TEST(ExprTyping, RefusesTermsTheReaderCannotMake) {
    TypeContext ctx;
    TermPtr fn = make_term(TermOp::Fn, {name("x")}, 0, "x");
    EXPECT_EQ(type_of_term(*fn, ctx), ExprType::Invalid);
    EXPECT_EQ(ctx.message, "a fn outside map or filter");

    TypeContext ctx2;
    // The second operand is a plain name where map needs a Fn node.
    TermPtr bad = make_term(TermOp::Map, {name("xs"), name("f")});
    EXPECT_EQ(type_of_term(*bad, ctx2), ExprType::Invalid);
    EXPECT_EQ(ctx2.message, "map and filter take a fn");

    TypeContext ctx3;
    // An operator value outside the named ones gives Invalid with an empty message, so callers
    // must test the type and not the message to learn whether typing failed.
    TermPtr unknown = make_term(static_cast<TermOp>(40));
    EXPECT_EQ(type_of_term(*unknown, ctx3), ExprType::Invalid);
    EXPECT_EQ(ctx3.message, "");
}

TEST(TermOps, SizesAndNameSets) {
    TermPtr t = read("map(xs, fn (a) { return a + b }) == c");
    ASSERT_NE(t, nullptr);
    // Eq, Map, xs, Fn, Add, a, b, c
    EXPECT_EQ(term_size(*t), 8);
    // The parameter a is bound by the fn and so is not free. Within the fn alone, the second child
    // of the Map under Eq, only b is left, as xs and c stand outside it. all_names counts bound
    // names as well and so includes a.
    EXPECT_EQ(free_names(*t), (NameSet{"b", "c", "xs"}));
    EXPECT_EQ(free_names(*t->children[0]->children[1]), (NameSet{"b"}));
    NameSet all;
    all_names(*t, all);
    EXPECT_EQ(all, (NameSet{"a", "b", "c", "xs"}));

    // Tries v, then v1, v2 and so on, and takes the first one not in the set. With v, v1, v2 and
    // v4 taken, the gap v3 is used, not v5.
    EXPECT_EQ(fresh_name({}), "v");
    EXPECT_EQ(fresh_name({"v"}), "v1");
    EXPECT_EQ(fresh_name({"v", "v1", "v2", "v4"}), "v3");
}

TEST(TermOps, SubstitutionNeverCaptures) {
    NameSet used;
    // The parameter hides the name: nothing changes.
    TermPtr hidden = read("map(xs, fn (x) { return x + 1 })")->children[1];
    TermPtr same = substitute(hidden, "x", read("y"), {"y"}, used);
    EXPECT_EQ(print_term(*same), "fn (x) { return x + 1 }");

    // The replacement's free y would be captured by the parameter y.
    TermPtr capturing = read("map(xs, fn (y) { return y * x })")->children[1];
    used = {"x", "y", "xs"};
    // The fourth argument holds the free names of the replacement, and used is both read and
    // written. The parameter y becomes v first, giving v * x, and then x is replaced, giving v *
    // (y + 1) with y still meaning the outer y.
    TermPtr renamed = substitute(capturing, "x", read("y + 1"), {"y"}, used);
    EXPECT_EQ(print_term(*renamed), "fn (v) { return v * (y + 1) }");
    // The new name must be recorded, so that a later renaming with the same set picks another one.
    EXPECT_TRUE(used.count("v"));

    used = {};
    // Both occurrences of x are replaced. The printer adds parentheses where a + b lands under *,
    // and none around the product on the left of the minus.
    TermPtr plain = substitute(read("x * x - z"), "x", read("a + b"), {"a", "b"}, used);
    EXPECT_EQ(print_term(*plain), "(a + b) * (a + b) - z");
}

TEST(TermOps, FusesFunctionLiterals) {
    TermPtr f = read("map(xs, fn (x) { return x + y })")->children[1];
    TermPtr g = read("map(xs, fn (y) { return x * y })")->children[1];
    // The result applies f first and g to its value. Here each parameter is free in the other fn:
    // x in g and y in f. Neither can be kept, so f's body becomes v + y and takes the place of g's
    // parameter in x * y.
    EXPECT_EQ(print_term(*compose_map_fns(*f, *g, {})), "fn (v) { return x * (v + y) }");
    // The third argument lists further names to avoid, so v and v1 are passed over and v2 is
    // taken.
    EXPECT_EQ(print_term(*compose_map_fns(*f, *g, {"v", "v1"})), "fn (v2) { return x * (v2 + y) }");

    TermPtr same_param = read("map(xs, fn (x) { return x * 2 })")->children[1];
    TermPtr other = read("map(xs, fn (x) { return x + 1 })")->children[1];
    // With no clash the first fn's parameter is kept, and x * 2 replaces the second fn's x.
    EXPECT_EQ(print_term(*compose_map_fns(*same_param, *other, {})), "fn (x) { return x * 2 + 1 }");

    TermPtr p = read("filter(xs, fn (a) { return a > 0 })")->children[1];
    TermPtr q = read("filter(xs, fn (b) { return b % 2 == a })")->children[1];
    // a is free in q's test, so p's parameter must move out of its way.
    EXPECT_EQ(print_term(*conjoin_filter_fns(*p, *q, {})), "fn (v) { return v > 0 and v % 2 == a }");
    TermPtr r = read("filter(xs, fn (b) { return b < 9 })")->children[1];
    // Nothing in r is named a, so p keeps its parameter and r's b is rewritten to a.
    EXPECT_EQ(print_term(*conjoin_filter_fns(*p, *r, {})), "fn (a) { return a > 0 and a < 9 }");
}
