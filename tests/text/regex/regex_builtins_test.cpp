// The regex builtins as scripts call them: results, byte offsets,
// templates, the callback, split and every message.
#include <gtest/gtest.h>

#include <thread>

#include "core/vm/vm.h"
#include "text/regex/regex_builtins.h"

using namespace ovex::userland::velth;

namespace {

class RegexBuiltins : public ::testing::Test {
protected:
    void SetUp() override {
        register_regex_builtins(vm);
        vm.register_native("cb_bracket", 1, 1, [](Vm&, std::vector<Value>& a, std::string&) {
            MapObj* m = static_cast<MapObj*>(a[0].object.get());
            return make_string("<$1" + m->find("text")->as_string() + ">");
        });
        vm.register_native("cb_int", 1, 1, [](Vm&, std::vector<Value>&, std::string&) { return make_int(1); });
        vm.register_native("cb_fail", 1, 1, [](Vm&, std::vector<Value>&, std::string& err) {
            err = "cb_fail(): no";
            return make_nil();
        });
    }

    // "ok:<repr>" or "err:<message>".
    std::string call(const std::string& name, std::vector<Value> args) {
        Value* g = vm.get_global(name);
        if (!g || g->tag != ValueTag::Native) return "missing " + name;
        std::string err;
        Value r = g->native_obj()->fn(vm, args, err);
        if (!err.empty()) {
            EXPECT_EQ(r.tag, ValueTag::Nil) << name;
            return "err:" + err;
        }
        return "ok:" + r.repr();
    }
    Value fn(const char* name) { return *vm.get_global(name); }

    Vm vm;
};

Value s(const std::string& t) { return make_string(t); }

TEST_F(RegexBuiltins, Results) {
    struct Case { const char* name; std::vector<Value> args; const char* want; } cases[] = {
        {"regex_test", {s("b"), s("abc")}, "ok:true"},
        {"regex_test", {s("^b"), s("abc")}, "ok:false"},
        {"regex_test", {s("a"), s("ABC"), s("i")}, "ok:true"},
        {"regex_test", {s("^b"), s("a\nb"), s("m")}, "ok:true"},
        {"regex_match", {s("(\\d+)-(?<x>\\d+)"), s("tel 12-34")},
         "ok:{text: \"12-34\", start: 4, end: 9, groups: [\"12\", \"34\"], named: {x: \"34\"}}"},
        {"regex_match", {s("b"), s("\xc3\xa9" "b")}, "ok:{text: \"b\", start: 2, end: 3, groups: [], named: {}}"},
        {"regex_match", {s("(a)|(b)"), s("b")},
         "ok:{text: \"b\", start: 0, end: 1, groups: [nil, \"b\"], named: {}}"},
        {"regex_match", {s("x"), s("")}, "ok:nil"},
        {"regex_find_all", {s("x"), s("")}, "ok:[]"},
        {"regex_find_all", {s("a*"), s("baa")},
         "ok:[{text: \"\", start: 0, end: 0, groups: [], named: {}}, {text: \"aa\", start: 1, end: 3, groups: [], "
         "named: {}}, {text: \"\", start: 3, end: 3, groups: [], named: {}}]"},
        // Astral characters: offsets in bytes, an empty match steps over the
        // whole pair in unicode mode only.
        {"regex_find_all", {s(""), s("\xf0\x9f\x98\x80"), s("u")},
         "ok:[{text: \"\", start: 0, end: 0, groups: [], named: {}}, {text: \"\", start: 4, end: 4, groups: [], "
         "named: {}}]"},
        {"regex_find_all", {s("."), s("\xf0\x9f\x98\x80")},
         "ok:[{text: \"\xf0\x9f\x98\x80\", start: 0, end: 4, groups: [], named: {}}, {text: \"\", start: 4, "
         "end: 4, groups: [], named: {}}]"},
        // Bad UTF-8 reads as one U+FFFD per byte.
        {"regex_find_all", {s("\xef\xbf\xbd"), s("a\xff\xc3z")},
         "ok:[{text: \"\xff\", start: 1, end: 2, groups: [], named: {}}, {text: \"\xc3\", start: 2, end: 3, "
         "groups: [], named: {}}]"},
        {"regex_match", {s("(?<\xc3\xa9t\xc3\xa9>\\w+)"), s("ab")},
         "ok:{text: \"ab\", start: 0, end: 2, groups: [\"ab\"], named: {\xc3\xa9t\xc3\xa9: \"ab\"}}"},
    };
    for (auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.want) << c.name << " " << c.args[0].as_string();
}

TEST_F(RegexBuiltins, Replace) {
    struct Case { const char* pattern; const char* text; Value with; const char* flags; const char* want; } cases[] = {
        {"(a)(b)?", "xaz", s("[$2|$1|$&|$$|$3|$0]"), "", "ok:\"x[|a|a|$|$3|$0]z\""},
        {"(?<w>o)", "foo", s("<$<w>>"), "", "ok:\"f<o><o>\""},
        {"(?<w>o)", "foo", s("<$<v>>"), "", "ok:\"f<><>\""},
        {"(o)", "foo", s("$<>|$<w"), "", "ok:\"f|$<w|$<w\""},
        {"(o)", "fo", s("$01$15$"), "", "ok:\"foo5$\""},
        {"", "ab", s("-"), "", "ok:\"-a-b-\""},
        {"a*", "baa", s("-"), "", "ok:\"-b--\""},
        {"x", "abc", s("-"), "", "ok:\"abc\""},
        {"B", "abc", s("-"), "i", "ok:\"a-c\""},
        {"o", "foo", fn("cb_bracket"), "", "ok:\"f<$1o><$1o>\""},
        {"o", "foo", fn("cb_int"), "", "err:regex_replace(): the function returned a int, not a string"},
        {"o", "foo", fn("cb_fail"), "", "err:cb_fail(): no"},
        {"o", "foo", make_int(3), "", "err:regex_replace() wants a string, got a int"},
    };
    for (auto& c : cases) {
        std::vector<Value> args{s(c.pattern), s(c.text), c.with};
        if (*c.flags) args.push_back(s(c.flags));
        EXPECT_EQ(call("regex_replace", args), c.want) << c.pattern << " in " << c.text;
    }
}

TEST_F(RegexBuiltins, Split) {
    struct Case { const char* pattern; const char* text; const char* want; } cases[] = {
        {",", "a,b,", "ok:[\"a\", \"b\", \"\"]"},
        {"", "abc", "ok:[\"a\", \"b\", \"c\"]"},
        {",", "", "ok:[\"\"]"},
        {"(,)", "a,b", "ok:[\"a\", \"b\"]"},
        // An empty match right after a match still cuts.
        {"x*", "axb", "ok:[\"a\", \"\", \"b\"]"},
        {"^", "ab", "ok:[\"ab\"]"},
    };
    for (auto& c : cases) EXPECT_EQ(call("regex_split", {s(c.pattern), s(c.text)}), c.want) << c.pattern;
}

TEST_F(RegexBuiltins, Messages) {
    struct Case { const char* name; std::vector<Value> args; const char* want; } cases[] = {
        {"regex_test", {s("a"), s("a"), s("g")}, "err:regex_test(): unknown flag 'g' (flags are i, m, s, u)"},
        {"regex_test", {s("a"), s("a"), s("v")}, "err:regex_test(): unknown flag 'v' (flags are i, m, s, u)"},
        {"regex_test", {s("a"), s("a"), s("ii")}, "err:regex_test(): Invalid flags"},
        {"regex_test", {s("("), s("a")}, "err:regex_test(): Unterminated group"},
        {"regex_match", {s("a{2,1}"), s("a")}, "err:regex_match(): numbers out of order in {} quantifier"},
        {"regex_test", {make_int(1), s("a")}, "err:regex_test() wants a string, got a int"},
        {"regex_split", {s("a"), make_nil()}, "err:regex_split() wants a string, got a nil"},
        {"regex_find_all", {s("a"), s("a"), make_int(0)}, "err:regex_find_all() wants a string, got a int"},
        {"regex_test", {s("(x+x+)+y"), s(std::string(40, 'x'))},
         "err:regex_test(): the pattern is too complex for this text"},
        {"regex_test", {s(std::string(5000, '(') + std::string(5000, ')')), s("")},
         "err:regex_test(): the pattern nests too deeply"},
    };
    for (auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.want) << c.name;
}

TEST_F(RegexBuiltins, AFullBacktrackStackIsTooComplexAndLeavesNoTrace) {
    // Each of these piles up backtrack entries: a billion empty rounds, or a
    // choice left behind at every unit of a long text.
    struct Case { const char* pattern; std::string text; const char* want; } cases[] = {
        {"(?:){1000000000}x", "x", "err:regex_test(): the pattern is too complex for this text"},
        {"^(?:a|b)*$", std::string(size_t{16} << 20, 'a'), "err:regex_test(): the pattern is too complex for this text"},
        {"^(?:a|b)*$", std::string(100000, 'b'), "ok:true"},
        {"(?:){1000}x", "x", "ok:true"},
    };
    for (auto& c : cases) EXPECT_EQ(call("regex_test", {s(c.pattern), s(c.text)}), c.want) << c.pattern;
    // The next match on this thread starts from clean captures.
    EXPECT_EQ(call("regex_test", {s("(a)(?:){1000000000}x"), s("ax")}),
              "err:regex_test(): the pattern is too complex for this text");
    EXPECT_EQ(call("regex_match", {s("(a)|(b)"), s("b")}),
              "ok:{text: \"b\", start: 0, end: 1, groups: [nil, \"b\"], named: {}}");
}

// Blocks of spaces, each ended by "y": every search for the next "y" first
// tries the block's starts, work that grows with the square of the block.
// The searches of one call share one budget, so twenty blocks that each fit
// in a search's budget are too complex together; a few answer.
TEST_F(RegexBuiltins, TheSearchesOfOneCallShareOneBudget) {
    auto blocks = [](int n, size_t size) {
        std::string t;
        for (int i = 0; i < n; ++i) t += std::string(size, ' ') + "y";
        return t;
    };
    const char* pattern = "x*\\s+$|y";
    EXPECT_EQ(call("regex_find_all", {s(pattern), s(blocks(20, 15000))}),
              "err:regex_find_all(): the pattern is too complex for this text");
    EXPECT_EQ(call("regex_replace", {s(pattern), s(blocks(3, 5000)), s("z")}),
              "ok:\"" + std::string(5000, ' ') + "z" + std::string(5000, ' ') + "z" + std::string(5000, ' ') + "z\"");
}

TEST_F(RegexBuiltins, CacheServesRepeatsAndIsPerThread) {
    // More distinct patterns than the cache holds, then the first again: each
    // answer must still be its own pattern's.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(call("regex_test", {s("^a{" + std::to_string(i) + "}$"), s(std::string(i, 'a'))}), "ok:true");
    // Flags are part of the key.
    EXPECT_EQ(call("regex_test", {s("A"), s("a")}), "ok:false");
    EXPECT_EQ(call("regex_test", {s("A"), s("a"), s("i")}), "ok:true");
    std::string other;
    std::thread t([&] {
        Vm vm2;
        register_regex_builtins(vm2);
        std::vector<Value> args{s("A"), s("a"), s("i")};
        std::string err;
        other = vm2.get_global("regex_test")->native_obj()->fn(vm2, args, err).repr();
    });
    t.join();
    EXPECT_EQ(other, "true");
}

}  // namespace

namespace {

// Byte offsets for every unit, walked from their checkpoints, against a
// plain count of each character's bytes; long enough for several
// checkpoints and for ASCII runs read eight bytes at a time.
TEST(RegexText, ByteOffsets) {
    std::string mixed;
    for (int i = 0; i < 40; ++i) mixed += "abcdefgh\xc3\xa9xyz\xf0\x9f\x98\x80" "0123456789\xe2\x82\xac";
    const std::string texts[] = {"", "a", std::string(64, 'a'), std::string(130, 'q'), mixed,
                                 mixed + "\xff" + mixed, "\xc3" + mixed};
    for (const std::string& text : texts) {
        Utf16Text t = to_utf16_text(text);
        std::vector<uint64_t> want;
        std::u16string units;
        for (size_t i = 0; i < text.size();) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            bool valid = c < 0x80 || (c >= 0xC2 && c <= 0xF4 && i + len <= text.size());
            for (size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            if (!valid) len = 1;
            want.push_back(i);
            if (valid && len == 4) want.push_back(i + 4);
            i += len;
        }
        want.push_back(text.size());
        ASSERT_EQ(t.units.size() + 1, want.size()) << text.size();
        for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(t.byte_offset(i), want[i]) << "unit " << i << " of " << text.size();
    }
}

}  // namespace
