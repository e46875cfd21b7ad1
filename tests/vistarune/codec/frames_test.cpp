#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "crafted_frames.h"
#include "scenes.h"
#include "vistarune/codec/context_set.h"
#include "vistarune/codec/range_coder.h"
#include "vistarune/codec/screen_codec.h"

using namespace ovex::vistarune;
using codec_scenes::rgb;

namespace {

Image opaque(const Image& img) {
    Image o = img;
    for (auto& p : o.pixels) p |= 0xFF000000u;
    return o;
}

bool same_picture(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

// Encodes, decodes and checks the two ends agree after every frame.
struct Pair {
    ScreenEncoder enc;
    ScreenDecoder dec;
    explicit Pair(unsigned workers = 0) : enc(workers), dec(workers) {}

    std::vector<uint8_t> step(const Image& picture, uint64_t budget, EncodeStats* stats = nullptr) {
        EncodeStats local;
        std::vector<uint8_t> frame = enc.encode(picture, budget, stats ? stats : &local);
        if (!frame.empty()) {
            std::string error;
            EXPECT_TRUE(dec.decode(frame, error)) << error;
            EXPECT_TRUE(same_picture(dec.image(), enc.rebuilt()));
        }
        return frame;
    }
};

Image noisy(int w, int h, uint32_t seed) {
    Image img;
    img.reset(w, h);
    codec_scenes::Rng r(seed);
    for (auto& p : img.pixels) p = rgb(r.below(256), r.below(256), r.below(256));
    return img;
}

}  // namespace

TEST(ScreenFrames, HeaderOfTinyAndEdgeSizedPictures) {
    struct Case {
        int w, h;
        bool accepted;
    };
    const Case cases[] = {{1, 1, true}, {65, 17, true}, {16384, 16, true}, {16, 16384, true},
                          {16385, 16, false}, {16, 16385, false}, {0, 5, false}};
    for (const Case& c : cases) {
        Image img = noisy(c.w, c.h, 1);
        Pair p(1);
        std::vector<uint8_t> frame = p.step(img, 100000);
        if (!c.accepted) {
            EXPECT_TRUE(frame.empty()) << c.w << "x" << c.h;
            continue;
        }
        ASSERT_GE(frame.size(), 15u);
        EXPECT_EQ(frame[0], 0xA7);
        EXPECT_EQ(frame[1], 1);
        EXPECT_EQ(frame[2] | frame[3] << 8, c.w);
        EXPECT_EQ(frame[4] | frame[5] << 8, c.h);
        EXPECT_EQ(frame[6], 22);
        EXPECT_EQ(frame[7], 1);  // the first frame is number 1
        const int bands = (c.h + 63) / 64;
        uint64_t total = 0;
        for (int b = 0; b < bands; ++b)
            for (int i = 0; i < 4; ++i) total += uint64_t(frame[size_t(11 + 4 * b + i)]) << (8 * i);
        EXPECT_EQ(frame.size(), 11 + 4 * size_t(bands) + total);
    }
    // A picture whose pixel count does not match its size is refused.
    Image bad;
    bad.reset(8, 8);
    bad.pixels.pop_back();
    ScreenEncoder enc(1);
    EncodeStats st;
    st.changed_tiles = 77;
    EXPECT_TRUE(enc.encode(bad, 5000, &st).empty());
    EXPECT_EQ(st.changed_tiles, 77);  // stats untouched
}

TEST(ScreenFrames, DecoderRefusalsAndTheirTexts) {
    Pair p(1);
    Image a = codec_scenes::desktop(130, 70, 1);
    std::vector<uint8_t> first = p.step(a, 50000);
    Image b = a;
    codec_scenes::fill(b, 10, 10, 20, 20, rgb(255, 0, 0));
    std::vector<uint8_t> second = p.enc.encode(b, 50000, nullptr);
    ASSERT_FALSE(second.empty());
    ASSERT_EQ(second[1], 0);

    auto with = [](std::vector<uint8_t> f, size_t at, uint8_t v) {
        f[at] = v;
        return f;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        const char* error;
    };
    std::vector<uint8_t> longer = second, shorter = second, band_plus = second;
    longer.push_back(0);
    shorter.pop_back();
    band_plus[11] = uint8_t(band_plus[11] + 1);
    std::vector<uint8_t> skip = second;
    skip[7] = uint8_t(skip[7] + 1);
    const Case cases[] = {
        {"ten bytes", std::vector<uint8_t>(second.begin(), second.begin() + 10), "not a screen frame"},
        {"magic", with(second, 0, 0xA6), "not a screen frame"},
        {"full 2", with(second, 1, 2), "not a screen frame"},
        {"width 0", with(with(second, 2, 0), 3, 0), "not a screen frame"},
        {"width 16385", with(with(second, 2, 0x01), 3, 0x40), "not a screen frame"},
        {"quality 48", with(second, 6, 48), "not a screen frame"},
        {"number skips", skip, "a screen frame that does not follow the last one"},
        {"other size", with(second, 2, 131), "a screen frame that does not follow the last one"},
        {"extra byte", longer, "a screen frame cut short"},
        {"missing byte", shorter, "a screen frame cut short"},
        {"band length + 1", band_plus, "a screen frame cut short"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(p.dec.decode(c.frame, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    // None of those changed the decoder: the real update still applies.
    std::string error;
    EXPECT_TRUE(p.dec.decode(second, error)) << error;
    EXPECT_TRUE(same_picture(p.dec.image(), p.enc.rebuilt()));

    // A fresh decoder takes no update, and takes a full frame of any number.
    ScreenDecoder fresh(1);
    EXPECT_FALSE(fresh.decode(second, error));
    EXPECT_EQ(error, "a screen frame that does not follow the last one");
    EXPECT_TRUE(fresh.decode(with(first, 7, 200), error)) << error;
}

TEST(ScreenFrames, MovesOffThePictureAreDamage) {
    struct Case {
        int dx, dy;
        bool damaged;
    };
    // 32x16: two blocks, the second at x = 16.
    const Case cases[] = {{0, 0, false}, {-16, 0, true}, {1, 0, true}, {0, 1, true}, {0, -1, true}};
    for (const Case& c : cases) {
        ScreenDecoder dec(1);
        std::string error;
        bool ok = dec.decode(codec_crafted::copy_frame(32, 16, c.dx, c.dy, true, 9), error);
        EXPECT_EQ(ok, !c.damaged) << c.dx << "," << c.dy;
        if (!c.damaged) continue;
        EXPECT_EQ(error, "a damaged screen frame");
        // Damage drops the decoder back to waiting for a full frame.
        EXPECT_FALSE(dec.decode(codec_crafted::copy_frame(32, 16, 0, 0, false, 10), error));
        EXPECT_EQ(error, "a screen frame that does not follow the last one");
        EXPECT_TRUE(dec.decode(codec_crafted::copy_frame(32, 16, 0, 0, true, 3), error)) << error;
    }
}

TEST(ScreenFrames, ABandOfGarbageIsDamageOrAPictureNeverACrash) {
    // Long random bands read past their end only when the symbols ask for
    // more than there is; either way the decoder answers.
    codec_scenes::Rng r(5);
    int damaged = 0;
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<uint8_t> f = {0xA7, 1, 100, 0, 70, 0, uint8_t(r.below(48)), 1, 0, 0, 0};
        size_t n0 = size_t(r.below(60)), n1 = size_t(r.below(60));
        for (size_t len : {n0, n1})
            for (int i = 0; i < 4; ++i) f.push_back(uint8_t(len >> (8 * i)));
        for (size_t i = 0; i < n0 + n1; ++i) f.push_back(uint8_t(r.next()));
        ScreenDecoder dec(2);
        std::string error;
        if (!dec.decode(f, error)) {
            EXPECT_EQ(error, "a damaged screen frame");
            ++damaged;
        }
    }
    EXPECT_GT(damaged, 0);
}

TEST(ScreenFrames, StillPictureSharpensUntilSettledThenSendsNothing) {
    Pair p(1);
    Image img = codec_scenes::desktop(300, 200, 9);
    EncodeStats st;
    std::vector<uint8_t> first = p.step(img, 20000, &st);
    ASSERT_FALSE(first.empty());
    EXPECT_GT(st.transform_blocks, 0);
    EXPECT_FALSE(st.settled);

    std::vector<uint8_t> second = p.step(img, 20000, &st);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[1], 0);
    EXPECT_EQ(st.changed_tiles, 0);
    EXPECT_GT(st.sharpened_tiles, 0);
    int frames = 2;
    while (!st.settled && frames < 100) {
        p.step(img, 20000, &st);
        ++frames;
    }
    ASSERT_TRUE(st.settled);
    EXPECT_TRUE(same_picture(p.dec.image(), opaque(img)));
    uint32_t number = p.enc.encode(img, 20000, &st).size();  // nothing left to send
    EXPECT_EQ(number, 0u);
    EXPECT_TRUE(st.settled);
    EXPECT_EQ(st.sharpened_tiles + st.changed_tiles, 0);

    // The next change still carries the following number.
    Image changed = img;
    codec_scenes::fill(changed, 0, 0, 5, 5, rgb(1, 2, 3));
    std::vector<uint8_t> next = p.step(changed, 20000, &st);
    ASSERT_GE(next.size(), 11u);
    uint32_t n = uint32_t(next[7]) | uint32_t(next[8]) << 8;
    EXPECT_EQ(n, uint32_t(frames + 1));
    EXPECT_EQ(st.changed_tiles, 1);
}

TEST(ScreenFrames, SharpeningOfBlocksAtQuality22And7AndExact) {
    // One tile: block 0 noisy at quality 7, block 1 noisy at quality 22,
    // every other block flat (exact palette).
    Image img;
    img.reset(64, 64);
    codec_scenes::fill(img, 0, 0, 64, 64, rgb(200, 200, 200));
    auto paint_noise = [&](int bx, uint32_t seed) {
        Image n = noisy(16, 16, seed);
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j) img.pixels[size_t(i) * 64 + size_t(bx * 16 + j)] = n.pixels[size_t(i * 16 + j)];
    };
    paint_noise(0, 1);
    Pair p(1);
    EncodeStats st;
    p.enc.set_quality_range(7, 7);
    p.step(img, 100000, &st);
    EXPECT_EQ(st.transform_blocks, 1);
    paint_noise(1, 2);
    p.enc.set_quality_range(22, 22);
    p.step(img, 100000, &st);
    EXPECT_EQ(st.changed_tiles, 1);
    EXPECT_EQ(st.transform_blocks, 1);  // block 1; block 0 unchanged, copied
    EXPECT_EQ(st.copied_blocks, 15);

    p.step(img, 100000, &st);  // sharpen: 22 -> transform at 10, 7 -> exact, 0 -> copy
    EXPECT_EQ(st.sharpened_tiles, 1);
    EXPECT_EQ(st.transform_blocks, 1);
    EXPECT_EQ(st.exact_blocks, 1);
    EXPECT_EQ(st.copied_blocks, 14);
    EXPECT_FALSE(st.settled);
    p.step(img, 100000, &st);  // block 1 is now at 10: exact
    EXPECT_EQ(st.exact_blocks, 1);
    EXPECT_EQ(st.copied_blocks, 15);
    EXPECT_TRUE(st.settled);
    EXPECT_TRUE(same_picture(p.dec.image(), opaque(img)));
}

TEST(ScreenFrames, QualityFollowsTheBudgetOnlyPast40TransformBlocks) {
    auto picture = [](int noisy_blocks) {
        Image img;
        img.reset(256, 256);
        codec_scenes::fill(img, 0, 0, 256, 256, rgb(10, 20, 30));
        for (int k = 0; k < noisy_blocks; ++k) {
            Image n = noisy(16, 16, uint32_t(k) + 1);
            int bx = (k % 16) * 16, by = (k / 16) * 16;
            for (int i = 0; i < 16; ++i)
                for (int j = 0; j < 16; ++j)
                    img.pixels[size_t(by + i) * 256 + size_t(bx + j)] = n.pixels[size_t(i * 16 + j)];
        }
        return img;
    };
    struct Case {
        int blocks;
        double budget_share;  // budget = frame size * share
        int quality;
    };
    const Case cases[] = {
        {40, 0.5, 22}, {40, 10, 22}, {41, 0.5, 25}, {41, 10, 20}, {41, 1, 22}, {41, 0.01, 30},
    };
    for (const Case& c : cases) {
        Image img = picture(c.blocks);
        ScreenEncoder probe(1);
        EncodeStats st;
        size_t size = probe.encode(img, 1u << 30, &st).size();
        ASSERT_EQ(st.transform_blocks, c.blocks);
        ScreenEncoder enc(1);
        uint64_t budget = uint64_t(double(size) * c.budget_share);
        if (budget < 1500) {
            // The floor of 1500 bytes: the share is taken against it.
            budget = 1500;
        }
        std::vector<uint8_t> frame = enc.encode(img, budget, &st);
        EXPECT_EQ(frame.size(), size);
        EXPECT_EQ(enc.quality(), c.quality) << c.blocks << " " << c.budget_share;
    }
}

TEST(ScreenFrames, QualityRangeClampsTheQuality) {
    ScreenEncoder enc(1);
    struct Case {
        int min, max, quality;
    };
    const Case cases[] = {{12, 44, 22}, {30, 44, 30}, {12, 22, 22}, {-5, 100, 22}, {50, 3, 47}, {0, 0, 0}};
    for (const Case& c : cases) {
        enc.set_quality_range(c.min, c.max);
        EXPECT_EQ(enc.quality(), c.quality) << c.min << " " << c.max;
    }
}

// Coefficients at the dequantiser's clamp in every position: the inverse
// transform's sums run past 32 bits. The picture comes out in clamped
// colours (the sanitizer build catches any overflow on the way).
TEST(ScreenFrames, ExtremeCoefficientsDecodeWithoutOverflow) {
    for (int quality : {0, 14, 15, 47}) {
        ScreenDecoder dec(1);
        std::string error;
        ASSERT_TRUE(dec.decode(codec_crafted::extreme_transform_frame(quality, 1), error)) << error;
        bool saturated = false;
        for (uint32_t p : dec.image().pixels) {
            EXPECT_EQ(p >> 24, 0xFFu);
            for (int sh : {0, 8, 16}) saturated |= ((p >> sh) & 0xFF) == 0 || ((p >> sh) & 0xFF) == 255;
        }
        EXPECT_TRUE(saturated) << quality;
    }
}

TEST(ScreenFrames, RowsWithoutSentTilesAreEmptyBands) {
    Image img = codec_scenes::desktop(130, 200, 3);  // four bands
    Pair p(1);
    EncodeStats st;
    p.step(img, 600000, &st);
    for (int k = 0; k < 20 && !st.settled; ++k) p.step(img, 600000, &st);
    ASSERT_TRUE(st.settled);
    codec_scenes::fill(img, 70, 140, 3, 3, rgb(255, 0, 255));  // band 2, second tile
    std::vector<uint8_t> f = p.step(img, 600000, &st);
    ASSERT_GE(f.size(), 27u);
    auto band_length = [&](int b) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(f[size_t(11 + 4 * b + i)]) << (8 * i);
        return v;
    };
    EXPECT_EQ(band_length(0), 0u);
    EXPECT_EQ(band_length(1), 0u);
    EXPECT_GT(band_length(2), 0u);
    EXPECT_EQ(band_length(3), 0u);
    EXPECT_EQ(st.changed_tiles, 1);
}

TEST(ScreenFrames, TightFramesTransformBusyFewColouredBlocks) {
    // Eleven tiles of a 5-colour pattern with 128 colour changes per block: over the 150 bytes a changed tile may take at the minimum
    // budget, so palettes give way to the transform; with room they stay.
    Image img;
    img.reset(704, 64);
    const uint32_t colours[5] = {rgb(0, 0, 0), rgb(255, 255, 255), rgb(200, 0, 0), rgb(0, 200, 0), rgb(0, 0, 200)};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 704; ++x) img.pixels[size_t(y) * 704 + size_t(x)] = colours[(x / 2 + 2 * y) % 5];
    for (auto [budget, palette] : {std::pair{1500ull, false}, std::pair{600000ull, true}}) {
        Pair p(1);
        EncodeStats st;
        p.step(img, budget, &st);
        const int blocks = 44 * 4;
        EXPECT_EQ(st.palette_blocks, palette ? blocks : 0) << budget;
        EXPECT_EQ(st.transform_blocks, palette ? 0 : blocks) << budget;
    }
}
