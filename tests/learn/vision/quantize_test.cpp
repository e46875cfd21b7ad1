// image_quantize: palettes, exclusions, the alpha threshold and dithering.
#include <gtest/gtest.h>

#include <vector>

#include "builtin_call.h"
#include "learn/vision/quantize.h"

using namespace ovex::userland::velth;
using vision_test::call;
using vision_test::canvas;
using vision_test::options;

namespace {

Value palette(std::vector<uint8_t> rgb) { return make_bytes(std::move(rgb)); }

}  // namespace

TEST(ImageQuantize, PaletteForms) {
    std::vector<uint32_t> px = {0xFF414243u, 0xFF444546u, 0xFF000000u, 0xFFFFFFFFu};
    // Six letters: two colours, (65, 66, 67) and (68, 69, 70).
    auto r = call(bi_image_quantize, {canvas(2, 2, px), make_string("ABCDEF")});
    ASSERT_TRUE(r.err.empty()) << r.err;
    EXPECT_EQ(r.bytes("indices"), (std::vector<uint8_t>{0, 1, 0, 1}));
    EXPECT_EQ(r.bytes("mask"), (std::vector<uint8_t>{1, 1, 1, 1}));
    // One colour maps everything to 0; a repeated colour loses to its first copy.
    EXPECT_EQ(call(bi_image_quantize, {canvas(2, 2, px), palette({9, 9, 9})}).bytes("indices"),
              (std::vector<uint8_t>(4, 0)));
    EXPECT_EQ(call(bi_image_quantize, {canvas(2, 2, px), palette({0, 0, 0, 255, 255, 255, 0, 0, 0})})
                      .bytes("indices"),
              (std::vector<uint8_t>{0, 0, 0, 1}));
    EXPECT_TRUE(call(bi_image_quantize, {canvas(2, 2, px), palette(std::vector<uint8_t>(768, 5))}).err.empty());
    const char* bad = "image_quantize(): the palette wants bytes, 3 a colour (R G B), 1 to 256 colours";
    for (const Value& p : {palette(std::vector<uint8_t>(771, 5)), palette({1, 2, 3, 4}), palette({1, 2}),
                           make_int(7), make_list(std::vector<Value>{})})
        EXPECT_EQ(call(bi_image_quantize, {canvas(2, 2, px), p}).err, bad);
}

TEST(ImageQuantize, ExcludeAndAlpha) {
    std::vector<uint32_t> px = {0xFF000000u, 0xFF0000FFu, 0x7F000000u, 0x00000000u};
    const Value four = palette({0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 255, 0});
    auto r = call(bi_image_quantize, {canvas(2, 2, px), four});
    EXPECT_EQ(r.bytes("indices"), (std::vector<uint8_t>{0, 1, 0, 0}));
    EXPECT_EQ(r.bytes("mask"), (std::vector<uint8_t>{1, 1, 0, 0}));
    // Out-of-range and non-number entries exclude nothing; a non-list is ignored.
    for (const Value& ex : {make_list({make_int(-1), make_int(99), make_string("0")}), make_int(0)})
        EXPECT_EQ(call(bi_image_quantize, {canvas(2, 2, px), four, options({{"exclude", ex}})}).bytes("indices"),
                  r.bytes("indices"));
    auto no_blue = call(bi_image_quantize, {canvas(2, 2, px), four, options({{"exclude", make_list({make_real(1.7)})}})});
    EXPECT_NE(no_blue.bytes("indices")[1], 1);
    EXPECT_EQ(call(bi_image_quantize, {canvas(2, 2, px), palette({1, 2, 3}), options({{"exclude", make_list({make_int(0)})}})}).err,
              "image_quantize(): every palette colour is excluded");
    // "alpha" 0 is raised to 1: alpha 0 is never mapped; 255 maps only opaque.
    EXPECT_EQ(call(bi_image_quantize, {canvas(2, 2, px), four, options({{"alpha", make_int(0)}})}).bytes("mask"),
              (std::vector<uint8_t>{1, 1, 1, 0}));
    EXPECT_EQ(call(bi_image_quantize, {canvas(2, 2, px), four, options({{"alpha", make_int(255)}})}).bytes("mask"),
              (std::vector<uint8_t>{1, 1, 0, 0}));
}

TEST(ImageQuantize, Dithering) {
    // Palette colours map exactly with dithering too: the error is 0.
    const std::vector<uint8_t> pal = {0, 0, 0, 255, 255, 255, 200, 30, 30, 10, 120, 240};
    std::vector<uint32_t> px(40 * 30);
    for (size_t i = 0; i < px.size(); ++i) {
        const size_t k = (i * 7 + i / 40) % 4;
        px[i] = 0xFF000000u | uint32_t(pal[3 * k]) << 16 | uint32_t(pal[3 * k + 1]) << 8 | pal[3 * k + 2];
    }
    auto plain = call(bi_image_quantize, {canvas(40, 30, px), palette(pal)});
    auto dithered = call(bi_image_quantize, {canvas(40, 30, px), palette(pal), options({{"dither", make_int(0)}})});
    for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(dithered.bytes("indices")[i], (i * 7 + i / 40) % 4) << i;
    EXPECT_EQ(plain.bytes("indices"), dithered.bytes("indices"));

    // Mid grey on black and white: without dither all one colour; with it
    // about half of each, and a false "dither" is off.
    std::vector<uint32_t> mid(32 * 32, 0xFF777777u);
    const Value bw = palette({0, 0, 0, 255, 255, 255});
    auto flat = call(bi_image_quantize, {canvas(32, 32, mid), bw, options({{"dither", make_bool(false)}})});
    auto fs = call(bi_image_quantize, {canvas(32, 32, mid), bw, options({{"dither", make_string("yes")}})});
    size_t white_flat = 0, white_fs = 0;
    for (size_t i = 0; i < mid.size(); ++i) white_flat += flat.bytes("indices")[i], white_fs += fs.bytes("indices")[i];
    EXPECT_TRUE(white_flat == 0 || white_flat == mid.size());
    // Grey 0x77 is 119 / 255 of white in the mean.
    EXPECT_NEAR(double(white_fs) / double(mid.size()), 119.0 / 255, 0.03);

    // A transparent pixel to the right of a mapped one takes no error, and
    // passes none on: the pixel after it starts afresh.
    std::vector<uint32_t> row = {0xFF777777u, 0x00777777u, 0xFF777777u};
    auto gap = call(bi_image_quantize, {canvas(3, 1, row), bw, options({{"dither", make_bool(true)}})});
    EXPECT_EQ(gap.bytes("indices")[0], gap.bytes("indices")[2]);
    EXPECT_EQ(gap.bytes("mask"), (std::vector<uint8_t>{1, 0, 1}));
}
