// Text far larger than its target: only what lands in the buffer and the
// clip is sampled, and that part is drawn exactly as without clipping.
#include <gtest/gtest.h>

#include "ui/fonts/text_run.h"

namespace {

using namespace ovex::userland::velth;
using ovex::userland::web::FontKey;

constexpr ClipRect kAll{-(1 << 28), -(1 << 28), 1 << 28, 1 << 28};

TEST(HugeText, ClippedPartEqualsTheWholeDrawing) {
    for (bool italic : {false, true}) {
        FontKey k;
        k.px = 700;
        k.italic = italic ? 1 : 0;
        const int big = 900;
        std::vector<std::uint32_t> whole(static_cast<std::size_t>(big) * big, 0);
        draw_text_run(whole, big, big, -40, -60, "W…", 0xffffffffu, k, kAll);
        // A 64 x 48 window of it, drawn into a buffer of its own.
        const int wx = 200, wy = 300, ww = 64, wh = 48;
        std::vector<std::uint32_t> part(static_cast<std::size_t>(ww) * wh, 0);
        draw_text_run(part, ww, wh, -40 - wx, -60 - wy, "W…", 0xffffffffu, k, kAll);
        int lit = 0;
        for (int y = 0; y < wh; ++y)
            for (int x = 0; x < ww; ++x) {
                const std::uint32_t a = whole[static_cast<std::size_t>(y + wy) * big + x + wx];
                ASSERT_EQ(part[static_cast<std::size_t>(y) * ww + x], a) << x << "," << y << " italic " << italic;
                lit += a != 0;
            }
        EXPECT_GT(lit, 0);
        // And a clip inside the buffer keeps to itself.
        std::vector<std::uint32_t> clipped(static_cast<std::size_t>(big) * big, 0);
        draw_text_run(clipped, big, big, -40, -60, "W…", 0xffffffffu, k, ClipRect{wx, wy, wx + ww, wy + wh});
        for (int y = 0; y < big; ++y)
            for (int x = 0; x < big; ++x) {
                const bool inside = x >= wx && x < wx + ww && y >= wy && y < wy + wh;
                ASSERT_EQ(clipped[static_cast<std::size_t>(y) * big + x],
                          inside ? whole[static_cast<std::size_t>(y) * big + x] : 0u);
            }
    }
    // Ten million pixels high: done at once rather than in hours.
    FontKey k;
    k.px = 10000000;
    std::vector<std::uint32_t> small(32 * 32, 0);
    draw_text_run(small, 32, 32, -1000, -1000, "…", 0xffffffffu, k, kAll);
}

}  // namespace
