// The QR reader's search: at most 6 triples and 3 versions each are tried,
// and the first symbol that decodes ends it.
#include "learn/vision/barcode_qr_find.h"

#include <algorithm>
#include <cmath>

#include "learn/vision/barcode_qr_grid.h"

namespace ovex::userland::velth {

namespace {

struct Run {
    int32_t start, length;
    bool dark;
};

void row_runs(const BitImage& bits, int32_t y, int32_t x0, int32_t x1, std::vector<Run>& runs) {
    runs.clear();
    for (int32_t x = x0; x <= x1;) {
        const bool d = bits.at(x, y) != 0;
        int32_t s = x;
        while (x <= x1 && (bits.at(x, y) != 0) == d) ++x;
        runs.push_back({s, x - s, d});
    }
}

QrMapping multiply(const QrMapping& a, const QrMapping& b) {
    QrMapping m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) m[size_t(r * 3 + c)] += a[size_t(r * 3 + k)] * b[size_t(k * 3 + c)];
    return m;
}

QrMapping adjugate(const QrMapping& m) {
    return {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
            m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
            m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
}

BarcodePoint apply(const QrMapping& t, double u, double v) {
    const double s = t[6] * u + t[7] * v + t[8];
    return {float((t[0] * u + t[1] * v + t[2]) / s), float((t[3] * u + t[4] * v + t[5]) / s)};
}

struct Triple {
    int corner, a, b;
    float score;
};

}  // namespace

BitImage qr_binarise(const GreyImage& image) {
    const int32_t w = image.width, h = image.height;
    BitImage out;
    out.width = w;
    out.height = h;
    out.bits.assign(size_t(w) * size_t(h), 0);
    // Unsigned sums: wrap-around subtraction keeps the window sums right.
    const size_t iw = size_t(w) + 1;
    std::vector<uint32_t> integral(iw * (size_t(h) + 1), 0);
    for (int32_t y = 0; y < h; ++y) {
        uint32_t row = 0;
        for (int32_t x = 0; x < w; ++x) {
            row += image.at(x, y);
            integral[(size_t(y) + 1) * iw + size_t(x) + 1] = integral[size_t(y) * iw + size_t(x) + 1] + row;
        }
    }
    const int32_t r = std::max(std::min(w, h) / 16, 8);
    for (int32_t y = 0; y < h; ++y) {
        const int32_t y0 = std::max(0, y - r), y1 = std::min(h, y + r + 1);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t x0 = std::max(0, x - r), x1 = std::min(w, x + r + 1);
            const uint32_t sum = integral[size_t(y1) * iw + size_t(x1)] - integral[size_t(y0) * iw + size_t(x1)] -
                                 integral[size_t(y1) * iw + size_t(x0)] + integral[size_t(y0) * iw + size_t(x0)];
            const int64_t area = int64_t(x1 - x0) * int64_t(y1 - y0);
            out.bits[size_t(y) * size_t(w) + size_t(x)] = int64_t(image.at(x, y)) * area * 100 < int64_t(sum) * 85;
        }
    }
    return out;
}

bool is_finder_ratio(const int32_t* L) {
    int32_t total = 0;
    for (int i = 0; i < 5; ++i) {
        if (L[i] <= 0) return false;
        total += L[i];
    }
    if (total < 7) return false;
    const float u = float(total) / 7, tol = 0.7f * u;
    return std::fabs(u - float(L[0])) < tol && std::fabs(u - float(L[1])) < tol && std::fabs(u - float(L[3])) < tol &&
           std::fabs(u - float(L[4])) < tol && std::fabs(3 * u - float(L[2])) < 3 * tol;
}

CrossCheck cross_check(const BitImage& bits, int32_t x, int32_t y, int dx, int dy, int32_t limit) {
    CrossCheck out;
    if (x < 0 || y < 0 || x >= bits.width || y >= bits.height || !bits.at(x, y)) return out;
    auto inside = [&](int32_t px, int32_t py) { return px >= 0 && py >= 0 && px < bits.width && py < bits.height; };
    // Counts of one colour from (px, py) onward; an outer count stops past limit.
    auto count = [&](int32_t& px, int32_t& py, int sx, int sy, uint8_t colour, int32_t cap) {
        int32_t n = 0;
        while (inside(px, py) && bits.at(px, py) == colour && n <= cap) ++n, px += sx, py += sy;
        return n;
    };
    const int32_t big = 1 << 30;
    int32_t px = x, py = y;
    const int32_t back_dark = count(px, py, -dx, -dy, 1, big);
    const int32_t back_light = count(px, py, -dx, -dy, 0, limit);
    const int32_t back_outer = count(px, py, -dx, -dy, 1, limit);
    px = x + dx, py = y + dy;
    const int32_t fwd_dark = count(px, py, dx, dy, 1, big);
    const int32_t fwd_light = count(px, py, dx, dy, 0, limit);
    const int32_t fwd_outer = count(px, py, dx, dy, 1, limit);
    const int32_t L[5] = {back_outer, back_light, back_dark + fwd_dark, fwd_light, fwd_outer};
    if (!is_finder_ratio(L)) return out;
    out.ok = true;
    out.total = L[0] + L[1] + L[2] + L[3] + L[4];
    out.offset = float((fwd_dark + 1) - back_dark) / 2;
    return out;
}

std::vector<FinderCandidate> find_finders(const BitImage& bits) {
    std::vector<FinderCandidate> found;
    const int32_t step = bits.height <= 1200 ? 1 : 2;
    std::vector<Run> runs;
    for (int32_t y = 0; y < bits.height; y += step) {
        row_runs(bits, y, 0, bits.width - 1, runs);
        for (size_t i = 0; i + 4 < runs.size(); ++i) {
            if (!runs[i].dark) continue;
            const int32_t L[5] = {runs[i].length, runs[i + 1].length, runs[i + 2].length, runs[i + 3].length,
                                  runs[i + 4].length};
            if (!is_finder_ratio(L)) continue;
            const int32_t t = L[0] + L[1] + L[2] + L[3] + L[4];
            const int32_t x0 = int32_t(float(runs[i + 2].start) + float(runs[i + 2].length) / 2);
            CrossCheck v = cross_check(bits, x0, y, 0, 1, t);
            if (!v.ok || std::abs(v.total - t) > 0.5f * float(t)) continue;
            const float cy = float(y) + v.offset + 0.5f;
            CrossCheck hz = cross_check(bits, x0, int32_t(cy), 1, 0, t);
            if (!hz.ok) continue;
            const float cx = float(x0) + hz.offset + 0.5f;
            const float ms = float(v.total + t + hz.total) / 21;
            bool merged = false;
            for (FinderCandidate& c : found) {
                if (std::fabs(c.x - cx) <= 2 * ms && std::fabs(c.y - cy) <= 2 * ms &&
                    std::fabs(c.module - ms) <= 0.5f * std::max(c.module, ms)) {
                    const float n = float(c.hits);
                    c.x = (n * c.x + cx) / (n + 1);
                    c.y = (n * c.y + cy) / (n + 1);
                    c.module = (n * c.module + ms) / (n + 1);
                    ++c.hits;
                    merged = true;
                    break;
                }
            }
            if (!merged) found.push_back({cx, cy, ms, 1});
        }
    }
    return found;
}

float finder_module_size(const BitImage& bits, float x, float y, float dx, float dy, float fallback) {
    const float len = std::sqrt(dx * dx + dy * dy);
    if (!(len > 0)) return fallback;
    dx /= len, dy /= len;
    auto walk = [&](float sx, float sy, float& end) {
        int phase = 0;  // dark centre, light ring, outer dark ring
        for (float r = 0; r < 8 * fallback; r += 0.5f) {
            const bool d = bits.at(int32_t(std::floor(x + r * sx)), int32_t(std::floor(y + r * sy))) != 0;
            if ((phase == 0 && !d) || (phase == 1 && d)) {
                ++phase;
            } else if (phase == 2 && !d) {
                end = r;
                return true;
            }
        }
        return false;
    };
    float rf = 0, rb = 0;
    if (walk(dx, dy, rf) && walk(-dx, -dy, rb)) return (rf + rb) / 7;
    return fallback;
}

bool find_alignment(const BitImage& bits, float x, float y, float module, float radius, float& out_x, float& out_y) {
    const int32_t c0 = std::max(0, int32_t(x - radius)), c1 = std::min(bits.width - 1, int32_t(x + radius));
    const int32_t r0 = std::max(0, int32_t(y - radius)), r1 = std::min(bits.height - 1, int32_t(y + radius));
    if (c0 > c1) return false;
    std::vector<Run> runs;
    bool any = false;
    float best = 0;
    const float cap = 2 * module, tol = 0.7f * module;
    for (int32_t row = r0; row <= r1; ++row) {
        row_runs(bits, row, c0, c1, runs);
        for (size_t k = 1; k + 2 < runs.size(); ++k) {
            if (runs[k].dark || !runs[k + 1].dark) continue;
            if (!(std::fabs(float(runs[k].length) - module) < tol && std::fabs(float(runs[k + 1].length) - module) < tol &&
                  std::fabs(float(runs[k + 2].length) - module) < tol))
                continue;
            const float ax = float(runs[k + 1].start) + float(runs[k + 1].length) / 2;
            const int32_t col = int32_t(ax);
            int32_t up_dark = 0, up_light = 0, down_dark = 0, down_light = 0;
            int32_t yy = row;
            while (yy >= 0 && bits.at(col, yy) && float(up_dark) <= cap) ++up_dark, --yy;
            while (yy >= 0 && !bits.at(col, yy) && float(up_light) <= cap) ++up_light, --yy;
            yy = row + 1;
            while (yy < bits.height && bits.at(col, yy) && float(down_dark) <= cap) ++down_dark, ++yy;
            while (yy < bits.height && !bits.at(col, yy) && float(down_light) <= cap) ++down_light, ++yy;
            if (!(std::fabs(float(up_dark + down_dark) - module) < tol && std::fabs(float(up_light) - module) < tol &&
                  std::fabs(float(down_light) - module) < tol))
                continue;
            const float cy = float(row) + float(down_dark - up_dark + 2) / 2;
            const float d2 = (ax - x) * (ax - x) + (cy - y) * (cy - y);
            if (!any || d2 < best) {
                any = true;
                best = d2;
                out_x = ax;
                out_y = cy;
            }
        }
    }
    return any;
}

QrMapping square_to_quad(const double* p) {
    const double x0 = p[0], y0 = p[1], x1 = p[2], y1 = p[3], x2 = p[4], y2 = p[5], x3 = p[6], y3 = p[7];
    const double dx3 = x0 - x1 + x2 - x3, dy3 = y0 - y1 + y2 - y3;
    if (std::fabs(dx3) < 1e-9 && std::fabs(dy3) < 1e-9) return {x1 - x0, x3 - x0, x0, y1 - y0, y3 - y0, y0, 0, 0, 1};
    const double den = (x1 - x2) * (y3 - y2) - (x3 - x2) * (y1 - y2);
    const double g = (dx3 * (y3 - y2) - (x3 - x2) * dy3) / den;
    const double h = ((x1 - x2) * dy3 - dx3 * (y1 - y2)) / den;
    return {x1 - x0 + g * x1, x3 - x0 + h * x3, x0, y1 - y0 + g * y1, y3 - y0 + h * y3, y0, g, h, 1};
}

void read_qr(const GreyImage& image, std::vector<BarcodeRead>& results) {
    const BitImage bits = qr_binarise(image);
    std::vector<FinderCandidate> cand = find_finders(bits);
    if (cand.size() < 3) return;
    std::stable_sort(cand.begin(), cand.end(),
                     [](const FinderCandidate& a, const FinderCandidate& b) { return a.hits > b.hits; });
    if (cand.size() > 12) cand.resize(12);
    const int n = int(cand.size());
    auto sq = [&](int a, int b) {
        const float dx = cand[size_t(a)].x - cand[size_t(b)].x, dy = cand[size_t(a)].y - cand[size_t(b)].y;
        return dx * dx + dy * dy;
    };
    std::vector<Triple> triples;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            for (int k = j + 1; k < n; ++k) {
                const float m[3] = {cand[size_t(i)].module, cand[size_t(j)].module, cand[size_t(k)].module};
                const float smin = std::min({m[0], m[1], m[2]}), smax = std::max({m[0], m[1], m[2]});
                if (smax > 1.6f * smin) continue;
                const float sij = sq(i, j), sik = sq(i, k), sjk = sq(j, k);
                int corner, a, b;
                float hyp, l1, l2;
                if (sjk > sij && sjk > sik) corner = i, a = j, b = k, hyp = sjk, l1 = sij, l2 = sik;
                else if (sik > sij) corner = j, a = i, b = k, hyp = sik, l1 = sij, l2 = sjk;
                else corner = k, a = i, b = j, hyp = sij, l1 = sik, l2 = sjk;
                const float la = std::sqrt(l1), lb = std::sqrt(l2), s = hyp / (l1 + l2);
                if (!(la / lb >= 0.6f && la / lb <= 1.67f && s >= 0.75f && s <= 1.3f)) continue;
                if (la < 14 * smin) continue;
                triples.push_back({corner, a, b, std::fabs(s - 1) + std::fabs(la / lb - 1)});
            }
    std::stable_sort(triples.begin(), triples.end(), [](const Triple& x, const Triple& y) { return x.score < y.score; });
    if (triples.size() > 6) triples.resize(6);
    for (const Triple& tr : triples) {
        const FinderCandidate c = cand[size_t(tr.corner)];
        FinderCandidate p = cand[size_t(tr.a)], q = cand[size_t(tr.b)];
        if ((p.x - c.x) * (q.y - c.y) - (q.x - c.x) * (p.y - c.y) < 0) std::swap(p, q);
        const float ms = (c.module + p.module + q.module) / 3;
        auto modules_between = [&](const FinderCandidate& f) {
            const float dx = f.x - c.x, dy = f.y - c.y;
            const float a = finder_module_size(bits, f.x, f.y, -dx, -dy, ms);
            const float b = finder_module_size(bits, c.x, c.y, dx, dy, ms);
            return std::sqrt(dx * dx + dy * dy) / ((a + b) / 2);
        };
        const float dp = modules_between(p), dq = modules_between(q);
        const int ve = int(std::round(((dp + dq) / 2 + 7 - 17) / 4));
        for (int v : {ve, ve - 1, ve + 1}) {
            if (v < 1 || v > 40) continue;
            const double dim = 4.0 * v + 17;
            double Xx = double(p.x) + double(q.x) - double(c.x), Xy = double(p.y) + double(q.y) - double(c.y);
            double target = dim - 3.5;
            if (v >= 2) {
                const double f = 1 - 3 / (dim - 7);
                const float Ax = float(double(c.x) + f * (Xx - double(c.x)));
                const float Ay = float(double(c.y) + f * (Xy - double(c.y)));
                for (float radius : {4 * ms, 8 * ms, 16 * ms}) {
                    float ax = 0, ay = 0;
                    if (find_alignment(bits, Ax, Ay, ms, radius, ax, ay)) {
                        Xx = ax, Xy = ay, target = dim - 6.5;
                        break;
                    }
                }
            }
            const double quad[8] = {c.x, c.y, p.x, p.y, Xx, Xy, q.x, q.y};
            const double mod[8] = {3.5, 3.5, dim - 3.5, 3.5, target, target, 3.5, dim - 3.5};
            const QrMapping T = multiply(square_to_quad(quad), adjugate(square_to_quad(mod)));
            QrDecode d = decode_qr_grid(bits, T, v);
            if (d.ok) {
                results.push_back({"qr", std::move(d.text),
                                   {apply(T, 0, 0), apply(T, dim, 0), apply(T, dim, dim), apply(T, 0, dim)}});
                return;
            }
        }
    }
}

}  // namespace ovex::userland::velth
