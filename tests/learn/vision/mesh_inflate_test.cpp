// mesh_inflate: the cushion mesh, its maps and messages; a disc against
// scipy's distance transform.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <tuple>
#include <vector>

#include "hull_fixtures.h"
#include "learn/vision/mesh_inflate.h"
#include "run_process.h"
#include "support/oracle.h"
#include "support/script.h"

using namespace ovex::userland::velth;
using namespace hull_test;

namespace {

// Runs mesh_inflate on a script machine of its own. The error text is cleared before each call, so
// a message read afterwards can only come from the latest call.
struct Call {
    velth_test::ScriptVm vm;
    std::string err;
    Value operator()(std::vector<Value> args) {
        err.clear();
        return mesh_inflate_builtin(*vm.vm, args, err);
    }
    // Sets both options on each call, so tests that use it do not touch the builtin's defaults.
    // The scipy test leaves the map out to run on them.
    Value mask(const std::vector<uint8_t>& m, int32_t w, int32_t h, double thickness = 1, double smooth = 2) {
        auto o = new_map();
        o->set("thickness", make_real(thickness));
        o->set("smooth", make_real(smooth));
        return (*this)({make_bytes(m), make_int(w), make_int(h), make_map_value(std::move(o))});
    }
};

// A pixel is inside when its centre lies within r. For disc(100, 100, 50, 20, 21) row 40 has its
// centre 20.5 below the disc's, so its middle pixels are in, while row 41 at 21.5 is out. Above,
// the picture's top edge cuts the disc off.
std::vector<uint8_t> disc(int32_t w, int32_t h, double cx, double cy, double r) {
    std::vector<uint8_t> m(size_t(w) * size_t(h), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= r) m[size_t(y) * size_t(w) + size_t(x)] = 255;
    return m;
}

using Key = std::tuple<float, float, float>;

// Both surfaces as one triangle list over vertices joined by position.
struct Joined {
    // Positions are matched exactly, so two vertices a rounding step apart stay two ids. A depth
    // of -0 and one of 0 compare equal and do join, which matters where the surfaces meet.
    std::map<Key, uint32_t> ids;
    std::vector<uint32_t> tris;
    // Call it once for each surface; ids carry over, so a rim point of the back takes the id the
    // front gave it. A failed ASSERT leaves only this function, not the test that called it.
    void add(const Value& surface) {
        const auto pos = floats(field(surface, "positions"));
        const auto idx = u32s(field(surface, "indices"));
        ASSERT_EQ(pos.size(), size_t(field(surface, "vertex_count").as_int()) * 3);
        ASSERT_EQ(floats(field(surface, "uvs")).size(), pos.size() / 3 * 2);
        ASSERT_EQ(floats(field(surface, "normals")).size(), pos.size());
        for (uint32_t i : idx) {
            // Checked before the index is used, as the next line would otherwise read past the
            // positions.
            ASSERT_LT(i, pos.size() / 3);
            Key k{pos[i * 3], pos[i * 3 + 1], pos[i * 3 + 2]};
            // The candidate id is the map's size before insertion, so a new position gets the next
            // number. For a known position emplace changes nothing and returns the old entry.
            tris.push_back(ids.emplace(k, uint32_t(ids.size())).first->second);
        }
    }
};

}  // namespace

// The smallest size allowed, with smoothing off, so the counts can be worked by hand: 9 vertices
// on each surface, 8 of them on the shared rim, give 9 + 9 - 8 = 10. Each surface has 24 / 3 = 8
// triangles, 16 in all.
TEST(MeshInflate, ThreeByThreeSquare) {
    Call call;
    Value r = call.mask(std::vector<uint8_t>(9, 255), 3, 3, 1, 0);
    ASSERT_FALSE(r.is_nil()) << call.err;
    EXPECT_EQ(field(r, "vertex_count").as_int(), 10);
    EXPECT_EQ(field(r, "tris").as_int(), 16);
    EXPECT_EQ(field(r, "width").as_int(), 3);
    EXPECT_EQ(field(r, "height").as_int(), 3);
    // Twice the centre's height of sqrt(3.75), about 1.936, since the depth runs from the front's
    // peak to the back's.
    EXPECT_NEAR(field(r, "depth").as_real(), 3.873, 5e-4);
    const Value& front = field(r, "front");
    const Value& back = field(r, "back");
    EXPECT_EQ(field(front, "vertex_count").as_int(), 9);
    EXPECT_EQ(field(back, "vertex_count").as_int(), 9);
    EXPECT_EQ(u32s(field(front, "indices")).size(), 24u);
    // Positions are (z, x, y): the centre sits at x 0, one row over the base.
    const auto fp = floats(field(front, "positions"));
    const auto fn = floats(field(front, "normals"));
    // Vertex order is not assumed, so the centre is searched for by position. Without this flag a
    // mesh lacking that vertex would pass, as the checks in the loop would never run.
    bool centre = false;
    for (size_t v = 0; v < 9; ++v)
        if (fp[v * 3 + 1] == 0 && fp[v * 3 + 2] == 1) {
            centre = true;
            EXPECT_NEAR(fp[v * 3], 1.936f, 5e-4);
            EXPECT_NEAR(fn[v * 3], 1, 1e-6);  // the peak faces the viewer
        }
    EXPECT_TRUE(centre);
    const auto bp = floats(field(back, "positions"));
    bool back_centre = false;
    for (size_t v = 0; v < 9; ++v)
        if (bp[v * 3 + 1] == 0 && bp[v * 3 + 2] == 1) {
            back_centre = true;
            // The back mirrors the front: same x and y, opposite z.
            EXPECT_NEAR(bp[v * 3], -1.936f, 5e-4);
        }
    EXPECT_TRUE(back_centre);
}

TEST(MeshInflate, Messages) {
    Call call;
    // In the 2x5 and 4097x3 cases the byte count equals w*h, so only the limits on the sides can
    // refuse them. The width 4294967299 is 2^32 + 3: cut to 32 bits it would become 3 and match
    // the 9 bytes, so the range has to be checked before the number is narrowed.
    struct Case {
        std::vector<Value> args;
        std::string message;
    } cases[] = {
        {{make_list({}), make_int(3), make_int(3)}, "mesh_inflate() wants the mask as bytes, got a list"},
        {{make_bytes(std::vector<uint8_t>(9, 255)), make_string("3"), make_int(3)}, "mesh_inflate() wants a number, got a string"},
        {{make_bytes(std::vector<uint8_t>(9, 255)), make_int(3), make_nil()}, "mesh_inflate() wants a number, got a nil"},
        {{make_bytes(std::vector<uint8_t>(10, 255)), make_int(2), make_int(5)},
         "mesh_inflate(): the mask is 10 bytes, not w*h (2x5, each 3..4096)"},
        {{make_bytes(std::vector<uint8_t>(8, 255)), make_int(3), make_int(3)},
         "mesh_inflate(): the mask is 8 bytes, not w*h (3x3, each 3..4096)"},
        {{make_bytes(std::vector<uint8_t>(4097 * 3, 255)), make_int(4097), make_int(3)},
         "mesh_inflate(): the mask is 12291 bytes, not w*h (4097x3, each 3..4096)"},
        {{make_bytes(std::vector<uint8_t>(9, 255)), make_real(4294967299.0), make_int(3)},
         "mesh_inflate(): the mask is 9 bytes, not w*h (4294967299x3, each 3..4096)"},
        {{make_bytes({255, 255, 255, 0, 0, 0, 0, 0, 127}), make_int(3), make_int(3)}, "mesh_inflate(): the mask has nothing inside"},
    };
    for (auto& c : cases) {
        EXPECT_TRUE(call(c.args).is_nil()) << c.message;
        EXPECT_EQ(call.err, c.message);
    }
    // Fills only the middle row of a 10 by 3 mask, bytes 10 to 19.
    std::vector<uint8_t> line(30, 0);
    for (int x = 0; x < 10; ++x) line[size_t(10 + x)] = 200;
    EXPECT_TRUE(call({make_bytes(line), make_int(10), make_int(3)}).is_nil());
    EXPECT_EQ(call.err, "mesh_inflate(): the mask is too thin to make a surface of (a line a cell wide)");
    // The largest size is taken.
    std::vector<uint8_t> big(size_t(4096) * 3, 255);
    // The width 4096.9 is accepted with 4096 * 3 bytes, so the fraction is dropped before the
    // limit and the byte count are checked.
    EXPECT_FALSE(call({make_bytes(big), make_real(4096.9), make_int(3)}).is_nil()) << call.err;
}

TEST(MeshInflate, FrontAndBackCloseAlongTheRim) {
    Call call;
    // Smoothing moves heights, so closure is tested without it and at two strengths.
    for (double smooth : {0.0, 2.0, 5.0}) {
        Value r = call.mask(disc(40, 30, 18, 15, 11), 40, 30, 1, smooth);
        ASSERT_FALSE(r.is_nil()) << call.err;
        Joined j;
        j.add(field(r, "front"));
        j.add(field(r, "back"));
        // The reported count takes a shared rim vertex once. If front and back differed at the rim
        // by even one float step, the joined set would come out larger.
        EXPECT_EQ(int64_t(j.ids.size()), field(r, "vertex_count").as_int()) << smooth;
        EXPECT_EQ(int64_t(j.tris.size() / 3), field(r, "tris").as_int());
        // Closed and consistently wound: each directed edge once, its reverse once.
        std::map<std::pair<uint32_t, uint32_t>, int> edges;
        for (size_t k = 0; k < j.tris.size(); k += 3)
            for (size_t e = 0; e < 3; ++e) ++edges[{j.tris[k + e], j.tris[k + (e + 1) % 3]}];
        size_t bad = 0;
        // A count above one means two triangles run along an edge in the same direction; a missing
        // reverse means a gap or a flipped neighbour. Either surface alone would fail here,
        // because its rim edges have their reverses in the other one.
        for (const auto& [e, n] : edges) bad += n != 1 || edges.count({e.second, e.first}) != 1;
        EXPECT_EQ(bad, 0u) << smooth;
    }
}

// Thickness should scale z and leave the outline alone, so the two meshes are compared vertex by
// vertex. That relies on both listing their vertices in the same order.
TEST(MeshInflate, ThicknessAndTheBaseRow) {
    Call call;
    auto m = disc(100, 100, 50, 20, 21);  // lowest inside row: 40
    Value one = call.mask(m, 100, 100, 1, 0), half = call.mask(m, 100, 100, 0.5, 0);
    ASSERT_FALSE(one.is_nil() || half.is_nil()) << call.err;
    // Rows 0 to 40 hold the disc, which makes 41, not the picture's 100.
    EXPECT_EQ(field(one, "height").as_int(), 41);
    EXPECT_NEAR(field(half, "depth").as_real(), field(one, "depth").as_real() / 2, 1e-5);
    const auto a = floats(field(field(one, "front"), "positions")), b = floats(field(field(half, "front"), "positions"));
    ASSERT_EQ(a.size(), b.size());
    float lowest = 1e9f;
    for (size_t v = 0; v < a.size(); v += 3) {
        EXPECT_NEAR(b[v], a[v] / 2, 1e-5);
        EXPECT_EQ(b[v + 1], a[v + 1]);
        lowest = std::min(lowest, a[v + 2]);
    }
    // Height is measured from the lowest inside row. Counted from the picture's last row, 99, the
    // disc would float 59 above the base.
    EXPECT_EQ(lowest, 0.0f);
}

TEST(MeshInflatePeer, DiscDepthAgainstScipy) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    const char* peer = "/usr/bin/python3 -c 'import numpy, scipy.ndimage'";
    VELTH_REQUIRE_ORACLE(peer);
    // The script below reshapes to 128 by 128 in its own text, so a change of size has to be made
    // in both places. The disc stays 14 pixels clear of the picture's edges, so a distance
    // measured to the edge cannot decide the largest one.
    const int32_t w = 128, h = 128;
    auto m = disc(w, h, 64, 64, 50);
    // Holds one character, 0 or 1, for each pixel, row by row.
    std::string hex;
    for (uint8_t b : m) hex += b ? '1' : '0';
    auto out = velth_test::run_oracle(
        "/usr/bin/python3 -c \"import sys, numpy as np, scipy.ndimage as nd; "
        "m = np.array([c == '1' for c in sys.stdin.read().strip()]).reshape(128, 128); "
        "print(repr(float(nd.distance_transform_edt(m).max())))\"",
        hex);
    ASSERT_TRUE(out.has_value());
    // The script's float() makes repr print a bare number, which stod can read back at full
    // precision.
    const double edt = std::stod(*out);
    Call call;
    Value r = call({make_bytes(m), make_int(w), make_int(h)});
    ASSERT_FALSE(r.is_nil()) << call.err;
    const double depth = field(r, "depth").as_real();
    // The largest distance is about the disc's radius, and depth spans both surfaces, hence the
    // factor of two. The 3 percent leaves room for the default smoothing and for differences in
    // how distance is measured.
    EXPECT_NEAR(depth, 2 * edt, 0.03 * 2 * edt);
    std::printf("disc r 50: depth %.3f, twice scipy's largest distance %.3f (%.2f %%)\n", depth, 2 * edt,
                100 * (depth / (2 * edt) - 1));
}
