// markers_find and image_find_marker on drawn markers and targets, turned,
// damaged and blurred.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/value/value.h"
#include "learn/vision/marker_builtins.h"
#include "learn/vision/marker_code.h"
#include "learn/vision/vision_args.h"
#include "support/script.h"
#include "ui/canvas/canvas.h"

using namespace ovex::userland::velth;

namespace {

// Paints small pictures pixel by pixel, hands them to the two finder builtins and compares the
// returned maps with the geometry that was painted. A Pic holds the pixels and can be turned or
// blurred into a new Pic; Call::run wraps one as a canvas value and calls a builtin directly; num,
// point, corners and expect_corners unpack the result. Pixels are 0xAARRGGBB. Corner coordinates
// name pixel edges, not centres, so a box painted from 40 to 120 has its corners at exactly 40 and
// 120.
constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;

// Starts all white and is stored row by row. The painting methods do not clip, so a shape must lie
// wholly inside w by h or it writes outside px.
struct Pic {
    int32_t w, h;
    std::vector<uint32_t> px;
    Pic(int32_t w_, int32_t h_) : w(w_), h(h_), px(size_t(w_) * size_t(h_), kWhite) {}
    // Coordinates are cut to whole pixels and the far edges are left out: 65 to 75 paints the ten
    // columns 65 to 74.
    void box(double x0, double y0, double x1, double y1, uint32_t c) {
        for (int32_t y = int32_t(y0); y < int32_t(y1); ++y)
            for (int32_t x = int32_t(x0); x < int32_t(x1); ++x) px[size_t(y) * size_t(w) + size_t(x)] = c;
    }
    // A drawn marker with its canvas's top-left at (x, y).
    void marker(int id, int side, int32_t x, int32_t y) {
        int32_t n = 0;
        // n comes back as the width of the square canvas, white margin included: side 90 gives 15
        // + 90 + 15 = 120. The copy overwrites that whole area, so neighbouring markers need room
        // for their margins too.
        auto m = draw_marker(marker_codes()[size_t(id)], side, n);
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i) px[size_t(y + j) * size_t(w) + size_t(x + i)] = m[size_t(j) * size_t(n) + size_t(i)];
    }
    // A quarter turn clockwise as seen.
    Pic turned() const {
        Pic t(h, w);
        // Pixel (x, y) lands at (h - 1 - y, x) in a picture h wide, so in a 200 x 160 picture the
        // top-left pixel moves to (159, 0).
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) t.px[size_t(x) * size_t(h) + size_t(h - 1 - y)] = px[size_t(y) * size_t(w) + size_t(x)];
        return t;
    }
    // Gaussian blur of sigma 1 on each channel.
    Pic blurred() const {
        double k[7], sum = 0;
        // The inner assignment stores each weight while it is being summed. The weights stay
        // unnormalised; dividing by sum afterwards keeps a flat area at its own value.
        for (int i = -3; i <= 3; ++i) sum += k[i + 3] = std::exp(-0.5 * i * i);
        Pic out(w, h);
        std::vector<double> tmp(px.size() * 3), res(px.size() * 3);
        // Pass 0 blurs along x from px into tmp, pass 1 along y from tmp into res. The first pass
        // has to finish the whole picture, because the second reads up to three rows below the
        // current one. Doubles in between mean rounding happens just once.
        for (int pass = 0; pass < 2; ++pass)
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    for (int ch = 0; ch < 3; ++ch) {
                        double acc = 0;
                        for (int i = -3; i <= 3; ++i) {
                            // Past the border the edge pixel is repeated, so all seven weights
                            // count there too and dividing by sum stays right.
                            int32_t xx = pass == 0 ? std::clamp(x + i, 0, w - 1) : x;
                            int32_t yy = pass == 1 ? std::clamp(y + i, 0, h - 1) : y;
                            size_t at = size_t(yy) * size_t(w) + size_t(xx);
                            acc += k[i + 3] * (pass == 0 ? double(px[at] >> (8 * ch) & 0xFF) : tmp[at * 3 + size_t(ch)]);
                        }
                        (pass == 0 ? tmp : res)[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(ch)] = acc / sum;
                    }
        for (size_t i = 0; i < px.size(); ++i) {
            uint32_t p = 0xFF000000u;
            // A weighted mean of bytes stays within 0 to 255, so the rounded value cannot spill
            // into the next channel.
            for (int ch = 0; ch < 3; ++ch) p |= uint32_t(std::lround(res[i * 3 + size_t(ch)])) << (8 * ch);
            out.px[i] = p;
        }
        return out;
    }
};

// One VM serves all the pictures of a test. err belongs to the latest run, which clears it before
// calling the builtin.
struct Call {
    velth_test::ScriptVm vm;
    std::string err;
    Value run(Value (*fn)(Vm&, std::vector<Value>&, std::string&), const Pic& p, double max_side = 0) {
        std::vector<Value> args = {make_canvas_value(p.w, p.h, p.px)};
        // With max_side left at 0 the builtin receives the canvas alone, not an options map with a
        // zero in it.
        if (max_side > 0) {
            auto m = new_map();
            m->set("max_side", make_real(max_side));
            args.push_back(make_map_value(std::move(m)));
        }
        err.clear();
        return fn(*vm.vm, args, err);
    }
};

// A missing key is recorded as a failure and gives NAN, which equals nothing, so the caller's
// comparison fails as well instead of reading through a null pointer.
double num(const MapObj* m, const char* key) {
    const Value* v = m->find(key);
    EXPECT_TRUE(v && v->is_number()) << key;
    if (!v) return NAN;
    return v->tag == ValueTag::Int ? double(v->payload.i) : v->payload.r;
}

// Reads both items as reals without looking at their tags; integer coordinates would come out
// wrong here.
Point2 point(const Value& v) {
    const ListObj* l = v.list_obj();
    return {l->items[0].payload.r, l->items[1].payload.r};
}

std::vector<Point2> corners(const MapObj* m) {
    std::vector<Point2> out;
    for (const Value& v : m->find("corners")->list_obj()->items) out.push_back(point(v));
    return out;
}

// Corners are matched index by index, so the starting corner and the direction count, not just the
// set of points. The size assertion leaves this helper only; the calling test carries on.
void expect_corners(const MapObj* m, std::vector<Point2> want, double tol, const std::string& what) {
    auto got = corners(m);
    ASSERT_EQ(got.size(), 4u) << what;
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(got[k].x, want[k].x, tol) << what << " corner " << k;
        EXPECT_NEAR(got[k].y, want[k].y, tol) << what << " corner " << k;
    }
}

}  // namespace

TEST(MarkersFind, EveryIdAtEverySideReadsBackExactly) {
    Call call;
    for (int side : {60, 120, 600})
        for (int id = 0; id < 31; ++id) {
            // n must equal the canvas width draw_marker reports, since marker() fills p from (0,
            // 0) without clipping. For side 60: margin 10, n 80, corners at 10 and 70, centre at
            // 40.
            const int32_t margin = int32_t(std::lround(side / 6.0)), n = side + 2 * margin;
            Pic p(n, n);
            p.marker(id, side, 0, 0);
            Value got = call.run(markers_find_builtin, p);
            const std::string what = "id " + std::to_string(id) + " side " + std::to_string(side);
            ASSERT_EQ(got.list_obj()->items.size(), 1u) << what;
            const MapObj* m = got.list_obj()->items[0].map_obj();
            EXPECT_EQ(num(m, "id"), id) << what;
            EXPECT_EQ(num(m, "errors"), 0) << what;
            const double a = margin, b = margin + side;
            expect_corners(m, {{a, a}, {b, a}, {b, b}, {a, b}}, 0.01, what);
            Point2 c = point(*m->find("centre"));
            EXPECT_NEAR(c.x, n / 2.0, 0.01) << what;
            EXPECT_NEAR(num(m, "side_px"), side, 0.01) << what;
        }
}

TEST(MarkersFind, TurnedMarkerKeepsItsOwnTopLeftCorner) {
    Call call;
    Pic p(200, 160);
    p.marker(7, 90, 30, 10);  // the square spans 45..135 x 25..115
    Pic t = p.turned();       // 160 wide: x' = 159 - y, y' = x
    Value got = call.run(markers_find_builtin, t);
    ASSERT_EQ(got.list_obj()->items.size(), 1u);
    const MapObj* m = got.list_obj()->items[0].map_obj();
    EXPECT_EQ(num(m, "id"), 7);
    // Pixel columns map by 159 - y but edges by 160 - y, so edge point (45, 25) goes to (160 - 25,
    // 45) = (135, 45).
    EXPECT_EQ(num(m, "errors"), 0);
    // The marker's own top-left corner (45, 25) is now the picture's top-right one.
    expect_corners(m, {{135, 45}, {135, 135}, {45, 135}, {45, 45}}, 0.01, "turned");
}

TEST(MarkersFind, DamagedCellsCountAsErrorsOrDropTheMarker) {
    // Id 0 at side 120 in a 160 canvas: cells are 20 pixels from (20, 20).
    const uint16_t code = marker_codes()[0];
    // r and c count all six cells, frame included. Cell (2, 2) without inset is the box from (60,
    // 60) to (80, 80).
    auto cell_box = [](int r, int c, double inset) {
        return std::array<double, 4>{20 + c * 20 + inset, 20 + r * 20 + inset, 40 + c * 20 - inset, 40 + r * 20 - inset};
    };
    // Bits run row by row through the inner 4 x 4 cells, and a set bit is white. Bit 5 is cell (2,
    // 2); painting the opposite colour makes exactly one bit wrong.
    auto flip_data = [&](Pic& p, int bit) {
        int r = 1 + bit / 4, c = 1 + bit % 4;
        auto b = cell_box(r, c, 0);
        p.box(b[0], b[1], b[2], b[3], (code >> bit & 1u) ? kBlack : kWhite);
    };
    // A white spot in a frame cell's middle reads as a white cell but
    // leaves the frame closed.
    auto spot_frame = [&](Pic& p, int r, int c) {
        // The inset of 5 leaves a 10-pixel spot with 5 black pixels around it. Whitening the full
        // cell would join it to the margin and break the outline.
        auto b = cell_box(r, c, 5);
        p.box(b[0], b[1], b[2], b[3], kWhite);
    };
    struct Row {
        const char* what;
        std::vector<int> bits;
        std::vector<std::pair<int, int>> frame_cells;
        int errors;  // -1: dropped
    };
    // Data and frame are limited separately: one error in each still reads, with a total of 2,
    // while two of the same kind drop the marker.
    const Row rows[] = {
        {"one data bit", {5}, {}, 1},
        {"one frame cell", {}, {{0, 2}}, 1},
        {"one of each", {10}, {{5, 3}}, 2},
        {"two data bits", {0, 9}, {}, -1},
        {"two frame cells", {}, {{0, 2}, {3, 5}}, -1},
    };
    Call call;
    for (const Row& r : rows) {
        Pic p(160, 160);
        p.marker(0, 120, 0, 0);
        for (int bit : r.bits) flip_data(p, bit);
        for (auto [row, col] : r.frame_cells) spot_frame(p, row, col);
        Value got = call.run(markers_find_builtin, p);
        if (r.errors < 0) {
            EXPECT_TRUE(got.list_obj()->items.empty()) << r.what;
            continue;
        }
        ASSERT_EQ(got.list_obj()->items.size(), 1u) << r.what;
        const MapObj* m = got.list_obj()->items[0].map_obj();
        EXPECT_EQ(num(m, "id"), 0) << r.what;
        EXPECT_EQ(num(m, "errors"), r.errors) << r.what;
    }
}

TEST(MarkersFind, SortedByIdOneMapPerIdTheLargerCopy) {
    Call call;
    Pic p(520, 200);
    p.marker(9, 60, 10, 10);
    p.marker(3, 60, 110, 10);
    p.marker(9, 120, 220, 10);
    p.marker(30, 90, 390, 10);
    Value got = call.run(markers_find_builtin, p);
    // A reference into the list held by got, so it must not be used once got is reassigned for the
    // max_side run.
    const auto& items = got.list_obj()->items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(num(items[0].map_obj(), "id"), 3);
    EXPECT_EQ(num(items[1].map_obj(), "id"), 9);
    EXPECT_NEAR(num(items[1].map_obj(), "side_px"), 120, 0.01);
    EXPECT_EQ(num(items[2].map_obj(), "id"), 30);

    // max_side is clamped to 128 .. 4096: at 50 the markers are still read
    // from a 128-wide working copy.
    got = call.run(markers_find_builtin, p, 50);
    // At 128 wide the 120-pixel marker shrinks to about 29.5 pixels, nearly 5 per cell; at 50 it
    // would have under 2 per cell.
    EXPECT_FALSE(got.list_obj()->items.empty());
}

TEST(MarkerBuiltins, BlankAndNonCanvasInputs) {
    Call call;
    Pic blank(120, 90);
    EXPECT_TRUE(call.run(markers_find_builtin, blank).list_obj()->items.empty());
    EXPECT_EQ(call.run(image_find_marker_builtin, blank).tag, ValueTag::Nil);
    EXPECT_TRUE(call.err.empty());
    // These go through script text because Call::run can only pass a canvas.
    for (const char* src : {"markers_find(5)", "image_find_marker([1])"}) {
        auto r = velth_test::run_script(std::string(src) + "\n");
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("expects a canvas handle as first argument"), std::string::npos) << r.error;
    }
}

TEST(ImageFindMarker, PlainTargetScoreEdgeAndChoice) {
    Call call;
    // A black 80-pixel square with a white centred square of half its side.
    auto target = [](Pic& p, double x, double y, double side) {
        p.box(x, y, x + side, y + side, kBlack);
        p.box(x + side / 4, y + side / 4, x + 3 * side / 4, y + 3 * side / 4, kWhite);
    };
    Pic p(160, 140);
    target(p, 40, 30, 80);
    Value v = call.run(image_find_marker_builtin, p);
    ASSERT_EQ(v.tag, ValueTag::Map);
    const MapObj* m = v.map_obj();
    expect_corners(m, {{40, 30}, {120, 30}, {120, 110}, {40, 110}}, 1e-3, "target");
    EXPECT_NEAR(num(m, "side_px"), 80, 1e-3);
    EXPECT_GT(num(m, "score"), 0.95);
    EXPECT_EQ(num(m, "found"), 1);
    EXPECT_DOUBLE_EQ(num(m, "edge_px"), 0.75);
    // Comparing the keys as a list pins their order and rules out extra ones.
    std::vector<std::string> keys;
    for (const auto& e : m->entries) keys.push_back(e.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"corners", "centre", "side_px", "score", "found", "edge_px"}));

    // Blurring widens the edge.
    Value b = call.run(image_find_marker_builtin, p.blurred());
    ASSERT_EQ(b.tag, ValueTag::Map);
    EXPECT_GT(num(b.map_obj(), "edge_px"), 1.5);

    // Two targets: the larger one, even though the smaller one's inside is
    // the better fraction.
    Pic two(300, 160);
    target(two, 20, 40, 40);
    two.box(120, 20, 240, 140, kBlack);
    two.box(147, 47, 213, 113, kWhite);  // inside ratio near 0.31, the small one's 0.26
    Value t = call.run(image_find_marker_builtin, two);
    ASSERT_EQ(t.tag, ValueTag::Map);
    // found counts both targets, while the other keys describe the chosen one.
    EXPECT_EQ(num(t.map_obj(), "found"), 2);
    EXPECT_NEAR(num(t.map_obj(), "side_px"), 120, 1e-3);

    // A solid black square is no target.
    Pic solid(160, 140);
    solid.box(40, 30, 120, 110, kBlack);
    EXPECT_EQ(call.run(image_find_marker_builtin, solid).tag, ValueTag::Nil);
}

TEST(ImageFindMarker, NoiseHoldsNoTarget) {
    // Dark specks of noise enclose holes too, and a fit to their ragged
    // outlines can put corners far off the picture. No square may come of it.
    Call call;
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        // The standard fixes mt19937's output for a given seed, so a failing seed gives the same
        // picture on every platform.
        std::mt19937 rng(seed);
        Pic p(640, 480);
        for (uint32_t& c : p.px) {
            const uint32_t g = rng() & 0xFF;
            c = 0xFF000000u | g << 16 | g << 8 | g;
        }
        Value v = call.run(image_find_marker_builtin, p);
        EXPECT_EQ(v.tag, ValueTag::Nil) << "seed " << seed << ": a target at "
                                        << (v.tag == ValueTag::Map ? corners(v.map_obj())[0].x : 0.0);
        EXPECT_TRUE(call.run(markers_find_builtin, p).list_obj()->items.empty()) << "seed " << seed;
    }
}
