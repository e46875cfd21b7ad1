#include "learn/vision/rectify.h"

#include <algorithm>
#include <cmath>

namespace ovex::userland::velth {

namespace {

uint32_t bilinear(const std::vector<uint32_t>& px, int32_t sw, int32_t sh, double tx, double ty) {
    int32_t x0 = static_cast<int32_t>(std::clamp(std::floor(tx), 0.0, double(sw - 1)));
    int32_t y0 = static_cast<int32_t>(std::clamp(std::floor(ty), 0.0, double(sh - 1)));
    int32_t x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
    double fx = std::clamp(tx - x0, 0.0, 1.0), fy = std::clamp(ty - y0, 0.0, 1.0);
    uint32_t p00 = px[size_t(y0) * size_t(sw) + size_t(x0)], p01 = px[size_t(y0) * size_t(sw) + size_t(x1)];
    uint32_t p10 = px[size_t(y1) * size_t(sw) + size_t(x0)], p11 = px[size_t(y1) * size_t(sw) + size_t(x1)];
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        auto ch = [shift](uint32_t p) { return double((p >> shift) & 0xFFu); };
        double v = (ch(p01) * fx + ch(p00) * (1 - fx)) * (1 - fy) + (ch(p11) * fx + ch(p10) * (1 - fx)) * fy;
        out |= uint32_t(std::clamp(std::round(v), 0.0, 255.0)) << shift;
    }
    return out;
}

}  // namespace

std::vector<uint32_t> rectify_pixels(const std::vector<uint32_t>& src, int32_t sw, int32_t sh,
                                     const Homography& h, int32_t w, int32_t h_out) {
    std::vector<uint32_t> out(size_t(w) * size_t(h_out), 0);
    double xmax = sw - 0.5, ymax = sh - 0.5;
    for (int32_t y = 0; y < h_out; ++y) {
        double cy = double(y) + 0.5;
        for (int32_t x = 0; x < w; ++x) {
            double cx = double(x) + 0.5;
            double q = h[6] * cx + h[7] * cy + h[8];
            double tx = (h[0] * cx + h[1] * cy + h[2]) / q - 0.5;
            double ty = (h[3] * cx + h[4] * cy + h[5]) / q - 0.5;
            // A centre on the horizon of a self-crossing quad gives NaN,
            // which every comparison below would let through.
            if (!std::isfinite(tx) || !std::isfinite(ty)) continue;
            if (tx < -0.5 || ty < -0.5 || tx > xmax || ty > ymax) continue;
            out[size_t(y) * size_t(w) + size_t(x)] = bilinear(src, sw, sh, tx, ty);
        }
    }
    return out;
}

}  // namespace ovex::userland::velth
