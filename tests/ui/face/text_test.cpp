// Face text routines against python3 on random bytes (UTF-8 checks,
// percent-decoding, HTML escaping), and the tables of words, quoted runs,
// columns, row orders, palettes and colour names.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "face_test_util.h"
#include "oracle.h"

namespace {

namespace face = ovex::userland::face;
using face::Value;

const char* kPython = "/usr/bin/python3";

std::string hex_of(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Random byte strings weighted toward the bytes that matter to each routine.
std::vector<std::string> random_texts(std::uint64_t seed, const std::string& favourites) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> out;
    std::uniform_int_distribution<int> len(0, 24), byte(0, 255), pick(0, 3);
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        int n = len(rng);
        for (int k = 0; k < n; ++k) {
            if (pick(rng) == 0) s += favourites[static_cast<std::size_t>(byte(rng)) % favourites.size()];
            else s += static_cast<char>(byte(rng));
        }
        out.push_back(s);
    }
    return out;
}

// One python line per text, answered by one line of hex (or "x").
std::vector<std::string> python_lines(const std::string& body, const std::vector<std::string>& texts) {
    std::string script = "import sys, html, urllib.parse\nfor line in sys.stdin:\n    b = bytes.fromhex(line.strip())\n" + body;
    std::string quoted;
    for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    std::string input;
    for (const std::string& t : texts) input += hex_of(t) + "\n";
    auto out = velth_test::run_oracle(std::string(kPython) + " -c '" + quoted + "'", input);
    std::vector<std::string> lines;
    if (!out) return lines;
    std::istringstream in(*out);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

TEST(FaceTextOracle, Utf8CheckMatchesStrictDecoding) {
    VELTH_REQUIRE_ORACLE(std::string(kPython) + " -c pass");
    auto texts = random_texts(1, std::string("\x80\xBF\xC0\xC1\xC2\xDF\xE0\xED\xEF\xF0\xF4\xF5\xF8\xA0\x9F\x8F\x90", 17));
    auto lines = python_lines(
        "    try:\n        b.decode('utf-8')\n        print('1')\n    except UnicodeDecodeError:\n        print('0')\n",
        texts);
    ASSERT_EQ(lines.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(face::is_valid_utf8(texts[i]) ? "1" : "0", lines[i]) << hex_of(texts[i]);
    }
    struct Row {
        const char* bytes;
        bool valid;
    } rows[] = {{"\xC0\x80", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
                {"\xE2\x82", false}, {"\xE2\x82\xAC", true},  {"", true}};
    for (const Row& r : rows) EXPECT_EQ(face::is_valid_utf8(r.bytes), r.valid) << hex_of(r.bytes);
}

TEST(FaceTextOracle, UrlDecodeMatchesUnquoteToBytes) {
    VELTH_REQUIRE_ORACLE(std::string(kPython) + " -c pass");
    auto texts = random_texts(2, "%%%%+0123456789abcdefABCDEFgz");
    auto plain = python_lines("    print(urllib.parse.unquote_to_bytes(b).hex())\n", texts);
    auto plus = python_lines("    print(urllib.parse.unquote_to_bytes(b.replace(b'+', b' ')).hex())\n", texts);
    ASSERT_EQ(plain.size(), texts.size());
    ASSERT_EQ(plus.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(hex_of(face::url_decode(texts[i], false)), plain[i]) << hex_of(texts[i]);
        EXPECT_EQ(hex_of(face::url_decode(texts[i], true)), plus[i]) << hex_of(texts[i]);
    }
    EXPECT_EQ(face::url_decode("a%20b+c", false), "a b+c");
    EXPECT_EQ(face::url_decode("a%20b+c", true), "a b c");
    for (const char* same : {"100%", "%4", "%zz", "%"}) EXPECT_EQ(face::url_decode(same, true), same);
    EXPECT_EQ(face::url_decode("%2B", true), "+");
}

TEST(FaceTextOracle, HtmlEscapeMatchesPythonAfterRepair) {
    VELTH_REQUIRE_ORACLE(std::string(kPython) + " -c pass");
    auto texts = random_texts(3, "<>&\"'\xE9\x80\xC3\xA9");
    // Text that is not UTF-8 is read as Windows-1252 first; python's cp1252
    // codec leaves five bytes undefined, which map to the C1 controls.
    auto lines = python_lines(
        "    try:\n        s = b.decode('utf-8')\n    except UnicodeDecodeError:\n"
        "        s = ''.join(chr(c) if c in (0x81, 0x8d, 0x8f, 0x90, 0x9d) else bytes([c]).decode('cp1252') for c in b)\n"
        "    print(html.escape(s, quote=True).replace('&#x27;', '&#39;').encode('utf-8', 'surrogatepass').hex())\n",
        texts);
    ASSERT_EQ(lines.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(hex_of(face::html_escape(texts[i])), lines[i]) << hex_of(texts[i]);
    }
    EXPECT_EQ(face::html_escape("a<b & 'c'"), "a&lt;b &amp; &#39;c&#39;");
}

TEST(FaceText, Utf8RepairTrimAndQuotedRuns) {
    EXPECT_EQ(face::ensure_utf8("\x80"), "\xE2\x82\xAC");
    EXPECT_EQ(face::ensure_utf8("\xE9"), "\xC3\xA9");
    EXPECT_EQ(face::ensure_utf8("\xC3\xA9\xFF"), "\xC3\x83\xC2\xA9\xC3\xBF");
    EXPECT_EQ(face::ensure_utf8("\x81\x9D"), "\xC2\x81\xC2\x9D");
    EXPECT_EQ(face::ensure_utf8("h\xC3\xA9llo"), "h\xC3\xA9llo");

    EXPECT_EQ(face::trim(" \t \t"), "");
    EXPECT_EQ(face::trim("\v x \v"), "\v x \v");
    EXPECT_EQ(face::trim("\r\n a b\n"), "a b");

    const auto npos = std::string::npos;
    struct Row {
        std::string text;
        std::size_t want;
    } rows[] = {
        {R"("ab")", 3},          {R"("a{"}"}b")", 8},     {R"("a\"b")", 5}, {R"("abc)", npos},
        {R"("a}b")", 4},         {R"('x{'y'}')", 7},      {R"("a\)", npos}, {R"("{'}'}")", 6},
        {R"('{f('b')}')", 9},
    };
    for (const Row& r : rows) EXPECT_EQ(face::find_closing(r.text, 0), r.want) << r.text;
}

TEST(FaceText, SplitWords) {
    struct Row {
        std::string text;
        std::vector<std::string> words;
    } rows[] = {
        {R"(a "b c" (d e) f)", {"a", R"("b c")", "(d e)", "f"}},
        {"x) y", {"x)", "y"}},
        {"  ", {}},
        {"f(a, [b c]) {k: 'v w'}", {"f(a, [b c])", "{k: 'v w'}"}},
        {"'open quote", {"'open quote"}},
        {"a\tb\nc\rd", {"a", "b", "c", "d"}},
    };
    for (const Row& r : rows) EXPECT_EQ(face::split_words(r.text), r.words) << r.text;
}

TEST(FaceText, ColumnSpecs) {
    auto cols = face::read_columns("name:Name:w=120|size::num,,done:Done:badge");
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[0].key, "name");
    EXPECT_EQ(cols[0].title, "Name");
    EXPECT_EQ(cols[0].width, 120);
    EXPECT_EQ(cols[1].title, "size");
    EXPECT_EQ(cols[1].right, 1);
    EXPECT_EQ(cols[2].badge, 1);
    EXPECT_EQ(cols[2].right, 0);

    auto more = face::read_columns(" a : A : 80 : right : w=9x : Badge | :no key | b:B:w= | c:C:number:40");
    ASSERT_EQ(more.size(), 3u);
    EXPECT_EQ(more[0].width, 9);  // the later width wins
    EXPECT_EQ(more[0].right, 1);
    EXPECT_EQ(more[0].badge, 0);  // "Badge" is not "badge"
    EXPECT_EQ(more[1].key, "b");
    EXPECT_EQ(more[1].width, 0);
    EXPECT_EQ(more[2].width, 40);
    EXPECT_EQ(more[2].right, 1);
}

TEST(FaceText, RowAndRecordOrders) {
    // Rows: 0 "b", 1 no key, 2 number 10, 3 number 9, 4 "A".
    std::vector<face::SortKey> keys(5);
    std::vector<std::string> lowered = {"b", "", "10", "9", "a"};
    keys[0] = {1, 0, 0, "b"};
    keys[2] = {1, 1, 10, "10"};
    keys[3] = {1, 1, 9, "9"};
    keys[4] = {1, 0, 0, "A"};
    auto order = [&](bool desc) {
        std::vector<std::size_t> idx = {0, 1, 2, 3, 4};
        std::sort(idx.begin(), idx.end(),
                  [&](std::size_t i, std::size_t j) { return face::sort_key_less(keys, lowered, desc, i, j); });
        return idx;
    };
    // Numbers compare as numbers only against numbers; text order otherwise.
    EXPECT_TRUE(face::sort_key_less(keys, lowered, false, 3, 2));
    EXPECT_TRUE(face::sort_key_less(keys, lowered, false, 2, 0));
    EXPECT_TRUE(face::sort_key_less(keys, lowered, false, 4, 0));
    EXPECT_EQ(order(false).back(), 1u);
    EXPECT_EQ(order(true).back(), 1u);
    EXPECT_EQ(order(true).front(), 0u);

    auto rec = [](Value v) {
        Value r = Value::make_record();
        r.set_field("k", std::move(v));
        return r;
    };
    Value a = rec(Value::make_number(9)), b = rec(Value::make_number(10)), t9 = rec(Value::make_text("9")),
          t10 = rec(Value::make_text("10")), none = Value::make_record();
    EXPECT_TRUE(face::record_field_less("k", false, a, b));
    EXPECT_FALSE(face::record_field_less("k", false, t9, t10));  // texts by bytes
    EXPECT_TRUE(face::record_field_less("k", true, b, a));
    EXPECT_FALSE(face::record_field_less("k", true, a, a));  // equal values: not before
    EXPECT_TRUE(face::record_field_less("k", false, none, t9));  // nil shows as ""
}

TEST(FaceText, PalettesAccentsAndColourNames) {
    struct Accent {
        std::uint32_t accent;
        std::uint32_t colour;
        std::uint32_t ink;
    } accents[] = {
        {0xffd600, 0xffffd600, 0xff0b1620},
        {0x1a66c2, 0xff1a66c2, 0xffffffff},
        {0x00ffffff, 0xffffffff, 0xff0b1620},
        {0x00102030, 0xff102030, 0xffffffff},
    };
    for (const Accent& a : accents) {
        face::set_theme_colours(false, a.accent);
        EXPECT_EQ(face::current_palette().accent, a.colour);
        EXPECT_EQ(face::current_palette().accent_ink, a.ink);
    }
    face::set_theme_colours(true, 0);
    EXPECT_EQ(face::current_palette().accent, 0xff1a66c2u);
    EXPECT_EQ(face::current_palette().bg, 0xffeceff3u);

    struct Name {
        const char* name;
        bool light;
        std::uint32_t want;
    } names[] = {
        {"#FFF", false, 0xffffffff},      {"#11223344", false, 0x44112233}, {"#abcdef", false, 0xffabcdef},
        {"#", false, 0xff000000},         {"#12", false, 0xff000012},       {"#zz0000", false, 0xff000000},
        {"RED", false, 0xffff7a73},       {"red", true, 0xffb42f29},        {"tint", false, 0xff2a4259},
        {"tint", true, 0xffcdddf2},       {"transparent", false, 0},        {"grey", false, 0xffa7b4bf},
        {"navy", true, 0xff1a2a4e},       {"", false, 0x12345678},          {"mauve", false, 0x12345678},
    };
    for (const Name& n : names) {
        face::set_theme_colours(n.light, 0);
        EXPECT_EQ(face::colour_by_name(n.name, 0x12345678), n.want) << n.name << " light=" << n.light;
    }
    face::set_theme_colours(false, 0);
}

TEST(FaceText, TypingIntoFieldsAndEditors) {
    face::Runtime rt;
    rt.focus = "f";
    rt.type_text("a\tb");
    EXPECT_EQ(rt.impl->fields["f"], "ab");
    rt.impl->selected_field = "f";
    rt.type_text("\x01");
    EXPECT_EQ(rt.impl->fields["f"], "");  // a selected text goes even when nothing prints
    EXPECT_EQ(rt.impl->selected_field, "");
    rt.type_text("x\xC3\xA9");
    EXPECT_EQ(rt.impl->fields["f"], "x\xC3\xA9");

    face::EditorState& ed = rt.impl->editors["code"];
    ed.lines = {"abc", "de"};
    ed.line = 7;
    ed.column = 99;
    rt.focus = "code";
    rt.type_text("Z\n");
    EXPECT_EQ(ed.lines[1], "deZ");
    EXPECT_EQ(ed.line, 1);
    EXPECT_EQ(ed.column, 3);
    EXPECT_EQ(ed.changed, 1);

    rt.focus.clear();
    rt.type_text("ignored");
    EXPECT_EQ(rt.impl->fields.size(), 1u);
}

}  // namespace
