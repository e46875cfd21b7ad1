// The sky table rebuilt after a sun move, then the aerial-perspective
// volume and the air pass over a 1280 x 720 frame (what a frame with a
// camera reports as air_ms), beside the numpy port of the same model
// computing the same 192 x 108 table and 32^3 volume. Several runs each; the
// ratio is our median / numpy's median (below 1.0 is faster).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/peer_run.h"
#include "r3d/sky/atmosphere.h"
#include "r3d/sky/sky.h"
#include "r3d/target.h"

using namespace ovex::userland::velth;

namespace {

constexpr int W = 1280, H = 720, RUNS = 7;
constexpr double F = 640, CAM_Z = 2;

}  // namespace

int main() {
    bench::print_load();
    auto tp = make_r3d_target();
    R3dTarget& t = *tp;
    t.width = W;
    t.height = H;
    t.hdr = true;
    t.focal = F;
    const size_t n = static_cast<size_t>(W) * H;
    t.color.fill(n, 0);
    t.depth.fill(n, 0.0f);
    t.hdr_color.assign(n * 3, 0.2f);
    // Ground below the horizon, far geometry above it: every pixel drawn.
    for (int y = 0; y < H; ++y) {
        const double dy = (y + 0.5 - H * 0.5) / F;
        const double z = dy > 0.001 ? std::min(CAM_Z / dy, 20000.0) : 20000.0;
        for (int x = 0; x < W; ++x) t.depth[static_cast<size_t>(y) * W + x] = static_cast<float>(1 / z);
    }
    t.view_to_world[11] = CAM_Z;
    t.sun_on = true;
    t.air = std::make_shared<R3dAir>();
    std::vector<double> ours;
    for (int run = 0; run <= RUNS; ++run) {
        const double a = 0.3 + 0.01 * run;
        t.sun_dir = {std::cos(a) * 0.8, std::sin(a) * 0.8, 0.6};
        if (run == 0) update_sky(t);  // the fixed tables, built once per atmosphere
        t.sun_dir = {std::cos(a + 0.005) * 0.8, std::sin(a + 0.005) * 0.8, 0.6};
        const auto t0 = std::chrono::steady_clock::now();
        update_sky(t);
        air_volume(t);
        air_pass(t);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (run > 0) ours.push_back(ms);
    }
    std::printf("r3d_sky: update_sky after a sun move + air volume + air pass, %d x %d\n", W, H);
    std::printf("  ours ms:");
    for (double v : ours) std::printf(" %.2f", v);
    std::printf("  (median %.2f, sky builds %llu)\n", bench::median(ours),
                static_cast<unsigned long long>(t.air->sky_version));
    bench::report_against_numpy(
        ours, "/usr/bin/python3 " + bench::source_file("bench/r3d_sky/sky_peer.py") + " 5 2>/dev/null", 0.25);
    return 0;
}
