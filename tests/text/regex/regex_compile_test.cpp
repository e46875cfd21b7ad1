// Pattern syntax, its messages, and the shape of the compiled program.
#include <gtest/gtest.h>

#include "regex_support.h"
#include "syntax_cases.h"

using namespace rxtest;

namespace {

TEST(RegexCompile, SyntaxAndMessages) {
    for (const auto& c : kSyntax) EXPECT_EQ(compile_error(c.pattern, c.flags), c.error) << c.pattern << " /" << c.flags;
}

std::unique_ptr<re::Program> must_compile(const std::string& pattern, const std::string& flags = "") {
    std::string err;
    auto p = re::compile_pattern(u16(pattern), u16(flags), err);
    EXPECT_TRUE(p) << pattern << ": " << err;
    return p;
}

std::string ops_of(const re::Program& p) {
    static const char* names[] = {"Char", "Any", "Class", "Split", "Jump", "Save", "ResetCaptures",
                                  "CounterReset", "LoopHead", "CounterIncrement", "SavePosition", "EmptyCheck",
                                  "LineStart", "LineEnd", "WordBoundary", "NotWordBoundary", "BackReference",
                                  "LookBegin", "LookEnd", "SimpleRepeat", "Match"};
    std::string out;
    for (const auto& in : p.code) {
        if (!out.empty()) out += " ";
        out += names[static_cast<int>(in.op)];
        if (in.op == re::Opcode::Char) {
            out.push_back('(');
            out.push_back(static_cast<char>(in.a));
            if (in.mode & 1) out.push_back('<');
            out.push_back(')');
        }
    }
    return out;
}

TEST(RegexCompile, Lowering) {
    struct Case { const char* pattern; const char* flags; const char* ops; } cases[] = {
        {"a{0}", "", "Match"},
        {"a{0,0}b", "", "Char(b) Match"},
        {"a*", "", "SimpleRepeat Char(a) Match"},
        {"(?:ab)*", "", "CounterReset LoopHead SavePosition Char(a) Char(b) EmptyCheck CounterIncrement Jump Match"},
        {"(a)*", "", "CounterReset LoopHead ResetCaptures SavePosition Save Char(a) Save EmptyCheck CounterIncrement Jump Match"},
        {"(?<=ab)c", "", "LookBegin Char(b<) Char(a<) LookEnd Char(c) Match"},
        {"a|b", "", "Split Char(a) Jump Char(b) Match"},
        {"[\\q{a|bc}]", "v", "Split Char(b) Char(c) Jump Class Match"},
    };
    for (const auto& c : cases) {
        auto p = must_compile(c.pattern, c.flags);
        if (p) {
            EXPECT_EQ(ops_of(*p), c.ops) << c.pattern;
        }
    }
    auto loop = must_compile("(a)*");
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->code[2].a, 2);  // slots of group 1
    EXPECT_EQ(loop->code[2].b, 4);
    EXPECT_EQ(loop->code[1].d, 10);  // the loop's exit
}

TEST(RegexCompile, StartHints) {
    struct Case { const char* pattern; const char* flags; int32_t first; bool anchored; } cases[] = {
        {"abc", "", 'a', false},    {"(?:x)+y", "", 'x', false}, {"x*y", "", -1, false},
        {"\\bx", "", -1, false},    {"abc", "i", -1, false},     {"^abc", "", -1, true},
        {"^abc", "m", -1, false},   {"^a|^b", "", -1, false},    {"(^a)", "", -1, true},
        {"\\u{1F600}", "u", -1, false},
    };
    for (const auto& c : cases) {
        auto p = must_compile(c.pattern, c.flags);
        if (!p) continue;
        EXPECT_EQ(p->first_unit, c.first) << c.pattern;
        EXPECT_EQ(p->anchored, c.anchored) << c.pattern;
    }
}

TEST(RegexCompile, GroupsAndNames) {
    auto p = must_compile("(a)(?<year>b)(?:c)(d)");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->capture_count, 4);
    ASSERT_EQ(p->group_names.size(), 4u);
    EXPECT_EQ(p->group_names[2], u"year");
    EXPECT_TRUE(p->group_names[3].empty());
    EXPECT_TRUE(p->has_named_groups);
}

std::string nested(const std::string& open, const std::string& middle, const std::string& close, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += middle;
    for (int i = 0; i < n; ++i) s += close;
    return s;
}

// A pattern from outside must not be able to exhaust the stack by nesting.
TEST(RegexCompile, NestingBound) {
    const std::string deep = "the pattern nests too deeply";
    EXPECT_EQ(compile_error(nested("(", "a", ")", 100000), ""), deep);
    EXPECT_EQ(compile_error(nested("(?=", "a", ")", 100000), ""), deep);
    EXPECT_EQ(compile_error(nested("(?:", "a", ")+", 100000), ""), deep);
    EXPECT_EQ(compile_error(nested("[", "a", "]", 100000), "v"), deep);
    // Quantifiers count with the groups they wrap.
    EXPECT_EQ(compile_error(nested("(?:", "a", ")+", 600), ""), deep);
    EXPECT_EQ(compile_error(nested("(", "a", ")", 1000), ""), "");
    EXPECT_EQ(first_match(nested("(", "a", ")", 500), "", "xa").substr(0, 7), "1-2 1-2");
    EXPECT_EQ(first_match(nested("(?=", "a", ")", 500), "", "xa"), "1-1");
}

}  // namespace
