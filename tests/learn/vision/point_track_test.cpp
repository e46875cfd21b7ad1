// image_track on drawn textures: pyramid sizes, the window's fit at the
// edge, untextured windows, sub-pixel shifts, and the grey handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "learn/vision/point_track.h"
#include "support/script.h"
#include "ui/canvas/canvas.h"

using namespace ovex::userland::velth;

namespace {

// A smooth texture of scattered blobs, the same for every size, seen
// through a shift (dx, dy): pixel (i, j) shows the pattern at (i - dx, j -
// dy). `flat_from` leaves the columns from there plain grey.
Value texture(int32_t w, int32_t h, double dx = 0, double dy = 0, int32_t flat_from = 1 << 30) {
    struct Blob {
        double x, y, r, a;
    };
    // Built once and shared by later calls. Since the list does not depend on size or shift, two
    // textures differ only in the part of the pattern they show.
    static const std::vector<Blob> blobs = [] {
        std::vector<Blob> out;
        uint64_t s = 0x2545F4914F6CDD1Dull;
        auto next = [&s] {
            // A xorshift step: it must start from a non-zero state, as zero would only ever yield
            // zero.
            s ^= s << 13, s ^= s >> 7, s ^= s << 17;
            return double(s % 100000) / 100000;
        };
        // Values in braces are evaluated left to right, so the draws always land in the same
        // fields. Centres run from -20 to 1020 and -20 to 820, a little past a 1000 x 800 picture,
        // so its edges have texture too. Radii are 2.5 to 7.5 and strengths -45 to 45.
        for (int k = 0; k < 6000; ++k) out.push_back({next() * 1040 - 20, next() * 840 - 20, 2.5 + 5 * next(), 90 * next() - 45});
        return out;
    }();
    std::vector<double> g(size_t(w) * size_t(h), 128);
    for (const Blob& b : blobs) {
        // Each blob is drawn only within three radii, where it has faded to exp(-4.5), about 1
        // percent. For a blob beyond the right or bottom edge the start passes the end, and the
        // loops do nothing.
        const int32_t x0 = std::max(0, int32_t(b.x + dx - 3 * b.r)), x1 = std::min(w - 1, int32_t(b.x + dx + 3 * b.r) + 1);
        const int32_t y0 = std::max(0, int32_t(b.y + dy - 3 * b.r)), y1 = std::min(h - 1, int32_t(b.y + dy + 3 * b.r) + 1);
        for (int32_t j = y0; j <= y1; ++j)
            for (int32_t i = x0; i <= x1; ++i) {
                // The shift goes into the formula rather than into a resampling of drawn pixels,
                // so a shift of 2.5 is as exact as a whole one.
                const double ex = i - dx - b.x, ey = j - dy - b.y;
                g[size_t(j) * size_t(w) + size_t(i)] += b.a * std::exp(-(ex * ex + ey * ey) / (2 * b.r * b.r));
            }
    }
    std::vector<uint32_t> px(g.size());
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            const double v0 = i >= flat_from ? 100 : g[size_t(j) * size_t(w) + size_t(i)];
            // Overlapping blobs can add up to less than 0 or more than 255, so the sum is clamped
            // before it is rounded into a byte.
            const uint32_t v = uint32_t(std::lround(std::clamp(v0, 0.0, 255.0)));
            // Equal red, green and blue make the grey value v itself.
            px[size_t(j) * size_t(w) + size_t(i)] = 0xFF000000u | v << 16 | v << 8 | v;
        }
    return make_canvas_value(w, h, std::move(px));
}

Value points_of(const std::vector<std::pair<double, double>>& pts) {
    std::vector<Value> items;
    for (auto [x, y] : pts) items.push_back(make_list({make_real(x), make_real(y)}));
    return make_list(std::move(items));
}

Value options(std::initializer_list<std::pair<const char*, Value>> kv) {
    auto m = new_map();
    for (auto& [k, v] : kv) m->set(k, v);
    return make_map_value(m);
}

// The accessors follow pointers from find() without a check, so they are meant for a call that
// succeeded. After an error result is nil; check err first.
struct Track {
    Value result;
    std::string err;
    const std::vector<Value>& points() const { return result.map_obj()->find("points")->list_obj()->items; }
    bool ok(size_t i) const { return result.map_obj()->find("ok")->list_obj()->items[i].as_bool(); }
    double x(size_t i) const { return points()[i].list_obj()->items[0].payload.r; }
    double y(size_t i) const { return points()[i].list_obj()->items[1].payload.r; }
};

Track track(Value a, Value b, Value pts, Value opts = make_nil()) {
    velth_test::ScriptVm vm;
    std::vector<Value> args = {a, b, pts};
    // Without options the builtin gets three arguments, not a fourth that is nil, so the plain
    // call form is tested as well.
    if (!opts.is_nil()) args.push_back(opts);
    Track t;
    t.result = image_track_builtin(*vm.vm, args, t.err);
    return t;
}

}  // namespace

TEST(PointTrack, PyramidSizes) {
    struct Case {
        int32_t w, h;
        double scale;
        std::vector<int32_t> widths, heights;
    };
    // Sizes halve rounding down, as in 101, 50, 25. The first case stops because four levels were
    // asked for. The others stop by size: a 25 x 16 level is still made, while 40 x 30 gets no 20
    // x 15 one.
    const Case cases[] = {
            {1000, 800, 0.48, {480, 240, 120, 60}, {384, 192, 96, 48}},
            {40, 30, 1, {40}, {30}},
            {5, 3, 1, {8}, {8}},  // never below 8 a side
            {101, 64, 1, {101, 50, 25}, {64, 32, 16}},
    };
    for (const Case& c : cases) {
        // Every pixel is 0x40, that is 64. Averaging equal values must give 64 again, so a level
        // that read outside the picture or had wrong weights would show up.
        std::vector<uint32_t> px(size_t(c.w) * size_t(c.h), 0xFF404040u);
        auto pyr = build_grey_pyramid(px.data(), c.w, c.h, c.scale, 4);
        EXPECT_EQ(pyr->widths, c.widths) << c.w << "x" << c.h;
        EXPECT_EQ(pyr->heights, c.heights) << c.w << "x" << c.h;
        // pyramid_depth must give the same count from the level 0 size alone.
        EXPECT_EQ(pyramid_depth(c.widths[0], c.heights[0], 4), c.widths.size());
        for (size_t k = 0; k < pyr->levels.size(); ++k) {
            EXPECT_EQ(pyr->levels[k].size(), size_t(c.widths[k]) * size_t(c.heights[k]));
            for (float v : pyr->levels[k]) ASSERT_EQ(v, 64.0f);
        }
    }
    // max_side 480 on 1000 x 800: the same four levels through the builtin.
    Track t = track(texture(1000, 800), texture(1000, 800), points_of({}));
    auto* e = t.result.map_obj()->find("grey")->extern_obj();
    ASSERT_TRUE(e);
    // static_pointer_cast checks nothing at run time, so kind_name is what tells that the payload
    // is a GreyPyr.
    EXPECT_EQ(e->kind_name, "grey_pyramid");
    EXPECT_EQ(std::static_pointer_cast<const GreyPyr>(e->payload)->widths, (std::vector<int32_t>{480, 240, 120, 60}));
}

TEST(PointTrack, WindowSizeAtTheEdge) {
    // The window must fit at level 0: x >= half + 1. Even windows grow by
    // one, and the side is clamped to 5..41.
    struct Case {
        double window, x;
        bool ok;
    };
    // Window 15 has half 7, so x must be at least 8. 16 becomes 17, half 8, and needs 9. 4 and 2
    // both become 5, half 2, and need 3. 50 and 41.9 both become 41, half 20, and need 21.
    const Case cases[] = {{15, 8, true},  {15, 7.5, false}, {16, 8, false}, {16, 9, true},  {4, 3, true},
                          {2, 2.5, false}, {50, 21, true},  {50, 20.5, false}, {41.9, 21, true}};
    const Value pic = texture(200, 150);
    for (const Case& c : cases) {
        // The same picture is given twice, so a tracked point must stay where it is. y = 60 leaves
        // room for the largest window, so x alone decides.
        Track t = track(pic, pic, points_of({{c.x, 60}}), options({{"window", make_real(c.window)}}));
        ASSERT_EQ(t.err, "");
        EXPECT_EQ(t.ok(0), c.ok) << "window " << c.window << " x " << c.x;
        if (c.ok) {
            EXPECT_NEAR(t.x(0), c.x, 1e-3);
            EXPECT_NEAR(t.y(0), 60, 1e-3);
        } else {
            // A lost point is reported as exactly [0, 0], keeping the lists in step with the
            // input.
            EXPECT_EQ(t.x(0), 0);
            EXPECT_EQ(t.y(0), 0);
        }
    }
}

TEST(PointTrack, SubPixelShiftAndFlatWindows) {
    const Value a = texture(320, 240), b = texture(320, 240, 2.5, 1.25, 260);
    std::vector<std::pair<double, double>> pts;
    // A slanting row from (30, 40) to (241.7, 187.9). The last one lands at x = 244.2 in b, left
    // of the grey band that starts at 260.
    for (int k = 0; k < 30; ++k) pts.push_back({30.0 + 7.3 * k, 40.0 + 5.1 * k});
    pts.push_back({290, 120});  // in the grey band of b, and a's texture: lost
    pts.push_back({3, 3});      // too near the corner
    Track t = track(a, b, points_of(pts));
    ASSERT_EQ(t.err, "");
    for (size_t i = 0; i < 30; ++i) {
        if (pts[i].first + 2.5 >= 250) continue;  // its window meets the grey band
        EXPECT_TRUE(t.ok(i)) << i;
        EXPECT_NEAR(t.x(i), pts[i].first + 2.5, 0.1) << i;
        EXPECT_NEAR(t.y(i), pts[i].second + 1.25, 0.1) << i;
    }
    EXPECT_FALSE(t.ok(30));
    EXPECT_FALSE(t.ok(31));
    EXPECT_EQ(t.x(31), 0);
    // A uniform picture: no texture at level 0, reported at [0, 0].
    std::vector<uint32_t> grey(320 * 240, 0xFF606060u);
    const Value flat = make_canvas_value(320, 240, grey);
    Track f = track(flat, flat, points_of({{100, 100}}));
    EXPECT_FALSE(f.ok(0));
    EXPECT_EQ(f.x(0), 0);
    EXPECT_EQ(f.y(0), 0);
    // tracked counts only the points that are ok.
    EXPECT_EQ(f.result.map_obj()->find("tracked")->payload.i, 0);
}

TEST(PointTrack, GreyHandleOfTheLastCall) {
    // Three frames of one steady motion: from a to b and from b to c the pattern moves by the same
    // (1.5, -0.75).
    const Value a = texture(300, 200), b = texture(300, 200, 1.5, -0.75), c = texture(300, 200, 3, -1.5);
    const Value pts = points_of({{60, 50}, {150, 100}, {240, 150}});
    Track first = track(a, b, pts);
    // This is the pyramid of b, the second picture of the first call. That is what a caller
    // following a video needs, since b is the first picture of the next call.
    const Value grey = *first.result.map_obj()->find("grey");
    Track fresh = track(b, c, pts);
    Track reused = track(b, c, pts, options({{"grey", grey}}));
    ASSERT_EQ(reused.err, "");
    EXPECT_EQ(reused.result.map_obj()->find("points")->render_text(), fresh.result.map_obj()->find("points")->render_text());
    EXPECT_EQ(reused.result.map_obj()->find("tracked")->payload.i, 3);
    // The handle is taken whatever picture it came from: a's pyramid in
    // place of b's tracks from a.
    Track from_a = track(b, c, pts, options({{"grey", *track(c, a, pts).result.map_obj()->find("grey")}}));
    EXPECT_EQ(from_a.result.map_obj()->find("points")->render_text(), track(a, c, pts).result.map_obj()->find("points")->render_text());
    // A handle of another size, nil, or another kind of handle: ignored.
    const Value other = *track(texture(200, 100), texture(200, 100), pts).result.map_obj()->find("grey");
    // The 10 x 10 texture is a canvas, a handle of another kind. All three fall back to building
    // the pyramid, with no error and the same result as the fresh call.
    for (Value g : {other, make_nil(), texture(10, 10)}) {
        Track t = track(b, c, pts, options({{"grey", g}}));
        EXPECT_EQ(t.err, "");
        EXPECT_EQ(t.result.map_obj()->find("points")->render_text(), fresh.result.map_obj()->find("points")->render_text());
    }
    // Fewer levels asked: the handle's depth no longer fits, and is dropped.
    Track shallow = track(b, c, pts, options({{"grey", grey}, {"levels", make_int(2)}}));
    EXPECT_EQ(shallow.result.map_obj()->find("points")->render_text(),
              track(b, c, pts, options({{"levels", make_int(2)}})).result.map_obj()->find("points")->render_text());
    // A value that is neither nil nor a handle is a mistake in the script and is reported, unlike
    // the handles that merely do not fit.
    Track bad = track(b, c, pts, options({{"grey", make_int(5)}}));
    EXPECT_TRUE(bad.result.is_nil());
    EXPECT_EQ(bad.err, "image_track(): grey wants the grey of the last call's result");
}

TEST(PointTrack, EmptyListAndBadArguments) {
    const Value a = texture(100, 80);
    Track e = track(a, a, points_of({}));
    ASSERT_EQ(e.err, "");
    // The prefix ends just before the grey entry, so the test does not depend on how a handle is
    // rendered.
    EXPECT_EQ(e.result.render_text().substr(0, 31), "{points: [], ok: [], tracked: 0");
    // The pyramid is handed back even with no points, so a later call can start from it.
    EXPECT_TRUE(e.result.map_obj()->find("grey")->extern_obj());
    struct Case {
        Value a, b, pts;
        const char* err;
    };
    const Case cases[] = {
            {a, texture(100, 81), points_of({}), "image_track() wants two pictures the same size"},
            {make_int(1), a, points_of({}), "image_track() expects a canvas handle as first argument"},
            {a, a, make_int(3), "image_track() wants a list of [x, y] points"},
            {a, a, make_list({make_list({make_real(1)})}), "image_track() wants each point as [x, y]"},
    };
    // Each failure must give both a nil result and its exact message. The first case has no points
    // at all, so picture sizes are compared even when there is nothing to track.
    for (const Case& c : cases) {
        Track t = track(c.a, c.b, c.pts);
        EXPECT_TRUE(t.result.is_nil());
        EXPECT_EQ(t.err, c.err);
    }
}
