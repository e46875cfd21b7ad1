// Source snippets and the tree (or first errors) the parser makes of them.
#include <gtest/gtest.h>

#include <string>

#include "tree_dump.h"

namespace {

using velth_test::parse_dump;

// Runs short source snippets through parse_dump and compares the returned text with an expected
// string, so one comparison checks either the tree or the full error list. An expected string that
// starts with "!" stands for a failed parse and holds line:column and message for each error,
// joined by " | ". Most tests keep such pairs in a local table and pass it to run_table. Where an
// error count or a single position matters, the recovery and nesting tests call parse_source and
// look at the errors themselves. Each snippet is lexed and parsed afresh, so the order of rows has
// no effect.
struct Case {
    const char* source;
    const char* expected;
};

// The length has to come from the caller, because the array reaches this function as a bare
// pointer. A mismatch does not end the loop, so one run reports every wrong row.
void run_table(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // All rows fail at the same source line, so the trace adds the snippet to the failure
        // message to show which row it was.
        SCOPED_TRACE(cases[i].source);
        // parse_dump returns a std::string, which makes this a comparison of contents although the
        // table holds plain char pointers.
        EXPECT_EQ(parse_dump(cases[i].source), cases[i].expected);
    }
}

// The dump puts brackets around each operation, so grouping shows directly: "1 - 2 - 3" becomes (-
// (- 1 2) 3), grouping left, while "a = b = 1" becomes (= a (= b 1)), grouping right.
TEST(ParserExpressions, PrecedenceAndAssociativity) {
    // Operators are printed by token kind name, so && and || come out as "and" and "or". Compound
    // assignments put the operator first and the target form after it: "x[i] += 2" gives +=idx and
    // "x.y <<= 1" gives <<=. with the dot for a field. A range becomes a call to range, marked
    // "call..", even when its two dots are written apart.
    const Case cases[] = {
        {"1 + 2 * 3", "(+ 1 (* 2 3))"},
        {"1 - 2 - 3", "(- (- 1 2) 3)"},
        {"a ?? b or c", "(?? a (or b c))"},
        {"a or b and c", "(or a (and b c))"},
        {"a && b || !c", "(or (and a b) (not c))"},
        {"a == b < c", "(== a (< b c))"},
        {"a < b < c", "(< (< a b) c)"},
        {"a | b ^ c & d << 1 + 2", "(| a (^ b (& c (<< d (+ 1 2)))))"},
        {"a % b / c * d", "(* (/ (% a b) c) d)"},
        {"-x.y", "(- (. x y))"},
        {"not a == b", "(== (not a) b)"},
        {"~-x", "(~ (- x))"},
        {"a = b = 1", "(= a (= b 1))"},
        {"x[i] += 2", "(+=idx x i 2)"},
        {"x.y = 1", "(=. x y 1)"},
        {"x.y <<= 1", "(<<=. x y 1)"},
        {"n >>= 2", "(>>= n 2)"},
        {"c ? 1 : 2", "(? c 1 2)"},
        {"c ? x = 1 : 2", "(? c (= x 1) 2)"},
        {"a ? b : c ? d : e", "(? a b (? c d e))"},
        {"0..n", "(call.. range 0 n)"},
        {"0 . . n", "(call.. range 0 n)"},
        {"1 +\n 2", "(+ 1 2)"},
        {"(1 + 2) * 3", "(* (+ 1 2) 3)"},
        // A line that starts with "+" is a new statement; there is no unary plus.
        {"1\n+ 2", "!2:1 expected a value, found +"},
    };
    // This division gives the row count only while cases is a true array in scope; on a pointer it
    // would give a wrong number.
    run_table(cases, sizeof cases / sizeof cases[0]);
}

// The suffix tells number kinds apart: none for an integer, d for a decimal, r for a real. An
// exponent is what turns 1.5 into a real, and the twenty-digit number, too large for 64 bits,
// becomes a decimal with its digits intact.
TEST(ParserExpressions, Literals) {
    // Map rows sit behind "x =" because a bare {} at the start of a statement dumps as a block.
    // Keys all end up as strings, so the keyword if and the number 7 become "if" and "7". A
    // repeated key stays in the tree twice, in source order. A path such as a::b is a string, and
    // calling it makes that string the callee.
    const Case cases[] = {
        {"42", "42"},
        {"0xff", "255"},
        {"1.5", "1.5d"},
        {"1.5e0", "1.5r"},
        {"2e10", "2e+10r"},
        {"99999999999999999999", "99999999999999999999d"},
        {"\"hi\"", "\"hi\""},
        {"true; false; nil", "true; false; nil"},
        {"[1, 2,]", "(list 1 2)"},
        {"[]", "(list)"},
        {"[1, ...xs]", "(list 1 ...xs)"},
        {"[...xs]", "(list ...xs)"},
        {"x = {}", "(= x (map))"},
        {"x = {if: 1, \"a b\": 2, 7: 3}", "(= x (map \"if\" 1 \"a b\" 2 \"7\" 3))"},
        {"x = {a: 1, a: 2,}", "(= x (map \"a\" 1 \"a\" 2))"},
        {"x = {\n a: 1,\n b: 2\n}", "(= x (map \"a\" 1 \"b\" 2))"},
        {"a::b", "\"a::b\""},
        {"a::b::c(1)", "(call \"a::b::c\" 1)"},
        {"fn (a, b) { }", "(fn <fn> (a b) ())"},
        {"f = fn named(x) { return x }", "(= f (fn named (x) ((return x))))"},
    };
    run_table(cases, sizeof cases / sizeof cases[0]);
}

TEST(ParserExpressions, PostfixCallsAndFields) {
    // Named arguments are gathered into one map placed last, so f(1, k = 2, 3) passes 1, 3 and
    // then the map. A name before braces is a construction call if the braces are empty or hold
    // key: value pairs; "Point { x }" is a name followed by a block. In an if header the brace
    // opens the body instead, which is why "if Point { x: 1 } { }" fails at the colon in column
    // 13.
    const Case cases[] = {
        {"f(1, k = 2, 3)", "(call f 1 3 (map \"k\" 2))"},
        {"f(a, k = 1, ...rest)", "(call f a ...rest (map \"k\" 1))"},
        {"f()", "(call f)"},
        {"f(\n1,\n2\n)", "(call f 1 2)"},
        {"f(x)(y)[0].z?.w", "(?. (. (idx (call (call f x) y) 0) z) w)"},
        {"x.if + x.match", "(+ (. x if) (. x match))"},
        {"a.b\n.c", "!2:1 expected a value, found ."},
        {"Point { x: 1 }", "(call Point (map \"x\" 1))"},
        {"Point {}", "(call Point (map))"},
        {"Point {\n  x: 1 }", "(call Point (map \"x\" 1))"},
        {"a::B { }", "(call a::B (map))"},
        {"Point { x }", "Point; (block x)"},
        {"if Point { x: 1 } { }", "!1:13 expected a value, found :"},
        {"for p in pts { p }", "(for p pts (p))"},
    };
    run_table(cases, sizeof cases / sizeof cases[0]);
}

TEST(ParserExpressions, Errors) {
    // Columns count from 1, and an error at the end of input points one past the last character.
    // The assignment-target check reports after the right side is read: "a?.b = 1" has eight
    // characters and the error stands at column 9. Lists and maps accept a trailing comma, but
    // call arguments and parameters do not. Three dots written apart are not a spread, unlike the
    // two dots of a range. One fault can give two errors when the text after it, such as an
    // unmatched brace, fails as well.
    const Case cases[] = {
        {"a?.b = 1", "!1:9 that is not something you can assign to"},
        {"f(1) = 2", "!1:9 that is not something you can assign to"},
        {"f(a,)", "!1:5 expected a value, found )"},
        {"[. . . xs]", "!1:2 expected a value, found ."},
        {"x.\"s\"", "!1:3 expected a field name after '.'"},
        {"x.1", "!1:3 expected a field name after '.'"},
        {"x?.)", "!1:4 expected a field name after '?.'"},
        {"x = {1.5: 0}", "!1:6 a map key must be a name, a string or a whole number"},
        {"a::(1)", "!1:4 expected identifier after '::'"},
        {"fn f(a,\n) { }", "!1:8 expected a parameter name"},
        {"fn f(1) { }", "!1:6 expected a parameter name"},
        {"c ? 1", "!1:6 expected ':' in ternary expression, found end of input"},
        {"(1", "!1:3 expected ')', found end of input"},
        {"x[1", "!1:4 expected ']', found end of input"},
        {"[1 2]", "!1:4 expected ']', found integer"},
        {"x = {a 1}", "!1:8 expected ':', found integer"},
        {"x = {a: 1 b: 2}", "!1:11 expected '}', found name | 1:15 expected a value, found }"},
        {"fn f { }", "!1:6 expected '(' after fn, found {"},
        {"fn f() x", "!1:8 expected '{', found name | 1:9 expected '}', found end of input"},
        {")", "!1:1 expected a value, found )"},
    };
    run_table(cases, sizeof cases / sizeof cases[0]);
}

TEST(ParserStatements, Grammar) {
    // Separators alone produce no statements, and two statements may share a line without one, as
    // "a b" shows. A named fn statement dumps as a let that binds the fn. An else if is stored as
    // an if inside the else body, and its own empty else leaves no mark in the dump. At statement
    // start, braces with key: value are a map, and other braces are a block. The words defer and
    // native act as ordinary names when a parenthesis follows.
    const Case cases[] = {
        {"", ""},
        {"\n\n;;", ""},
        {"let x", "(let x)"},
        {"let x = 1; let y = x", "(let x 1); (let y x)"},
        {"let x =\n 1", "(let x 1)"},
        {"let [a, b,] = xs", "(let [a b] xs)"},
        {"let [] = xs", "(let [] xs)"},
        {"let {a, b: c,} = m", "(let {a:a b:c} m)"},
        {"if a { 1 }", "(if a (1))"},
        {"if a { 1 }\nelse { 2 }", "(if a (1) else (2))"},
        {"if a { } else if b { } else { }", "(if a () else ((if b ())))"},
        {"if a { }\nx", "(if a ()); x"},
        {"while x < 3 { x += 1 }", "(while (< x 3) ((+= x 1)))"},
        {"for i in 0..3 { print(i) }", "(for i (call.. range 0 3) ((call print i)))"},
        {"fn f(a) { return a }", "(let f (fn f (a) ((return a))))"},
        {"fn f() { return\n}", "(let f (fn f () ((return))))"},
        {"fn f() { return }", "(let f (fn f () ((return))))"},
        {"while true { break; continue }", "(while true ((break); (continue)))"},
        {"{ a: 1 }", "(map \"a\" 1)"},
        {"{ a }", "(block a)"},
        {"{}", "(block)"},
        {"a b", "a; b"},
        {"defer(x)", "(call defer x)"},
        {"defer\nx", "defer; x"},
        {"native(1)", "(call native 1)"},
    };
    run_table(cases, sizeof cases / sizeof cases[0]);
}

// A function that contains defer gets a new body: it creates the list __velth_defers, then returns
// the result of __velth_run_deferred, called with an inner function and that list. The inner
// function holds the original statements and takes no parameters; those stay on the outer one.
// Each defer turns into a __velth_defer call that passes the list and a function named <defer>.
TEST(ParserStatements, DeferLowering) {
    EXPECT_EQ(parse_dump("fn f() { defer close(h)\n work() }"),
              "(let f (fn f () ((let __velth_defers (list)); (return (call __velth_run_deferred "
              "(fn f () ((call __velth_defer __velth_defers (fn <defer> () ((call close h)))); (call work))) "
              "__velth_defers)))))");
    // The block form of defer lowers to the same <defer> function as the single-call form; only
    // the statements in its body differ.
    EXPECT_EQ(parse_dump("fn(x) { defer { a() } }"),
              "(fn <fn> (x) ((let __velth_defers (list)); (return (call __velth_run_deferred "
              "(fn <fn> () ((call __velth_defer __velth_defers (fn <defer> () ((call a)))))) __velth_defers))))");
    // A defer inside a nested literal rewrites only that literal.
    EXPECT_EQ(parse_dump("fn o() { let g = fn() { defer x() } }"),
              "(let o (fn o () ((let g (fn <fn> () ((let __velth_defers (list)); (return (call __velth_run_deferred "
              "(fn <fn> () ((call __velth_defer __velth_defers (fn <defer> () ((call x)))))) __velth_defers))))))))");
    // With no enclosing function there is no body to rewrite, so this is rejected at the defer
    // word itself.
    EXPECT_EQ(parse_dump("defer close(f)"),
              "!1:1 defer belongs in a function body: it runs when the function returns");
}

TEST(ParserStatements, DeclarationsImportsEntities) {
    // Native and extern declarations keep their raw tokens, with nested braces matched, so the
    // dump lists tokens and no tree. An unclosed native body is reported at the native word, not
    // at the end of input. The word import stays an ordinary name unless a string or a brace
    // follows, hence "import + 1" is an addition. In an entity dump, "- -" marks a handler without
    // a parameter.
    const Case cases[] = {
        {"extern fn f(x)\ny", "(native extern fn f ( x )); y"},
        {"native fn g() { { } }", "(native native fn g ( ) { { } })"},
        {"native fn g()", "!1:1 a native fn needs a body in { }"},
        {"native fn g() { ", "!1:1 a native fn needs a body in { }"},
        {"import \"lib.vl\"", "(call import \"lib.vl\")"},
        {"import \"lib.vl\" as m", "(call import \"lib.vl\" \"m\")"},
        {"import { a, b as c, } from \"lib.vl\"",
         "(call import \"lib.vl\" (list \"a\" (list \"b\" \"c\")))"},
        {"import {} from \"x\"", "(call import \"x\" (list))"},
        {"import + 1", "(+ import 1)"},
        {"import \"p\" as", "!1:14 expected identifier after 'as'"},
        {"import { 1 } from \"p\"", "!1:10 expected identifier in import list | 1:12 expected a value, found }"},
        {"import { a } \"p\"", "!1:14 expected 'from' after import list"},
        {"import { a } from p", "!1:19 expected file path string after 'from'"},
        {"entity E { }", "(entity E)"},
        {"entity E {\n  hp: 10,\n  \"name\": \"x\"\n  on tick() { }\n  on msg(Kind m) { m }\n}",
         "(entity E (field hp 10) (field name \"x\") (on tick - - ()) (on msg Kind m (m)))"},
        {"entity { }", "!1:8 expected entity name after 'entity'"},
        {"entity E { on () { } }", "!1:15 expected event name after 'on'"},
        {"entity E { 5 }", "!1:12 expected field or 'on' handler in entity definition"},
        {"entity E { a 1 }", "!1:14 expected ':' after field name, found integer"},
        {"entity E { on t { } }", "!1:17 expected '(' after event name, found {"},
        {"entity E { on t(a b c) { } }", "!1:21 expected ')' after event parameter, found name"},
        {"entity E { on t() x }", "!1:19 expected '{' for 'on' handler body, found name | 1:22 expected '}' at end of entity definition, found end of input"},
        {"entity E", "!1:9 expected '{' after entity name, found end of input"},
    };
    run_table(cases, sizeof cases / sizeof cases[0]);
}

TEST(ParserStatements, Match) {
    // A match that begins a statement dumps as match-stmt and may have block arms; used as a
    // value, each arm must be one expression. Empty braces in an arm are a map, so "_ => {}"
    // yields (map) while "{ f() }" yields a block. The `_` arm must be unique and last; both
    // faults are reported at the start of the offending arm, column 19 in these rows.
    const Case cases[] = {
        {"x = match v { 1, 2 => \"a\", _ => \"b\" }", "(= x (match v [1 2 => \"a\"] [_ => \"b\"]))"},
        {"match v { 1 => { f() }\n _ => {} }", "(match-stmt v [1 => {(call f)}] [_ => (map)])"},
        {"match v {\n a => 1\n b => 2\n}", "(match-stmt v [a => 1] [b => 2])"},
        {"match p { Point { x: 1 } => 1 }", "(match-stmt p [(call Point (map \"x\" 1)) => 1])"},
        {"match v { _ => 0, _ => 1 }", "!1:19 a match has one `_` arm"},
        {"match v { _ => 0, 1 => 1 }", "!1:19 an arm after `_` would never run"},
        {"x = match v { 1 => { f() } }", "!1:20 a block arm needs the match as a statement (as a value, an arm is one expression)"},
        {"match v { 1 2 }", "!1:13 expected '=>' after the arm's pattern, found integer"},
        {"match v 1", "!1:9 expected '{' after the match subject, found integer | 1:10 expected '}' to close the match, found end of input"},
        {"x = match v { 1 => 2", "!1:21 expected '}' to close the match, found end of input"},
        // Nothing is read after the closing brace of a statement match.
        {"match v { 1 => 2 }.x", "!1:19 expected a value, found ."},
    };
    run_table(cases, sizeof cases / sizeof cases[0]);
}

TEST(ParserStatements, ExpectedTokenMessages) {
    const Case cases[] = {
        {"if a b", "!1:6 expected '{' after the condition, found name | 1:7 expected '}', found end of input"},
        {"while a", "!1:8 expected '{' after the condition, found end of input"},
        {"if a { } else b", "!1:15 expected '{' after else, found name | 1:16 expected '}', found end of input"},
        {"for 1 in x { }", "!1:5 expected a name after for"},
        {"for x of y { }", "!1:7 expected 'in', found name | 1:15 expected '}', found end of input"},
        {"for x\nin y { }", "!1:6 expected 'in', found end of line"},
        {"for x in y z", "!1:12 expected '{' after the sequence, found name | 1:13 expected '}', found end of input"},
        {"let 5", "!1:5 expected a name after let"},
        {"let x\n= 1", "!2:1 expected a value, found ="},
        {"let [a, 1] = x", "!1:9 expected identifier in destructuring pattern"},
        {"let [a b] = x", "!1:8 expected ']', found name"},
        {"let [a] x", "!1:9 expected '=', found name"},
        {"let {a: 1} = m", "!1:9 expected variable name after ':' in destructuring | 1:10 expected a value, found }"},
        {"let {a b} = m", "!1:8 expected '}', found name | 1:9 expected a value, found }"},
        {"{ 1", "!1:4 expected '}', found end of input"},
    };
    run_table(cases, sizeof cases / sizeof cases[0]);
}

TEST(ParserRecovery, OneErrorPerStatementAndTwelveAtMost) {
    // Two faults in one statement: only the first is reported; the next line
    // parses again after recovery.
    EXPECT_EQ(parse_dump("let = = 1\nlet ok = )\nfine()"),
              "!1:5 expected a name after let | 2:10 expected a value, found )");
    // Every line is faulty in the same way and would give one error of its own, so twenty lines go
    // well past the cap of twelve.
    std::string src;
    for (int i = 0; i < 20; ++i) src += "let = 1\n";
    velth_test::ParseOutcome r = velth_test::parse_source(src);
    // A fatal check, because the next line reads index 11 and needs twelve entries to exist.
    ASSERT_EQ(r.errors.size(), 12u);
    EXPECT_EQ(r.errors[11].line, 12);
    // Recovery stops before a statement keyword on the same line.
    EXPECT_EQ(parse_dump("x = ) let y = ]"), "!1:5 expected a value, found ) | 1:15 expected a value, found ]");
    // Inside a block the closing brace survives recovery.
    EXPECT_EQ(parse_dump("fn f() { x = ) }\ng()"), "!1:14 expected a value, found )");
}

TEST(ParserNesting, LimitIsOneThousandLevels) {
    // Builds n opening braces followed by n closing ones, so blocks(2) is "{{}}", and each pair is
    // one block nested in the last.
    auto blocks = [](int n) { return std::string(n, '{') + std::string(n, '}'); };
    velth_test::ParseOutcome ok = velth_test::parse_source(blocks(1000));
    EXPECT_TRUE(ok.errors.empty()) << velth_test::errors_text(ok.errors);
    // One level past the limit, with everything on a single line, so the brace that breaks the
    // limit is also the character at column 1001.
    velth_test::ParseOutcome deep = velth_test::parse_source(blocks(1001));
    ASSERT_EQ(deep.errors.size(), 1u);
    EXPECT_EQ(deep.errors[0].message, "the code is nested too deeply (more than 1000 levels)");
    EXPECT_EQ(deep.errors[0].column, 1001);

    // Additions group left, so each " + 1" puts the tree so far one level deeper. A thousand of
    // them exceed the limit although the source has no brackets.
    std::string chain = "x = 1";
    for (int i = 0; i < 1000; ++i) chain += " + 1";
    EXPECT_EQ(velth_test::parse_source(chain).errors.size(), 1u);
    // A thousand parentheses are refused where a thousand blocks pass, so the parentheses are not
    // all that counts towards the limit here.
    std::string parens = std::string(1000, '(') + "1" + std::string(1000, ')');
    velth_test::ParseOutcome p = velth_test::parse_source(parens);
    ASSERT_EQ(p.errors.size(), 1u);
    EXPECT_EQ(p.errors[0].message, "the code is nested too deeply (more than 1000 levels)");
}

TEST(ParserNesting, EveryRecursivePathIsBounded) {
    // Paths that build deep trees without brackets: each must stop at the
    // limit with the one message instead of exhausting the stack.
    const int n = 200000;
    std::string conds = "x = ", assigns, fields = "a", calls = "f", unary, lists, fns;
    for (int i = 0; i < n; ++i) {
        // Conditionals, assignments and unary minus nest to the right, each inside the one before.
        // Fields and calls nest to the left, each wrapping the chain so far.
        conds += "c ? 1 : ";
        assigns += "a = ";
        fields += ".b";
        calls += "()";
        unary += "-";
    }
    // These three chains end in an operator and need a last operand, so that depth is their only
    // fault. The field and call chains are complete already, since they start from a name.
    conds += "0";
    assigns += "1";
    unary += "x";
    // Going through pointers avoids copying the strings, which run to 1.6 million characters for
    // the conditionals.
    for (const std::string* src : {&conds, &assigns, &fields, &calls, &unary}) {
        velth_test::ParseOutcome r = velth_test::parse_source(*src);
        // Exactly one error also means that the long remainder after the limit brings no further
        // reports.
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].message, "the code is nested too deeply (more than 1000 levels)");
    }
}

}  // namespace
