/*
 * Turns an inside/outside mask into cushion heights. inflate_heights takes each pixel's distance
 * to the outline from distance_map, which runs squared_distance_1d down the columns and then along
 * the rows on the column results. Discs that no neighbour's disc holds are painted to give each
 * pixel a radius, and radius and distance together set its height on a circular profile. Smoothing
 * follows, and the rim is set to 0 last.
 */
#include "learn/vision/mask_inflate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ovex::userland::velth {

void squared_distance_1d(double* f, int32_t n, int64_t stride) {
    if (n <= 0) return;
    std::vector<double> src(static_cast<size_t>(n)), bound(static_cast<size_t>(n) + 1);
    std::vector<int32_t> vert(static_cast<size_t>(n));
    // The last loop overwrites f while it still needs the original values, hence the copy.
    for (int32_t i = 0; i < n; ++i) src[size_t(i)] = f[i * stride];
    const double inf = std::numeric_limits<double>::infinity();
    // Parabola k is the lowest one from bound[k] to bound[k + 1], with its apex at vert[k]. For
    // the values 0, 4, 1 the apex at 1 first starts at 2.5; the one at 2 meets it at 0, so 1 is
    // dropped and 2 starts at 1.25. The result is 0, 1, 1.
    int32_t k = 0;
    vert[0] = 0, bound[0] = -inf, bound[1] = inf;
    for (int32_t q = 1; q < n; ++q) {
        double s;
        for (;;) {
            int32_t v = vert[size_t(k)];
            s = ((double(q) * q + src[size_t(q)]) - (double(v) * v + src[size_t(v)])) / (2.0 * q - 2.0 * v);
            if (s <= bound[size_t(k)] && k > 0)
                --k;
            else
                break;
        }
        // With k at 0 a parabola left of the first boundary replaces the first.
        if (s <= bound[size_t(k)]) {
            vert[size_t(k)] = q;
            bound[size_t(k) + 1] = inf;
            continue;
        }
        ++k;
        vert[size_t(k)] = q, bound[size_t(k)] = s, bound[size_t(k) + 1] = inf;
    }
    k = 0;
    for (int32_t q = 0; q < n; ++q) {
        while (bound[size_t(k) + 1] < q) ++k;
        int32_t v = vert[size_t(k)];
        f[q * stride] = double(q - v) * (q - v) + src[size_t(v)];
    }
}

std::vector<float> distance_map(const std::vector<uint8_t>& inside, int32_t w, int32_t h) {
    const size_t n = size_t(w) * size_t(h);
    std::vector<double> f(n);
    // 1e20 has to be finite: with infinities the boundary formula would compute inf - inf, which
    // is NaN.
    for (size_t i = 0; i < n; ++i) f[i] = inside[i] ? 1e20 : 0;
    for (int32_t c = 0; c < w; ++c) squared_distance_1d(f.data() + c, h, w);
    for (int32_t r = 0; r < h; ++r) squared_distance_1d(f.data() + size_t(r) * size_t(w), w, 1);
    std::vector<float> d(n, 0);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) {
            size_t i = size_t(r) * size_t(w) + size_t(c);
            if (!inside[i]) continue;
            // The outside begins one step past the picture, so a pixel in column 0 is at most 1
            // away. This also bounds the result when no pixel is outside.
            double edge = std::min({double(w - c), double(c + 1), double(h - r), double(r + 1)});
            d[i] = float(std::min(std::sqrt(f[i]), edge));
        }
    return d;
}

namespace {

struct Disc {
    int32_t col, row;
    float radius;
};

}  // namespace

InflatedMask inflate_heights(const std::vector<uint8_t>& inside, int32_t w, int32_t h, int32_t smooth) {
    const size_t n = size_t(w) * size_t(h);
    const std::vector<float> dist = distance_map(inside, w, h);
    auto at = [w](int32_t c, int32_t r) { return size_t(r) * size_t(w) + size_t(c); };
    std::vector<Disc> discs;
    const float diag = float(std::sqrt(2.0));
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) {
            float d = dist[at(c, r)];
            if (!inside[at(c, r)] || !(d > 0)) continue;
            bool covered = false;
            for (int32_t dy = -1; dy <= 1 && !covered; ++dy)
                for (int32_t dx = -1; dx <= 1 && !covered; ++dx) {
                    int32_t nc = c + dx, nr = r + dy;
                    if ((dx == 0 && dy == 0) || nc < 0 || nr < 0 || nc >= w || nr >= h) continue;
                    float step = (dx != 0 && dy != 0) ? diag : 1.0f;
                    // One step can raise the distance by no more than its own length, so a
                    // neighbour that gains nearly all of it has a disc holding this one. Across a
                    // long strip with distances 1, 2, 3, 2, 1 only the 3 keeps its disc.
                    covered = dist[at(nc, nr)] >= d + step - 0.02f;
                }
            if (!covered) discs.push_back({c, r, d});
        }
    std::stable_sort(discs.begin(), discs.end(), [](const Disc& a, const Disc& b) { return a.radius > b.radius; });
    std::vector<float> radius(n, 0);
    for (const Disc& dc : discs) {
        const int32_t k = int32_t(std::ceil(dc.radius));
        const float r2 = dc.radius * dc.radius;
        for (int32_t r = std::max(dc.row - k, 0); r <= std::min(dc.row + k, h - 1); ++r)
            for (int32_t c = std::max(dc.col - k, 0); c <= std::min(dc.col + k, w - 1); ++c) {
                size_t i = at(c, r);
                float dx = float(c - dc.col), dy = float(r - dc.row);
                // Discs come largest first and a radius once set is not replaced, so a pixel keeps
                // the largest disc that reaches it.
                if (inside[i] && radius[i] == 0 && dx * dx + dy * dy <= r2) radius[i] = dc.radius;
            }
    }
    InflatedMask out;
    out.height.assign(n, 0);
    out.rim.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (!inside[i]) continue;
        // A pixel that no kept disc reached has radius 0 and uses its own distance.
        float d = dist[i], R = std::max(d, radius[i]);
        // With R = 3, d = 1 gives t = 0.5 and a height of about 1.66, while d = 3 gives t = 2.5
        // and about 2.96.
        float t = std::min(std::max(d - 0.5f, 0.0f), R);
        out.height[i] = std::sqrt(std::max(2.0f * R * t - t * t, 0.0f));
    }
    auto in_at = [&](int32_t c, int32_t r) { return c >= 0 && r >= 0 && c < w && r < h && inside[at(c, r)]; };
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            if (inside[at(c, r)] && !(in_at(c - 1, r) && in_at(c + 1, r) && in_at(c, r - 1) && in_at(c, r + 1)))
                out.rim[at(c, r)] = 1;
    std::vector<float> next;
    for (int32_t pass = 0; pass < 2 * smooth; ++pass) {
        next = out.height;
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c) {
                size_t i = at(c, r);
                if (!inside[i] || out.rim[i]) continue;
                float sum = 0;
                int count = 0;
                for (int32_t y = std::max(r - 1, 0); y <= std::min(r + 1, h - 1); ++y)
                    for (int32_t x = std::max(c - 1, 0); x <= std::min(c + 1, w - 1); ++x)
                        if (inside[at(x, y)]) sum += out.height[at(x, y)], ++count;
                next[i] = sum / float(count);
            }
        out.height.swap(next);
    }
    // Done after smoothing, so the passes average against the rim's profile heights. Front and
    // back surfaces share their rim vertices, which fits only with height 0 there.
    for (size_t i = 0; i < n; ++i)
        if (out.rim[i]) out.height[i] = 0;
    return out;
}

}  // namespace ovex::userland::velth
