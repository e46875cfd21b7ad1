// String builtins: bytes against characters, case tables, trimming,
// padding limits and the per-string caches behind char_at.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "eval.h"
#include "stdlib/collections.h"

using coll_test::Case;
using coll_test::expect_cases;
using coll_test::outcome;

// A negative index counts from the end, so -1 in "héllo" is "o", and an index outside the text (3
// or -4 in "abc") gives an empty string, not an error. Fractions are cut off: 1.9 reads index 1,
// and chr(65.9) is "A".
TEST(StringBuiltins, CharactersByTheCharacterRule) {
    // len() counts bytes, so the chr() rows show where the encoding grows: 0x7FF still takes two
    // bytes, 0x800 takes three, 0x10FFFF takes four. The surrogates are refused at both ends,
    // 0xD800 and 0xDFFF, while 0xE000 just after them is accepted; 1114112 is one past 0x10FFFF.
    const Case cases[] = {
        {"char_at(\"h\xC3\xA9llo\", 1)", "\"\xC3\xA9\""},
        {"char_at(\"h\xC3\xA9llo\", -1)", "\"o\""},
        {"char_at(\"abc\", 3)", "\"\""},
        {"char_at(\"abc\", -4)", "\"\""},
        {"char_at(\"abc\", 1.9)", "\"b\""},
        {"char_at(\"\", 0)", "\"\""},
        {"char_at(\"abc\", \"1\")", "error: char_at() wants a number, got a string"},
        {"chars(\"\xE2\x82\xAC!\")", "[\"\xE2\x82\xAC\", \"!\"]"},
        {"chars(\"\")", "[]"},
        {"ord(\"\xE2\x82\xAC\")", "8364"},
        {"ord(\"A\")", "65"},
        {"ord(\"\")", "error: ord() of an empty string"},
        {"ord(5)", "error: ord() wants a string, got a int"},
        {"len(chr(0))", "1"},
        {"chr(65.9)", "\"A\""},
        {"chr(0x1F600) == \"\xF0\x9F\x98\x80\"", "true"},
        {"len(chr(0x7FF))", "2"},
        {"len(chr(0x800))", "3"},
        {"len(chr(0x10FFFF))", "4"},
        {"chr(0xD800)", "error: chr() takes a code point, 0..1114111 and not a surrogate"},
        {"chr(0xDFFF)", "error: chr() takes a code point, 0..1114111 and not a surrogate"},
        {"len(chr(0xE000))", "3"},
        {"chr(-1)", "error: chr() takes a code point, 0..1114111 and not a surrogate"},
        {"chr(1114112)", "error: chr() takes a code point, 0..1114111 and not a surrogate"},
        {"chr(\"A\")", "error: chr() wants a number, got a string"},
    };
    expect_cases(cases);
}

TEST(StringBuiltins, BrokenBytesCountAsOneByteCharacters) {
    using namespace ovex::userland::velth;
    // 0xC3 calls for a continuation byte but "b" follows, so it stands alone: three characters. It
    // is added as a char because in one literal "\xC3b" the b would be read as a hex digit.
    const std::string cut = std::string("a") + '\xC3' + "b";
    // 0xE2 calls for two continuation bytes and gets one, so 0xE2 and 0x82 count separately. With
    // the leading 0x80 and the "x" that makes four characters.
    const std::string stray = std::string("\x80") + "x" + '\xE2' + '\x82';  // lone continuation, cut-short lead
    EXPECT_EQ(code_point_count(make_string(cut)), 3u);
    EXPECT_EQ(code_point_count(make_string(stray)), 4u);
    velth_test::ScriptVm s;
    s.vm->set_global("cut", make_string(cut));
    s.vm->set_global("stray", make_string(stray));
    // ord() of a lone byte is the byte's own value: 0xC3 is 195.
    EXPECT_EQ(outcome(s, "map(chars(cut), ord)"), "[97, 195, 98]");
    EXPECT_EQ(outcome(s, "[ord(char_at(cut, 1)), char_at(cut, 2), char_at(cut, -3)]"), "[195, \"b\", \"a\"]");
    EXPECT_EQ(outcome(s, "map(chars(stray), ord)"), "[128, 120, 226, 130]");
    // Counting back from the end must split the broken tail just as a forward read does: -1 is
    // 0x82 (130) and -2 is 0xE2 (226), not one character made of both.
    EXPECT_EQ(outcome(s, "[ord(char_at(stray, -1)), ord(char_at(stray, -2)), ord(char_at(stray, 0))]"),
              "[130, 226, 128]");
    // Stray bytes are copied by the case mappings, never mapped.
    EXPECT_EQ(outcome(s, "map(chars(upper(stray)), ord)"), "[128, 88, 226, 130]");
}

// The script compares char_at with the list from chars three ways: forward one by one, backward in
// steps of two, then at scattered indexes. In the last loop kk - n names the same character from
// the end, so both signs of index are tried. The result holds the character count and the number
// of mismatches.
TEST(StringBuiltins, CharAtAgreesWithCharsWhicheverWayItWalks) {
    // Mixed widths, a cut-short sequence and a stray continuation byte.
    const std::string src =
        "let base = \"a\\xC3\\xA9\\xE2\\x82\\xAC\\xF0\\x9F\\x98\\x80z\\xC8q\"\n"
        "let s = repeat(base, 300) + \"\\xE2!\"\n"
        "let cs = chars(s)\n"
        "let n = len(cs)\n"
        "let bad = 0\n"
        "for i in 0..n { if char_at(s, i) != cs[i] { bad = bad + 1 } }\n"
        "let j = n - 1\n"
        "while j >= 0 { if char_at(s, j) != cs[j] { bad = bad + 1 }\nj = j - 2 }\n"
        "for kk in [5, n - 3, 17, 1051, 1, n - 1, 0, 900, 901, 899] {\n"
        "  if char_at(s, kk) != cs[kk] { bad = bad + 1 }\n"
        "  if char_at(s, kk - n) != cs[kk] { bad = bad + 1 }\n"
        "}\n"
        "[n, bad]";
    // base: a, é, €, 😀, z, the lone byte 0xC8 (its follower q is no
    // continuation), q: 7 characters; 300 copies, then a lone 0xE2 and "!".
    EXPECT_EQ(outcome(src), "[2102, 0]");
}

TEST(StringBuiltins, CharAtWalksALongStringInLinearTime) {
    // 200,000 two-byte characters read front to back and back to front;
    // without the cursor each call would walk from the start.
    auto start = std::chrono::steady_clock::now();
    // Each of the two loops adds 200,000 matches, hence 400000. Walking from the start every time
    // would pass about 100,000 characters a call on average, some 40 billion steps over the
    // 400,000 calls.
    EXPECT_EQ(outcome("let s = repeat(\"\xC3\xA9\", 200000)\nlet n = 0\n"
                      "for i in 0..200000 { if char_at(s, i) == \"\xC3\xA9\" { n = n + 1 } }\n"
                      "let i = 199999\nwhile i >= 0 { if char_at(s, i) == \"\xC3\xA9\" { n = n + 1 }\ni = i - 1 }\nn"),
              "400000");
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The limit is on wall time for the whole script, building the string included, so it has to
    // leave room for slow machines and debug builds.
    EXPECT_LT(secs, 20.0);
}

// Letters whose partner does not follow the pattern of its neighbours. U+00DF stays as it is under
// upper(), U+0130 lowers to a plain "i", and U+0131 and U+017F rise to ASCII, so a result can have
// fewer bytes than its argument. U+00FF pairs with U+0178, far from the other Latin-1 letters. The
// signs U+00D7 and U+00F7 lie among letters but have no case.
TEST(StringBuiltins, CaseMappingTable) {
    // In U+0100 to U+017F the capital is the even code point in some runs (U+0100, U+014A) and the
    // odd one in others (U+0139, U+0179), so one parity rule for the block would break these rows.
    // Literals are split before an "E" because it would otherwise be taken as a hex digit of the
    // escape.
    const Case cases[] = {
        {"upper(\"stra\xC3\x9F" "e\")", "\"STRA\xC3\x9F" "E\""},
        {"lower(\"\xC4\xB0\")", "\"i\""},
        {"upper(\"\xC4\xB1\")", "\"I\""},
        {"upper(\"\xC5\xBF\")", "\"S\""},
        {"upper(\"\xC3\xBF\") == \"\xC5\xB8\"", "true"},
        {"lower(\"\xC5\xB8\") == \"\xC3\xBF\"", "true"},
        {"lower(\"\xC3\x97\") == \"\xC3\x97\"", "true"},
        {"upper(\"\xC3\xB7\") == \"\xC3\xB7\"", "true"},
        {"upper(\"\xC5\x89\") == \"\xC5\x89\"", "true"},
        {"upper(\"\xC2\xB5\xC4\xB8\") == \"\xC2\xB5\xC4\xB8\"", "true"},
        {"lower(\"ABC\xC3\x80\xC3\x9E\")", "\"abc\xC3\xA0\xC3\xBE\""},
        {"upper(\"\xC4\x81\xC4\xBA\xC5\x8B\xC5\xBA\")", "\"\xC4\x80\xC4\xB9\xC5\x8A\xC5\xB9\""},
        {"lower(\"\xC4\x80\xC4\xB9\xC5\x8A\xC5\xB9\")", "\"\xC4\x81\xC4\xBA\xC5\x8B\xC5\xBA\""},
        {"upper(\"\xC4\x80\") == \"\xC4\x80\"", "true"},
        {"upper(nil)", "error: upper() wants a string, got a nil"},
        {"lower(1)", "error: lower() wants a string, got a int"},
    };
    expect_cases(cases);
}

// Compares object pointers, not text: a builtin with nothing to change must hand back the string
// it was given instead of building an equal one.
TEST(StringBuiltins, UnchangedResultsAreTheArgumentItself) {
    using namespace ovex::userland::velth;
    velth_test::ScriptVm s;
    // Six characters, no lower-case letters and no spaces at either end, so upper, trim and the
    // paddings below have nothing to do. Holding arg for the whole test also keeps a new string
    // from landing at its address.
    Value arg = make_string("ABC  X");
    // The lookup is dereferenced at once, so each name passed in has to be a registered global.
    auto call = [&](const char* name, std::vector<Value> args) {
        std::string err;
        Value r = s.vm->call(*s.vm->get_global(name), args, err);
        EXPECT_TRUE(err.empty()) << name << ": " << err;
        return r;
    };
    EXPECT_EQ(call("upper", {arg}).object, arg.object);
    EXPECT_EQ(call("trim", {arg}).object, arg.object);
    // An empty set of characters strips nothing; it does not fall back to whitespace.
    EXPECT_EQ(call("ltrim", {arg, make_string("")}).object, arg.object);
    // A width below the length (3 against 6) and one equal to it (6) both leave the text alone.
    EXPECT_EQ(call("pad_left", {arg, make_int(3)}).object, arg.object);
    EXPECT_EQ(call("pad_right", {arg, make_int(6)}).object, arg.object);
    Value up = make_string("AB");
    EXPECT_EQ(call("upper_rtrim", {up}).object, up.object);
    // The one call here that does change the text, which shows that the pointer comparison can
    // tell a new string from the old.
    EXPECT_NE(call("lower", {arg}).object, arg.object);
    EXPECT_EQ(call("replace", {arg, make_string(""), make_string("z")}).object, arg.object);
}

// The second argument of the trims is a set of characters, not a suffix: "=-" strips "-=-" in
// whatever order they come. A second argument that is not a string, such as 5, leaves the default
// whitespace in force.
TEST(StringBuiltins, TrimUpperRtrimAndBlanks) {
    // upper_rtrim takes off spaces but not a tab, leaves "é" in lower case, and works on the text
    // form of values that are not strings, so ["a"] becomes the text ["A"]. is_blank accepts nil
    // but not 0, and does not count chr(11) as blank, though is_space further down does.
    const Case cases[] = {
        {"trim(\"  x \\n\")", "\"x\""},
        {"trim(\"xxaxx\", \"x\")", "\"a\""},
        {"trim(\"   \")", "\"\""},
        {"trim(\"ab\", \"\")", "\"ab\""},
        {"trim(\"\\tab\\r\", 5)", "\"ab\""},
        {"ltrim(\"  a  \")", "\"a  \""},
        {"rtrim(\"  a  \")", "\"  a\""},
        {"rtrim(\"a-=-\", \"=-\")", "\"a\""},
        {"trim(1)", "error: trim() wants a string, got a int"},
        {"upper_rtrim(\"ab  \")", "\"AB\""},
        {"upper_rtrim(\"\xC3\xA9 \")", "\"\xC3\xA9\""},
        {"upper_rtrim(12)", "\"12\""},
        {"upper_rtrim([\"a\"])", "\"[\\\"A\\\"]\""},
        {"upper_rtrim(\"a\\t\")", "\"A\\t\""},
        {"is_blank(nil)", "true"},
        {"is_blank(\"\")", "true"},
        {"is_blank(\" \\t\\r\\n\")", "true"},
        {"is_blank(0)", "false"},
        {"is_blank(chr(11))", "false"},
        {"is_blank(\" x\")", "false"},
    };
    expect_cases(cases);
}

// An empty separator splits by bytes, not characters, so "é" gives two pieces, and splitting ""
// that way gives no pieces where "," gives one empty piece. Matches run left to right without
// overlap: "aaa" by "aa" is "" and "a". Without a separator split cuts at each single space, so
// two in a row leave an empty piece.
TEST(StringBuiltins, SplitJoinReplaceRepeat) {
    // A number is treated differently from call to call: split takes 1 as the separator "1", join
    // ignores 7, and replace with 5 deletes the match. replace does not search its own output
    // again, or "a" to "aa" would never end. join writes strings bare at the top level but quoted
    // inside a nested list.
    const Case cases[] = {
        {"split(\"a,b,\", \",\")", "[\"a\", \"b\", \"\"]"},
        {"split(\"\", \",\")", "[\"\"]"},
        {"split(\"ab\", \"\")", "[\"a\", \"b\"]"},
        {"split(\"\", \"\")", "[]"},
        {"len(split(\"\xC3\xA9\", \"\"))", "2"},
        {"split(\"aaa\", \"aa\")", "[\"\", \"a\"]"},
        {"split(\"a  b\")", "[\"a\", \"\", \"b\"]"},
        {"split(\"a1b\", 1)", "[\"a\", \"1\", \"b\"]"},
        // Separators at both ends and side by side leave empty pieces,
        // for one-byte and longer separators alike.
        {"split(\",,a,,bc,\", \",\")", "[\"\", \"\", \"a\", \"\", \"bc\", \"\"]"},
        {"split(\",\", \",\")", "[\"\", \"\"]"},
        {"split(\"abc\", \",\")", "[\"abc\"]"},
        {"split(\"::a::::bc::\", \"::\")", "[\"\", \"a\", \"\", \"bc\", \"\"]"},
        {"split(\"ab\", \"abc\")", "[\"ab\"]"},
        {"split(\"x\xE2\x82\xACy\xE2\x82\xAC\", \"\xE2\x82\xAC\")", "[\"x\", \"y\", \"\"]"},
        {"len(split(\"a\" + chr(0) + \"bc\", chr(0))[1])", "2"},
        // Pieces are keys like any other text of the same bytes.
        {"let m = {the: 1, ab: 2}\nlet p = split(\"the ab the\", \" \")\n[m[p[0]], m[p[1]], p[2] == \"the\"]",
         "[1, 2, true]"},
        {"split(5)", "error: split() wants a string, got a int"},
        {"join([\"a\", 1, \"b\"], \"-\")", "\"a-1-b\""},
        {"join([])", "\"\""},
        {"join([\"a\", [1, \"x\"], nil, 2.0])", "\"a[1, \\\"x\\\"]nil2.0\""},
        {"join([\"a\", \"b\"], 7)", "\"ab\""},
        {"join(\"ab\")", "error: join() wants a list, got a string"},
        {"replace(\"aaaa\", \"aa\", \"b\")", "\"bb\""},
        {"replace(\"abc\", \"\", \"z\")", "\"abc\""},
        {"replace(\"abc\", \"b\", 5)", "\"ac\""},
        {"replace(\"aaa\", \"a\", \"aa\")", "\"aaaaaa\""},
        {"replace(1, \"a\", \"b\")", "error: replace() wants a string, got a int"},
        {"len(repeat(\"ab\", 5000000))", "10000000"},
        {"repeat(\"ab\", 5000001)", "error: repeat() result is too large"},
        {"repeat(\"\", 9223372036854775807)", "\"\""},
        {"repeat(\"x\", -1)", "\"\""},
        {"repeat(\"ab\", 2.9)", "\"abab\""},
        {"repeat(\"x\", \"2\")", "error: repeat() wants a number, got a string"},
    };
    // For repeat the limit is on the bytes of the result: 2 * 5,000,000 is just allowed, and one
    // more copy is refused. An empty text stays empty for the largest int count, so the count by
    // itself is no reason to refuse.
    expect_cases(cases);
}

// Widths count characters: "é" padded to 3 gets two spaces although it already has two bytes. A
// fill that is empty or not a string becomes a space.
TEST(StringBuiltins, PaddingCountsCharactersAndHasALimit) {
    // The largest target is 1,000,000 characters. One more is an error under the name that was
    // called.
    const Case cases[] = {
        {"pad_left(\"7\", 3, \"0\")", "\"007\""},
        {"pad_left(\"\xC3\xA9\", 3)", "\"  \xC3\xA9\""},
        {"pad_right(\"abc\", 2)", "\"abc\""},
        {"pad_right(\"a\", 3, \"\xE2\x82\xAC\xE2\x82\xAC\")", "\"a\xE2\x82\xAC\xE2\x82\xAC\""},
        {"pad_right(\"a\", 3, \"\")", "\"a  \""},
        {"pad_left(\"a\", 2, 0)", "\" a\""},
        {"len(pad_left(\"\", 1000000))", "1000000"},
        {"pad_left(\"\", 1000001)", "error: pad_left() target length is too large"},
        {"pad_right(\"abc\", 1000001)", "error: pad_right() target length is too large"},
        {"pad_left(\"a\", \"3\")", "error: pad_left() wants a number, got a string"},
    };
    expect_cases(cases);
}

// An empty string belongs to no class, so is_digit("") is false even though it holds no character
// that fails. The classes go by ASCII: "é" is not alpha and the no-break space, chr(160), is not
// space, while chr(11) and chr(12) are.
TEST(StringBuiltins, PrefixesAndClasses) {
    const Case cases[] = {
        {"starts_with(\"abc\", \"ab\")", "true"},
        {"starts_with(\"abc\", \"\")", "true"},
        {"starts_with(\"ab\", \"abc\")", "false"},
        {"ends_with(\"abc\", \"bc\")", "true"},
        {"ends_with(\"abc\", \"abcd\")", "false"},
        {"ends_with(\"abc\", 1)", "error: ends_with() wants a string, got a int"},
        {"starts_with(1, \"a\")", "error: starts_with() wants a string, got a int"},
        {"is_digit(\"\")", "false"},
        {"is_digit(\"0129\")", "true"},
        {"is_digit(\"1a\")", "false"},
        {"is_alpha(\"\xC3\xA9\")", "false"},
        {"is_alpha(\"aZ\")", "true"},
        {"is_alnum(\"a1Z\")", "true"},
        {"is_alnum(\"a_1\")", "false"},
        {"is_space(chr(12))", "true"},
        {"is_space(\" \\t\\r\\n\" + chr(11))", "true"},
        {"is_space(chr(160))", "false"},
        {"is_space(5)", "error: is_space() wants a string, got a int"},
    };
    expect_cases(cases);
}

TEST(StringBuiltins, CharAtMatchesCharsOnRandomBytesAndJumps) {
    // Random mixes of whole, cut-short and stray sequences, read at random
    // indexes so that every choice of starting point (cursor, start, end)
    // and both walking directions are taken.
    using namespace ovex::userland::velth;
    // Neighbouring pieces may join up: "\xC3" followed by "\x80" is one whole character. The count
    // therefore can't be worked out from the pieces, and the list from chars serves as the
    // reference.
    static const char* const pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80", "\xC3",
                                         "\xE2\x82", "\xF0\x9F", "\xFF", "z"};
    // A fixed seed, so a round reported by a failure comes out the same in the next run.
    std::mt19937_64 rng(42);
    velth_test::ScriptVm s;
    Value* char_at = s.vm->get_global("char_at");
    Value* chars = s.vm->get_global("chars");
    for (int round = 0; round < 200; ++round) {
        std::string text;
        size_t n = rng() % 60;
        for (size_t i = 0; i < n; ++i) text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        // One string object serves all reads of a round, so what char_at keeps with the string
        // carries over from each jump to the next.
        Value str = make_string(text);
        std::string err;
        Value list = s.vm->call(*chars, {str}, err);
        const auto& cs = list.as_list();
        ASSERT_EQ(code_point_count(str), cs.size()) << round;
        const int64_t count = static_cast<int64_t>(cs.size());
        // n may be 0, which leaves an empty text; the test on count keeps the modulo below from
        // dividing by zero.
        for (int k = 0; k < 80 && count > 0; ++k) {
            int64_t i = static_cast<int64_t>(rng() % static_cast<uint64_t>(count));
            // With ten characters, index 3 is asked for either as 3 or as -7.
            int64_t asked = rng() % 2 ? i : i - count;  // the same character from the end
            Value c = s.vm->call(*char_at, {str, make_int(asked)}, err);
            ASSERT_TRUE(err.empty()) << err;
            ASSERT_EQ(c.as_string(), cs[static_cast<size_t>(i)].as_string()) << "round " << round << " index " << i;
        }
    }
}
