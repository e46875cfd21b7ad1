// mesh_lowest's arguments and messages (the numbers against numpy are in
// the visual hull's peer test).
#include <gtest/gtest.h>

#include <vector>

#include "hull_fixtures.h"
#include "learn/vision/mesh_bytes.h"
#include "learn/vision/mesh_lowest.h"
#include "support/script.h"

using namespace ovex::userland::velth;
using namespace hull_test;

namespace {

// Packs the floats as vertex bytes and appends `extra` filler bytes. With extra = 8 the tail is
// two thirds of a 12-byte vertex, which the builtin has to leave unread.
Value xyz(std::initializer_list<float> v, size_t extra = 0) {
    std::vector<uint8_t> b;
    for (float f : v) append_float(b, f);
    b.resize(b.size() + extra, 0x7F);
    return make_bytes(std::move(b));
}

// Items go in the order qx, qy, qz, qw, sz. The length is not checked here, so tests can build
// poses that are too short or too long.
Value pose(std::vector<Value> items) { return make_list(std::move(items)); }

}  // namespace

// The builtin returns one height for each pose, in the order of the poses: the smallest z over the
// vertices of all the arrays once the pose is applied.
TEST(MeshLowest, PosesOverOneOrSeveralArrays) {
    velth_test::ScriptVm vm;
    std::string err;
    // Takes positions either as one bytes value or as a list of them.
    auto run = [&](Value positions, std::vector<Value> poses) {
        std::vector<Value> args = {positions, make_list(std::move(poses))};
        err.clear();
        return mesh_lowest_builtin(*vm.vm, args, err);
    };
    const Value identity = pose({make_int(0), make_int(0), make_int(0), make_int(1), make_int(1)});
    // Trailing bytes short of a vertex are ignored; other list items skipped.
    Value parts = make_list({xyz({0, 0, 5, 1, 2, -3}), make_string("x"), xyz({4, 4, 7}, 8)});
    // The usable vertices are (0, 0, 5), (1, 2, -3) and (4, 4, 7). The identity gives -3. The
    // second pose is a half turn about x, which negates z, so 7 becomes the lowest at -7, and its
    // sixth item is ignored. The third doubles z, giving -6. The -7 also shows that arrays after
    // the skipped string are still read.
    Value r = run(parts, {identity,
                          pose({make_int(1), make_int(0), make_int(0), make_int(0), make_int(1), make_string("more")}),
                          pose({make_int(0), make_int(0), make_int(0), make_real(1.0), make_int(2)}),
                          pose({make_string("a"), make_nil(), make_int(0), make_int(1), make_int(1)})});
    ASSERT_TRUE(r.list_obj()) << err;
    const auto& got = r.list_obj()->items;
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].as_real(), -3);
    EXPECT_EQ(got[1].as_real(), -7);
    EXPECT_EQ(got[2].as_real(), -6);
    EXPECT_EQ(got[3].as_real(), -3);  // non-numbers read as 0

    // A quarter turn about x: y becomes the height.
    const double h = std::sqrt(0.5);
    // The turn sends z to y, so the vertices land at heights 2 and -9. The tolerance absorbs the
    // rounding of sqrt(0.5).
    r = run(xyz({0, 2, 0, 0, -9, 1}), {pose({make_real(h), make_int(0), make_int(0), make_real(h), make_int(1)})});
    EXPECT_NEAR(r.list_obj()->items[0].as_real(), -9, 1e-12);

    // With no vertex to measure, each pose still gets an entry, and it keeps the value 1e300. A
    // list holding only empty bytes does the same, while an empty list of poses gives an empty
    // result.
    r = run(make_bytes({}), {identity, identity});
    ASSERT_EQ(r.list_obj()->items.size(), 2u);
    EXPECT_EQ(r.list_obj()->items[1].as_real(), 1e300);
    EXPECT_EQ(run(make_list({make_bytes({})}), {identity}).list_obj()->items[0].as_real(), 1e300);
    EXPECT_TRUE(run(xyz({1, 2, 3}), {}).list_obj()->items.empty());
}

TEST(MeshLowest, Messages) {
    velth_test::ScriptVm vm;
    // One item short of a pose.
    const Value four = pose({make_int(0), make_int(0), make_int(0), make_int(1)});
    // A valid pose, so a case that uses it can fail only for its other argument. Its first item, a
    // plain integer, also serves as a poses argument that is not a list. Placed before the short
    // pose, it shows that later poses are checked too.
    const Value five = pose({make_int(0), make_int(0), make_int(0), make_int(1), make_int(1)});
    struct Case {
        Value positions, poses;
        const char* message;
    } cases[] = {
        {make_list({make_int(1), make_string("x")}), make_list({five}), "mesh_lowest() wants positions: bytes of float32 xyz, or a list of them"},
        {make_real(1), make_list({five}), "mesh_lowest() wants positions: bytes of float32 xyz, or a list of them"},
        {xyz({1, 2, 3}), five.list_obj()->items[0], "mesh_lowest() wants a list of poses [qx, qy, qz, qw, sz]"},
        {xyz({1, 2, 3}), make_list({five, four}), "mesh_lowest(): each pose is [qx, qy, qz, qw, sz]"},
        {xyz({1, 2, 3}), make_list({make_int(3)}), "mesh_lowest(): each pose is [qx, qy, qz, qw, sz]"},
    };
    for (auto& c : cases) {
        std::vector<Value> args = {c.positions, c.poses};
        std::string err;
        EXPECT_TRUE(mesh_lowest_builtin(*vm.vm, args, err).is_nil()) << c.message;
        EXPECT_EQ(err, c.message);
    }
}
