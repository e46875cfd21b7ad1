// Formatted strings: splitting, specs, braces and their errors.
#include <gtest/gtest.h>

#include <string>

#include "tree_dump.h"

namespace {

using namespace ovex::userland::velth;
using velth_test::dump;
using velth_test::errors_text;

struct Outcome {
    std::string tree;
    std::string errors;
};

// Runs the splitter over a token text as the lexer would hand it on.
Outcome split(const std::string& text, int line = 1, int column = 1) {
    Token t;
    t.kind = TK_FSTRING;
    t.text = text;
    t.line = line;
    t.column = column;
    std::vector<CompileError> errors;
    ExprPtr e = parse_formatted_string(t, &errors);
    return {dump(e.get()), errors_text(errors)};
}

TEST(FormattedString, Pieces) {
    struct Case {
        const char* text;
        const char* tree;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a{x}b", "(+ (+ \"a\" (call str x)) \"b\")"},
        {"{x}", "(call str x)"},
        {"{x}{y}", "(+ (call str x) (call str y))"},
        {"{x:>8}", "(call format \"{:>8}\" x)"},
        {"{a ? b : c}", "(call str (? a b c))"},
        {"{m[\"k\"]:x}", "(call format \"{:x}\" (idx m \"k\"))"},
        {"{ {a: 1}[\"a\"] }", "(call str (idx (map \"a\" 1) \"a\"))"},
        {"{{x}}", "\"{x}\""},
        {"${{", "\"${\""},
        {"$5", "\"$5\""},
        {"${x}", "(call str x)"},
        {"{\"}\"}", "(call str \"}\")"},
        {"{f(1, 2)}!", "(+ (call str (call f 1 2)) \"!\")"},
        {"{x:}", "(call format \"{:}\" x)"},
    };
    for (const auto& c : cases) {
        Outcome o = split(c.text);
        EXPECT_EQ(o.tree, c.tree) << c.text;
        EXPECT_EQ(o.errors, "") << c.text;
    }
}

TEST(FormattedString, Errors) {
    struct Case {
        const char* text;
        const char* tree;
        const char* errors;
    } cases[] = {
        {"{ }", "\"\"", "3:7 empty {} in formatted string"},
        {"a{}b", "\"ab\"", "3:7 empty {} in formatted string"},
        {"{a b}", "(call str a)", "3:7 unexpected text after the expression in {a b}"},
        {"x}", "<none>", "3:7 a lone '}' in a formatted string (write }} for a brace)"},
        {"{x}y}", "(call str x)", "3:7 a lone '}' in a formatted string (write }} for a brace)"},
        {"{x", "\"\"", "3:7 unterminated '{' in formatted string"},
        {"ab{x", "\"ab\"", "3:7 unterminated '{' in formatted string"},
        // Errors inside the braces are placed on the string's line, at the
        // column within the braces.
        {"{1 +}", "(call str (+ 1 nil))", "3:4 expected a value, found end of input"},
    };
    for (const auto& c : cases) {
        Outcome o = split(c.text, 3, 7);
        if (std::string(c.tree) != "<none>") {
            EXPECT_EQ(o.tree, c.tree) << c.text;
        }
        EXPECT_EQ(o.errors, c.errors) << c.text;
    }
}

TEST(FormattedString, InsidePrograms) {
    // Positions of nodes parsed inside braces: shifted line, inner column.
    velth_test::ParseOutcome r = velth_test::parse_source("\n\nprint(f\"v={a.b}\")");
    ASSERT_TRUE(r.errors.empty()) << errors_text(r.errors);
    const ExprNode& call = *r.program[0]->expr;
    const ExprNode& joined = *call.items[0];
    EXPECT_EQ(dump(&joined), "(+ \"v=\" (call str (. a b)))");
    const ExprNode& field = *joined.b->items[0];
    EXPECT_EQ(field.line, 3u);
    EXPECT_EQ(field.column, 2u);
    EXPECT_EQ(joined.line, 3u);
    EXPECT_EQ(joined.column, 8u);

    // An error inside braces is kept even though the statement has one too.
    EXPECT_EQ(velth_test::parse_dump("x = f\"{)}\" )"),
              "!1:1 expected a value, found ) | 1:12 expected a value, found )");
    // A formatted string nested inside an interpolation.
    EXPECT_EQ(velth_test::parse_dump("f\"<{f'{x}'}>\""), "(+ (+ \"<\" (call str (call str x))) \">\")");
}

TEST(FormattedString, NestingCountsFromTheEnclosingCode) {
    // Interpolations nested inside interpolations share the nesting limit
    // with the code around them, so the parse stops cleanly.
    std::string inner = "x";
    for (int i = 0; i < 600; ++i) inner = "f'{" + inner + "}'";
    std::string src = std::string(500, '[') + inner + std::string(500, ']');
    velth_test::ParseOutcome r = velth_test::parse_source("y = " + src);
    bool too_deep = false;
    for (const auto& e : r.errors)
        if (e.message == "the code is nested too deeply (more than 1000 levels)") too_deep = true;
    EXPECT_TRUE(too_deep) << errors_text(r.errors);
}

}  // namespace
