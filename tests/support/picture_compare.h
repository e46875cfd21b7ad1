// Our pictures beside a peer rasteriser's: where they may differ. Edges
// come out coarser from 3 x 3 supersampling and fixed curve flattening, so
// pixels where the peer's picture is flat must agree closely and the rest
// stays within a fixed per-channel bound.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace velth_test {

inline constexpr int kEdgeTolerance = 104;  // per premultiplied channel, at edges only
inline constexpr int kFlatTolerance = 8;    // where the peer's 3 x 3 neighbourhood is flat

// Premultiplied channels, so colours under alpha 0 do not count.
inline int channel_gap(uint32_t p, uint32_t q) {
    int worst = std::abs(int(p >> 24) - int(q >> 24));
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = int((p >> shift) & 0xFF) * int(p >> 24) / 255, b = int((q >> shift) & 0xFF) * int(q >> 24) / 255;
        worst = std::max(worst, std::abs(a - b));
    }
    return worst;
}

struct PictureGap {
    int worst = 0;       // largest gap anywhere
    int flat_misses = 0; // pixels over kFlatTolerance where the peer is flat
    std::string where;   // the first such pixel, for the message
};

inline PictureGap compare_pictures(const std::vector<uint32_t>& ours, const std::vector<uint32_t>& peer, int w, int h) {
    PictureGap g;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t q = peer[size_t(y * w + x)];
            const int gap = channel_gap(ours[size_t(y * w + x)], q);
            g.worst = std::max(g.worst, gap);
            if (gap <= kFlatTolerance) continue;
            bool flat = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = std::clamp(x + dx, 0, w - 1), ny = std::clamp(y + dy, 0, h - 1);
                    if (channel_gap(peer[size_t(ny * w + nx)], q) > 4) flat = false;
                }
            if (flat && g.flat_misses++ == 0) g.where = std::to_string(x) + "," + std::to_string(y);
        }
    return g;
}

}  // namespace velth_test
