/*
 * Fades drawn pixels toward the haze colour, leaving empty pixels (depth 0) and those nearer than
 * the haze start as they are. apply_haze checks the distances, picks the linear float plane or the
 * packed 8-bit one, and splits the rows into chunks. A chunk writes only its own rows and
 * otherwise reads settings, so no locking is needed between chunks.
 */
#include "r3d/sky/haze.h"

#include <algorithm>
#include <cmath>

#include "core/parallel/chunk_pool.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {

void haze_rows_float(R3dTarget& t, uint64_t from, uint64_t end) {
    const double start = t.haze_start_m, span = t.haze_end_m - t.haze_start_m;
    const double limit = 1.0 / start;
    const size_t w = static_cast<size_t>(t.width);
    for (size_t i = from * w; i < end * w; ++i) {
        const float d = t.depth[i];
        if (d == 0 || d >= limit) continue;
        // Depth holds 1 / distance, so 1.0 / d restores it. With start 100 and end 500, distance
        // 300 gives e = exp(-1.5) = 0.22, a haze share of 78%; at the end distance it is 95%.
        const double e = std::exp((1.0 / d - start) * -3.0 / span);
        const float f = static_cast<float>(1 - e);
        float* c = &t.hdr_color[3 * i];
        for (int k = 0; k < 3; ++k)
            c[k] = c[k] + (t.haze_linear[static_cast<size_t>(k)] - c[k]) * f;
    }
}

void haze_rows_8bit(R3dTarget& t, uint64_t from, uint64_t end) {
    const float limit = static_cast<float>(1.0 / t.haze_start_m);
    const float scale = static_cast<float>(t.haze_start_m * 1024);
    const uint32_t hr = t.haze_rgb >> 16 & 0xFF, hg = t.haze_rgb >> 8 & 0xFF,
                   hb = t.haze_rgb & 0xFF;
    const size_t w = static_cast<size_t>(t.width);
    for (size_t i = from * w; i < end * w; ++i) {
        const float d = t.depth[i];
        if (d == 0 || d >= limit) continue;
        const float kf = d * scale;
        // The index is 1024 * start / distance, so twice the start reads entry 512. Float rounding
        // can reach 1024, hence the cap and the 1025 entries apply_haze asks for.
        const uint32_t k = kf >= 1024.0f ? 1024u : static_cast<uint32_t>(kf);
        const uint32_t wt = t.haze_table[k];
        if (wt == 0) continue;
        const uint32_t c = t.color[i];
        const uint32_t r = ((c >> 16 & 0xFF) * (256 - wt) + hr * wt) >> 8;
        const uint32_t g = ((c >> 8 & 0xFF) * (256 - wt) + hg * wt) >> 8;
        const uint32_t b = ((c & 0xFF) * (256 - wt) + hb * wt) >> 8;
        t.color[i] = (c & 0xFF000000u) | r << 16 | g << 8 | b;
    }
}

}  // namespace

void apply_haze(R3dTarget& t) {
    if (!(t.haze_start_m > 0) || !(t.haze_end_m > t.haze_start_m)) return;
    const bool hdr = t.hdr && t.hdr_color.size() == 3 * t.depth.size();
    if (!hdr && t.haze_table.size() < 1025) return;
    const uint64_t rows = static_cast<uint64_t>(t.height);
    const uint64_t work = rows * static_cast<uint64_t>(t.width);
    velth_for_chunks(rows, 32, work, [&](uint64_t from, uint64_t end, uint64_t) {
        if (hdr)
            haze_rows_float(t, from, end);
        else
            haze_rows_8bit(t, from, end);
    });
}

}  // namespace ovex::userland::velth
