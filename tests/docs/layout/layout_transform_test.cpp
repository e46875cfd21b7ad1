// Transform records: the mapping around the origin, which items point to
// which record, nesting, perspective composed into descendants, the limit
// on records, and mappings that vanish.
#include <gtest/gtest.h>

#include <string>

#include "docs/layout/engine.h"
#include "layout_fixture.h"

namespace {

using namespace layout_test;

// Kept in double so that the mapping computed by the test adds little rounding of its own to the
// float values it checks.
struct Point {
    double x, y;
};

// Applies the record's plane mapping to a page point: move to the origin, transform, divide by w,
// move back. The origin must come off first, because a to h are relative to it. With g and h zero,
// w is 1 and the mapping is affine. For a 100 x 50 box turned by 90 degrees the origin is (50,
// 25), so (0, 0) becomes (-50, -25), turns to (25, -50) and lands on (75, -25).
Point map(const web::TransformRecord& t, double x, double y) {
    const double px = x - t.origin_x, py = y - t.origin_y;
    const double w = t.g * px + t.h * py + 1;
    return {(t.a * px + t.c * py + t.e) / w + t.origin_x, (t.b * px + t.d * py + t.f) / w + t.origin_y};
}

// The style goes between single quotes, so it must not contain one itself.
std::string box(const std::string& style, const std::string& inner = "") {
    return "<div style='" + style + "'>" + inner + "</div>";
}

TEST(TransformRecord, MappingsAroundTheOrigin) {
    struct Row {
        const char* what;
        std::string body;
        // The point is in page coordinates. The first target is checked through the plane mapping,
        // the second through the 4 x 4 matrix; both must agree. In the third row the translation
        // runs along axes already turned by 90 degrees, so 10 px to the right becomes 10 px down
        // and y is -15 instead of -25.
        Point from, to[2];
    } rows[] = {
        {"rotate(90deg) on 100 x 50 at the corner",
         box("width:100px;height:50px;background:red;transform:rotate(90deg)"), {0, 0}, {{75, -25}, {75, -25}}},
        {"scale(2) on 20 x 20 at (10, 10)",
         box("margin:10px;width:20px;height:20px;background:red;transform:scale(2)"), {10, 10}, {{0, 0}, {0, 0}}},
        {"the rotate property before the list",
         box("width:100px;height:50px;background:red;rotate:90deg;transform:translate(10px, 0) scale(1)"), {0, 0},
         {{75, -15}, {75, -15}}},
        {"a top-left origin", box("width:40px;height:40px;background:red;transform:scale(3);transform-origin:0 0"),
         {10, 10}, {{30, 30}, {30, 30}}},
    };
    for (const Row& r : rows) {
        const Laid l = lay_out(page("<div style='border:0'>" + r.body + "</div>"));
        ASSERT_EQ(l.doc->transforms.size(), 1u) << r.what;
        const web::TransformRecord& t = l.doc->transforms[0];
        const Point p = map(t, r.from.x, r.from.y);
        EXPECT_NEAR(p.x, r.to[0].x, 1e-3) << r.what;
        EXPECT_NEAR(p.y, r.to[0].y, 1e-3) << r.what;
        // The full matrix applied to the point as a column gives the same.
        const float* m = t.matrix;
        // The matrix is stored row by row with the origin already worked in, so it takes page
        // coordinates directly. The z term is left out because the point lies in the plane, and no
        // division is needed for these affine cases.
        EXPECT_NEAR(m[0] * r.from.x + m[1] * r.from.y + m[3], r.to[1].x, 1e-3) << r.what;
        EXPECT_NEAR(m[4] * r.from.x + m[5] * r.from.y + m[7], r.to[1].y, 1e-3) << r.what;
        EXPECT_EQ(t.parent, -1);
        EXPECT_EQ(t.valid, 1);
    }
}

TEST(TransformRecord, ItemsAndNestedRecordsPointToTheirRecord) {
    const Laid l = lay_out(page(box("width:100px;height:40px;background:#111;transform:rotate(10deg)",
                                    box("width:20px;height:10px;background:#222;transform:scale(2)"))));
    ASSERT_EQ(l.doc->transforms.size(), 2u);
    // The child finishes first, so its record comes first.
    EXPECT_EQ(l.doc->transforms[0].parent, 1);
    EXPECT_EQ(l.doc->transforms[1].parent, -1);
    // Starts at -2 because -1 already means "no transform"; an item that was never found thus
    // can't pass for an untransformed one.
    int outer = -2, inner = -2;
    for (const auto& it : l.doc->items) {
        if (it.color == 0xFF111111) outer = it.transform;
        if (it.color == 0xFF222222) inner = it.transform;
    }
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(inner, 0);
}

// The first two lists amount to the identity. The matrix3d has a zero last element, which makes w
// zero for every point of the plane, so nothing can be mapped.
TEST(TransformRecord, IdentityAndVanishingMappingsMakeNoRecord) {
    for (const char* t : {"translate(0) rotate(0deg)", "scale(1)",
                          "matrix3d(1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,0)"}) {
        const Laid l = lay_out(page(box(std::string("width:10px;height:10px;background:red;transform:") + t)));
        EXPECT_TRUE(l.doc->transforms.empty()) << t;
        for (const auto& it : l.doc->items) EXPECT_EQ(it.transform, -1) << t;
    }
}

// The perspective sits on a parent without a transform of its own, so there is one record, the
// child's, and it has to carry the perspective itself.
TEST(TransformRecord, PerspectiveComposesIntoTheChild) {
    const Laid l = lay_out(page(box("width:200px;height:100px;perspective:500px",
                                    box("width:100px;height:50px;background:red;"
                                        "transform:rotate3d(0, 1, 0, 45deg)"))));
    ASSERT_EQ(l.doc->transforms.size(), 1u);
    const web::TransformRecord& t = l.doc->transforms[0];
    EXPECT_NE(t.g, 0) << "the perspective makes the mapping projective";
    // Without perspective a turn about the vertical axis only narrows.
    const Laid flat = lay_out(page(box("width:200px;height:100px",
                                       box("width:100px;height:50px;background:red;"
                                           "transform:rotate3d(0, 1, 0, 45deg)"))));
    ASSERT_EQ(flat.doc->transforms.size(), 1u);
    EXPECT_EQ(flat.doc->transforms[0].g, 0);
    // The cosine of 45 degrees.
    EXPECT_NEAR(flat.doc->transforms[0].a, 0.7071, 1e-4);
    // A perspective that resolves to nothing composes nothing.
    const Laid zero = lay_out(page(box("width:200px;height:100px;perspective:0px",
                                       box("width:100px;height:50px;background:red;"
                                           "transform:rotate3d(0, 1, 0, 45deg)"))));
    EXPECT_EQ(zero.doc->transforms[0].g, 0);
}

TEST(TransformRecord, PreserveThreeDFoldsTheParentIntoTheChild) {
    // Child and parent share a box, so both turn about the same origin.
    auto laid = [](const char* style) {
        // The extra style is appended to the parent alone; the child is the same in both layouts.
        return lay_out(page(box(std::string("width:100px;height:50px;background:#111;"
                                            "transform:rotate3d(0, 1, 0, 30deg);") + style,
                                box("width:100px;height:50px;background:#222;transform:rotate3d(0, 1, 0, 30deg)"))));
    };
    const Laid flat = laid("");
    ASSERT_EQ(flat.doc->transforms.size(), 2u);
    // The cosine of 30 degrees: the child's record holds its own turn only and reaches the
    // parent's through the parent index. With preserve-3d the value below is the cosine of 60, and
    // keeping the parent link as well would apply the parent's turn twice.
    EXPECT_NEAR(flat.doc->transforms[0].a, 0.8660, 1e-4);
    EXPECT_EQ(flat.doc->transforms[0].parent, 1) << "chained to the parent's record";
    const Laid deep = laid("transform-style:preserve-3d");
    ASSERT_EQ(deep.doc->transforms.size(), 2u);
    EXPECT_NEAR(deep.doc->transforms[0].a, 0.5, 1e-4) << "the two turns make one of 60 degrees";
    EXPECT_EQ(deep.doc->transforms[0].parent, -1) << "the parent's matrix is inside it already";
    EXPECT_EQ(deep.doc->transforms[0].composed, 0) << "the flag is spent once the parent's record is made";
}

TEST(TransformRecord, RecordsPastTheLimitAreCountedAsDropped) {
    std::string body;
    for (int i = 0; i < 4100; ++i) body += "<i style='display:block;height:1px;background:red;transform:scale(2)'></i>";
    const Laid l = lay_out(page(body));
    // Of 4100 transformed elements 4 lose their record, but they are still painted.
    EXPECT_EQ(l.doc->transforms.size(), web::kMaxTransforms);
    EXPECT_EQ(l.doc->dropped, 4u);
    EXPECT_EQ(l.doc->items.back().transform, -1) << "the last element is painted untransformed";
}

TEST(TransformRecord, MovingTheBoxMovesTheMatrixWithIt) {
    // A relatively placed parent moves its transformed child after the
    // child's record was made: the mapping must follow the box.
    const Laid l = lay_out(page(box("position:relative;left:30px;top:20px",
                                    box("width:100px;height:50px;background:red;transform:rotate(90deg)"))));
    ASSERT_EQ(l.doc->transforms.size(), 1u);
    const web::TransformRecord& t = l.doc->transforms[0];
    // The centre of the 100 x 50 box, (50, 25), moved by the parent's offset of (30, 20).
    EXPECT_EQ(t.origin_x, 80);
    EXPECT_EQ(t.origin_y, 45);
    const float* m = t.matrix;
    // The moved corner (30, 20) is (-50, -25) from the origin and turns to (25, -50), giving (105,
    // -5). A matrix left at the old place would send it to (55, 5), so this catches a move that
    // updates the origin but not the matrix.
    EXPECT_NEAR(m[0] * 30 + m[1] * 20 + m[3], 105, 1e-3);
    EXPECT_NEAR(m[4] * 30 + m[5] * 20 + m[7], -5, 1e-3);
}

}  // namespace
