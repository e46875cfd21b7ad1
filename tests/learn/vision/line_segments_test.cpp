// image_lines on drawn polygons with known edges, flat and faint pictures,
// and its options.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "learn/vision/line_segments.h"
#include "support/script.h"
#include "ui/canvas/canvas.h"

using namespace ovex::userland::velth;

namespace {

struct P {
    double x, y;
};

// Even-odd rule: each edge that a ray from (x, y) towards larger x crosses flips the result. One
// comparison is strict and the other is not, so a vertex lying at height y is not counted twice,
// and a horizontal edge is skipped before its zero height could become the divisor.
bool inside(const std::vector<P>& poly, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++)
        if ((poly[i].y > y) != (poly[j].y > y) &&
            x < (poly[j].x - poly[i].x) * (y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x)
            in = !in;
    return in;
}

// Dark polygons on white, 4 x 4 samples a pixel; `ink` and `paper` greys.
Value drawing(int32_t w, int32_t h, const std::vector<std::vector<P>>& polys, int ink = 40, int paper = 235) {
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            // Counts hits over all polygons, so overlapping ones could pass 16; the cap below
            // keeps the grey from going beyond `ink`.
            int cover = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    for (const auto& poly : polys) cover += inside(poly, i + (sx + 0.5) / 4, j + (sy + 0.5) / 4);
            // Integer blend by coverage: 8 of 16 samples with the default greys give 235 - 195 * 8
            // / 16 = 138, so slanted edges get intermediate greys instead of steps.
            const uint32_t g = uint32_t(paper + (ink - paper) * std::min(cover, 16) / 16);
            px[size_t(j) * size_t(w) + size_t(i)] = 0xFF000000u | g << 16 | g << 8 | g;
        }
    return make_canvas_value(w, h, std::move(px));
}

// The two shapes lie apart in x (40 to 150 and 190 to 290), so no pixel is covered by both.
const std::vector<std::vector<P>> kPolys = {
        {{40, 50}, {150, 40}, {90, 170}},                  // triangle
        {{190, 60}, {290, 75}, {280, 200}, {200, 180}},    // quadrilateral
};

// Runs the builtin in a fresh VM. Nil `opts` means the builtin gets one argument, not a nil second
// one. Without `err`, a reported error fails the test; with it, the caller checks the text.
Value lines_of(const Value& pic, Value opts = make_nil(), std::string* err = nullptr) {
    velth_test::ScriptVm vm;
    std::vector<Value> args = {pic};
    if (!opts.is_nil()) args.push_back(opts);
    std::string e;
    Value r = image_lines_builtin(*vm.vm, args, e);
    if (err) *err = e;
    else EXPECT_EQ(e, "");
    return r;
}

// The side is passed as a real so that fractional values such as 200.7 can be tried.
Value side_opt(double v) {
    auto m = new_map();
    m->set("max_side", make_real(v));
    return make_map_value(m);
}

}  // namespace

TEST(ImageLines, FindsEachPolygonEdge) {
    const Value pic = drawing(320, 240, kPolys);
    Value r = lines_of(pic);
    const auto& segs = r.list_obj()->items;
    ASSERT_FALSE(segs.empty());
    int found = 0;
    double worst = 1;
    for (const auto& poly : kPolys)
        for (size_t k = 0; k < poly.size(); ++k) {
            const P a = poly[k], b = poly[(k + 1) % poly.size()];
            const double len = std::hypot(b.x - a.x, b.y - a.y), ux = (b.x - a.x) / len, uy = (b.y - a.y) / len;
            // Best share of this edge covered by one segment. Shares are not added up, so an edge
            // found only as short pieces fails.
            double best = 0;
            for (const Value& s : segs) {
                const auto& q = s.list_obj()->items;
                double t[2], off[2];
                for (int e = 0; e < 2; ++e) {
                    const double dx = q[size_t(2 * e)].payload.r - a.x, dy = q[size_t(2 * e + 1)].payload.r - a.y;
                    // Position along the edge, in pixels from `a`; `off` is the distance from the
                    // edge's infinite line.
                    t[e] = dx * ux + dy * uy;
                    off[e] = std::fabs(-dx * uy + dy * ux);
                }
                // Both ends must be within 2 pixels, which rejects segments that merely cross the
                // edge.
                if (off[0] > 2 || off[1] > 2) continue;
                // Clips the overlap to the edge. A segment beyond either end gives hi < lo, a
                // negative share that never beats the initial 0. The edge from (190, 60) to (290,
                // 75) is about 101.1 long and needs about 80.9 covered.
                const double lo = std::max(0.0, std::min(t[0], t[1])), hi = std::min(len, std::max(t[0], t[1]));
                best = std::max(best, (hi - lo) / len);
            }
            worst = std::min(worst, best);
            EXPECT_GE(best, 0.8) << "edge (" << a.x << ", " << a.y << ") to (" << b.x << ", " << b.y << ")";
            found += best >= 0.8;
        }
    EXPECT_EQ(found, 7);
    std::printf("polygons: %d of 7 edges found among %zu segments, the least covered at %.0f %%\n", found, segs.size(),
                100 * worst);
    for (const Value& s : segs) {
        const auto& q = s.list_obj()->items;
        ASSERT_EQ(q.size(), 5u);
        EXPECT_NEAR(q[4].payload.r, std::hypot(q[2].payload.r - q[0].payload.r, q[3].payload.r - q[1].payload.r), 1e-9);
        EXPECT_GE(q[2].payload.r - q[0].payload.r, -1e-9);  // cos phi >= 0
    }
    // The same answer again, and for clamped or fractional sides alike.
    EXPECT_EQ(lines_of(pic).render_text(), r.render_text());
    // `a` is the side asked for and `b` the one it must act like: 100 is raised to 128, 5000
    // lowered to 4096 and 200.7 cut to 200.
    struct Same {
        double a, b;
    };
    for (Same s : {Same{100, 128}, Same{5000, 4096}, Same{200.7, 200}})
        EXPECT_EQ(lines_of(pic, side_opt(s.a)).render_text(), lines_of(pic, side_opt(s.b)).render_text()) << s.a;
    // A shrunk grid still finds the long edges, in picture pixels.
    EXPECT_FALSE(lines_of(pic, side_opt(128)).list_obj()->items.empty());
}

TEST(ImageLines, FlatFaintAndNotAPicture) {
    std::vector<uint32_t> flat(64 * 48, 0xFF808080u);
    EXPECT_TRUE(lines_of(make_canvas_value(64, 48, flat)).list_obj()->items.empty());
    // Five grey levels of contrast: Sobel responses of 20 stay below 40.
    EXPECT_TRUE(lines_of(drawing(160, 120, {{{30, 30}, {130, 35}, {80, 100}}}, 120, 125)).list_obj()->items.empty());
    // Smaller than 8 pixels: an 8-cell grid, clamped samples, no failure.
    std::vector<uint32_t> tiny(5 * 3, 0xFF000000u);
    // Index 7 is x = 2, y = 1, the middle pixel of the 5 x 3 picture.
    tiny[7] = 0xFFFFFFFFu;
    // Only a list is required here; it may be empty or not.
    EXPECT_TRUE(lines_of(make_canvas_value(5, 3, tiny)).list_obj());
    std::string err;
    EXPECT_TRUE(lines_of(make_int(3), make_nil(), &err).is_nil());
    EXPECT_EQ(err, "image_lines() expects a canvas handle as first argument");
}
