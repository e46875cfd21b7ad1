// Square markers: the code table, its turns, and the drawn canvases read
// back cell by cell.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "learn/vision/marker_code.h"
#include "run_process.h"
#include "support/oracle.h"
#include "support/script.h"
#include "ui/canvas/canvas.h"

using namespace ovex::userland::velth;

namespace {

// Checks the code table against this literal copy, against the distances its codes must keep, and
// against a Python program that generates the codes afresh. Drawing is tested through scripts:
// draw runs a marker_image call and copies the canvas into a Drawn, and read_cells turns those
// pixels back into a code to compare. All of it shares one layout: inner cell (r, c), each counted
// from 1 to 4, is bit 4 * (r - 1) + (c - 1), white when set. The array index is the marker id, so
// reordering entries changes what the ids mean.
const uint16_t kGolden[31] = {0x4d63, 0xcb7a, 0x567e, 0xb0e1, 0x12f2, 0x183d, 0x29c7, 0x7b6d, 0x2f16, 0x1d05, 0x644e,
                              0x709c, 0x15b3, 0x1f79, 0x233f, 0x0c26, 0x1fbe, 0xb589, 0x2687, 0xd59e, 0xce03, 0x1bcb,
                              0xc02e, 0x41ea, 0xa452, 0xff0c, 0x6279, 0x5860, 0x241d, 0xee3e, 0x915f};

struct Drawn {
    int32_t w = 0, h = 0;
    std::vector<uint32_t> px;
};

// A failed script is recorded here but does not stop the test; the caller then gets an empty px
// and must check the size before indexing.
Drawn draw(velth_test::ScriptVm& vm, const std::string& call) {
    auto r = vm.run(call, "<test>", true);
    Drawn d;
    std::vector<uint32_t>* px = nullptr;
    EXPECT_TRUE(r.ok) << call << ": " << r.error;
    // px points at the canvas's own pixels, so they are copied while r still holds the value.
    if (r.ok && canvas_pixels_of(r.value, px, d.w, d.h)) d.px = *px;
    return d;
}

// The code read from the centres of the data cells of a canvas drawn at
// `side`, after checking the frame and margin there too.
uint16_t read_cells(const Drawn& d, int side) {
    // Integer form of rounding side / 6 to the nearest whole: 60 gives 63 / 6 = 10, and 13 gives
    // 16 / 6 = 2.
    const int margin = (side + 3) / 6;
    const double cell = side / 6.0;
    uint16_t code = 0;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) {
            // Sampling at the middle keeps clear of the cell edges. At side 60, cell (1, 2) is
            // read at x = 10 + 25 = 35, y = 10 + 15 = 25.
            int x = margin + int((c + 0.5) * cell), y = margin + int((r + 0.5) * cell);
            bool white = d.px[size_t(y) * size_t(d.w) + size_t(x)] == 0xFFFFFFFFu;
            if (r == 0 || r == 5 || c == 0 || c == 5)
                EXPECT_FALSE(white) << "frame cell " << r << "," << c;
            else if (white)
                code = uint16_t(code | 1u << (4 * (r - 1) + (c - 1)));
        }
    // The first and last pixels are opposite corners of the canvas, both in the white margin.
    EXPECT_EQ(d.px[0], 0xFFFFFFFFu);
    EXPECT_EQ(d.px.back(), 0xFFFFFFFFu);
    return code;
}

}  // namespace

TEST(MarkerCodes, TableIsPinnedAndFarApartInEveryTurn) {
    const auto& codes = marker_codes();
    ASSERT_EQ(codes.size(), 31u);
    EXPECT_EQ(&marker_codes(), &codes);  // built once
    for (size_t i = 0; i < 31; ++i) {
        EXPECT_EQ(codes[i], kGolden[i]) << "id " << i;
        int bits = std::popcount(codes[i]);
        EXPECT_GE(bits, 5);
        EXPECT_LE(bits, 11);
        // r carries the turned code along, so after the three turns in the loop one more must give
        // back the original.
        uint16_t r = codes[i];
        for (int t = 1; t < 4; ++t) {
            r = rotate_marker_code(r);
            // With 4 or more bits between a code and its own turns, one misread bit leaves the
            // true turn at distance 1 and the others at 3 or more. Two misread bits could tie at
            // 2.
            EXPECT_GE(marker_code_distance(codes[i], r), 4) << "id " << i << " turn " << t;
        }
        EXPECT_EQ(rotate_marker_code(r), codes[i]);
        // Each pair is met once. Turning both codes together keeps their distance, so turning only
        // o covers every relative turn.
        for (size_t j = 0; j < i; ++j) {
            uint16_t o = codes[j];
            for (int t = 0; t < 4; ++t, o = rotate_marker_code(o))
                EXPECT_GE(marker_code_distance(codes[i], o), 5) << i << " vs " << j << " turn " << t;
        }
    }
}

TEST(MarkerCodes, QuarterTurnMovesTheCellsCounterClockwise) {
    struct Row {
        uint16_t old_code, new_code;
    };
    // Top-right becomes top-left, top-left bottom-left, the right column the top row.
    const Row rows[] = {{1u << 3, 1u << 0}, {1u << 0, 1u << 12}, {1u << 15, 1u << 3}, {1u << 12, 1u << 15},
                        {0x8888, 0x000F}, {0x000F, 0x1111}, {0x0000, 0x0000}, {0xFFFF, 0xFFFF}};
    for (const Row& r : rows) EXPECT_EQ(rotate_marker_code(r.old_code), r.new_code) << std::hex << r.old_code;
}

TEST(MarkerImage, DrawsEveryIdAndReadsBackItsCode) {
    velth_test::ScriptVm vm;
    for (int id = 0; id < 31; ++id) {
        Drawn d = draw(vm, "marker_image(" + std::to_string(id) + ", 60)");
        // 60 pixels of square plus a margin of 10 on both sides. The assertions also protect
        // read_cells, which indexes px without checking.
        ASSERT_EQ(d.w, 80);
        ASSERT_EQ(d.h, 80);
        EXPECT_EQ(read_cells(d, 60), kGolden[id]) << "id " << id;
    }
    // A real truncates toward zero.
    EXPECT_EQ(read_cells(draw(vm, "marker_image(30.9, 60)"), 60), kGolden[30]);
}

TEST(MarkerImage, CellsAreWholePixelsOfTheRightWidths) {
    velth_test::ScriptVm vm;
    // side 6k: exactly k x k pixels per cell, a margin of k.
    for (int k : {2, 5, 7}) {
        const int side = 6 * k;
        Drawn d = draw(vm, "marker_image(4, " + std::to_string(side) + ")");
        ASSERT_EQ(d.w, side + 2 * k);
        for (int y = 0; y < d.h; ++y)
            for (int x = 0; x < d.w; ++x) {
                uint32_t p = d.px[size_t(y) * size_t(d.w) + size_t(x)];
                // Cells are drawn without blended edge pixels; a grey one would fail here.
                ASSERT_TRUE(p == 0xFFFFFFFFu || p == 0xFF000000u);
                // The margin must be sorted out before the divisions below: they truncate toward
                // zero, so a pixel just left of the square would count as column 0.
                if (x < k || y < k || x >= side + k || y >= side + k) {
                    EXPECT_EQ(p, 0xFFFFFFFFu) << x << "," << y;
                    continue;
                }
                int c = (x - k) / k, r = (y - k) / k;
                // The range tests come first so that the shift stays within 0 to 15; a frame cell
                // in row 0 would make it negative.
                bool white = r > 0 && r < 5 && c > 0 && c < 5 && (kGolden[4] >> (4 * (r - 1) + (c - 1)) & 1u);
                EXPECT_EQ(p, white ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
            }
    }
    // side 13: margin 2, columns 3, 2, 2, 2, 2, 2 pixels wide. Id 15's
    // code 0x0c26 has its top data row 0110, so the row's colours change
    // at the column edges.
    Drawn d = draw(vm, "marker_image(15, 13)");
    ASSERT_EQ(d.w, 17);
    const int y = 2 + 3;  // the first pixel row of data row 1
    std::string row;
    for (int x = 0; x < 17; ++x) row += d.px[size_t(y) * 17 + size_t(x)] == 0xFFFFFFFFu ? 'w' : 'b';
    // Two margin pixels, a 3-wide frame cell, data cells 0, 1, 1, 0 of two pixels each, a 2-wide
    // frame cell and two margin pixels: 2 + 3 + 8 + 2 + 2 = 17.
    EXPECT_EQ(row, "wwbbbbbwwwwbbbbww");
}

TEST(MarkerImage, RefusalsInTheirOrder) {
    struct Row {
        const char* call;
        const char* message;
    };
    // Argument types are checked before ranges, and the id before the side: 99 with side 5 is
    // wrong twice but reports the id. 11.99 is refused, not rounded up to 12.
    const Row rows[] = {
        {"marker_image(\"1\", 60)", "marker_image() wants a number, got a string"},
        {"marker_image(1, nil)", "marker_image() wants a number, got a nil"},
        {"marker_image(31, 60)", "marker_image(): ids are 0 to 30"},
        {"marker_image(-1, 60)", "marker_image(): ids are 0 to 30"},
        {"marker_image(99, 5)", "marker_image(): ids are 0 to 30"},
        {"marker_image(0, 11)", "marker_image(): the square is 12 to 8192 pixels"},
        {"marker_image(0, 8193)", "marker_image(): the square is 12 to 8192 pixels"},
        {"marker_image(0, 11.99)", "marker_image(): the square is 12 to 8192 pixels"},
    };
    for (const Row& r : rows) {
        auto run = velth_test::run_script(std::string(r.call) + "\n");
        EXPECT_FALSE(run.ok) << r.call;
        EXPECT_NE(run.error.find(r.message), std::string::npos) << r.call << "\n  got: " << run.error;
    }
    Drawn d;
    velth_test::ScriptVm vm;
    // The smallest accepted side: cells and margin are 2 pixels, so the canvas is 12 + 4 = 16.
    d = draw(vm, "marker_image(0, 12)");
    EXPECT_EQ(d.w, 16);
    EXPECT_EQ(d.h, 16);
}

TEST(MarkerCodesPeer, DrawnCodesFollowTheGeneratorRule) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    // The rule written again from its description, checked on its own
    // terms and printed for comparison with the drawn canvases.
    const std::string path = velth_test::temp_path("velth-markers") + ".py";
    {
        // The inner block closes the stream, so the script is fully on disk before Python opens
        // it.
        std::ofstream f(path);
        // Candidates are the low 16 bits of a 32-bit xorshift state. One is kept if it has 5 to 11
        // set bits, lies at least 4 from its own turns and at least 5 from every turn of the codes
        // already kept. Earlier picks thus decide later ones, and the order of acceptance gives
        // the ids.
        f << "def rot(c):\n"
             "    return sum(1 << (4*r + k) for r in range(4) for k in range(4) if c >> (4*k + 3 - r) & 1)\n"
             "def d(a, b): return bin(a ^ b).count('1')\n"
             "s, codes = 0x92d68ca2, []\n"
             "for _ in range(200000):\n"
             "    if len(codes) == 31: break\n"
             "    s ^= (s << 13) & 0xffffffff; s ^= s >> 17; s ^= (s << 5) & 0xffffffff\n"
             "    c = s & 0xffff\n"
             "    if not 5 <= bin(c).count('1') <= 11: continue\n"
             "    turns = [c]\n"
             "    for _ in range(3): turns.append(rot(turns[-1]))\n"
             "    if min(d(c, t) for t in turns[1:]) < 4: continue\n"
             "    ok = True\n"
             "    for k in codes:\n"
             "        o = k\n"
             "        for _ in range(4):\n"
             "            ok = ok and d(c, o) >= 5; o = rot(o)\n"
             "    if ok: codes.append(c)\n"
             "for i, a in enumerate(codes):\n"
             "    for b in codes[:i]:\n"
             "        o = b\n"
             "        for _ in range(4):\n"
             "            assert d(a, o) >= 5; o = rot(o)\n"
             "print(' '.join(str(c) for c in codes))\n";
    }
    auto out = velth_test::run_oracle("/usr/bin/python3 " + path);
    std::remove(path.c_str());
    ASSERT_TRUE(out.has_value());
    std::istringstream in(*out);
    velth_test::ScriptVm vm;
    int id = 0;
    for (unsigned code; in >> code; ++id) {
        // A 32nd number would ask marker_image for id 31, which it refuses.
        ASSERT_LT(id, 31);
        for (int side : {60, 120, 600})
            EXPECT_EQ(read_cells(draw(vm, "marker_image(" + std::to_string(id) + ", " + std::to_string(side) + ")"),
                                 side),
                      code)
                << "id " << id << " side " << side;
    }
    // Catches a list that ended early, for which the loop above would simply run fewer times.
    EXPECT_EQ(id, 31);
}
