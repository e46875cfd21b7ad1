/*
 * Tables of texts with expected results pin down the readers for CSS lengths, numbers, colours and
 * media queries. A length is parsed into a kind, a value and a pixel offset, and a second step
 * turns that record into whole pixels once the basis is known. Colour parsing reports success and
 * writes its result through a reference, so failed calls are also checked for what they leave
 * behind. Very long inputs show that nesting stops at a fixed depth while flat chains are still
 * evaluated.
 */
#include <gtest/gtest.h>

#include <string>

#include "docs/css/color.h"
#include "docs/css/length.h"
#include "docs/css/media.h"

namespace web = ovex::userland::web;

namespace {

// Both auto and unreadable text give the none kind, so the result does not tell them apart.
// Absolute units become pixels at 96 to the inch, so 12pt is 12 * 96 / 72 = 16. An ex or ch counts
// as half an em, and vmin and vmax are both stored as vw. Exponents are not read, which is why
// 1e3px fails.
TEST(CssLength, ParseTable) {
    struct Row {
        const char* text;
        float em;
        uint8_t kind;
        float value;
        // Holds the pixel part of a calc() that also has a percentage: calc(1px + 2px - 4px + 10%)
        // becomes value 10 with offset -1. There is room for one relative kind only, so adding
        // 10vw to 50% gives none. Plus and minus need blanks around them.
        float offset;
    } rows[] = {
        {"AUTO", 16, web::kLengthNone, 0, 0},      {"  auto ", 16, web::kLengthNone, 0, 0},
        {"", 16, web::kLengthNone, 0, 0},          {"abc", 16, web::kLengthNone, 0, 0},
        {"12", 16, web::kLengthPx, 12, 0},         {"12px", 16, web::kLengthPx, 12, 0},
        {"10 px", 16, web::kLengthPx, 10, 0},      {"1e3px", 16, web::kLengthNone, 0, 0},
        {"5.", 16, web::kLengthPx, 5, 0},          {"+.5em", 16, web::kLengthPx, 8, 0},
        {"-", 16, web::kLengthNone, 0, 0},         {"12pt", 16, web::kLengthPx, 16, 0},
        {"1in", 16, web::kLengthPx, 96, 0},        {"2pc", 16, web::kLengthPx, 32, 0},
        {"1cm", 16, web::kLengthPx, 96 / 2.54f, 0}, {"2ex", 20, web::kLengthPx, 20, 0},
        {"2ch", 20, web::kLengthPx, 20, 0},        {"2rem", 16, web::kLengthPx, 30, 0},
        {"50%", 16, web::kLengthPercent, 50, 0},   {"50vmin", 16, web::kLengthVw, 50, 0},
        {"50vmax", 16, web::kLengthVw, 50, 0},     {"30dvh", 16, web::kLengthVh, 30, 0},
        {"10q", 16, web::kLengthNone, 0, 0},       {"5vi", 16, web::kLengthNone, 0, 0},
        {"calc(100% - 20px)", 16, web::kLengthPercent, 100, -20},
        {"calc(10px - 100%)", 16, web::kLengthPercent, -100, 10},
        {"calc(50% + 10vw)", 16, web::kLengthNone, 0, 0},
        {"calc(10px+5px)", 16, web::kLengthNone, 0, 0},
        {"calc(10px - -5px)", 16, web::kLengthPx, 15, 0},
        {"calc(2 * 10px)", 16, web::kLengthPx, 20, 0},
        {"calc(10px * 2)", 16, web::kLengthPx, 20, 0},
        {"calc((5px + 5px) * 2)", 16, web::kLengthPx, 20, 0},
        {"calc(2 * (10px + 5px))", 16, web::kLengthPx, 30, 0},
        {"calc(2 * 3 * 10px)", 16, web::kLengthNone, 0, 0},
        {"calc(2 * 3)", 16, web::kLengthPx, 6, 0},
        {"calc(100% / 3)", 16, web::kLengthPercent, 100.0f / 3, 0},
        {"calc(10px / 0)", 16, web::kLengthNone, 0, 0},
        {"calc(10px * 2px)", 16, web::kLengthNone, 0, 0},
        {"calc(calc(10px) + 5px)", 16, web::kLengthPx, 15, 0},
        {"calc(10px", 16, web::kLengthNone, 0, 0},
        {"calc(1px + 2px - 4px + 10%)", 16, web::kLengthPercent, 10, -1},
        {"calc(10px * 2 / 4)", 16, web::kLengthPx, 5, 0},
        {"calc(10px + - 5px)", 16, web::kLengthNone, 0, 0},
        {"CALC(1EM + 1PX)", 10, web::kLengthPx, 11, 0},
        {"min(1px, 2px)", 16, web::kLengthNone, 0, 0},
    };
    for (const Row& r : rows) {
        // The last argument is the root font size. It is kept different from the em column so that
        // 2rem gives 30 and not 32.
        const web::CssLength l = web::parse_length(r.text, r.em, 15);
        EXPECT_EQ(l.kind, r.kind) << r.text;
        // The sum and the offset are checked separately, and together they fix the value as well.
        EXPECT_NEAR(l.value + l.offset, r.value + r.offset, 1e-4) << r.text;
        EXPECT_NEAR(l.offset, r.offset, 1e-4) << r.text;
    }
}

TEST(CssLength, CalcNestingIsBounded) {
    auto nested = [](int levels) {
        std::string s;
        for (int i = 0; i < levels; ++i) s += "calc(";
        s += "1px";
        for (int i = 0; i < levels; ++i) s += ")";
        return s;
    };
    // 32 levels are accepted and the 33rd turns the whole length into none.
    EXPECT_EQ(web::parse_length(nested(32), 16, 15).kind, web::kLengthPx);
    EXPECT_EQ(web::parse_length(nested(33), 16, 15).kind, web::kLengthNone);
    // Plain brackets must be bounded too, since a parser that went one call deeper for each of
    // them could run out of stack.
    std::string parens = "calc(";
    for (int i = 0; i < 100000; ++i) parens += "(";
    EXPECT_EQ(web::parse_length(parens + "1px)", 16, 15).kind, web::kLengthNone);
    // A long flat chain is no nesting and evaluates.
    std::string chain = "calc(0px";
    for (int i = 0; i < 100000; ++i) chain += " + 1px";
    EXPECT_EQ(web::parse_length(chain + ")", 16, 15).kind, web::kLengthPx);
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. The offset is added before
// rounding: 50% of 3 is 1.5, less 0.5 is 1, where rounding first would end at 2. Huge values stop
// at the 32-bit limits, because converting an out-of-range float to an integer is undefined in
// C++.
TEST(CssLength, Resolve) {
    struct Row {
        web::CssLength l;
        int32_t basis, want;
    } rows[] = {
        {{web::kLengthPx, 2.5f, 0}, 0, 3},        {{web::kLengthPx, -2.5f, 0}, 0, -3},
        {{web::kLengthPercent, 50, -0.5f}, 3, 1}, {{web::kLengthPercent, 100, -20}, 200, 180},
        {{web::kLengthVw, 10, 0}, 100, -7},       {{web::kLengthVh, 10, 0}, 100, -7},
        {{web::kLengthNone, 0, 0}, 100, -7},      {{web::kLengthPx, 1e20f, 0}, 0, INT32_MAX},
        {{web::kLengthPx, -1e20f, 0}, 0, INT32_MIN},
    };
    // The -7 is the fallback handed back for lengths that can't be resolved from the basis alone,
    // which are the none kind and the viewport kinds. It is a number no other row produces.
    for (const Row& r : rows) EXPECT_EQ(web::resolve_length(r.l, r.basis, -7), r.want) << r.l.value;
    size_t pos = 0;
    float n = 0;
    EXPECT_FALSE(web::parse_css_number("-.x", pos, n));
    // A failed read must leave the position alone, so a caller can try something else at the same
    // place.
    EXPECT_EQ(pos, 0u);
    EXPECT_TRUE(web::parse_css_number("-1.5e3", pos, n));
    // Reading stops before the exponent: the four characters of -1.5 are consumed and e3 is left
    // for the caller.
    EXPECT_EQ(pos, 4u);
    EXPECT_FLOAT_EQ(n, -1.5f);
    // The plain form demands that the whole text is a number. A unit makes it fail, while a
    // trailing blank does not.
    EXPECT_FALSE(web::parse_plain_number("3px", n));
    EXPECT_TRUE(web::parse_plain_number("3 ", n));
}

// Hex colours are written with alpha last but stored with it first, so #abcd becomes 0xDDAABBCC.
// Channels out of range are clamped, 300 to 255 and -5 to 0. In light-dark() the second, dark
// colour is chosen, and the first is used only if the second can't be read. When the white and
// black shares of hwb() pass 100% they are scaled down, so 60% and 60% give a middle grey.
TEST(CssColor, Table) {
    struct Row {
        const char* text;
        bool ok;
        // For color-mix(), red at 30% gives 76.5, rounded to 0x4D, and blue gets the other 70%.
        // Shares of 20% and 20% are scaled up to equal halves, and the missing 60% lowers alpha to
        // 0.4 * 255 = 102, or 0x66. Mixing transparent with white in srgb keeps the white, while
        // in oklab the black behind transparent darkens the result.
        uint32_t want;
    } rows[] = {
        {"#abc", true, 0xFFAABBCC},        {"#abcd", true, 0xDDAABBCC},     {"#aabbccdd", true, 0xDDAABBCC},
        {"#ABC", true, 0xFFAABBCC},        {"#ab", false, 0},               {"#abcde", false, 0},
        {"#abcdefg", false, 0},            {"#abcdef012", false, 0},        {"#ggg", false, 0},
        {"RED", true, 0xFFFF0000},         {" Red ", true, 0xFFFF0000},     {"transparent", true, 0},
        {"currentcolor", false, 0},        {"navajowhite", false, 0},       {"rebeccapurple", true, 0xFF663399},
        {"rgb(255, 0, 0)", true, 0xFFFF0000}, {"rgb(255 0 0)", true, 0xFFFF0000},
        {"rgba(255,0,0,1)", true, 0xFFFF0000}, {"rgb(100% 50% 0%)", true, 0xFFFF8000},
        {"rgba(0,0,0,0.5)", true, 0x80000000}, {"rgb(0 0 0 / 50%)", true, 0x80000000},
        {"rgb(300, -5, 0)", true, 0xFFFF0000}, {"rgb(1, 2)", false, 0},     {"rgb(none 0 0)", false, 0},
        {"hsl(120, 100%, 50%)", true, 0xFF00FF00}, {"hsl(120deg 100% 50%)", true, 0xFF00FF00},
        {"hsl(-240, 100%, 50%)", true, 0xFF00FF00}, {"hsl(0, 0%, 50%)", true, 0xFF808080},
        {"hsl(0.5turn, 100%, 50%)", false, 0}, {"hsla(0, 100%, 50%, 50%)", true, 0x80FF0000},
        {"light-dark(white, black)", true, 0xFF000000}, {"light-dark(white, nonsense)", true, 0xFFFFFFFF},
        {"light-dark(white black)", false, 0}, {"light-dark(rgb(1,2,3), #fff)", true, 0xFFFFFFFF},
        {"hwb(0 0% 0%)", true, 0xFFFF0000}, {"hwb(0 60% 60%)", true, 0xFF808080},
        {"hwb(0 0% 0% / 50%)", true, 0x80FF0000}, {"oklab(1 0 0)", true, 0xFFFFFFFF},
        {"oklch(0 0 0)", true, 0xFF000000}, {"lab(100 0 0)", true, 0xFFFFFFFF},
        {"lab(50 0)", false, 0},           {"lab(1 2 3 4 5)", false, 0},    {"lab(from red l a)", false, 0},
        {"hsv(1 2 3)", false, 0},          {"lab(50 1x 0)", false, 0},      {"oklch(50% 0.1 1turn)", true, 0},
        {"color-mix(in srgb, red, blue)", true, 0xFF800080},
        {"color-mix(in srgb, red 30%, blue)", true, 0xFF4D00B3},
        {"color-mix(in srgb, 30% red, blue)", true, 0xFF4D00B3},
        {"color-mix(in srgb, red 20%, blue 20%)", true, 0x66800080},
        {"color-mix(in srgb, red 0%, blue 0%)", false, 0}, {"color-mix(srgb, red, blue)", false, 0},
        {"color-mix(in srgb, red)", false, 0}, {"color-mix(in srgb, red, nonsense)", false, 0},
        {"color-mix(in srgb, transparent, white)", true, 0x80FFFFFF},
        {"color-mix(in oklab, transparent, white)", true, 0x80636363},
    };
    for (const Row& r : rows) {
        // The marker colour makes an unwanted write on failure visible.
        uint32_t c = 0x12345678;
        EXPECT_EQ(web::parse_style_color(r.text, c), r.ok) << r.text;
        if (!r.ok) {
            EXPECT_EQ(c, 0x12345678u) << r.text << ": a failed parse must leave the colour";
        } else if (std::string(r.text).rfind("oklch(50%", 0) != 0) {  // that row only checks that it reads
            EXPECT_EQ(c, r.want) << r.text;
        }
    }
    // With zero chroma the lch form has no hue to apply, so it must equal the lab grey of the same
    // lightness. In lab(), none reads as zero, although the table shows rgb() refusing it.
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(web::parse_style_color("lch(50% 0 0)", a));
    ASSERT_TRUE(web::parse_style_color("lab(50 0 0)", b));
    EXPECT_EQ(a, b);
    ASSERT_TRUE(web::parse_style_color("lab(50 none none)", a));
    EXPECT_EQ(a, b);
}

TEST(CssColor, NestingIsBounded) {
    auto nested = [](int levels) {
        std::string s;
        for (int i = 0; i < levels; ++i) s += "light-dark(red, ";
        s += "blue";
        for (int i = 0; i < levels; ++i) s += ")";
        return s;
    };
    // At 16 levels each one takes its dark side, so the result is the blue in the middle. At 17
    // the refusal has to reach the outermost call, or one of the levels would treat it like any
    // unreadable dark side and return its red.
    uint32_t c = 0;
    EXPECT_TRUE(web::parse_style_color(nested(16), c));
    EXPECT_EQ(c, 0xFF0000FFu);
    // Too deep is no colour at all: no level falls back to its light side.
    c = 7;
    EXPECT_FALSE(web::parse_style_color(nested(17), c));
    EXPECT_EQ(c, 7u);
    // Here the nested colour is the first argument, and the same depth limit applies to
    // color-mix().
    std::string mix = "blue";
    for (int i = 0; i < 17; ++i) mix = "color-mix(in srgb, " + mix + ", blue)";
    EXPECT_FALSE(web::parse_style_color(mix, c));
    std::string hostile;
    for (int i = 0; i < 100000; ++i) hostile += "color-mix(in srgb, red, ";
    EXPECT_FALSE(web::parse_style_color(hostile + "red" + std::string(100000, ')'), c));
}

// The rows fix the environment that queries are matched against: a dark, landscape screen that can
// hover and has no wish for reduced motion. Only the width varies. Width limits include their end
// points, so 600 and 900 match while 599 and 901 do not. An em is 16 pixels, so calc(30em + 20px)
// is 500. An empty query matches, but an empty alternative after a comma does not.
TEST(CssMedia, Table) {
    struct Row {
        const char* query;
        int32_t width;
        bool want;
    } rows[] = {
        {"", 5, true},
        {"all", 5, true},
        {"print", 800, false},
        {"print, screen", 800, true},
        {"speech", 800, false},
        {"screen and (min-width: 1px)", 1, true},
        {"not (min-width: 1px)", 800, false},
        {"not(color)", 800, false},
        {"not screen", 800, true},
        {"(prefers-color-scheme: dark)", 800, true},
        {"(prefers-color-scheme: light)", 800, false},
        {"(orientation: portrait)", 800, false},
        {"(hover: none)", 800, false},
        {"(any-hover: none)", 800, false},
        {"(any-hover: hover)", 800, true},
        {"(prefers-reduced-motion: reduce)", 800, false},
        {"(hover)", 800, true},
        {"(min-width: 600px) and (max-width: 900px)", 600, true},
        {"(min-width: 600px) and (max-width: 900px)", 900, true},
        {"(min-width: 600px) and (max-width: 900px)", 599, false},
        {"(min-width: 600px) and (max-width: 900px)", 901, false},
        {"(min-width: 40em)", 640, true},
        {"(min-width: 40em)", 639, false},
        {"(min-width: 40rem)", 40, true},
        {"(min-width: calc(30em + 20px))", 500, true},
        {"(min-width: calc(30em + 20px))", 499, false},
        // a comma list is a list of alternatives
        {"(max-width: 600px), (min-width: 1200px)", 500, true},
        {"(max-width: 600px), (min-width: 1200px)", 900, false},
        {"(max-width: 600px), (min-width: 1200px)", 1300, true},
        {"print, (min-width: 1200px)", 1300, true},
        {"print, (min-width: 1200px)", 1000, false},
        {"screen, print", 10, true},
        {"(min-width: 100px), ", 10, false},
        {"(min-height: 9999px)", 10, true},
        {"(min-width)", 10, true},
        {"(min-width) and (max-width: 500px)", 400, false},
        {"(min-width: abc)", 10, true},
    };
    // The width is part of the failure message because several queries appear in more than one
    // row.
    for (const Row& r : rows) EXPECT_EQ(web::media_matches(r.query, r.width), r.want) << r.query << " @" << r.width;
    float px = 0;
    // The second argument is the position where the calc() starts, here after the x and the blank.
    // The result is 16 + 2 = 18.
    EXPECT_TRUE(web::media_calc_px("x calc(1em + 2px)", 2, px));
    EXPECT_FLOAT_EQ(px, 18);
    // An unclosed calc() is refused, and so is a percentage, which can't be turned into pixels
    // here.
    EXPECT_FALSE(web::media_calc_px("calc(1em + 2px", 0, px));
    EXPECT_FALSE(web::media_calc_px("calc(50%)", 0, px));
}

}  // namespace
