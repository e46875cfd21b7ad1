// apply_property itself: the CSS-wide keywords, the animation texts and the
// rounding and pixel helpers every family uses.
#include <gtest/gtest.h>

#include <cstdint>

#include "css_apply_cases.h"

namespace web = ovex::userland::web;

namespace {

using namespace css_cases;

// Builds styles from declaration lists and checks the fields they leave, first for the CSS-wide
// keywords, then for animation texts and the numeric helpers. applied copies the inherited fields
// from the parent before it applies the declarations in order. The keyword test then calls
// apply_property again on the same style, so its checks depend on the steps before them.
TEST(ApplyProperty, CssWideKeywordsCopyTheirPropertysFields) {
    const web::Style p = parent_with({{"color", "red"}, {"margin-top", "7px"}, {"border-top", "3px"},
                                      {"background-position", "30% 40%"}, {"font-size", "20px"}});
    web::Style s = applied({{"color", "blue"}, {"margin-top", "auto"}, {"background-position", "10px 20px"}}, p);
    web::apply_property(s, {"color", "INHERIT", 0}, p);
    EXPECT_EQ(s.color, 0xffff0000u);
    web::apply_property(s, {"color", "unset", 0}, p);  // inherited: the parent's
    EXPECT_EQ(s.color, 0xffff0000u);
    web::apply_property(s, {"margin-top", "unset", 0}, p);  // not inherited: initial
    // The parent's margin is 7, so 0 shows the initial value was used; the auto flag set earlier
    // must be cleared along with it.
    EXPECT_EQ(s.margin[0], 0);
    EXPECT_EQ(s.margin_auto[0], 0);
    web::apply_property(s, {"background-position-x", "10px", 0}, p);  // only keywords
    web::apply_property(s, {"background-position-x", "initial", 0}, p);
    EXPECT_EQ(s.bg_pos_x_px, 0);
    // Resetting x leaves y alone: it keeps the 20px given by background-position.
    EXPECT_EQ(s.bg_pos_y_px, 20);
    web::apply_property(s, {"border-top-width", "9px", 0}, p);
    EXPECT_EQ(s.border_width[0], 0);
    web::apply_property(s, {"border-top-width", "inherit", 0}, p);
    EXPECT_EQ(s.border_width[0], 3);
    // A keyword with white space around it is an ordinary (unreadable) value.
    web::apply_property(s, {"font-size", " inherit", 0}, p);
    EXPECT_EQ(s.font_size, 20);

    // Names outside the keyword table, and unknown names, change nothing.
    const web::Style before = applied({{"visibility", "hidden"}, {"font-weight", "bold"}}, p);
    for (const auto& d : std::vector<web::Declaration>{{"font", "inherit", 0},
                                                       {"visibility", "inherit", 0},
                                                       {"cursor", "unset", 0},
                                                       {"cursor", "pointer", 0},
                                                       {"colour", "red", 0},
                                                       {"transition", "inherit", 0}}) {
        web::Style s2 = before;
        web::apply_property(s2, d, p);
        EXPECT_EQ(s2.hidden, 1) << d.name;
        EXPECT_EQ(s2.bold, 1) << d.name;
        EXPECT_EQ(s2.color, before.color) << d.name;
        EXPECT_EQ(s2.anim_decls, nullptr) << d.name;
    }
}

// The later animation-name replaces the earlier one. A shorthand is kept whole in its own slot and
// is not split into longhands: "all 1s" leaves the transition-property slot empty.
TEST(ApplyProperty, AnimationTextsGoToTheirOwnSlots) {
    const web::Style s = applied({{"animation-name", "a"}, {"animation-name", "b"}, {"transition", "all 1s"}});
    ASSERT_NE(s.anim_decls, nullptr);
    EXPECT_EQ(s.anim_decls->texts[web::kAnimAnimationName], "b");
    EXPECT_EQ(s.anim_decls->texts[web::kAnimAnimation], "");
    EXPECT_EQ(s.anim_decls->texts[web::kAnimTransition], "all 1s");
    EXPECT_EQ(s.anim_decls->texts[web::kAnimTransitionProperty], "");
}

TEST(ApplyHelpers, RoundingAndPixelsSaturateInsteadOfOverflowing) {
    EXPECT_EQ(web::round_half_away(2.5), 3);
    // Halves move away from zero on both sides; adding 0.5 and taking the floor would give -2
    // here.
    EXPECT_EQ(web::round_half_away(-2.5), -3);
    EXPECT_EQ(web::round_half_away(-2.4), -2);
    EXPECT_EQ(web::round_half_away(1e30), INT32_MAX);
    EXPECT_EQ(web::round_half_away(-1e30), INT32_MIN);
    // A percentage is not resolved here: the second argument, 7, comes back as it is, not half of
    // it.
    EXPECT_EQ(web::length_to_px({web::kLengthPercent, 50, 0}, 7), 7);
    EXPECT_EQ(web::length_to_px({web::kLengthVh, 2, 0.5f}, 0), 19);
    EXPECT_EQ(applied({{"margin", "99999999999999999999px"}}).margin[0], INT32_MAX);
}

}  // namespace
