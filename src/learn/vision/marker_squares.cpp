#include "learn/vision/marker_squares.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

#include "learn/vision/picture_routines.h"

namespace ovex::userland::velth {

namespace {

struct Work {
    int32_t w = 0, h = 0;
    int32_t src_w = 0, src_h = 0;  // the picture's own size
    double s = 1;
    std::vector<float> grey;
};

Work working_image(const uint32_t* px, int32_t width, int32_t height, int32_t max_side) {
    Work wk;
    wk.src_w = width, wk.src_h = height;
    wk.s = double(std::max(width, height)) / double(std::max(max_side, 1));
    if (wk.s < 1) wk.s = 1;
    wk.w = std::max<int32_t>(8, int32_t(std::lround(width / wk.s)));
    wk.h = std::max<int32_t>(8, int32_t(std::lround(height / wk.s)));
    const int64_t W = wk.w, H = wk.h;
    std::vector<int64_t> x0(static_cast<size_t>(W)), x1(static_cast<size_t>(W));
    for (int64_t j = 0; j < W; ++j) {
        x0[size_t(j)] = int64_t(width) * j / W;
        x1[size_t(j)] = std::min<int64_t>(width, std::max(x0[size_t(j)] + 1, int64_t(width) * (j + 1) / W));
    }
    wk.grey.resize(size_t(W * H));
    // The grey of each channel level, so the sum below adds the same
    // products in the same order as the formula.
    double tr[256], tg[256], tb[256];
    for (int v = 0; v < 256; ++v) tr[v] = 0.299 * double(v), tg[v] = 0.587 * double(v), tb[v] = 0.114 * double(v);
    auto grey_of = [&](uint32_t p) { return tr[p >> 16 & 0xFF] + tg[p >> 8 & 0xFF] + tb[p & 0xFF]; };
    if (W == width && H == height) {
        // Full size: each working pixel is one source pixel.
        for (size_t i = 0; i < wk.grey.size(); ++i) wk.grey[i] = float(grey_of(px[i]));
    } else {
        for (int64_t i = 0; i < H; ++i) {
            const int64_t y0 = int64_t(height) * i / H;
            const int64_t y1 = std::min<int64_t>(height, std::max(y0 + 1, int64_t(height) * (i + 1) / H));
            for (int64_t j = 0; j < W; ++j) {
                double sum = 0;
                for (int64_t y = y0; y < y1; ++y)
                    for (int64_t x = x0[size_t(j)]; x < x1[size_t(j)]; ++x)
                        sum += grey_of(px[size_t(y) * size_t(width) + size_t(x)]);
                wk.grey[size_t(i * W + j)] = float(sum / double((y1 - y0) * (x1[size_t(j)] - x0[size_t(j)])));
            }
        }
    }
    return wk;
}

double otsu_threshold(const std::vector<float>& grey) {
    // Four part histograms, so neighbouring pixels of one level do not wait
    // on each other's count.
    uint64_t part[4][256] = {};
    const size_t n = grey.size(), n4 = n - n % 4;
    for (size_t i = 0; i < n4; i += 4)
        for (size_t j = 0; j < 4; ++j) part[j][std::clamp(int(grey[i + j]), 0, 255)]++;
    for (size_t i = n4; i < n; ++i) part[0][std::clamp(int(grey[i]), 0, 255)]++;
    uint64_t hist[256];
    for (int k = 0; k < 256; ++k) hist[k] = part[0][k] + part[1][k] + part[2][k] + part[3][k];
    const double N = double(grey.size());
    double T = 0;
    for (int k = 0; k < 256; ++k) T += double(k) * double(hist[k]);
    double w0 = 0, S0 = 0, best = -1, threshold = 0;
    for (int k = 0; k < 256; ++k) {
        w0 += double(hist[k]);
        if (w0 == 0) continue;
        const double w1 = N - w0;
        if (w1 == 0) break;
        S0 += double(k) * double(hist[k]);
        const double d = S0 / w0 - (T - S0) / w1;
        const double between = w0 * w1 * d * d;
        if (between > best) best = between, threshold = k + 0.5;
    }
    return threshold;
}

std::vector<uint8_t> dark_mask(const Work& wk) {
    const double otsu = otsu_threshold(wk.grey);
    const int32_t r = std::max(7, std::min(wk.w, wk.h) / 12);
    const size_t W1 = size_t(wk.w) + 1;
    std::vector<uint8_t> dark(wk.grey.size(), 0);
    std::vector<int32_t> xas(size_t(wk.w)), xbs(size_t(wk.w));
    for (int32_t x = 0; x < wk.w; ++x) xas[size_t(x)] = std::max(0, x - r), xbs[size_t(x)] = std::min(wk.w, x + r + 1);
    // The integral image: entry (y, x) sums the working pixels above and
    // left of that corner. Four rows at a time keep four running sums in
    // flight; each entry is still its row's sum plus the entry above.
    const size_t H1 = size_t(wk.h) + 1;
    auto integral = std::make_unique_for_overwrite<double[]>(H1 * W1);
    std::fill(integral.get(), integral.get() + W1, 0.0);
    for (int32_t y = 0; y < wk.h;) {
        const int32_t rows = std::min(4, wk.h - y);
        double* out[4];
        const float* g[4];
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t yy = y + std::min(i, rows - 1);
            out[i] = integral.get() + size_t(yy + 1) * W1;
            g[i] = wk.grey.data() + size_t(yy) * size_t(wk.w);
            out[i][0] = 0;
        }
        const double* up = integral.get() + size_t(y) * W1;
        if (rows == 4) {
            double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            for (int32_t x = 0; x < wk.w; ++x) {
                s0 += g[0][x], s1 += g[1][x], s2 += g[2][x], s3 += g[3][x];
                const double a0 = up[x + 1] + s0;
                const double a1 = a0 + s1;
                const double a2 = a1 + s2;
                out[0][x + 1] = a0, out[1][x + 1] = a1, out[2][x + 1] = a2, out[3][x + 1] = a2 + s3;
            }
        } else {
            for (int32_t i = 0; i < rows; ++i) {
                double sum = 0;
                for (int32_t x = 0; x < wk.w; ++x) {
                    sum += g[i][x];
                    out[i][x + 1] = up[x + 1] + sum;
                }
                up = out[i];
            }
        }
        y += rows;
    }
    for (int32_t y = 0; y < wk.h; ++y) {
        const int32_t ya = std::max(0, y - r), yb = std::min(wk.h, y + r + 1);
        const double* bottom = integral.get() + size_t(yb) * W1;
        const double* top = integral.get() + size_t(ya) * W1;
        const float* grey = wk.grey.data() + size_t(y) * size_t(wk.w);
        uint8_t* out = dark.data() + size_t(y) * size_t(wk.w);
        for (int32_t x = 0; x < wk.w; ++x) {
            const double v = grey[x];
            // Darker than the whole picture's threshold: dark whatever the
            // neighbourhood.
            if (v < otsu) {
                out[x] = 1;
                continue;
            }
            const int32_t xa = xas[size_t(x)], xb = xbs[size_t(x)];
            const double sum = bottom[xb] - top[xb] - bottom[xa] + top[xa];
            const double m = sum / double(int64_t(yb - ya) * (xb - xa));
            out[x] = uint8_t(v < m - 12 && v < 0.82 * m);
        }
    }
    return dark;
}

// Squared: the sides compare distances only, and the squares of these
// half-pixel points are exact where the roots would round.
double seg_distance2(Point2 p, Point2 a, Point2 b) {
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
    return ex * ex + ey * ey;
}

double quad_area(const Point2* q) {
    double s = 0;
    for (int i = 0; i < 4; ++i) s += q[i].x * q[(i + 1) % 4].y - q[(i + 1) % 4].x * q[i].y;
    return std::fabs(s) / 2;
}

struct Line {
    Point2 at;
    double theta = 0;
};

constexpr double kParallelSine = 0.34202014332566873;  // sin 20 degrees

// Cells of one region's box and the ring round it: 1 for the region's
// pixels, 2 for the cells the ring reaches without crossing the region,
// 0 for the rest (the holes).
struct RegionCells {
    int32_t gw = 0, gh = 0;
    std::vector<uint8_t> cell;
    // Cells marked 2, with the sums of their columns and rows.
    uint64_t outside = 0, outside_x = 0, outside_y = 0;
};

// Marks as outside every free cell joined to (x, y) through free cells, a
// span at a time.
void fill_outside(RegionCells& rc, int32_t x, int32_t y, std::vector<int32_t>& stack) {
    const int32_t gw = rc.gw, gh = rc.gh;
    stack.push_back(y * gw + x);
    while (!stack.empty()) {
        const int32_t at = stack.back();
        stack.pop_back();
        const int32_t k = at / gw;
        uint8_t* row = rc.cell.data() + size_t(k) * size_t(gw);
        int32_t l = at % gw, r = l;
        if (row[l] != 0) continue;
        while (l > 0 && row[l - 1] == 0) --l;
        while (r + 1 < gw && row[r + 1] == 0) ++r;
        std::fill(row + l, row + r + 1, uint8_t(2));
        const uint64_t n = uint64_t(r - l + 1);
        rc.outside += n;
        rc.outside_x += (uint64_t(l) + uint64_t(r)) * n / 2;
        rc.outside_y += uint64_t(k) * n;
        for (int32_t kk : {k - 1, k + 1}) {
            if (kk < 0 || kk >= gh) continue;
            const uint8_t* next = rc.cell.data() + size_t(kk) * size_t(gw);
            for (int32_t m = l; m <= r; ++m)
                if (next[m] == 0 && (m == l || next[m - 1] != 0)) stack.push_back(kk * gw + m);
        }
    }
}

// The corners from the boundary of one region, or false when it is dropped.
bool fit_region(const Work& wk, const std::vector<int32_t>& labels, int32_t label, uint64_t count, int32_t minx,
                int32_t maxx, int32_t miny, int32_t maxy, MarkerSquare& out) {
    RegionCells cells;
    const int32_t gw = cells.gw = maxx - minx + 3, gh = cells.gh = maxy - miny + 3;
    std::vector<uint8_t>& cell = cells.cell;
    cell.assign(size_t(gw) * size_t(gh), 0);
    // Column and row sums are whole numbers, exact in any order.
    uint64_t rx = 0, ry = 0;
    for (int32_t k = 1; k < gh - 1; ++k) {
        const int32_t* from = labels.data() + size_t(k + miny - 1) * size_t(wk.w) + size_t(minx);
        uint8_t* to = cell.data() + size_t(k) * size_t(gw) + 1;
        // Sums over stretches of 65536 columns fit 32 bits, which keeps the
        // loop narrow.
        for (int32_t m0 = 0; m0 < gw - 2; m0 += 65536) {
            const int32_t m1 = std::min(gw - 2, m0 + 65536);
            uint32_t in_row = 0, xs = 0;
            for (int32_t m = m0; m < m1; ++m) {
                const uint32_t mine = from[m] == label;
                to[m] = uint8_t(mine);
                in_row += mine, xs += mine * uint32_t(m - m0);
            }
            rx += xs + uint64_t(in_row) * uint64_t(m0 + 1), ry += uint64_t(in_row) * uint64_t(k);
        }
    }
    std::vector<int32_t> stack;
    for (int32_t m = 0; m < gw; ++m) fill_outside(cells, m, 0, stack), fill_outside(cells, m, gh - 1, stack);
    for (int32_t k = 0; k < gh; ++k) fill_outside(cells, 0, k, stack), fill_outside(cells, gw - 1, k, stack);
    const uint64_t holes = uint64_t(gw) * uint64_t(gh) - count - cells.outside;
    if (holes < 16) return false;
    const uint64_t hx = uint64_t(gh) * (uint64_t(gw) * uint64_t(gw - 1) / 2) - rx - cells.outside_x;
    const uint64_t hy = uint64_t(gw) * (uint64_t(gh) * uint64_t(gh - 1) / 2) - ry - cells.outside_y;
    // Region pixels beside an outside cell, in raster order. The ring is
    // never region, so all four neighbours exist.
    std::vector<Point2> boundary;
    std::vector<uint8_t> edge(static_cast<size_t>(gw));
    for (int32_t k = 1; k < gh - 1; ++k) {
        const uint8_t* row = cell.data() + size_t(k) * size_t(gw);
        const uint8_t* up = row - gw;
        const uint8_t* down = row + gw;
        for (int32_t m = 1; m < gw - 1; ++m)
            edge[size_t(m)] = uint8_t((row[m] == 1) & ((row[m - 1] == 2) | (row[m + 1] == 2) | (up[m] == 2) |
                                                        (down[m] == 2)));
        for (int32_t m = 1; m < gw - 1; ++m)
            if (edge[size_t(m)]) boundary.push_back({m + 0.5, k + 0.5});
    }
    if (boundary.size() < 16) return false;
    const Point2 rc = {double(rx) / double(count), double(ry) / double(count)};
    const Point2 hc = {double(hx) / double(holes), double(hy) / double(holes)};

    auto far_from = [&](Point2 c) {
        size_t best = 0;
        double bd = -1;
        for (size_t i = 0; i < boundary.size(); ++i) {
            double d = std::hypot(boundary[i].x - c.x, boundary[i].y - c.y);
            if (d > bd) bd = d, best = i;
        }
        return boundary[best];
    };
    const Point2 p1 = far_from(rc), p2 = far_from(p1);
    Point2 p3 = p1, p4 = p2;
    double cmax = 0, cmin = 0;
    for (const Point2& p : boundary) {
        const double c = (p2.x - p1.x) * (p.y - p1.y) - (p2.y - p1.y) * (p.x - p1.x);
        if (c > cmax) cmax = c, p3 = p;
        if (c < cmin) cmin = c, p4 = p;
    }
    const Point2 q[4] = {p1, p3, p2, p4};
    const double A = quad_area(q);
    if (A < 64) return false;
    out.fill = (double(count) + double(holes)) / A;
    if (out.fill < 0.85 || out.fill > 1.15) return false;
    out.inside_ratio = double(holes) / A;
    out.centre_offset = std::hypot(hc.x - rc.x, hc.y - rc.y) / std::sqrt(A);
    // The grey sums run in raster order, as the brightness test expects.
    double rgrey = 0, hgrey = 0;
    for (int32_t k = 1; k < gh - 1; ++k) {
        const uint8_t* row = cell.data() + size_t(k) * size_t(gw);
        const float* grey = wk.grey.data() + (size_t(k + miny - 1) * size_t(wk.w) + size_t(minx - 1));
        for (int32_t m = 1; m < gw - 1; ++m) {
            if (row[m] == 1)
                rgrey += double(grey[m]);
            else if (row[m] == 0)
                hgrey += double(grey[m]);
        }
    }
    out.inside_brighter = hgrey / double(holes) >= rgrey / double(count) + 40;

    // Each boundary point's distance to each side of the rough quad.
    std::vector<double> dist(boundary.size() * 4);
    for (size_t i = 0; i < boundary.size(); ++i)
        for (int o = 0; o < 4; ++o) dist[i * 4 + size_t(o)] = seg_distance2(boundary[i], q[o], q[(o + 1) % 4]);
    Line lines[4];
    std::vector<Point2> pts;
    for (int side = 0; side < 4; ++side) {
        const Point2 a = q[side], b = q[(side + 1) % 4];
        const double keep_off = 0.12 * std::hypot(b.x - a.x, b.y - a.y);
        double sx = 0, sy = 0;
        pts.clear();
        for (size_t i = 0; i < boundary.size(); ++i) {
            const Point2& p = boundary[i];
            const double* di = dist.data() + i * 4;
            const double d = di[side];
            bool nearest = true;
            for (int o = 0; o < 4 && nearest; ++o)
                if (o != side && di[o] < d) nearest = false;
            if (!nearest) continue;
            if (std::hypot(p.x - a.x, p.y - a.y) < keep_off || std::hypot(p.x - b.x, p.y - b.y) < keep_off) continue;
            pts.push_back(p);
            sx += p.x, sy += p.y;
        }
        if (pts.size() < 2) return false;
        const Point2 mean = {sx / double(pts.size()), sy / double(pts.size())};
        double sxx = 0, syy = 0, sxy = 0;
        for (const Point2& p : pts) {
            const double dx = p.x - mean.x, dy = p.y - mean.y;
            sxx += dx * dx, syy += dy * dy, sxy += dx * dy;
        }
        lines[side] = {mean, 0.5 * std::atan2(2 * sxy, sxx - syy)};
        // A frame's sides are straight: the points lie within a pixel or so
        // of their line, where the ragged outline of a speck of noise does
        // not. The allowance grows a little with size for blur and lens.
        const double along_x = std::cos(lines[side].theta), along_y = std::sin(lines[side].theta);
        double r2 = 0;
        for (const Point2& p : pts) {
            const double d = (p.y - mean.y) * along_x - (p.x - mean.x) * along_y;
            r2 += d * d;
        }
        if (std::sqrt(r2 / double(pts.size())) > 0.6 + 0.01 * std::sqrt(A)) return false;
    }
    Point2 c[4];
    for (int k = 0; k < 4; ++k) {
        const Line& lk = lines[k];
        const Line& lp = lines[(k + 3) % 4];
        const double D = std::sin(lk.theta) * std::cos(lp.theta) - std::cos(lk.theta) * std::sin(lp.theta);
        // Sides within 20 degrees of parallel meet far off the region, or
        // nowhere: no square has such a corner.
        if (std::fabs(D) < kParallelSine) return false;
        const double u =
            (std::sin(lk.theta) * (lk.at.x - lp.at.x) - std::cos(lk.theta) * (lk.at.y - lp.at.y)) / D;
        c[k] = {lp.at.x + u * std::cos(lp.theta), lp.at.y + u * std::sin(lp.theta)};
    }
    // The side lines run through the centres of the outermost pixels; the
    // push puts the corners on the frame's outer edge.
    Point2 g = {(c[0].x + c[1].x + c[2].x + c[3].x) / 4, (c[0].y + c[1].y + c[2].y + c[3].y) / 4};
    for (Point2& p : c) {
        const double d = std::hypot(p.x - g.x, p.y - g.y);
        if (d > 0) p = {p.x + (p.x - g.x) / d * 0.7071, p.y + (p.y - g.y) / d * 0.7071};
        p = {(p.x + minx - 1) * wk.s, (p.y + miny - 1) * wk.s};
    }
    g = {(c[0].x + c[1].x + c[2].x + c[3].x) / 4, (c[0].y + c[1].y + c[2].y + c[3].y) / 4};
    double angle[4];
    int order[4] = {0, 1, 2, 3};
    for (int k = 0; k < 4; ++k) angle[k] = std::atan2(c[k].y - g.y, c[k].x - g.x);
    std::stable_sort(order, order + 4, [&](int a, int b) { return angle[a] < angle[b]; });
    int start = 0;
    for (int k = 1; k < 4; ++k)
        if (c[order[k]].x + c[order[k]].y < c[order[start]].x + c[order[start]].y) start = k;
    for (int k = 0; k < 4; ++k) out.corners[k] = c[order[(start + k) % 4]];
    out.side = std::sqrt(quad_area(out.corners));
    // A corner more than a side beyond the picture is a fit gone astray.
    const double right = double(wk.src_w) + out.side, bottom = double(wk.src_h) + out.side;
    for (const Point2& p : out.corners)
        if (!(p.x >= -out.side && p.y >= -out.side && p.x <= right && p.y <= bottom)) return false;
    return true;
}

}  // namespace

std::vector<MarkerSquare> find_marker_squares(const uint32_t* pixels, int32_t width, int32_t height,
                                              int32_t max_side) {
    std::vector<MarkerSquare> found;
    if (width < 1 || height < 1) return found;
    const Work wk = working_image(pixels, width, height, max_side);
    const std::vector<uint8_t> dark = dark_mask(wk);
    std::vector<int32_t> labels;
    std::vector<uint64_t> sizes;
    const uint32_t n = label_components(dark, wk.w, wk.h, labels, sizes);
    if (n == 0) return found;
    const uint64_t smallest = std::max<uint64_t>(64, uint64_t(int64_t(wk.w) * wk.h / 4000));
    // Bounding boxes of every component in one pass.
    std::vector<int32_t> bx0(n, INT32_MAX), bx1(n, -1), by0(n, INT32_MAX), by1(n, -1);
    for (int32_t y = 0; y < wk.h; ++y) {
        const int32_t* row = labels.data() + size_t(y) * size_t(wk.w);
        for (int32_t x = 0; x < wk.w;) {
            const int32_t l = row[x];
            // A run of one label widens its box once.
            int32_t end = x + 1;
            while (end < wk.w && row[end] == l) ++end;
            if (l >= 0) {
                bx0[size_t(l)] = std::min(bx0[size_t(l)], x), bx1[size_t(l)] = std::max(bx1[size_t(l)], end - 1);
                by0[size_t(l)] = std::min(by0[size_t(l)], y), by1[size_t(l)] = std::max(by1[size_t(l)], y);
            }
            x = end;
        }
    }
    for (uint32_t l = 0; l < n; ++l) {
        if (sizes[l] < smallest) continue;
        if (bx0[l] < 1 || by0[l] < 1 || bx1[l] >= wk.w - 1 || by1[l] >= wk.h - 1) continue;
        MarkerSquare sq;
        if (fit_region(wk, labels, int32_t(l), sizes[l], bx0[l], bx1[l], by0[l], by1[l], sq)) found.push_back(sq);
    }
    return found;
}

}  // namespace ovex::userland::velth
