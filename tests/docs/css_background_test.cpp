// The background value readers, angles and the token and layer splitters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docs/css/background.h"

namespace web = ovex::userland::web;

namespace {

using Tokens = std::vector<std::string>;

// Feeds texts and token lists to the background readers and compares the results with tables of
// expected values. joined puts each token in brackets, so a wrong split shows in the compared
// string. Several tests load the output with a marker value first, which tells a written result
// from one left alone. The shorthand test reuses one style across its calls, and so also shows
// that old fields are reset.
std::string joined(const Tokens& t) {
    std::string out;
    for (const auto& s : t) out += "[" + s + "]";
    return out;
}

TEST(CssTokens, SplitAtSpaceOutsideParenthesesAndLayersAtCommasOutsideQuotes) {
    EXPECT_EQ(joined(web::split_css_tokens(" a (b c)\t d  ")), "[a][(b c)][d]");
    EXPECT_EQ(joined(web::split_css_tokens("a) b")), "[a)][b]");  // depth never below 0
    EXPECT_EQ(web::first_css_layer("url('a,b') red, blue"), "url('a,b') red");
    // The space after the comma stays in the layer, so a caller must expect leading white space.
    EXPECT_EQ(web::last_css_layer("rgb(1,2,3), url(\"x,y\")"), " url(\"x,y\")");
    EXPECT_EQ(web::last_css_layer("red"), "red");
    // Tokens come back in lower case, and everything after the first top-level comma is dropped.
    EXPECT_EQ(joined(web::first_layer_tokens("No-Repeat Top, x")), "[no-repeat][top]");
}

// A closing parenthesis inside quotes does not end the function, so 'a).png' is read whole. An
// empty url() succeeds with an empty address, while a missing closing parenthesis fails.
TEST(CssUrl, FirstUrlFunctionAnyCase) {
    struct Row {
        const char* text;
        bool ok;
        const char* url;
    } rows[] = {{"url( 'a).png' )", true, "a).png"}, {"URL(x.png )", true, "x.png"}, {"url( \"x.png", false, ""},
                {"url()", true, ""},                 {"no url here", false, ""},       {"url(   ", false, ""},
                {"url(a b", false, ""}};
    for (const Row& r : rows) {
        std::string url;
        EXPECT_EQ(web::extract_css_url(r.text, url), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(url, r.url) << r.text;
        }
    }
}

// Only zero may stand without a unit, and units must be in lower case. A full turn is 400 grad, so
// 200grad gives pi.
TEST(CssAngle, UnitsAndTheUnitlessZero) {
    const float pi = 3.1415927f;
    struct Row {
        const char* text;
        bool ok;
        float radians;
    } rows[] = {{"90deg", true, pi / 2}, {"0.5turn", true, pi},    {"200grad", true, pi}, {"1rad", true, 1},
                {"0", true, 0},          {" -45deg ", true, -pi / 4}, {"10", false, 0},    {"90DEG", false, 0},
                {"deg", false, 0}};
    for (const Row& r : rows) {
        float a = 99;
        EXPECT_EQ(web::parse_angle(r.text, a), r.ok) << r.text;
        if (r.ok) {
            EXPECT_FLOAT_EQ(a, r.radians) << r.text;
        }
    }
}

TEST(BackgroundShorthand, FirstLayerGivesImageRepeatSizeAndPosition) {
    web::Style s;
    web::parse_background_shorthand(s, "url('a b.png') no-repeat center / cover, red, url(b.png)", 15, 15);
    EXPECT_EQ(s.bg_image, "a b.png");
    EXPECT_EQ(s.bg_repeat, web::BgRepeat::kNone);
    EXPECT_EQ(s.bg_size_mode, web::BgSize::kCover);
    // A single center sets both axes to 50%.
    EXPECT_EQ(s.bg_pos_x_pct, 50);
    EXPECT_EQ(s.bg_pos_y_pct, 50);

    // Every call starts from the reset fields.
    web::parse_background_shorthand(s, "red", 15, 15);
    EXPECT_EQ(s.bg_image, "");
    EXPECT_EQ(s.bg_repeat, web::BgRepeat::kBoth);
    EXPECT_EQ(s.bg_size_mode, web::BgSize::kAuto);
    EXPECT_EQ(s.bg_pos_x_pct + s.bg_pos_y_pct, 0);

    web::parse_background_shorthand(s, "url(x.png) repeat-y 10px 20px / 50% auto", 15, 15);
    EXPECT_EQ(s.bg_repeat, web::BgRepeat::kY);
    EXPECT_EQ(s.bg_pos_x_px, 10);
    EXPECT_EQ(s.bg_pos_y_px, 20);
    EXPECT_EQ(s.bg_size_mode, web::BgSize::kLengths);
    // The percentage is kept as written, 50, and an auto beside it is stored as a length of no
    // kind.
    EXPECT_EQ(s.bg_size_x.kind, web::kLengthPercent);
    EXPECT_EQ(s.bg_size_x.value, 50);
    EXPECT_EQ(s.bg_size_y.kind, web::kLengthNone);

    web::parse_background_shorthand(s, "linear-gradient(red, blue) fixed", 15, 15);
    EXPECT_EQ(s.bg_image, "");
    EXPECT_EQ(s.bg_pos_x_pct + s.bg_pos_y_pct, 0);

    web::parse_background_shorthand(s, "url(x) no-repeat repeat 1em/2em", 10, 15);
    EXPECT_EQ(s.bg_repeat, web::BgRepeat::kY);
    // The third argument is the em size: with 10, 1em gives 10 pixels and 2em gives 20.
    EXPECT_EQ(s.bg_pos_x_px, 10);
    EXPECT_EQ(s.bg_size_x.value, 20);
}

// The mask has bit 1 for repeating along x and bit 2 for y, so "no-repeat repeat" gives 2. Space
// and round count as repeating. An empty or unknown list returns the fallback passed in.
TEST(BackgroundLonghands, RepeatAndSize) {
    struct Row {
        Tokens tokens;
        int mask;
    } rows[] = {{{"repeat", "no-repeat"}, 1}, {{"no-repeat", "repeat"}, 2}, {{"space"}, 3},
                {{"no-repeat"}, 0},           {{"repeat-y", "x"}, 2},       {{}, 7},
                {{"bogus"}, 7},               {{"round", "space"}, 3}};
    // 7 is no code: it shows where the fallback came back.
    for (const Row& r : rows)
        EXPECT_EQ(web::code_of(web::parse_bg_repeat(r.tokens, web::BgRepeat{7})), r.mask) << joined(r.tokens);

    web::Style s;
    web::parse_background_size(s, {"auto", "auto"}, 15, 15);
    EXPECT_EQ(s.bg_size_mode, web::BgSize::kLengths);
    // Two autos give the lengths mode with both kinds 0, while a single auto, tested below, gives
    // the auto mode.
    EXPECT_EQ(s.bg_size_x.kind + s.bg_size_y.kind, 0);
    web::parse_background_size(s, {"contain"}, 15, 15);
    EXPECT_EQ(s.bg_size_mode, web::BgSize::kContain);
    web::parse_background_size(s, {}, 15, 15);
    // An empty list writes nothing, so contain from the call before is still there.
    EXPECT_EQ(s.bg_size_mode, web::BgSize::kContain);
    web::parse_background_size(s, {"auto"}, 15, 15);
    EXPECT_EQ(s.bg_size_mode, web::BgSize::kAuto);
}

// A missing axis is centred: "10px" gives x 10 pixels and y 50%. Keywords may come in either
// order, but two for the same axis, a third value with no keyword of its own or more than four
// tokens are refused.
TEST(BackgroundLonghands, PositionKeywordsOffsetsAndWhatWritesNothing) {
    struct Row {
        Tokens tokens;
        bool written;
        float x_pct, x_px, y_pct, y_px;
    } rows[] = {
        {{"top"}, true, 50, 0, 0, 0},
        {{"left", "bottom"}, true, 0, 0, 100, 0},
        {{"bottom", "left"}, true, 0, 0, 100, 0},
        {{"25%", "75%"}, true, 25, 0, 75, 0},
        {{"10px"}, true, 0, 10, 50, 0},
        {{"top", "center"}, true, 50, 0, 0, 0},
        {{"right", "10px", "bottom", "20%"}, true, 100, -10, 80, 0},
        {{"center", "top", "5px"}, true, 50, 0, 0, 5},
        {{"bottom", "5px", "center"}, true, 50, 0, 100, -5},
        {{"left", "10px", "right", "5px"}, false, 0, 0, 0, 0},
        {{"left", "10px", "20px"}, false, 0, 0, 0, 0},
        {{"10px", "left", "top"}, false, 0, 0, 0, 0},
        {{"bogus"}, false, 0, 0, 0, 0},
        {{"a", "b", "c", "d", "e"}, false, 0, 0, 0, 0},
        {{}, false, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        float xp = -1, xo = -1, yp = -1, yo = -1;
        // The outputs are passed as both percentages, then both pixel offsets, unlike the rows,
        // which list each axis in turn.
        web::parse_bg_position(r.tokens, 15, 15, xp, yp, xo, yo);
        SCOPED_TRACE(joined(r.tokens));
        if (!r.written) {
            // All four start at -1, so a sum of -4 means a refused list left them untouched.
            EXPECT_EQ(xp + xo + yp + yo, -4);
            continue;
        }
        EXPECT_EQ(xp, r.x_pct);
        EXPECT_EQ(xo, r.x_px);
        EXPECT_EQ(yp, r.y_pct);
        EXPECT_EQ(yo, r.y_px);
    }
}

}  // namespace
