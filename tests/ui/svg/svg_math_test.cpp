/*
 * Pins down how SVG attribute text becomes numbers, lengths and matrices, mostly through tables of
 * input and expected value. The number tests start at the cursor that reads one number at a time
 * and go on to lists, percentages and units. The transform tests push points through the parsed
 * matrix, so they check what it does to coordinates, while the viewBox test reads the matrix
 * fields directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/svg/svg_math.h"

using namespace ovex::userland::velth;

namespace {

void expect_maps(const SvgMatrix& m, float x, float y, float ex, float ey) {
    float ox = 0, oy = 0;
    m.apply(x, y, ox, oy);
    EXPECT_NEAR(ox, ex, 1e-4);
    EXPECT_NEAR(oy, ey, 1e-4);
}

}  // namespace

TEST(SvgNumbers, CursorReadsForwardAndStopsOnNonNumbers) {
    NumberCursor cur(",  -12.5e-1x");
    float v = 0;
    ASSERT_TRUE(cur.next_number(v));
    EXPECT_FLOAT_EQ(v, -1.25f);
    // The cursor rests on the character that ended the number, where a caller can look for a unit.
    EXPECT_EQ(cur.text[cur.pos], 'x');

    struct Case {
        const char* text;
        std::vector<float> numbers;
    } cases[] = {
        {"1.5.5", {1.5f, 0.5f}}, {"-.5", {-0.5f}}, {"3e2", {300}}, {"1e", {1}}, {"1e+", {1}}, {"+", {}}, {".", {}},
    };
    // A second dot starts a new number, and an exponent without digits is dropped while the number
    // before it is kept.
    for (const auto& c : cases) EXPECT_EQ(parse_number_list(c.text), c.numbers) << c.text;

    NumberCursor lone("  + 3");
    EXPECT_FALSE(lone.next_number(v));
    EXPECT_EQ(lone.pos, 2u);  // after the separators, not after the sign
}

TEST(SvgNumbers, ListsAtofAndPercent) {
    std::string seventy;
    for (int i = 0; i < 70; ++i) seventy += std::to_string(i) + " ";
    const auto list = parse_number_list(seventy);
    // Lists are capped at 64 numbers, and the first ones are kept: the last is 63, not 69.
    ASSERT_EQ(list.size(), 64u);
    EXPECT_EQ(list.back(), 63.0f);
    EXPECT_EQ(parse_float_or("", 7), 7);
    EXPECT_EQ(parse_float_or("100%", 7), 100);
    EXPECT_EQ(parse_float_or(" 12px", 7), 12);
    // The fallback is for empty text; text without a number reads as 0.
    EXPECT_EQ(parse_float_or("px", 7), 0);
    // The flag picks the meaning of a percentage: a share of the last argument (half of 200) or a
    // plain fraction.
    EXPECT_FLOAT_EQ(parse_number_or_percent("50%", 1, true, 200), 100);
    EXPECT_FLOAT_EQ(parse_number_or_percent("50%", 1, false, 200), 0.5f);
    EXPECT_FLOAT_EQ(parse_number_or_percent("", 3, true, 200), 3);
    EXPECT_EQ(squash_lower(" Even Odd\t"), "evenodd");
}

// Absolute units convert at 96 user units per inch, in any letter case;
// other suffixes leave the bare number.
TEST(SvgNumbers, LengthsWithAbsoluteUnits) {
    const struct {
        const char* text;
        double length;
    } cases[] = {
        {"72pt", 96},     {"210mm", 793.7007874}, {"3.8in", 364.8}, {"2.54cm", 96}, {"1pc", 16},  {" 12px ", 12},
        {"12PX", 12},     {"1e1pt", 13.3333333},  {"5", 5},         {"100%", 100},  {"2em", 2},   {"4ex", 4},
        {"3mmx", 3},      {"1 in", 1},            {"-1in", -96},    {"in", 0},      {"", 0},      {"1e", 1},
    };
    // A unit must follow the number directly and be the whole suffix, so "1 in" and "3mmx" stay
    // bare. The exponent is read before the unit: "1e1pt" is 10pt, or 13.33.
    for (const auto& c : cases) EXPECT_NEAR(svg_length(c.text), c.length, 1e-4) << c.text;
    EXPECT_FLOAT_EQ(parse_length_or("", 7), 7);
    EXPECT_FLOAT_EQ(parse_length_or("0.5in", 7), 48);
    EXPECT_FLOAT_EQ(parse_number_or_percent("1in", 0, true, 200), 96);
    EXPECT_FLOAT_EQ(parse_number_or_percent("10%", 0, true, 200), 20);
    EXPECT_EQ(parse_length_list("1in,2px 3 4pt 5em"), (std::vector<float>{96, 2, 3, 4 * 96.0f / 72, 5}));
    // Plain numbers (a filter's coefficients) keep reading no unit.
    EXPECT_EQ(parse_float_or("1in", 7), 1);
}

TEST(SvgTransform, FunctionsComposeLaterFirst) {
    // The rotation acts first: (1, 0) turns to (0, 1), then moves to (10, 1).
    expect_maps(parse_transform("translate(10) rotate(90)"), 1, 0, 10, 1);
    expect_maps(parse_transform("Rotate ( 45 , 10 , 10 )"), 10, 10, 10, 10);
    // A matrix with five numbers is ignored, and the point stays put.
    expect_maps(parse_transform("matrix(1 0 0 1 5)"), 3, 4, 3, 4);
    expect_maps(parse_transform("scale(2)"), 3, 4, 6, 8);
    expect_maps(parse_transform("scale(2) translate(1,1) skewX(45"), 0, 0, 2, 2);  // unclosed: kept what came before
    expect_maps(parse_transform("bogus(3) translate(1 2)"), 0, 0, 1, 2);
    expect_maps(parse_transform("matrix(2,0,0,3,1,1)"), 1, 1, 3, 4);

    SvgMatrix inv;
    ASSERT_TRUE(parse_transform("matrix(2,0,0,3,1,1)").invert(inv));
    expect_maps(inv, 3, 4, 1, 1);
    // A zero scale flattens the plane to a point, so there is no inverse to give.
    EXPECT_FALSE(parse_transform("scale(0)").invert(inv));
}

TEST(SvgTransform, ViewboxUnderAspectRatio) {
    struct Case {
        const char* aspect;
        float a, d, e, f;
    } cases[] = {
        {"", 2, 2, 0, 50},          {"xMinYMin slice", 4, 4, 0, 0}, {"none", 2, 4, 0, 0},
        {"xMaxYMax meet", 2, 2, 0, 100}, {"xMidYMid slice", 4, 4, -100, 0},
    };
    for (const auto& c : cases) {
        // The 100 by 50 box could grow 2 times across and 4 times down. Meet takes 2 and leaves
        // 100 spare rows, hence the shift of 50 when centred; slice takes 4 and overflows by 200
        // columns, hence -100.
        const SvgMatrix m = viewbox_transform(0, 0, 100, 50, 200, 200, c.aspect);
        EXPECT_FLOAT_EQ(m.a, c.a) << c.aspect;
        EXPECT_FLOAT_EQ(m.d, c.d) << c.aspect;
        EXPECT_FLOAT_EQ(m.e, c.e) << c.aspect;
        EXPECT_FLOAT_EQ(m.f, c.f) << c.aspect;
    }
    // A box of zero width has no scale to derive, so the result keeps scale 1 and no shift.
    const SvgMatrix id = viewbox_transform(0, 0, 0, 10, 200, 200, "");
    EXPECT_EQ(id.a, 1);
    EXPECT_EQ(id.e, 0);
}
