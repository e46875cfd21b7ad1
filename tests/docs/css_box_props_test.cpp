// The box properties: display, position, floats, overflow, insets, edges,
// borders, radius, shadow and opacity.
#include <gtest/gtest.h>

#include "css_apply_cases.h"

namespace web = ovex::userland::web;

namespace {

using namespace css_cases;

// Each case lists declarations in order and checks the style they leave. Several checks fold
// fields into one decimal number: for inline-grid, 91 is display code 9 times ten plus the inline
// flag 1. A later unreadable keyword leaves the earlier value, as with sticky followed by bogus.
// Fractional z-index values round half away from zero, so 2.5 gives 3 and -2.5 gives -3.
TEST(BoxProperties, DisplayPositionFloatsAndOverflow) {
    run({
        {{{"display", "inline-grid"}}, [](auto& s) { EXPECT_EQ(web::code_of(s.display) * 10 + s.display_inline, 91); }},
        {{{"display", "flow-root"}}, [](auto& s) { EXPECT_EQ(web::code_of(s.display) * 10 + s.flow_root, 11); }},
        {{{"display", "inline-flex"}, {"display", "none"}, {"display", "foo"}},
         [](auto& s) { EXPECT_EQ(web::code_of(s.display) * 100 + s.display_inline * 10 + s.hidden, 0); }},
        {{{"display", "table-header-group"}}, [](auto& s) { EXPECT_EQ(s.display, web::Display::kBlock); }},
        {{{"visibility", "hidden"}, {"display", "block"}}, [](auto& s) { EXPECT_EQ(s.hidden, 0); }},
        {{{"display", "block"}, {"visibility", "collapse"}}, [](auto& s) { EXPECT_EQ(s.hidden, 1); }},
        {{{"position", "-webkit-sticky"}, {"position", "bogus"}},
         [](auto& s) { EXPECT_EQ(s.position, web::Position::kSticky); }},
        {{{"float", "inline-end"}}, [](auto& s) { EXPECT_EQ(s.float_side, web::FloatSide::kRight); }},
        {{{"clear", "both"}, {"clear", "up"}}, [](auto& s) { EXPECT_EQ(s.clear, web::Clear::kBoth); }},
        {{{"z-index", "2.5"}}, [](auto& s) { EXPECT_EQ(s.z_index * 10 + s.has_z_index, 31); }},
        {{{"z-index", "-2.5"}}, [](auto& s) { EXPECT_EQ(s.z_index, -3); }},
        {{{"z-index", "4"}, {"z-index", "auto"}}, [](auto& s) { EXPECT_EQ(s.has_z_index, 0); }},
        {{{"overflow", "hidden auto"}},
         [](auto& s) { EXPECT_EQ(web::code_of(s.overflow_x) * 10 + web::code_of(s.overflow_y), 13); }},
        {{{"overflow-x", "overlay"}}, [](auto& s) { EXPECT_EQ(s.overflow_x, web::Overflow::kAuto); }},
        {{{"inset", "1px 2px 3px"}},
         [](auto& s) {
             // The digits read left, bottom, right, top. With three values the left side takes the
             // right one's 2px, so the sum is 1 + 20 + 300 + 2000.
             EXPECT_EQ(s.inset[0].value + s.inset[1].value * 10 + s.inset[2].value * 100 + s.inset[3].value * 1000,
                       2321);
         }},
        {{{"top", "5px"}, {"top", "auto"}}, [](auto& s) { EXPECT_EQ(s.inset[0].kind, web::kLengthNone); }},
        {{{"width", "50%"}, {"max-width", "none"}},
         [](auto& s) {
             // A percentage stays a percentage in the style, marked by its kind. The keyword none
             // is held as kLengthNone, the same kind that auto gives an inset.
             EXPECT_EQ(s.width.kind, web::kLengthPercent);
             EXPECT_EQ(s.max_width.kind, web::kLengthNone);
         }},
        {{{"box-sizing", "border-box"}, {"box-sizing", "nonsense"}}, [](auto& s) { EXPECT_EQ(s.border_box, 0); }},
        {{{"vertical-align", "-4px"}},
         [](auto& s) {
             // A length is held in two fields: the keyword says kLength and the number sits beside
             // it. Negative numbers are accepted.
             EXPECT_EQ(s.vertical_align, web::VerticalAlign::kLength);
             EXPECT_EQ(s.vertical_align_length.value, -4);
         }},
        {{{"vertical-align", "middle"}, {"vertical-align", "+4px"}}, [](auto& s) { EXPECT_EQ(s.vertical_align, web::VerticalAlign::kMiddle); }},
    });
}

TEST(BoxProperties, EdgesBordersRadiusAndShadow) {
    // Joins the four sides in the order top, right, bottom, left, so one failed comparison shows
    // all of them. The pointer must lead to at least four values.
    auto edges = [](const int32_t* e) {
        return std::to_string(e[0]) + " " + std::to_string(e[1]) + " " + std::to_string(e[2]) + " " +
               std::to_string(e[3]);
    };
    run({
        {{{"margin", "10% 5px"}}, [&](auto& s) { EXPECT_EQ(edges(s.margin), "0 5 0 5"); }},
        {{{"margin", "auto"}},
         [&](auto& s) {
             // An auto margin counts as 0 pixels and is told apart from a real 0 by a flag for its
             // side.
             EXPECT_EQ(edges(s.margin), "0 0 0 0");
             EXPECT_EQ(s.margin_auto[0] + s.margin_auto[1] + s.margin_auto[2] + s.margin_auto[3], 4);
         }},
        {{{"margin", "1vw"}, {"padding", "2vh"}},
         [&](auto& s) {
             // Viewport units are already whole pixels in the style, and a single value spreads to
             // all four sides, so any index would do here.
             EXPECT_EQ(s.margin[0], 14);
             EXPECT_EQ(s.padding[3], 18);
         }},
        {{{"margin", "1px 2px 3px 4px 5px"}}, [&](auto& s) { EXPECT_EQ(edges(s.margin), "1 2 3 4"); }},
        {{{"margin", "2em"}, {"margin-left", "auto"}},  // em is the parent's 15 px
         [&](auto& s) {
             // 2em is 2 * 15 = 30. The later margin-left clears the left side alone and sets its
             // flag.
             EXPECT_EQ(edges(s.margin), "30 30 30 0");
             EXPECT_EQ(s.margin_auto[3], 1);
         }},
        {{{"padding-bottom", "2.5px"}, {"padding-top", "-2.5px"}},
         [&](auto& s) { EXPECT_EQ(edges(s.padding), "-3 0 3 0"); }},
        {{{"border", "solid red"}},
         [&](auto& s) {
             // The colour is stored as alpha, red, green, blue, and it is kept even though the
             // shorthand names no width.
             EXPECT_EQ(edges(s.border_width), "0 0 0 0");
             EXPECT_EQ(s.border_color, 0xffff0000u);
         }},
        {{{"border-style", "dashed"}}, [&](auto& s) { EXPECT_EQ(edges(s.border_width), "1 1 1 1"); }},
        {{{"border", "thick none"}}, [&](auto& s) { EXPECT_EQ(edges(s.border_width), "0 0 0 0"); }},
        {{{"border-width", "1px 5px"}}, [&](auto& s) { EXPECT_EQ(edges(s.border_width), "5 5 5 5"); }},
        {{{"border", "1px"}, {"border-top", "2px blue"}},
         [&](auto& s) {
             // Widths are held per side but the colour is shared, so the blue given for the top
             // border becomes the colour of the whole box.
             EXPECT_EQ(edges(s.border_width), "2 1 1 1");
             EXPECT_EQ(s.border_color, 0xff0000ffu);
         }},
        {{{"border-left", "3px"}, {"border-color", "red 9px"}},
         [&](auto& s) {
             // The stray 9px in border-color changes no width and does not stop red from being
             // read.
             EXPECT_EQ(edges(s.border_width), "0 0 0 3");
             EXPECT_EQ(s.border_color, 0xffff0000u);
         }},
        {{{"border-radius", "4px 12px"}}, [](auto& s) { EXPECT_EQ(s.border_radius, 12); }},
        {{{"border-radius", "50%"}}, [](auto& s) { EXPECT_EQ(s.border_radius, 9999); }},
        {{{"border-radius", "6px"}, {"border-radius", "0"}}, [](auto& s) { EXPECT_EQ(s.border_radius, 6); }},
        {{{"border-top-left-radius", "10px / 5px"}}, [](auto& s) { EXPECT_EQ(s.border_radius, 10); }},
        {{{"box-shadow", "0 2px 4px rgba(0,0,0,.3), 9px 9px red"}},
         [](auto& s) {
             EXPECT_EQ(s.has_shadow, 1);
             // This gives 0 * 100 + 2 * 10 + 4 = 24, the first shadow of the list; the second
             // would have made x and y 9.
             EXPECT_EQ(s.shadow_x * 100 + s.shadow_y * 10 + s.shadow_blur, 24);
             EXPECT_EQ(s.shadow_spread, 0);
             // An alpha of .3 is 76.5 of 255 and rounds up to 77, which is 0x4d.
             EXPECT_EQ(s.shadow_color, 0x4d000000u);
         }},
        {{{"box-shadow", "1px 1px -3px 2px"}},
         [](auto& s) {
             // A negative blur is clamped to 0 rather than making the shadow unreadable, so the
             // spread after it still counts. With no colour given, a translucent black is used.
             EXPECT_EQ(s.shadow_blur, 0);
             EXPECT_EQ(s.shadow_spread, 2);
             EXPECT_EQ(s.shadow_color, 0x40000000u);
         }},
        {{{"box-shadow", "1px 1px"}, {"box-shadow", "2px red"}}, [](auto& s) { EXPECT_EQ(s.has_shadow, 0); }},
        {{{"box-shadow", "1px 1px"}, {"box-shadow", "inset 0 0 4px"}}, [](auto& s) { EXPECT_EQ(s.has_shadow, 0); }},
    });
}

// Numbers and percentages are clamped to the range 0 to 1, so 2 gives 1 and -1 gives 0. A number
// followed by other text, such as 0.3px, is read up to where the number ends.
TEST(BoxProperties, OpacityReadsNumbersAndKeepsItsValueForAnythingElse) {
    struct Row {
        const char* value;
        float opacity;
    } rows[] = {{"50%", 0.5f}, {"2", 1}, {"-1", 0}, {".25", 0.25f}, {"5e-1", 0.5f}, {"0.3px", 0.3f},
                // Unreadable text keeps the earlier value instead of hiding the element.
                {"abc", 0.5f}, {"", 0.5f}, {"%", 0.5f}, {"e5", 0.5f}};
    for (const Row& r : rows) {
        // The first declaration gives the row's value something to replace or to leave standing.
        const web::Style s = applied({{"opacity", ".5"}, {"opacity", r.value}});
        EXPECT_FLOAT_EQ(s.opacity, r.opacity) << r.value;
    }
}

}  // namespace
