// r3d_boxes: against Mesa's llvmpipe filling the same screen triangles,
// the face shades and visibility rules, depth ties, ids and messages.
#include <cmath>
#include <sstream>

#include "r3d/items/boxes.h"
#include "r3d/raster/srgb.h"
#include "r3d/r3d_call.h"
#include "tensor/tensor.h"

using namespace r3d_test;

namespace {

// What draw leaves for a test to check: the target, the count r3d_boxes returned and the message.
// result stays -1 unless the call gave back an int, so a refused call cannot pass for one that
// drew 0 boxes.
struct Drawn {
    std::shared_ptr<R3dTarget> t;
    int64_t result = -1;
    std::string err;
};

// Makes a new target and fills it with one r3d_boxes call. cols must match the length of the rows:
// 9 without ids, 10 with them. Nothing stops at an error here, so a test that is unsure of its
// input checks err before it reads t.
Drawn draw(velth_test::ScriptVm& s, int w, int h, const std::vector<std::vector<float>>& rows, int64_t cols,
           const Value& cam, double fov, bool hdr = false) {
    Drawn d;
    auto o = new_map();
    o->set("hdr", make_bool(hdr));
    Value t = call(s, "r3d_target", {make_int(w), make_int(h), make_map_value(o)}, d.err);
    Value n = call(s, "r3d_boxes", {t, rows_value(rows, cols), cam, make_real(fov)}, d.err);
    if (n.tag == ValueTag::Int) d.result = n.as_int();
    d.t = r3d_target_arg(t, d.err, "test", false);
    return d;
}

// The GL side is fed triangles from box_triangles, the same setup step the library has, so this
// compares filling, depth and colour only. Where a box lands on the screen is pinned by the
// hand-worked tests below.
TEST(R3dBoxesPeers, FiveHundredBoxesMatchTheSoftwareGl) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    const int W = 320, H = 240;
    uint64_t seed = 4242;
    // A 64-bit linear congruential step that relies on unsigned wrap-around. The low 11 bits are
    // dropped and the 53 left are scaled by 2^-53, giving a double in [0, 1), so the scene is the
    // same on each run.
    auto rnd = [&](double lo, double hi) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return lo + (hi - lo) * (static_cast<double>(seed >> 11) * 0x1p-53);
    };
    std::vector<std::vector<float>> rows;
    for (int i = 0; i < 500; ++i) {
        // A few boxes right around the camera, cut by the near plane.
        const bool near = i % 50 == 0;
        // i = 0, 50, ..., 450 give ten boxes that start within about a metre of the camera in x
        // and y. Each choice takes one random number either way, and the declarators are evaluated
        // in order, so changing one range does not shift the values that follow.
        const double x = near ? rnd(-1, 1) : rnd(3, 60), y = near ? rnd(-1, 1) : rnd(-25, 25),
                     z = near ? rnd(0, 2.5) : rnd(-2, 6);
        const double sx = rnd(0.2, 2), sy = rnd(0.2, 2), sz = rnd(0.2, 2);
        // The braces evaluate left to right, which keeps the random sequence fixed. Red runs from
        // -0.2 to 1.2 to reach the clamping at both ends. Ids start at 1 because the last loop
        // reads 0 as no id.
        std::vector<float> r = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                                static_cast<float>(x + sx), static_cast<float>(y + sy), static_cast<float>(z + sz),
                                static_cast<float>(rnd(-0.2, 1.2)), static_cast<float>(rnd(0, 1)),
                                static_cast<float>(rnd(0, 1)), static_cast<float>(i + 1)};
        // Some corners in reverse order.
        if (i % 3 == 0) std::swap(r[0], r[3]);
        rows.push_back(r);
    }
    velth_test::ScriptVm s;
    const Value cam = camera(0.3, 0.2, 1.6, 20, -8);
    Drawn d = draw(s, W, H, rows, 10, cam, 75);
    ASSERT_EQ(d.err, "");
    R3dTarget& t = *d.t;
    EXPECT_EQ(d.result, 500);
    EXPECT_EQ(t.filled, t.tris);
    // Proves the scene does reach the near plane; without cut faces the comparison would say
    // nothing about clipping.
    EXPECT_GT(t.clipped, 3);

    // The same screen triangles, in the same order, through llvmpipe.
    R3dCam rc;
    std::string err;
    ASSERT_TRUE(read_camera(cam, rc, err, "test"));
    std::vector<float> flat;
    for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
    // Camera, 75 degrees and 10 columns must repeat the draw above, or the two sides would fill
    // different triangles. The count check that follows catches a setup that drifted from what was
    // drawn.
    const BoxSetup setup = box_triangles(W, H, flat.data(), rows.size(), 10, item_view(t, rc, 75, true));
    ASSERT_EQ(static_cast<int64_t>(setup.tris.size()), t.tris);
    std::ostringstream in;
    // 17 significant digits carry a double through text unchanged, so no vertex moves on its way
    // to the peer.
    in.precision(17);
    in << W << ' ' << H << '\n';
    for (const BoxTri& tri : setup.tris) {
        // One line a triangle: x, y and iz for each of three corners, then red, green and blue as
        // 0..255.
        for (int k = 0; k < 3; ++k) in << tri.sx[k] << ' ' << tri.sy[k] << ' ' << tri.iz[k] << ' ';
        in << (tri.colour >> 16 & 0xFF) << ' ' << (tri.colour >> 8 & 0xFF) << ' ' << (tri.colour & 0xFF) << '\n';
    }
    const std::string out = velth_test::temp_path("velth-r3d-boxes") + ".rgb";
    const std::string gl = std::string(VELTH_SOURCE_DIR) + "/tests/r3d/llvmpipe_draw.py";
    auto ran = velth_test::run_oracle("/usr/bin/python3 '" + gl + "' '" + out + "'", in.str());
    // The output may exist in part even when the peer failed, so it is removed before the test
    // gives up.
    if (!ran) {
        std::remove(out.c_str());
        VELTH_PEER_MISSING("libgl1-mesa-dri") << "llvmpipe through EGL";
    }
    const std::string rgb = read_text(out);
    std::remove(out.c_str());
    ASSERT_EQ(rgb.size(), static_cast<size_t>(W * H * 3));
    size_t agree = 0, covered = 0;
    for (size_t i = 0; i < static_cast<size_t>(W * H); ++i) {
        const uint32_t p = t.color[i];
        covered += t.depth[i] != 0;
        // All three channels must be equal for a pixel to count. The cast to uint8_t matters:
        // where char is signed, a byte of 200 would read as -56 and never match.
        agree += static_cast<uint8_t>(rgb[3 * i]) == (p >> 16 & 0xFF) &&
                 static_cast<uint8_t>(rgb[3 * i + 1]) == (p >> 8 & 0xFF) &&
                 static_cast<uint8_t>(rgb[3 * i + 2]) == (p & 0xFF);
    }
    const double share = agree / static_cast<double>(W * H);
    std::printf("boxes: 500 drawn, %lld triangles, %lld clipped faces, %zu pixels covered; llvmpipe agrees on "
                "%zu of %d (%.3f %%)\n",
                static_cast<long long>(t.tris), static_cast<long long>(t.clipped), covered, agree, W * H,
                100 * share);
    // Of 76800 pixels, more than 19200 and fewer than 69120 must be covered, so that neither an
    // empty picture nor a full one can reach a high share of agreement.
    EXPECT_GT(covered, static_cast<size_t>(W * H / 4));
    EXPECT_LT(covered, static_cast<size_t>(W * H * 9 / 10));
    // Leaves room for about 384 pixels of 76800 to differ.
    EXPECT_GE(share, 0.995);
    // Every pixel a box covers carries its id at the depth it wrote.
    size_t with_id = 0;
    for (size_t i = 0; i < static_cast<size_t>(W * H); ++i) {
        if (t.depth[i] == 0) continue;
        // The id counts only if its own depth equals the depth plane here. An id left by a box
        // that was later covered would carry a smaller value and fall out.
        with_id += t.box_ids[i] != 0 && t.box_id_depth[i] == t.depth[i];
    }
    EXPECT_EQ(with_id, covered);
}

// The shade of the face the camera looks at, at the centre pixel.
TEST(R3dBoxes, FaceShadesAndVisibility) {
    struct ShadeCase {
        const char* what;
        // The eye and its direction in degrees. Negative pitch looks down: the case above the box
        // uses -85, the one below it 85.
        double x, y, z, angle, pitch;
        uint32_t centre;  // 0xRRGGBB, or 0 for nothing drawn
        int64_t tris;
    };
    // Red 2 and blue -1 must clamp to 1 and 0. The low x face then shows red 143, about 0.56 of
    // 255, and green 0.5 * 0.56 * 255 = 71.4, stored as 71.
    const std::vector<std::vector<float>> box = {{0, 0, 0, 1, 1, 1, 2, 0.5f, -1}};
    static const ShadeCase cases[] = {
        {"low x face", -3, 0.5, 0.5, 0, 0, 143u << 16 | 71u << 8, 2},
        {"high x face", 4, 0.5, 0.5, 180, 0, 143u << 16 | 71u << 8, 2},
        {"low y face", 0.5, -3, 0.5, 90, 0, 189u << 16 | 94u << 8, 2},
        {"top", 0.5, 0.5, 5, 0, -85, 255u << 16 | 128u << 8, 2},
        {"bottom", 0.5, 0.5, -3, 0, 85, 102u << 16 | 51u << 8, 2},
        {"inside the box", 0.5, 0.5, 0.5, 0, 0, 0, 0},
        {"level with the top: no top face", -3, 0.5, 1, 0, 0, 143u << 16 | 71u << 8, 2},
    };
    for (const ShadeCase& c : cases) {
        SCOPED_TRACE(c.what);
        velth_test::ScriptVm s;
        Drawn d = draw(s, 64, 64, box, 9, camera(c.x, c.y, c.z, c.angle, c.pitch), 90);
        ASSERT_EQ(d.err, "");
        // The result counts boxes taken, not boxes seen: it is 1 even from inside the box, where
        // no triangle is made.
        EXPECT_EQ(d.result, 1);
        EXPECT_EQ(d.t->tris, c.tris);
        // Pixel (32, 32) has its centre half a pixel right of and below the middle of the screen.
        // Level with the top at depth 3, that is 0.5 / 32 * 3 = 0.047 below the edge, so the side
        // face still fills it.
        EXPECT_EQ(d.t->color[32 * 64 + 32], c.centre);
    }
}

TEST(R3dBoxes, FillRulesTiesAndClipping) {
    velth_test::ScriptVm s;
    // One face seen head on: a 10 x 10 pixel square, each pixel written
    // once, the shared diagonal without gaps.
    Drawn one = draw(s, 64, 64, {{0, 0, 0, 1, 1, 1, 1, 1, 1}}, 9, camera(-3, 0.5, 0.5, 0), 90);
    size_t covered = 0;
    for (size_t i = 0; i < one.t->depth.size(); ++i) covered += one.t->depth[i] != 0;
    EXPECT_EQ(covered, 100u);
    EXPECT_EQ(one.t->pixels, 100);

    // Corners in reverse order draw the same picture.
    Drawn rev = draw(s, 64, 64, {{1, 1, 1, 0, 0, 0, 1, 1, 1}}, 9, camera(-3, 0.5, 0.5, 0), 90);
    for (size_t i = 0; i < one.t->color.size(); ++i) ASSERT_EQ(rev.t->color[i], one.t->color[i]);

    // Two boxes at exactly one depth: the earlier stays; and HDR gets the
    // linear value of the byte.
    Drawn tie = draw(s, 64, 64, {{0, 0, 0, 1, 1, 1, 1, 0, 0}, {0, 0, 0, 1, 1, 1, 0, 1, 0}}, 9,
                     camera(-3, 0.5, 0.5, 0), 90, true);
    // The hidden second box is still counted.
    EXPECT_EQ(tie.result, 2);
    EXPECT_EQ(tie.t->color[32 * 64 + 32], 143u << 16);
    EXPECT_EQ(tie.t->hdr_color[(32 * 64 + 32) * 3], srgb_tables().byte_to_linear[143]);
    // Zero green shows that the second box left no trace in the linear plane either.
    EXPECT_EQ(tie.t->hdr_color[(32 * 64 + 32) * 3 + 1], 0.0f);

    // A box reaching behind the camera: its one visible face is cut at the
    // near plane and counted.
    Drawn cut = draw(s, 64, 64, {{-1, 0.5f, -1, 3, 2, 1, 1, 1, 1}}, 9, camera(0, 0, 0, 0), 90);
    EXPECT_EQ(cut.result, 1);
    EXPECT_EQ(cut.t->clipped, 1);
    EXPECT_GT(cut.t->pixels, 0);
    // A NaN box is skipped: counted apart, not in the result.
    Drawn nan = draw(s, 64, 64, {{0, 0, NAN, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 1, 1, 1, 1, 1, 1}}, 9,
                     camera(-3, 0.5, 0.5, 0), 90);
    EXPECT_EQ(nan.result, 1);
    EXPECT_EQ(nan.t->skipped, 1);
}

TEST(R3dBoxes, IdsAndMessages) {
    velth_test::ScriptVm s;
    eval(s,
         "let t = r3d_target(64, 64)\nlet cam = {x: -3, y: 0.5, z: 0.5, angle: 0}\n"
         "let near = tensor_from([[-1, 0.25, 0.25, -0.5, 0.75, 0.75, 1, 1, 1]])\n1");
    auto t = target_of(s, "t");
    const size_t centre = 32 * 64 + 32;
    // No id column: no id plane.
    eval(s, "r3d_boxes(t, tensor_from([[0, 0, 0, 1, 1, 1, 1, 1, 1]]), cam, 90)\n1");
    EXPECT_TRUE(t->box_ids.empty());
    // 16777216 is 2^24, up to which a float holds each whole number exactly; 16777217 would round
    // back to it.
    eval(s, "r3d_clear(t)\nr3d_boxes(t, tensor_from([[0, 0, 0, 1, 1, 1, 1, 1, 1, 16777216]]), cam, 90)\n1");
    ASSERT_EQ(t->box_ids.size(), 64u * 64u);
    EXPECT_EQ(t->box_ids[centre], 16777216u);
    EXPECT_EQ(t->box_id_depth[centre], t->depth[centre]);
    // A nearer box without ids writes id 0 where it covers.
    eval(s, "r3d_boxes(t, near, cam, 90)\n1");
    // The id plane exists by now, so a draw without ids has to overwrite it. Keeping 16777216
    // would name a box that is no longer the one in front.
    EXPECT_EQ(t->box_ids[centre], 0u);
    // r3d_clear zeroes the plane.
    eval(s, "r3d_boxes(t, tensor_from([[0, 0, 0, 1, 1, 1, 1, 1, 1, 4]]), cam, 90)\n1");
    EXPECT_EQ(t->box_ids[0], 0u);
    // The nearer box hid the centre in the draw before. Id 4 can show up here only if the clear
    // reset depth as well as ids.
    eval(s, "r3d_clear(t)\nr3d_boxes(t, tensor_from([[0, 0, 0, 1, 1, 1, 1, 1, 1, 4]]), cam, 90)\n1");
    EXPECT_EQ(t->box_ids[centre], 4u);
    eval(s, "r3d_clear(t)\n1");
    EXPECT_EQ(t->box_ids[centre], 0u);
    // A NaN id draws id 0.
    std::string err;
    call(s, "r3d_boxes", {*s.vm->get_global("t"), rows_value({{0, 0, 0, 1, 1, 1, 1, 1, 1, NAN}}, 10),
                          *s.vm->get_global("cam"), make_real(90)}, err);
    EXPECT_EQ(err, "");
    // The box itself was drawn, so the id 0 below comes from the NaN and not from an empty pixel.
    EXPECT_NE(t->depth[centre], 0.0f);
    EXPECT_EQ(t->box_ids[centre], 0u);

    // These run in the same script machine and use the t and cam set up at the top. Rows are
    // numbered from 0 in the messages.
    const Case cases[] = {
        {"r3d_boxes(t, 5, cam, 90)", "error: r3d_boxes() wants the boxes as a tensor [N, 9] or [N, 10] (tensor_from), got a int"},
        {"r3d_boxes(t, tensor_zeros([1, 8]), cam, 90)",
         "error: r3d_boxes() wants a tensor [N, 9] or [N, 10] (x0 y0 z0 x1 y1 z1 r g b [id] a row), got one of "
         "shape [1, 8]"},
        {"r3d_boxes(t, tensor_zeros([1, 9]), cam, 0.5)", "error: r3d_boxes(): fov_deg must be between 1 and 179"},
        {"r3d_boxes(t, tensor_zeros([1, 9]), nil, 90)", "error: r3d_boxes(): the camera wants a map {x, y, z, angle}"},
        {"r3d_boxes(t, tensor_from([[0, 0, 0, 1, 1, 1, 1, 1, 1, 2.5]]), cam, 90)",
         "error: r3d_boxes(): row 0's id must be a whole number 0..16777216, got 2.500000"},
        {"r3d_boxes(t, tensor_from([[0, 0, 0, 1, 1, 1, 1, 1, 1, 1], [0, 0, 0, 1, 1, 1, 1, 1, 1, 16777218]]), cam, 90)",
         "error: r3d_boxes(): row 1's id must be a whole number 0..16777216, got 16777218.000000"},
        {"r3d_boxes(t, tensor_zeros([1, 9]), cam)", "error: r3d_boxes() takes 4 argument(s), got 3"},
    };
    expect_cases(s, cases);
}

}  // namespace
