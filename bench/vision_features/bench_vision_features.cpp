// image_features of a 1024 x 1024 photo (max_side 1024, 800 points), and
// image_match of the photo's features against themselves.
// Usage: bench_vision_features PHOTO.rgb            our times
//        bench_vision_features PHOTO.rgb --peer MS  beside the peer's detect-and-describe time
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../common/best_time.h"
#include "learn/vision/feature_match.h"
#include "learn/vision/features.h"

using namespace ovex::userland::velth;

// Loads the photo, times detection, then times matching on the keypoints that detection left
// behind, so the two measurements must stay in this order.
int main(int argc, char** argv) {
    const int32_t w = 1024, h = 1024;
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_vision_features PHOTO.rgb [--peer MS]\n");
        return 64;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size must be exactly 1024 * 1024 * 3 = 3,145,728 bytes, because the packing loop indexes
    // rgb without further checks.
    if (rgb.size() != size_t(w) * size_t(h) * 3) {
        std::fprintf(stderr, "%s: not %d x %d RGB bytes\n", argv[1], w, h);
        return 1;
    }
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    // Opaque 0xAARRGGBB, red first in the file. Each byte goes through uint8_t so that a signed
    // char can't spill into the higher channels.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = 0xFF000000u | uint32_t(uint8_t(rgb[3 * i])) << 16 | uint32_t(uint8_t(rgb[3 * i + 1])) << 8 |
                uint8_t(rgb[3 * i + 2]);
    std::vector<Keypoint> kps;
    // kps is replaced on each run, so the last run's list is the one counted and matched below.
    const double best = bench::best_seconds([&] { kps = detect_features(px, w, h, 1024, 800, 20, 5); }, 2.0, 30);
    const double ours = best * 1000;
    std::printf("image_features 1024x1024 (max_side 1024, 800 points): %.2f ms, %zu keypoints\n", ours, kps.size());
    std::vector<Point2> from, to;
    // Both lists are emptied inside the timed call, so the printed pair count holds nothing from
    // an earlier run.
    const double match = bench::best_seconds([&] {
        from.clear(), to.clear();
        match_keypoints(kps, kps, 0.8, 64, from, to);
    }, 1.0, 20);
    std::printf("image_match pairing %zu x %zu: %.2f ms, %zu pairs\n", kps.size(), kps.size(), match * 1000, from.size());
    // Only the detection time is set against the peer; the matching time stays out of the ratio.
    if (argc == 4 && std::strcmp(argv[2], "--peer") == 0) {
        const double peer = std::atof(argv[3]);
        std::printf("peer: %.2f ms   ratio ours/peer: %.2f\n", peer, ours / peer);
    }
    return 0;
}
