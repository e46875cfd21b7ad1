// Scan lines and run profiles for the one-dimensional reader.
#include "learn/vision/barcode_lines.h"

#include <algorithm>
#include <cmath>

#include "learn/vision/barcode_one_d.h"

namespace ovex::userland::velth {

void window_min_max(const std::vector<float>& profile, int r, std::vector<float>& lo, std::vector<float>& hi) {
    const size_t n = profile.size();
    lo.resize(n);
    hi.resize(n);
    if (n == 0) return;
    // Blocks of the window's length L: running minima and maxima from each
    // block's start and from its end. A window of length L (or one clipped
    // at an end) covers the tail of one block and the head of the next, so
    // two lookups give its extremes, without branches that depend on the
    // data; the cost is linear whatever the radius.
    const size_t L = 2 * size_t(std::max(r, 0)) + 1;
    std::vector<float> head_lo(n), head_hi(n), tail_lo(n), tail_hi(n);
    for (size_t start = 0; start < n; start += L) {
        const size_t end = std::min(start + L, n);
        head_lo[start] = head_hi[start] = profile[start];
        for (size_t i = start + 1; i < end; ++i) {
            head_lo[i] = std::min(head_lo[i - 1], profile[i]);
            head_hi[i] = std::max(head_hi[i - 1], profile[i]);
        }
        tail_lo[end - 1] = tail_hi[end - 1] = profile[end - 1];
        for (size_t i = end - 1; i-- > start;) {
            tail_lo[i] = std::min(tail_lo[i + 1], profile[i]);
            tail_hi[i] = std::max(tail_hi[i + 1], profile[i]);
        }
    }
    const size_t rr = L / 2;
    for (size_t k = 0; k < n; ++k) {
        const size_t a = k > rr ? k - rr : 0, b = std::min(n - 1, k + rr);
        if (a == 0) {
            lo[k] = head_lo[b], hi[k] = head_hi[b];
        } else if (a / L == b / L) {
            lo[k] = tail_lo[a], hi[k] = tail_hi[a];
        } else {
            lo[k] = std::min(tail_lo[a], head_lo[b]), hi[k] = std::max(tail_hi[a], head_hi[b]);
        }
    }
}

RunProfile profile_runs(const std::vector<float>& profile) {
    RunProfile runs;
    const size_t n = profile.size();
    if (n < 16) return runs;
    int r = std::clamp(int(n / 24), 6, 40);
    std::vector<float> lo, hi;
    window_min_max(profile, r, lo, hi);
    std::vector<float> mid(n);
    std::vector<uint8_t> dark(n);
    for (size_t k = 0; k < n; ++k) {
        mid[k] = (lo[k] + hi[k]) * 0.5f;
        dark[k] = hi[k] - lo[k] >= 20 && profile[k] < mid[k];
    }
    runs.first_is_bar = dark[0] != 0;
    // Each sample stands for the line within half a sample of it, so the
    // profile covers -0.5 .. n - 0.5, as its inner edges (placed between
    // samples) assume: a bar cut by the picture's edge keeps its whole width.
    float prev = -0.5f;
    for (size_t k = 1; k < n; ++k) {
        if (dark[k] == dark[k - 1]) continue;
        float f = (mid[k - 1] + mid[k]) * 0.5f;
        float q = 0.5f;
        if (profile[k] != profile[k - 1]) q = (f - profile[k - 1]) / (profile[k] - profile[k - 1]);
        q = std::clamp(q, 0.0f, 1.0f);
        float edge = float(k - 1) + q;
        runs.widths.push_back(edge - prev);
        runs.starts.push_back(prev);
        prev = edge;
    }
    runs.widths.push_back(float(n) - 0.5f - prev);
    runs.starts.push_back(prev);
    return runs;
}

RunProfile reverse_runs(const RunProfile& runs) {
    RunProfile out;
    const size_t count = runs.count();
    float total = 0;
    for (float w : runs.widths) total += w;
    out.widths.resize(count);
    out.starts.resize(count);
    for (size_t i = 0; i < count; ++i) {
        size_t f = count - 1 - i;
        out.widths[i] = runs.widths[f];
        out.starts[i] = total - (runs.starts[f] + runs.widths[f]);
    }
    // A profile of no runs has no bar first, whichever way it is read.
    out.first_is_bar = count == 0 ? false : (count % 2 == 1) ? runs.first_is_bar : !runs.first_is_bar;
    return out;
}

namespace {

void decode_all(const RunProfile& runs, std::vector<LineRead>& reads) {
    decode_code128(runs, reads);
    decode_code39(runs, reads);
    decode_ean(runs, reads);
}

}  // namespace

void scan_angle(const GreyImage& image, int item, float step, TallyMap& tally) {
    const float W = float(image.width), H = float(image.height);
    const float theta = float(item) * 3.1415927f / 24;
    const float c = std::cos(theta), s = std::sin(theta);
    const float l = (std::fabs(H * c) + std::fabs(W * s)) * 0.5f;
    const float m = 2 * l;
    const int N = std::max(2, int(m / step));
    std::vector<float> profile;
    std::vector<LineRead> reads, back;
    for (int i = 0; i < N; ++i) {
        const float b = float(i + 1) * m / float(N + 1) - l;
        const float ox = W * 0.5f - b * s, oy = H * 0.5f + b * c;
        float E = -1e9f, F = 1e9f;
        auto clip = [&](float o, float dir, float hi_bound) {
            if (std::fabs(dir) < 0.000001f) {
                if (o < 0 || o > hi_bound) E = 1, F = 0;
                return;
            }
            float t0 = (0 - o) / dir, t1 = (hi_bound - o) / dir;
            float lo = std::max(std::min(t0, t1), -1e9f), hi = std::min(std::max(t0, t1), 1e9f);
            E = std::max(E, lo);
            F = std::min(F, hi);
        };
        clip(ox, c, W - 1);
        if (!(E > F)) clip(oy, s, H - 1);
        if (F - E < 32) continue;
        // Both ends of the clipped line lie in the picture: a line across
        // the whole width samples every column, the last one too, where a
        // symbol drawn without a margin has its last bar.
        const int I = int(F - E) + 1;
        profile.resize(size_t(I));
        for (int j = 0; j < I; ++j) {
            const float t = E + float(j);
            const float x = ox + t * c, y = oy + t * s;
            if (x < 0 || y < 0 || x > W - 1 || y > H - 1) {
                profile[size_t(j)] = 255;
                continue;
            }
            const int x0 = int(x), y0 = int(y);
            const int x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
            const float fx = x - float(x0), fy = y - float(y0);
            profile[size_t(j)] = (float(image.at(x0, y0)) * (1 - fx) + float(image.at(x1, y0)) * fx) * (1 - fy) +
                                 (float(image.at(x0, y1)) * (1 - fx) + float(image.at(x1, y1)) * fx) * fy;
        }
        RunProfile runs = profile_runs(profile);
        reads.clear();
        back.clear();
        decode_all(runs, reads);
        decode_all(reverse_runs(runs), back);
        for (LineRead& r : back) {
            const float start = float(I) - r.end, end = float(I) - r.start;
            r.start = start;
            r.end = end;
        }
        reads.insert(reads.end(), back.begin(), back.end());
        for (const LineRead& r : reads) {
            ReadTally& t = tally[TallyKey{r.format, r.text}];
            if (t.count == 0) {
                t.x0 = ox + (E + r.start) * c, t.y0 = oy + (E + r.start) * s;
                t.x1 = ox + (E + r.end) * c, t.y1 = oy + (E + r.end) * s;
            }
            ++t.count;
        }
    }
}

}  // namespace ovex::userland::velth
