// r3d_pick over boxes, points and lines drawn with ids: distances, the
// nearest-first tie rules, occlusion and the search bounds.
#include <cmath>

#include "r3d/r3d_call.h"

using namespace r3d_test;

namespace {

struct Hit {
    int64_t id = -1;
    std::string kind;
    double dist = -1, z = -1;
};

// The camera looks along +x from 2 m before the plane x = 0, so that plane
// is at depth 2 (an exact 1 / depth) and one world unit there is 16 pixels.
const char* setup =
    "let t = r3d_target(64, 64)\nlet cam = {x: -2, y: 0.5, z: 0.5, angle: 0}\n"
    "fn pick(x, y, r) { return r3d_pick(t, x, y, r) }\n1";

std::optional<Hit> pick(velth_test::ScriptVm& s, const std::string& call_text) {
    Value v = eval(s, call_text);
    if (v.tag == ValueTag::Nil) return std::nullopt;
    const MapObj* m = v.map_obj();
    EXPECT_TRUE(m);
    if (!m) return std::nullopt;
    Hit h;
    h.id = m->find("id")->as_int();
    h.kind = m->find("kind")->as_string();
    h.dist = m->find("dist")->to_real();
    h.z = m->find("z")->to_real();
    EXPECT_EQ(v.repr().substr(0, 4), "{id:");
    return h;
}

TEST(R3dPick, BoxesPointsAndLinesWithTheirTieRules) {
    velth_test::ScriptVm s;
    eval(s, setup);
    // Nothing drawn: nil.
    EXPECT_FALSE(pick(s, "pick(32, 32, 10)"));
    // The unit box's low x face covers pixels 24..39 on both axes.
    eval(s, "r3d_boxes(t, tensor_from([[0, 0, 0, 1, 1, 1, 1, 1, 1, 5]]), cam, 90)\n1");
    auto h = pick(s, "pick(32.5, 32.5, 0)");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->id, 5);
    EXPECT_EQ(h->kind, "box");
    EXPECT_EQ(h->dist, 0);
    EXPECT_EQ(h->z, 2);
    // Radius 0 finds the box only in a pixel holding the position, or on
    // the border of one; a little further out wants a radius.
    EXPECT_TRUE(pick(s, "pick(24, 30, 0)"));
    EXPECT_FALSE(pick(s, "pick(23.9, 30, 0)"));
    h = pick(s, "pick(20, 30, 5)");
    ASSERT_TRUE(h);
    EXPECT_DOUBLE_EQ(h->dist, 4);

    // A point at the same depth on the face: same distance and depth, so
    // the box, visited first, wins; a nearer point wins on depth.
    eval(s, "r3d_points(t, tensor_from([[0, 0.5, 0.5, 1, 0, 0, 1, 0.125, 7]]), cam, 90)\n1");
    h = pick(s, "pick(32, 32, 0)");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->kind, "box");
    eval(s, "r3d_points(t, tensor_from([[-0.4, 0.5, 0.5, 1, 0, 0, 1, 0.1, 8]]), cam, 90)\n1");
    h = pick(s, "pick(32, 32, 0)");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->id, 8);
    EXPECT_EQ(h->kind, "point");
    EXPECT_NEAR(h->z, 1.6, 1e-6);
    // A point behind the box is hidden from the pick; elsewhere it is found
    // at its disc's edge.
    eval(s, "r3d_points(t, tensor_from([[2, 0.5, 0.5, 1, 0, 0, 1, 0.5, 9], [2, -1.5, 0.5, 1, 0, 0, 1, 0.5, 10]]), "
            "cam, 90)\n1");
    h = pick(s, "pick(32, 32, 3)");
    ASSERT_TRUE(h);
    EXPECT_NE(h->id, 9);
    // Point 10 sits at screen x 32 + 2 * 8 = 48 with a radius of 2 pixels.
    h = pick(s, "pick(52, 32, 3)");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->id, 10);
    EXPECT_NEAR(h->dist, 2, 1e-9);
    EXPECT_NEAR(h->z, 4, 1e-9);

    // A surface drawn later without ids hides the box where it covers.
    eval(s, "r3d_boxes(t, tensor_from([[-1, 0.5, 0, -0.5, 1, 1, 1, 1, 1]]), cam, 90)\n1");
    h = pick(s, "pick(30, 32, 0)");
    EXPECT_FALSE(h && h->kind == "box");
    h = pick(s, "pick(36, 30, 0)");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->id, 5);
}

TEST(R3dPick, LinesAreFoundAtTheirNearestPieceAndThroughEachOther) {
    velth_test::ScriptVm s;
    eval(s, setup);
    // A line across screen row 10 at depth 2, 4 pixels wide; another across
    // row 12 at depth 4, 2 pixels wide, behind it.
    eval(s,
         "r3d_lines(t, tensor_from([[0, -0.5, 1.875, 0, 1.5, 1.875, 1, 1, 1, 1, 0.25, 0, 3], "
         "[2, -1.5, 3, 2, 2.5, 3, 1, 1, 1, 1, 0.25, 0, 4]]), cam, 90)\n1");
    auto h = pick(s, "pick(32, 5, 10)");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->id, 3);
    EXPECT_EQ(h->kind, "line");
    EXPECT_NEAR(h->dist, 3, 1e-9);
    EXPECT_NEAR(h->z, 2, 1e-9);
    h = pick(s, "pick(32, 15, 10)");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->id, 4);
    EXPECT_NEAR(h->dist, 2, 1e-9);
    EXPECT_NEAR(h->z, 4, 1e-9);
    // Inside the stroke with radius 0; just outside it, nothing.
    EXPECT_TRUE(pick(s, "pick(32, 11.5, 0)"));
    EXPECT_FALSE(pick(s, "pick(32, 7.5, 0)"));
    // Past the line's end the distance is to its end.
    h = pick(s, "pick(4, 10, 20)");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->id, 3);
    EXPECT_NEAR(h->dist, 10, 1e-9);
    // An arc is found at its nearest piece: its top lies 1 unit above the
    // chord, 8 pixels up at depth 2.
    eval(s, "r3d_clear(t)\nr3d_lines(t, tensor_from([[0, 0, 0.5, 0, 1, 0.5, 1, 1, 1, 1, 0.0625, 1, 6]]), cam, 90, "
            "{segments: 2})\n1");
    h = pick(s, "pick(32, 16, 1)");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->id, 6);
    EXPECT_NEAR(h->dist, 0, 1e-9);
}

TEST(R3dPick, SearchBoundsAndMessages) {
    velth_test::ScriptVm s;
    eval(s, setup);
    // A 2-pixel point centred on screen x 0.5: within radius 2 of x = -3.
    eval(s, "r3d_points(t, tensor_from([[2, 4.4375, 0.5, 1, 1, 1, 1, 0.5, 12]]), cam, 90)\n1");
    auto h = pick(s, "pick(-3, 32, 2)");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->id, 12);
    EXPECT_NEAR(h->dist, 1.5, 1e-9);
    EXPECT_FALSE(pick(s, "pick(-3.01, 32, 2)"));
    const Case cases[] = {
        {"pick(32, 32, 256).id", "12"},
        {"pick(32, 32, 256.5)", "error: r3d_pick(): radius wants 0..256 pixels"},
        {"pick(32, 32, -1)", "error: r3d_pick(): radius wants 0..256 pixels"},
        {"pick(\"a\", 32, 1)", "error: r3d_pick() wants a number, got a string"},
        {"r3d_pick(5, 1, 1, 1)", "error: r3d_pick() wants an r3d target (r3d_target) as its first argument, got a int"},
    };
    expect_cases(s, cases);
    // A position that is not finite is nothing, not an error.
    std::string err;
    Value none = call(s, "r3d_pick", {*s.vm->get_global("t"), make_real(NAN), make_real(32), make_real(256)}, err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(none.tag, ValueTag::Nil);
}

}  // namespace
