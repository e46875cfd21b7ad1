// The code line tokenizer: tokens always join back to the line, and each
// syntactic form gets its colour.
#include <gtest/gtest.h>

#include <random>

#include "ui/face/code_tokens.h"
#include "ui/face/face.h"

namespace {

namespace face = ovex::userland::face;
namespace cc = face::code_colour;

// "text|colour" for each token, colours by class letter: k keyword, t type,
// s string, n number or punctuation, d directive, c comment, i ink.
std::string classes(const std::string& line) {
    const face::Palette& pal = face::current_palette();
    std::string out;
    for (const face::CodeToken& t : face::highlight_code(line)) {
        char c = '?';
        if (t.colour == cc::kKeyword) c = 'k';
        else if (t.colour == cc::kType) c = 't';
        else if (t.colour == cc::kString) c = 's';
        else if (t.colour == cc::kNumber) c = 'n';
        else if (t.colour == cc::kDirective) c = 'd';
        else if (t.colour == pal.dim) c = 'c';
        else if (t.colour == pal.ink) c = 'i';
        if (!out.empty()) out += ' ';
        out += '[' + t.text + "]" + c;
    }
    return out;
}

TEST(Highlight, Forms) {
    face::set_theme_colours(false, 0);
    struct Case {
        const char* line;
        const char* want;
    } cases[] = {
        {"", ""},
        {"   ", "[   ]i"},
        {"\t #include <x.h> // y", "[\t #include <x.h> // y]d"},
        {"//", "[//]c"},
        {"  // note", "[  // note]c"},
        {"/", "[/]n"},
        {"x = 1; // why", "[x]i [ ]i [=]n [ ]i [1]n [;]n [ ]i [// why]c"},
        {"a / b", "[a]i [ ]i [/]n [ ]i [b]i"},
        {"s = \"open", "[s]i [ ]i [=]n [ ]i [\"open]s"},
        {"'a\\'b' c", "['a\\'b']s [ ]i [c]i"},
        {"\"x\\\"", "[\"x\\\"]s"},
        {"\"\" ''", "[\"\"]s [ ]i ['']s"},
        {"0xFFa0;", "[0xFFa0]n [;]n"},
        {"0X", "[0X]n"},
        {"n = 0", "[n]i [ ]i [=]n [ ]i [0]n"},
        {"7", "[7]n"},
        {"1.5f+2u", "[1.5f]n [+]n [2u]n"},
        {"1e5", "[1]n [e5]i"},
        {"00", "[00]n"},
        {"a-1", "[a]i [-1]n"},
        {"a - b", "[a]i [ ]i [-]n [ ]i [b]i"},
        {"-", "[-]n"},
        {"f(x)", "[f]t [(]n [x]i [)]n"},
        {"f (x)", "[f]i [ ]i [(]n [x]i [)]n"},
        {"set map", "[set]k [ ]i [map]t"},
        {"return nullptr;", "[return]k [ ]i [nullptr]k [;]n"},
        {"Int int_x _a1", "[Int]i [ ]i [int_x]i [ ]i [_a1]i"},
        {"size_t n", "[size_t]t [ ]i [n]i"},
        {"x#y", "[x]i [#]n [y]i"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "[caf]i [\xC3\xA9]i [ ]i [\xE2\x82\xAC]i"},
        {"\x80z", "[\x80]n [z]i"},
    };
    for (const Case& c : cases) EXPECT_EQ(classes(c.line), c.want) << "line: " << c.line;
}

TEST(Highlight, CommentColourFollowsTheTheme) {
    face::set_theme_colours(false, 0);
    const std::uint32_t dark = face::highlight_code("// a").at(0).colour;
    face::set_theme_colours(true, 0);
    const std::uint32_t light = face::highlight_code("// a").at(0).colour;
    EXPECT_EQ(dark, face::dark_palette.dim);
    EXPECT_EQ(light, face::light_palette.dim);
    face::set_theme_colours(false, 0);
}

TEST(Highlight, RandomLinesJoinBack) {
    // Chunks of every form, glued at random, plus raw random bytes.
    static const char* const kChunks[] = {
        " ", "\t", "  ", "\"", "'", "\\", "//", "/", "#", "-", "0", "0x", "1", "9", ".", "f", "u", "e",
        "x", "_", "int", "set", "Value", "(", ")", "{", "}", ";", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "abc", "\"str\"", "'c'", "0xDEAD", "-12.5f", "// c", "foo(", "\x80", "\xC3"};
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> chunk_count(0, 14), pick(0, std::size(kChunks) - 1), byte(1, 255),
        coin(0, 9);
    for (int n = 0; n < 100000; ++n) {
        std::string line;
        const int k = chunk_count(rng);
        for (int i = 0; i < k; ++i) {
            if (coin(rng) == 0) line += static_cast<char>(byte(rng) == '\n' ? 'n' : byte(rng));
            else line += kChunks[pick(rng)];
        }
        std::string joined;
        std::size_t tokens = 0;
        for (const face::CodeToken& t : face::highlight_code(line)) {
            ASSERT_FALSE(t.text.empty()) << "line: " << line;
            joined += t.text;
            ++tokens;
        }
        ASSERT_EQ(joined, line);
        ASSERT_EQ(tokens == 0, line.empty());
    }
}

}  // namespace
