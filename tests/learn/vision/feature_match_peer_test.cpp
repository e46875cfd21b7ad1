// image_features and image_match on a real photograph and its perspective
// warp, beside the peer's oriented corner features, brute-force matching
// and homography fit on the same pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "learn/vision/feature_match.h"
#include "learn/vision/features.h"
#include "vision_fixtures.h"
#include "run_process.h"
#include "support/oracle.h"
#include "support/script.h"
#include "ui/canvas/canvas.h"

using namespace ovex::userland::velth;

namespace {

// Writes the photo and its warp as RGB bytes to argv[1] and argv[2]; prints
// the size, the true homography and the peer's.
const char* kPair =
        "import sys, numpy as np, cv2, skimage.data\n"
        "cv2.setNumThreads(1)\n"
        "a = cv2.cvtColor(skimage.data.astronaut(), cv2.COLOR_RGB2BGR)\n"
        "h, w = a.shape[:2]\n"
        "src = np.float32([[0, 0], [w - 1, 0], [w - 1, h - 1], [0, h - 1]])\n"
        "dst = np.float32([[30, 12], [w - 50, 40], [w - 20, h - 35], [8, h - 10]])\n"
        "H = cv2.getPerspectiveTransform(src, dst)\n"
        "b = cv2.warpPerspective(a, H, (w, h), flags=cv2.INTER_LINEAR)\n"
        "for img, path in ((a, sys.argv[1]), (b, sys.argv[2])):\n"
        "    with open(path, 'wb') as f:\n"
        "        f.write(cv2.cvtColor(img, cv2.COLOR_BGR2RGB).tobytes())\n"
        "print(w, h)\n"
        "print(' '.join('%.12g' % x for x in H.ravel()))\n"
        "orb = cv2.ORB_create(800)\n"
        "ka, da = orb.detectAndCompute(cv2.cvtColor(a, cv2.COLOR_BGR2GRAY), None)\n"
        "kb, db = orb.detectAndCompute(cv2.cvtColor(b, cv2.COLOR_BGR2GRAY), None)\n"
        "m = cv2.BFMatcher(cv2.NORM_HAMMING, crossCheck=True).match(da, db)\n"
        "pa = np.float32([ka[x.queryIdx].pt for x in m]); pb = np.float32([kb[x.trainIdx].pt for x in m])\n"
        "P, inl = cv2.findHomography(pa, pb, cv2.RANSAC, 3.0)\n"
        "print(len(m), int(inl.sum()), ' '.join('%.12g' % x for x in P.ravel()))\n";

// The worst distance between where two homographies send the corners.
double corner_error(const double* a, const double* b, double w, double h) {
    // Homographies are nine numbers by rows. Dividing by z cancels any common factor, so a matrix
    // and its double send a corner to the same point and neither argument has to be scaled first.
    // The corners are those the script used to define the warp.
    double worst = 0;
    for (auto [x, y] : {std::pair{0.0, 0.0}, {w - 1, 0.0}, {w - 1, h - 1}, {0.0, h - 1}}) {
        double pa[2], pb[2];
        for (auto [m, p] : {std::pair{a, pa}, {b, pb}}) {
            const double z = m[6] * x + m[7] * y + m[8];
            p[0] = (m[0] * x + m[1] * y + m[2]) / z, p[1] = (m[3] * x + m[4] * y + m[5]) / z;
        }
        worst = std::max(worst, std::hypot(pa[0] - pb[0], pa[1] - pb[1]));
    }
    return worst;
}

}  // namespace

TEST(FeatureMatchPeer, PhotoAndItsWarpGiveTheTrueHomography) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import skimage.data'");
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import cv2'");
    // The script and the two pictures share one stem, so the three names differ only in their
    // endings.
    const std::string stem = velth_test::temp_path("velth-warp");
    const std::string script = stem + ".py", pa = stem + "-a.rgb", pb = stem + "-b.rgb";
    {
        std::ofstream f(script);
        f << kPair;
    }
    // The script prints the size, the nine numbers of the true homography, then the peer's match
    // count, inlier count and nine numbers. The reads below must keep that order.
    auto out = velth_test::run_oracle("/usr/bin/python3 " + script + " " + pa + " " + pb);
    std::remove(script.c_str());
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    int32_t w = 0, h = 0;
    lines >> w >> h;
    double truth[9], peer[9];
    size_t peer_matches = 0, peer_inliers = 0;
    for (double& x : truth) lines >> x;
    lines >> peer_matches >> peer_inliers;
    for (double& x : peer) lines >> x;
    auto a = vision_test::read_rgb(pa, size_t(w) * size_t(h)), b = vision_test::read_rgb(pb, size_t(w) * size_t(h));
    // The pictures are in memory by now, so the files go before an assertion can end the test.
    std::remove(pa.c_str());
    std::remove(pb.c_str());
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());

    velth_test::ScriptVm vm;
    std::string err;
    // The pixels are moved into the canvases, so a and b must not be used after this line.
    std::vector<Value> fa = {make_canvas_value(w, h, std::move(a))}, fb = {make_canvas_value(w, h, std::move(b))};
    // The photo comes first and the warp second, so the homography found runs from photo to warp,
    // as the true one does. Swapped, it would be the inverse and the corner error would be
    // meaningless.
    std::vector<Value> args = {image_features_builtin(*vm.vm, fa, err), image_features_builtin(*vm.vm, fb, err)};
    ASSERT_TRUE(err.empty()) << err;
    Value r = image_match_builtin(*vm.vm, args, err);
    ASSERT_TRUE(err.empty()) << err;
    const MapObj* m = r.map_obj();
    // Asserted before h is read, since the numbers below are taken from the map without further
    // checks.
    ASSERT_TRUE(m->find("found")->as_bool());
    double ours[9];
    for (size_t i = 0; i < 9; ++i) ours[i] = m->find("h")->list_obj()->items[i].payload.r;
    const double e_ours = corner_error(ours, truth, w, h), e_peer = corner_error(peer, truth, w, h);
    std::printf("astronaut warp: ours %lld matches, %lld inliers, corner error %.3f px; peer %zu matches, %zu inliers, "
                "corner error %.3f px\n",
                (long long)m->find("matches")->payload.i, (long long)m->find("inliers")->payload.i, e_ours, peer_matches,
                peer_inliers, e_peer);
    // Only our own error is held to a limit, in pixels at the worst corner. The peer's figures are
    // printed for comparison and cannot fail the test.
    EXPECT_LT(e_ours, 2.0);
    EXPECT_GE(m->find("inliers")->payload.i, 50);
    // The pairs listed are the inliers alone, not every match.
    EXPECT_EQ(size_t(m->find("inliers")->payload.i), m->find("pairs")->list_obj()->items.size());

    // The photo's features against themselves: every descriptor that occurs
    // once matches its own point.
    const Value& fa_map = args[0];
    std::map<std::string, int> seen;
    const auto& desc = fa_map.map_obj()->find("desc")->bytes_obj()->data;
    // Each descriptor takes 32 bytes. A string built from a range keeps zero bytes, so it serves
    // as a map key for raw data.
    for (size_t k = 0; k * 32 < desc.size(); ++k) ++seen[std::string(desc.begin() + long(32 * k), desc.begin() + long(32 * k + 32))];
    size_t unique = 0;
    // A descriptor held by two points has two equally good partners and is not matched at all.
    // With counts of 1, 1 and 2, for example, four descriptors give two matches.
    for (auto& [d, count] : seen) unique += count == 1;
    std::vector<Value> same = {fa_map, fa_map};
    Value self = image_match_builtin(*vm.vm, same, err);
    ASSERT_TRUE(err.empty()) << err;
    EXPECT_EQ(size_t(self.map_obj()->find("matches")->payload.i), unique);
    size_t in_place = 0;
    for (const Value& p : self.map_obj()->find("pairs")->list_obj()->items) {
        const auto& q = p.list_obj()->items;
        // A pair is x and y in the first picture, then x and y in the second. Both sides come from
        // the same feature map, so equal points are equal to the last bit.
        in_place += q[0].payload.r == q[2].payload.r && q[1].payload.r == q[3].payload.r;
    }
    // As pairs lists inliers, this also requires that every match against itself be an inlier.
    EXPECT_EQ(in_place, unique);
    std::printf("astronaut against itself: %zu of %zu descriptors unique, %lld matches, %zu in place\n", unique,
                desc.size() / 32, (long long)self.map_obj()->find("matches")->payload.i, in_place);
}
