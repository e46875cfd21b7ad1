/*
 * Blurs the out-of-focus parts of a frame in place. dof_pass first gives each pixel a blur radius
 * through circle_of_confusion, then condenses the frame into half-size cells holding a colour, a
 * radius, the nearest distance and a flag for blurred content. A 16-point disc around each cell
 * gathers the neighbours whose blur may reach it, and the result is blended back over the pixels
 * that are themselves out of focus. The stages run strictly one after another, because each reads
 * the finished arrays of those before it.
 */
#include "r3d/post/dof.h"

#include <algorithm>
#include <cmath>

#include "core/parallel/chunk_pool.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

// The radius grows linearly with the distance from the focus and stops at max_px. With focus_m =
// 5, range_m = 2 and max_px = 8, q = 0.25 means a distance of 4 and gives 1 / 2 * 8 = 4 pixels. A
// q of zero or less counts as nothing drawn there and is put 1e9 away.
double circle_of_confusion(double q, double focus_m, double range_m, double max_px) {
    const double distance = q > 0 ? 1.0 / q : 1e9;
    return std::min(std::fabs(distance - focus_m) / range_m * max_px, max_px);
}

void dof_pass(R3dTarget& t, std::vector<float>& colour) {
    const int32_t W = t.width, H = t.height;
    const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
    if (n == 0 || colour.size() < 3 * n) return;
    const double focus = t.dof[0], range = t.dof[1], max_px = t.dof[2];
    std::vector<float> coc(n);
    const float* depth = t.depth.data();
    velth_for_chunks(
        static_cast<uint64_t>(H), 64, static_cast<uint64_t>(n),
        [&](uint64_t first, uint64_t end, uint64_t) {
            for (size_t i = first * W; i < end * W; ++i)
                coc[i] = static_cast<float>(circle_of_confusion(depth[i], focus, range, max_px));
        });
    // Halves round down but never below 1. A width of 5 gives 2 cells, so column 4 belongs to no
    // cell and later borrows from the last one.
    const int32_t hw = W / 2 < 2 ? 1 : W / 2, hh = H / 2 < 2 ? 1 : H / 2;
    const size_t cells = static_cast<size_t>(hw) * static_cast<size_t>(hh);
    std::vector<float> cell_colour(3 * cells), cell_coc(cells), cell_near(cells);
    std::vector<uint8_t> blurry(cells);
    for (int32_t v = 0; v < hh; ++v)
        for (int32_t u = 0; u < hw; ++u) {
            // Takes a cell's colour from its blurred pixels alone when it has some, so that sharp
            // neighbours do not bleed into the blur; otherwise it is the plain mean of the four.
            double mean[3] = {0, 0, 0}, blurred[3] = {0, 0, 0}, coc_sum = 0;
            double nearest = INFINITY;
            int blur_count = 0;
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) {
                    // The clamp acts on a side of one pixel, where the same pixel is then read
                    // twice.
                    const int32_t x = std::min(2 * u + i, W - 1), y = std::min(2 * v + j, H - 1);
                    const size_t p = static_cast<size_t>(y) * W + x;
                    const float* c = &colour[3 * p];
                    for (int k = 0; k < 3; ++k) mean[k] += c[k];
                    if (coc[p] > 0.5f) {
                        for (int k = 0; k < 3; ++k) blurred[k] += c[k];
                        ++blur_count;
                    }
                    coc_sum += coc[p];
                    const double d = depth[p] > 0 ? 1.0 / depth[p] : 1e9;
                    nearest = std::min(nearest, d);
                }
            const size_t q = static_cast<size_t>(v) * hw + u;
            for (int k = 0; k < 3; ++k)
                cell_colour[3 * q + k] =
                    static_cast<float>(blur_count ? blurred[k] / blur_count : mean[k] / 4);
            blurry[q] = blur_count ? 1 : 0;
            // The mean radius is halved because it is now measured in cells of two pixels. Radii
            // of 4, 4, 0 and 0 average to 2 and are stored as 1, while the colour comes from the
            // first two pixels only.
            cell_coc[q] = static_cast<float>(coc_sum / 4 * 0.5);
            cell_near[q] = static_cast<float>(nearest);
        }
    double disc[16][2];
    for (int k = 0; k < 16; ++k) {
        // The square root spaces the points evenly by area rather than crowding them at the
        // centre. Radii run from about 0.18 to 0.98 of the reach, and a constant turn between
        // points spreads them around the disc.
        const double r = std::sqrt((k + 0.5) / 16), a = k * 2.3999632297286535;
        disc[k][0] = std::cos(a) * r;
        disc[k][1] = std::sin(a) * r;
    }
    std::vector<float> gathered(3 * cells);
    velth_for_chunks(static_cast<uint64_t>(hh), 8, static_cast<uint64_t>(cells) * 16,
                     [&](uint64_t first, uint64_t end, uint64_t) {
                         for (uint64_t vv = first; vv < end; ++vv) {
                             const int32_t v = static_cast<int32_t>(vv);
                             for (int32_t u = 0; u < hw; ++u) {
                                 const size_t q = static_cast<size_t>(v) * hw + u;
                                 const double e = cell_coc[q], near = cell_near[q];
                                 // Even a sharp cell searches the full distance, because a
                                 // neighbour with a large radius may spill over it.
                                 const double reach = std::max(max_px * 0.5, e);
                                 double sum[3] = {cell_colour[3 * q], cell_colour[3 * q + 1],
                                                  cell_colour[3 * q + 2]};
                                 // The cell itself is the first sample, so count is never zero
                                 // even if the whole disc is rejected.
                                 double count = 1;
                                 for (const auto& o : disc) {
                                     const double tx = std::round(reach * o[0] + u),
                                                  ty = std::round(reach * o[1] + v);
                                     // Points outside the grid are dropped rather than clamped, so
                                     // border cells are not counted extra.
                                     if (tx < 0 || ty < 0 || tx >= hw || ty >= hh) continue;
                                     const size_t s =
                                         static_cast<size_t>(ty) * hw + static_cast<size_t>(tx);
                                     const double d = std::hypot(tx - u, ty - v);
                                     const double et = cell_coc[s];
                                     // A nearer sample spreads by its own radius, over whatever
                                     // lies behind it. One at the same distance or farther is
                                     // limited by the centre's radius too, so a sharp surface does
                                     // not take in the blurred background. With e = 0 and et = 3,
                                     // a sample 2 cells away is taken when in front (2 <= 3.5) and
                                     // refused when behind (2 > 0.5).
                                     const double D = near > cell_near[s] ? et : std::min(e, et);
                                     if (d > D + 0.5) continue;
                                     for (int k = 0; k < 3; ++k) sum[k] += cell_colour[3 * s + k];
                                     count += 1;
                                 }
                                 for (int k = 0; k < 3; ++k)
                                     gathered[3 * q + k] = static_cast<float>(sum[k] / count);
                             }
                         }
                     });
    velth_for_chunks(
        static_cast<uint64_t>(H), 16, static_cast<uint64_t>(n) * 4,
        [&](uint64_t first, uint64_t end, uint64_t) {
            for (uint64_t yy = first; yy < end; ++yy) {
                const int32_t y = static_cast<int32_t>(yy);
                for (int32_t x = 0; x < W; ++x) {
                    const size_t p = static_cast<size_t>(y) * W + x;
                    const double c = coc[p];
                    // Pixels in focus keep their exact colour, whatever was gathered in their
                    // cell.
                    if (!(c > 0.5)) continue;
                    // Converts a pixel centre to cell coordinates: x = 3 gives 1.25, that is three
                    // quarters of cell 1 and one quarter of cell 2. The clamp holds the outer
                    // pixels, such as x = 0 at -0.25, on the grid.
                    const double gx = std::clamp((x + 0.5) * 0.5 - 0.5, 0.0, hw - 1.0);
                    const double gy = std::clamp((y + 0.5) * 0.5 - 0.5, 0.0, hh - 1.0);
                    const int32_t x0 = static_cast<int32_t>(gx), y0 = static_cast<int32_t>(gy);
                    const int32_t x1 = std::min(x0 + 1, hw - 1), y1 = std::min(y0 + 1, hh - 1);
                    const double fx = gx - x0, fy = gy - y0;
                    const size_t at[4] = {
                        static_cast<size_t>(y0) * hw + x0, static_cast<size_t>(y0) * hw + x1,
                        static_cast<size_t>(y1) * hw + x0, static_cast<size_t>(y1) * hw + x1};
                    // Cells without a blurred pixel get no weight, since their colour is that of
                    // sharp surroundings. Dividing by U below makes up for the share they leave
                    // out.
                    const double w[4] = {(1 - fx) * (1 - fy) * blurry[at[0]],
                                         fx * (1 - fy) * blurry[at[1]],
                                         (1 - fx) * fy * blurry[at[2]], fx * fy * blurry[at[3]]};
                    const double U = w[0] + w[1] + w[2] + w[3];
                    // This happens past an odd edge, where the pixel lies in no cell and the
                    // borrowed ones may all be sharp. The pixel then stays as it is.
                    if (!(U > 0)) continue;
                    // Fades the blur in over one pixel of radius: 1.0 mixes half and half, 1.5 and
                    // above take the gathered colour entirely.
                    const double mix = std::min(c - 0.5, 1.0);
                    for (int k = 0; k < 3; ++k) {
                        double b = 0;
                        for (int s = 0; s < 4; ++s) b += w[s] * gathered[3 * at[s] + k];
                        b /= U;
                        float& o = colour[3 * p + k];
                        o = static_cast<float>(o + (b - o) * mix);
                    }
                }
            }
        });
}

}  // namespace ovex::userland::velth
