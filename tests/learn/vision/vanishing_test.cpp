// vanishing_points on the segments of a box scene projected through a
// known camera: the vertical point, the focal length and the up axis.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "learn/vision/vanishing.h"
#include "support/script.h"

using namespace ovex::userland::velth;

namespace {

using V3 = std::array<double, 3>;

// World z points up, and the camera stands 1.6 above the ground and 5 behind y = 0. The principal
// point is the middle of the 1024 x 768 picture.
struct View {
    double focal = 700, cx = 512, cy = 384;
    int32_t w = 1024, h = 768;
    std::array<V3, 3> rows;  // world to camera: right, down, forward
    V3 centre{0, -5, 1.6};
};

// Yaw turns from +y towards +x and a positive pitch looks down. The third axis is the cross
// product forward x right: with both angles 0, (0, 1, 0) x (1, 0, 0) = (0, 0, -1), which is down,
// as picture rows grow downwards.
View camera(double yaw_deg, double pitch_deg) {
    const double y = yaw_deg * std::numbers::pi / 180, p = pitch_deg * std::numbers::pi / 180;
    const V3 f{std::sin(y) * std::cos(p), std::cos(y) * std::cos(p), -std::sin(p)};
    const V3 r{std::cos(y), -std::sin(y), 0};
    const V3 d{f[1] * r[2] - f[2] * r[1], f[2] * r[0] - f[0] * r[2], f[0] * r[1] - f[1] * r[0]};
    View v;
    v.rows = {r, d, f};
    return v;
}

// Here w is the vertical pixel coordinate and v the view. A point nearer than 0.2 leaves u and w
// untouched, so they may be read only after a true result.
bool project(const View& v, const V3& X, double& u, double& w) {
    const V3 q{X[0] - v.centre[0], X[1] - v.centre[1], X[2] - v.centre[2]};
    double c[3];
    for (int i = 0; i < 3; ++i) c[i] = v.rows[size_t(i)][0] * q[0] + v.rows[size_t(i)][1] * q[1] + v.rows[size_t(i)][2] * q[2];
    if (c[2] < 0.2) return false;
    u = v.focal * c[0] / c[2] + v.cx, w = v.focal * c[1] / c[2] + v.cy;
    return u >= 0 && u < v.w && w >= 0 && w < v.h;
}

// The visible part of each world segment, as [x1, y1, x2, y2, 0], its ends
// moved by up to 0.7 px as a line finder's would be; the upright edges
// only `with_vertical`.
Value scene_segments(const View& v, bool with_vertical) {
    // The generator starts from the same seed in each call, so equal views give equal segments.
    // The seed must not be 0, from which these shifts never leave.
    uint32_t s = 99;
    auto jitter = [&s] {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        return (double(s % 1001) / 1000 - 0.5) * 1.4;
    };
    // The box has 15 edges along x, 8 along y and 12 upright ones, 35 in all or 23 without the
    // uprights.
    std::vector<std::pair<V3, V3>> world;
    for (double y : {2.0, 4.0, 6.0, 8.0, 10.0})
        for (double z : {0.0, 1.5, 3.0}) world.push_back({{-3, y, z}, {3, y, z}});
    for (double x : {-3.0, -1.0, 1.0, 3.0})
        for (double z : {0.0, 3.0}) world.push_back({{x, 2, z}, {x, 10, z}});
    if (with_vertical)
        for (double x : {-3.0, -1.0, 1.0, 3.0})
            for (double y : {2.0, 6.0, 10.0}) world.push_back({{x, y, 0}, {x, y, 3}});
    std::vector<Value> out;
    for (auto& [a, b] : world) {
        int first = -1, last = -1;
        double pu[201], pv[201];
        // Each edge is sampled at 201 points, and only the first and last visible ones are kept.
        // That is enough because the visible region is convex, so the visible part of a straight
        // edge has no gaps.
        for (int k = 0; k <= 200; ++k) {
            const double t = k / 200.0;
            const V3 X{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
            if (project(v, X, pu[k], pv[k])) {
                if (first < 0) first = k;
                last = k;
            }
        }
        // The test for first < 0 must stand first, since it guards the indexing. Pieces under 30
        // px are dropped: with each coordinate moved by up to 0.7 px, their direction would be too
        // uncertain.
        if (first < 0 || std::hypot(pu[last] - pu[first], pv[last] - pv[first]) < 30) continue;
        out.push_back(make_list({make_real(pu[first] + jitter()), make_real(pv[first] + jitter()),
                                 make_real(pu[last] + jitter()), make_real(pv[last] + jitter()), make_real(0)}));
    }
    return make_list(std::move(out));
}

// A nil opts leaves the argument out altogether. Without an err pointer the call is expected to
// raise no message; with one, the caller judges it.
Value vanish(const View& v, Value segs, Value opts = make_nil(), std::string* err = nullptr) {
    velth_test::ScriptVm vm;
    std::vector<Value> args = {segs, make_int(v.w), make_int(v.h)};
    if (!opts.is_nil()) args.push_back(opts);
    std::string e;
    Value r = vanishing_points_builtin(*vm.vm, args, e);
    if (err) *err = e;
    else EXPECT_EQ(e, "");
    return r;
}

// m must be a map. The result refers into it, so m has to outlive the reference. An absent key
// gives the shared default Value, which is static so that the reference stays valid.
const Value& key(const Value& m, const char* k) {
    static const Value missing;
    const Value* v = m.map_obj()->find(k);
    return v ? *v : missing;
}

}  // namespace

TEST(VanishingPoints, BoxSceneGivesFocalAndUpAxis) {
    const View v = camera(25, 20);
    const Value segs = scene_segments(v, true);
    // This guards the scene and not the solver: at least 25 of the 35 edges must be visible and
    // long enough.
    ASSERT_GE(segs.list_obj()->items.size(), 25u);
    Value r = vanish(v, segs);
    ASSERT_EQ(key(r, "points").list_obj()->items.size(), 3u);
    ASSERT_FALSE(key(r, "vertical").is_nil());
    ASSERT_FALSE(key(r, "horizontal").is_nil());
    // The vertical point's position against the camera's own.
    const Value& vp = key(r, "points").list_obj()->items[size_t(key(r, "vertical").payload.i)];
    const auto& at = key(vp, "at").list_obj()->items;
    const V3 up{0, 0, 1};
    double tu = 0, tv = 0;
    {
        double c[3];
        // A direction is projected like a point but without subtracting the camera's centre, which
        // has no effect at infinity. For a pitch of 20 degrees the point is (512, 384 + 700 x cos
        // 20 / sin 20), about (512, 2307), far below the picture.
        for (int i = 0; i < 3; ++i) c[i] = v.rows[size_t(i)][2];
        tu = v.focal * c[0] / c[2] + v.cx, tv = v.focal * c[1] / c[2] + v.cy;
    }
    // "at" is homogeneous, so its first two entries are divided by the third. The tolerance is 1
    // percent of the distance from the picture's centre, about 19 px here.
    EXPECT_NEAR(at[0].payload.r / at[2].payload.r, tu, 0.01 * std::hypot(tu - v.cx, tv - v.cy));
    EXPECT_NEAR(at[1].payload.r / at[2].payload.r, tv, 0.01 * std::hypot(tu - v.cx, tv - v.cy));
    EXPECT_EQ(key(r, "focal_from").render_text(), "lines");
    EXPECT_NEAR(key(r, "focal").payload.r, v.focal, 0.02 * v.focal);
    const auto& rot = key(r, "rot").list_obj()->items;
    ASSERT_EQ(rot.size(), 9u);
    // Column 2 is the scene's up axis in the camera; the camera's rows give
    // the true one.
    double dotp = 0;
    for (int i = 0; i < 3; ++i) dotp += rot[size_t(3 * i + 2)].payload.r * v.rows[size_t(i)][2] * up[2];
    // Rounding can lift the product of two unit vectors just above 1, where acos gives NaN. An
    // axis of the wrong sign would show as about 180 degrees.
    const double angle = std::acos(std::min(1.0, dotp)) * 180 / std::numbers::pi;
    EXPECT_LT(angle, 1.0);
    std::printf("box scene: focal %.2f (true %.0f), up axis off by %.4f deg\n", key(r, "focal").payload.r, v.focal, angle);
    // Equal input, equal answer; the key order of the result.
    EXPECT_EQ(vanish(v, segs).render_text(), r.render_text());
    EXPECT_EQ(r.render_text().substr(0, 9), "{points: ");
    const std::string text = r.render_text();
    EXPECT_LT(text.find("vertical:"), text.find("horizontal:"));
    EXPECT_LT(text.find("horizontal:"), text.find("focal:"));
    EXPECT_LT(text.find("focal:"), text.find("focal_from:"));
    EXPECT_LT(text.find("focal_from:"), text.find("rot:"));
}

TEST(VanishingPoints, GivenFocalAndNoVertical) {
    const View v = camera(25, 20);
    auto opts = new_map();
    // 650 differs from the true 700 on purpose, so the result shows that the given value wins over
    // the one the lines would yield.
    opts->set("focal", make_real(650));
    Value g = vanish(v, scene_segments(v, true), make_map_value(opts));
    EXPECT_EQ(key(g, "focal").payload.r, 650);
    EXPECT_EQ(key(g, "focal_from").render_text(), "given");
    EXPECT_EQ(key(g, "rot").list_obj()->items.size(), 9u);
    // Only the scene's horizontal edges: no vertical point, so no focal
    // length and no rotation; horizontal is the strongest point.
    Value n = vanish(v, scene_segments(v, false));
    EXPECT_TRUE(key(n, "vertical").is_nil());
    EXPECT_TRUE(key(n, "focal").is_nil());
    EXPECT_TRUE(key(n, "rot").is_nil());
    // Looked up directly, because through key() an absent entry could not be told from a stored
    // nil.
    EXPECT_TRUE(n.map_obj()->find("focal_from") == nullptr);
    const auto& pts = key(n, "points").list_obj()->items;
    ASSERT_GE(pts.size(), 2u);
    const int64_t hz = key(n, "horizontal").payload.i;
    // "horizontal" is an index into points, and no point may have more support than the one it
    // names.
    for (const Value& p : pts) EXPECT_LE(key(p, "support").payload.r, key(pts[size_t(hz)], "support").payload.r);
}

TEST(VanishingPoints, FewSegmentsAndBadArguments) {
    const View v = camera(25, 20);
    // Malformed entries are skipped; two segments cannot make a point.
    Value few = make_list({make_list({make_real(1), make_real(2), make_real(300), make_real(40)}), make_int(3),
                           make_list({make_real(5)}), make_list({make_real(7), make_real(9), make_real(7.5), make_real(9)}),
                           make_list({make_real(10), make_real(300), make_real(400), make_real(330)})});
    Value r = vanish(v, few);
    EXPECT_TRUE(key(r, "points").list_obj()->items.empty());
    EXPECT_TRUE(key(r, "vertical").is_nil());
    EXPECT_TRUE(key(r, "horizontal").is_nil());
    EXPECT_TRUE(key(r, "rot").is_nil());
    std::string err;
    {
        // The builtin is called directly here, because vanish takes the picture size from the view
        // and could not pass a string as the width.
        velth_test::ScriptVm vm;
        std::vector<Value> args = {make_int(1), make_int(10), make_int(10)};
        EXPECT_TRUE(vanishing_points_builtin(*vm.vm, args, err).is_nil());
        EXPECT_EQ(err, "vanishing_points() wants image_lines' list");
        args = {make_list({}), make_string("wide"), make_int(10)};
        // Cleared so that the last check sees only the second call's message.
        err.clear();
        EXPECT_TRUE(vanishing_points_builtin(*vm.vm, args, err).is_nil());
        EXPECT_FALSE(err.empty());
    }
}
