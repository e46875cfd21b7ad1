// Homographies: the readers' and builtins' messages, the two solvers and
// the resampling of image_rectify, on small hand-made fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "learn/vision/homography.h"
#include "learn/vision/rectify.h"
#include "support/script.h"

using namespace ovex::userland::velth;

namespace {

std::vector<Point2> unit_square() { return {{0, 0}, {1, 0}, {1, 1}, {0, 1}}; }

Point2 map_point(const Homography& h, Point2 p) {
    double w = h[6] * p.x + h[7] * p.y + h[8];
    return {(h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w};
}

void expect_same_map(const Homography& a, const Homography& b, double tol) {
    for (double x : {-3.0, 0.0, 2.5, 7.0})
        for (double y : {-1.0, 0.5, 4.0}) {
            Point2 p = map_point(a, {x, y}), q = map_point(b, {x, y});
            EXPECT_NEAR(p.x, q.x, tol) << x << "," << y;
            EXPECT_NEAR(p.y, q.y, tol) << x << "," << y;
        }
}

const Homography kTrue = {1.2, 0.1, 5, -0.2, 0.9, 3, 0.001, 0.002, 1};

}  // namespace

TEST(VisionMessages, ReadersAndBuiltinsReportTheFirstFailingCheck) {
    struct Row {
        const char* call;
        const char* message;
    };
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
        velth_test::ScriptVm vm;
        std::string src = std::string("let c = canvas_create(4, 4)\nlet sq = [[0, 0], [1, 0], [1, 1], [0, 1]]\n") +
                          "let id = [1, 0, 0, 0, 1, 0, 0, 0, 1]\n" + r.call + "\n";
        auto run = vm.run(src);
        EXPECT_FALSE(run.ok) << r.call;
        EXPECT_NE(run.error.find(r.message), std::string::npos) << r.call << "\n  got: " << run.error;
    }
}

TEST(VisionBuiltins, ResultsAreRealsInOrder) {
    velth_test::ScriptVm vm;
    auto h = vm.run("homography([[0, 0], [1, 0], [1, 1], [0, 1]], [[0, 0], [1, 0], [1, 1], [0, 1]])", "<t>", true);
    ASSERT_TRUE(h.ok) << h.error;
    const ListObj* l = h.value.list_obj();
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
    const double want[2][2] = {{1, 2}, {-4, 0.5}};
    for (int i = 0; i < 2; ++i) {
        const ListObj* p = pts->items[size_t(i)].list_obj();
        ASSERT_TRUE(p && p->items.size() == 2);
        EXPECT_EQ(p->items[0].tag, ValueTag::Real);
        EXPECT_EQ(p->items[0].payload.r, want[i][0]);
        EXPECT_EQ(p->items[1].payload.r, want[i][1]);
    }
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
    EXPECT_EQ(h[8], 1.0);
    expect_same_map(h, kTrue, 1e-9);

    // Three sources in a line fail and leave the output alone; a third
    // point just off that line succeeds.
    std::vector<Point2> line = {{0, 0}, {1, 1}, {2, 2}, {0, 1}};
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
    for (Point2 p : from) scaled.push_back({p.x * 1000 + 5e5, p.y * 1000 - 3e5});
    Homography hs{};
    ASSERT_TRUE(homography_least_squares(scaled, to, hs));
    for (Point2 p : from) {
        Point2 a = map_point(ls, p), b = map_point(hs, {p.x * 1000 + 5e5, p.y * 1000 - 3e5});
        EXPECT_NEAR(a.x, b.x, 1e-6);
        EXPECT_NEAR(a.y, b.y, 1e-6);
    }
}

TEST(HomographySolvers, LeastSquaresFailures) {
    Homography h = {7, 7, 7, 7, 7, 7, 7, 7, 7}, keep = h;
    auto sq = unit_square();
    std::vector<Point2> three(sq.begin(), sq.begin() + 3);
    EXPECT_FALSE(homography_least_squares(three, three, h));
    std::vector<Point2> five = sq;
    five.push_back({0.5, 0.5});
    EXPECT_FALSE(homography_least_squares(five, sq, h));
    std::vector<Point2> line = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
    EXPECT_FALSE(homography_least_squares(line, five, h));
    EXPECT_EQ(h, keep);

    Similarity s = normalising_similarity({{3, 4}, {3, 4}, {3, 4}});
    EXPECT_EQ(s.s, 1.0);
    EXPECT_EQ(s.tx, -3.0);
    EXPECT_EQ(s.ty, -4.0);
    s = normalising_similarity(sq);  // centroid (0.5, 0.5), mean distance sqrt(0.5)
    EXPECT_NEAR(s.s, 2.0, 1e-15);
    EXPECT_NEAR(s.tx, -1.0, 1e-15);
}

namespace {

// Every channel differs across the picture, alpha included.
std::vector<uint32_t> numbered(int w, int h) {
    std::vector<uint32_t> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px.push_back(uint32_t(0x40 + x * 7) << 24 | uint32_t(x * 13) << 16 | uint32_t(y * 11) << 8 |
                         uint32_t((x + y) * 5));
    return px;
}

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
    EXPECT_EQ(rectify_pixels(src, 13, 9, h, 13, 9), src);
}

TEST(Rectify, SamplesBilinearlyAndLeavesOutsideTransparent) {
    // A 2 x 1 picture of grey 0 and 255 stretched to 4 x 1: centres at
    // source x 0.25, 0.75, 1.25, 1.75 sample with clamped edges.
    std::vector<uint32_t> src = {0xFF000000u, 0xFFFFFFFFu};
    auto h = rect_to_quad(4, 1, {{0, 0}, {2, 0}, {2, 1}, {0, 1}});
    auto out = rectify_pixels(src, 2, 1, h, 4, 1);
    const uint32_t want[4] = {0xFF000000u, 0xFF404040u, 0xFFBFBFBFu, 0xFFFFFFFFu};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[size_t(i)], want[i]) << i;

    // The quad reaches past the picture's right edge: those pixels stay 0.
    auto wide = rect_to_quad(4, 1, {{0, 0}, {4, 0}, {4, 1}, {0, 1}});
    out = rectify_pixels(src, 2, 1, wide, 4, 1);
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
    EXPECT_EQ(out[0], 0u);
}
