// The QR finder's steps: the threshold, the finder ratio, the unit-square
// mapping, the row step of tall pictures, symbols turned and tilted, and an
// alignment pattern stretched by a slant.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "learn/vision/barcode_qr_find.h"
#include "learn/vision/barcode_reader.h"
#include "ui/images/decoded_image.h"

using namespace ovex::userland::velth;

TEST(QrFind, ThresholdIsEightyFivePercentOfTheWindowMean) {
    GreyImage g;
    g.width = g.height = g.stride = 40;
    g.pixels.assign(1600, 200);
    g.pixels[20 * 40 + 20] = 169;  // 169 * 289 * 100 < (288 * 200 + 169) * 85
    g.pixels[10 * 40 + 10] = 171;
    BitImage b = qr_binarise(g);
    EXPECT_EQ(b.at(20, 20), 1);
    EXPECT_EQ(b.at(10, 10), 0);
    EXPECT_EQ(std::count(b.bits.begin(), b.bits.end(), 1), 1);
    EXPECT_EQ(b.at(-1, 5), 0);  // outside is light
}

TEST(QrFind, APatchWiderThanTheWindowIsDarkThroughout) {
    // 126 pixels give a radius of 8: the 24-pixel square's middle sees only
    // itself in its window, and the white round it in the window twice as
    // wide, as a finder's centre does when the symbol fills the picture.
    GreyImage g;
    g.width = g.height = g.stride = 126;
    g.pixels.assign(126 * 126, 255);
    for (int y = 51; y < 75; ++y)
        for (int x = 51; x < 75; ++x) g.pixels[size_t(y) * 126 + size_t(x)] = 10;
    BitImage b = qr_binarise(g);
    EXPECT_EQ(std::count(b.bits.begin(), b.bits.end(), 1), 24 * 24);
    EXPECT_EQ(b.at(63, 63), 1);
    EXPECT_EQ(b.at(51, 51), 1);
    EXPECT_EQ(b.at(50, 63), 0);
}

TEST(QrFind, FinderRatio) {
    struct Row {
        std::vector<int32_t> l;
        bool ok;
    };
    for (const Row& r : {Row{{1, 1, 3, 1, 1}, true}, Row{{4, 4, 12, 4, 4}, true}, Row{{3, 4, 14, 5, 4}, true},
                         Row{{1, 1, 1, 1, 1}, false}, Row{{0, 2, 6, 2, 2}, false}, Row{{6, 2, 6, 2, 2}, false},
                         Row{{1, 4, 3, 1, 1}, false}, Row{{1, 1, 12, 1, 1}, false},
                         // Five equal runs, as across a checkerboard, and a
                         // centre too little wider than the outer runs; a
                         // threshold that widened every dark run still passes.
                         Row{{4, 4, 4, 4, 4}, false}, Row{{9, 9, 9, 9, 9}, false}, Row{{6, 4, 8, 4, 6}, false},
                         Row{{6, 2, 14, 2, 6}, true}})
        EXPECT_EQ(is_finder_ratio(r.l.data()), r.ok) << r.l[0] << " " << r.l[1] << " " << r.l[2];
}

TEST(QrFind, SquareToQuadMapsTheCorners) {
    for (const auto& q : {std::vector<double>{10, 20, 110, 20, 110, 120, 10, 120},
                          std::vector<double>{5, 7, 90, 15, 80, 95, 12, 70}}) {
        const QrMapping m = square_to_quad(q.data());
        const double uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int k = 0; k < 4; ++k) {
            const double u = uv[k][0], v = uv[k][1], s = m[6] * u + m[7] * v + m[8];
            EXPECT_NEAR((m[0] * u + m[1] * v + m[2]) / s, q[size_t(2 * k)], 1e-9);
            EXPECT_NEAR((m[3] * u + m[4] * v + m[5]) / s, q[size_t(2 * k + 1)], 1e-9);
        }
    }
}

namespace {

DecodedImage corpus_picture(const std::string& name) {
    std::ifstream f(std::string(VELTH_SOURCE_DIR) + "/tests/learn/vision/barcode_corpus/" + name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return decode_image(bytes);
}

}  // namespace

TEST(QrFind, TallPicturesScanEveryOtherRow) {
    DecodedImage d = corpus_picture("qr-t05M-clean.png");
    ASSERT_TRUE(d.ok);
    for (int32_t h : {1200, 1201}) {
        std::vector<uint32_t> px(size_t(d.width) * size_t(h), 0xFFFFFFFFu);
        std::copy(d.pixels.begin(), d.pixels.end(), px.begin() + long(d.width) * 500);
        GreyImage g = grey_over_white(px.data(), int32_t(d.width), h);
        std::vector<FinderCandidate> c = find_finders(qr_binarise(g));
        // The three finders are the candidates with the most hits.
        std::stable_sort(c.begin(), c.end(), [](const auto& a, const auto& b) { return a.hits > b.hits; });
        ASSERT_GE(c.size(), 3u) << h;
        c.resize(3);
        // 5-pixel modules: the rows through a finder's 3-module centre, 15,
        // each give a hit; every other row gives half of them.
        for (const FinderCandidate& fc : c) {
            EXPECT_NEAR(fc.module, 5, 0.5);
            EXPECT_TRUE(h == 1200 ? fc.hits == 15 : (fc.hits == 7 || fc.hits == 8)) << h << ": " << fc.hits;
        }
        std::vector<BarcodeRead> out;
        read_qr(g, out);
        ASSERT_EQ(out.size(), 1u) << h;
        EXPECT_EQ(out[0].text, "velth 5M https://example.com/x?y=1");
    }
}

TEST(QrFind, TurnedAndTiltedSymbolsRead) {
    // Pictures of the corpus (version, turn in degrees, tilt in percent in
    // the name), blurred and noisy: version 1 turned, whose finders are 14
    // modules apart and whose modules a row across a turned finder
    // overstates; version 1 tilted, with no alignment pattern to fix its
    // fourth corner; and version 3 whose alignment pattern the blur fills.
    struct Row {
        const char* file;
        const char* text;
    };
    for (const Row& r : {Row{"qr-scene35-v1-r80-p02.png", "a8;vny96s8wf0"}, Row{"qr-scene00-v1-r51-p15.png", "gdrp o9;2ldlp!gb6"},
                         Row{"qr-scene20-v1-r71-p20.png", "o;sgqt"}, Row{"qr-scene45-v1-r17-p21.png", "vvok0rg7u1oay"},
                         Row{"qr-scene42-v3-r01-p16.png", "?8mdhu5t82i; 6j07?6a zf6be"}}) {
        DecodedImage d = corpus_picture(r.file);
        ASSERT_TRUE(d.ok) << r.file;
        std::vector<BarcodeRead> out;
        read_qr(grey_over_white(d.pixels.data(), int32_t(d.width), int32_t(d.height)), out);
        ASSERT_EQ(out.size(), 1u) << r.file;
        EXPECT_EQ(out[0].text, r.text) << r.file;
    }
}

TEST(QrFind, AlignmentWithRowAndColumnModulesApart) {
    // An alignment pattern drawn 2 pixels a module across and 12 down, as a
    // strong slant draws one: no single module size finds it, the two apart do.
    BitImage b;
    b.width = b.height = 100;
    b.bits.assign(100 * 100, 0);
    const int32_t x0 = 30, y0 = 20;  // top-left of its 5 x 5 modules
    for (int32_t j = 0; j < 5; ++j)
        for (int32_t i = 0; i < 5; ++i) {
            const bool dark = std::max(std::abs(i - 2), std::abs(j - 2)) != 1;
            for (int32_t y = y0 + 12 * j; y < y0 + 12 * j + 12; ++y)
                for (int32_t x = x0 + 2 * i; x < x0 + 2 * i + 2; ++x) b.bits[size_t(y) * 100 + size_t(x)] = dark;
        }
    const float cx = x0 + 5, cy = y0 + 30;
    float ax = 0, ay = 0;
    for (float m : {2.f, 4.f, 6.f, 7.f, 12.f}) EXPECT_FALSE(find_alignment(b, cx, cy, m, 40, ax, ay)) << m;
    ASSERT_TRUE(find_alignment(b, cx + 3, cy - 5, 2, 12, 40, ax, ay));
    EXPECT_NEAR(ax, cx, 1);
    EXPECT_NEAR(ay, cy, 1);
}
