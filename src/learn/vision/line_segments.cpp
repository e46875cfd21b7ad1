/*
 * Finds straight edges in a picture and returns them to scripts as lists of five numbers. The
 * picture is sampled to a grey grid, whose gradients give each inner cell a strength and a
 * direction. Strong cells, taken from the strongest down, each grow a region of neighbours with a
 * similar direction, and a shared used map keeps a cell out of later regions. A region that is
 * large, thin and long enough becomes a segment, scaled back to picture pixels.
 */
#include "learn/vision/line_segments.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "learn/vision/picture_routines.h"
#include "learn/vision/vision_args.h"
#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

std::vector<Segment> find_segments(const uint32_t* pixels, int32_t width, int32_t height, int32_t max_side,
                                   double min_length) {
    const int32_t longer = std::max(width, height);
    // The scale never drops below 1, so small pictures are not enlarged to reach max_side: 4000 x
    // 2000 with max_side 1000 gives s = 4 and a 1000 x 500 grid.
    const double s = std::max(double(longer) / max_side, 1.0);
    const int32_t gw = int32_t(std::max(8L, std::lround(width / s)));
    const int32_t gh = int32_t(std::max(8L, std::lround(height / s)));
    const double min_cells = min_length / s;
    const size_t n = size_t(gw) * size_t(gh);
    std::vector<float> grey(n), mag(n, 0.0f), dir(n, 0.0f);
    for (int32_t y = 0; y < gh; ++y)
        for (int32_t x = 0; x < gw; ++x)
            grey[size_t(y) * size_t(gw) + size_t(x)] =
                    float(sample_grey(pixels, width, height, (x + 0.5) * s, (y + 0.5) * s));
    std::vector<float> positive;
    // The border cells lack a full 3 x 3 neighbourhood and keep magnitude 0, so they never become
    // seeds.
    for (int32_t y = 1; y <= gh - 2; ++y) {
        const float* up = grey.data() + size_t(y - 1) * size_t(gw);
        const float* mid = up + gw;
        const float* down = mid + gw;
        for (int32_t x = 1; x <= gw - 2; ++x) {
            const float gx = (2 * mid[x + 1] + up[x + 1] + down[x + 1]) - (2 * mid[x - 1] + up[x - 1] + down[x - 1]);
            const float gy = (2 * down[x] + down[x - 1] + down[x + 1]) - (2 * up[x] + up[x - 1] + up[x + 1]);
            const size_t i = size_t(y) * size_t(gw) + size_t(x);
            mag[i] = std::sqrt(gx * gx + gy * gy);
            dir[i] = std::atan2(gy, gx);
            if (mag[i] > 0) positive.push_back(mag[i]);
        }
    }
    std::vector<Segment> out;
    if (positive.empty()) return out;
    // The 70th percentile of the non-zero magnitudes: with 10 of them, index 7 in sorted order.
    // Leaving out the zeros keeps flat areas from pulling the threshold down.
    const size_t at = positive.size() * 7 / 10;
    std::nth_element(positive.begin(), positive.begin() + ptrdiff_t(at), positive.end());
    // The floor of 40 stops faint texture in a low-contrast picture from seeding regions.
    const float T = std::max(positive[at], 40.0f);
    std::vector<int32_t> seeds;
    for (size_t i = 0; i < n; ++i)
        if (mag[i] >= T) seeds.push_back(int32_t(i));
    // Equal magnitudes keep raster order.
    std::stable_sort(seeds.begin(), seeds.end(), [&](int32_t a, int32_t b) { return mag[size_t(a)] > mag[size_t(b)]; });
    std::vector<uint8_t> used(n, 0);
    std::vector<int32_t> region;
    const double two_pi = 2 * std::numbers::pi, tolerance = std::numbers::pi / 8;
    for (int32_t seed : seeds) {
        if (used[size_t(seed)]) continue;
        // Cells stay used even if their region is dropped below, so a rejected region is not grown
        // again from its other seeds.
        used[size_t(seed)] = 1;
        region.assign(1, seed);
        double theta = dir[size_t(seed)];
        double sx = std::cos(theta), sy = std::sin(theta);
        // The region doubles as the queue: cells pushed inside the loop are visited later by the
        // same loop, so it must be indexed rather than iterated.
        for (size_t head = 0; head < region.size(); ++head) {
            const int32_t cx = region[head] % gw, cy = region[head] / gw;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t x = cx + dx, y = cy + dy;
                    if (x < 1 || y < 1 || x > gw - 2 || y > gh - 2) continue;
                    const size_t i = size_t(y) * size_t(gw) + size_t(x);
                    // Growth accepts half the seed threshold, which lets a line continue through
                    // weaker stretches.
                    if (used[i] || !(mag[i] >= 0.5f * T)) continue;
                    // Directions wrap at pi: 3.1 and -3.1 differ by 6.2, which folds to about 0.08
                    // and counts as agreement.
                    double d = std::fmod(std::fabs(dir[i] - theta), two_pi);
                    d = std::min(d, two_pi - d);
                    if (d > tolerance) continue;
                    used[i] = 1;
                    region.push_back(int32_t(i));
                    // Summing unit vectors averages directions without trouble at the wrap, and
                    // theta follows the region as it grows.
                    sx += std::cos(dir[i]);
                    sy += std::sin(dir[i]);
                    theta = std::atan2(sy, sx);
                }
        }
        if (double(region.size()) < min_cells) continue;
        double wsum = 0, mx = 0, my = 0;
        for (int32_t c : region) {
            const double w = mag[size_t(c)];
            wsum += w, mx += w * (c % gw), my += w * (c / gw);
        }
        mx /= wsum, my /= wsum;
        double sxx = 0, sxy = 0, syy = 0;
        for (int32_t c : region) {
            const double w = mag[size_t(c)], ex = (c % gw) - mx, ey = (c / gw) - my;
            sxx += w * ex * ex, sxy += w * ex * ey, syy += w * ey * ey;
        }
        sxx /= wsum, sxy /= wsum, syy /= wsum;
        // The eigenvalues of the 2 x 2 covariance are t / 2 plus and minus r. Rounding can push d
        // or the smaller one just below zero, hence the clamps before the square roots.
        const double t = sxx + syy, d = t * t / 4 - (sxx * syy - sxy * sxy);
        const double r = std::sqrt(std::max(d, 0.0));
        const double l1 = t / 2 + r, l2 = std::max(t / 2 - r, 0.0);
        // The root of l2 is the spread across the line in cells; a blob or a bent edge exceeds
        // 1.5.
        if (std::sqrt(l2) > 1.5) continue;
        // The angle of the major axis; halving atan2 keeps it within a quarter turn of the x axis.
        const double phi = std::atan2(2 * sxy, sxx - syy) / 2;
        const double co = std::cos(phi), si = std::sin(phi);
        double umin = 1e30, umax = -1e30;
        for (int32_t c : region) {
            const double u = co * ((c % gw) - mx) + si * ((c / gw) - my);
            umin = std::min(umin, u), umax = std::max(umax, u);
        }
        if (umax - umin < min_cells || l1 <= 0) continue;
        // Cell centres lie half a cell in, matching the sampling above: cell 10 at s = 4 maps to
        // pixel 42.
        out.push_back({(mx + co * umin + 0.5) * s, (my + si * umin + 0.5) * s, (mx + co * umax + 0.5) * s,
                       (my + si * umax + 0.5) * s, (umax - umin) * s});
    }
    return out;
}

Value image_lines_builtin(Vm&, std::vector<Value>& args, std::string& err) {
    int32_t w = 0, h = 0;
    std::vector<uint32_t>* px = nullptr;
    if (!canvas_pixels_arg(args[0], w, h, px, err, "image_lines")) return make_nil();
    const MapObj* opts = map_arg_at(args, 1);
    double side = opt_number(opts, "max_side", 1024);
    // std::clamp would pass a NaN through to the integer cast, so NaN takes the default first.
    side = side != side ? 1024 : std::clamp(side, 128.0, 4096.0);
    const double min_length = opt_number(opts, "min_length", 0.03 * std::max(w, h));
    std::vector<Value> out;
    for (const Segment& sg : find_segments(px->data(), w, h, int32_t(side), min_length))
        out.push_back(reals_value(sg.data(), sg.size()));
    return make_list(std::move(out));
}

}  // namespace ovex::userland::velth
