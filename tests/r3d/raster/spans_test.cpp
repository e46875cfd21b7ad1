// Flat-lit textured spans: blocks of 8 with linear steps, the exact
// fallback behind the eye, the fast sampler and the detail texture.
#include "r3d/raster/spans.h"

#include "r3d/target.h"
#include "r3d/r3d_call.h"

using namespace r3d_test;

namespace {

std::shared_ptr<R3dTarget> target(int32_t w, int32_t h) {
    auto t = make_r3d_target();
    t->width = w;
    t->height = h;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    t->color.fill(n, 0);
    t->depth.fill(n, 0.0f);
    t->focal = w * 0.5;
    t->bilinear = false;
    t->mipmaps = false;
    return t;
}

// A texture whose texel in column c has blue c: the written colour tells
// which column was sampled.
std::shared_ptr<R3dTex> ramp(int32_t w) {
    auto tex = make_r3d_tex();
    TexImage l;
    l.width = w;
    l.height = 1;
    for (int32_t c = 0; c < w; ++c) l.pixels.push_back(0xFF000000u | static_cast<uint32_t>(c));
    tex->levels.push_back(l);
    return tex;
}

// A part over row 0 whose edges admit every column; u = x at constant 1/z
// (or 1/z from `iz` at column 0 falling by `iz_step` per column).
TriPart row_part(R3dTex* tex, double iz, double iz_step) {
    TriPart p;
    p.x0 = 0;
    p.x1 = 63;
    p.y0 = p.y1 = 0;
    for (int k = 0; k < 3; ++k) {
        p.ea[k] = 0;
        p.eb[k] = 0;
        p.ec[k] = 1;
    }
    p.iz = {iz_step, 0, iz - 0.5 * iz_step};
    // u/z = x * (1/z) so that u is the pixel's x.
    p.uz = {0, 0, 0};
    p.vz = {0, 0, 0};
    p.texture = tex;
    p.flags = tri_unlit;
    return p;
}

}  // namespace

TEST(R3dSpans, BlocksSampleAtTheirEndsAndStepBetween) {
    auto t = target(16, 1);
    auto tex = ramp(16);
    // u = x + 0.5 exactly at every pixel centre: u/z = (x + 0.5) / z at 1/z = 0.5.
    TriPart p = row_part(tex.get(), 0.5, 0);
    p.uz = {0.5, 0, 0};
    const FlatSpan s{*t, p, {1.0 / 255, 1.0 / 255, 1.0 / 255}, {0, 0, 0}};
    const double d[3] = {1, 1, 1};
    uint64_t count = 0;
    // 9 columns: a block of 8 and one of 1, which samples at its own centre.
    fill_flat_spans_8bit(s, 0, 8, 0, d, 0, 8, count);
    EXPECT_EQ(count, 9u);
    for (int c = 0; c <= 8; ++c)
        EXPECT_EQ(t->color[static_cast<size_t>(c)], static_cast<uint32_t>(c)) << c;
    EXPECT_EQ(t->color[9], 0u);
    // A block whose end lies behind the eye is drawn pixel by pixel, and
    // its pixels behind the eye are skipped.
    auto b = target(16, 1);
    TriPart q = row_part(tex.get(), 0.35, -0.1);  // 1/z: 0.35, 0.25, ... at centres
    q.uz = q.iz;                                  // u = 1 wherever 1/z > 0
    const FlatSpan sb{*b, q, {1.0 / 255, 1.0 / 255, 1.0 / 255}, {0, 0, 0}};
    count = 0;
    fill_flat_spans_8bit(sb, 0, 7, 0, d, 0, 7, count);
    EXPECT_EQ(count, 4u);
    for (int c = 0; c < 8; ++c) EXPECT_EQ(b->color[static_cast<size_t>(c)], c < 4 ? 1u : 0u) << c;
}

TEST(R3dSpans, FastSamplerAndDetail) {
    TexImage l;
    l.width = 2;
    l.height = 2;
    l.pixels = {0xFF000000, 0xFF0000FF, 0xFF000000, 0xFF0000FF};
    // Opaque quads always give alpha 255; columns and rows wrap both ways.
    EXPECT_EQ(l.sample_fast(1.0, 0.5, 0.5, 0.5, true), 0xFF00007Fu);
    EXPECT_EQ(l.sample_fast(-0.5, 3.5, 0.5, 0.5, false), 0xFF0000FFu);
    EXPECT_EQ(l.sample_fast(2e9, 1.0, 0.5, 0.5, false), 0xFF000000u);
    // One texel at alpha 254: the general sampler's result.
    l.pixels[1] = 0xFE0000FF;
    EXPECT_EQ(l.sample_fast(1.0, 0.5, 0.5, 0.5, true), l.sample(1.0, 0.5, true, true));
    EXPECT_NE(l.sample(1.0, 0.5, true, true) >> 24, 0xFFu);

    // Detail: gain 512 over mid-grey (lum 128) leaves the colour; a white
    // detail brightens up to 255.
    auto base = make_r3d_tex();
    base->levels.push_back(l);
    auto grey = make_r3d_tex();
    TexImage g;
    g.width = g.height = 1;
    g.pixels = {0xFF808080};
    grey->levels.push_back(g);
    TriPart p;
    p.texture = base.get();
    p.detail = grey.get();
    p.detail_repeats = 1;
    p.detail_gain = 512;
    EXPECT_EQ(p.apply_detail(0x80102030, 0.2, 0.3, 1, false, false), 0x80102030u);
    grey->levels[0].pixels = {0xFFFFFFFF};
    EXPECT_EQ(p.apply_detail(0x80102030, 0.2, 0.3, 1, false, false), 0x801F3F5Fu);
    EXPECT_EQ(p.apply_detail(0x00A0B0C0, 0.2, 0.3, 1, false, false), 0x00FFFFFFu);
}
