// image_cutout on drawn pictures: the subject found, the hints obeyed, the
// options clamped and the failures named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "builtin_call.h"
#include "learn/vision/cutout.h"

using namespace ovex::userland::velth;
using vision_test::call;
using vision_test::options;

namespace {

uint32_t rgb(int r, int g, int b) { return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

// A textured reddish disc on a plain blue ground with a little noise.
std::vector<uint32_t> disc_picture(int32_t w, int32_t h, double cx, double cy, double r, std::vector<uint8_t>* truth) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> tex(0, 60), noise(-3, 3);
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    if (truth) truth->assign(px.size(), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const bool in = std::hypot(x + 0.5 - cx, y + 0.5 - cy) < r;
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            if (in) {
                const int t = tex(rng);
                px[i] = rgb(180 + t / 2, 90 + t, 40 + t / 3);
            } else {
                px[i] = rgb(60 + noise(rng), 90 + noise(rng), 160 + noise(rng));
            }
            if (truth) (*truth)[i] = in;
        }
    return px;
}

double iou(const std::vector<uint8_t>& mask, const std::vector<uint8_t>& truth) {
    size_t both = 0, any = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        const bool a = mask[i] >= 128, b = truth[i] != 0;
        both += a && b, any += a || b;
    }
    return any ? double(both) / double(any) : 0;
}

}  // namespace

TEST(ImageCutout, FindsADiscAndReportsItsMeasures) {
    std::vector<uint8_t> truth;
    auto px = disc_picture(200, 150, 100, 75, 40, &truth);
    auto c = call(bi_image_cutout, {vision_test::canvas(200, 150, px)});
    ASSERT_TRUE(c.err.empty()) << c.err;
    const auto& mask = c.bytes("mask");
    EXPECT_GT(iou(mask, truth), 0.97);
    // At full size (s = 1) the mask is hard.
    for (uint8_t v : mask) ASSERT_TRUE(v == 0 || v == 255);
    const MapObj* box = c.key("bbox")->map_obj();
    EXPECT_NEAR(double(box->find("x")->as_int()), 60, 2);
    EXPECT_NEAR(double(box->find("w")->as_int()), 80, 3);
    EXPECT_NEAR(c.real("coverage"), std::numbers::pi * 40 * 40 / (200 * 150), 0.01);
    EXPECT_EQ(c.real("threshold"), 3.0);
    const auto& bg = c.key("background")->as_list();
    ASSERT_EQ(bg.size(), 3u);
    EXPECT_NEAR(double(bg[2].as_int()), 160, 2);
    // The output keeps the colours and takes the mask as alpha.
    auto out = vision_test::pixels_of(*c.key("canvas"));
    for (size_t i = 0; i < px.size(); i += 97) {
        EXPECT_EQ(out[i] & 0xFFFFFF, px[i] & 0xFFFFFF);
        EXPECT_EQ(out[i] >> 24, mask[i]);
    }
    for (const char* k : {"canvas", "mask", "w", "h", "bbox", "coverage", "threshold", "background"})
        EXPECT_NE(c.key(k), nullptr) << k;
}

TEST(ImageCutout, ReducedWorkingPictureGivesSoftEdges) {
    // 1024 x 512 at the default max_side works at 512 x 256 (s = 2).
    std::vector<uint8_t> truth;
    auto px = disc_picture(1024, 512, 512, 256, 150, &truth);
    auto c = call(bi_image_cutout, {vision_test::canvas(1024, 512, px)});
    ASSERT_TRUE(c.err.empty()) << c.err;
    const auto& mask = c.bytes("mask");
    EXPECT_GT(iou(mask, truth), 0.97);
    size_t soft = 0;
    for (uint8_t v : mask) soft += v != 0 && v != 255;
    EXPECT_GT(soft, 0u);
    EXPECT_LT(soft, 2 * size_t(std::numbers::pi * 2 * 150));  // about one pixel of ramp around the rim

    // max_side 10 works as 64: the same answer as asking for 64.
    auto small = disc_picture(256, 128, 128, 64, 40, nullptr);
    auto a = call(bi_image_cutout, {vision_test::canvas(256, 128, small), options({{"max_side", make_int(10)}})});
    auto b = call(bi_image_cutout, {vision_test::canvas(256, 128, small), options({{"max_side", make_int(64)}})});
    ASSERT_TRUE(a.err.empty() && b.err.empty()) << a.err << b.err;
    EXPECT_EQ(a.bytes("mask"), b.bytes("mask"));
}

TEST(ImageCutout, Failures) {
    auto disc = vision_test::canvas(64, 64, disc_picture(64, 64, 32, 32, 14, nullptr));
    struct Case {
        Value picture, opts;
        const char* message;
    } cases[] = {
            {make_int(3), make_nil(), "image_cutout() expects a canvas handle as first argument"},
            {vision_test::canvas(7, 100, std::vector<uint32_t>(700, rgb(1, 2, 3))), make_nil(),
             "image_cutout(): the picture is smaller than 8x8"},
            {vision_test::canvas(100, 7, std::vector<uint32_t>(700, rgb(1, 2, 3))), make_nil(),
             "image_cutout(): the picture is smaller than 8x8"},
            {disc, options({{"keep", make_string("ALL")}}), "image_cutout(): keep is \"largest\" or \"all\", not \"ALL\""},
            {disc, options({{"background_mask", make_bytes(std::vector<uint8_t>(64 * 64 - 1, 0))}}),
             "image_cutout(): background_mask wants bytes, one a pixel of the picture"},
            {disc, options({{"background_mask", make_string(std::string(64 * 64, 'x'))}}),
             "image_cutout(): background_mask wants bytes, one a pixel of the picture"},
            {disc, options({{"foreground_mask", make_int(1)}}),
             "image_cutout(): foreground_mask wants bytes, one a pixel of the picture"},
            {vision_test::canvas(50, 40, std::vector<uint32_t>(2000, rgb(120, 130, 140))), make_nil(),
             "image_cutout(): nothing stands out from the background (a plainer background, or the subject filling "
             "more of the picture, helps)"},
    };
    for (const Case& c : cases) {
        std::vector<Value> args = {c.picture};
        if (!c.opts.is_nil()) args.push_back(c.opts);
        auto r = call(bi_image_cutout, args);
        EXPECT_TRUE(r.value.is_nil()) << c.message;
        EXPECT_EQ(r.err, c.message);
    }
    // Specks stand out, but the opening of the mask removes them.
    std::vector<uint32_t> specks(64 * 64, rgb(120, 130, 140));
    for (int k = 0; k < 12; ++k) specks[size_t((10 + 4 * k) * 64 + 10 + 3 * k)] = rgb(250, 20, 20);
    auto r = call(bi_image_cutout, {vision_test::canvas(64, 64, specks)});
    EXPECT_EQ(r.err, "image_cutout(): no subject found inside the border (a plainer background helps)");
}

TEST(ImageCutout, OptionsThatAreIgnoredOrClamped) {
    auto px = disc_picture(64, 64, 32, 32, 14, nullptr);
    auto plain = call(bi_image_cutout, {vision_test::canvas(64, 64, px)});
    ASSERT_TRUE(plain.err.empty()) << plain.err;
    const Value ignored[] = {
            options({{"keep", make_int(3)}}),
            options({{"background_mask", make_nil()}}),
            options({{"background", make_list({make_int(1), make_int(2)})}}),
            options({{"iterations", make_real(5.9)}}),
            make_string("not a map"),
    };
    for (const Value& o : ignored) {
        auto r = call(bi_image_cutout, {vision_test::canvas(64, 64, px), o});
        ASSERT_TRUE(r.err.empty()) << r.err;
        EXPECT_EQ(r.bytes("mask"), plain.bytes("mask"));
    }
    // A smoothness below 0 is 0: every pixel decided by its colour alone
    // still finds this subject.
    auto rough = call(bi_image_cutout, {vision_test::canvas(64, 64, px), options({{"smoothness", make_int(-3)}})});
    ASSERT_TRUE(rough.err.empty()) << rough.err;
    EXPECT_GT(rough.real("coverage"), 0.1);
}

TEST(ImageCutout, HintsSteerTheCut) {
    // A uniform picture cannot stand out, but a subject mark needs no test.
    std::vector<uint8_t> fg(40 * 40, 0);
    for (int y = 15; y < 25; ++y)
        for (int x = 15; x < 25; ++x) fg[size_t(y * 40 + x)] = 1;
    auto r = call(bi_image_cutout, {vision_test::canvas(40, 40, std::vector<uint32_t>(1600, rgb(50, 50, 50))),
                                    options({{"foreground_mask", make_bytes(fg)}})});
    ASSERT_TRUE(r.err.empty()) << r.err;
    EXPECT_GE(r.real("coverage"), 100.0 / 1600);

    // A known background colour spreads from the border along a thin line
    // into a block of that colour, so the smaller block is the subject.
    std::vector<uint32_t> px(100 * 100, rgb(200, 200, 200));
    auto block = [&](int x0, int y0, int x1, int y1, uint32_t c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) px[size_t(y * 100 + x)] = c;
    };
    block(55, 30, 85, 60, rgb(255, 0, 20));  // 900 pixels of the known colour
    block(0, 44, 55, 46, rgb(255, 0, 20));   // joined to the left edge
    block(15, 65, 35, 85, rgb(20, 40, 200)); // 400 pixels: the subject
    auto without = call(bi_image_cutout, {vision_test::canvas(100, 100, px)});
    auto with = call(bi_image_cutout, {vision_test::canvas(100, 100, px),
                                       options({{"background", make_list({make_int(300), make_int(-5), make_real(20.7)})}})});
    ASSERT_TRUE(without.err.empty() && with.err.empty()) << without.err << with.err;
    EXPECT_EQ(without.bytes("mask")[size_t(45 * 100 + 70)], 255);
    EXPECT_EQ(without.bytes("mask")[size_t(75 * 100 + 25)], 0);
    EXPECT_EQ(with.bytes("mask")[size_t(45 * 100 + 70)], 0);
    EXPECT_EQ(with.bytes("mask")[size_t(75 * 100 + 25)], 255);
}

TEST(ImageCutout, TinyPictureWithTheWidestBand) {
    // 9 x 9 with margin 0.3: a band of 3 leaves 3 x 3 inside, too few to
    // cut; one pixel stands out, so the result is that square, hard-edged.
    std::vector<uint32_t> px(81, rgb(240, 240, 240));
    px[40] = rgb(200, 0, 0);
    px[30] = 0x80F0F0F0u;  // half transparent inside the square keeps its own alpha
    auto r = call(bi_image_cutout, {vision_test::canvas(9, 9, px), options({{"margin", make_int(1)}})});
    ASSERT_TRUE(r.err.empty()) << r.err;
    const auto& mask = r.bytes("mask");
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) EXPECT_EQ(mask[size_t(y * 9 + x)], (x >= 3 && x < 6 && y >= 3 && y < 6) ? 255 : 0);
    EXPECT_EQ(vision_test::pixels_of(*r.key("canvas"))[30] >> 24, 0x80u);
    EXPECT_DOUBLE_EQ(r.real("coverage"), 9.0 / 81);
}
