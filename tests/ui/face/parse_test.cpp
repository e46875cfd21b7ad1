// The expression parser: trees as S-expressions, every error text, and
// the nesting bound.
#include <gtest/gtest.h>

#include "face_test_util.h"

namespace {

namespace face = ovex::userland::face;
using face_test::sexpr;

// An expression and its tree with the operator first. Calls print as f(), field access as a dot,
// indexing as [] and string templates as tpl.
struct TreeRow {
    std::string src;
    std::string tree;
};

TEST(FaceParse, Trees) {
    // The rows fix how tightly operators bind: "and" before "or", and "not" looser than a
    // comparison, so "not a = b" negates the whole equality. A single = gives the same tree as ==,
    // and comparisons group from the left.
    const TreeRow rows[] = {
        {"1 + 2 * 3", "(+ 1 (* 2 3))"},
        {"(1 + 2) * 3", "(* (+ 1 2) 3)"},
        {"not a = b", "(not (== a b))"},
        {"a or b and c", "(or a (and b c))"},
        {"a && b || c", "(or (and a b) c)"},
        {"-2 * 3", "(* (- 2) 3)"},
        {"2 - -3", "(- 2 (- 3))"},
        {"2 * -3", "(* 2 (- 3))"},
        {"a <= b", "(<= a b)"},
        {"a >= b != c", "(!= (>= a b) c)"},
        {"a < b < c", "(< (< a b) c)"},
        {"a = b", "(== a b)"},
        {"order", "order"},
        {"notes and nothing", "(and notes nothing)"},
        {"a or(b)", "(or a b)"},
        {"!x", "(not x)"},
        {"not not x", "(not (not x))"},
        {"a and not b", "(and a (not b))"},
        {"a * -b % c / d", "(/ (% (* a (- b)) c) d)"},
        {"x.0", "(. x 0)"},
        {"x.5", "(. x 5)"},
        {".5", "0.5"},
        {"x . y . z", "(. (. x y) z)"},
        {"a[1][b.c]", "([] ([] a 1) (. b c))"},
        {"f(x)[0].name", "(. ([] (f() x) 0) name)"},
        {"#abc", "'#abc'"},
        {"#abcd", "'#abcd'"},
        {"#aabbcc", "'#aabbcc'"},
        {"#aabbccdd", "'#aabbccdd'"},
        {"true", "true"},
        {"false", "false"},
        {"null", "nil"},
        {"none", "nil"},
        {"True", "True"},
        {"f ()", "(f())"},
        {"f(a, b + 1, g())", "(f() a (+ b 1) (g()))"},
        {"[ ]", "[]"},
        {"[1, 'a', [2]]", "[1 'a' [2]]"},
        {"{a: 1, 'b c': 2}", "{a: 1 b c: 2}"},
        {"{a: 1, a: 2}", "{a: 1 a: 2}"},
        {"{ }", "{}"},
        {"{'k\\n': 1}", "{k\\n: 1}"},
        {"'hi {name}!'", "(tpl 'hi ' name '!')"},
        {"'{a}{b}'", "(tpl a b)"},
        {"'a\\{b}'", "'a{b}'"},
        {"'tab\\there'", "'tab\there'"},
        {"'a\\qb'", "'aqb'"},
        {"'end\\", "'end\\'"},
        {"\"open", "'open'"},
        {"'a {f('b')} c'", "(tpl 'a ' (f() 'b') ' c')"},
        {"'{ {k: 1}.k }'", "(tpl (. {k: 1} k))"},
        {"0x1F + 1e3", "(+ 31 1000)"},
        {"  \t\n 7 \r\n", "7"},
        {"page-2", "(- page 2)"},
    };
    for (const TreeRow& r : rows) {
        auto p = face::parse_expr(r.src);
        EXPECT_EQ(p.error, "") << r.src;
        EXPECT_EQ(sexpr(p.expr), r.tree) << r.src;
    }
}

TEST(FaceParse, ErrorTexts) {
    // The UTF-8 bytes of the one-character ellipsis, which the messages use in place of skipped
    // text.
    const std::string ellipsis = "\xE2\x80\xA6";
    // Quoted leftovers are cut to 12 characters, as in '@ this text '. An error inside a template
    // is prefixed with that template's text, once per level, so nested templates stack their
    // prefixes.
    struct Row {
        std::string src;
        std::string error;
    } rows[] = {
        {"", "an expression is expected"},
        {"   ", "an expression is expected"},
        {"1 +", "an expression is expected"},
        {"a => b", "cannot read '> b'"},
        {"#abcde", "cannot read '#abcde'"},
        {"#", "cannot read '#'"},
        {"@ this text runs on", "cannot read '@ this text '"},
        {"(1 + 2", "')' is expected"},
        {"f(a,)", "cannot read ')'"},
        {"f(a b)", "',' or ')' is expected in f(" + ellipsis + ")"},
        {"f(a", "',' or ')' is expected in f(" + ellipsis + ")"},
        {"[1, 2,]", "cannot read ']'"},
        {"[1 2]", "',' or ']' is expected in a list"},
        {"{: 1}", "a field name is expected in {" + ellipsis + "}"},
        {"{a 1}", "':' is expected after 'a'"},
        {"{'x y' 1}", "':' is expected after 'x y'"},
        {"{a: 1 b: 2}", "',' or '}' is expected in {" + ellipsis + "}"},
        {"x.", "a field name is expected after '.'"},
        {"x.(y)", "a field name is expected after '.'"},
        {"x[1", "']' is expected"},
        {"'{}'", "in \"{}\": cannot read '}'"},
        {"'a {b c}'", "in \"a {b c}\": '}' is expected after the expression"},
        {"'{x'", "in \"{x'\": '}' is expected after the expression"},
        {"'{(}'", "in \"{(}\": cannot read '}'"},
        {"'x {'{1 +}'} y'", "in \"x {'{1 +}'} y\": in \"{1 +}\": cannot read '}'"},
        {"a b", "unexpected 'b'"},
        {"compute.matmul(a, b)", "unexpected '(a, b)'"},
        {"1 2345678901234567", "unexpected '234567890123'"},
        {"(a b)", "')' is expected"},
        {"[1, (2]", "')' is expected"},
    };
    for (const Row& r : rows) {
        auto p = face::parse_expr(r.src);
        EXPECT_EQ(p.error, r.error) << r.src;
        // Even a failed parse returns a tree, so callers may follow expr without a null check.
        EXPECT_NE(p.expr, nullptr) << r.src;
    }
    // A left-over tail still hands back what was read.
    auto p = face::parse_expr("a b");
    EXPECT_EQ(sexpr(p.expr), "a");
}

TEST(FaceParse, NestingStopsAt256Levels) {
    // Repeats open n times, adds inner, then repeats close n times. An empty close suits prefix
    // operators and input that is deliberately left unclosed.
    auto nest = [](const std::string& open, int n, const std::string& inner, const std::string& close) {
        std::string s;
        for (int i = 0; i < n; ++i) s += open;
        s += inner;
        for (int i = 0; i < n && !close.empty(); ++i) s += close;
        return s;
    };
    const std::string deep = "expressions nest more than 256 deep";
    // The value inside takes a level too: 255 groups around the 1 reach the limit of 256, and one
    // more group exceeds it.
    EXPECT_EQ(face::parse_expr(nest("(", 255, "1", ")")).error, "");
    EXPECT_EQ(face::parse_expr(nest("(", 256, "1", ")")).error, deep);
    EXPECT_EQ(face::parse_expr(nest("[", 300, "", "]")).error, deep);
    EXPECT_EQ(face::parse_expr(nest("-", 255, "1", "")).error, "");
    // At this length a parser that recursed without a bound could exhaust the stack, so the error
    // must come while descending.
    EXPECT_EQ(face::parse_expr(nest("-", 100000, "1", "")).error, deep);
    EXPECT_EQ(face::parse_expr(nest("not ", 100000, "x", "")).error, deep);
    // Nothing closes these calls, yet the depth message is the one reported, since the limit is
    // hit before the end of the text.
    EXPECT_EQ(face::parse_expr(nest("f(", 100000, "", "")).error, deep);
    EXPECT_EQ(face::parse_expr(nest("{a:", 100000, "", "")).error, deep);
    EXPECT_EQ(face::parse_expr(nest("x[", 100000, "", "")).error, deep);
    // Templates nest through their own parsers and count the same way.
    std::string tpl = "1";
    for (int i = 0; i < 300; ++i) tpl = "'{" + tpl + "}'";
    // A search rather than an equality, because each enclosing template adds its own text in front
    // of the message.
    EXPECT_NE(face::parse_expr(tpl).error.find(deep), std::string::npos);
}

TEST(FaceParse, UnescapeAndMake) {
    // \n and \t become control characters, other escaped characters just lose the backslash, and a
    // lone backslash at the end is kept.
    EXPECT_EQ(face::unescape("a\\nb\\tc\\\\d\\'e\\"), "a\nb\tc\\d'e\\");
    auto e = face::Expr::make(face::ExprKind::call);
    // Comparing with the literal pins the numeric value, so reordering the kinds would fail here.
    EXPECT_EQ(e->kind, 6);
    EXPECT_EQ(e->number, 0);
    EXPECT_TRUE(e->text.empty() && e->args.empty() && e->keys.empty());
}

}  // namespace
