/*
 * Turns a drawn target into its final 8-bit pixels. resolve first runs post_chain on a pending
 * frame, then, for an HDR target whose float plane changed, exposes, tone-maps, saturates and
 * encodes the pixels into the packed plane. A target without HDR is graded through post_chain
 * instead, which calls grade_pass on the bytes in place. Both loops compute a pixel from that
 * pixel alone, so rows can run in parallel.
 */
#include "r3d/post/resolve.h"

#include <chrono>
#include <cmath>

#include "core/parallel/chunk_pool.h"
#include "r3d/post/post_chain.h"
#include "r3d/raster/srgb.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {

// Rational tone curve: 0 stays 0 and x = 1 gives 2.54 / 3.16, about 0.80, which leaves room for
// brighter values.
inline float filmic(float x) {
    const float a = x * (2.51f * x + 0.03f) / (x * (2.43f * x + 0.59f) + 0.14f);
    return a > 0.0f ? a : 0.0f;
}

}  // namespace

void resolve(R3dTarget& t) {
    // Comes before the early return because a target without HDR gets its grade here; post_chain
    // clears frame_drawn, so a second resolve does not grade the same bytes again.
    if (t.frame_drawn && t.wants_post()) post_chain(t);
    if (!t.hdr || !t.hdr_dirty || t.hdr_color.size() < t.color.size() * 3) return;
    const auto start = std::chrono::steady_clock::now();
    const float e = static_cast<float>(t.exposure);
    const float s = t.grade_on ? static_cast<float>(t.grade_strength) : 0.0f;
    const float sat = t.grade_on ? static_cast<float>(t.grade_saturation) : 1.0f;
    const SrgbTables& tables = srgb_tables();
    const uint64_t w = static_cast<uint64_t>(t.width), h = static_cast<uint64_t>(t.height);
    const float* src = t.hdr_color.data();
    uint32_t* dst = t.color.data();
    auto resolve_chunk = [&](uint64_t begin, uint64_t end, uint64_t) {
        for (uint64_t row = begin; row < end; ++row)
            for (uint64_t i = row * w; i < (row + 1) * w; ++i) {
                float v[3];
                for (int c = 0; c < 3; ++c) {
                    float x = e * src[3 * i + c];
                    // The negated test turns NaN into 0 along with the negatives.
                    if (!(x > 0.0f)) x = 0.0f;
                    const float a = filmic(x);
                    // The strength mixes the curve with a plain clip: x = 1 with s = 0.5 gives
                    // about 0.90.
                    v[c] = (a < 1.0f ? a : 1.0f) * s + (x < 1.0f ? x : 1.0f) * (1.0f - s);
                }
                if (sat != 1.0f) {
                    const float y = 0.2126f * v[0] + 0.7152f * v[1] + 0.0722f * v[2];
                    for (float& c : v) c = (c - y) * sat + y;
                }
                dst[i] = static_cast<uint32_t>(linear_to_srgb_byte(v[0], tables)) << 16 |
                         static_cast<uint32_t>(linear_to_srgb_byte(v[1], tables)) << 8 |
                         linear_to_srgb_byte(v[2], tables);
            }
    };
    velth_for_chunks(h, 32, w * h, resolve_chunk);
    t.hdr_dirty = false;
    t.post_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void grade_pass(R3dTarget& t) {
    const int32_t sat = static_cast<int32_t>(std::round(t.grade_saturation * 256.0));
    const uint64_t w = static_cast<uint64_t>(t.width), h = static_cast<uint64_t>(t.height);
    const auto& curve = t.grade_curve;
    uint32_t* px = t.color.data();
    auto grade_pass_chunk = [&](uint64_t begin, uint64_t end, uint64_t) {
        for (uint64_t i = begin * w; i < end * w; ++i) {
            const uint32_t p = px[i];
            int32_t c[3] = {curve[p >> 16 & 0xFF], curve[p >> 8 & 0xFF], curve[p & 0xFF]};
            if (sat != 256) {
                // The weights add up to 256, so a grey pixel keeps its value.
                const int32_t m = (c[0] * 54 + c[1] * 183 + c[2] * 19) >> 8;
                for (int32_t& v : c) {
                    // The shift floors: the product may be negative.
                    int32_t d = sat * (v - m);
                    // With sat 128 and v - m = -3 the product is -384, which becomes -2.
                    d = d >= 0 ? d >> 8 : -((-d + 255) >> 8);
                    v = m + d;
                    v = v < 0 ? 0 : (v > 255 ? 255 : v);
                }
            }
            px[i] = (p & 0xFF000000u) | static_cast<uint32_t>(c[0]) << 16 |
                    static_cast<uint32_t>(c[1]) << 8 | static_cast<uint32_t>(c[2]);
        }
    };
    velth_for_chunks(h, 32, w * h, grade_pass_chunk);
}

}  // namespace ovex::userland::velth
