#include "vistarune/desktop/desktop_rules.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ovex::vistarune;
namespace desk = ovex::hal::desk;

namespace {

constexpr uint32_t B = 0xFF000000u, W = 0xFFFFFFFFu, R = 0xFFFF0000u;

}  // namespace

TEST(CursorBits, MonochromeIBeamInvertingPixelsGetAnOutline) {
    // 3 x 4: the middle column inverts the screen, the rest is see-through.
    desk::CursorBitmaps bm;
    bm.width = 3;
    bm.height = 4;
    bm.hot_x = 1;
    bm.hot_y = 2;
    bm.mask.assign(3 * 8, 0x00FFFFFFu);  // AND set everywhere
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 3; ++x) bm.mask[12 + y * 3 + x] = x == 1 ? 0xFFFFFFu : 0;  // XOR
    }
    CursorShape shape;
    ASSERT_TRUE(cursor_from_bitmaps(bm, shape));
    EXPECT_EQ(shape.width, 5);
    EXPECT_EQ(shape.height, 6);
    EXPECT_EQ(shape.hot_x, 2);
    EXPECT_EQ(shape.hot_y, 3);
    const std::vector<uint32_t> want = {
        0, W, W, W, 0,  //
        0, W, B, W, 0,  //
        0, W, B, W, 0,  //
        0, W, B, W, 0,  //
        0, W, B, W, 0,  //
        0, W, W, W, 0,
    };
    EXPECT_EQ(shape.pixels, want);
}

TEST(CursorBits, MonochromeBlackWhiteAndClear) {
    desk::CursorBitmaps bm;
    bm.width = 3;
    bm.height = 1;
    // AND row then XOR row: black, white, transparent.
    bm.mask = {0, 0, 0xFFFFFF, 0, 0xFFFFFF, 0};
    CursorShape shape;
    ASSERT_TRUE(cursor_from_bitmaps(bm, shape));
    EXPECT_EQ(shape.width, 3);  // nothing inverts: no outline
    EXPECT_EQ(shape.pixels, (std::vector<uint32_t>{B, W, 0}));
}

TEST(CursorBits, ColourCursorsByAlphaOrMask) {
    desk::CursorBitmaps alpha;
    alpha.has_color = true;
    alpha.width = 2;
    alpha.height = 1;
    alpha.color = {0x80102030u, 0x00FFFFFFu};  // the second has alpha 0
    alpha.mask = {0xFFFFFF, 0};                // the mask is ignored with alpha
    CursorShape a;
    ASSERT_TRUE(cursor_from_bitmaps(alpha, a));
    EXPECT_EQ(a.pixels, (std::vector<uint32_t>{0x80102030u, 0}));

    // Without alpha the mask decides: opaque red, an inverting pixel, clear.
    desk::CursorBitmaps masked;
    masked.has_color = true;
    masked.width = 3;
    masked.height = 1;
    masked.color = {0x00FF0000u, 0x00FFFFFFu, 0};
    masked.mask = {0, 0xFFFFFF, 0xFFFFFF};
    CursorShape m;
    ASSERT_TRUE(cursor_from_bitmaps(masked, m));
    ASSERT_EQ(m.width, 5);
    ASSERT_EQ(m.height, 3);
    const std::vector<uint32_t> want = {
        0, W, W, W, 0,  //
        0, R, B, W, 0,  // the red neighbour keeps its colour
        0, W, W, W, 0,
    };
    EXPECT_EQ(m.pixels, want);
}

TEST(CursorBits, EmptyOrShortBitmapsAreRefused) {
    desk::CursorBitmaps bm;
    CursorShape shape;
    EXPECT_FALSE(cursor_from_bitmaps(bm, shape));
    bm.width = 2;
    bm.height = 2;
    bm.mask.assign(4, 0);  // a monochrome cursor needs 8
    EXPECT_FALSE(cursor_from_bitmaps(bm, shape));
}

TEST(MonitorNames, JoinsDuplicatesNamesPanelsAndLeavesTheRest) {
    const std::vector<desk::DisplayPath> paths = {
        {u"\\\\.\\DISPLAY1", "Office 27", 5},
        {u"\\\\.\\DISPLAY1", "Projector", 10},
        {u"\\\\.\\DISPLAY2", "", 0x80000000u},
        {u"\\\\.\\DISPLAY3", "", 11},
        {u"\\\\.\\DISPLAY4", "", 6},
        {u"\\\\.\\DISPLAY5", "", 5},
        {u"\\\\.\\DISPLAY6", "", 5},
        {u"\\\\.\\DISPLAY6", "Side", 5},
    };
    const auto names = monitor_names(paths);
    EXPECT_EQ(names.at(u"\\\\.\\DISPLAY1"), "Office 27 + Projector");
    EXPECT_EQ(names.at(u"\\\\.\\DISPLAY2"), "Built-in screen");
    EXPECT_EQ(names.at(u"\\\\.\\DISPLAY3"), "Built-in screen");
    EXPECT_EQ(names.at(u"\\\\.\\DISPLAY4"), "Built-in screen");
    EXPECT_EQ(names.at(u"\\\\.\\DISPLAY5"), "");  // the caller keeps the GDI name
    EXPECT_EQ(names.at(u"\\\\.\\DISPLAY6"), "Side");  // no " + " after an unnamed target
}

TEST(ChangedRects, ClampedToTheTextureInOrder) {
    std::vector<Rect> rects = {
        {-5, -5, 10, 10}, {90, 50, 120, 70}, {10, 10, 10, 20}, {30, 30, 20, 40}, {200, 0, 300, 10}, {5, 95, 8, 99},
    };
    ASSERT_TRUE(clamp_changed_rects(rects, 100, 80));
    const std::vector<Rect> want = {{0, 0, 10, 10}, {90, 50, 100, 70}};
    EXPECT_EQ(rects, want);

    std::vector<Rect> many(64, Rect{0, 0, 1, 1});
    EXPECT_TRUE(clamp_changed_rects(many, 10, 10));
    many.assign(65, Rect{0, 0, 1, 1});
    EXPECT_FALSE(clamp_changed_rects(many, 10, 10));  // a whole copy instead
}

namespace {

// A texture of tex_w x tex_h with a row pitch 8 bytes longer than a row,
// pixel values from the list with alpha 0.
std::vector<uint8_t> texture(uint32_t tex_w, uint32_t tex_h, const std::vector<uint32_t>& px, uint32_t& pitch) {
    pitch = tex_w * 4 + 8;
    std::vector<uint8_t> data(pitch * tex_h, 0xEE);
    for (uint32_t y = 0; y < tex_h; ++y)
        for (uint32_t x = 0; x < tex_w; ++x) std::memcpy(&data[y * pitch + x * 4], &px[y * tex_w + x], 4);
    return data;
}

}  // namespace

TEST(CopyToImage, FourRotationsLandOpaqueInTheMonitorsOrientation) {
    enum : uint32_t { a = 1, b, c, d, e, f };
    struct Case {
        uint32_t rotation, tex_w, tex_h;
        std::vector<uint32_t> tex, want;
    } cases[] = {
        {1, 3, 2, {a, b, c, d, e, f}, {a, b, c, d, e, f}},
        {3, 3, 2, {a, b, c, d, e, f}, {f, e, d, c, b, a}},
        {2, 2, 3, {a, b, c, d, e, f}, {e, c, a, f, d, b}},  // turned clockwise
        {4, 2, 3, {a, b, c, d, e, f}, {b, d, f, a, c, e}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rotation);
        uint32_t pitch = 0;
        const auto data = texture(k.tex_w, k.tex_h, k.tex, pitch);
        Image img;
        img.reset(3, 2);
        copy_to_image(data.data(), pitch, k.tex_w, k.tex_h, k.rotation, nullptr, img);
        std::vector<uint32_t> want = k.want;
        for (auto& v : want) v |= 0xFF000000u;
        EXPECT_EQ(img.pixels, want);
    }
}

TEST(CopyToImage, ARectangleLandsAtItsRotatedPlaceOnly) {
    uint32_t pitch = 0;
    const auto data = texture(2, 3, {1, 2, 3, 4, 5, 6}, pitch);
    Image img;
    img.reset(3, 2);
    const std::vector<Rect> one = {{1, 0, 2, 1}};  // texture pixel (1, 0)
    copy_to_image(data.data(), pitch, 2, 3, 2, &one, img);
    const std::vector<uint32_t> want = {B, B, B, B, B, 0xFF000002u};
    EXPECT_EQ(img.pixels, want);
}

TEST(ErrorText, NumbersTrimmingAndMissingText) {
    EXPECT_EQ(desk::format_error_text("Access is denied.\r\n", 5), "Access is denied (5)");
    EXPECT_EQ(desk::format_error_text("Something", 65536), "Something (0x00010000)");
    EXPECT_EQ(desk::format_error_text("", 65535), "error 65535");
    EXPECT_EQ(desk::format_error_text(" . .\r\n", 0x80070005u), "error 0x80070005");
}

TEST(ClipboardText, LineEndsBothWays) {
    EXPECT_EQ(clipboard_text_from_system(u"a\r\nb\rc\n\r\n"), "a\nb\rc\n\n");
    EXPECT_EQ(clipboard_text_to_system("\na\nb\r\nc\r"), u"\r\na\r\nb\r\nc\r");
    EXPECT_EQ(clipboard_text_from_system(clipboard_text_to_system("gr\xC3\xBC\xC3\x9F\n\xF0\x9F\x98\x80")),
              "gr\xC3\xBC\xC3\x9F\n\xF0\x9F\x98\x80");
}

TEST(SoundQuietRule, QuietIsKeptForAFifthOfASecond) {
    std::vector<int16_t> buf;
    uint32_t quiet = kQuietFrames;
    std::vector<int16_t> hum(4800 * 2, 1);  // +-1 counts as quiet
    hum[7] = -1;
    std::vector<int16_t> loud(4800 * 2, 300);
    take_sound_packet(buf, hum.data(), 4800, false, quiet);
    EXPECT_TRUE(buf.empty());  // quiet at the start is not kept
    take_sound_packet(buf, loud.data(), 4800, false, quiet);
    EXPECT_EQ(quiet, 0u);
    take_sound_packet(buf, hum.data(), 4800, false, quiet);
    take_sound_packet(buf, loud.data(), 4800, true, quiet);  // flagged silent: zeros
    take_sound_packet(buf, hum.data(), 4800, false, quiet);  // 14400 quiet frames: dropped
    ASSERT_EQ(buf.size(), 3u * 4800 * 2);
    EXPECT_EQ(buf[4800 * 2], 1);
    EXPECT_EQ(buf[4800 * 4], 0);
    EXPECT_EQ(buf.back(), 0);
    take_sound_packet(buf, loud.data(), 4800, false, quiet);
    EXPECT_EQ(buf.size(), 4u * 4800 * 2);
}
