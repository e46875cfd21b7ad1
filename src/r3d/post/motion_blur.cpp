/*
 * Smears a frame along its motion vectors and writes the result back over the colours. blur_pass
 * scales and limits the vectors, finds the longest one in each 16 x 16 tile, and widens that to
 * the neighbouring tiles. Each pixel then takes evenly spaced samples along its tile's vector, and
 * depth together with blur length decides which of them count. The motion buffer must already hold
 * two floats a pixel, or nothing is done.
 */
#include "r3d/post/motion_blur.h"

#include <algorithm>
#include <cmath>

#include "core/parallel/chunk_pool.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {

struct Vel {
    float x = 0, y = 0;
    float len2() const { return x * x + y * y; }
};

}  // namespace

void blur_pass(R3dTarget& t, std::vector<float>& colour) {
    const int32_t W = t.width, H = t.height;
    const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
    if (n == 0 || t.motion.size() != 2 * n || colour.size() < 3 * n) return;
    // The setting is cut to a whole number, and at least two samples are taken, which also keeps
    // the divisions by taps valid.
    const int32_t taps = std::max(2, static_cast<int32_t>(t.motion_blur[2]));
    const float shutter = static_cast<float>(t.motion_blur[0]);
    const float max_px = static_cast<float>(t.motion_blur[1]);
    std::vector<Vel> vel(n);
    velth_for_chunks(static_cast<uint64_t>(H), 64, static_cast<uint64_t>(n),
                     [&](uint64_t first, uint64_t end, uint64_t) {
                         for (size_t i = first * W; i < end * W; ++i) {
                             Vel v{t.motion[2 * i] * shutter, t.motion[2 * i + 1] * shutter};
                             const float len = std::sqrt(v.len2());
                             // Shortens a vector without turning it. Motion (30, 40) at a shutter
                             // of 0.5 is (15, 20), 25 long; a limit of 10 makes it (6, 8).
                             if (len > max_px) {
                                 v.x = v.x / len * max_px;
                                 v.y = v.y / len * max_px;
                             }
                             vel[i] = v;
                         }
                     });
    // Rounds up so that a partial tile at the edge gets an entry: a width of 40 makes 3 tiles.
    const int32_t tw = (W + 15) / 16, th = (H + 15) / 16;
    std::vector<Vel> tile(static_cast<size_t>(tw) * th), near(tile.size());
    // Pixels of different rows compete for the same tile entry, so this loop is not split into
    // chunks like the others.
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const Vel& v = vel[static_cast<size_t>(y) * W + x];
            Vel& m = tile[static_cast<size_t>(y / 16) * tw + x / 16];
            if (v.len2() > m.len2()) m = v;
        }
    // Looking one tile around lets a still pixel beside a moving object search along that object's
    // motion. The result goes to near, because updating tile in place would carry a vector on from
    // tile to tile.
    for (int32_t ty = 0; ty < th; ++ty)
        for (int32_t tx = 0; tx < tw; ++tx) {
            Vel m;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t X = tx + dx, Y = ty + dy;
                    if (X < 0 || Y < 0 || X >= tw || Y >= th) continue;
                    const Vel& v = tile[static_cast<size_t>(Y) * tw + X];
                    if (v.len2() > m.len2()) m = v;
                }
            near[static_cast<size_t>(ty) * tw + tx] = m;
        }
    std::vector<float> out(3 * n);
    const float* depth = t.depth.data();
    velth_for_chunks(
        static_cast<uint64_t>(H), 16, static_cast<uint64_t>(taps) * static_cast<uint64_t>(n),
        [&](uint64_t first, uint64_t end, uint64_t) {
            for (uint64_t yy = first; yy < end; ++yy) {
                const int32_t y = static_cast<int32_t>(yy);
                for (int32_t x = 0; x < W; ++x) {
                    const size_t i = static_cast<size_t>(y) * W + x;
                    const Vel T = near[static_cast<size_t>(y / 16) * tw + x / 16];
                    float* o = &out[3 * i];
                    const float* own = &colour[3 * i];
                    // The longest motion around is under half a pixel here, so the samples are
                    // skipped. The colour still has to be copied, since out replaces the whole
                    // frame.
                    if (T.len2() < 0.25f) {
                        o[0] = own[0];
                        o[1] = own[1];
                        o[2] = own[2];
                        continue;
                    }
                    const double b = std::sqrt(vel[i].len2());
                    const float q = depth[i];
                    double sum[3] = {0, 0, 0};
                    for (int32_t j = 0; j < taps; ++j) {
                        // Samples are centred on the pixel: four taps sit at -0.375, -0.125, 0.125
                        // and 0.375 of the vector.
                        const double s = (j + 0.5) / taps - 0.5;
                        const double fx = std::round(x + s * T.x), fy = std::round(y + s * T.y);
                        const int32_t sx = static_cast<int32_t>(std::clamp(fx, 0.0, W - 1.0));
                        const int32_t sy = static_cast<int32_t>(std::clamp(fy, 0.0, H - 1.0));
                        const size_t si = static_cast<size_t>(sy) * W + sx;
                        const double d = std::hypot(sx - x, sy - y);
                        const double bs = std::sqrt(vel[si].len2());
                        // Depth is 1 / z, so a larger value is nearer. A nearer sample must reach
                        // this pixel with its own half length; one at the same depth or behind
                        // counts within the pixel's half length. For a still pixel and a sample 3
                        // away moving by 8, it is taken in front (3 <= 4.5) and refused behind (3
                        // > 0.5).
                        const bool take = q < depth[si] ? d <= bs * 0.5 + 0.5 : d <= b * 0.5 + 0.5;
                        // A refused sample is replaced by the pixel's own colour, so dividing by
                        // taps keeps the brightness.
                        const float* c = take ? &colour[3 * si] : own;
                        for (int k = 0; k < 3; ++k) sum[k] += c[k];
                    }
                    for (int k = 0; k < 3; ++k) o[k] = static_cast<float>(sum[k] / taps);
                }
            }
        });
    // Copied back only once the rows are done, because pixels read their neighbours' unblurred
    // colours. Anything in colour past 3 * n is left alone.
    std::copy(out.begin(), out.end(), colour.begin());
}

}  // namespace ovex::userland::velth
