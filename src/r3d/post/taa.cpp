/*
 * Smooths a frame over time by mixing every pixel with the colour it had in the previous frame.
 * For each pixel taa_pass gathers the colour range of its neighbourhood, follows the motion back
 * into the history, drops history that left the picture or lay at another depth, clamps the rest
 * to that range and blends. The result becomes both the output and the next history, so errors
 * would accumulate without the clamp. The first frame passes through unchanged and only starts the
 * history.
 */
#include "r3d/post/taa.h"

#include <algorithm>
#include <cmath>

#include "core/parallel/chunk_pool.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {

// Brightness plus two colour differences; a box in these axes fits a neighbourhood's colours more
// tightly than one in RGB.
struct YCoCg {
    float y, co, cg;
};

// Pure red (1, 0, 0) gives (0.25, 0.5, -0.25), and line by line the inverse further down restores
// it exactly.
inline YCoCg to_ycocg(const float* c) {
    return {c[0] / 4 + c[1] / 2 + c[2] / 4, c[0] / 2 - c[2] / 2, c[1] / 2 - c[0] / 4 - c[2] / 4};
}

}  // namespace

void taa_pass(R3dTarget& t, std::vector<float>& colour) {
    const int32_t W = t.width, H = t.height;
    const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
    if (n == 0 || colour.size() < 3 * n) return;
    // A history of another pixel count is ignored, so a resized target starts over.
    const bool has_history = t.history_valid && t.history.size() == 3 * n;
    const bool mask = t.fill_mask.size() == n;
    const bool motion = t.motion.size() == 2 * n;
    const bool prev_depth = t.prev_depth.size() == n;
    const int32_t step = std::max(1, t.fill_step);
    std::vector<float> out(3 * n);
    const float* cur = colour.data();
    const float* hist = t.history.data();
    const float* depth = t.depth.data();
    velth_for_chunks(
        static_cast<uint64_t>(H), 16, static_cast<uint64_t>(n) * 30,
        [&](uint64_t first, uint64_t end, uint64_t) {
            for (uint64_t yy = first; yy < end; ++yy) {
                const int32_t y = static_cast<int32_t>(yy);
                for (int32_t x = 0; x < W; ++x) {
                    const size_t i =
                        static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x);
                    const float* c = cur + 3 * i;
                    float* o = out.data() + 3 * i;
                    if (!has_history) {
                        o[0] = c[0];
                        o[1] = c[1];
                        o[2] = c[2];
                        continue;
                    }
                    const bool rendered = !mask || t.fill_mask[i] != 0;
                    // A pixel not filled this frame searches a wider box, so that it reaches
                    // filled neighbours: a step of 2 gives 5 x 5 instead of 3 x 3.
                    const int32_t s = rendered ? 1 : step;
                    YCoCg lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
                    for (int32_t dy = -s; dy <= s; ++dy) {
                        const int32_t ny = std::clamp(y + dy, 0, H - 1);
                        for (int32_t dx = -s; dx <= s; ++dx) {
                            const int32_t nx = std::clamp(x + dx, 0, W - 1);
                            const YCoCg q = to_ycocg(cur + 3 * (static_cast<size_t>(ny) * W + nx));
                            lo = {std::min(lo.y, q.y), std::min(lo.co, q.co),
                                  std::min(lo.cg, q.cg)};
                            hi = {std::max(hi.y, q.y), std::max(hi.co, q.co),
                                  std::max(hi.cg, q.cg)};
                        }
                    }
                    const double mx = motion ? t.motion[2 * i] : 0.0,
                                 my = motion ? t.motion[2 * i + 1] : 0.0;
                    // Motion points from the old position to the new one: with mx = 3 the history
                    // lies three pixels to the left.
                    const double hx = x + 0.5 - mx, hy = y + 0.5 - my;
                    bool use = hx >= 0 && hx <= W && hy >= 0 && hy <= H;
                    const double q = depth[i];
                    if (use && q > 0 && prev_depth) {
                        const int32_t px = std::min(static_cast<int32_t>(hx), W - 1),
                                      py = std::min(static_cast<int32_t>(hy), H - 1);
                        const double p = t.prev_depth[static_cast<size_t>(py) * W + px];
                        // Compares real distances, hence the inversions: at z = 10 a difference up
                        // to 1.05 still counts as the same surface. Background pixels, with q = 0,
                        // skip this test.
                        use = p > 0 && std::fabs(1 / p - 1 / q) <= 0.1 / q + 0.05;
                    }
                    if (!use) {
                        o[0] = c[0];
                        o[1] = c[1];
                        o[2] = c[2];
                        continue;
                    }
                    // Subtracting 0.5 puts pixel centres on whole numbers, so zero motion reads
                    // exactly one history pixel without blurring.
                    const double sx = std::clamp(hx - 0.5, 0.0, W - 1.0),
                                 sy = std::clamp(hy - 0.5, 0.0, H - 1.0);
                    const int32_t x0 = static_cast<int32_t>(sx), y0 = static_cast<int32_t>(sy);
                    const int32_t x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
                    const double fx = sx - x0, fy = sy - y0;
                    float h[3];
                    for (int k = 0; k < 3; ++k) {
                        auto at = [&](int32_t X, int32_t Y) {
                            return static_cast<double>(
                                hist[3 * (static_cast<size_t>(Y) * W + X) + k]);
                        };
                        h[k] = static_cast<float>((at(x0, y0) * (1 - fx) + at(x1, y0) * fx) *
                                                      (1 - fy) +
                                                  (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy);
                    }
                    YCoCg g = to_ycocg(h);
                    // History outside the current neighbourhood's range is pulled back into it,
                    // which suppresses ghosts of things that moved or changed light.
                    g.y = std::clamp(g.y, lo.y, hi.y);
                    g.co = std::clamp(g.co, lo.co, hi.co);
                    g.cg = std::clamp(g.cg, lo.cg, hi.cg);
                    const float r = g.y + g.co - g.cg, gg = g.y + g.cg, b = g.y - g.co - g.cg;
                    // A filled pixel takes 1/8 of the new colour: history 0.4 and current 0.8 give
                    // 0.45. An unfilled one has less reliable input and takes 1/16.
                    const float alpha = rendered ? 0.125f : 0.0625f;
                    o[0] = r + (c[0] - r) * alpha;
                    o[1] = gg + (c[1] - gg) * alpha;
                    o[2] = b + (c[2] - b) * alpha;
                }
            }
        });
    // The output needs its own buffer because neighbours still read the input; the copy must
    // precede the swap, which leaves the old history in out.
    std::copy(out.begin(), out.end(), colour.begin());
    t.history.swap(out);
    // Kept together with the colours, since the depth test above is valid only if both come from
    // the same frame.
    t.prev_depth.assign(t.depth.data(), t.depth.data() + n);
    t.history_valid = true;
}

}  // namespace ovex::userland::velth
