// One 1920 x 1080 HDR frame finished with taa, dof, motion blur and bloom
// on: motion_ms + taa_ms + dof_ms + blur_ms + bloom_ms + post_ms (the
// resolve), as r3d_stats reports them, beside the same passes written in
// numpy over the same kind of frame (bench/r3d_post/post_peer.py). Several
// runs each; the ratio is our median / numpy's median.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "../common/peer_run.h"
#include "r3d/post/resolve.h"
#include "r3d/target.h"

using namespace ovex::userland::velth;

namespace {

constexpr int W = 1920, H = 1080, RUNS = 7;

}  // namespace

int main() {
    bench::print_load();
    auto tp = make_r3d_target();
    R3dTarget& t = *tp;
    t.width = W;
    t.height = H;
    t.hdr = true;
    t.focal = (W * 0.5) / std::tan(37.5 * std::numbers::pi / 180);
    const size_t n = static_cast<size_t>(W) * H;
    t.color.fill(n, 0);
    t.depth.fill(n, 0.0f);
    std::vector<float> colour(3 * n), history(3 * n);
    uint64_t s = 1;
    auto next = [&] {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>(static_cast<double>(s >> 11) * 0x1p-53);
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = static_cast<size_t>(y) * W + x;
            const bool bright = y % 37 == 0 && x % 41 == 0;
            for (int k = 0; k < 3; ++k) {
                colour[3 * i + k] = bright ? 30.0f : next() * 0.5f;
                history[3 * i + k] = next() * 0.5f;
            }
            t.depth[i] = y < H / 8
                             ? 0.0f
                             : static_cast<float>(1 / (2 + (x % 400) / 10.0 + (y % 300) / 20.0));
        }
    t.taa = t.dof_on = t.motion_blur_on = t.bloom_on = true;
    std::vector<double> ours;
    for (int run = 0; run <= RUNS; ++run) {
        t.hdr_color = colour;
        t.history = history;
        t.history_valid = true;
        t.prev_depth.assign(t.depth.data(), t.depth.data() + n);
        // The camera moved 0.2 m to the right since the frame before.
        t.prev_right = {0, -1, 0};
        t.prev_up = {0, 0, 1};
        t.prev_forward = {1, 0, 0};
        t.prev_position = {0, 0.2, 0};
        t.prev_focal = t.focal;
        t.prev_camera_valid = true;
        t.taa_jitter = {0, 0};
        t.frame_drawn = t.frame_has_camera = t.hdr_dirty = true;
        resolve(t);
        const double ms = t.motion_ms + t.taa_ms + t.dof_ms + t.blur_ms + t.bloom_ms + t.post_ms;
        if (run > 0) ours.push_back(ms);
        if (run == RUNS)
            std::printf(
                "r3d_post: last run motion %.2f taa %.2f dof %.2f blur %.2f bloom %.2f post %.2f "
                "ms\n",
                t.motion_ms, t.taa_ms, t.dof_ms, t.blur_ms, t.bloom_ms, t.post_ms);
    }
    std::printf("r3d_post: one %d x %d HDR frame, taa + dof + motion blur + bloom + resolve\n", W,
                H);
    std::printf("  ours ms:");
    for (double v : ours) std::printf(" %.2f", v);
    std::printf("  (median %.2f)\n", bench::median(ours));
    bench::report_against_numpy(
        ours, "/usr/bin/python3 " + bench::source_file("bench/r3d_post/post_peer.py") + " 5 2>/dev/null", 0.3);
    return 0;
}
