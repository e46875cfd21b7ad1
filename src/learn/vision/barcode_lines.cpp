// Scan lines and run profiles for the one-dimensional reader.
#include "learn/vision/barcode_lines.h"

#include <algorithm>
#include <cmath>

#include "learn/vision/barcode_one_d.h"

namespace ovex::userland::velth {

void window_min_max(const std::vector<float>& profile, int r, std::vector<float>& lo, std::vector<float>& hi) {
    const int n = int(profile.size());
    lo.assign(size_t(n), 0);
    hi.assign(size_t(n), 0);
    // Two monotonic queues of indices, each in a vector with a moving front:
    // every index enters and leaves each queue once.
    std::vector<int> mins(static_cast<size_t>(n)), maxs(static_cast<size_t>(n));
    size_t min_head = 0, min_tail = 0, max_head = 0, max_tail = 0;
    int next = 0;
    for (int k = 0; k < n; ++k) {
        for (; next < n && next <= k + r; ++next) {
            const float v = profile[size_t(next)];
            while (min_tail > min_head && profile[size_t(mins[min_tail - 1])] >= v) --min_tail;
            mins[min_tail++] = next;
            while (max_tail > max_head && profile[size_t(maxs[max_tail - 1])] <= v) --max_tail;
            maxs[max_tail++] = next;
        }
        while (mins[min_head] < k - r) ++min_head;
        while (maxs[max_head] < k - r) ++max_head;
        lo[size_t(k)] = profile[size_t(mins[min_head])];
        hi[size_t(k)] = profile[size_t(maxs[max_head])];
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
    float prev = 0;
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
    runs.widths.push_back(float(n) - prev);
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
        const int I = int(F - E);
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
