// image_barcodes on pictures that hold no symbol: random black and white
// blocks of several sizes and stripes of random widths, made from a fixed
// seed. A careful reader reports nothing on any of them.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "learn/vision/barcode_reader.h"

using namespace ovex::userland::velth;

namespace {

struct Noise {
    int32_t w = 0, h = 0;
    std::vector<uint32_t> px;
    std::string what;
};

uint32_t grey(int g) { return 0xFF000000u | uint32_t(g) << 16 | uint32_t(g) << 8 | uint32_t(g); }

// Picture i of 40: blocks square or oblong, 2 to 16 pixels, black and white
// or grey; stripes of random widths across, down or slanted.
Noise noise_picture(int i, std::mt19937_64& rng) {
    Noise n;
    n.w = 480 + 80 * (i % 3);
    n.h = 360 + 60 * (i % 4);
    n.px.assign(size_t(n.w) * size_t(n.h), grey(255));
    // Not uniform_int_distribution, whose draws differ between libraries.
    auto uniform = [&](int lo, int hi) { return lo + int(rng() % uint64_t(hi - lo + 1)); };
    const int kind = i % 5;
    if (kind <= 2) {
        const int bw = 2 + (i * 7) % 15, bh = kind == 1 ? uniform(2, 16) : bw;
        const int cols = (n.w + bw - 1) / bw, rows = (n.h + bh - 1) / bh;
        std::vector<int> cell(size_t(cols) * size_t(rows));
        for (int& c : cell) c = kind == 2 ? uniform(0, 255) : uniform(0, 1) * 255;
        for (int32_t y = 0; y < n.h; ++y)
            for (int32_t x = 0; x < n.w; ++x) n.px[size_t(y) * size_t(n.w) + size_t(x)] = grey(cell[size_t(y / bh) * size_t(cols) + size_t(x / bw)]);
        n.what = std::string(kind == 2 ? "grey" : "black and white") + " blocks " + std::to_string(bw) + "x" + std::to_string(bh);
    } else {
        // Alternating black and white stripes of widths 1 to `widest`,
        // running down the picture, across it, or slanted.
        const int widest = kind == 3 ? 8 : 16;
        const double angle = (i % 3) * 0.6;  // radians from vertical stripes
        const double cs = std::cos(angle), sn = std::sin(angle);
        const int32_t span = n.w + n.h;
        std::vector<uint8_t> dark(size_t(2 * span));
        for (size_t k = 0; k < dark.size();) {
            const bool d = (k == 0 ? uniform(0, 1) : !dark[k - 1]) != 0;
            for (int r = uniform(1, widest); r > 0 && k < dark.size(); --r) dark[k++] = d;
        }
        for (int32_t y = 0; y < n.h; ++y)
            for (int32_t x = 0; x < n.w; ++x) {
                const size_t t = size_t(std::lround(x * cs + y * sn) + span);
                n.px[size_t(y) * size_t(n.w) + size_t(x)] = grey(dark[t] ? 0 : 255);
            }
        n.what = "stripes 1.." + std::to_string(widest) + " at " + std::to_string(angle) + " rad";
    }
    return n;
}

}  // namespace

TEST(BarcodeNoise, NothingIsReadInBlocksOrStripes) {
    // Picture 11 of this seed, black and white blocks of 4 by 9 pixels, is
    // one that a reader asking for no margins takes for a Code 128 symbol;
    // zbarimg reads none of the 40.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 40; ++i) {
        const Noise n = noise_picture(i, rng);
        for (const BarcodeRead& r : read_barcodes(n.px.data(), n.w, n.h, {}))
            ADD_FAILURE() << "picture " << i << " (" << n.what << ") read as " << r.format << " \"" << r.text << "\"";
    }
}
