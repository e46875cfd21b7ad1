// The transform family of properties: which representation a transform
// value lands in, the readings of each function, the individual properties
// and the two origins.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "docs/css/apply.h"
#include "docs/css/style.h"

namespace web = ovex::userland::web;

namespace {

// Builds a child style the way a cascade would: inherited fields come first, then the declarations
// in the order given, so a later one acts on what the earlier ones left. The parent's font size
// reaches the child through copy_inherited, which makes it the size that em units are measured
// against.
web::Style applied(const std::vector<std::pair<std::string, std::string>>& decls, float parent_font = 15) {
    web::Style parent;
    parent.font_size = parent_font;
    web::Style s;
    web::copy_inherited(s, parent);
    for (const auto& [n, v] : decls) web::apply_property(s, {n, v, 0}, parent);
    return s;
}

// A transform made only of 2D translations is held in translate_x and translate_y with
// has_translate set. Several functions merge into that one pair, an axis that is not given is 0,
// and function names ignore case.
TEST(TransformProperty, PlainTranslationsStayOutOfTheList) {
    struct Row {
        const char* value;
        float x, y;
    } rows[] = {
        {"translate(10px, 20px)", 10, 20},
        {"translateX(5px) translateY(7px)", 5, 7},
        {"TRANSLATE(3px)", 3, 0},
    };
    for (const Row& r : rows) {
        const web::Style s = applied({{"transform", r.value}});
        EXPECT_TRUE(s.transforms.empty()) << r.value;
        EXPECT_EQ(s.has_translate, 1) << r.value;
        EXPECT_EQ(s.translate_x.value, r.x) << r.value;
        EXPECT_EQ(s.translate_y.value, r.y) << r.value;
    }
}

TEST(TransformProperty, FunctionListReadings) {
    {
        // Once another function joins in, the translation becomes a list entry, because its order
        // relative to the rotation changes the result. The flag stays 0 so that the same shift is
        // not recorded twice.
        const web::Style s = applied({{"transform", "translate(10px) rotate(45deg)"}});
        ASSERT_EQ(s.transforms.size(), 2u);
        EXPECT_EQ(s.has_translate, 0);
        EXPECT_EQ(s.transforms[0].kind, web::kTransformTranslate);
        EXPECT_EQ(s.transforms[0].tx.value, 10);
        EXPECT_EQ(s.transforms[1].kind, web::kTransformRotate);
        // Angles are stored in radians: 45 degrees is a quarter of pi, about 0.7854.
        EXPECT_NEAR(s.transforms[1].params[0], 0.7854, 1e-4);
    }
    {
        // A 3D translation goes into the list even when it stands alone, with its depth in tz.
        const web::Style s = applied({{"transform", "translate3d(1px, 2px, 3px)"}});
        ASSERT_EQ(s.transforms.size(), 1u);
        EXPECT_EQ(s.transforms[0].tz.value, 3);
    }
    // Each function is normalised to a shared kind, so scaleX, scaleY and scale3d all end up as a
    // scale with three factors. An axis that is not named gets 1 for a scale and 0 for a skew. One
    // argument to scale() sets both x and y, and 50% is stored as 0.5.
    struct Row {
        const char* value;
        uint8_t kind;
        float p0, p1, p2;
    } rows[] = {
        {"scaleX(2)", web::kTransformScale, 2, 1, 1},
        {"scale(50%)", web::kTransformScale, 0.5f, 0.5f, 1},
        {"scaleY(3)", web::kTransformScale, 1, 3, 1},
        {"scale3d(1, 2, 4)", web::kTransformScale, 1, 2, 4},
        {"skewX(1rad)", web::kTransformSkew, 1, 0, 0},
        {"skew(0.5rad, 0.25rad)", web::kTransformSkew, 0.5f, 0.25f, 0},
        {"rotateX(1rad)", web::kTransformRotate3d, 1, 0, 0},
        {"rotate3d(0, 1, 0, 0.5rad)", web::kTransformRotate3d, 0, 1, 0},
        {"matrix(1, 0, 0, 1, 5, 6)", web::kTransformMatrix, 1, 0, 0},
        {"perspective(500px)", web::kTransformPerspective, 500, 0, 0},
    };
    for (const Row& r : rows) {
        const web::Style s = applied({{"transform", r.value}});
        // The assertion ends the test on a wrong size, because the lines below index the first
        // entry and would otherwise read past an empty list.
        ASSERT_EQ(s.transforms.size(), 1u) << r.value;
        EXPECT_EQ(s.transforms[0].kind, r.kind) << r.value;
        EXPECT_FLOAT_EQ(s.transforms[0].params[0], r.p0) << r.value;
        EXPECT_FLOAT_EQ(s.transforms[0].params[1], r.p1) << r.value;
        EXPECT_FLOAT_EQ(s.transforms[0].params[2], r.p2) << r.value;
    }
    const web::Style m = applied({{"transform", "matrix(1, 0, 0, 1, 5, 6)"}});
    // The six matrix numbers keep the order they are written in, so the last one, the vertical
    // shift, sits in slot 5.
    EXPECT_EQ(m.transforms[0].params[5], 6);
    const web::Style r = applied({{"transform", "rotate3d(0, 1, 0, 0.5rad)"}});
    // The axis fills slots 0 to 2, as the table row shows, and the angle follows in slot 3.
    EXPECT_FLOAT_EQ(r.transforms[0].params[3], 0.5f);
}

// Three kinds of bad value are tried: too few matrix arguments, a zero perspective distance and an
// unknown function. The first declaration sets the translation, the rotation then replaces it with
// a list, and the bad value empties that list, so neither form is left at the end.
TEST(TransformProperty, UnreadableListsEmptyTheListAndKeepTheTranslation) {
    for (const char* v : {"matrix(1, 0, 0, 1)", "perspective(0)", "foo(1)"}) {
        const web::Style s = applied({{"transform", "translate(4px, 4px)"}, {"transform", "rotate(1rad)"},
                                      {"transform", v}});
        EXPECT_TRUE(s.transforms.empty()) << v;
        EXPECT_EQ(s.has_translate, 0) << v << ": the rotate cleared it and nothing set it again";
    }
    // Without the rotation in between, the bad value finds the translation still set and does not
    // touch it. A failed transform is thus not the same as none, which clears the translation as
    // well.
    const web::Style kept = applied({{"transform", "translate(4px, 4px)"}, {"transform", "foo(1)"}});
    EXPECT_EQ(kept.has_translate, 1);
    EXPECT_EQ(kept.translate_x.value, 4);
}

// The transform property owns both forms, so none removes the list and also the shift that came
// from the translate property. The translate property owns only the shift, so its none leaves the
// rotation in the list.
TEST(TransformProperty, NoneClearsWhatItsPropertyOwns) {
    const web::Style t = applied({{"transform", "rotate(1rad)"}, {"translate", "3px"}, {"transform", "none"}});
    EXPECT_TRUE(t.transforms.empty());
    EXPECT_EQ(t.has_translate, 0);
    const web::Style u = applied({{"transform", "rotate(1rad)"}, {"translate", "none"}});
    EXPECT_EQ(u.transforms.size(), 1u);
    EXPECT_EQ(u.has_translate, 0);
}

TEST(TransformProperty, IndividualProperties) {
    // The second argument of 16 becomes the font size, so 2em is 32 pixels.
    const web::Style t = applied({{"translate", "10px 2em"}}, 16);
    EXPECT_EQ(t.translate_x.value, 10);
    EXPECT_EQ(t.translate_y.value, 32);
    EXPECT_EQ(t.has_translate, 1);
    const web::Style one = applied({{"translate", "1px 2px"}, {"translate", "10px"}});
    EXPECT_EQ(one.translate_x.value, 10);
    EXPECT_EQ(one.translate_y.value, 2) << "a single value leaves y as it was";

    // A full turn is two pi radians, about 6.2832.
    EXPECT_NEAR(applied({{"rotate", "1turn"}}).rotate, 6.2832, 1e-3);
    // An unreadable angle resets the rotation to 0 instead of keeping the earlier radian.
    EXPECT_EQ(applied({{"rotate", "1rad"}, {"rotate", "sideways"}}).rotate, 0);
    const web::Style sc = applied({{"scale", "2 3"}});
    EXPECT_EQ(sc.scale_x, 2);
    EXPECT_EQ(sc.scale_y, 3);
    // The neutral scale is 1, not 0, so none must write 1 to both axes. The first declaration
    // moves x away from 1, which makes the reset visible.
    const web::Style none = applied({{"scale", "2"}, {"scale", "none"}});
    EXPECT_EQ(none.scale_x, 1);
    EXPECT_EQ(none.scale_y, 1);

    EXPECT_EQ(applied({{"perspective", "800px"}}).perspective.value, 800);
    const web::Style pct = applied({{"perspective", "800px"}, {"perspective", "50%"}});
    EXPECT_EQ(pct.perspective.kind, web::kLengthPx) << "a percentage leaves the field unchanged";
    // None returns the field to its unset kind, unlike the percentage above, which is ignored.
    EXPECT_EQ(applied({{"perspective", "800px"}, {"perspective", "none"}}).perspective.kind, web::kLengthNone);
    EXPECT_EQ(applied({{"transform-style", "preserve-3d"}}).preserve_3d, 1);
    EXPECT_EQ(applied({{"transform-style", "flat"}}).preserve_3d, 0);
    EXPECT_EQ(applied({{"backface-visibility", "hidden"}}).backface_hidden, 1);
}

// Keywords become percentages, with left and top at 0 and right and bottom at 100. A single
// keyword sets its own axis and centres the other, so bottom gives 50 and 100. A third length does
// not disturb x and y, and an empty value gives the centre.
TEST(TransformProperty, Origins) {
    struct Row {
        const char* value;
        uint8_t xk;
        float x;
        uint8_t yk;
        float y;
    } rows[] = {
        {"top left", web::kLengthPercent, 0, web::kLengthPercent, 0},
        {"left", web::kLengthPercent, 0, web::kLengthPercent, 50},
        {"bottom", web::kLengthPercent, 50, web::kLengthPercent, 100},
        {"right top", web::kLengthPercent, 100, web::kLengthPercent, 0},
        {"10px 20px 30px", web::kLengthPx, 10, web::kLengthPx, 20},
        {"", web::kLengthPercent, 50, web::kLengthPercent, 50},
    };
    for (const Row& r : rows) {
        // Both properties must read the same values alike, so every row runs through each of them.
        for (const char* prop : {"transform-origin", "perspective-origin"}) {
            const web::Style s = applied({{prop, r.value}});
            // The first letter is enough to tell the two property names apart. A third property in
            // the list above would need a different test here.
            const web::CssLength& x = prop[0] == 't' ? s.transform_origin_x : s.perspective_origin_x;
            const web::CssLength& y = prop[0] == 't' ? s.transform_origin_y : s.perspective_origin_y;
            EXPECT_EQ(x.kind, r.xk) << prop << ": " << r.value;
            EXPECT_EQ(x.value, r.x) << prop << ": " << r.value;
            EXPECT_EQ(y.kind, r.yk) << prop << ": " << r.value;
            EXPECT_EQ(y.value, r.y) << prop << ": " << r.value;
        }
    }
}

TEST(TransformProperty, InheritCopiesTheParentsList) {
    web::Style parent;
    // The parent gets its rotation directly, with a default record standing as its own parent.
    web::apply_property(parent, {"transform", "rotate(1rad)", 0}, web::Style{});
    web::Style s;
    // No inherited fields are copied into the child here, so its list entry can only come from the
    // inherit keyword reading the parent passed in.
    web::apply_property(s, {"transform", "inherit", 0}, parent);
    ASSERT_EQ(s.transforms.size(), 1u);
    EXPECT_EQ(s.transforms[0].kind, web::kTransformRotate);
}

}  // namespace
