// homography_fit: inliers among outliers, the early stops, determinism,
// the frame shift, plausibility; the fit against OpenCV's.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "learn/vision/ransac.h"
#include "support/oracle.h"
#include "support/script.h"
#include "vision_fixtures.h"
#include "run_process.h"

using namespace ovex::userland::velth;

namespace {

using vision_test::script_points;

// The divisor stays positive over the 640 x 480 frame: 1 at the origin, 1.256 at (640, 0) and
// 0.904 at (0, 480). No point of the frame is therefore thrown to infinity or folded over.
const Homography kTrue = {0.9, 0.05, 30, -0.08, 1.1, 12, 0.0004, -0.0002, 1};

// The matrix is stored row by row and the result divided by the third row's value, which must not
// be 0. Under kTrue the origin goes to (30, 12).
Point2 map_through(const Homography& h, Point2 p) {
    double w = h[6] * p.x + h[7] * p.y + h[8];
    return {(h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w};
}

// a[j] and b[j] belong together. The inlier indices are in rising order, so they can be compared
// directly with the script's agree list.
struct Pairs {
    std::vector<Point2> a, b;
    std::vector<int64_t> inliers;
};

// 100 pairs in a 640 x 480 frame shifted by `offset`; every pair whose
// index is 2 or 4 mod 5 is an outlier, 40 in all.
Pairs pairs(double offset) {
    Pairs p;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> x(0, 640), y(0, 480), far(-300, 300);
    for (int j = 0; j < 100; ++j) {
        // Braces evaluate from left to right, so x is drawn before y and the sequence from the
        // fixed seed is well defined.
        Point2 s = {x(rng), y(rng)};
        Point2 d = map_through(kTrue, s);
        // An outlier lands 40 to 340 px to the right of its true place and up to 300 px above or
        // below it.
        if (j % 5 == 2 || j % 5 == 4) d = {d.x + 40 + std::fabs(far(rng)), d.y + far(rng)};
        else p.inliers.push_back(j);
        // Only a is shifted, and b was computed from the unshifted point. The fitted matrix must
        // therefore take the shift back out before it maps.
        p.a.push_back({s.x + offset, s.y + offset});
        p.b.push_back(d);
    }
    return p;
}

struct Fit {
    bool found = false;
    Homography h{};
    int64_t inliers = -1;
    std::vector<int64_t> agree;
};

// The options text must bring its own leading comma. When the script's value is not a map, the
// default Fit comes back, with found false and inliers -1.
Fit fit(const std::vector<Point2>& a, const std::vector<Point2>& b, const std::string& options = "") {
    velth_test::ScriptVm vm;
    auto r = vm.run("homography_fit(" + script_points(a) + ", " + script_points(b) + options + ")", "<t>", true);
    Fit f;
    EXPECT_TRUE(r.ok) << r.error;
    const MapObj* m = r.value.map_obj();
    if (!m) return f;
    // The count and the two end keys pin the shape of the result map, which scripts can see.
    EXPECT_EQ(m->entries.size(), 4u);
    EXPECT_EQ(m->entries[0].key, "found");
    EXPECT_EQ(m->entries[3].key, "agree");
    f.found = m->find("found")->payload.b != 0;
    const auto& h = m->find("h")->list_obj()->items;
    for (size_t i = 0; i < 9; ++i) f.h[i] = h[i].payload.r;
    f.inliers = m->find("inliers")->payload.i;
    for (const Value& v : m->find("agree")->list_obj()->items) f.agree.push_back(v.payload.i);
    return f;
}

}  // namespace

TEST(HomographyFit, FindsTheInliersAmongOutliers) {
    for (double offset : {0.0, 5000.0}) {  // far from the origin, h applies to the points as given
        Pairs p = pairs(offset);
        Fit f = fit(p.a, p.b);
        EXPECT_TRUE(f.found) << offset;
        EXPECT_EQ(f.inliers, 60);
        EXPECT_EQ(f.agree, p.inliers);
        EXPECT_EQ(f.h[8], 1.0);
        // The mappings are compared at the frame's corners and not entry by entry, because with an
        // offset of 5000 the fitted matrix rightly differs from kTrue.
        for (Point2 c : {Point2{0, 0}, Point2{640, 0}, Point2{640, 480}, Point2{0, 480}}) {
            Point2 want = map_through(kTrue, c), got = map_through(f.h, {c.x + offset, c.y + offset});
            EXPECT_LT(std::hypot(got.x - want.x, got.y - want.y), 1e-6) << offset;
        }
        // The second run uses a new machine and must agree to the last bit, so the sampling may
        // not depend on a clock or on earlier calls.
        Fit again = fit(p.a, p.b);
        EXPECT_EQ(again.h, f.h);
        EXPECT_EQ(again.agree, f.agree);
    }
}

TEST(HomographyFit, EarlyStopsAndOptions) {
    // Three pairs are too few for a homography, which needs four. That is an ordinary answer and
    // not an error: found is false, h is the identity and agree is empty.
    Fit none = fit({{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 0}, {1, 1}});
    EXPECT_FALSE(none.found);
    EXPECT_EQ(none.h, (Homography{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(none.inliers, 0);
    EXPECT_TRUE(none.agree.empty());

    std::vector<Point2> sq = {{0, 0}, {100, 0}, {100, 80}, {0, 80}}, to;
    for (Point2 s : sq) to.push_back(map_through(kTrue, s));
    Fit four = fit(sq, to, ", {min_inliers: 4}");
    EXPECT_TRUE(four.found);
    Fit strict = fit(sq, to);  // the default minimum of 8 is out of reach
    EXPECT_FALSE(strict.found);
    // A fit short of the minimum still reports which pairs agree.
    EXPECT_EQ(strict.agree, (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(fit(sq, to, ", {min_inliers: 2}").found, true);  // counts as 4
    EXPECT_EQ(fit(sq, to, ", [1, 2]").found, false);            // not a map: defaults
}

TEST(HomographyFit, PlausibilityRejectsMirrorsFoldsAndCollapse) {
    const Homography id = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_TRUE(homography_plausible(id, 100, 100));
    // x goes to 100 - x, so the frame covers itself exactly and only the reversed order of its
    // corners gives the mirror away.
    EXPECT_FALSE(homography_plausible({-1, 0, 100, 0, 1, 0, 0, 0, 1}, 100, 100));  // mirror
    EXPECT_FALSE(homography_plausible({0.01, 0, 0, 0, 0.01, 0, 0, 0, 1}, 100, 100));  // a ten-thousandth of the area
    // The divisor is 1 - 0.02 x, which reaches 0 at x = 50, the middle of the frame.
    EXPECT_FALSE(homography_plausible({1, 0, 0, 0, 1, 0, -0.02, 0, 1}, 100, 100));  // the horizon crosses the frame

    velth_test::ScriptVm vm;
    auto bad = vm.run("homography_fit([[0, 0]], [])");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("homography_fit() wants as many b points as a points"), std::string::npos) << bad.error;
    bad = vm.run("homography_fit(1, [])");
    EXPECT_NE(bad.error.find("homography_fit() wants a list of [x, y] points"), std::string::npos) << bad.error;
}

TEST(HomographyFitPeer, AgreesWithFindHomography) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    const std::string peer = "/usr/bin/python3 -c 'import cv2, numpy'";
    VELTH_REQUIRE_ORACLE(peer);
    Pairs p = pairs(0);
    std::ostringstream in;
    in.precision(17);
    for (size_t j = 0; j < p.a.size(); ++j) in << p.a[j].x << ' ' << p.a[j].y << ' ' << p.b[j].x << ' ' << p.b[j].y << '\n';
    std::string path = velth_test::temp_path("velth-ransac") + ".py";
    {
        std::ofstream f(path);
        f << "import sys, numpy as np, cv2\n"
             "d = np.loadtxt(sys.stdin)\n"
             "H, _ = cv2.findHomography(np.ascontiguousarray(d[:, :2]), np.ascontiguousarray(d[:, 2:]), cv2.RANSAC, 3.0)\n"
             "print(' '.join(repr(float(x)) for x in H.flatten()))\n";
    }
    auto out = velth_test::run_oracle("/usr/bin/python3 " + path, in.str());
    std::remove(path.c_str());
    ASSERT_TRUE(out.has_value());
    std::istringstream res(*out);
    Homography theirs{};
    for (double& x : theirs) ASSERT_TRUE(res >> x);
    Fit f = fit(p.a, p.b);
    for (Point2 c : {Point2{0, 0}, Point2{640, 0}, Point2{640, 480}, Point2{0, 480}}) {
        Point2 want = map_through(theirs, c), got = map_through(f.h, c);
        // The bound is much looser than the 1e-6 against the true mapping, because two separate
        // solvers are compared here.
        EXPECT_LT(std::hypot(got.x - want.x, got.y - want.y), 0.01);
    }
}
