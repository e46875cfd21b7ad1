// Rectifies a quadrilateral of a 4000 x 3000 picture into 2000 x 1500.
// Usage: bench_vision_geometry            our time
//        bench_vision_geometry --peer MS  our time beside the peer's and the ratio
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../common/best_time.h"
#include "learn/vision/homography.h"
#include "learn/vision/rectify.h"

using namespace ovex::userland::velth;

int main(int argc, char** argv) {
    const int sw = 4000, sh = 3000, w = 2000, h = 1500;
    std::vector<uint32_t> src(size_t(sw) * size_t(sh));
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (auto& p : src) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        p = uint32_t(s) | 0xFF000000u;
    }
    // The quad of the peer's script (run.sh): keep the two in step.
    Point2 rect[4] = {{0, 0}, {double(w), 0}, {double(w), double(h)}, {0, double(h)}};
    Point2 quad[4] = {{412, 287}, {3590, 140}, {3810, 2790}, {230, 2600}};
    Homography m{};
    if (!homography_from_4(rect, quad, m)) return 1;
    size_t sink = 0;
    double best = bench::best_seconds([&] { sink += rectify_pixels(src, sw, sh, m, w, h)[size_t(w) * 700 + 900]; }, 2.0, 20);
    double ours = best * 1000;
    std::printf("image_rectify 4000x3000 -> 2000x1500: %.1f ms (check %zu)\n", ours, sink & 1);
    if (argc == 3 && std::strcmp(argv[1], "--peer") == 0) {
        double peer = std::atof(argv[2]);
        std::printf("peer: %.1f ms   ratio ours/peer: %.2f\n", peer, ours / peer);
    }
    return 0;
}
