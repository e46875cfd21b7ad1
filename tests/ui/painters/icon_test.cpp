// The canvas icon set: every name against an outside rasteriser stroking
// and filling the same box-unit geometry, the fallback dot, and the
// sizes that stay in pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "painter_support.h"
#include "support/oracle.h"
#include "oracle.h"

using namespace painter_test;
using namespace ovex::userland::velth::painters;

namespace {

const char* const kNames[] = {
    "check", "chevron_right", "arrow_right", "chevron_down", "arrow_down", "cross", "close", "search", "star",
    "warning", "alert", "graph", "chart", "play", "pause", "database", "db", "table", "view", "key", "pk", "query",
    "sql", "server", "connect", "refresh", "filter", "export", "import", "function", "routine", "fx", "model", "er",
    "pointer", "pointers", "eye", "speaker", "speaker_off", "lock", "gauge", "gauge_slow", "gauge_fast", "fit",
    "actual_size", "fullscreen", "fullscreen_exit", "keyboard", "power", "terminal", "console", "monitor", "folder",
};

std::vector<int> our_alpha(const std::string& name, int size, double lw) {
    Board b(size + 8, size + 8, 0);
    paint(bi_draw_icon, b, {num(4), num(4), num(size), str(name.c_str()), make_int(0xffffffff), num(lw)});
    std::vector<int> out;
    for (uint32_t p : b.canvas->pixels) out.push_back(int(p >> 24));
    return out;
}

std::string source_dir() { return VELTH_SOURCE_DIR; }

}  // namespace

TEST(CanvasIcons, EveryNameMatchesAnOutsideRasteriser) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import cairo'");
    const int sizes[] = {16, 32, 100};
    std::ostringstream in;
    for (const char* n : kNames)
        for (int s : sizes) in << n << " " << s << " 2\n";
    in << "fallback 32 2\n";
    auto out = velth_test::run_oracle("/usr/bin/python3 " + source_dir() + "/tests/ui/painters/icon_oracle.py", in.str());
    // Under Wine the Linux interpreter can start yet read nothing: no peer.
    if (!out || out->empty()) VELTH_PEER_MISSING("python3-cairo") << "the cairo peer gave no output here";
    std::istringstream lines(*out);
    auto check = [&](const std::string& name, int s) {
        SCOPED_TRACE(name + " at " + std::to_string(s));
        std::string hex;
        ASSERT_TRUE(bool(lines >> hex));
        std::vector<int> ours = our_alpha(name, s, 2);
        ASSERT_EQ(hex.size(), ours.size() * 2);
        double sum_ours = 0, sum_ref = 0, diff = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            const int ref = std::stoi(hex.substr(i * 2, 2), nullptr, 16);
            sum_ours += ours[i];
            sum_ref += ref;
            diff += std::abs(ours[i] - ref);
        }
        ASSERT_GT(sum_ref, 0);
        // Coverage totals within a tenth, and the pixels mostly where the reference has them.
        EXPECT_NEAR(sum_ours / sum_ref, 1.0, 0.1);
        EXPECT_LT(diff / sum_ref, 0.15);
        if (std::getenv("VELTH_ICON_REPORT"))
            std::printf("%s %d total %.3f diff %.3f\n", name.c_str(), s, sum_ours / sum_ref, diff / sum_ref);
    };
    for (const char* n : kNames)
        for (int s : sizes) check(n, s);
    check("zzz_unknown", 32);
}

TEST(CanvasIcons, NearMissesDrawTheFallbackDot) {
    const std::vector<int> dot = our_alpha("no such icon", 40, 2);
    for (const char* n : {"Check", "CHECK", "chevron-right", "full-screen", "", " check", "check "}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(our_alpha(n, 40, 2) == dot);
    }
    // A name that is no string draws the dot too.
    Board b(48, 48, 0), ref(48, 48, 0);
    paint(bi_draw_icon, b, {num(4), num(4), num(40), make_int(7)});
    paint(bi_draw_icon, ref, {num(4), num(4), num(40), str("?")});
    EXPECT_TRUE(b.canvas->pixels == ref.canvas->pixels);
    // Radius 0.3 of the box at its centre: 12 pixels at size 40.
    EXPECT_EQ(b.at(24, 24), 0xffffffffu);
    EXPECT_EQ(b.at(24 + 10, 24) >> 24, 255u);
    EXPECT_EQ(b.at(24 + 13, 24) >> 24, 0u);
}

TEST(CanvasIcons, PixelSizesAndTheWorkedCheck) {
    // "check" at (10, 20) size 100: strokes (30, 70) -> (55, 95) -> (90, 45), white, width 2.
    Board b(120, 130, 0);
    paint(bi_draw_icon, b, {num(10), num(20), num(100), str("check")});
    EXPECT_EQ(b.at(42, 82) >> 24, 255u);  // on the first stroke, halfway
    EXPECT_EQ(b.at(72, 70) >> 24, 255u);  // on the second
    EXPECT_EQ(b.at(30, 90) >> 24, 0u);

    // The warning dot has radius 0.75 line widths whatever the size.
    for (int size : {40, 100}) {
        Board w(size + 8, size + 8, 0);
        paint(bi_draw_icon, w, {num(0), num(0), num(size), str("warning"), make_int(0xffffffff), num(4)});
        const int cx = int(0.5 * size), cy = int(std::lround(0.75 * size));
        int run = 0;
        for (int x = cx; x < cx + 10 && (w.at(x, cy) >> 24) > 127; ++x) ++run;
        EXPECT_EQ(run, 3) << size;
    }
    // The lock's body keeps a 2-pixel corner at every size: the corner pixel is partly covered only.
    for (int size : {32, 200}) {
        Board l(size + 8, size + 8, 0);
        paint(bi_draw_icon, l, {num(0), num(0), num(size), str("lock")});
        const double x0 = 0.24 * size, y1 = 0.86 * size;
        EXPECT_EQ(l.at(int(x0) + 3, int(y1) - 4) >> 24, 255u) << size;
        EXPECT_LT(l.at(int(std::ceil(x0)), int(std::ceil(y1)) - 1) >> 24, 255u) << size;
    }
}

TEST(CanvasIcons, AnyLineWiderThanTheSceneCoversIt) {
    // Box (10, 10, 20) on a 60 x 40 canvas: the two together span hypot(60, 40)
    // = 72 pixels, so a 147-pixel line already covers every pixel; a far wider
    // one paints the same, and a huge icon with a huge line ends.
    for (const char* name : {"database", "server", "table", "warning", "power", "lock"}) {
        SCOPED_TRACE(name);
        Board a(60, 40, 0), b(60, 40, 0);
        paint(bi_draw_icon, a, {num(10), num(10), num(20), str(name), make_int(0xffff0000), num(1e12)});
        paint(bi_draw_icon, b, {num(10), num(10), num(20), str(name), make_int(0xffff0000), num(147)});
        EXPECT_TRUE(a.canvas->pixels == b.canvas->pixels);
        EXPECT_EQ(a.count_row(20, 0xffff0000u), 60);
        Board huge(60, 40, 0);
        paint(bi_draw_icon, huge, {num(-1), num(7), num(6.3e6), str(name), make_int(0xffff0000), num(4.5e12)});
    }
}
