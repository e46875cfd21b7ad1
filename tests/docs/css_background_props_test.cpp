// The background and replaced-content properties: colours, gradients,
// images, repeat, size and position, object fit and the aspect ratio.
#include <gtest/gtest.h>

#include "css_apply_cases.h"

namespace web = ovex::userland::web;

namespace {

using namespace css_cases;

// Runs a table of cases, each a list of declarations and a check of the resulting style. run
// applies each list in order to a fresh style and names the last declaration in the trace, so a
// failure points at its row. Where a row has two declarations, the first usually sets a value that
// the second must replace, clear or leave alone.
TEST(BackgroundProperties, ColoursGradientsImagesAndReplacedContent) {
    // Bad second values differ by property. An unknown object-fit goes back to fill, and an
    // upper-case URL( empties the mask image, but an aspect ratio of 0 / 1 leaves the earlier 0.5
    // in place. A gradient whose stop is written as rgb(1,2,3) sets neither a gradient nor a
    // background.
    run({
        {{{"background", "#fff url(a.png) no-repeat"}},
         [](auto& s) {
             EXPECT_EQ(s.bg_image, "a.png");
             EXPECT_EQ(s.bg_repeat, web::BgRepeat::kNone);
             EXPECT_EQ(s.background_color, 0xffffffffu);
             EXPECT_EQ(s.has_background, 1);
         }},
        {{{"background", "url(a.png), red"}}, [](auto& s) { EXPECT_EQ(s.background_color, 0xffff0000u); }},
        {{{"background-color", "red"}, {"background-color", "transparent"}},
         [](auto& s) {
             // Transparent clears only the flag. The old red stays in background_color, so that
             // field means nothing without has_background.
             EXPECT_EQ(s.has_background, 0);
             EXPECT_EQ(s.background_color, 0xffff0000u);
         }},
        {{{"background", "linear-gradient(to right, #ff0000, #0000ff)"}},
         [](auto& s) {
             EXPECT_EQ(s.gradient_kind, web::GradientKind::kLinear);
             EXPECT_EQ(s.gradient_from, 0xffff0000u);
             EXPECT_EQ(s.gradient_to, 0xff0000ffu);
             // The first stop is also stored as the plain background colour.
             EXPECT_EQ(s.background_color, 0xffff0000u);
         }},
        {{{"background-image", "linear-gradient(#fff 0%, #000 100%)"}},
         [](auto& s) { EXPECT_EQ(s.gradient_to, 0xff000000u); }},
        {{{"background", "linear-gradient(rgb(1,2,3), blue)"}},
         [](auto& s) { EXPECT_EQ(web::code_of(s.gradient_kind) + s.has_background, 0); }},
        {{{"background-color", "red"}, {"background", "none"}}, [](auto& s) { EXPECT_EQ(s.has_background, 0); }},
        {{{"background-color", "red"}, {"background-image", "none"}}, [](auto& s) { EXPECT_EQ(s.has_background, 0); }},
        {{{"background-color", "red"}, {"background-image", "url(b.png)"}},
         [](auto& s) {
             // The flag comes from the red set before: an image address keeps the colour, while
             // none in the row above drops it.
             EXPECT_EQ(s.has_background, 1);
             EXPECT_EQ(s.bg_image, "b.png");
         }},
        {{{"color", "lime"}, {"background-color", "currentcolor"}},
         [](auto& s) { EXPECT_EQ(s.background_color, 0xff00ff00u); }},
        {{{"background-repeat", "repeat-x, no-repeat"}}, [](auto& s) { EXPECT_EQ(s.bg_repeat, web::BgRepeat::kX); }},
        {{{"background-size", "cover"}}, [](auto& s) { EXPECT_EQ(s.bg_size_mode, web::BgSize::kCover); }},
        {{{"background-position", "right 10px bottom 20%"}},
         [](auto& s) {
             // Offsets from the right or bottom edge count backwards. "right 10px" becomes 100%
             // with -10 pixels, and "bottom 20%" becomes 100 - 20 = 80%.
             EXPECT_EQ(s.bg_pos_x_pct, 100);
             EXPECT_EQ(s.bg_pos_x_px, -10);
             EXPECT_EQ(s.bg_pos_y_pct, 80);
         }},
        {{{"object-position", "left 10px top 20px"}},
         [](auto& s) { EXPECT_EQ(s.object_position_x + s.object_position_y, 0); }},
        {{{"mask-image", "url('m.svg')"}}, [](auto& s) { EXPECT_EQ(s.mask_image, "m.svg"); }},
        {{{"mask-image", "url(a)"}, {"-webkit-mask-image", "URL(m.svg)"}}, [](auto& s) { EXPECT_EQ(s.mask_image, ""); }},
        {{{"object-fit", "cover"}, {"object-fit", "bogus"}}, [](auto& s) { EXPECT_EQ(s.object_fit, web::ObjectFit::kFill); }},
        {{{"object-fit", "scale-down"}}, [](auto& s) { EXPECT_EQ(s.object_fit, web::ObjectFit::kScaleDown); }},
        {{{"aspect-ratio", "16 / 9"}}, [](auto& s) { EXPECT_FLOAT_EQ(s.aspect_ratio, 16.0f / 9); }},
        {{{"aspect-ratio", "0.5"}, {"aspect-ratio", "0 / 1"}}, [](auto& s) { EXPECT_EQ(s.aspect_ratio, 0.5f); }},
        {{{"aspect-ratio", "2"}, {"aspect-ratio", "auto"}}, [](auto& s) { EXPECT_EQ(s.aspect_ratio, 2); }},
    });
}

}  // namespace
