// Homographies: the readers' and builtins' messages, the two solvers and
// the resampling of image_rectify, on small hand-made fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <string>
#include <vector>

#include "learn/vision/homography.h"
#include "learn/vision/rectify.h"
#include "support/script.h"

using namespace ovex::userland::velth;

namespace {

// Checks the homography code at three depths: script calls and their messages, the two solvers
// called directly, and the picture resampling. Solver tests push points through a known map, solve
// from the pairs and compare where the two maps send probe points. Resampling tests solve a map
// from the result's rectangle to a quadrilateral in the source and compare pixels, first with
// values worked by hand and then with a plain reference routine. A switch outside the call selects
// the resampler's portable path, so the tests that set it put it back.
std::vector<Point2> unit_square() { return {{0, 0}, {1, 0}, {1, 1}, {0, 1}}; }

// Applies the row-major 3 x 3 map and divides by the third coordinate. Nothing guards against w =
// 0, so callers must pick points off the horizon.
Point2 map_point(const Homography& h, Point2 p) {
    double w = h[6] * p.x + h[7] * p.y + h[8];
    return {(h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w};
}

// Compares where twelve points land instead of the nine entries, because a homography multiplied
// by any non-zero factor is still the same map.
void expect_same_map(const Homography& a, const Homography& b, double tol) {
    for (double x : {-3.0, 0.0, 2.5, 7.0})
        for (double y : {-1.0, 0.5, 4.0}) {
            Point2 p = map_point(a, {x, y}), q = map_point(b, {x, y});
            EXPECT_NEAR(p.x, q.x, tol) << x << "," << y;
            EXPECT_NEAR(p.y, q.y, tol) << x << "," << y;
        }
}

// The perspective terms are small enough to keep w positive wherever the tests use it: the lowest
// probe, (-3, -1), gives 1 - 0.003 - 0.002 = 0.995.
const Homography kTrue = {1.2, 0.1, 5, -0.2, 0.9, 3, 0.001, 0.002, 1};

}  // namespace

TEST(VisionMessages, ReadersAndBuiltinsReportTheFirstFailingCheck) {
    struct Row {
        const char* call;
        const char* message;
    };
    // The names sq, c and id come from the lines put in front of each call below. The size rows
    // sit just outside the limits: 8193 is one too many, and 0.9 is cut to 0.
    const Row rows[] = {
        {"homography([[0, 0], [1, 0], [1, 1]], sq)", "homography() wants 4 points, got 3"},
        {"homography(sq, [])", "homography() wants 4 points, got 0"},
        {"homography(5, sq)", "homography() wants a list of [x, y] points"},
        {"homography(\"ab\", sq)", "homography() wants a list of [x, y] points"},
        {"homography([[0, 0], [1], [1, 1], [0, 1]], sq)", "homography() wants each point as [x, y]"},
        {"homography([[0, 0], [1, \"0\"], [1, 1], [0, 1]], sq)", "homography() wants each point as [x, y]"},
        {"homography([[0, 0], 3, [1, 1], [0, 1]], sq)", "homography() wants each point as [x, y]"},
        {"homography([[0, 0], [1, 0], [2, 0], [0, 1]], sq)",
         "homography(): the points are degenerate (three in a line)"},
        {"homography_apply([1, 0, 0, 0, 1, 0, 0, 0], [])",
         "homography_apply() wants a homography: a list of 9 numbers"},
        {"homography_apply([1, 0, 0, 0, 1, 0, 0, 0, 1, 0], [])",
         "homography_apply() wants a homography: a list of 9 numbers"},
        {"homography_apply([1, 0, 0, 0, 1, 0, 0, 0, \"1\"], [])",
         "homography_apply() wants a homography: a list of 9 numbers"},
        {"homography_apply(7, [])", "homography_apply() wants a homography: a list of 9 numbers"},
        {"homography_apply(id, 3)", "homography_apply() wants a list of [x, y] points"},
        {"image_rectify(5, sq, 2, 2)", "image_rectify() expects a canvas handle as first argument"},
        {"image_rectify(c, [[0, 0]], 2, 2)", "image_rectify() wants 4 points, got 1"},
        {"image_rectify(c, sq, \"2\", 2)", "image_rectify() wants a number, got a string"},
        {"image_rectify(c, sq, 2, nil)", "image_rectify() wants a number, got a nil"},
        {"image_rectify(c, sq, 0, 2)", "image_rectify(): the size is 1..8192 each way"},
        {"image_rectify(c, sq, 2, 8193)", "image_rectify(): the size is 1..8192 each way"},
        {"image_rectify(c, sq, 0.9, 2)", "image_rectify(): the size is 1..8192 each way"},
        {"image_rectify(c, [[0, 0], [0, 0], [0, 0], [0, 0]], 2, 2)",
         "image_rectify(): the quadrilateral is degenerate"},
    };
    for (const auto& r : rows) {
        // A new VM for each row keeps one failed script from affecting the next.
        velth_test::ScriptVm vm;
        std::string src = std::string("let c = canvas_create(4, 4)\nlet sq = [[0, 0], [1, 0], [1, 1], [0, 1]]\n") +
                          "let id = [1, 0, 0, 0, 1, 0, 0, 0, 1]\n" + r.call + "\n";
        auto run = vm.run(src);
        EXPECT_FALSE(run.ok) << r.call;
        // Searches for the message within the error, so any text the VM puts around it does not
        // matter.
        EXPECT_NE(run.error.find(r.message), std::string::npos) << r.call << "\n  got: " << run.error;
    }
}

TEST(VisionBuiltins, ResultsAreRealsInOrder) {
    velth_test::ScriptVm vm;
    auto h = vm.run("homography([[0, 0], [1, 0], [1, 1], [0, 1]], [[0, 0], [1, 0], [1, 1], [0, 1]])", "<t>", true);
    ASSERT_TRUE(h.ok) << h.error;
    const ListObj* l = h.value.list_obj();
    // Checked fatally since the loop indexes nine items.
    ASSERT_TRUE(l && l->items.size() == 9);
    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(l->items[i].tag, ValueTag::Real);
        EXPECT_EQ(l->items[i].payload.r, id[i]);
    }
    // Extra items of a point are ignored; an unnormalised h8 is honoured.
    auto a = vm.run("homography_apply([2, 0, 0, 0, 2, 0, 0, 0, 2], [[1, 2, 3], [-4, 0.5]])", "<t>", true);
    ASSERT_TRUE(a.ok) << a.error;
    const ListObj* pts = a.value.list_obj();
    ASSERT_TRUE(pts && pts->items.size() == 2);
    // The map doubles x and y and has w = 2, so (-4, 0.5) goes to (-8, 1) and back to (-4, 0.5).
    // Taking h8 as 1 would give the doubled points instead.
    const double want[2][2] = {{1, 2}, {-4, 0.5}};
    for (int i = 0; i < 2; ++i) {
        const ListObj* p = pts->items[size_t(i)].list_obj();
        ASSERT_TRUE(p && p->items.size() == 2);
        EXPECT_EQ(p->items[0].tag, ValueTag::Real);
        EXPECT_EQ(p->items[0].payload.r, want[i][0]);
        EXPECT_EQ(p->items[1].payload.r, want[i][1]);
    }
    // An empty list is valid input and gives an empty list, not an error.
    auto e = vm.run("len(homography_apply([1, 0, 0, 0, 1, 0, 0, 0, 1], []))", "<t>", true);
    ASSERT_TRUE(e.ok) << e.error;
    EXPECT_EQ(e.value.payload.i, 0);
    // A real size truncates toward zero.
    auto w = vm.run("let r = image_rectify(canvas_create(4, 4), [[0, 0], [4, 0], [4, 4], [0, 4]], 100.9, 3)\n"
                    "canvas_get_pixels(r)", "<t>", true);
    ASSERT_TRUE(w.ok) << w.error;
}

TEST(HomographySolvers, FourPointSolution) {
    auto sq = unit_square();
    Homography h{};
    ASSERT_TRUE(homography_from_4(sq.data(), sq.data(), h));
    const Homography id = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(h[size_t(i)], id[size_t(i)], 1e-15) << i;

    std::vector<Point2> to;
    for (Point2 p : sq) to.push_back(map_point(kTrue, p));
    ASSERT_TRUE(homography_from_4(sq.data(), to.data(), h));
    // Exact equality: the four-point solver fixes the free scale by setting the last entry to 1.
    EXPECT_EQ(h[8], 1.0);
    expect_same_map(h, kTrue, 1e-9);

    // Three sources in a line fail and leave the output alone; a third
    // point just off that line succeeds.
    std::vector<Point2> line = {{0, 0}, {1, 1}, {2, 2}, {0, 1}};
    // Nines are a marker no solution here would produce, so a partial write by the failing call
    // would show.
    Homography keep = {9, 9, 9, 9, 9, 9, 9, 9, 9}, out = keep;
    EXPECT_FALSE(homography_from_4(line.data(), sq.data(), out));
    EXPECT_EQ(out, keep);
    line[2] = {2, 2.001};
    EXPECT_TRUE(homography_from_4(line.data(), sq.data(), out));
}

TEST(HomographySolvers, LeastSquaresAgreesAndIsScaleFree) {
    std::vector<Point2> from = {{10, 20}, {300, 15}, {320, 240}, {5, 260}}, to;
    for (Point2 p : from) to.push_back(map_point(kTrue, p));
    Homography exact{}, ls{};
    // Four pairs in general position determine the map completely, so the least-squares answer has
    // no residual to spread and must agree with the exact one.
    ASSERT_TRUE(homography_from_4(from.data(), to.data(), exact));
    ASSERT_TRUE(homography_least_squares(from, to, ls));
    expect_same_map(ls, exact, 1e-7);

    // More pairs of exact data give the same map; scaling and shifting the
    // sources changes nothing but the map's own coordinates.
    for (Point2 p : {Point2{150, 100}, Point2{40, 200}, Point2{250, 60}}) {
        from.push_back(p);
        to.push_back(map_point(kTrue, p));
    }
    ASSERT_TRUE(homography_least_squares(from, to, ls));
    expect_same_map(ls, kTrue, 1e-7);
    std::vector<Point2> scaled;
    // Moves (10, 20) to (510000, -280000). Squares and products of such coordinates differ hugely
    // in size, which ruins the equations unless the solver normalises the points first.
    for (Point2 p : from) scaled.push_back({p.x * 1000 + 5e5, p.y * 1000 - 3e5});
    Homography hs{};
    ASSERT_TRUE(homography_least_squares(scaled, to, hs));
    for (Point2 p : from) {
        // The two maps have different source coordinates, so each gets the point in its own and
        // only the results are compared.
        Point2 a = map_point(ls, p), b = map_point(hs, {p.x * 1000 + 5e5, p.y * 1000 - 3e5});
        EXPECT_NEAR(a.x, b.x, 1e-6);
        EXPECT_NEAR(a.y, b.y, 1e-6);
    }
}

TEST(HomographySolvers, LeastSquaresFailures) {
    // The same h goes through all three failing calls and is checked once at the end, so a write
    // by any of them would be seen.
    Homography h = {7, 7, 7, 7, 7, 7, 7, 7, 7}, keep = h;
    auto sq = unit_square();
    std::vector<Point2> three(sq.begin(), sq.begin() + 3);
    EXPECT_FALSE(homography_least_squares(three, three, h));
    std::vector<Point2> five = sq;
    five.push_back({0.5, 0.5});
    // Five sources against four targets: unequal lengths are refused.
    EXPECT_FALSE(homography_least_squares(five, sq, h));
    std::vector<Point2> line = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
    EXPECT_FALSE(homography_least_squares(line, five, h));
    EXPECT_EQ(h, keep);

    // Coinciding points have mean distance 0 from their centroid; the scale then falls back to 1
    // instead of dividing by zero, and the shift is still minus the centroid.
    Similarity s = normalising_similarity({{3, 4}, {3, 4}, {3, 4}});
    EXPECT_EQ(s.s, 1.0);
    EXPECT_EQ(s.tx, -3.0);
    EXPECT_EQ(s.ty, -4.0);
    // The scale brings the mean distance to sqrt(2): sqrt(2) / sqrt(0.5) = 2, and the shift is -2
    // * 0.5 = -1.
    s = normalising_similarity(sq);  // centroid (0.5, 0.5), mean distance sqrt(0.5)
    EXPECT_NEAR(s.s, 2.0, 1e-15);
    EXPECT_NEAR(s.tx, -1.0, 1e-15);
}

namespace {

// Every channel differs across the picture, alpha included.
std::vector<uint32_t> numbered(int w, int h) {
    // No channel may pass 255, or it would spill into its neighbour. At 13 x 9 the largest are
    // alpha 64 + 84 = 148, red 156, green 88 and blue 100.
    std::vector<uint32_t> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px.push_back(uint32_t(0x40 + x * 7) << 24 | uint32_t(x * 13) << 16 | uint32_t(y * 11) << 8 |
                         uint32_t((x + y) * 5));
    return px;
}

// Gives the map from result to source, the direction rectify_pixels expects. The quad's corners
// must be listed in the rectangle's order: top left, top right, bottom right, bottom left.
Homography rect_to_quad(double w, double h, std::vector<Point2> quad) {
    std::vector<Point2> rect = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    Homography m{};
    EXPECT_TRUE(homography_from_4(rect.data(), quad.data(), m));
    return m;
}

}  // namespace

TEST(Rectify, WholePictureAtItsOwnSizeIsExact) {
    auto src = numbered(13, 9);
    auto h = rect_to_quad(13, 9, {{0, 0}, {13, 0}, {13, 9}, {0, 9}});
    // Each result centre lands on a source centre, so the blend weights are 0 or 1 up to the
    // solver's rounding error, which rounding to whole channel values removes.
    EXPECT_EQ(rectify_pixels(src, 13, 9, h, 13, 9), src);
}

TEST(Rectify, SamplesBilinearlyAndLeavesOutsideTransparent) {
    // A 2 x 1 picture of grey 0 and 255 stretched to 4 x 1: centres at
    // source x 0.25, 0.75, 1.25, 1.75 sample with clamped edges.
    std::vector<uint32_t> src = {0xFF000000u, 0xFFFFFFFFu};
    auto h = rect_to_quad(4, 1, {{0, 0}, {2, 0}, {2, 1}, {0, 1}});
    auto out = rectify_pixels(src, 2, 1, h, 4, 1);
    // Less half a pixel, the samples lie at -0.25, 0.25, 0.75 and 1.25. The outer two clamp to the
    // end pixels; the inner two give 63.75 and 191.25, rounded to 0x40 and 0xBF.
    const uint32_t want[4] = {0xFF000000u, 0xFF404040u, 0xFFBFBFBFu, 0xFFFFFFFFu};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[size_t(i)], want[i]) << i;

    // The quad reaches past the picture's right edge: those pixels stay 0.
    auto wide = rect_to_quad(4, 1, {{0, 0}, {4, 0}, {4, 1}, {0, 1}});
    out = rectify_pixels(src, 2, 1, wide, 4, 1);
    // Here one result pixel covers one source pixel: centres 0.5 and 1.5 lie inside the width of
    // 2, while 2.5 and 3.5 lie beyond it.
    EXPECT_EQ(out[0], 0xFF000000u);
    EXPECT_EQ(out[1], 0xFFFFFFFFu);
    EXPECT_EQ(out[2], 0u);
    EXPECT_EQ(out[3], 0u);
}

TEST(Rectify, CentreOnTheHorizonStaysTransparent) {
    // w = 0 at the result centre (0.5, 0.5): 0/0 there, which must not be
    // floored into a pixel index.
    auto src = numbered(4, 4);
    const Homography h = {1, 0, -0.5, 0, 1, -0.5, 1, 0, -0.5};
    auto out = rectify_pixels(src, 4, 4, h, 2, 1);
    // Only the first pixel is checked; at the second centre, (1.5, 0.5), w is 1 and the sample is
    // an ordinary one.
    EXPECT_EQ(out[0], 0u);
}

namespace {

// The resampling rule written out plainly, with the C library's floor and
// round, for the fast path to be held to bit for bit.
std::vector<uint32_t> rectify_by_the_rule(const std::vector<uint32_t>& px, int32_t sw, int32_t sh, const Homography& h,
                                          int32_t w, int32_t hh) {
    // Starts all zero, so a pixel skipped below stays transparent.
    std::vector<uint32_t> out(size_t(w) * size_t(hh), 0);
    for (int32_t y = 0; y < hh; ++y)
        for (int32_t x = 0; x < w; ++x) {
            double cx = x + 0.5, cy = y + 0.5;
            double q = h[6] * cx + h[7] * cy + h[8];
            // The map works on coordinates where pixel 0 spans 0 to 1; taking off 0.5 after the
            // division turns them into pixel indices.
            double tx = (h[0] * cx + h[1] * cy + h[2]) / q - 0.5, ty = (h[3] * cx + h[4] * cy + h[5]) / q - 0.5;
            // Written as a negated conjunction so that NaN is skipped too: each comparison with
            // NaN is false. Testing for "below or above" instead would let it through to the
            // integer conversion.
            if (!(tx >= -0.5 && ty >= -0.5 && tx <= sw - 0.5 && ty <= sh - 0.5)) continue;
            // Clamped while still a double, so the conversion to int stays in range. An index of
            // -0.25 floors to -1 and becomes 0.
            int32_t x0 = int32_t(std::clamp(std::floor(tx), 0.0, double(sw - 1)));
            int32_t y0 = int32_t(std::clamp(std::floor(ty), 0.0, double(sh - 1)));
            int32_t x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
            // Clamping the weight repeats the edge pixel: with x0 = 0 and tx = -0.25 the weight is
            // 0, not negative.
            double fx = std::clamp(tx - x0, 0.0, 1.0), fy = std::clamp(ty - y0, 0.0, 1.0);
            auto at = [&](int32_t xx, int32_t yy, int s) { return double((px[size_t(yy) * size_t(sw) + size_t(xx)] >> s) & 0xFF); };
            uint32_t v = 0;
            for (int s = 0; s < 32; s += 8) {
                // The order and form of these products matter: an algebraically equal form such as
                // a + (b - a) * f can round differently and break the bit-for-bit comparison.
                double c = (at(x1, y0, s) * fx + at(x0, y0, s) * (1 - fx)) * (1 - fy) +
                           (at(x1, y1, s) * fx + at(x0, y1, s) * (1 - fx)) * fy;
                // std::round takes halves away from zero, so 127.5 becomes 128; rounding halves to
                // even would differ at 126.5.
                v |= uint32_t(std::clamp(std::round(c), 0.0, 255.0)) << s;
            }
            out[size_t(y) * size_t(w) + size_t(x)] = v;
        }
    return out;
}

}  // namespace

TEST(Rectify, EqualsTheRuleBitForBit) {
    // Random pictures and quads, some reaching past the picture or crossing
    // themselves, at odd and even result widths.
    uint64_t s = 0x243F6A8885A308D3ull;
    auto next = [&] {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        return s;
    };
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them to at least 0 and
    // below 1.
    auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * double(next() >> 11) * 0x1p-53; };
    int compared = 0;
    for (int round = 0; round < 60; ++round) {
        int32_t sw = 1 + int32_t(next() % 70), sh = 1 + int32_t(next() % 50);
        int32_t w = 1 + int32_t(next() % 41), hh = 1 + int32_t(next() % 23);
        std::vector<uint32_t> src(size_t(sw) * size_t(sh));
        for (auto& p : src) p = uint32_t(next());
        std::vector<Point2> quad(4);
        // Corners may lie up to 30% of the picture's size outside it on each side, which exercises
        // the skipped pixels.
        for (auto& p : quad) p = {uniform(-0.3 * sw, 1.3 * sw), uniform(-0.3 * sh, 1.3 * sh)};
        Homography m{};
        if (!homography_from_4(std::vector<Point2>{{0, 0}, {double(w), 0}, {double(w), double(hh)}, {0, double(hh)}}.data(),
                               quad.data(), m))
            continue;
        ++compared;
        auto want = rectify_by_the_rule(src, sw, sh, m, w, hh);
        for (bool portable : {false, true}) {
            // Each path is held to the same reference picture, so the two also agree with each
            // other.
            rectify_portable_path_only(portable);
            ASSERT_EQ(rectify_pixels(src, sw, sh, m, w, hh), want) << "round " << round << " portable " << portable;
        }
        // The setting outlasts the call; left on, it would keep later tests off the default path.
        rectify_portable_path_only(false);
    }
    // Degenerate quads are skipped above, so this makes sure that at least 51 of the 60 rounds
    // compared something.
    EXPECT_GT(compared, 50);
    // Channel values landing on halves: 0 and 255 side by side sampled at
    // exact quarter and half positions.
    std::vector<uint32_t> two = {0x00FF00FFu, 0xFF00FF01u};
    for (int32_t w : {2, 3, 4, 5, 8}) {
        // Stretches two columns over w. At w = 3 the middle centre maps to 1.5 * 2 / 3 = 1,
        // halfway between the pixels, where a channel of 0 beside 255 gives exactly 127.5.
        Homography m = {2.0 / w, 0, 0, 0, 1, 0, 0, 0, 1};
        for (bool portable : {false, true}) {
            rectify_portable_path_only(portable);
            EXPECT_EQ(rectify_pixels(two, 2, 1, m, w, 1), rectify_by_the_rule(two, 2, 1, m, w, 1)) << w;
        }
        rectify_portable_path_only(false);
    }
}
