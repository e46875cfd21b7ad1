// image_track of the peer's good corners on a photo against its copy
// shifted by (2.5, 1.25) pixels, beside the peer's pyramidal tracker on the
// same points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "learn/vision/point_track.h"
#include "vision_fixtures.h"
#include "run_process.h"
#include "support/oracle.h"
#include "support/script.h"
#include "ui/canvas/canvas.h"

using namespace ovex::userland::velth;

namespace {

// Writes a 480 x 360 piece of the photo and its shifted copy as RGB bytes;
// prints each corner with the peer's tracked position and status.
const char* kShift =
        "import sys, numpy as np, cv2, skimage.data\n"
        "cv2.setNumThreads(1)\n"
        "a = np.ascontiguousarray(skimage.data.astronaut()[60:420, 16:496])\n"
        "M = np.float64([[1, 0, 2.5], [0, 1, 1.25]])\n"
        "b = cv2.warpAffine(a, M, (480, 360), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)\n"
        "for img, path in ((a, sys.argv[1]), (b, sys.argv[2])):\n"
        "    with open(path, 'wb') as f:\n"
        "        f.write(img.tobytes())\n"
        "ga, gb = cv2.cvtColor(a, cv2.COLOR_RGB2GRAY), cv2.cvtColor(b, cv2.COLOR_RGB2GRAY)\n"
        "mask = np.zeros_like(ga); mask[20:-20, 20:-20] = 255\n"
        "p = cv2.goodFeaturesToTrack(ga, 150, 0.01, 8, mask=mask)\n"
        "q, st, _ = cv2.calcOpticalFlowPyrLK(ga, gb, p, None, winSize=(15, 15), maxLevel=3)\n"
        "for (x, y), (u, v), s in zip(p.reshape(-1, 2), q.reshape(-1, 2), st.ravel()):\n"
        "    print('%.6f %.6f %.6f %.6f %d' % (x, y, u, v, s))\n";

// Takes a copy because it sorts. An even count gives the upper middle value, and an empty list
// gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

TEST(PointTrackPeer, ShiftedPhotoLikeThePeer) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import skimage.data'");
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import cv2'");
    // One stem names all three temporary files: the script and the two pictures it writes.
    const std::string stem = velth_test::temp_path("velth-shift");
    const std::string script = stem + ".py", pa = stem + "-a.rgb", pb = stem + "-b.rgb";
    {
        std::ofstream f(script);
        f << kShift;
    }
    // The pictures come back through the files named in the two arguments, while the corners come
    // back as text on standard output.
    auto out = velth_test::run_oracle("/usr/bin/python3 " + script + " " + pa + " " + pb);
    std::remove(script.c_str());
    ASSERT_TRUE(out.has_value());
    const int32_t w = 480, h = 360;
    auto a = vision_test::read_rgb(pa, size_t(w) * size_t(h)), b = vision_test::read_rgb(pb, size_t(w) * size_t(h));
    // Both pictures are removed before the checks below, since a failing ASSERT leaves the test at
    // once and would leave them behind.
    std::remove(pa.c_str());
    std::remove(pb.c_str());
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    std::istringstream lines(*out);
    std::vector<Value> pts;
    std::vector<double> xs, ys, peer_err;
    double x, y, u, v;
    int st;
    // One corner per line: its place in the first picture, where the peer found it in the second,
    // and the peer's status flag.
    while (lines >> x >> y >> u >> v >> st) {
        pts.push_back(make_list({make_real(x), make_real(y)}));
        xs.push_back(x), ys.push_back(y);
        // The error is the distance from the known shift. A corner at x = 100 found at 102.53,
        // with y exact, is off by 0.03. Corners the peer lost are left out of its median, but they
        // stay in pts.
        if (st) peer_err.push_back(std::hypot(u - x - 2.5, v - y - 1.25));
    }
    // The script asks for at most 150 corners, so this wants the full number; the bound on good
    // further down counts on it.
    ASSERT_EQ(pts.size(), 150u);

    velth_test::ScriptVm vm;
    std::string err;
    // The pixel vectors are moved into the canvases, so from here on the pictures are reached only
    // through args.
    std::vector<Value> args = {make_canvas_value(w, h, std::move(a)), make_canvas_value(w, h, std::move(b)),
                               make_list(pts)};
    Value r = image_track_builtin(*vm.vm, args, err);
    ASSERT_TRUE(err.empty()) << err;
    // These are references into the lists held by r, so r has to outlive them.
    const auto& got = r.map_obj()->find("points")->list_obj()->items;
    const auto& ok = r.map_obj()->find("ok")->list_obj()->items;
    size_t good = 0;
    std::vector<double> ours;
    for (size_t i = 0; i < pts.size(); ++i) {
        // A lost point's position is no measurement, so it counts neither as good nor in the
        // median.
        if (!ok[i].as_bool()) continue;
        const double e = std::hypot(got[i].list_obj()->items[0].payload.r - xs[i] - 2.5,
                                    got[i].list_obj()->items[1].payload.r - ys[i] - 1.25);
        ours.push_back(e);
        good += e < 0.1;
    }
    const double m_ours = median(ours), m_peer = median(peer_err);
    std::printf("shifted photo: %zu of 150 ok within 0.1 px (%lld tracked), median error %.4f px; peer %zu tracked, "
                "median error %.4f px\n",
                good, (long long)r.map_obj()->find("tracked")->payload.i, m_ours, peer_err.size(), m_peer);
    // 135 of 150 is 90 percent of the corners within a tenth of a pixel.
    EXPECT_GE(good, 135u);
    // The bound is relative: the picture was resampled by warpAffine, so even a good tracker shows
    // some error, and the peer's median tells how much is usual here.
    EXPECT_LE(m_ours, 2 * m_peer);

    // The grey of this call as the first pyramid of the same pair again.
    auto opts = new_map();
    opts->set("grey", *r.map_obj()->find("grey"));
    // The grey in a result belongs to that call's second picture, here args[1]. Passing args[1] as
    // the first picture makes the handle stand for just the pyramid the plain call builds, so both
    // calls must agree.
    std::vector<Value> again = {args[1], args[1], make_list(pts), make_map_value(opts)};
    std::vector<Value> plain = {args[1], args[1], make_list(pts)};
    Value with = image_track_builtin(*vm.vm, again, err), without = image_track_builtin(*vm.vm, plain, err);
    // Rendered text is compared so that nested lists are checked in one go; the grey handle itself
    // is left out.
    for (const char* key : {"points", "ok", "tracked"})
        EXPECT_EQ(with.map_obj()->find(key)->render_text(), without.map_obj()->find(key)->render_text()) << key;
}
