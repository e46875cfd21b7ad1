#include "learn/vision/marker_squares.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "learn/vision/picture_routines.h"

namespace ovex::userland::velth {

namespace {

struct Work {
    int32_t w = 0, h = 0;
    double s = 1;
    std::vector<float> grey;
    std::vector<double> integral;  // (w + 1) x (h + 1)
};

Work working_image(const uint32_t* px, int32_t width, int32_t height, int32_t max_side) {
    Work wk;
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
    auto grey_of = [](uint32_t p) {
        return 0.299 * double(p >> 16 & 0xFF) + 0.587 * double(p >> 8 & 0xFF) + 0.114 * double(p & 0xFF);
    };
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
    wk.integral.assign(size_t((W + 1) * (H + 1)), 0.0);
    for (int64_t y = 0; y < H; ++y) {
        double row = 0;
        for (int64_t x = 0; x < W; ++x) {
            row += wk.grey[size_t(y * W + x)];
            wk.integral[size_t((y + 1) * (W + 1) + x + 1)] = wk.integral[size_t(y * (W + 1) + x + 1)] + row;
        }
    }
    return wk;
}

double otsu_threshold(const std::vector<float>& grey) {
    uint64_t hist[256] = {};
    for (float v : grey) hist[std::clamp(int(v), 0, 255)]++;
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
    const int64_t W1 = wk.w + 1;
    std::vector<uint8_t> dark(wk.grey.size(), 0);
    std::vector<int32_t> xas(size_t(wk.w)), xbs(size_t(wk.w));
    for (int32_t x = 0; x < wk.w; ++x) xas[size_t(x)] = std::max(0, x - r), xbs[size_t(x)] = std::min(wk.w, x + r + 1);
    for (int32_t y = 0; y < wk.h; ++y) {
        const int32_t ya = std::max(0, y - r), yb = std::min(wk.h, y + r + 1);
        const double* top = wk.integral.data() + size_t(ya * W1);
        const double* bottom = wk.integral.data() + size_t(yb * W1);
        for (int32_t x = 0; x < wk.w; ++x) {
            const int32_t xa = xas[size_t(x)], xb = xbs[size_t(x)];
            const double sum = bottom[xb] - top[xb] - bottom[xa] + top[xa];
            const double m = sum / double(int64_t(yb - ya) * (xb - xa));
            const double v = wk.grey[size_t(y) * size_t(wk.w) + size_t(x)];
            dark[size_t(y) * size_t(wk.w) + size_t(x)] = uint8_t((v < m - 12 && v < 0.82 * m) || v < otsu);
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

// The corners from the boundary of one region, or false when it is dropped.
bool fit_region(const Work& wk, const std::vector<int32_t>& labels, int32_t label, uint64_t count, int32_t minx,
                int32_t maxx, int32_t miny, int32_t maxy, MarkerSquare& out) {
    const int32_t gw = maxx - minx + 3, gh = maxy - miny + 3;
    auto mine = [&](int32_t m, int32_t k) {
        return labels[size_t(k + miny - 1) * size_t(wk.w) + size_t(m + minx - 1)] == label;
    };
    auto grey_at = [&](int32_t m, int32_t k) {
        return double(wk.grey[size_t(k + miny - 1) * size_t(wk.w) + size_t(m + minx - 1)]);
    };
    std::vector<uint8_t> outside(size_t(gw) * size_t(gh), 0);
    std::vector<int32_t> stack;
    auto seed = [&](int32_t m, int32_t k) {
        size_t i = size_t(k) * size_t(gw) + size_t(m);
        if (!outside[i] && !mine(m, k)) outside[i] = 1, stack.push_back(int32_t(i));
    };
    for (int32_t m = 0; m < gw; ++m) seed(m, 0), seed(m, gh - 1);
    for (int32_t k = 0; k < gh; ++k) seed(0, k), seed(gw - 1, k);
    while (!stack.empty()) {
        const int32_t i = stack.back();
        stack.pop_back();
        const int32_t m = i % gw, k = i / gw;
        if (m > 0) seed(m - 1, k);
        if (m + 1 < gw) seed(m + 1, k);
        if (k > 0) seed(m, k - 1);
        if (k + 1 < gh) seed(m, k + 1);
    }
    double rx = 0, ry = 0, rgrey = 0, hx = 0, hy = 0, hgrey = 0;
    uint64_t holes = 0;
    std::vector<Point2> boundary;
    for (int32_t k = 0; k < gh; ++k)
        for (int32_t m = 0; m < gw; ++m) {
            const bool out_here = outside[size_t(k) * size_t(gw) + size_t(m)];
            if (mine(m, k)) {
                rx += m, ry += k, rgrey += grey_at(m, k);
                auto is_out = [&](int32_t mm, int32_t kk) {
                    return mm >= 0 && kk >= 0 && mm < gw && kk < gh && outside[size_t(kk) * size_t(gw) + size_t(mm)];
                };
                if (is_out(m - 1, k) || is_out(m + 1, k) || is_out(m, k - 1) || is_out(m, k + 1))
                    boundary.push_back({m + 0.5, k + 0.5});
            } else if (!out_here) {
                ++holes, hx += m, hy += k, hgrey += grey_at(m, k);
            }
        }
    if (holes < 16 || boundary.size() < 16) return false;
    const Point2 rc = {rx / double(count), ry / double(count)};
    const Point2 hc = {hx / double(holes), hy / double(holes)};
    out.inside_brighter = hgrey / double(holes) >= rgrey / double(count) + 40;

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

    Line lines[4];
    for (int side = 0; side < 4; ++side) {
        const Point2 a = q[side], b = q[(side + 1) % 4];
        const double keep_off = 0.12 * std::hypot(b.x - a.x, b.y - a.y);
        double sx = 0, sy = 0;
        std::vector<Point2> pts;
        for (const Point2& p : boundary) {
            const double d = seg_distance2(p, a, b);
            bool nearest = true;
            for (int o = 0; o < 4 && nearest; ++o)
                if (o != side && seg_distance2(p, q[o], q[(o + 1) % 4]) < d) nearest = false;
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
    }
    Point2 c[4];
    for (int k = 0; k < 4; ++k) {
        const Line& lk = lines[k];
        const Line& lp = lines[(k + 3) % 4];
        const double D = std::sin(lk.theta) * std::cos(lp.theta) - std::cos(lk.theta) * std::sin(lp.theta);
        if (std::fabs(D) < 1e-9) return false;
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
    for (int32_t y = 0; y < wk.h; ++y)
        for (int32_t x = 0; x < wk.w; ++x) {
            const int32_t l = labels[size_t(y) * size_t(wk.w) + size_t(x)];
            if (l < 0) continue;
            bx0[size_t(l)] = std::min(bx0[size_t(l)], x), bx1[size_t(l)] = std::max(bx1[size_t(l)], x);
            by0[size_t(l)] = std::min(by0[size_t(l)], y), by1[size_t(l)] = std::max(by1[size_t(l)], y);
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
