#include "vistarune/codec/block_codes.h"

#include <gtest/gtest.h>

#include <random>

using namespace ovex::vistarune;

namespace {

struct PaletteBlock {
    int w, h;
    std::vector<uint32_t> px;
    std::vector<uint32_t> palette;
    std::vector<uint8_t> index;
};

PaletteBlock palettise(int w, int h, std::vector<uint32_t> px) {
    PaletteBlock b{w, h, std::move(px), {}, {}};
    for (uint32_t p : b.px) {
        size_t k = 0;
        while (k < b.palette.size() && b.palette[k] != p) ++k;
        if (k == b.palette.size()) b.palette.push_back(p);
        b.index.push_back(uint8_t(k));
    }
    return b;
}

PaletteBlock colours_block(std::mt19937& rng, int w, int h, int n) {
    std::vector<uint32_t> colours;
    for (int k = 0; k < n; ++k) colours.push_back(0xFF000000u | (uint32_t(k) * 0x0A0B0Cu + 0x101010u));
    std::vector<uint32_t> px(size_t(w * h));
    for (size_t i = 0; i < px.size(); ++i) px[i] = colours[i < colours.size() ? i : rng() % colours.size()];
    return palettise(w, h, px);
}

}  // namespace

TEST(PaletteBlock, IndexWidthFollowsTheColourCount) {
    const std::pair<int, int> widths[] = {{2, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}, {16, 4}, {17, 5}, {32, 5}};
    for (auto [n, d] : widths) EXPECT_EQ(palette_index_width(n), d) << n;

    // A 5-colour block codes its raw indices with the 3-bit tree: coding the
    // same block with 3-bit indices by hand gives the same stream.
    std::mt19937 rng(1);
    PaletteBlock b = colours_block(rng, 16, 16, 5);
    std::vector<uint8_t> out;
    RangeEncoder enc(out);
    ContextSet ctx;
    std::vector<uint32_t> rebuilt(256);
    encode_palette_block(enc, ctx, rebuilt.data(), 16, 16, 16, b.palette.data(), 5, b.index.data());
    enc.flush();
    EXPECT_EQ(rebuilt, b.px);
    EXPECT_NE(ctx.index_bits[1][1].p1, 0x8000);  // the 3-bit tree was used
    EXPECT_EQ(ctx.index_bits[0][1].p1, 0x8000);
    EXPECT_EQ(ctx.index_bits[2][1].p1, 0x8000);
}

TEST(PaletteBlock, RoundTripsFromOneTo32Colours) {
    std::mt19937 rng(2);
    for (int n : {1, 2, 4, 5, 17, 32}) {
        for (auto [w, h] : {std::pair{16, 16}, std::pair{1, 16}, std::pair{7, 3}}) {
            if (n > w * h) continue;
            PaletteBlock b = colours_block(rng, w, h, n);
            std::vector<uint8_t> out;
            RangeEncoder enc(out);
            ContextSet ectx, dctx;
            std::vector<uint32_t> rebuilt(b.px.size()), decoded(b.px.size());
            encode_palette_block(enc, ectx, rebuilt.data(), w, w, h, b.palette.data(), n, b.index.data());
            enc.flush();
            RangeDecoder dec(out.data(), out.size());
            decode_palette_block(dec, dctx, decoded.data(), w, w, h);
            EXPECT_EQ(decoded, rebuilt) << n << " " << w << "x" << h;
            EXPECT_EQ(decoded, b.px);
            EXPECT_EQ(dec.overrun(), 0u);
        }
    }
}

TEST(PaletteBlock, ColourCacheCarriesThroughTheBand) {
    ContextSet ctx, dctx;
    std::vector<uint8_t> out;
    RangeEncoder enc(out);
    std::vector<uint32_t> rebuilt(4);
    // 65 one-colour blocks of new colours: the 65th overwrites the first
    // written entry; then the 2nd colour is taken from the cache.
    std::vector<uint32_t> colours;
    for (uint32_t k = 0; k < 65; ++k) colours.push_back(0xFF000000u | (k * 0x030507u + 1));
    for (uint32_t c : colours) {
        uint8_t zero[4] = {};
        encode_palette_block(enc, ctx, rebuilt.data(), 2, 2, 2, &c, 1, zero);
    }
    EXPECT_EQ(ctx.colour_cache[0], colours[64]);
    EXPECT_EQ(ctx.colour_cache[1], colours[1]);
    EXPECT_EQ(ctx.cache_position, 1);
    BitModel before = ctx.palette_cache_index[1];
    uint8_t zero[4] = {};
    encode_palette_block(enc, ctx, rebuilt.data(), 2, 2, 2, &colours[1], 1, zero);
    EXPECT_EQ(ctx.cache_position, 1);  // a cache hit adds nothing
    EXPECT_NE(ctx.palette_cache_index[1].p1, before.p1);
    enc.flush();

    RangeDecoder dec(out.data(), out.size());
    std::vector<uint32_t> decoded(4);
    for (uint32_t c : colours) {
        decode_palette_block(dec, dctx, decoded.data(), 2, 2, 2);
        EXPECT_EQ(decoded, std::vector<uint32_t>(4, c));
    }
    decode_palette_block(dec, dctx, decoded.data(), 2, 2, 2);
    EXPECT_EQ(decoded, std::vector<uint32_t>(4, colours[1]));
}

TEST(PaletteBlock, TopLeftIndexUsesContext15AndAlphaIsForced) {
    // Two colours, the first pixel index 1: the top-left pixel takes the
    // raw path under context 15.
    PaletteBlock b = palettise(2, 1, {0x00102030u, 0x80405060u});
    std::swap(b.palette[0], b.palette[1]);
    b.index = {1, 0};
    std::vector<uint8_t> out;
    RangeEncoder enc(out);
    ContextSet ctx;
    std::vector<uint32_t> rebuilt(2);
    encode_palette_block(enc, ctx, rebuilt.data(), 2, 2, 1, b.palette.data(), 2, b.index.data());
    EXPECT_NE(ctx.index_same_left[15].p1, 0x8000);
    EXPECT_EQ(rebuilt[0], 0xFF102030u);
    EXPECT_EQ(rebuilt[1], 0xFF405060u);
}

TEST(PaletteBlock, OutOfRangeIndexIsClampedNotDamage) {
    // A hand-made stream: 3 colours, then a raw index of 3 for every pixel.
    std::vector<uint8_t> out;
    RangeEncoder enc(out);
    ContextSet ctx;
    enc.encode_tree5(ctx.palette_size, 2);
    for (int k = 0; k < 3; ++k) {
        enc.encode_bit(ctx.palette_from_cache[k == 0 ? 0 : 1], false);
        enc.encode_tree8(ctx.colour_green, uint32_t(k * 40));
        enc.encode_tree8(ctx.colour_red, 0);
        enc.encode_tree8(ctx.colour_blue, 0);
    }
    enc.encode_bit(ctx.index_same_left[15], true);
    enc.encode_tree(ctx.index_bits[0], 2, 3);
    enc.flush();
    RangeDecoder dec(out.data(), out.size());
    ContextSet dctx;
    uint32_t px[1];
    decode_palette_block(dec, dctx, px, 1, 1, 1);
    EXPECT_EQ(px[0], 0xFF505050u);
}

TEST(ExactBlock, RoundTripsAnyPixelsOpaque) {
    std::mt19937 rng(3);
    for (auto [w, h] : {std::pair{16, 16}, std::pair{1, 1}, std::pair{5, 16}, std::pair{16, 2}}) {
        for (int spread : {0, 3, 40, 255}) {
            std::vector<uint32_t> px(size_t(w * h));
            uint32_t base = rng();
            for (auto& p : px) {
                p = base;
                for (int sh : {0, 8, 16}) {
                    int v = int((base >> sh) & 0xFF) + int(rng() % uint32_t(2 * spread + 1)) - spread;
                    p = (p & ~(0xFFu << sh)) | (uint32_t(std::clamp(v, 0, 255)) << sh);
                }
                p = (p & 0x00FFFFFFu) | (rng() & 0xFF000000u);  // any alpha
            }
            std::vector<uint8_t> out;
            RangeEncoder enc(out);
            ContextSet ectx, dctx;
            std::vector<uint32_t> rebuilt(px.size()), decoded(px.size());
            encode_exact_block(enc, ectx, px.data(), w, rebuilt.data(), w, w, h);
            enc.flush();
            RangeDecoder dec(out.data(), out.size());
            decode_exact_block(dec, dctx, decoded.data(), w, w, h);
            for (size_t k = 0; k < px.size(); ++k) ASSERT_EQ(rebuilt[k], px[k] | 0xFF000000u);
            EXPECT_EQ(decoded, rebuilt);
            EXPECT_EQ(dec.overrun(), 0u);
        }
    }
}

TEST(ExactBlock, FirstPixelIsPredictedFromGrey) {
    // 0xFF808080 needs three zero residuals at activity class 0.
    uint32_t grey = 0xFF808080u, out_px;
    std::vector<uint8_t> a, b;
    RangeEncoder ea(a), eb(b);
    ContextSet ca, cb;
    encode_exact_block(ea, ca, &grey, 1, &out_px, 1, 1, 1);
    for (int c = 0; c < 3; ++c) eb.encode_bit(cb.exact_zero[c][0], false);
    ea.flush();
    eb.flush();
    EXPECT_EQ(a, b);
}
