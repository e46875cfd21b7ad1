// The computed style record: the initial values, what is inherited, and
// when a generated box needs a box of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "css_apply_cases.h"

namespace web = ovex::userland::web;

namespace {

using namespace css_cases;

// The fields whose initial value is not zero are checked one by one first. The remaining fields
// are then folded into a few loops and sums that must come out at zero, so a field given a
// non-zero initial value has to move up into the first group.
TEST(StyleRecord, DefaultHoldsTheInitialValues) {
    const web::Style s;
    EXPECT_EQ(s.display, web::Display::kInline);
    EXPECT_EQ(s.font_size, 15);
    // Colours are packed with alpha in the top byte, then red, green and blue. This one is opaque,
    // while the shadow colour two lines down is black with alpha 0x40, which is 64 of 255 or about
    // a quarter.
    EXPECT_EQ(s.color, 0xffddddddu);
    EXPECT_EQ(s.border_color, 0xff444444u);
    EXPECT_EQ(s.shadow_color, 0x40000000u);
    EXPECT_EQ(s.flex_shrink, 1);
    EXPECT_EQ(s.align_items, web::Align::kStretch);
    EXPECT_EQ(s.justify_items, web::Align::kStretch);
    EXPECT_EQ(s.opacity, 1);
    EXPECT_EQ(s.effective_opacity, 1);
    EXPECT_EQ(s.scale_x, 1);
    EXPECT_EQ(s.scale_y, 1);
    EXPECT_EQ(s.object_position_x, 50);
    EXPECT_EQ(s.object_position_y, 50);
    EXPECT_EQ(s.bg_repeat, web::BgRepeat::kBoth);
    EXPECT_EQ(s.gradient_angle, 180);
    EXPECT_EQ(s.list_marker, 1);
    // Every other field starts at zero, empty or a length of kind none.
    for (const web::CssLength* l : {&s.flex_basis, &s.vertical_align_length, &s.min_width, &s.min_height,
                                    &s.max_width, &s.max_height, &s.translate_x, &s.translate_y,
                                    &s.transform_origin_x, &s.transform_origin_y, &s.perspective,
                                    &s.perspective_origin_x, &s.perspective_origin_y, &s.width, &s.height,
                                    &s.bg_size_x, &s.bg_size_y, &s.inset[0], &s.inset[1], &s.inset[2], &s.inset[3]})
        EXPECT_EQ(l->kind + l->value + l->offset, 0);
    for (const std::string* t : {&s.grid_template_columns, &s.grid_template_rows, &s.grid_template_areas,
                                 &s.grid_area, &s.grid_column, &s.grid_row, &s.mask_image, &s.content_text,
                                 &s.bg_image})
        EXPECT_TRUE(t->empty());
    // The sum is 64 bits wide because packed colours are added to it, and a single opaque colour
    // already exceeds the range of a signed 32-bit integer.
    int64_t small = 0;
    for (int i = 0; i < 4; ++i) small += s.margin[i] + s.margin_auto[i] + s.padding[i] + s.border_width[i];
    // Brace initialisation to int64_t does not allow narrowing from a floating-point field, so
    // fractional fields are summed separately further down. Enum fields pass through code_of to
    // become numbers first.
    for (int64_t v : {int64_t{s.display_inline}, int64_t{s.flex_column}, int64_t{s.flex_none}, int64_t{s.order},
                      int64_t{s.flex_reverse}, int64_t{s.flex_wrap_reverse}, int64_t{web::code_of(s.align_content)},
                      int64_t{s.flex_wrap}, int64_t{web::code_of(s.align_self)}, int64_t{s.flow_root},
                      int64_t{web::code_of(s.float_side)}, int64_t{web::code_of(s.vertical_align)}, int64_t{web::code_of(s.clear)},
                      int64_t{web::code_of(s.justify_self)},
                      int64_t{web::code_of(s.justify_content)}, int64_t{s.column_gap}, int64_t{s.row_gap},
                      int64_t{s.background_color}, int64_t{s.has_background}, int64_t{s.bold}, int64_t{s.italic},
                      int64_t{s.underline}, int64_t{s.line_through}, int64_t{s.font_monospace},
                      int64_t{s.font_serif}, int64_t{s.font_arial}, int64_t{web::code_of(s.text_align)},
                      int64_t{web::code_of(s.white_space)},
                      int64_t{s.text_ellipsis}, int64_t{s.break_inside_avoid}, int64_t{s.border_radius},
                      int64_t{s.border_box}, int64_t{s.has_shadow}, int64_t{s.shadow_x}, int64_t{s.shadow_y},
                      int64_t{s.shadow_blur}, int64_t{s.shadow_spread}, int64_t{s.has_content},
                      int64_t{s.has_translate}, int64_t{s.backface_hidden}, int64_t{s.preserve_3d},
                      int64_t{web::code_of(s.text_transform)}, int64_t{s.line_height}, int64_t{s.appearance_none},
                      int64_t{s.accent_color}, int64_t{web::code_of(s.position)}, int64_t{s.z_index},
                      int64_t{s.has_z_index}, int64_t{web::code_of(s.overflow_x)}, int64_t{web::code_of(s.overflow_y)},
                      int64_t{s.hidden}, int64_t{web::code_of(s.object_fit)},
                      int64_t{web::code_of(s.bg_size_mode)}, int64_t{web::code_of(s.gradient_kind)},
                      int64_t{s.gradient_from}, int64_t{s.gradient_to}})
        small += v;
    EXPECT_EQ(small, 0);
    EXPECT_EQ(s.flex_grow + s.line_height_factor + s.rotate + s.letter_spacing + s.aspect_ratio + s.bg_pos_x_pct +
                  s.bg_pos_y_pct + s.bg_pos_x_px + s.bg_pos_y_px,
              0);
    EXPECT_TRUE(s.transforms.empty());
    // Both companion objects are held by pointer and start out null, so code that reads them from
    // a fresh record has to test the pointer first.
    EXPECT_EQ(s.custom_props, nullptr);
    EXPECT_EQ(s.anim_decls, nullptr);
    // This compares addresses, not contents: repeated calls must hand out the same object.
    EXPECT_EQ(&web::default_style(), &web::default_style());
}

// The parent mixes inherited properties with ones that must stay behind. The child starts from the
// initial values, so whatever differs afterwards was put there by copy_inherited.
TEST(StyleRecord, CopyInheritedTakesTheTextFieldsAndSharesCustomProperties) {
    web::Style p = parent_with({{"color", "red"}, {"font-size", "20px"}, {"font-weight", "bold"},
                                {"visibility", "hidden"}, {"text-overflow", "ellipsis"}, {"margin", "5px"},
                                {"white-space", "pre"}, {"transition", "all 1s"}, {"line-height", "2"}});
    // The custom properties are attached by hand rather than through a declaration, which keeps
    // the raw pointer at hand for the identity checks below.
    auto props = std::make_shared<web::CustomProps>();
    props->entries.push_back({"--a", "1"});
    p.custom_props = props;
    web::Style c;
    web::copy_inherited(c, p);
    EXPECT_EQ(c.color, 0xffff0000u);
    EXPECT_EQ(c.font_size, 20);
    EXPECT_EQ(c.bold, 1);
    EXPECT_EQ(c.white_space, web::WhiteSpace::kPre);
    // The unitless factor itself is handed down, not just a pixel height worked out from the
    // parent's font size.
    EXPECT_EQ(c.line_height_factor, 2);
    // Equal pointers show that parent and child use one shared object. A change made through
    // either record would therefore be seen by both.
    EXPECT_EQ(c.custom_props.get(), props.get());
    // Not inherited: visibility, ellipsis, boxes and the animation texts.
    EXPECT_EQ(c.hidden, 0);
    // The parent was given an ellipsis, a margin and a transition, so the zeros and the null
    // pointer here mean that copy_inherited skipped those fields.
    EXPECT_EQ(c.text_ellipsis, 0);
    EXPECT_EQ(c.margin[0], 0);
    EXPECT_EQ(c.anim_decls, nullptr);
    // Copies share both companion objects; a move leaves the source empty.
    web::Style copy = p;
    // An ordinary copy of the record does take the animation texts along, unlike copy_inherited,
    // which left them out above.
    EXPECT_EQ(copy.anim_decls.get(), p.anim_decls.get());
    // Reading the source after the move is well defined for these members, because a moved-from
    // shared_ptr is guaranteed to be null.
    web::Style moved = std::move(copy);
    EXPECT_EQ(copy.custom_props, nullptr);
    EXPECT_EQ(moved.custom_props.get(), props.get());
}

// The rows trace the order of the decision. Display none wins even over absolute positioning,
// absolute positioning is enough without any display, and an inline box is refused despite its
// background. A block needs something more: non-empty content, a border, a width, a shadow or a
// gradient. A width of 0 counts too, so it matters that a width was set, not how large it is.
TEST(StyleRecord, PseudoIsBoxAsksForSomethingToDraw) {
    struct Row {
        std::vector<std::pair<std::string, std::string>> decls;
        bool box;
    } rows[] = {
        {{{"background-color", "red"}}, false},  // inline
        {{{"position", "absolute"}}, true},
        {{{"display", "none"}, {"position", "absolute"}}, false},
        {{{"display", "block"}}, false},
        {{{"display", "block"}, {"content", "'x'"}}, true},
        {{{"display", "block"}, {"content", "''"}}, false},
        {{{"display", "block"}, {"border-left", "1px"}}, true},
        {{{"display", "block"}, {"width", "0"}}, true},
        {{{"display", "inline-block"}, {"box-shadow", "1px 1px"}}, true},
        {{{"display", "block"}, {"background", "linear-gradient(red, blue)"}}, true},
    };
    // The failure message names a row by the value of its last declaration, so a row must hold at
    // least one declaration for back() to be valid.
    for (const Row& r : rows) EXPECT_EQ(applied(r.decls).pseudo_is_box(), r.box) << r.decls.back().second;
}

}  // namespace
