// The vector icon primitives: bounds and blend rules as tables, and their
// coverage on random shapes against a python3 transcription of the formulas.
#include "ui/painters/icon_primitives.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "oracle.h"
#include "ui/painters/paint_icon.h"

namespace {

namespace ip = ovex::userland::velth::painters;
// Pixels are stored row by row, so (x, y) is at index y * W + x in a buffer of 48 * 48 = 2304
// values.
constexpr int W = 48, H = 48;

// The colour passed has alpha 0, yet full coverage must give an opaque white pixel, so the blend
// takes its strength from coverage alone.
TEST(IconBlend, CoverageAndBoundsRules) {
    struct Case {
        int x, y, coverage;
        std::uint32_t want;
    } cases[] = {
        {3, 3, 300, 0xffffffffu},  // above 255 blends as 255
        {3, 3, 0, 0u},             // nothing at 0
        {3, 3, -5, 0u},
        {-1, 3, 255, 0u},          // outside: nothing anywhere
        {3, H, 255, 0u},
        {3, 3, 128, 0xff808080u},  // (0 * 127 + 255 * 128) / 255 = 128, opaque
    };
    for (const Case& c : cases) {
        ip::IconPixels px(W * H, 0);
        ip::icon_blend_pixel(px, W, H, c.x, c.y, 0x00ffffffu, c.coverage);
        std::uint32_t got = 0;
        // The buffer starts at zero, so the OR of all pixels is zero only if nothing was written
        // anywhere. That catches wrapped writes: without a bounds check, (-1, 3) would land on
        // index 143, the last pixel of row 2.
        for (std::uint32_t v : px) got |= v;
        EXPECT_EQ(got, c.want) << c.x << "," << c.y << " cov " << c.coverage;
    }
    // A buffer shorter than width x height is never written past its end.
    ip::IconPixels short_buf(10, 0);
    // (20, 20) lies inside 48 x 48 but its index is 980, far beyond the 10 values held, so
    // checking x and y alone would not be enough.
    ip::icon_blend_pixel(short_buf, W, H, 20, 20, 0xffffffffu, 255);
    for (std::uint32_t v : short_buf) EXPECT_EQ(v, 0u);
}

TEST(IconStroke, HonoursAlphaOnlyWhenAsked) {
    struct Case {
        std::uint32_t colour;
        std::uint8_t honour;
        std::uint32_t centre;
    } cases[] = {
        {0x80ffffffu, 1, 0xff808080u},  // strength 128
        {0x00ffffffu, 1, 0xffffffffu},  // alpha 0 counts as full
        {0x80ffffffu, 0, 0xffffffffu},
    };
    for (const Case& c : cases) {
        ip::IconPixels px(W * H, 0);
        // A width of 3 around y 20.5 covers y 19 to 22, so pixel row 20 is fully covered and its
        // value shows the colour's strength without edge blending.
        ip::icon_stroke_segment(px, W, H, 10, 20.5f, 30, 20.5f, c.colour, 3, c.honour);
        EXPECT_EQ(px[20 * W + 20], c.centre) << std::hex << c.colour;
    }
}

// Start and end are the same point, so the segment has no direction and a length to divide by
// would be zero; the round caps alone must form the shape.
TEST(IconStroke, ZeroLengthSegmentIsARoundDot) {
    ip::IconPixels px(W * H, 0);
    ip::icon_stroke_segment(px, W, H, 24, 24, 24, 24, 0xffffffffu, 6, 0);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Distance is taken from the pixel's centre, hence the added half.
            const float d = std::hypot(x + 0.5f - 24, y + 0.5f - 24);
            const std::uint32_t v = px[y * W + x];
            // Width 6 means radius 3. Pixels up to 2.5 must be full and those from 3.5 must be
            // empty; the ring between holds partly covered edge pixels and is left unchecked.
            if (d <= 2.5f) {
                EXPECT_EQ(v, 0xffffffffu) << x << "," << y;
            } else if (d >= 3.5f) {
                EXPECT_EQ(v, 0u) << x << "," << y;
            }
        }
    }
}

TEST(IconShapes, DegenerateShapesDrawNothing) {
    ip::IconPixels px(W * H, 0);
    // Colour 0 means "do not paint" for a disc, so a rim width of 2 draws nothing here. The
    // rounded rectangle differs: two zero colours give it opaque black, as the next test expects.
    ip::icon_disc(px, W, H, 20, 20, 8, 0, 0, 2);
    ip::icon_disc(px, W, H, 20, 20, 8, 0, 0xffffffffu, 0);
    // Coordinates come as x, y pairs, so these four numbers are two points and enclose no area.
    ip::icon_polygon(px, W, H, {1, 1, 30, 30}, 0xffffffffu, 0xffffffffu, 2);
    ip::icon_round_rect(px, W, H, 4, 4, 0, 10, 2, 0xffffffffu, 0xffffffffu);
    ip::icon_round_rect_outline(px, W, H, 4, 4, 10, -1, 2, 0xffffffffu, 1);
    for (std::uint32_t v : px) ASSERT_EQ(v, 0u);
}

TEST(IconRoundRect, RadiusClampAndOpaqueBlack) {
    // Radius 50 on a 10 x 20 box is 5: the corner pixel stays out, the
    // middle of row 2 is in.
    ip::IconPixels px(W * H, 0x12345678u);
    // The radius is limited to half the shorter side, min(10, 20) / 2 = 5. The odd starting value
    // makes untouched pixels distinguishable from painted black.
    ip::icon_round_rect(px, W, H, 0, 0, 10, 20, 50, 0, 0);
    EXPECT_EQ(px[0], 0x12345678u);
    EXPECT_EQ(px[2 * W + 5], 0xff000000u);  // both colours 0: opaque black
    EXPECT_NE(px[5], 0xff000000u);          // row 0 lies in the corners only
    EXPECT_EQ(px[10 * W + 0], 0xff000000u);
    ip::IconPixels g(W * H, 0);
    // A vertical blend from blue 0 to blue 200 over 11 rows. The steps are counted as 10, so the
    // last row reaches the end colour exactly and row 5 gets 5 / 10 of it, 100.
    ip::icon_round_rect(g, W, H, 0, 0, 4, 11, 0, 0xff000000u, 0xff0000c8u);
    EXPECT_EQ(g[0] & 0xff, 0u);
    EXPECT_EQ(g[5 * W] & 0xff, 100u);  // t = 0.5
    EXPECT_EQ(g[10 * W] & 0xff, 200u);
}

TEST(PaintIcon, RefusesSizesAndNumbersOutsideTheTable) {
    // Static, so the replacement drawing can count its runs without capturing anything.
    static int calls = 0;
    // The drawing table outlives this test, so the entries replaced below are kept and put back at
    // the end.
    const ip::IconDrawing saved[3] = {ip::icon_drawing(1), ip::icon_drawing(22), ip::icon_drawing(69)};
    for (int icon : {1, 22, 69}) ip::set_icon_drawing(icon, [](const ip::IconCall& c) {
        ++calls;
        ip::icon_disc(*c.pixels, c.width, c.height, c.cx, c.cy, c.h, c.colour, 0, 0);
    });
    ip::IconPixels px(W * H, 0);
    // Two bad sizes with a valid number, then the numbers just outside both ends. Entries 1 and 69
    // are replaced too, so clamping 0 or 70 to its neighbour would be counted as a call.
    for (auto [icon, size] : {std::pair{1, 0}, {1, -4}, {0, 20}, {70, 20}}) {
        ip::paint_icon(px, W, H, 24, 24, icon, size, 0xffffffffu);
    }
    EXPECT_EQ(calls, 0);
    for (std::uint32_t v : px) ASSERT_EQ(v, 0u);
    ip::paint_icon(px, W, H, 24, 24, 22, 20, 0xffffffffu);  // no name reaches 22; the number still draws
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(px[24 * W + 24], 0xffffffffu);
    ip::set_icon_drawing(1, saved[0]);
    ip::set_icon_drawing(22, saved[1]);
    ip::set_icon_drawing(69, saved[2]);
}

// Each random shape is drawn here and described in a line of text for the script, which answers
// with one line of 2304 coverage values per shape.
TEST(IconPrimitivesOracle, CoverageMatchesTheFormulasOnRandomShapes) {
    const std::string py = std::string("/usr/bin/python3 ") + VELTH_TEST_DATA + "/face/icon_primitives.py";
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    // The fixed seed repeats the same shapes from run to run, so a reported shape number can be
    // looked at again.
    std::mt19937 rng(43);
    // Positions run past the 0..48 canvas on both sides, so many shapes are cut by its edges.
    std::uniform_real_distribution<float> pos(-6, 54), wid(0.5f, 9);
    std::uniform_int_distribution<int> ipos(-4, 40), isz(1, 30), irad(0, 12);
    std::ostringstream in;
    std::vector<ip::IconPixels> ours;
    auto fmt = [](float v) {
        std::ostringstream o;
        // Nine significant digits are enough to restore a float exactly, so both sides work from
        // the same numbers.
        o.precision(9);
        o << v;
        return o.str();
    };
    for (int i = 0; i < 160; ++i) {
        ip::IconPixels px(W * H, 0);
        switch (i % 4) {
            case 0: {
                float a = pos(rng), b = pos(rng), c = pos(rng), d = pos(rng), w = wid(rng);
                // Ten of the 40 segments, i = 0, 16 and so on up to 144, collapse to a point.
                if (i % 16 == 0) c = a, d = b;
                ip::icon_stroke_segment(px, W, H, a, b, c, d, 0xffffffffu, w, 0);
                in << "seg " << fmt(a) << ' ' << fmt(b) << ' ' << fmt(c) << ' ' << fmt(d) << ' ' << fmt(w) << '\n';
                break;
            }
            case 1: {
                // Every second disc has no rim, as i % 8 is either 1 or 5 in this case.
                float cx = pos(rng), cy = pos(rng), r = wid(rng) * 2, rw = i % 8 == 1 ? 0 : wid(rng) / 2;
                ip::icon_disc(px, W, H, cx, cy, r, 0xffffffffu, 0xffffffffu, rw);
                in << "disc " << fmt(cx) << ' ' << fmt(cy) << ' ' << fmt(r) << ' ' << fmt(rw) << '\n';
                break;
            }
            case 2: {
                std::vector<float> pts;
                // Gives 3 to 8 corners. They are random, so the outline may cross itself.
                const int n = 3 + static_cast<int>(rng() % 6);
                for (int k = 0; k < 2 * n; ++k) pts.push_back(pos(rng));
                ip::icon_polygon(px, W, H, pts, 0xffffffffu, 0, 0);
                in << "poly";
                for (float v : pts) in << ' ' << fmt(v);
                in << '\n';
                break;
            }
            default: {
                // Sides start at 1, so no box is empty, while radii up to 12 often exceed half a
                // side and exercise the clamp.
                int x = ipos(rng), y = ipos(rng), w = isz(rng), h = isz(rng), r = irad(rng);
                float lw = wid(rng) / 3;
                ip::icon_round_rect_outline(px, W, H, x, y, w, h, r, 0xffffffffu, lw);
                in << "rrect " << x << ' ' << y << ' ' << w << ' ' << h << ' ' << r << ' ' << fmt(lw) << '\n';
                break;
            }
        }
        ours.push_back(std::move(px));
    }
    auto out = velth_test::run_oracle(py, in.str());
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    std::string line;
    std::size_t shape = 0;
    // The size check keeps ours[shape] in range if the script prints extra lines.
    while (std::getline(lines, line) && shape < ours.size()) {
        std::istringstream vals(line);
        int worst = 0, at = -1;
        for (int p = 0; p < W * H; ++p) {
            int want = 0;
            vals >> want;
            // White over zero leaves the coverage itself in each colour byte, so the lowest byte
            // can be compared directly.
            const int got = static_cast<int>(ours[shape][p] & 0xff);
            if (std::abs(got - want) > worst) worst = std::abs(got - want), at = p;
        }
        // Turn the reported index back with x = at % 48 and y = at / 48; 980 is (20, 20). It stays
        // -1 when all pixels agree.
        EXPECT_LE(worst, 1) << "shape " << shape << " pixel " << at;
        ++shape;
    }
    // Without this, output that is empty or stops early would pass, since the loop only judges the
    // lines it gets.
    EXPECT_EQ(shape, ours.size());
}

}  // namespace
