// Blits on every path and the box blur, on canvases built by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/canvas/canvas.h"
#include "ui/images/blit.h"

using namespace ovex::userland::velth;

namespace {

std::shared_ptr<VelthCanvas> blank(int w, int h, std::uint32_t fill = 0) {
    auto c = make_canvas();
    c->width = w, c->height = h;
    c->pixels.assign(std::size_t(w) * std::size_t(h), fill);
    return c;
}

std::uint32_t at(const VelthCanvas& c, int x, int y) { return c.pixels[std::size_t(y * c.width + x)]; }

// Pixel (x, y) of the numbered source: opaque, red = x, green = y.
std::shared_ptr<VelthCanvas> numbered(int w, int h) {
    auto c = blank(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) c->pixels[std::size_t(y * w + x)] = 0xFF000000u | std::uint32_t(x) << 16 | std::uint32_t(y) << 8;
    return c;
}

}  // namespace

TEST(Blit, CopyPathOffsetsAndEdges) {
    auto src = numbered(100, 4);
    src->pixels[1] = 0;  // transparent: leaves the destination
    auto dst = blank(120, 20, 0xFF0000FF);
    blit_canvas(*dst, *src, 10, 10, 0, 0, 100, 4, 1.0);
    EXPECT_EQ(at(*dst, 10, 10), 0xFF000000u);
    EXPECT_EQ(at(*dst, 11, 10), 0xFF0000FFu);
    EXPECT_EQ(at(*dst, 109, 13), 0xFF630300u);
    EXPECT_EQ(at(*dst, 110, 10), 0xFF0000FFu);
    EXPECT_TRUE(dst->dirty);
    EXPECT_EQ(dst->dirty_x0, 10);
    EXPECT_EQ(dst->dirty_x1, 110);

    auto d2 = blank(20, 4);
    blit_canvas(*d2, *src, -5, 0, 0, 0, 100, 4, 1.0);
    EXPECT_EQ(at(*d2, 0, 0), 0xFF050000u);
    // sw below 1 reaches the source's right edge: 90 columns from sx = 10.
    auto d3 = blank(100, 1);
    blit_canvas(*d3, *src, 0, 0, 10, 0, 0, 1, 1.0);
    EXPECT_EQ(at(*d3, 89, 0), 0xFF630000u);
    EXPECT_EQ(at(*d3, 90, 0), 0u);
}

TEST(Blit, HalfAlphaBlendsWithCoverage127) {
    auto src = blank(1, 1, 0xFFFFFFFF);
    auto dst = blank(1, 1, 0xFF000000);
    auto ref = blank(1, 1, 0xFF000000);
    blit_canvas(*dst, *src, 0, 0, 0, 0, 1, 1, 0.5);
    ref->blend_span_pixel(0, 0xFFFFFFFF, 128);
    EXPECT_EQ(dst->pixels, ref->pixels);
    EXPECT_NE(dst->pixels[0], 0xFF000000u);
}

TEST(Blit, BlockAndSmoothedPaths) {
    auto src = numbered(4, 4);
    auto big = blank(8, 8);
    big->scale_x = big->scale_y = 2;
    blit_canvas(*big, *src, 0, 0, 0, 0, 4, 4, 1.0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(at(*big, x, y), at(*src, x / 2, y / 2)) << x << "," << y;

    auto small = blank(2, 2);
    small->scale_x = small->scale_y = 0.5;
    blit_canvas(*small, *src, 0, 0, 0, 0, 4, 4, 1.0);
    EXPECT_EQ(at(*small, 1, 1), at(*src, 3, 3));  // columns and rows 0 and 2 vanish

    auto zero = blank(4, 4);
    zero->scale_x = 0;
    blit_canvas(*zero, *src, 0, 0, 0, 0, 4, 4, 1.0);
    EXPECT_FALSE(zero->dirty);

    // Half a pixel of translation with smoothing: neighbours mix half and half.
    auto smooth = blank(6, 4);
    smooth->translate_x = 0.5;
    smooth->image_smoothing = true;
    blit_canvas(*smooth, *src, 0, 0, 0, 0, 4, 4, 1.0);
    EXPECT_EQ(at(*smooth, 1, 0), 0xFF000000u);  // between columns 0 and 1: (0 + 1) / 2 rounds down
    EXPECT_EQ(at(*smooth, 3, 2) >> 16 & 0xFF, 2u);
    auto src2 = blank(2, 1);
    src2->pixels = {0xFF000000u, 0xFFC80000u};
    auto mix = blank(3, 1);
    mix->translate_x = 0.5;
    mix->image_smoothing = true;
    blit_canvas(*mix, *src2, 0, 0, 0, 0, 2, 1, 1.0);
    EXPECT_EQ(at(*mix, 1, 0), 0xFF640000u);
}

TEST(Blit, RotatedLeavesPixelsOutsideTheSourceAlone) {
    auto src = blank(10, 10, 0xFFFFFFFF);
    auto dst = blank(40, 40, 0xFF000000);
    dst->translate_x = dst->translate_y = 20;
    dst->rotation = std::atan(1.0);  // 45 degrees
    blit_canvas(*dst, *src, -5, -5, 0, 0, 10, 10, 1.0);
    EXPECT_EQ(at(*dst, 20, 20), 0xFFFFFFFFu);
    EXPECT_EQ(at(*dst, 20 + 7, 20 + 7), 0xFF000000u);  // a corner of the box, outside the diamond
    EXPECT_EQ(at(*dst, 20 + 6, 20), 0xFFFFFFFFu);       // inside along the axis
    EXPECT_EQ(at(*dst, 20 + 9, 20), 0xFF000000u);
}

TEST(Blit, OntoItselfReadsTheSourceAsItWas) {
    // Rows move down by one through parallel chunks: each row must receive
    // the row above as it was before the blit began.
    const int w = 600, h = 400;
    auto c = numbered(w, h);
    const auto before = c->pixels;
    blit_canvas(*c, *c, 0, 1, 0, 0, w, h - 1, 1.0);
    for (int y = 1; y < h; ++y)
        for (int x = 0; x < w; x += 37) ASSERT_EQ(at(*c, x, y), before[std::size_t((y - 1) * w + x)]) << x << "," << y;
    auto s = numbered(8, 8);
    s->scale_x = s->scale_y = 2;
    const auto sb = s->pixels;
    blit_canvas(*s, *s, 0, 0, 0, 0, 4, 4, 1.0);
    EXPECT_EQ(at(*s, 7, 7), sb[3 * 8 + 3]);
}

TEST(Blur, RadiiReachAndTransparency) {
    const int table[][4] = {{1, 0, 0, 1}, {2, 1, 1, 2}, {3, 2, 2, 3}, {5, 4, 4, 5}, {10, 9, 9, 10}};
    for (const auto& row : table) {
        int r[3];
        blur_box_radii(row[0], r);
        EXPECT_EQ((std::vector<int>{r[0], r[1], r[2]}), (std::vector<int>{row[1], row[2], row[3]})) << row[0];
    }
    auto clear = blank(20, 20);
    blur_canvas_box(*clear, 3);
    EXPECT_FALSE(clear->dirty);

    auto dot = blank(200, 200);
    dot->pixels[50 * 200 + 50] = 0xFFFFFFFF;
    blur_canvas_box(*dot, 3);
    ASSERT_TRUE(dot->dirty);
    EXPECT_EQ(std::vector<int>({dot->dirty_x0, dot->dirty_y0, dot->dirty_x1, dot->dirty_y1}),
              std::vector<int>({42, 42, 59, 59}));
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 200; ++x) {
            if (std::abs(x - 50) > 7 || std::abs(y - 50) > 7) {
                ASSERT_EQ(at(*dot, x, y), 0u) << x << "," << y;
            }
        }
    }
    EXPECT_GT(at(*dot, 50, 50) >> 24, 0u);
    EXPECT_EQ(at(*dot, 50, 50) & 0xFFFFFF, 0xFFFFFFu);  // colour survives un-premultiplying
    auto zero = blank(5, 5, 0xFFFFFFFF);
    blur_canvas_box(*zero, 0);
    EXPECT_FALSE(zero->dirty);
}

TEST(Blur, MatchesAFloatGaussianClosely) {
    // A soft edge blurred with a large radius stays within 1 of the same
    // three box passes done in doubles over the whole row, a check that the
    // chunked running sums lose nothing.
    const int w = 300, h = 64;
    auto c = blank(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) c->pixels[std::size_t(y * w + x)] = x < 150 ? 0xFF204080u : 0xFFE0C0A0u;
    blur_canvas_box(*c, 8);
    int r[3];
    blur_box_radii(8, r);
    std::vector<double> red(w);
    for (int x = 0; x < w; ++x) red[std::size_t(x)] = x < 150 ? 0x20 : 0xE0;
    for (int k = 0; k < 3; ++k) {
        std::vector<double> out(w);
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int i = -r[k]; i <= r[k]; ++i) s += red[std::size_t(std::clamp(x + i, 0, w - 1))];
            out[std::size_t(x)] = s / (2 * r[k] + 1);
        }
        red = out;
    }
    for (int x = 0; x < w; ++x) ASSERT_NEAR(double(at(*c, x, 30) >> 16 & 0xFF), red[std::size_t(x)], 1.0) << x;
}
