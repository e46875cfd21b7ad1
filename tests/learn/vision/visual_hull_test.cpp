// visual_hull as scripts call it: its messages, options and result, the
// one-voxel hull, and a ray-cast two-coloured sphere seen from a ring of
// cameras, checked by python3.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hull_fixtures.h"
#include "learn/vision/mesh_lowest.h"
#include "learn/vision/visual_hull.h"
#include "run_process.h"
#include "support/oracle.h"
#include "support/script.h"

using namespace ovex::userland::velth;
using namespace hull_test;

namespace {

// Calls visual_hull_builtin directly, without running a script, and keeps its message in err. One
// VM serves all the calls made through an object. err is emptied before each call, so a message
// left by an earlier refusal cannot be taken for the current one.
struct Call {
    velth_test::ScriptVm vm;
    std::string err;
    Value operator()(std::vector<Value> args) {
        err.clear();
        return visual_hull_builtin(*vm.vm, args, err);
    }
};

// A map Value from key and value pairs. It builds option maps, and the Messages test also uses it
// for maps that lack the keys a camera or box must have.
Value options(std::initializer_list<std::pair<const char*, Value>> kv) {
    auto m = new_map();
    for (const auto& [k, v] : kv) m->set(k, v);
    return make_map_value(std::move(m));
}

// Two far cameras at right angles, each with one set pixel, whose lines of
// sight cross in the voxel centred at (7.5, 7.5, 7.5) of a 16 mm box.
std::vector<Value> one_voxel_views() {
    // Pixel (9, 9) spans 9 to 10 both ways, so its centre is the image centre 9.5, 9.5 given to
    // look_at. At about 1992.5 mm with focal length 2000 a pixel covers 1992.5 / 2000, just under
    // 1 mm, so the sight line is about as thick as one voxel at res 16.
    std::vector<uint8_t> mask(18 * 18, 0);
    mask[9 * 18 + 9] = 255;
    const Vec3 at = {7.5, 7.5, 7.5};
    return {view_value(look_at({7.5, 7.5, 2000}, at, 2000, 9.5, 9.5, {0, 1, 0}), 18, 18, mask),
            view_value(look_at({2000, 7.5, 7.5}, at, 2000, 9.5, 9.5), 18, 18, mask)};
}

// A camera above the box's middle that sees all of it, with a full mask.
Value overview(const Box& b, std::vector<uint32_t>* image = nullptr) {
    // The camera looks straight down z from 500 mm above the top face. There it sees 320 / 400 *
    // 500 = 400 mm to each side of the middle and 300 mm along the other axis, ample for the boxes
    // used here, the largest being 100 x 50 mm.
    Vec3 mid = {(b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2};
    return view_value(look_at({mid[0], mid[1], b[5] + 500}, mid, 400, 320, 240, {0, 1, 0}), 640, 480,
                      std::vector<uint8_t>(640 * 480, 255), image);
}

}  // namespace

TEST(VisualHull, Messages) {
    const Value box = box_value({0, 0, 0}, {10, 10, 10});
    const Value good = overview({0, 0, 0, 10, 10, 10});
    // Builds a list of one view from the good one: it copies the four required keys except `drop`,
    // then sets the pairs in kv, which replace a copied key or add a new one such as image. Each
    // call fills a new map, so `good` stays intact for the other cases.
    auto with = [&](std::initializer_list<std::pair<const char*, Value>> kv, const char* drop = nullptr) {
        auto m = new_map();
        for (const auto& k : {"camera", "w", "h", "mask"})
            if (!drop || std::string(drop) != k) m->set(k, *good.map_obj()->find(k));
        for (const auto& [k, v] : kv) m->set(k, v);
        return make_list({make_map_value(std::move(m))});
    };
    const std::string cam_msg = "visual_hull() wants a camera: {focal, cx, cy, rot (9 numbers), t (3)} as camera_pose gives";
    const std::string needs = "visual_hull(): each view needs mask (bytes), w and h";
    // Each row pairs an argument list with the exact message it must give. In "negative size",
    // -640 * -480 is 307200, the mask's true length, so comparing the product alone would let it
    // through. "one voxel smoothed away" uses the views, box and res of OneVoxelAndTheResultsShape
    // but leaves smooth at its default, under which the single voxel does not survive.
    struct Case {
        const char* what;
        std::vector<Value> args;
        std::string message;
    } cases[] = {
        {"empty list", {make_list({}), box}, "visual_hull() wants a list of views"},
        {"a map of views", {options({}), box}, "visual_hull() wants a list of views"},
        {"bad box", {make_list({good}), options({})}, "visual_hull() wants a box: {min: [x, y, z], max: [x, y, z]}"},
        {"flat box", {make_list({good}), box_value({0, 0, 0}, {10, 0, 10})},
         "visual_hull(): the box's max must be past its min on every axis"},
        {"view a list", {make_list({make_list({})}), box}, "visual_hull(): each view is a map {mask, w, h, camera, image}"},
        {"view nil", {make_list({make_nil()}), box}, "visual_hull(): each view is a map {mask, w, h, camera, image}"},
        {"no camera", {with({}, "camera"), box}, cam_msg},
        {"camera of 8 rot", {with({{"camera", options({{"focal", make_int(1)}})}}), box}, cam_msg},
        {"w a string", {with({{"w", make_string("640")}}), box}, needs},
        {"no h", {with({}, "h"), box}, needs},
        {"mask a list", {with({{"mask", make_list({make_int(255)})}}), box}, needs},
        {"mask one short", {with({{"mask", make_bytes(std::vector<uint8_t>(640 * 480 - 1, 255))}}), box},
         "visual_hull(): a view's mask is not w*h bytes"},
        {"negative size", {with({{"w", make_int(-640)}, {"h", make_int(-480)}}), box},
         "visual_hull(): a view's mask is not w*h bytes"},
        {"image not a canvas", {with({{"image", make_int(3)}}), box},
         "visual_hull() expects a canvas handle as first argument"},
        {"empty silhouette", {with({{"mask", make_bytes(std::vector<uint8_t>(640 * 480, 0))}}), box},
         "visual_hull(): the silhouettes leave nothing in the box (are the cameras and the box right?)"},
        {"one voxel smoothed away", {make_list(one_voxel_views()), box_value({0, 0, 0}, {16, 16, 16}), options({{"res", make_int(16)}})},
         "visual_hull(): what is left is too small to make a surface of"},
    };
    Call call;
    for (auto& c : cases) {
        Value r = call(c.args);
        // A refusal shows in two ways, a nil result and a message, and both are checked.
        EXPECT_TRUE(r.is_nil()) << c.what;
        EXPECT_EQ(call.err, c.message) << c.what;
    }
    // A nil image is no picture.
    EXPECT_FALSE(call({with({{"image", make_nil()}}), box}).is_nil()) << call.err;
}

TEST(VisualHull, OneVoxelAndTheResultsShape) {
    Call call;
    // smooth must be 0 here, since the default smoothing would remove the lone voxel. With res 16
    // over 16 mm a cell is exactly 1 mm, so the sizes below can be read as cells.
    Value r = call({make_list(one_voxel_views()), box_value({0, 0, 0}, {16, 16, 16}),
                    options({{"res", make_int(16)}, {"smooth", make_int(0)}})});
    ASSERT_FALSE(r.is_nil()) << call.err;
    EXPECT_EQ(field(r, "voxels").as_int(), 1);
    EXPECT_EQ(field(r, "vertex_count").as_int(), 8);
    EXPECT_EQ(field(r, "tris").as_int(), 12);
    EXPECT_EQ(field(r, "cell_mm").as_real(), 1.0);
    EXPECT_GT(field(r, "volume_mm3").as_real(), 0);
    const auto* keys = r.map_obj();
    std::vector<std::string> order;
    for (const char* k : {"positions", "normals", "colors", "indices", "vertex_count", "tris", "volume_mm3", "voxels",
                          "cell_mm", "coloured", "min", "max"})
        EXPECT_NE(keys->find(k), nullptr) << k;
    // A vertex has three 4-byte floats and a triangle three 4-byte indices, so both arrays take 12
    // bytes an entry: 96 bytes for 8 vertices and 144 for 12 triangles.
    EXPECT_EQ(bytes_of(field(r, "positions")).size(), 8u * 12);
    EXPECT_EQ(bytes_of(field(r, "indices")).size(), 12u * 12);
    const auto pos = floats(field(r, "positions"));
    const auto lo = field(r, "min").list_obj()->items, hi = field(r, "max").list_obj()->items;
    // The surface is a box 1/3 mm wide about the voxel's centre, not the full 1 mm cell. An offset
    // of 1/6 is the mean of three edge crossings, each half a cell out along a different axis: 0.5
    // / 3.
    for (size_t a = 0; a < 3; ++a) {
        EXPECT_NEAR(lo[a].as_real(), 7.5 - 1.0 / 6, 1e-9);
        EXPECT_NEAR(hi[a].as_real(), 7.5 + 1.0 / 6, 1e-9);
    }
    // These views carry no image, so no vertex counts as coloured and every colour component holds
    // the grey 0.5.
    EXPECT_EQ(field(r, "coloured").as_int(), 0);
    for (float c : floats(field(r, "colors"))) EXPECT_EQ(c, 0.5f);
    for (uint32_t i : u32s(field(r, "indices"))) EXPECT_LT(i, 8u);
}

TEST(VisualHull, OptionsAreClampedAndTruncated) {
    const Box b = {0, 0, 0, 100, 50, 25};
    const Value box = box_value({0, 0, 0}, {100, 50, 25});
    Call call;
    // cell is the box's longest side, 100 mm, divided by the res in effect. The default of 160
    // gives 0.625. 1000 is held at 512, 10.7 is raised to 16, and 80.9 is cut to 80, not rounded
    // to 81. A res given as a string is ignored, leaving the default.
    struct Case {
        Value opts;
        double cell;
    } cases[] = {
        {make_nil(), 0.625},
        {make_int(7), 0.625},  // not a map: every default
        {options({{"res", make_int(1000)}}), 100.0 / 512},
        {options({{"res", make_real(10.7)}}), 100.0 / 16},
        {options({{"res", make_real(80.9)}}), 100.0 / 80},
        {options({{"res", make_string("40")}}), 0.625},
    };
    for (auto& c : cases) {
        std::vector<Value> args = {make_list({overview(b)}), box};
        // A nil row stands for leaving the third argument out, so the call is then made with two
        // arguments.
        if (!c.opts.is_nil()) args.push_back(c.opts);
        Value r = call(args);
        ASSERT_FALSE(r.is_nil()) << call.err;
        EXPECT_DOUBLE_EQ(field(r, "cell_mm").as_real(), c.cell);
    }
    // The full box at res 160: every inner voxel stays.
    Value r = call({make_list({overview(b)}), box});
    // Cells are cubes of 0.625 mm, so the shorter sides get fewer of them: 100 / 0.625 = 160, 50 /
    // 0.625 = 80 and 25 / 0.625 = 40.
    EXPECT_EQ(field(r, "voxels").as_int(), 160 * 80 * 40);
    // Vertex count and volume as one string, enough to tell two smoothing strengths apart. The
    // calls below use res 40 to keep the grid small.
    auto summary = [&](Value o) {
        Value v = call({make_list({overview(b)}), box, o});
        return std::to_string(field(v, "vertex_count").as_int()) + " " + std::to_string(field(v, "volume_mm3").as_real());
    };
    // A smooth of 2.9 must act as 2. The comparison of 3 with 2 after it is needed as well: if the
    // option were ignored, this one would still pass.
    EXPECT_EQ(summary(options({{"smooth", make_real(2.9)}, {"res", make_int(40)}})),
              summary(options({{"smooth", make_int(2)}, {"res", make_int(40)}})));
    EXPECT_NE(summary(options({{"smooth", make_int(3)}, {"res", make_int(40)}})),
              summary(options({{"smooth", make_int(2)}, {"res", make_int(40)}})));
}

namespace {

std::string source_file(const char* name) { return std::string(VELTH_SOURCE_DIR) + "/tests/learn/vision/" + name; }

// The whole file as bytes. A file that cannot be opened gives an empty vector and no error.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
void write_file(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Eight 320 x 240 views of a 40 mm sphere, red above z = 0 and blue below,
// and the hull visual_hull makes of them.
struct SphereHull {
    std::string folder;
    Value result;
    std::string err;
};

// Made on the first call and then shared, so the costly views and hull are computed once for both
// peer tests, whichever runs first. A caller must check result for nil before using it, and can
// show err as the reason.
const SphereHull& sphere_hull() {
    static SphereHull s = [] {
        SphereHull h;
        h.folder = velth_test::temp_path("velth-hull");
        std::filesystem::create_directories(h.folder);
        // The exit handler must be a lambda without captures, so the path it needs has to be
        // static. The string is built before the handler is registered, hence destroyed after it
        // has run. The folder has to last until exit because later tests pass its files to
        // python3.
        static std::string to_remove = h.folder;
        std::atexit([] { std::filesystem::remove_all(to_remove); });
        // The script leaves a mask and an image file per view in the folder and prints the cameras
        // as text. For each camera the numbers are read in a fixed order: focal, cx, cy, nine of
        // rot, then three of t.
        auto out = velth_test::run_oracle("/usr/bin/python3 " + source_file("sphere_views.py") + " " + h.folder + " 320 240");
        if (!out) return h;
        std::istringstream lines(*out);
        std::vector<Value> views;
        for (int k = 0; k < 8; ++k) {
            Camera c;
            lines >> c.focal >> c.cx >> c.cy;
            for (double& x : c.rot) lines >> x;
            for (double& x : c.t) lines >> x;
            auto mask = read_file(h.folder + "/mask" + std::to_string(k) + ".bin");
            auto raw = read_file(h.folder + "/image" + std::to_string(k) + ".bin");
            // Four bytes make one pixel, copied as they lie, so the file must hold pixels in this
            // machine's byte order.
            std::vector<uint32_t> pic(raw.size() / 4);
            std::memcpy(pic.data(), raw.data(), pic.size() * 4);
            views.push_back(view_value(c, 320, 240, std::move(mask), &pic));
        }
        Call call;
        // The sphere's radius is 20 mm, so the box leaves 10 mm free on every side and its walls
        // do not cut the hull. At the default res a cell is 60 / 160 = 0.375 mm.
        h.result = call({make_list(std::move(views)), box_value({-30, -30, -30}, {30, 30, 30})});
        h.err = call.err;
        // The raw arrays go to files so that python3 can check the very bytes a script would get.
        for (const char* k : {"positions", "normals", "colors", "indices"})
            write_file(h.folder + "/" + k + ".bin", bytes_of(field(h.result, k)));
        return h;
    }();
    return s;
}

const char* kNumpy = "/usr/bin/python3 -c 'import numpy'";

}  // namespace

TEST(VisualHullPeer, RayCastSphereFromARingOfCameras) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE(kNumpy);
    const SphereHull& s = sphere_hull();
    ASSERT_FALSE(s.result.is_nil()) << s.err;
    // About 33510 mm3, so the hull must lie between roughly 31835 and 41888. A visual hull
    // encloses its object, so the lower margin only allows for voxels and smoothing, while the
    // wider upper one allows for space that no silhouette carves away.
    const double sphere = 4.0 / 3 * std::numbers::pi * 20 * 20 * 20;
    const double volume = field(s.result, "volume_mm3").as_real();
    EXPECT_GE(volume, 0.95 * sphere);
    EXPECT_LE(volume, 1.25 * sphere);
    auto out = velth_test::run_oracle("/usr/bin/python3 " + source_file("mesh_check.py") + " " + s.folder);
    ASSERT_TRUE(out.has_value());
    std::istringstream in(*out);
    // Read in the order mesh_check.py prints them, so a change to its output has to be matched
    // here.
    int64_t verts, tris, max_index, open_edges, repeated, normals_in, red_above, above, blue_below, below;
    double py_volume;
    ASSERT_TRUE(in >> verts >> tris >> max_index >> open_edges >> repeated >> py_volume >> normals_in >> red_above >> above >>
                blue_below >> below)
        << *out;
    EXPECT_EQ(verts, field(s.result, "vertex_count").as_int());
    EXPECT_EQ(tris, field(s.result, "tris").as_int());
    EXPECT_LT(max_index, verts);
    // No open edges means the mesh is closed, without which the enclosed volume compared below
    // would not be well defined.
    EXPECT_EQ(open_edges, 0);
    EXPECT_EQ(repeated, 0);
    EXPECT_NEAR(py_volume, volume, 1e-3 * volume);  // from the single-precision positions
    EXPECT_EQ(normals_in, 0);
    EXPECT_GE(double(red_above), 0.9 * double(above));
    EXPECT_GE(double(blue_below), 0.9 * double(below));
    EXPECT_GT(field(s.result, "coloured").as_int(), verts / 2);
    std::printf("sphere %.1f mm3, hull %.1f mm3 (%.3f), %lld vertices, %lld triangles, red %lld/%lld, blue %lld/%lld\n",
                sphere, volume, volume / sphere, (long long)verts, (long long)tris, (long long)red_above,
                (long long)above, (long long)blue_below, (long long)below);
}

TEST(VisualHullPeer, LowestPointsOfTheHullUnderPoses) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE(kNumpy);
    const SphereHull& s = sphere_hull();
    ASSERT_FALSE(s.result.is_nil()) << s.err;
    // A pose is a quaternion, x, y, z, w, followed by a scale that acts on z alone before the
    // turn.
    auto pose = [](double qx, double qy, double qz, double qw, double sz) {
        return make_list({make_real(qx), make_real(qy), make_real(qz), make_real(qw), make_real(sz)});
    };
    Call call;
    // The poses are identity, a half turn about x, z doubled, and a general turn. The last
    // quaternion is not of unit length (its squares sum to 0.87) and is used as it is. In the
    // numpy formula it gives the height 0.58 x + 0.22 y + 1.11 z, where 1.11 is 0.74 * 1.5.
    std::vector<Value> args = {field(s.result, "positions"),
                               make_list({pose(0, 0, 0, 1, 1), pose(1, 0, 0, 0, 1), pose(0, 0, 0, 1, 2),
                                          pose(0.3, -0.2, 0.5, 0.7, 1.5)})};
    Value r = mesh_lowest_builtin(*call.vm.vm, args, call.err);
    ASSERT_TRUE(r.list_obj()) << call.err;
    auto out = velth_test::run_oracle("/usr/bin/python3 -c \"import numpy as np; p = np.fromfile('" + s.folder +
                                      "/positions.bin', dtype='<f4').reshape(-1, 3).astype(np.float64); "
                                      "qx, qy, qz, qw, sz = 0.3, -0.2, 0.5, 0.7, 1.5; "
                                      "v = 2*(qz*qy + qw*qx)*p[:, 1] + 2*(qz*qx - qw*qy)*p[:, 0] + (1 - 2*(qy*qy + qx*qx))*p[:, 2]*sz; "
                                      "print(repr(p[:, 2].min()), repr(p[:, 2].max()), repr(v.min()))\"");
    ASSERT_TRUE(out.has_value());
    std::istringstream in(*out);
    double zmin, zmax, turned;
    ASSERT_TRUE(in >> zmin >> zmax >> turned);
    const auto& got = r.list_obj()->items;
    ASSERT_EQ(got.size(), 4u);
    // The first three compare exactly, because keeping, negating or doubling a float widened to
    // double loses nothing. The half turn maps z to -z, so its lowest point is the old highest
    // one. The general pose sums rounded products and needs a tolerance.
    EXPECT_EQ(got[0].as_real(), zmin);
    EXPECT_EQ(got[1].as_real(), -zmax);
    EXPECT_EQ(got[2].as_real(), 2 * zmin);
    EXPECT_NEAR(got[3].as_real(), turned, 1e-12);
    std::printf("lowest: identity %.6f, half turn %.6f, sz 2 %.6f (numpy %.6f %.6f)\n", got[0].as_real(), got[1].as_real(),
                got[2].as_real(), zmin, -zmax);
}

TEST(VisualHull, FromAScriptWithBoxMasks) {
    // Four side cameras around a 10 mm cube; the masks are camera_box_mask's
    // turned inside out (it marks the background).
    velth_test::ScriptVm vm;
    // The cameras stand 60 mm from the centre, a quarter turn apart, looking inwards with image y
    // pointing down. The cube's near face is 55 mm away and reaches 200 * 5 / 55 = 18.2 pixels
    // from the centre, inside the 24 available vertically. A cell is 16 / 48 = 1/3 mm.
    auto r = vm.run(R"(fn silhouette(cam) {
    let m = camera_box_mask(cam, 64, 48, {min: [-5, -5, -5], max: [5, 5, 5]})
    for i in 0..len(m) {
        m[i] = 255 - m[i]
    }
    return m
}
let views = []
for k in 0..4 {
    let a = k * 1.5707963267948966
    let cam = {focal: 200, cx: 32, cy: 24, rot: [-sin(a), cos(a), 0, 0, 0, -1, -cos(a), -sin(a), 0], t: [0, 0, 60]}
    views = views + [{camera: cam, w: 64, h: 48, mask: silhouette(cam)}]
}
let hull = visual_hull(views, {min: [-8, -8, -8], max: [8, 8, 8]}, {res: 48})
[hull.volume_mm3, hull.min, hull.max, keys(hull), mesh_lowest(hull.positions, [[0, 0, 0, 1, 1]])[0]]
)",
                    "<t>", true);
    ASSERT_TRUE(r.ok) << r.error;
    const auto& out = r.value.list_obj()->items;
    EXPECT_GT(out[0].as_real(), 1000);
    EXPECT_LT(out[0].as_real(), 1150);  // the cube, with the ends the side views cannot trim
    // The near face's edge bounds the silhouette, and the sight line past it is 5 * 60 / 55 = 5.45
    // mm out at the cube's middle. The hull may thus bulge 0.45 mm beyond a face, which the
    // tolerance of 0.5 covers.
    for (size_t a = 0; a < 3; ++a) {
        EXPECT_NEAR(out[1].list_obj()->items[a].as_real(), -5, 0.5);
        EXPECT_NEAR(out[2].list_obj()->items[a].as_real(), 5, 0.5);
    }
    // Scripts see the keys in this order, so the list is compared as one string, which also fails
    // on an extra key.
    std::string keys;
    for (const Value& k : out[3].list_obj()->items) keys += k.to_text() + " ";
    EXPECT_EQ(keys, "positions normals colors indices vertex_count tris volume_mm3 voxels cell_mm coloured min max ");
    // The identity pose returns the smallest z among the single-precision positions, so min has to
    // be rounded to float before the two can be equal.
    EXPECT_EQ(out[4].as_real(), double(float(out[1].list_obj()->items[2].as_real())));  // min is of the unrounded positions
}
