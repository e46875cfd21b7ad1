#include "learn/vision/features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "learn/vision/grey_resample.h"
#include "learn/vision/vision_args.h"
#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

std::vector<SamplingPair> build_sampling_pairs() {
    uint64_t z = 0x9e3779b97f4a7c15ull;
    auto coordinate = [&z] {
        double v = 0;
        for (int k = 0; k < 4; ++k) {
            z ^= z << 13;
            z ^= z >> 7;
            z ^= z << 17;
            v = v + double(z % 10001) / 10000;
        }
        v = (v - 2) * 11.3;
        return int32_t(std::lround(std::clamp(v, -13.0, 13.0)));
    };
    std::vector<SamplingPair> pairs;
    pairs.reserve(256);
    while (pairs.size() < 256) {
        SamplingPair p;
        p.x1 = coordinate();
        p.y1 = coordinate();
        p.x2 = coordinate();
        p.y2 = coordinate();
        if (p.x1 == p.x2 && p.y1 == p.y2) continue;
        pairs.push_back(p);
    }
    return pairs;
}

const std::vector<SamplingPair>& sampling_pairs() {
    static std::once_flag once;
    static std::vector<SamplingPair> table;
    std::call_once(once, [] { table = build_sampling_pairs(); });
    return table;
}

int64_t level_budget(int64_t max, int32_t levels, int32_t level) {
    double q = 0;
    for (int32_t i = 0; i < levels; ++i) q += std::pow(0.5, i);
    return std::max<int64_t>(1, std::lround(double(max) * std::pow(0.5, level) / q));
}

namespace {

// The circle of the segment test, bit 0 straight up, clockwise.
constexpr int kCircle[16][2] = {{0, -3}, {1, -3}, {2, -2}, {3, -1}, {3, 0},  {3, 1},  {2, 2},   {1, 3},
                                {0, 3},  {-1, 3}, {-2, 2}, {-3, 1}, {-3, 0}, {-3, -1}, {-2, -2}, {-1, -3}};

// Nine or more consecutive set bits, counted around the circle.
inline bool has_arc9(uint32_t mask) {
    uint32_t d = mask | (mask << 16);
    // Each step keeps the positions that start a run one longer.
    uint32_t r = d & (d >> 1);
    r &= r >> 1;  // runs of 3
    r &= r >> 2;  // 5
    r &= r >> 4;  // 9
    return r != 0;
}

struct Candidate {
    float score;
    int32_t index;
};

// lround for the small offsets of the descriptor, without the library call:
// the fraction v - trunc(v) is exact, so halves go away from zero alike.
inline int32_t round_half_away(double v) {
    const int32_t i = int32_t(v);
    const double frac = v - double(i);
    return frac >= 0.5 ? i + 1 : frac <= -0.5 ? i - 1 : i;
}

constexpr int32_t kBorder = 20;
constexpr int32_t kMinLevel = 48;

// The orientation disc, radius 15: the half-width of each row.
const std::array<int32_t, 31>& disc_rows() {
    static const std::array<int32_t, 31> rows = [] {
        std::array<int32_t, 31> r{};
        for (int32_t dy = -15; dy <= 15; ++dy) {
            int32_t w = 0;
            while ((w + 1) * (w + 1) + dy * dy <= 225) ++w;
            r[size_t(dy + 15)] = w;
        }
        return r;
    }();
    return rows;
}

// Buffers shared by the levels of one call. Scores live in three rolling
// rows, as suppression looks one row up and down; the smoothed image lives
// in rolling rows around the points being described.
struct Workspace {
    std::vector<float> score_rows;  // 3 rows
    std::vector<int32_t> cand;
    std::vector<uint8_t> pass;
    std::vector<int32_t> corners;  // one row's pixels that pass the segment test
    std::vector<float> h_rows;  // horizontal pass, kHRows rows
    std::vector<float> s_rows;  // smoothed, kSRows rows
};

constexpr int32_t kHRows = 8;   // a smoothed row reads 5
constexpr int32_t kSRows = 64;  // a point reads 37

// A nine-pixel arc holds four or five neighbouring even circle points, so
// a pixel without four such points of one kind is no corner; this pass
// over a row is branch-free so that it vectorises.
[[gnu::always_inline]] inline void precheck_body(const float* row, int32_t x0, int32_t x1, int32_t w, float t,
                                                 uint8_t* pass) {
    int32_t off[8];
    for (int k = 0; k < 8; ++k) off[k] = kCircle[2 * k][1] * w + kCircle[2 * k][0];
    for (int32_t x = x0; x < x1; ++x) {
        const float* p = row + x;
        const float c = *p, hi = c + t, lo = c - t;
        uint32_t bm = 0, dm = 0;
        for (int k = 0; k < 8; ++k) {
            const float v = p[off[k]];
            bm |= uint32_t(v > hi) << k;
            dm |= uint32_t(v < lo) << k;
        }
        uint32_t b = bm | (bm << 8), d = dm | (dm << 8);
        b &= b >> 1, d &= d >> 1;
        b &= b >> 2, d &= d >> 2;
        pass[x] = uint8_t(((b | d) & 0xFFu) != 0);
    }
}

__attribute__((target("avx2"))) void precheck_wide(const float* row, int32_t x0, int32_t x1, int32_t w, float t,
                                                   uint8_t* pass) {
    precheck_body(row, x0, x1, w, t, pass);
}
void precheck_narrow(const float* row, int32_t x0, int32_t x1, int32_t w, float t, uint8_t* pass) {
    precheck_body(row, x0, x1, w, t, pass);
}

// Tests and scores one row's pixels; candidates go to the list and the row
// of scores.
void score_row(const float* img, int32_t w, int32_t y, float t, const int32_t* off, Workspace& ws, float* scores) {
    const float* row = img + size_t(y) * size_t(w);
    uint8_t* pass = ws.pass.data();
    const int32_t x_end = w - kBorder;
    (cpu_has_avx2() ? precheck_wide : precheck_narrow)(row, kBorder, x_end, w, t, pass);
    ws.corners.clear();
    std::fill(pass + x_end, pass + x_end + 8, uint8_t(0));
    for (int32_t x = kBorder; x < x_end; ++x) {
        // Most pixels fail the first test: skip them eight at a time.
        uint64_t eight;
        std::memcpy(&eight, pass + x, 8);
        if (eight == 0) {
            x += 7;
            continue;
        }
        if (!pass[x]) continue;
        const float* p = row + x;
        const float c = *p, hi = c + t, lo = c - t;
        uint32_t bm = 0, dm = 0;
        for (int k = 0; k < 16; ++k) {
            const float v = p[off[k]];
            bm |= uint32_t(v > hi) << k;
            dm |= uint32_t(v < lo) << k;
        }
        if (!has_arc9(bm) && !has_arc9(dm)) continue;
        ws.corners.push_back(x);
    }
    // Harris scores two corners at a time: each sum keeps its own order,
    // and the two chains of additions overlap.
    const std::vector<int32_t>& xs = ws.corners;
    for (size_t k = 0; k < xs.size(); k += 2) {
        const int32_t xa = xs[k], xb = k + 1 < xs.size() ? xs[k + 1] : xs[k];
        double ax = 0, ay = 0, axy = 0, bx = 0, by = 0, bxy = 0;
        for (int32_t v = y - 3; v <= y + 3; ++v) {
            const float* r = img + size_t(v) * size_t(w);
            for (int32_t j = -3; j <= 3; ++j) {
                const float* pa = r + xa + j;
                const float* pb = r + xb + j;
                const double gxa = double(pa[1] - pa[-1]), gya = double(pa[w] - pa[-w]);
                const double gxb = double(pb[1] - pb[-1]), gyb = double(pb[w] - pb[-w]);
                ax += gxa * gxa, ay += gya * gya, axy += gxa * gya;
                bx += gxb * gxb, by += gyb * gyb, bxy += gxb * gyb;
            }
        }
        const double sums[2][3] = {{ax, ay, axy}, {bx, by, bxy}};
        for (size_t e = 0; e < 2 && k + e < xs.size(); ++e) {
            const double sxx = sums[e][0], syy = sums[e][1], sxy = sums[e][2];
            const double tr = sxx + syy;
            const double score = (sxx * syy - sxy * sxy) - (tr * 0.04) * tr;
            if (!(score > 0)) continue;
            scores[xs[k + e]] = float(score);
            ws.cand.push_back(y * w + xs[k + e]);
        }
    }
}

// The rows of box_mean5 of the level that the points being described read,
// made on demand in increasing order.
class SmoothRows {
public:
    SmoothRows(const float* img, int32_t w, int32_t h, Workspace& ws) : img_(img), w_(w), h_(h), ws_(ws) {
        ws.h_rows.resize(size_t(kHRows) * size_t(w));
        ws.s_rows.resize(size_t(kSRows) * size_t(w));
        h_have_.fill(-1);
        s_have_.fill(-1);
    }
    const float* row(int32_t y) {
        float* dst = ws_.s_rows.data() + size_t(y % kSRows) * size_t(w_);
        if (s_have_[size_t(y % kSRows)] == y) return dst;
        const float* rows[5];
        int32_t n = 0;
        for (int32_t k = std::max(y - 2, 0); k <= std::min(y + 2, h_ - 1); ++k) rows[n++] = h_row(k);
        box_mean5_row_v(rows, n, w_, dst);
        s_have_[size_t(y % kSRows)] = y;
        return dst;
    }

private:
    const float* h_row(int32_t y) {
        float* dst = ws_.h_rows.data() + size_t(y % kHRows) * size_t(w_);
        if (h_have_[size_t(y % kHRows)] != y) {
            box_mean5_row_h(img_ + size_t(y) * size_t(w_), w_, dst);
            h_have_[size_t(y % kHRows)] = y;
        }
        return dst;
    }
    const float* img_;
    int32_t w_, h_;
    Workspace& ws_;
    std::array<int32_t, kHRows> h_have_;
    std::array<int32_t, kSRows> s_have_;
};

// The 512 points of the sampling pairs turned by an angle and rounded, in
// one loop that vectorises: point 2i is pair i's first, 2i + 1 its second.
struct PairPoints {
    double px[512], py[512];
};

[[gnu::always_inline]] inline void turn_body(const PairPoints& p, double co, double si, int32_t* ox, int32_t* oy) {
    for (int k = 0; k < 512; ++k) {
        ox[k] = round_half_away(co * p.px[k] - si * p.py[k]);
        oy[k] = round_half_away(co * p.py[k] + si * p.px[k]);
    }
}
__attribute__((target("avx2"))) void turn_wide(const PairPoints& p, double co, double si, int32_t* ox, int32_t* oy) {
    turn_body(p, co, si, ox, oy);
}
void turn_narrow(const PairPoints& p, double co, double si, int32_t* ox, int32_t* oy) { turn_body(p, co, si, ox, oy); }

void detect_level(const float* img, int32_t w, int32_t h, float t, int64_t budget, double s,
                  const std::vector<SamplingPair>& pairs, Workspace& ws, std::vector<Keypoint>& out) {
    ws.score_rows.assign(size_t(3) * size_t(w), 0.0f);
    ws.pass.resize(size_t(w) + 8);
    ws.cand.clear();
    int32_t off[16];
    for (int k = 0; k < 16; ++k) off[k] = kCircle[k][1] * w + kCircle[k][0];
    auto scores_of = [&](int32_t y) { return ws.score_rows.data() + size_t(y % 3) * size_t(w); };
    std::vector<Candidate> kept;
    size_t row_start = 0;  // where the candidates of the row above begin
    // Row y is scored, then the row above it is suppressed against its two
    // neighbours; the last pass scores nothing and leaves a row of zeros.
    for (int32_t y = kBorder; y <= h - kBorder; ++y) {
        float* sc = scores_of(y);
        std::fill(sc, sc + w, 0.0f);
        const size_t here = ws.cand.size();
        if (y < h - kBorder) score_row(img, w, y, t, off, ws, sc);
        if (y > kBorder) {
            const float *up = scores_of(y - 2), *mid = scores_of(y - 1), *down = sc;
            for (size_t i = row_start; i < here; ++i) {
                const int32_t x = ws.cand[i] % w;
                const float q = mid[x];
                // Earlier neighbours win ties, later ones only by a greater score.
                if (up[x - 1] >= q || up[x] >= q || up[x + 1] >= q || mid[x - 1] >= q || mid[x + 1] > q ||
                    down[x - 1] > q || down[x] > q || down[x + 1] > q)
                    continue;
                kept.push_back({q, ws.cand[i]});
            }
        }
        row_start = here;
    }
    if (int64_t(kept.size()) > budget) {
        std::nth_element(kept.begin(), kept.begin() + budget, kept.end(),
                         [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
        kept.resize(size_t(budget));
        // Raster order again, so that the smoothed rows are made once each.
        std::sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) { return a.index < b.index; });
    }
    if (kept.empty()) return;
    SmoothRows smooth(img, w, h, ws);
    const auto& disc = disc_rows();
    const float* srow[37];
    PairPoints pp;
    for (size_t i = 0; i < 256; ++i) {
        pp.px[2 * i] = pairs[i].x1, pp.py[2 * i] = pairs[i].y1;
        pp.px[2 * i + 1] = pairs[i].x2, pp.py[2 * i + 1] = pairs[i].y2;
    }
    int32_t ox[512], oy[512];
    for (const Candidate& k : kept) {
        const int32_t x = k.index % w, y = k.index / w;
        double m10 = 0, m01 = 0;
        for (int32_t dy = -15; dy <= 15; ++dy) {
            const int32_t half = disc[size_t(dy + 15)];
            const float* r = img + size_t(y + dy) * size_t(w) + size_t(x);
            for (int32_t dx = -half; dx <= half; ++dx) {
                const double v = double(r[dx]);
                m10 += dx * v;
                m01 += dy * v;
            }
        }
        const double theta = std::atan2(m01, m10);
        const double co = std::cos(theta), si = std::sin(theta);
        for (int32_t dy = -18; dy <= 18; ++dy) srow[dy + 18] = smooth.row(y + dy) + x;
        (cpu_has_avx2() ? turn_wide : turn_narrow)(pp, co, si, ox, oy);
        Keypoint kp;
        for (size_t byte = 0; byte < 32; ++byte) {
            uint32_t bits = 0;
            for (size_t b = 0; b < 8; ++b) {
                const size_t i = 8 * byte + b;
                // Without a branch: the comparison is a coin toss.
                bits |= uint32_t(srow[oy[2 * i + 1] + 18][ox[2 * i + 1]] > srow[oy[2 * i] + 18][ox[2 * i]]) << b;
            }
            kp.desc[byte] = uint8_t(bits);
        }
        kp.x = float((double(x) + 0.5) * s - 0.5);
        kp.y = float((double(y) + 0.5) * s - 0.5);
        kp.angle = float(theta);
        kp.size = float(31 * s);
        out.push_back(kp);
    }
}

}  // namespace

namespace {

[[gnu::always_inline]] inline void grey_body(const uint32_t* px, size_t n, float* grey) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t p = px[i];
        const float r = float((p >> 16) & 0xFF) * 0.299f, g = float((p >> 8) & 0xFF) * 0.587f,
                    b = float(p & 0xFF) * 0.114f;
        grey[i] = (r + g) + b;
    }
}
__attribute__((target("avx2"))) void grey_wide(const uint32_t* px, size_t n, float* grey) { grey_body(px, n, grey); }
void grey_narrow(const uint32_t* px, size_t n, float* grey) { grey_body(px, n, grey); }

// A level's floats, left unset until written.
using Buffer = std::unique_ptr<float[]>;

}  // namespace

std::vector<Keypoint> detect_features(const std::vector<uint32_t>& pixels, int32_t width, int32_t height,
                                      int64_t max_side, int64_t max, int64_t threshold, int64_t levels) {
    std::vector<Keypoint> out;
    const size_t n = size_t(width) * size_t(height);
    Buffer grey(new float[n]);
    (cpu_has_avx2() ? grey_wide : grey_narrow)(pixels.data(), n, grey.get());
    int32_t w = width, h = height;
    double s = 1;
    const int32_t longer = std::max(width, height);
    if (longer > max_side) {
        const double v = double(longer) / double(max_side);
        w = int32_t(std::max(1L, std::lround(width / v)));
        h = int32_t(std::max(1L, std::lround(height / v)));
        Buffer base(new float[size_t(w) * size_t(h)]);
        resize_area_into(grey.get(), width, height, w, h, base.get());
        grey = std::move(base);
        s = double(width) / w;
    }
    const auto& pairs = sampling_pairs();
    const float t = float(threshold);
    Workspace ws;
    Buffer spare;  // the levels alternate between the two buffers
    for (int32_t level = 0; level < levels; ++level) {
        if (level > 0) {
            const int32_t nw = int32_t(std::lround(w / std::sqrt(2.0))), nh = int32_t(std::lround(h / std::sqrt(2.0)));
            if (nw < kMinLevel || nh < kMinLevel) break;
            if (!spare) spare.reset(new float[size_t(nw) * size_t(nh)]);
            resize_area_into(grey.get(), w, h, nw, nh, spare.get());
            grey.swap(spare);
            s = s * w / nw;
            w = nw, h = nh;
        } else if (w < kMinLevel || h < kMinLevel) {
            break;
        }
        detect_level(grey.get(), w, h, t, level_budget(max, int32_t(levels), level), s, pairs, ws, out);
    }
    return out;
}

Value image_features_builtin(Vm&, std::vector<Value>& args, std::string& err) {
    int32_t w = 0, h = 0;
    std::vector<uint32_t>* px = nullptr;
    if (!canvas_pixels_arg(args[0], w, h, px, err, "image_features")) return make_nil();
    const MapObj* opts = map_arg_at(args, 1);
    const auto opt = [opts](const char* key, double def, double lo, double hi) {
        const double v = opt_number(opts, key, def);
        return int64_t(v != v ? def : std::clamp(v, lo, hi));
    };
    const int64_t max_side = opt("max_side", 800, 64, 4096), max = opt("max", 800, 1, 20000),
                  threshold = opt("threshold", 20, 1, 200), levels = opt("levels", 5, 1, 12);
    const std::vector<Keypoint> kps = detect_features(*px, w, h, max_side, max, threshold, levels);
    std::vector<Value> points;
    points.reserve(kps.size());
    std::vector<uint8_t> desc;
    desc.reserve(kps.size() * 32);
    for (const Keypoint& k : kps) {
        points.push_back(make_list({make_real(k.x), make_real(k.y), make_real(k.angle), make_real(k.size)}));
        desc.insert(desc.end(), k.desc.begin(), k.desc.end());
    }
    auto m = new_map();
    m->set("w", make_int(w));
    m->set("h", make_int(h));
    m->set("n", make_int(int64_t(kps.size())));
    m->set("points", make_list(std::move(points)));
    m->set("desc", make_bytes(std::move(desc)));
    return make_map_value(std::move(m));
}

}  // namespace ovex::userland::velth
