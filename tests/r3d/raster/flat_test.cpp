// r3d_draw, r3d_clear and r3d_clear_depth: messages, clipping at the near
// plane, the fill rules along shared edges, the depth test and outlines.
#include "r3d/r3d_call.h"

using namespace r3d_test;

namespace {

// tri(t, [sx, sy, ...], z, col, em): a row whose corners land on the given
// screen points at depth z under fov 90 (focal = half the width).
const char kPrelude[] = R"(
fn tri(w, h, p, z, col, em) {
  let f = w / 2
  let cx = w / 2
  let cy = h / 2
  return {x0: (p[0] - cx) / f * z, y0: (cy - p[1]) / f * z, z0: z,
          x1: (p[2] - cx) / f * z, y1: (cy - p[3]) / f * z, z1: z,
          x2: (p[4] - cx) / f * z, y2: (cy - p[5]) / f * z, z2: z, col: col, em: em}
}
)";

// A script machine with tri() already defined. Variables live on between calls of run(), so a test
// declares its target once and names it in later snippets; run() returns the result or the error
// message as text. Rows made by tri() land on their screen points only when r3d_draw gets a field
// of view of 90, because tri() takes half the width as focal length.
struct Scene {
    velth_test::ScriptVm s;
    Scene() { eval(s, std::string(kPrelude) + "1"); }
    std::string run(const std::string& src) { return outcome(s, src); }
};

TEST(R3dDraw, MessagesOfRowsAndFieldOfView) {
    Scene sc;
    sc.run("let t = r3d_target(8, 8)");
    const std::string row =
        "{x0: 0, y0: 0, z0: 1, x1: 1, y1: 0, z1: 1, x2: 0, y2: 1, z2: 1, col: 5}";
    // Both limits of the field of view are themselves refused, while 1.5 and 178.9 pass and return
    // 0 for the empty list. Row numbers in the messages start at 0. The cases share the target
    // declared above.
    const Case cases[] = {
        {"r3d_draw(t, 5)", "error: r3d_draw() wants a list, got a int"},
        {"r3d_draw(t, [], \"wide\")", "error: r3d_draw() wants a number, got a string"},
        {"r3d_draw(t, [], 1)", "error: r3d_draw(): fov_deg must be between 1 and 179"},
        {"r3d_draw(t, [], 179)", "error: r3d_draw(): fov_deg must be between 1 and 179"},
        {"r3d_draw(t, [], 1.5)", "0"},
        {"r3d_draw(t, [], 178.9)", "0"},
        {"r3d_draw(t, [[1]])", "error: r3d_draw(): row 0 is a list, not a map"},
        {"r3d_draw(t, [{x0: 0}])",
         "error: r3d_draw(): row 0 needs numbers x0 y0 z0 x1 y1 z1 x2 y2 z2"},
        {"r3d_draw(t, [{x0: 0, y0: 0, z0: 1, x1: 1, y1: 0, z1: 1, x2: 0, y2: 1, z2: \"1\", col: "
         "5}])",
         "error: r3d_draw(): row 0 needs numbers x0 y0 z0 x1 y1 z1 x2 y2 z2"},
        {"r3d_draw(t, [{x0: 0, y0: 0, z0: 1, x1: 1, y1: 0, z1: 1, x2: 0, y2: 1, z2: 1}])",
         "error: r3d_draw(): row 0 needs a number col (0xRRGGBB)"},
        {"r3d_draw(t, [{x0: 0, y0: 0, z0: 1, x1: 1, y1: 0, z1: 1, x2: 0, y2: 1, z2: 1, col: "
         "\"red\"}])",
         "error: r3d_draw(): row 0 needs a number col (0xRRGGBB)"},
        {"r3d_clear(t, \"red\")", "error: r3d_clear() wants a number, got a string"},
    };
    expect_cases(sc.s, cases);
    // A failing row ends the call; the rows before it stay drawn.
    EXPECT_EQ(sc.run("r3d_draw(t, [" + row + ", nil])"),
              "error: r3d_draw(): row 1 is a nil, not a map");
    // The counter includes the good row 0 but not row 1, which failed.
    EXPECT_EQ(sc.run("r3d_stats(t).tris"), "1");
    EXPECT_GT(target_of(sc.s, "t")->pixels, 0);
}

TEST(R3dDraw, NearPlaneClippingAndCounters) {
    Scene sc;
    sc.run("let t = r3d_target(32, 32)");
    auto t = target_of(sc.s, "t");
    // The expected fill count is text because it is compared with what the script returns; the
    // other two are compared with the fields of the target.
    struct Row {
        const char* rows;
        const char* filled;
        int64_t tris, clipped;
    };
    // A triangle counts as clipped once, whether it is cut or dropped whole. The second row has
    // depths 0.04, 0.01 and -3, all short of 0.05, so it gives one seen, one clipped and none
    // filled.
    const Row rows[] = {
        {"[]", "0", 0, 0},
        {"[{x0: -1, y0: -1, z0: 0.04, x1: 1, y1: -1, z1: 0.01, x2: 0, y2: 1, z2: -3, col: 1}]", "0",
         1, 1},
        // One corner behind: a four-corner polygon, two triangles.
        {"[{x0: -1, y0: -1, z0: 2, x1: 1, y1: -1, z1: 2, x2: 0, y2: 1, z2: -1, col: 1}]", "2", 1,
         1},
        // Two corners behind: one triangle.
        {"[{x0: -1, y0: -1, z0: 2, x1: 1, y1: -1, z1: -2, x2: 0, y2: 1, z2: -1, col: 1}]", "1", 1,
         1},
        // Exactly on the plane counts as in front.
        {"[{x0: -1, y0: -1, z0: 0.05, x1: 1, y1: -1, z1: 0.05, x2: 0, y2: 1, z2: 0.05, col: 1}]",
         "1", 1, 0},
        // Wholly left of the picture: seen, not filled.
        {"[tri(32, 32, [-40, 2, -10, 2, -20, 20], 1, 1, 0)]", "0", 1, 0},
        // Degenerate: no area.
        {"[tri(32, 32, [2, 2, 10, 10, 20, 20], 1, 1, 0)]", "0", 1, 0},
    };
    for (const Row& r : rows) {
        // Each row starts from an empty picture, so depths left by the row before cannot hide its
        // pixels.
        sc.run("r3d_clear(t)");
        EXPECT_EQ(sc.run(std::string("r3d_draw(t, ") + r.rows + ", 90)"), r.filled) << r.rows;
        EXPECT_EQ(t->tris, r.tris) << r.rows;
        EXPECT_EQ(t->clipped, r.clipped) << r.rows;
    }
    // An empty list resets the counters and leaves the planes.
    sc.run("r3d_draw(t, [tri(32, 32, [0, 0, 32, 0, 0, 32], 1, 0xFF, 0)], 90)");
    const uint32_t before = t->color[0];
    EXPECT_EQ(sc.run("r3d_draw(t, [])"), "0");
    EXPECT_EQ(t->pixels, 0);
    EXPECT_EQ(t->filled, 0);
    EXPECT_EQ(t->color[0], before);
    // Shows that the triangle really reached pixel 0; on a blank picture the comparison above
    // would hold without proving anything.
    EXPECT_EQ(before, 0xFFu);
}

// Declares a new target on each call, so the second drawing is not held back by the depths of the
// first, and returns a copy of the colours that outlives that target.
std::vector<uint32_t> drawn(Scene& sc, const std::string& rows) {
    sc.run("let t = r3d_target(40, 30)");
    sc.run("r3d_draw(t, " + rows + ", 90)");
    auto t = target_of(sc.s, "t");
    return std::vector<uint32_t>(t->color.data(), t->color.data() + t->color.size());
}

TEST(R3dDraw, EitherWindingFillsTheSamePixels) {
    Scene sc;
    const auto ccw = drawn(sc, "[tri(40, 30, [3.3, 2.7, 35.1, 9.2, 11.6, 27.9], 1, 0xFF, 0)]");
    // The same corners with the last two exchanged.
    const auto cw = drawn(sc, "[tri(40, 30, [3.3, 2.7, 11.6, 27.9, 35.1, 9.2], 1, 0xFF, 0)]");
    EXPECT_EQ(ccw, cw);
    size_t n = 0;
    for (uint32_t c : ccw) n += c != 0;
    // Rules out two equal but empty pictures. The triangle has an area of about 374 pixels.
    EXPECT_GT(n, 200u);
}

TEST(R3dDraw, AGridOfTrianglePairsWritesEveryPixelExactlyOnce) {
    // Jittered grid corners, each triangle nearer than the one before, so
    // a pixel covered twice would be written (and counted) twice. Depths
    // are powers of two, so every triangle's corners land on exactly the
    // same screen points.
    Scene sc;
    // 7 x 5 cells of two triangles give 70, with depths halving from 2^70 down to 2, all beyond
    // the near plane. The outer corners lie half a pixel outside the picture, so border pixels are
    // covered too. The two triangles of a cell share the diagonal from a to c and have opposite
    // windings. No colour is 0, so a 0 left in the plane marks a gap.
    sc.run(R"(
let W = 61
let H = 47
let t = r3d_target(W, H)
let n = 7
let m = 5
fn cx(i, j) { if i == 0 { return -0.5 } if i == n { return W + 0.5 } return i * W / n + ((i * 7 + j * 3) % 5 - 2) * 0.37 }
fn cy(i, j) { if j == 0 { return -0.5 } if j == m { return H + 0.5 } return j * H / m + ((i * 5 + j * 11) % 7 - 3) * 0.29 }
let rows = []
let z = pow(2, 70)
for j in range(m) {
  for i in range(n) {
    let a = [cx(i, j), cy(i, j)]
    let b = [cx(i + 1, j), cy(i + 1, j)]
    let c = [cx(i + 1, j + 1), cy(i + 1, j + 1)]
    let d = [cx(i, j + 1), cy(i, j + 1)]
    push(rows, tri(W, H, [a[0], a[1], b[0], b[1], c[0], c[1]], z, 0x10 + i, 0))
    z = z / 2
    push(rows, tri(W, H, [a[0], a[1], d[0], d[1], c[0], c[1]], z, 0x80 + j, 0))
    z = z / 2
  }
}
r3d_draw(t, rows, 90)
)");
    auto t = target_of(sc.s, "t");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->filled, 70);
    EXPECT_EQ(t->pixels, 61 * 47);
    // The count of 2867 alone could hide a gap made up for by an overlap; with no pixel missed as
    // well, each was written exactly once.
    for (size_t i = 0; i < t->color.size(); ++i)
        ASSERT_NE(t->color[i], 0u) << "pixel " << i << " missed";
}

TEST(R3dDraw, TheDepthTestKeepsTheNearerAndTheEarlierOnEqualDepth) {
    Scene sc;
    sc.run("let t = r3d_target(20, 20)");
    auto t = target_of(sc.s, "t");
    sc.run(
        "r3d_draw(t, [tri(20, 20, [0, 0, 20, 0, 0, 20], 2, 0x0000FF, 0), "
        "tri(20, 20, [0, 0, 20, 0, 0, 20], 1, 0x00FF00, 0)], 90)");
    // Index 21 is column 1 of row 1 on a target 20 wide, well inside the triangle.
    EXPECT_EQ(t->color[21], 0x00FF00u);
    // The plane stores 1/z, so nearer means larger; the far triangle at z = 2 would have left 0.5.
    EXPECT_FLOAT_EQ(t->depth[21], 1.0f);
    // Far first and then near writes each covered pixel twice, so half the count is the coverage
    // of one triangle.
    const int64_t once = t->pixels / 2;
    sc.run("r3d_clear(t)");
    sc.run(
        "r3d_draw(t, [tri(20, 20, [0, 0, 20, 0, 0, 20], 1, 0x0000FF, 0), "
        "tri(20, 20, [0, 0, 20, 0, 0, 20], 2, 0x00FF00, 0), tri(20, 20, [0, 0, 20, 0, 0, 20], 1, "
        "0xFF0000, 0)], 90)");
    EXPECT_EQ(t->color[21], 0x0000FFu);
    // With the nearest triangle first, the farther one and the one at equal depth write nothing.
    EXPECT_EQ(t->pixels, once);
    // r3d_clear_depth lets the same triangle draw again over its colour.
    sc.run("r3d_clear_depth(t)");
    EXPECT_EQ(t->color[21], 0x0000FFu);
    // A cleared depth of 0 stands for 1/z at infinite distance, so anything in front passes the
    // test again.
    EXPECT_EQ(t->depth[21], 0.0f);
}

TEST(R3dDraw, OutlinesAreOnePixelWideOnFlaggedEdges) {
    Scene sc;
    sc.run("let t = r3d_target(64, 64)");
    auto t = target_of(sc.s, "t");
    // An outline takes 5/8 of each channel, rounded down: 200, 100 and 50 become 125, 62 and 31.
    const uint32_t col = 0xC86432,
                   dark = (0xC8 * 5 / 8) << 16 | (0x64 * 5 / 8) << 8 | (0x32 * 5 / 8);
    auto at = [&](int x, int y) {
        return t->color[static_cast<size_t>(y) * 64 + static_cast<size_t>(x)];
    };
    sc.run("r3d_draw(t, [tri(64, 64, [2, 2, 60, 2, 2, 60], 1, 0xC86432, 7)], 90)");
    EXPECT_EQ(at(2, 30), dark);  // left edge, centre 0.5 away
    EXPECT_EQ(at(3, 30), col);   // 1.5 away
    EXPECT_EQ(at(20, 2), dark);  // top edge
    EXPECT_EQ(at(20, 3), col);
    EXPECT_EQ(at(30, 30), dark);  // the slanted edge x + y = 62, 1 / sqrt 2 from the centre
    // The centre (29.5, 30.5) sums to 60, which is 2 / sqrt 2 or about 1.41 from the edge, so it
    // is outside the one-pixel limit.
    EXPECT_EQ(at(29, 30), col);
    EXPECT_EQ(at(20, 20), col);
    // em 2 flags only the edge from corner 1 to corner 2.
    sc.run("r3d_clear(t)");
    sc.run("r3d_draw(t, [tri(64, 64, [2, 2, 60, 2, 2, 60], 1, 0xC86432, 2)], 90)");
    // The left edge runs from corner 2 to corner 0, so it stays plain here although em 7 darkened
    // it.
    EXPECT_EQ(at(2, 30), col);
    EXPECT_EQ(at(30, 30), dark);
    // em 8 masks to 0: nothing outlined.
    sc.run("r3d_clear(t)");
    sc.run("r3d_draw(t, [tri(64, 64, [2, 2, 60, 2, 2, 60], 1, 0xC86432, 8)], 90)");
    for (size_t i = 0; i < t->color.size(); ++i) ASSERT_NE(t->color[i], dark);
}

TEST(R3dDraw, HostileCoordinatesDrawNothingOrClampToThePicture) {
    Scene sc;
    sc.run("let t = r3d_target(16, 16)");
    auto t = target_of(sc.s, "t");
    // Coordinates and depths near the ends of the double range, and colours outside 24 bits. The
    // last row must stay last, because the checks after the loop read the picture it leaves.
    const char* rows[] = {
        "[{x0: 1e308, y0: 0, z0: 1, x1: -1e308, y1: 1e308, z1: 1, x2: 0, y2: -1e308, z2: 1, col: "
        "1}]",
        "[{x0: 0, y0: 0, z0: 1e-300, x1: 1, y1: 0, z1: 1e300, x2: 0, y2: 1, z2: 1, col: 1}]",
        "[{x0: 0, y0: 0, z0: 0.05, x1: 1e300, y1: 0, z1: 0.05, x2: 0, y2: 1e300, z2: 0.05, col: "
        "1e300}]",
        "[{x0: -1e9, y0: -1e9, z0: 1, x1: 1e9, y1: -1e9, z1: 1, x2: 0, y2: 1e9, z2: 1, col: -1}]",
    };
    for (const char* r : rows) {
        sc.run("r3d_clear(t)");
        const std::string got = sc.run(std::string("r3d_draw(t, ") + r + ")");
        // Looks for "error" at the very start of the result, so any returned count passes.
        EXPECT_EQ(got.rfind("error", 0), std::string::npos) << r << ": " << got;
        // 16 x 16 is 256, so one triangle may write each pixel at most once.
        EXPECT_LE(t->pixels, 256) << r;
    }
    // The last one covers the whole picture.
    EXPECT_EQ(t->pixels, 256);
    // The colour -1 keeps its low 24 bits, which is white.
    EXPECT_EQ(t->color[0], 0xFFFFFFu);
}

TEST(R3dDraw, ClearFillsEveryPlaneAndAnHdrTargetGetsLinearLight) {
    Scene sc;
    sc.run("let t = r3d_target(3, 2)\nlet h = r3d_target(2, 1, {hdr: true})");
    auto t = target_of(sc.s, "t");
    // The call returns the target it was given, and -1 again becomes white.
    EXPECT_EQ(sc.run("r3d_clear(t, -1) == t"), "true");
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(t->color[i], 0xFFFFFFu);
    // The fraction is dropped and the bits above 24 are cut off, so 0x1F10203 + 0.9 leaves
    // 0xF10203.
    EXPECT_EQ(sc.run("r3d_clear(t, 0x1F10203 + 0.9) == t"), "true");
    EXPECT_EQ(t->color[5], 0xF10203u);
    auto h = target_of(sc.s, "h");
    // Lowered by hand so that the check below shows the clear raising it.
    h->hdr_dirty = false;
    sc.run("r3d_clear(h, 0x00FF80)");
    EXPECT_TRUE(h->hdr_dirty);
    EXPECT_EQ(h->hdr_color[0], 0.0f);
    EXPECT_EQ(h->hdr_color[1], 1.0f);
    // Three floats make a pixel. Blue 0x80 is 128 / 255 = 0.502, which the sRGB curve turns into
    // 0.21586 of linear light; 0 and 255 map to exactly 0 and 1.
    EXPECT_NEAR(h->hdr_color[2], 0.2158605, 1e-6);
    // The corners reach beyond the 2 x 1 picture so that the centre of pixel 0 is inside. Blue
    // 0x10 is 16 / 255 = 0.0627, or 0.00518 in linear light, and it replaces the cleared value
    // instead of adding to it.
    sc.run("r3d_draw(h, [tri(2, 1, [-1, -1, 3, -1, -1, 3], 1, 0x000010, 0)], 90)");
    EXPECT_NEAR(h->hdr_color[2], 0.0051815, 1e-6);
    EXPECT_EQ(h->hdr_color[0], 0.0f);
}

}  // namespace
