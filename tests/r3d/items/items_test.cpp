// Lines and points from tensor rows: against a numpy port of the projection,
// coverage, ordering and blending; the argument checks; the same frame on
// one thread and many.
#include <cmath>
#include <sstream>

#include "r3d/r3d_call.h"
#include "tensor/tensor.h"

using namespace r3d_test;

namespace {

// One drawing setup, given alike to the library and to the numpy port. segments and glow reach the
// library for lines only. depth_left above 0 puts a surface in the left half, stored as 1 / depth:
// 1.0f / 6 stands 6 units away.
struct PortCase {
    const char* what;
    int kind;  // 0 lines, 1 points
    bool hdr, add, glow;
    int segments;
    double min_px, max_px;
    uint32_t clear;
    float depth_left;
};

// Rows in front of, across and behind a camera at the origin looking
// along +x, with out-of-range colours, a NaN row and (lines) arcs, pieces
// crossing the near plane and ends far beyond the screen.
std::vector<std::vector<float>> scene_rows(int kind, uint64_t seed) {
    // The seed alone decides the rows, so all cases of one kind compare the same scene. Both kinds
    // end up with 55 rows: 50 random ones and 5 picked for an edge case.
    Rng r{seed};
    std::vector<std::vector<float>> rows;
    for (int i = 0; i < 50; ++i) {
        const double x = r.in(2, 14), y = r.in(-5, 5), z = r.in(-3, 3);
        // Red and alpha go past the 0..1 range, so library and port have to agree on how such
        // values are treated.
        const float cr = static_cast<float>(r.in(-0.2, 1.3)), cg = static_cast<float>(r.in(0, 1)),
                    cb = static_cast<float>(r.in(0, 1)), a = static_cast<float>(r.in(0.2, 1.1));
        if (kind == 1) {
            rows.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), cr, cg, cb, a,
                            static_cast<float>(r.in(0, 0.6))});
        } else {
            // Two lines in three stay straight. The others become arcs, and a negative lift bends
            // some of them downwards.
            const double lift = i % 3 == 0 ? r.in(-1, 2) : 0;
            rows.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                            static_cast<float>(x + r.in(-3, 3)), static_cast<float>(y + r.in(-3, 3)),
                            static_cast<float>(z + r.in(-2, 2)), cr, cg, cb, a, static_cast<float>(r.in(0, 0.2)),
                            static_cast<float>(lift)});
        }
    }
    if (kind == 1) {
        rows.push_back({-1, 0, 0, 1, 1, 1, 1, 1});              // behind
        rows.push_back({0.04f, 0, 0, 1, 1, 1, 1, 1});           // nearer than the near plane
        rows.push_back({5, NAN, 0, 1, 1, 1, 1, 1});             // skipped
        rows.push_back({6, 0.5f, 0.25f, 1, 0, 0, 0.8f, 0.4f});  // two at one depth
        // Rows of one depth are ordered by value, and this one is smaller in its fourth number (0
        // against 1). It is therefore drawn before the red row though it stands after it, which
        // shows in the "over" cases.
        rows.push_back({6, 0.5f, 0.25f, 0, 1, 0, 0.8f, 0.4f});
    } else {
        // One end has x = -5 and the other x = 8, so part of the line must be cut away and the
        // rest kept.
        rows.push_back({-5, 1, 0, 8, -1, 0.5f, 1, 1, 0, 1, 0.1f, 0});         // crosses the near plane
        rows.push_back({0.06f, 100, 0, 10, -1, 0, 0, 1, 1, 1, 0.05f, 0});     // one end far off screen
        rows.push_back({0.051f, -3, 2, 0.051f, 3, -2, 1, 1, 1, 1, 0.01f, 0});  // both ends far off
        rows.push_back({-3, 0, 0, -1, 1, 0, 1, 1, 1, 1, 0.1f, 0.5f});         // wholly behind
        // Only lift is infinite here; the ends are ordinary. One value that is not finite is
        // enough to skip the whole row.
        rows.push_back({5, 0, 0, 6, 0, 0, 1, 1, 1, 1, 0.1f, INFINITY});       // skipped
    }
    return rows;
}

// Each case draws one scene twice, in the library and in the port, then compares the five counters
// exactly and the pixels within a small tolerance. The rows have no id column: 8 numbers for a
// point, 12 for a line.
TEST(R3dItemsPort, LinesAndPointsMatchTheNumpyPort) {
    REQUIRE_PYTHON_NUMPY();
    static const PortCase cases[] = {
        {"points over, 8-bit, behind a depth plane", 1, false, false, false, 18, 0, 0, 0x203040, 1.0f / 6},
        {"points add, 8-bit", 1, false, true, false, 18, 0, 0, 0x102030, 0},
        {"points over, HDR", 1, true, false, false, 18, 0, 0, 0x404040, 1.0f / 8},
        {"points add, HDR, min_px and max_px", 1, true, true, false, 18, 2, 5, 0, 0},
        {"points over, max_px below min_px", 1, false, false, false, 18, 6, 3, 0x808080, 0},
        {"lines over, 8-bit, glow, 7 segments", 0, false, false, true, 7, 0, 0, 0x203040, 1.0f / 6},
        {"lines add, 8-bit", 0, false, true, false, 18, 0, 0, 0x000000, 0},
        {"lines over, HDR, glow, min_px", 0, true, false, true, 5, 1, 0, 0x101010, 1.0f / 9},
        {"lines add, HDR, max_px", 0, true, true, false, 3, 0, 3, 0x204020, 0},
    };
    const int W = 48, H = 32;
    const std::string port = std::string(VELTH_SOURCE_DIR) + "/tests/r3d/items_port.py";
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto rows = scene_rows(c.kind, 99 + c.kind);
        const int64_t cols = c.kind == 1 ? 8 : 12;
        velth_test::ScriptVm s;
        std::string err;
        auto topts = new_map();
        topts->set("hdr", make_bool(c.hdr));
        Value t = call(s, "r3d_target", {make_int(W), make_int(H), make_map_value(topts)}, err);
        ASSERT_EQ(err, "");
        // The clear has to come before the depth plane is written below, since it resets depth too
        // and would wipe the surface.
        call(s, "r3d_clear", {t, make_int(c.clear)}, err);
        auto target = r3d_target_arg(t, err, "test", false);
        // Writes the plane straight into the target, for x = 0..23 of 48. Items there must pass a
        // depth test, while the right half stays open.
        if (c.depth_left > 0)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W / 2; ++x) target->depth[static_cast<size_t>(y * W + x)] = c.depth_left;
        auto o = new_map();
        o->set("blend", make_string(c.add ? "add" : "over"));
        o->set("min_px", make_real(c.min_px));
        o->set("max_px", make_real(c.max_px));
        // r3d_points refuses options it does not know, glow among them, so these two are set for
        // lines only.
        if (c.kind == 0) {
            o->set("glow", make_bool(c.glow));
            o->set("segments", make_int(c.segments));
        }
        // The same six numbers, and the 75 degrees of the call, are written out again in the
        // port's header line. Change both together.
        const Value cam = camera(0, 0.3, 0.2, 4, 6, 3);
        Value n = call(s, c.kind == 1 ? "r3d_points" : "r3d_lines",
                       {t, rows_value(rows, cols), cam, make_real(75), make_map_value(o)}, err);
        ASSERT_EQ(err, "");

        std::ostringstream in;
        // Nine significant digits bring a float back unchanged, so both sides start from the same
        // rows. The bools go out as 0 or 1.
        in.precision(9);
        in << c.kind << ' ' << W << ' ' << H << ' ' << c.hdr << ' ' << c.add << ' ' << c.glow << ' ' << c.segments
           << ' ' << c.min_px << ' ' << c.max_px << " 75 0 0.3 0.2 4 6 3 " << c.clear << ' ' << c.depth_left
           << '\n';
        for (const auto& r : rows) {
            for (float v : r) in << v << ' ';
            in << '\n';
        }
        const std::string out = velth_test::temp_path("velth-r3d-items");
        auto counts = velth_test::run_oracle("/usr/bin/python3 '" + port + "' '" + out + "'", in.str());
        // A port that does not run fails the test here; a missing numpy was already dealt with at
        // the top.
        ASSERT_TRUE(counts) << "the numpy port failed";
        const std::string want = read_text(out);
        std::remove(out.c_str());
        std::istringstream cs(*counts);
        int64_t filled, clipped, skipped, tris, pixels;
        // The order is fixed by what the port prints: filled, clipped, skipped, tris, pixels.
        cs >> filled >> clipped >> skipped >> tris >> pixels;
        EXPECT_EQ(n.as_int(), filled);
        EXPECT_EQ(target->filled, filled);
        EXPECT_EQ(target->clipped, clipped);
        EXPECT_EQ(target->skipped, skipped);
        EXPECT_EQ(target->tris, tris);
        EXPECT_EQ(target->pixels, pixels);
        // Two empty pictures would also agree, so each case has to draw something.
        EXPECT_GT(pixels, 100);
        size_t worst = 0;
        double worst_h = 0;
        if (c.hdr) {
            // Three floats of 4 bytes for each pixel. They are copied out with memcpy because the
            // string's bytes are not float objects and need not be aligned for one.
            ASSERT_EQ(want.size(), static_cast<size_t>(W * H * 12));
            for (size_t i = 0; i < static_cast<size_t>(W * H * 3); ++i) {
                float w;
                std::memcpy(&w, want.data() + 4 * i, 4);
                // The error is relative above 1 and absolute below it. Off by 0.0008 at 4 gives
                // 0.0002, within the limit of about 0.000245; the same 0.0008 at 0.5 counts in
                // full and fails.
                worst_h = std::max(worst_h, std::fabs(static_cast<double>(target->hdr_color[i]) - w) /
                                                std::max(1.0, static_cast<double>(std::fabs(w))));
            }
            // One 8-bit step of the brightest channel, and far less in practice.
            EXPECT_LT(worst_h, 1.0 / 255 / 16);
        } else {
            ASSERT_EQ(want.size(), static_cast<size_t>(W * H * 4));
            for (size_t i = 0; i < static_cast<size_t>(W * H); ++i) {
                uint32_t w;
                std::memcpy(&w, want.data() + 4 * i, 4);
                const uint32_t g = target->color[i];
                // The top byte is no part of the colour and must be 0, in pixels that were drawn
                // as in those only cleared.
                EXPECT_EQ(g >> 24, 0u);
                for (int k = 0; k < 3; ++k) {
                    // Channels are compared as signed ints, lowest byte first. Unsigned, 10 - 11
                    // would wrap to a huge step instead of -1.
                    const int a = static_cast<int>(g >> (8 * k) & 0xFF), b = static_cast<int>(w >> (8 * k) & 0xFF);
                    worst = std::max(worst, static_cast<size_t>(std::abs(a - b)));
                }
            }
            // One step of 255 is allowed for rounding that falls the other way.
            EXPECT_LE(worst, 1u);
        }
        // Only one of the two errors belongs to the case; the other is still 0.
        std::printf("%s: %lld filled, %lld clipped, %lld pixels; worst step %zu, HDR %.2g\n", c.what,
                    static_cast<long long>(filled), static_cast<long long>(clipped),
                    static_cast<long long>(pixels), worst, worst_h);
    }
}

// Equal keys draw in an order fixed by the rows, so swapping two rows of
// one depth leaves the picture as it was.
TEST(R3dItems, EqualKeysDrawInRowOrderWhereverTheyStand) {
    // Same place, size and alpha, so depth cannot order them and only the colour differs. With
    // alpha 0.7 the point drawn last weighs 0.7 where it covers fully, the one below it 0.3 * 0.7
    // = 0.21.
    const std::vector<float> red = {6, 0, 0, 1, 0, 0, 0.7f, 1}, green = {6, 0, 0, 0, 1, 0, 0.7f, 1};
    // Draws the two rows in either order on a new target and returns the pixel at the middle, (8,
    // 8). "over" is set because its result depends on the order; a sum of the two would not show
    // it.
    auto draw = [&](bool swapped) {
        velth_test::ScriptVm s;
        std::string err;
        Value t = call(s, "r3d_target", {make_int(16), make_int(16)}, err);
        auto o = new_map();
        o->set("blend", make_string("over"));
        call(s, "r3d_points",
             {t, rows_value(swapped ? std::vector{green, red} : std::vector{red, green}, 8), camera(0, 0, 0, 0),
              make_real(60), make_map_value(o)},
             err);
        EXPECT_EQ(err, "");
        auto target = r3d_target_arg(t, err, "test", false);
        return target->color[8 * 16 + 8];
    };
    const uint32_t a = draw(false), b = draw(true);
    EXPECT_EQ(a, b);
    // Rows compare by value: the green row (0 < 1 in its fourth value) is
    // the smaller, so red is drawn last and shows most.
    EXPECT_GT(a >> 16 & 0xFF, a >> 8 & 0xFF);
}

TEST(R3dItems, CountsOptionsAndPickRecords) {
    velth_test::ScriptVm s;
    // stats() returns filled, clipped, skipped, tris, pixels, so the cases below read triangles at
    // [3] and pixels at [4]. The numbers belong to the latest draw call, which lets the cases run
    // one after another on a single target.
    eval(s,
         "let t = r3d_target(32, 32)\nlet cam = {x: 0, y: 0, z: 0, angle: 0}\n"
         "fn stats() { let m = r3d_stats(t)\n return [m.filled, m.clipped, m.skipped, m.tris, m.pixels] }\n1");
    auto target = target_of(s, "t");
    // The text is run as a script and its printed value, or the error, is compared. The range
    // checks are tried on or just past their limits: fov 1 and 179 are themselves refused, as are
    // 64.5 segments and 4097 pixels.
    const Case cases[] = {
        // lift 0: one piece whatever segments says; an arc: segments pieces,
        // 2.7 truncated to 2.
        {"r3d_lines(t, tensor_from([[5, -1, 0, 5, 1, 0, 1, 1, 1, 1, 0.1, 0]]), cam, 90, {segments: 64})\nstats()[3]",
         "1"},
        {"r3d_lines(t, tensor_from([[5, -1, 0, 5, 1, 0, 1, 1, 1, 1, 0.1, 1]]), cam, 90, {segments: 2.7})\n"
         "stats()[3]",
         "2"},
        // Wholly behind: counted, one clip per piece, nothing drawn.
        {"r3d_lines(t, tensor_from([[-5, -1, 0, -5, 1, 0, 1, 1, 1, 1, 0.1, 1]]), cam, 90, {segments: 5})\n"
         "stats()",
         "[1, 5, 0, 0, 0]"},
        // Width 0 draws nothing visible unless min_px lifts it.
        {"r3d_lines(t, tensor_from([[5, -1, 0, 5, 1, 0, 1, 1, 1, 1, 0, 0]]), cam, 90)\nstats()[4]", "0"},
        {"r3d_lines(t, tensor_from([[5, -1, 0, 5, 1, 0, 1, 1, 1, 1, 0, 0]]), cam, 90, {min_px: 1})\n"
         "stats()[4] > 0",
         "true"},
        // A piece with an end some 100,000 pixels off screen still draws
        // its visible part.
        {"r3d_lines(t, tensor_from([[0.06, 400, 0, 10, -1, 0, 1, 1, 1, 1, 0, 0]]), cam, 90, {min_px: 2})\n"
         "stats()[4] > 20",
         "true"},
        // Messages.
        {"r3d_points(t, [1], cam, 90)",
         "error: r3d_points() wants a tensor [N, 8] or [N, 9] (tensor_from), got a list"},
        {"r3d_lines(t, tensor_zeros([2, 11]), cam, 90)",
         "error: r3d_lines() wants a tensor [N, 12] or [N, 13] (x0 y0 z0 x1 y1 z1 r g b a width lift [id] a row), "
         "got one of shape [2, 11]"},
        {"r3d_points(t, tensor_zeros([8]), cam, 90)",
         "error: r3d_points() wants a tensor [N, 8] or [N, 9] (x y z r g b a size [id] a row), got one of shape "
         "[8]"},
        {"r3d_points(t, tensor_from([[5, 0, 0, 1, 1, 1, 1, 1, 3], [5, 0, 0, 1, 1, 1, 1, 1, -1]]), cam, 90)",
         "error: r3d_points(): row 1's id must be a whole number 0..16777216, got -1.000000"},
        {"r3d_points(t, tensor_from([[5, 0, 0, 1, 1, 1, 1, 1, 16777218]]), cam, 90)",
         "error: r3d_points(): row 0's id must be a whole number 0..16777216, got 16777218.000000"},
        {"r3d_points(t, tensor_zeros([1, 8]), {x: 0}, 90)",
         "error: r3d_points(): the camera wants numbers x, y, z and angle"},
        {"r3d_points(t, tensor_zeros([1, 8]), cam, 179)", "error: r3d_points(): fov_deg must be between 1 and 179"},
        {"r3d_points(t, tensor_zeros([1, 8]), cam, 1)", "error: r3d_points(): fov_deg must be between 1 and 179"},
        {"r3d_points(t, tensor_zeros([1, 8]), cam, 90, 3)", "error: r3d_points(): opts wants a map"},
        {"r3d_points(t, tensor_zeros([1, 8]), cam, 90, {glow: true})",
         "error: r3d_points(): no option glow (blend, min_px, max_px)"},
        {"r3d_lines(t, tensor_zeros([1, 12]), cam, 90, {size: 1})",
         "error: r3d_lines(): no option size (blend, glow, segments, min_px, max_px)"},
        {"r3d_lines(t, tensor_zeros([1, 12]), cam, 90, {blend: \"max\"})",
         "error: r3d_lines(): blend is \"add\" or \"over\""},
        {"r3d_lines(t, tensor_zeros([1, 12]), cam, 90, {segments: 64.5})",
         "error: r3d_lines(): segments wants a number 1..64"},
        {"r3d_lines(t, tensor_zeros([1, 12]), cam, 90, {segments: 0})",
         "error: r3d_lines(): segments wants a number 1..64"},
        {"r3d_points(t, tensor_zeros([1, 8]), cam, 90, {max_px: 4097})",
         "error: r3d_points(): max_px wants a number 0..4096"},
        {"r3d_lines(3, tensor_zeros([1, 12]), cam, 90)",
         "error: r3d_lines() wants an r3d target (r3d_target) as its first argument, got a int"},
    };
    expect_cases(s, cases);

    // NaN: a point nearer than the near plane counts as clipped, a NaN
    // position is skipped, a NaN option is refused.
    std::string err;
    Value t = *s.vm->get_global("t");
    Value cam = *s.vm->get_global("cam");
    call(s, "r3d_points", {t, rows_value({{0.04f, 0, 0, 1, 1, 1, 1, 1}, {5, 0, NAN, 1, 1, 1, 1, 1}}, 8), cam,
                           make_real(90)}, err);
    EXPECT_EQ(err, "");
    // filled is 1 although nothing was drawn: a clipped point still counts as taken, while the NaN
    // one counts only as skipped.
    EXPECT_EQ(outcome(s, "stats()"), "[1, 1, 1, 0, 0]");
    // N = 0 resets the statistics and draws nothing.
    eval(s, "r3d_points(t, tensor_from([[5, 0, 0, 1, 1, 1, 1, 1]]), cam, 90)\n1");
    EXPECT_GT(target->pixels, 0);
    Value none = call(s, "r3d_points", {t, rows_value({}, 8), cam, make_real(90)}, err);
    EXPECT_EQ(none.repr(), "0");
    EXPECT_EQ(outcome(s, "stats()"), "[0, 0, 0, 0, 0]");
    auto nan_opt = new_map();
    nan_opt->set("min_px", make_real(NAN));
    // The tensor has no rows, yet the call fails: options are checked even when there is nothing
    // to draw. err holds the bare message, without the "error: " that the script cases show.
    call(s, "r3d_lines", {t, rows_value({}, 12), cam, make_real(90), make_map_value(nan_opt)}, err);
    EXPECT_EQ(err, "r3d_lines(): min_px wants a number 0..256");

    // Ids are recorded; id 0 and NaN leave nothing; a line behind the
    // camera keeps a record without pieces.
    eval(s, "r3d_clear(t)\n1");
    // From an empty list, the indexes below are the order of drawing.
    EXPECT_TRUE(target->pick_items.empty());
    // Three points with the ids 7, 0 and NaN; only the first may leave a record.
    call(s, "r3d_points", {t, rows_value({{5, 0, 0, 1, 1, 1, 1, 1, 7}, {5, 1, 0, 1, 1, 1, 1, 1, 0},
                                          {5, 1, 1, 1, 1, 1, 1, 1, NAN}}, 9), cam, make_real(90)}, err);
    EXPECT_EQ(err, "");
    eval(s,
         "r3d_lines(t, tensor_from([[-5, -1, 0, -5, 1, 0, 1, 1, 1, 1, 0.1, 0, 9], "
         "[5, -1, 0, 5, 1, 0, 1, 1, 1, 1, 0.1, 1, 11]]), cam, 90, {segments: 3})\n1");
    // Records pile up over draw calls: the point from the first call, then both lines from the
    // second.
    ASSERT_EQ(target->pick_items.size(), 3u);
    EXPECT_EQ(target->pick_items[0].kind, 2);
    EXPECT_EQ(target->pick_items[0].id, 7);
    EXPECT_EQ(target->pick_items[1].id, 9);
    EXPECT_EQ(target->pick_items[1].piece_count, 0u);
    EXPECT_EQ(target->pick_items[2].id, 11);
    EXPECT_EQ(target->pick_items[2].piece_count, 3u);
    // The three pieces of the arc are all there is. The point has no piece of its own, and the
    // line behind the camera was counted with 0.
    EXPECT_EQ(target->pick_pieces.size(), 3u);
    // r3d_clear empties the lists.
    eval(s, "r3d_clear(t)\n1");
    EXPECT_TRUE(target->pick_items.empty());
    EXPECT_TRUE(target->pick_pieces.empty());
}

// An "add" band pixel that got nothing keeps its colour, top byte included.
TEST(R3dItems, AddLeavesUntouchedPixelsAlone) {
    velth_test::ScriptVm s;
    eval(s, "let t = r3d_target(16, 16)\n1");
    auto target = target_of(s, "t");
    // The top byte 0xAB is a marker that drawing never produces, since a written pixel ends with 0
    // there. It tells a pixel left alone from one rewritten with the same colour.
    for (size_t i = 0; i < target->color.size(); ++i) target->color[i] = 0xAB102030;
    // No options are given, so this draws with the default blend, "add". At depth 5 the point is 8
    // / 5 = 1.6 pixels wide around the middle of the screen, far from pixel 0.
    eval(s, "r3d_points(t, tensor_from([[5, 0, 0, 1, 1, 1, 1, 1]]), {x: 0, y: 0, z: 0, angle: 0}, 90)\n1");
    EXPECT_EQ(target->color[0], 0xAB102030u);
    EXPECT_EQ(target->color[8 * 16 + 8] >> 24, 0u);
    EXPECT_NE(target->color[8 * 16 + 8], 0xAB102030u);
}

// A million points, and a thousand arcs, draw the same frame on one thread
// and on all of them.
TEST(R3dItems, SameFrameWithOneThreadAndMany) {
    // VELTH_THREADS=1 in front of the command is POSIX shell syntax, and the paths are put in
    // single quotes.
    if (velth_test::windows_programs()) GTEST_SKIP() << "sets the thread count through the shell";
    const std::string script = velth_test::temp_path("velth-r3d-items") + ".vl";
    // The stream is a temporary, closed at the end of this statement, so the whole script is on
    // disk before it is run. Scale and offset turn the uniform 0..1 numbers into ranges: x = 40 *
    // u + 2 puts the points at 2..42, and lift = 4 * u - 1 gives arcs from -1 to 3. The fixed
    // seeds 7 and 8 give both runs the same rows.
    std::ofstream(script) << R"(let t = r3d_target(640, 360, {hdr: true})
let u = r3d_target(640, 360)
let cam = {x: 0, y: 0, z: 1, angle: 0, pitch: -5}
let p = tensor_uniform([1000000, 8], 0, 1, 7) * tensor_from([[40, 30, 20, 1, 1, 1, 0.8, 0.3]]) + tensor_from([[2, -15, -10, 0, 0, 0, 0.1, 0]])
let l = tensor_uniform([1000, 12], 0, 1, 8) * tensor_from([[30, 20, 5, 30, 20, 5, 1, 1, 1, 1, 0.2, 4]]) + tensor_from([[1, -10, -2, 1, -10, -2, 0, 0, 0, 0, 0, -1]])
print(r3d_points(t, p, cam, 70), r3d_points(u, p, cam, 70, {blend: "over"}))
print(r3d_lines(t, l, cam, 70, {glow: true}), r3d_lines(u, l, cam, 70, {blend: "over"}))
print(r3d_stats(t).pixels, sha256(r3d_pixels(t, "linear")), sha256(r3d_pixels(u)))
)";
    const std::string cmd = "'" + std::string(velth_test::velth_exe()) + "' run '" + script + "'";
    auto one = velth_test::run_shell("VELTH_THREADS=1 " + cmd);
    auto many = velth_test::run_shell(cmd);
    // Both runs read the script, so it goes only after the second.
    std::remove(script.c_str());
    ASSERT_EQ(one.status, 0) << one.err;
    // Without this, two runs that printed nothing would count as equal.
    EXPECT_FALSE(one.out.empty());
    // The output holds digests of the pixels, so one differing bit fails. Float sums depend on
    // their order, which means blending must follow the same order however the work is split.
    EXPECT_EQ(one.out, many.out);
    std::printf("item digests: %s", one.out.c_str());
}

}  // namespace
