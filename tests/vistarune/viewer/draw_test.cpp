// Drawing the picture: the geometry of the scaled and the one-to-one draw,
// and the scaled pixels against python3-pil's resize.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <climits>
#include <thread>

#include "vistarune/viewer/draw_scale.h"
#include "vistarune/viewer/viewer.h"
#include "oracle.h"

using namespace ovex::vistarune;

namespace {

Image picture(int32_t w, int32_t h) {
    Image p;
    p.reset(w, h);
    // Screen-like content: flat panels, hard edges, thin lines, a gradient.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t c = 0xF0F0F0;
            if (y < h / 10) c = 0x2050A0;
            else if ((x / 7 + y / 11) % 5 == 0 && (x % 7) < 2) c = 0x101010;
            else if (x > w * 2 / 3) c = uint32_t(x * 255 / w) << 16 | uint32_t(y * 255 / h) << 8 | 0x40;
            if (y % 37 == 0) c = 0xC03020;
            p.pixels[size_t(y) * size_t(w) + size_t(x)] = 0x7F000000u | c;  // alpha must come out 255
        }
    return p;
}

void write_ppm(const std::string& path, const Image& img) {
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << img.width << " " << img.height << "\n255\n";
    for (uint32_t p : img.pixels) {
        const char rgb[3] = {char(p >> 16), char(p >> 8), char(p)};
        f.write(rgb, 3);
    }
}

bool read_ppm(const std::string& path, int32_t& w, int32_t& h, std::vector<uint8_t>& rgb) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int maxv = 0;
    f >> magic >> w >> h >> maxv;
    f.get();
    rgb.resize(size_t(w) * size_t(h) * 3);
    f.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    return magic == "P6" && bool(f);
}

}  // namespace

TEST(ViewerDraw, GeometryOfTheScaledDraw) {
    struct Case {
        int32_t W, H, bw, bh, x, y, w, h;
        bool drawn;
        int32_t ox, oy, ow, oh;
    };
    const Case cases[] = {
        {1920, 1080, 960, 600, 0, 0, 960, 600, true, 0, 30, 960, 540},
        {1280, 800, 1281, 801, 0, 0, 1281, 801, true, 0, 0, 1280, 800},  // snapped to 1:1
        {1280, 800, 1279, 801, 0, 0, 1279, 801, true, 0, 1, 1279, 799},  // too narrow: no snap
        {100, 100, 300, 200, 0, 0, 300, 200, true, 50, 0, 200, 200},
        {100, 100, 300, 200, 150, 0, 300, 200, false, 200, 0, 200, 200},  // reaches past the buffer
        {100, 100, 300, 200, -60, 0, 100, 200, false, -60, 50, 100, 100},
        {3, 1, 10, 10, 0, 0, 1, 10, true, 0, 4, 1, 1},  // at least one pixel each way
        {1920, 1080, 1280, 760, 0, 0, 1280, 760, true, 0, 20, 1280, 720},
        {1280, 720, 1281, 721, 0, 0, 1281, 721, true, 0, 0, 1280, 720},  // snapped
        // At the 32-bit limits: centring must not wrap round into the buffer.
        {100, 100, 300, 200, INT32_MAX, 0, 300, 200, false, INT32_MAX, 0, 200, 200},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> buffer(size_t(c.bw) * size_t(c.bh), 0);
        const Image p = picture(c.W, c.H);
        int32_t x = c.x, y = c.y, w = c.w, h = c.h;
        EXPECT_EQ(draw_picture(p, buffer.data(), c.bw, c.bh, x, y, w, h), c.drawn) << c.W << "x" << c.H;
        EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{c.ox, c.oy, c.ow, c.oh}))
            << c.W << "x" << c.H << " into " << c.w << "x" << c.h;
        if (!c.drawn) {
            EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0u), ptrdiff_t(buffer.size()));
        }
    }
    // Rectangles at the limits draw nothing and touch nothing.
    for (auto [x0, y0, w0, h0] : {std::array<int32_t, 4>{INT32_MAX - 10, INT32_MAX - 10, INT32_MAX, INT32_MAX},
                                  {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                                  {INT32_MIN, 0, INT32_MAX, 200},
                                  {-1, 0, INT32_MAX, INT32_MAX}}) {
        std::vector<uint32_t> buffer(300 * 200, 0);
        const Image p = picture(100, 100);
        int32_t x = x0, y = y0, w = w0, h = h0;
        EXPECT_FALSE(draw_picture(p, buffer.data(), 300, 200, x, y, w, h)) << x0 << "," << y0;
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0u), ptrdiff_t(buffer.size()));
    }
    // One to one near the limits draws nothing either.
    {
        const Image p = picture(40, 30);
        std::vector<uint32_t> buffer(100 * 100, 0);
        int32_t x = INT32_MAX - 5, y = 0, w = INT32_MAX, h = 20, sx = 0, sy = 0;
        EXPECT_FALSE(draw_picture_unscaled(p, buffer.data(), 100, 100, x, y, w, h, sx, sy));
        x = INT32_MIN, y = INT32_MIN, w = INT32_MAX, h = INT32_MAX;
        EXPECT_FALSE(draw_picture_unscaled(p, buffer.data(), 100, 100, x, y, w, h, sx, sy));
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0u), ptrdiff_t(buffer.size()));
    }
    Image empty;
    int32_t x = 0, y = 0, w = 5, h = 5;
    std::vector<uint32_t> b(25);
    EXPECT_FALSE(draw_picture(empty, b.data(), 5, 5, x, y, w, h));
}

TEST(ViewerDraw, OneToOneClampsItsSource) {
    struct Case {
        int32_t w, h, sx, sy;
        int32_t ox, oy, ow, oh, osx, osy;
    };
    // A 40 x 30 picture into a 100 x 100 buffer.
    const Case cases[] = {
        {20, 10, -5, -1, 0, 0, 20, 10, 0, 0},
        {20, 10, 35, 25, 0, 0, 20, 10, 20, 20},   // past the end: W - w, H - h
        {20, 10, 7, 3, 0, 0, 20, 10, 7, 3},
        {60, 50, 9, 9, 10, 10, 40, 30, 0, 0},     // larger than the picture: centred, whole
        {20, 10, INT32_MAX, INT32_MIN, 0, 0, 20, 10, 20, 0},
    };
    const Image p = picture(40, 30);
    for (const Case& c : cases) {
        std::vector<uint32_t> buffer(100 * 100, 0);
        int32_t x = 0, y = 0, w = c.w, h = c.h, sx = c.sx, sy = c.sy;
        ASSERT_TRUE(draw_picture_unscaled(p, buffer.data(), 100, 100, x, y, w, h, sx, sy));
        EXPECT_EQ((std::vector<int32_t>{x, y, w, h, sx, sy}), (std::vector<int32_t>{c.ox, c.oy, c.ow, c.oh, c.osx, c.osy}))
            << c.w << "x" << c.h << " from " << c.sx << "," << c.sy;
        EXPECT_EQ(buffer[size_t(y) * 100 + size_t(x)], p.pixels[size_t(sy) * 40 + size_t(sx)] | 0xFF000000u);
    }
}

TEST(ViewerDraw, WeightsSumToOneEach) {
    for (auto [n, m] : {std::pair{3, 7}, {960, 1920}, {1, 5}, {7, 9}, {333, 1000}}) {
        const DrawWeights d = draw_weights(n, m);
        for (int32_t i = 0; i < n; ++i) {
            int32_t sum = 0;
            for (int32_t k = d.offset[size_t(i)]; k < d.offset[size_t(i) + 1]; ++k) sum += d.weight[size_t(k)];
            EXPECT_EQ(sum, 1024) << n << " over " << m << " at " << i;
            EXPECT_LT(d.first[size_t(i)] + (d.offset[size_t(i) + 1] - d.offset[size_t(i)]) - 1, m);
        }
    }
}

TEST(ViewerDrawOracle, ScaledPixelsAgreeWithPilResize) {
    if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) VELTH_PEER_MISSING("python3-pil") << "python3-pil is not installed";
    const auto dir = std::filesystem::temp_directory_path() / ("vr-draw-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        int32_t W, H, w, h;
        const char* filter;
    };
    // Whole-number reductions against BOX, enlargements against BILINEAR.
    const Case cases[] = {{640, 400, 320, 200, "BOX"}, {600, 300, 200, 100, "BOX"}, {400, 300, 100, 75, "BOX"},
                          {160, 100, 320, 200, "BILINEAR"}, {100, 80, 250, 200, "BILINEAR"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " to " + std::to_string(c.w) + "x" +
                     std::to_string(c.h));
        const Image p = picture(c.W, c.H);
        const std::string in = (dir / "in.ppm").string(), out = (dir / "out.ppm").string();
        write_ppm(in, p);
        const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image; Image.open('" + in + "').resize((" +
                                std::to_string(c.w) + "," + std::to_string(c.h) + "), Image." + c.filter +
                                ").save('" + out + "')\"";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        int32_t ow = 0, oh = 0;
        std::vector<uint8_t> rgb;
        ASSERT_TRUE(read_ppm(out, ow, oh, rgb));
        std::vector<uint32_t> buffer(size_t(c.w) * size_t(c.h));
        int32_t x = 0, y = 0, w = c.w, h = c.h;
        ASSERT_TRUE(draw_picture(p, buffer.data(), c.w, c.h, x, y, w, h));
        ASSERT_EQ(w, ow);
        ASSERT_EQ(h, oh);
        int worst = 0;
        for (size_t i = 0; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i] >> 24, 255u);
            for (int ch = 0; ch < 3; ++ch) {
                const int ours = int(buffer[i] >> (16 - 8 * ch) & 255), theirs = rgb[i * 3 + size_t(ch)];
                worst = std::max(worst, std::abs(ours - theirs));
            }
        }
        EXPECT_LE(worst, 1);
    }
    std::filesystem::remove_all(dir);
}

namespace {

enum class Fill { random, zero, ones, alpha_junk, stripes };

Image filled(int32_t w, int32_t h, Fill fill, uint32_t seed) {
    Image p;
    p.reset(w, h);
    uint32_t s = seed * 2654435761u + 1;
    const auto next = [&] {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        return s;
    };
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        uint32_t& px = p.pixels[i];
        switch (fill) {
            case Fill::random: px = next(); break;
            case Fill::zero: px = 0; break;
            case Fill::ones: px = 0xFFFFFFFFu; break;
            // Colours a screen has, under a top byte the drawing must ignore.
            case Fill::alpha_junk: px = (next() & 0xFF000000u) | (i % 3 ? 0xFFFFFF : 0x00FF80); break;
            case Fill::stripes: px = (i / size_t(w) + i % size_t(w)) % 2 ? 0xFF000000u : 0xFFFFFFFFu; break;
        }
    }
    return p;
}

// The picture fitted into w x h at (3, 2) of a buffer with a margin of
// marker pixels, so a write outside the drawn area shows.
std::vector<uint32_t> drawn(const Image& p, int32_t w, int32_t h, std::array<int32_t, 4>& area) {
    const int32_t bw = w + 7, bh = h + 5;
    std::vector<uint32_t> buffer(size_t(bw) * size_t(bh), 0x12345678u);
    int32_t x = 3, y = 2, dw = w, dh = h;
    EXPECT_TRUE(draw_picture(p, buffer.data(), bw, bh, x, y, dw, dh));
    area = {x, y, dw, dh};
    for (int32_t r = 0; r < bh; ++r)
        for (int32_t c = 0; c < bw; ++c) {
            const bool inside = c >= x && c < x + dw && r >= y && r < y + dh;
            const uint32_t v = buffer[size_t(r) * size_t(bw) + size_t(c)];
            if (inside ? v >> 24 != 255 : v != 0x12345678u) {
                ADD_FAILURE() << "pixel " << c << "," << r << " is " << std::hex << v;
                return buffer;
            }
        }
    return buffer;
}

struct SizeCase {
    int32_t W, H, w, h;
};

// Screens fitted into the window, odd sizes, one pixel wide or high,
// enlargements, exact fits, sizes either side of the one-pixel snap,
// reductions whose taps spread too wide for the two-load path or reach the
// row's end, and reductions so steep that the rounded weights leave the
// 0..1024 range.
const SizeCase scale_sizes[] = {
    {1920, 1080, 1280, 720}, {1920, 1080, 1280, 760}, {1921, 1081, 1280, 760}, {2560, 1440, 1277, 731},
    {1000, 1, 301, 10},      {1, 700, 10, 333},       {1, 1, 5, 3},            {7, 1, 3, 3},
    {640, 480, 1280, 760},   {13, 7, 100, 100},       {2, 2, 1023, 1023},      {1280, 720, 1280, 720},
    {1281, 721, 1280, 720},  {1279, 719, 1280, 720},  {1282, 722, 1281, 721},  {17, 9, 9, 5},
    {33, 33, 31, 31},        {100, 100, 101, 103},    {1365, 1365, 2, 2},      {4097, 3, 3, 1},
    {1920, 1080, 600, 400},  {24, 24, 16, 16},        {1000, 8, 2000, 16},
};

}  // namespace

TEST(ViewerDraw, VectorLoopsGiveThePortablePixels) {
    if (!draw_avx2_available()) GTEST_SKIP() << "this processor has no AVX2: only the portable loops run";
    for (const SizeCase& c : scale_sizes) {
        for (Fill fill : {Fill::random, Fill::zero, Fill::ones, Fill::alpha_junk, Fill::stripes}) {
            SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " into " + std::to_string(c.w) + "x" +
                         std::to_string(c.h) + " fill " + std::to_string(int(fill)));
            const Image p = filled(c.W, c.H, fill, uint32_t(c.W * 31 + c.h));
            std::array<int32_t, 4> area_portable{}, area_vector{};
            ASSERT_TRUE(draw_path_force(DrawPath::portable));
            const auto portable = drawn(p, c.w, c.h, area_portable);
            ASSERT_TRUE(draw_path_force(DrawPath::avx2));
            const auto vector = drawn(p, c.w, c.h, area_vector);
            // Twice: the second draw reuses the tables the first one built.
            std::array<int32_t, 4> again_area{};
            const auto again = drawn(p, c.w, c.h, again_area);
            draw_path_force(DrawPath::automatic);
            EXPECT_EQ(area_vector, area_portable);
            ASSERT_EQ(vector.size(), portable.size());
            size_t differ = 0;
            for (size_t i = 0; i < vector.size(); ++i) differ += vector[i] != portable[i];
            EXPECT_EQ(differ, 0u) << "pixels differ between the vector and the portable loops";
            EXPECT_TRUE(again == vector);
        }
    }
    // Flat pictures stay flat through either loop.
    draw_path_force(DrawPath::avx2);
    std::array<int32_t, 4> area{};
    const auto white = drawn(filled(1920, 1080, Fill::ones, 1), 1280, 760, area);
    draw_path_force(DrawPath::automatic);
    EXPECT_EQ(white[size_t(area[1]) * 1287 + size_t(area[0])], 0xFFFFFFFFu);
}

TEST(ViewerDraw, WindowsDrawingAtOnceEachGetTheirOwnSizes) {
    // More sizes than the kept tables, from several threads: each draw must
    // use the tables of its own sizes while others build and replace theirs.
    const SizeCase sizes[] = {{1920, 1080, 640, 380}, {1920, 1080, 480, 270}, {640, 480, 900, 700},
                              {800, 600, 333, 222},   {1921, 1081, 300, 200}, {1280, 720, 1000, 600},
                              {300, 200, 700, 500},   {1000, 1000, 99, 98}};
    std::vector<Image> pictures;
    std::vector<std::vector<uint32_t>> expected;
    for (const SizeCase& c : sizes) {
        pictures.push_back(filled(c.W, c.H, Fill::random, uint32_t(c.w)));
        std::array<int32_t, 4> area{};
        expected.push_back(drawn(pictures.back(), c.w, c.h, area));
    }
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < wrong.size(); ++t)
        threads.emplace_back([&, t] {
            for (size_t round = 0; round < 3 * std::size(sizes); ++round) {
                const size_t k = (round + t * 3) % std::size(sizes);
                const SizeCase& c = sizes[k];
                std::vector<uint32_t> buffer(size_t(c.w + 7) * size_t(c.h + 5), 0x12345678u);
                int32_t x = 3, y = 2, w = c.w, h = c.h;
                draw_picture(pictures[k], buffer.data(), c.w + 7, c.h + 5, x, y, w, h);
                wrong[t] += buffer != expected[k];
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}
