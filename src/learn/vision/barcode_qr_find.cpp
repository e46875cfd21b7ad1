// The QR reader's search: at most 12 triples and 3 versions each are tried,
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

// The outer dark ring of the finder centred at (x, y), as pixel centres:
// found by walking from the centre along (dx, dy) through the light ring
// and filling the dark pixels joined to the first one beyond it. Empty when
// the walk finds no ring or the fill leaves the box of 6 modules round the
// centre (the ring is joined to something else).
std::vector<BarcodePoint> finder_ring(const BitImage& bits, float x, float y, float dx, float dy, float module) {
    std::vector<BarcodePoint> ring;
    const float len = std::hypot(dx, dy);
    if (!(len > 0) || !(module > 0)) return ring;
    dx /= len, dy /= len;
    int32_t sx = 0, sy = 0;
    int phase = 0;  // dark centre, light ring, outer dark ring
    for (float r = 0; r < 6 * module && phase < 2; r += 0.5f) {
        sx = int32_t(std::floor(x + r * dx)), sy = int32_t(std::floor(y + r * dy));
        const bool d = bits.at(sx, sy) != 0;
        if ((phase == 0 && !d) || (phase == 1 && d)) ++phase;
    }
    if (phase < 2) return ring;
    // The box, cut to the picture: the fill never steps outside it, where
    // every pixel is light.
    const int32_t reach = int32_t(std::ceil(6 * module));
    const int32_t x0 = std::max(int32_t(std::floor(x)) - reach, -1), x1 = std::min(int32_t(std::floor(x)) + reach, bits.width);
    const int32_t y0 = std::max(int32_t(std::floor(y)) - reach, -1), y1 = std::min(int32_t(std::floor(y)) + reach, bits.height);
    const size_t bw = size_t(x1 - x0 + 1);
    std::vector<uint8_t> seen(bw * size_t(y1 - y0 + 1), 0);
    std::vector<std::pair<int32_t, int32_t>> todo = {{sx, sy}};
    seen[size_t(sy - y0) * bw + size_t(sx - x0)] = 1;
    while (!todo.empty()) {
        const auto [px, py] = todo.back();
        todo.pop_back();
        ring.push_back({float(px) + 0.5f, float(py) + 0.5f});
        const int32_t nx[4] = {px - 1, px + 1, px, px}, ny[4] = {py, py, py - 1, py + 1};
        for (int k = 0; k < 4; ++k) {
            if (!bits.at(nx[k], ny[k])) continue;
            if (nx[k] <= x0 || ny[k] <= y0 || nx[k] >= x1 || ny[k] >= y1) return {};
            uint8_t& s = seen[size_t(ny[k] - y0) * bw + size_t(nx[k] - x0)];
            if (!s) s = 1, todo.push_back({nx[k], ny[k]});
        }
    }
    return ring;
}

// The direction of the two sides of a finder's ring that face (nx, ny)
// and its opposite from the centre (cx, cy): the main axis of the ring
// pixels in the wedges round those normals, clear of the ring's corners,
// taken about each wedge's own mean. Both sides count, so blur that wears
// one side unevenly tilts the answer less. False when a wedge is empty.
bool side_direction(const std::vector<BarcodePoint>& ring, float cx, float cy, float nx, float ny, double& dx,
                    double& dy) {
    double n[2] = {0, 0}, sx[2] = {0, 0}, sy[2] = {0, 0}, sxx = 0, syy = 0, sxy = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (const BarcodePoint& p : ring) {
            const float ax = p.x - cx, ay = p.y - cy;
            const float along = ax * nx + ay * ny, across = ay * nx - ax * ny;
            const int w = along > 0 ? 0 : 1;
            if (std::fabs(across) > 0.8f * std::fabs(along) || !(std::fabs(along) > 0)) continue;
            if (pass == 0) {
                n[w] += 1, sx[w] += p.x, sy[w] += p.y;
            } else {
                const double ddx = p.x - sx[w] / n[w], ddy = p.y - sy[w] / n[w];
                sxx += ddx * ddx, syy += ddy * ddy, sxy += ddx * ddy;
            }
        }
    if (n[0] < 4 || n[1] < 4) return false;
    const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy);
    dx = std::cos(theta), dy = std::sin(theta);
    return true;
}

// Where the centre of a fourth finder would be, opposite the top-left
// finder c: where the line through the top-right finder p along its ring's
// right and left sides meets the line through the bottom-left finder q
// along its ring's top and bottom sides. Unlike the corner of the
// parallelogram on c, p and q it follows a tilt of the symbol. The
// threshold shrinks or grows a ring alike on every side, which moves
// neither its centre nor its sides' direction. False when a ring is not
// found or the lines do not meet; the outputs are then left alone.
bool fourth_centre(const BitImage& bits, const FinderCandidate& c, const FinderCandidate& p, const FinderCandidate& q,
                   double& out_x, double& out_y) {
    float ux = p.x - c.x, uy = p.y - c.y, vx = q.x - c.x, vy = q.y - c.y;
    const float lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
    if (!(lu > 0) || !(lv > 0)) return false;
    ux /= lu, uy /= lu, vx /= lv, vy /= lv;
    const std::vector<BarcodePoint> rp = finder_ring(bits, p.x, p.y, ux, uy, p.module);
    const std::vector<BarcodePoint> rq = finder_ring(bits, q.x, q.y, vx, vy, q.module);
    if (rp.empty() || rq.empty()) return false;
    double ex = 0, ey = 0, fx = 0, fy = 0;
    if (!side_direction(rp, p.x, p.y, ux, uy, ex, ey) || !side_direction(rq, q.x, q.y, vx, vy, fx, fy)) return false;
    // p + t e = q + s f; lines within about 6 degrees of parallel meet too
    // far off to trust.
    const double den = ex * fy - ey * fx;
    if (!(std::fabs(den) > 0.1)) return false;
    const double t = ((double(q.x) - p.x) * fy - (double(q.y) - p.y) * fx) / den;
    const double x = p.x + t * ex, y = p.y + t * ey;
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    out_x = x, out_y = y;
    return true;
}

// Grey at a picture position, bilinear between pixel values placed at whole
// coordinates; outside the picture is white.
float grey_at(const GreyImage& g, double x, double y) {
    if (!(x >= 0 && y >= 0 && x <= g.width - 1 && y <= g.height - 1)) return 255;
    const int32_t x0 = int32_t(x), y0 = int32_t(y);
    const int32_t x1 = std::min(x0 + 1, g.width - 1), y1 = std::min(y0 + 1, g.height - 1);
    const float fx = float(x - x0), fy = float(y - y0);
    return (float(g.at(x0, y0)) * (1 - fx) + float(g.at(x1, y0)) * fx) * (1 - fy) +
           (float(g.at(x0, y1)) * (1 - fx) + float(g.at(x1, y1)) * fx) * fy;
}

// The alignment pattern found in the grey picture rather than the
// thresholded one: blur can fill its light ring or swallow its centre in
// the threshold while the grey still shows the ring. Near the module
// (at, at) of the mapping T, within 2.5 modules, the position whose light
// ring is brightest against its dark ring and centre, each module's grey
// taken over its area (nine points through T) so that the best position is
// the pattern's centre and not anywhere within a module of it; a search in
// steps of a quarter module, then of a twentieth round the best. False when
// no position shows the light ring clearly lighter (by a quarter of the
// range of the greys seen).
bool match_alignment(const GreyImage& g, const QrMapping& T, double at, float& out_x, float& out_y) {
    auto point = [&](double u, double v) {
        const double s = T[6] * u + T[7] * v + T[8];
        return std::pair<double, double>{(T[0] * u + T[1] * v + T[2]) / s, (T[3] * u + T[4] * v + T[5]) / s};
    };
    float lo = 255, hi = 0;
    bool finite = true;
    auto score = [&](double u, double v) {
        float dark = 0, light = 0;
        for (int j = -2; j <= 2; ++j)
            for (int i = -2; i <= 2; ++i) {
                float sum = 0;
                for (int sj = -1; sj <= 1; ++sj)
                    for (int si = -1; si <= 1; ++si) {
                        const auto [x, y] = point(u + i + si / 3.0, v + j + sj / 3.0);
                        if (!std::isfinite(x) || !std::isfinite(y)) finite = false;
                        // Pixel k covers k .. k + 1, its grey taken at its middle.
                        sum += grey_at(g, x - 0.5, y - 0.5);
                    }
                sum /= 9;
                lo = std::min(lo, sum), hi = std::max(hi, sum);
                if (std::max(std::abs(i), std::abs(j)) == 1) light += sum;
                else dark += sum;
            }
        return light / 8 - dark / 17;
    };
    float best = 0;
    double best_u = at, best_v = at;
    bool any = false;
    for (int iy = -10; iy <= 10 && finite; ++iy)
        for (int ix = -10; ix <= 10 && finite; ++ix) {
            const double u = at + ix * 0.25, v = at + iy * 0.25;
            const float s = score(u, v);
            if (!any || s > best) any = true, best = s, best_u = u, best_v = v;
        }
    const double cu = best_u, cv = best_v;
    for (int iy = -5; iy <= 5 && finite; ++iy)
        for (int ix = -5; ix <= 5 && finite; ++ix) {
            const double u = cu + ix * 0.05, v = cv + iy * 0.05;
            const float s = score(u, v);
            if (s > best) best = s, best_u = u, best_v = v;
        }
    if (!finite || !any || !(best > 0.25f * (hi - lo))) return false;
    const auto [x, y] = point(best_u, best_v);
    out_x = float(x), out_y = float(y);
    return true;
}

// Whether the two timing patterns (row 6 and column 6 between the
// finders' separators) sampled through T alternate as they should, dark on
// even modules, for at least 60 % of their modules together.
bool timing_in_step(const BitImage& bits, const QrMapping& T, int dim) {
    int agree = 0, total = 0;
    for (int k = 8; k <= dim - 9; ++k) {
        const bool want = k % 2 == 0;
        for (const BarcodePoint pt : {apply(T, k + 0.5, 6.5), apply(T, 6.5, k + 0.5)}) {
            if (!std::isfinite(pt.x) || !std::isfinite(pt.y)) return false;
            const bool dark = bits.at(int32_t(std::floor(pt.x)), int32_t(std::floor(pt.y))) != 0;
            agree += dark == want;
            ++total;
        }
    }
    return 10 * agree >= 6 * total;
}

// A finder's module along (dx, dy), from its width along that line and
// along two lines beside it, a little under a module off to each side: a
// line that crosses two opposite sides of the finder crosses them over the
// same width wherever it runs, while blur that breaks the thin outer ring
// of small modules stops one walk short. The middle of the three.
float module_toward(const BitImage& bits, const FinderCandidate& f, float dx, float dy) {
    const float len = std::hypot(dx, dy);
    if (!(len > 0)) return f.module;
    const float off = 0.6f * f.module / len;
    float m[3];
    for (int k = -1; k <= 1; ++k)
        m[k + 1] = finder_module_size(bits, f.x - k * off * dy, f.y + k * off * dx, dx, dy, f.module);
    std::sort(m, m + 3);
    return m[1];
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
    // Wide enough to hold the light ring round a finder's centre; within
    // what a 32-bit window sum holds.
    const int32_t wide_r = std::min(2 * r, 2047);
    // The sum and the pixel count of the window of radius `rad` round (x, y).
    auto window = [&](int32_t x, int32_t y, int32_t rad, int64_t& area) {
        const int32_t x0 = std::max(0, x - rad), x1 = std::min(w, x + rad + 1);
        const int32_t y0 = std::max(0, y - rad), y1 = std::min(h, y + rad + 1);
        area = int64_t(x1 - x0) * int64_t(y1 - y0);
        return int64_t(uint32_t(integral[size_t(y1) * iw + size_t(x1)] - integral[size_t(y0) * iw + size_t(x1)] -
                                integral[size_t(y1) * iw + size_t(x0)] + integral[size_t(y0) * iw + size_t(x0)]));
    };
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int64_t g = image.at(x, y);
            int64_t area = 0;
            const int64_t sum = window(x, y, r, area);
            bool dark = g * area * 100 < sum * 85;
            // A dark patch wider than the window is its own mean and would
            // come out light inside. The finder's centre is such a patch
            // when the symbol fills the picture (no quiet zone, so the
            // radius taken from the picture's size is small beside the
            // modules). A pixel no lighter than its window, in a window
            // clearly darker than the one twice as wide round it, is dark.
            if (!dark && g * area <= sum) {
                int64_t wide_area = 0;
                const double wide = double(window(x, y, wide_r, wide_area)) / double(wide_area);
                dark = double(sum) / double(area) < 0.5 * wide && double(g) < 0.5 * wide;
            }
            out.bits[size_t(y) * size_t(w) + size_t(x)] = dark;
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
    // The tolerance alone passes five equal runs, which every row across a
    // checkerboard, a grid of dots or a weave gives by the hundred: the
    // centre must also be clearly wider than each outer dark run. A
    // threshold that widens every dark run by half a module still leaves
    // it over twice as wide.
    return std::fabs(u - float(L[0])) < tol && std::fabs(u - float(L[1])) < tol && std::fabs(u - float(L[3])) < tol &&
           std::fabs(u - float(L[4])) < tol && std::fabs(3 * u - float(L[2])) < 3 * tol &&
           5 * L[2] >= 8 * std::max(L[0], L[4]);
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
            // A perspective can stretch a finder turned on its corner to
            // well over one and a half times as tall as it is wide.
            if (!v.ok || 2.5f * float(v.total) < float(t) || float(v.total) > 2.5f * float(t)) continue;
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
    return find_alignment(bits, x, y, module, module, radius, out_x, out_y);
}

bool find_alignment(const BitImage& bits, float x, float y, float row_module, float column_module, float radius,
                    float& out_x, float& out_y) {
    // An estimate far off the picture (a mapping through a bad fourth point
    // can put it anywhere) has no window, and must not reach the integer
    // conversions below.
    if (!(x > -radius && y > -radius && x < float(bits.width) + radius && y < float(bits.height) + radius))
        return false;
    const int32_t c0 = std::max(0, int32_t(x - radius)), c1 = std::min(bits.width - 1, int32_t(x + radius));
    const int32_t r0 = std::max(0, int32_t(y - radius)), r1 = std::min(bits.height - 1, int32_t(y + radius));
    if (c0 > c1) return false;
    std::vector<Run> runs;
    bool any = false;
    float best = 0;
    const float module = row_module, cap = 2 * column_module, tol = 0.7f * row_module;
    const float ctol = 0.7f * column_module;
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
            if (!(std::fabs(float(up_dark + down_dark) - column_module) < ctol &&
                  std::fabs(float(up_light) - column_module) < ctol && std::fabs(float(down_light) - column_module) < ctol))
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
    // Each finder's module measured toward each other finder, from its own
    // width along that line: under a perspective the finders' modules
    // differ, and a row crossing a turned finder on the slant overstates
    // them.
    std::vector<float> toward(size_t(n) * size_t(n), 0);
    for (int f = 0; f < n; ++f)
        for (int g = 0; g < n; ++g) {
            const FinderCandidate &a = cand[size_t(f)], &b = cand[size_t(g)];
            if (f != g) toward[size_t(f * n + g)] = module_toward(bits, a, b.x - a.x, b.y - a.y);
        }
    // Modules between two finders: a perspective changes the module size
    // along a line in such a way that the distance is the count times the
    // geometric mean of the sizes at its two ends.
    auto modules_apart = [&](int f, int g) {
        const float d = std::hypot(cand[size_t(f)].x - cand[size_t(g)].x, cand[size_t(f)].y - cand[size_t(g)].y);
        return d / std::sqrt(toward[size_t(f * n + g)] * toward[size_t(g * n + f)]);
    };
    std::vector<Triple> triples;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            for (int k = j + 1; k < n; ++k) {
                // Any of the three may be the corner finder: a general
                // perspective bends the corner's angle away from a right one
                // and can make a leg longer than the side opposite it. What
                // it keeps is that both legs span the same number of
                // modules, each finder's module measured on its own.
                const int ids[3] = {i, j, k};
                for (int w = 0; w < 3; ++w) {
                    const int corner = ids[w], a = ids[(w + 1) % 3], b = ids[(w + 2) % 3];
                    const FinderCandidate &c = cand[size_t(corner)], &p = cand[size_t(a)], &q = cand[size_t(b)];
                    const float ux = p.x - c.x, uy = p.y - c.y, vx = q.x - c.x, vy = q.y - c.y;
                    const float lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
                    if (!(lu > 0) || !(lv > 0)) continue;
                    const float cosine = (ux * vx + uy * vy) / (lu * lv);
                    if (std::fabs(cosine) > 0.6f || lu / lv < 0.33f || lu / lv > 3.0f) continue;
                    // A far finder's module is smaller than a near one's by more
                    // than the far side's shortening, as the centres sit 3.5
                    // modules in; seen closely from beside a corner, down to a
                    // third.
                    bool sizes = true;
                    for (const auto& [f, g] : {std::pair{corner, a}, std::pair{corner, b}}) {
                        const float r = toward[size_t(f * n + g)] / toward[size_t(g * n + f)];
                        sizes &= r >= 0.33f && r <= 3.0f;
                    }
                    if (!sizes) continue;
                    const float du = modules_apart(corner, a), dv = modules_apart(corner, b);
                    // Finders of the smallest symbol are 14 modules apart; the
                    // walks overstate the modules a little.
                    if (du < 12 || dv < 12 || du / dv < 0.75f || du / dv > 1.33f) continue;
                    const float score = std::fabs(std::log(du / dv)) + std::fabs(cosine);
                    triples.push_back({corner, std::min(a, b), std::max(a, b), score});
                }
            }
    std::stable_sort(triples.begin(), triples.end(), [](const Triple& x, const Triple& y) { return x.score < y.score; });
    if (triples.size() > 6) {
        // A slant bends the right angle and the leg ratio that the score
        // rewards, so finder-like data modules can crowd the true finders
        // out of the six best scores. The true finders are crossed by many
        // rows: up to six more triples follow, those whose least-hit member
        // has the most hits first.
        auto least_hits = [&](const Triple& t) {
            return std::min({cand[size_t(t.corner)].hits, cand[size_t(t.a)].hits, cand[size_t(t.b)].hits});
        };
        std::stable_sort(triples.begin() + 6, triples.end(),
                         [&](const Triple& x, const Triple& y) { return least_hits(x) > least_hits(y); });
        if (triples.size() > 12) triples.resize(12);
    }
    for (const Triple& tr : triples) {
        const int ci = tr.corner;
        int pi = tr.a, qi = tr.b;
        const FinderCandidate c = cand[size_t(ci)];
        FinderCandidate p = cand[size_t(pi)], q = cand[size_t(qi)];
        if ((p.x - c.x) * (q.y - c.y) - (q.x - c.x) * (p.y - c.y) < 0) std::swap(p, q), std::swap(pi, qi);
        // The finders' modules along the two legs.
        const float ms = (toward[size_t(ci * n + pi)] + toward[size_t(pi * n + ci)] + toward[size_t(ci * n + qi)] +
                          toward[size_t(qi * n + ci)]) /
                         4;
        const float dp = modules_apart(ci, pi), dq = modules_apart(ci, qi);
        const int ve = int(std::round(((dp + dq) / 2 + 7 - 17) / 4));
        // The fourth point; the parallelogram's corner when the rings fail.
        double fourth_x = double(p.x) + double(q.x) - double(c.x), fourth_y = double(p.y) + double(q.y) - double(c.y);
        fourth_centre(bits, c, p, q, fourth_x, fourth_y);
        for (int v : {ve, ve - 1, ve + 1}) {
            if (v < 1 || v > 40) continue;
            const double dim = 4.0 * v + 17;
            // The mapping through the finders and the fourth point.
            const double quad[8] = {c.x, c.y, p.x, p.y, fourth_x, fourth_y, q.x, q.y};
            const double mod[8] = {3.5, 3.5, dim - 3.5, 3.5, dim - 3.5, dim - 3.5, 3.5, dim - 3.5};
            const QrMapping T0 = multiply(square_to_quad(quad), adjugate(square_to_quad(mod)));
            // The timing patterns run beside the finders' legs, where that
            // mapping is close even when the fourth point is off. A triple of
            // data modules that look like finders, or a wrong version, puts
            // them out of step; then the costlier search below is skipped.
            if (!timing_in_step(bits, T0, int(dim))) continue;
            // Decodes through the finders and a fourth point at the module
            // target; with `nudge`, again at the eight points half a module
            // round it.
            QrDecode d;
            QrMapping T{};
            auto attempt = [&](double Xx, double Xy, double target, bool nudge) {
                const double half =
                    (std::hypot(p.x - c.x, p.y - c.y) + std::hypot(q.x - c.x, q.y - c.y)) / (4 * (dim - 7));
                static const int kStep[9][2] = {{0, 0},  {1, 0},   {-1, 0}, {0, 1}, {0, -1},
                                                {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
                for (int k = 0; k < (nudge ? 9 : 1) && !d.ok; ++k) {
                    const double quad[8] = {c.x, c.y, p.x, p.y, Xx + kStep[k][0] * half, Xy + kStep[k][1] * half,
                                            q.x, q.y};
                    const double mod[8] = {3.5, 3.5, dim - 3.5, 3.5, target, target, 3.5, dim - 3.5};
                    T = multiply(square_to_quad(quad), adjugate(square_to_quad(mod)));
                    d = decode_qr_grid(bits, T, v);
                }
                return d.ok;
            };
            bool done = false;
            if (v >= 2) {
                // Where the alignment pattern should be and how wide its
                // modules are along a row and down a column, through the
                // mapping on the fourth point: at a strong slant both differ
                // from the straight line to that point and the finders' mean
                // module.
                const double at = dim - 6.5;
                const BarcodePoint A = apply(T0, at, at);
                const BarcodePoint u0 = apply(T0, at - 0.5, at), u1 = apply(T0, at + 0.5, at);
                const BarcodePoint v0 = apply(T0, at, at - 0.5), v1 = apply(T0, at, at + 0.5);
                const double ax = double(u1.x) - u0.x, ay = double(u1.y) - u0.y;
                const double bx = double(v1.x) - v0.x, by = double(v1.y) - v0.y;
                const double det = std::fabs(ax * by - ay * bx);
                // A row crosses a module over det / |by|, a column over det / |ax|.
                auto local = [&](double across) {
                    const double m = det / std::fabs(across);
                    return std::isfinite(m) ? float(std::clamp(m, 0.5 * ms, 2.0 * ms)) : ms;
                };
                const float mx = local(by), my = local(ax);
                // The predicted spot first, then the straight-line estimate with
                // the finders' module as before; a pattern that does not
                // decode leaves the other tries below.
                const double f = 1 - 3 / (dim - 7);
                const float old_x = float(double(c.x) + f * (fourth_x - double(c.x)));
                const float old_y = float(double(c.y) + f * (fourth_y - double(c.y)));
                float tried_x = -1e9f, tried_y = -1e9f;
                for (int hyp = 0; hyp < 2 && !done; ++hyp) {
                    const float ex = hyp == 0 ? A.x : old_x, ey = hyp == 0 ? A.y : old_y;
                    const float rx = hyp == 0 ? mx : ms, ry = hyp == 0 ? my : ms;
                    if (!std::isfinite(ex) || !std::isfinite(ey)) continue;
                    const float size = std::max(rx, ry);
                    for (float radius : {4 * size, 8 * size, 16 * size}) {
                        float fx = 0, fy = 0;
                        if (find_alignment(bits, ex, ey, rx, ry, radius, fx, fy)) {
                            // The same pattern found twice needs no second decode.
                            if (std::fabs(fx - tried_x) > 0.5f || std::fabs(fy - tried_y) > 0.5f)
                                done = attempt(fx, fy, dim - 6.5, false);
                            tried_x = fx, tried_y = fy;
                            break;
                        }
                    }
                }
                // Blur that swallowed the pattern in the threshold may still
                // show it in the grey.
                float gx = 0, gy = 0;
                if (!done && match_alignment(image, T0, at, gx, gy)) done = attempt(gx, gy, dim - 6.5, false);
            }
            // Without an alignment pattern to pin it, the fourth point is an
            // estimate from two short ring sides and can be off by half a
            // module on small modules; the estimated version that fails to
            // decode there is tried again at the eight points half a module
            // round it.
            if (!done) done = attempt(fourth_x, fourth_y, dim - 3.5, v == ve);
            if (done) {
                results.push_back({"qr", std::move(d.text),
                                   {apply(T, 0, 0), apply(T, dim, 0), apply(T, dim, dim), apply(T, 0, dim)}});
                return;
            }
        }
    }
}

}  // namespace ovex::userland::velth
