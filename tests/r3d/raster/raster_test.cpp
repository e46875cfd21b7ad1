// The band rasteriser's fills: textured pixels, the alpha test and shade
// flags, back faces, the light ramp and full coverage of a band split.
#include "r3d/raster/raster.h"

#include "r3d/target.h"
#include "r3d/r3d_call.h"

using namespace r3d_test;

namespace {

std::shared_ptr<R3dTarget> target(int32_t w, int32_t h, bool hdr = false) {
    auto t = make_r3d_target();
    t->width = w;
    t->height = h;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    t->color.fill(n, 0);
    t->depth.fill(n, 0.0f);
    t->hdr = hdr;
    if (hdr) t->hdr_color.assign(3 * n, 0.0f);
    t->focal = w * 0.5;
    t->bilinear = false;
    t->mipmaps = false;
    return t;
}

// A screen rectangle (two parts) at constant 1/z with a 1 x 1 texture.
std::vector<TriPart> rect(const R3dTarget& t, R3dTex* tex, double x0, double y0, double x1,
                          double y1, double iz, uint16_t flags) {
    std::vector<TriPart> out(2);
    const double a[3] = {iz, iz, iz}, zero[3] = {0, 0, 0};
    const double xa[3] = {x0, x1, x1}, ya[3] = {y0, y0, y1};
    const double xb[3] = {x0, x1, x0}, yb[3] = {y0, y1, y1};
    EXPECT_TRUE(edge_setup(t, xa, ya, a, zero, zero, out[0], nullptr));
    EXPECT_TRUE(edge_setup(t, xb, yb, a, zero, zero, out[1], nullptr));
    for (auto& p : out) {
        p.texture = tex;
        p.flags = flags;
    }
    return out;
}

std::shared_ptr<R3dTex> solid(uint32_t texel) {
    auto tex = make_r3d_tex();
    TexImage l;
    l.width = l.height = 1;
    l.pixels = {texel};
    tex->levels.push_back(l);
    return tex;
}

}  // namespace

TEST(R3dRaster, TwoHalvesCoverEveryPixelOnceAcrossBands) {
    // 37 rows: three bands, the last one short.
    auto t = target(29, 37);
    auto tex = solid(0xFF102030);
    const auto parts = rect(*t, tex.get(), 0, 0, 29, 37, 0.5, tri_unlit);
    EXPECT_EQ(rasterise_bands(*t, parts), 29u * 37u);
    for (size_t i = 0; i < t->color.size(); ++i) ASSERT_EQ(t->color[i], 0x102030u);
    // The same depth again does not overwrite.
    auto other = solid(0xFFFFFFFF);
    EXPECT_EQ(rasterise_bands(*t, rect(*t, other.get(), 0, 0, 29, 37, 0.5, tri_unlit)), 0u);
    // A nearer one does; one behind the eye (1/z <= 0) never does.
    EXPECT_EQ(rasterise_bands(*t, rect(*t, other.get(), 0, 0, 10, 10, 0.6, tri_unlit)), 100u);
    EXPECT_EQ(rasterise_bands(*t, rect(*t, other.get(), 0, 0, 29, 37, -1, tri_unlit)), 0u);
}

TEST(R3dRaster, AlphaTestShadeAndTransparentTexels) {
    struct Row {
        uint32_t texel;
        uint16_t flags;
        uint32_t want;  // the pixel over white
        uint64_t written;
    };
    const Row rows[] = {
        {0x7F112233, 0x1 | tri_unlit, 0xFFFFFF, 0},  // alpha 127 cut
        {0x80112233, 0x1 | tri_unlit, 0x112233, 1},  // alpha 128 drawn
        {0x00112233, tri_unlit, 0x112233, 1},        // no test: drawn as its colour
        {0xFF000000, 0x8 | tri_unlit, 0x8B8B8B, 0},  // shade at (0, 0): 255 * 140 >> 8
        {0x10000000, 0x8 | tri_unlit, 0xFFFFFF, 0},  // shade skips clear texels
    };
    for (const Row& r : rows) {
        auto t = target(4, 4);
        t->color[0] = 0xFFFFFF;
        t->depth[0] = 0.1f;
        auto tex = solid(r.texel);
        EXPECT_EQ(rasterise_bands(*t, rect(*t, tex.get(), 0, 0, 1, 1, 0.5, r.flags)), r.written);
        EXPECT_EQ(t->color[0], r.want) << std::hex << r.texel;
        EXPECT_EQ(t->depth[0], r.written ? 0.5f : 0.1f);
    }
}

TEST(R3dRaster, BackFacesMarkHdrAndLightRamp) {
    auto t = target(4, 4, true);
    auto tex = solid(0xFF808080);
    EXPECT_EQ(rasterise_bands(*t, rect(*t, tex.get(), 0, 0, 2, 2, 0.5, tri_back)), 4u);
    EXPECT_EQ(t->hdr_color[0], -1.0f);
    EXPECT_EQ(t->depth[0], 0.5f);
    t->light_fall = 0;
    EXPECT_DOUBLE_EQ(light_ramp(*t, 1, 5), 1.0);
    EXPECT_DOUBLE_EQ(light_ramp(*t, 0, 5), 0.03125);
    t->light_lift = 2;
    EXPECT_DOUBLE_EQ(light_ramp(*t, 0, 5), 1.0);
    // Lit at level 0: every channel scaled by 1/32 in the 8-bit fill.
    auto e = target(4, 4);
    e->light_fall = 0;
    auto parts = rect(*e, tex.get(), 0, 0, 1, 1, 0.5, 0);
    for (auto& p : parts) p.light = 0;
    rasterise_bands(*e, parts);
    EXPECT_EQ(e->color[0], 0x040404u);
}
