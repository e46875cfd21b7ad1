// The 69 icon drawings: their coverage against an SVG transcription of the
// same shapes rendered by rsvg-convert, the rule that an icon only blends
// its colour over what was there, and the fixed pixel facts of a few.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/oracle.h"
#include "ui/icons/icon_names.h"
#include "ui/painters/icon_primitives.h"
#include "ui/painters/paint_icon.h"
#include "oracle.h"

namespace {

namespace ip = ovex::userland::velth::painters;

std::string source_dir() { return VELTH_SOURCE_DIR; }

ip::IconPixels paint(int icon, int size, int side, std::uint32_t bg, std::uint32_t colour,
                     std::uint32_t accent = 0) {
    ip::IconPixels px(static_cast<std::size_t>(side) * side, bg);
    ip::paint_icon(px, side, side, side / 2, side / 2, icon, size, colour, accent);
    return px;
}

int hexval(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

TEST(IconDrawings, CoverageAgreesWithSvgOfTheSameShapes) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import zlib' && rsvg-convert --version >/dev/null");
    const int sizes[] = {12, 24, 48};
    std::ostringstream in;
    for (int icon = 1; icon <= ip::kIconCount; ++icon)
        for (int s : sizes) in << icon << " " << s << " " << 2 * s << "\n";
    auto out = velth_test::run_oracle("/usr/bin/python3 " + source_dir() + "/tests/ui/painters/vector_icon_svg.py",
                                      in.str());
    if (!out) VELTH_PEER_MISSING("python3") << "the SVG reference did not run";
    std::istringstream lines(*out);
    double worst[3] = {0, 0, 0}, worst_box[3] = {0, 0, 0};
    for (int icon = 1; icon <= ip::kIconCount; ++icon) {
        for (int k = 0; k < 3; ++k) {
            const int s = sizes[k];
            std::string hex;
            ASSERT_TRUE(std::getline(lines, hex)) << icon;
            const int side = 2 * s;
            ASSERT_EQ(hex.size(), static_cast<std::size_t>(side) * side * 2) << icon;
            const ip::IconPixels px = paint(icon, s, side, 0, 0xffffffffu);
            double sum = 0, peak = 0;
            int touched = 0;
            for (int i = 0; i < side * side; ++i) {
                const double want = (hexval(hex[2 * i]) * 16 + hexval(hex[2 * i + 1])) / 255.0;
                const double got = (px[i] & 0xff) / 255.0;
                if (want == 0 && got == 0) continue;
                ++touched;
                sum += std::fabs(want - got);
                peak = std::max(peak, std::fabs(want - got));
            }
            ASSERT_GT(touched, 0) << "icon " << icon << " size " << s << " draws nothing";
            const double mean = sum / touched, box_mean = sum / (s * s);
            worst[k] = std::max(worst[k], mean);
            worst_box[k] = std::max(worst_box[k], box_mean);
            // The painter ramps coverage linearly over one pixel where the
            // SVG renderer measures area: small dots differ most.
            // Limits per size a little above the worst icon's, so that a
            // drawing drifting from its shapes shows.
            const double box_limit[3] = {0.03, 0.02, 0.01}, touched_limit[3] = {0.06, 0.04, 0.025};
            EXPECT_LT(box_mean, box_limit[k]) << "icon " << icon << " size " << s;
            EXPECT_LT(mean, touched_limit[k]) << "icon " << icon << " size " << s;
            EXPECT_LT(peak, 0.2) << "icon " << icon << " size " << s;
        }
    }
    for (int k = 0; k < 3; ++k)
        std::printf("size %d: worst mean difference %.4f over touched pixels, %.4f over the icon's square\n",
                    sizes[k], worst[k], worst_box[k]);
}

// Every pixel an icon touches is the background and the colour mixed at one
// coverage (all three channels agree), so an icon never shows a patch of
// any other colour: on a light theme, on a coloured button, or as a mask.
TEST(IconDrawings, OnlyEverBlendTheirColourOverTheBackground) {
    const std::uint32_t bg = 0xff203040u, colour = 0xfff0c080u;
    auto channel = [](std::uint32_t v, int shift) { return static_cast<int>((v >> shift) & 0xff); };
    for (int icon = 1; icon <= ip::kIconCount; ++icon) {
        for (int s : {12, 24, 48}) {
            const int side = 2 * s;
            const ip::IconPixels px = paint(icon, s, side, bg, colour);
            int touched = 0;
            for (int i = 0; i < side * side; ++i) {
                if (px[i] == bg) continue;
                ++touched;
                ASSERT_EQ(px[i] >> 24, 0xffu);
                const double a = (channel(px[i], 16) - 0x20) / double(0xf0 - 0x20);
                ASSERT_GE(a, -0.01) << "icon " << icon << " size " << s << " pixel " << i;
                ASSERT_LE(a, 1.01) << "icon " << icon << " size " << s << " pixel " << i;
                // Each blend rounds down, so a few strokes over one pixel
                // may drift by a level or two per channel.
                EXPECT_NEAR(channel(px[i], 8), 0x30 + a * (0xc0 - 0x30), 2.5)
                        << "icon " << icon << " size " << s << " pixel " << i << std::hex << " " << px[i];
                EXPECT_NEAR(channel(px[i], 0), 0x40 + a * (0x80 - 0x40), 2.5)
                        << "icon " << icon << " size " << s << " pixel " << i << std::hex << " " << px[i];
            }
            EXPECT_GT(touched, 0) << icon;
        }
    }
}

// The power ring's gap and the table frame used to be cut and backed with
// opaque squares of one fixed dark colour. On exactly that background the
// drawings must come out as before, pixel for pixel.
TEST(IconDrawings, GapAndFrameLeaveWhatWasThereOnTheOldBackground) {
    const std::uint32_t colour = 0xffe0e8f0u;
    for (int s : {10, 12, 17, 24, 33, 48}) {
        const int side = 2 * s, c = side / 2;
        const float h = s * 0.5f;
        {
            const std::uint32_t dark = 0xff0b0e18u;
            ip::IconPixels want(static_cast<std::size_t>(side) * side, dark);
            const float w = std::max(0.09f * s, 1.6f);
            ip::icon_disc(want, side, side, c, c, 0.75f * h, 0, colour, w);
            ip::icon_round_rect(want, side, side, static_cast<int>(c - 3.0f), static_cast<int>(c - 0.75f * h - 2), 6,
                                6, 0, 0xfa0b0e18u, 0xfa0b0e18u);
            ip::icon_stroke_segment(want, side, side, c, c - 0.75f * h - 1, c, c - 1.0f, colour, 1.1f * w, 0);
            EXPECT_EQ(paint(27, s, side, dark, colour), want) << "power at size " << s;
        }
        {
            ip::IconPixels want(static_cast<std::size_t>(side) * side, 0xff000000u);
            const float w = std::max(0.075f * s, 1.3f);
            const int left = static_cast<int>(c - 0.75f * h), top = static_cast<int>(c - 0.6f * h);
            const int bw = static_cast<int>(1.5f * h), bh = static_cast<int>(1.2f * h);
            ip::icon_round_rect(want, side, side, left, top, bw, bh, 2, 0, 0);
            ip::icon_round_rect_outline(want, side, side, left, top, bw, bh, 2, colour, w);
            ip::icon_stroke_segment(want, side, side, c - 0.75f * h, c - 0.216f * h, c + 0.75f * h, c - 0.216f * h,
                                    colour, w, 0);
            ip::icon_stroke_segment(want, side, side, c - 0.15f * h, c - 0.6f * h, c - 0.15f * h, c + 0.6f * h,
                                    colour, w, 0);
            const float pts[] = {0.3f * h, -0.06f * h, 0.075f * h, 0.24f * h, 0.525f * h, 0.18f * h, 0.225f * h,
                                 0.6f * h - 1};
            for (int i = 0; i < 3; ++i)
                ip::icon_stroke_segment(want, side, side, c + pts[2 * i], c + pts[2 * i + 1], c + pts[2 * i + 2],
                                        c + pts[2 * i + 3], colour, 1.2f * w, 0);
            EXPECT_EQ(paint(10, s, side, 0xff000000u, colour), want) << "sql at size " << s;
        }
    }
    // On a light background neither shows anything darker than that
    // background under the stem or inside the frame.
    for (int icon : {10, 27}) {
        const ip::IconPixels px = paint(icon, 24, 48, 0xfff4f6f8u, 0xff3060c0u);
        int dark = 0;
        for (std::uint32_t v : px) dark += ((v >> 16) & 0xff) < 0x30;
        EXPECT_EQ(dark, 0) << icon;
    }
}

// Boxes whose far edge lies past the int range (a huge size or centre) are
// painted as far as they reach into the buffer, without wrapping around.
TEST(IconDrawings, BoxesNearTheIntRangeEndDoNotWrap) {
    ip::IconPixels px(48 * 48, 0);
    ip::icon_round_rect(px, 48, 48, 10, 10, 2147483647 - 5, 20, 2, 0xffffffffu, 0xffffffffu);
    EXPECT_EQ(px[20 * 48 + 40], 0xffffffffu);
    EXPECT_EQ(px[20 * 48 + 5], 0u);
    ip::IconPixels far(48 * 48, 0);
    ip::icon_round_rect(far, 48, 48, 2147483647 - 10, 2147483647 - 10, 1000000000, 1000000000, 4, 0xffffffffu,
                        0xffffffffu);
    ip::icon_round_rect_outline(far, 48, 48, 2147483647 - 10, 5, 1000000000, 1000000000, 4, 0xffffffffu, 2);
    EXPECT_EQ(far, ip::IconPixels(48 * 48, 0));
    for (int icon : {10, 14, 17, 35, 52, 54}) {
        ip::IconPixels big(48 * 48, 0);
        ip::paint_icon(big, 48, 48, 2147483000, 2147483000, icon, 2147483647, 0xffffffffu);
        ip::paint_icon(big, 48, 48, 24, 24, icon, 2147483647, 0xffffffffu);
    }
}

// A few fixed facts: floors at small sizes, the accent, and the icon with
// no name.
TEST(IconDrawings, FloorsAccentAndTheUnnamedIcon) {
    // Icon 1 at size 10: the chevron is 1.6 pixels wide, not 0.9.
    {
        const ip::IconPixels px = paint(1, 10, 20, 0, 0xffffffffu);
        // Its first segment passes (-3.5, -2.75) .. (-0.5, -1) from the
        // centre (10, 10); a pixel on it is fully covered.
        EXPECT_EQ(px[static_cast<std::size_t>(8 * 20 + 8)] & 0xff, 0xffu);
    }
    // With an accent the prompt's underline takes it; with 0 it does not.
    {
        const ip::IconPixels a = paint(1, 40, 80, 0, 0xffffffffu, 0xff00ff00u);
        const ip::IconPixels b = paint(1, 40, 80, 0, 0xffffffffu, 0);
        // (103, 107) .. (115, 107) around the centre (100, 100), moved to (40, 40).
        EXPECT_EQ(a[static_cast<std::size_t>(47 * 80 + 50)], 0xff00ff00u);
        EXPECT_EQ(b[static_cast<std::size_t>(47 * 80 + 50)], 0xffffffffu);
    }
    // 22 has a drawing although no name reaches it; 57 is 56 and a stroke.
    EXPECT_EQ(ovex::userland::velth::icon_id("return"), 0);
    EXPECT_NE(paint(22, 24, 48, 0, 0xffffffffu), ip::IconPixels(48 * 48, 0));
    const ip::IconPixels eye = paint(56, 24, 48, 0, 0xffffffffu), off = paint(57, 24, 48, 0, 0xffffffffu);
    ip::IconPixels more = eye;
    ip::icon_stroke_segment(more, 48, 48, 24 - 9.0f, 24 + 9.0f, 24 + 9.0f, 24 - 9.0f, 0xffffffffu, 1.92f, 0);
    EXPECT_EQ(off, more);
}

}  // namespace
