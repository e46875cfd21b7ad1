// The computed style record and apply_property: the initial values, what is
// inherited, the CSS-wide keywords, and each handler family's readings.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "docs/css/apply.h"
#include "docs/css/style.h"

namespace web = ovex::userland::web;

namespace {

web::Style parent_with(const std::vector<std::pair<std::string, std::string>>& decls) {
    web::Style p;
    for (const auto& [n, v] : decls) web::apply_property(p, {n, v, 0}, web::Style{});
    return p;
}

// The style after applying decls in order under parent.
web::Style applied(const std::vector<std::pair<std::string, std::string>>& decls,
                   const web::Style& parent = web::Style{}) {
    web::Style s;
    web::copy_inherited(s, parent);
    for (const auto& [n, v] : decls) web::apply_property(s, {n, v, 0}, parent);
    return s;
}

TEST(StyleRecord, DefaultHoldsTheInitialValues) {
    const web::Style s;
    EXPECT_EQ(s.display, web::Display::kInline);
    EXPECT_EQ(s.font_size, 15);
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
    int64_t small = 0;
    for (int i = 0; i < 4; ++i) small += s.margin[i] + s.margin_auto[i] + s.padding[i] + s.border_width[i];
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
    EXPECT_EQ(s.custom_props, nullptr);
    EXPECT_EQ(s.anim_decls, nullptr);
    EXPECT_EQ(&web::default_style(), &web::default_style());
}

TEST(StyleRecord, CopyInheritedTakesTheTextFieldsAndSharesCustomProperties) {
    web::Style p = parent_with({{"color", "red"}, {"font-size", "20px"}, {"font-weight", "bold"},
                                {"visibility", "hidden"}, {"text-overflow", "ellipsis"}, {"margin", "5px"},
                                {"white-space", "pre"}, {"transition", "all 1s"}, {"line-height", "2"}});
    auto props = std::make_shared<web::CustomProps>();
    props->entries.push_back({"--a", "1"});
    p.custom_props = props;
    web::Style c;
    web::copy_inherited(c, p);
    EXPECT_EQ(c.color, 0xffff0000u);
    EXPECT_EQ(c.font_size, 20);
    EXPECT_EQ(c.bold, 1);
    EXPECT_EQ(c.white_space, web::WhiteSpace::kPre);
    EXPECT_EQ(c.line_height_factor, 2);
    EXPECT_EQ(c.custom_props.get(), props.get());
    // Not inherited: visibility, ellipsis, boxes and the animation texts.
    EXPECT_EQ(c.hidden, 0);
    EXPECT_EQ(c.text_ellipsis, 0);
    EXPECT_EQ(c.margin[0], 0);
    EXPECT_EQ(c.anim_decls, nullptr);
    // Copies share both companion objects; a move leaves the source empty.
    web::Style copy = p;
    EXPECT_EQ(copy.anim_decls.get(), p.anim_decls.get());
    web::Style moved = std::move(copy);
    EXPECT_EQ(copy.custom_props, nullptr);
    EXPECT_EQ(moved.custom_props.get(), props.get());
}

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
    for (const Row& r : rows) EXPECT_EQ(applied(r.decls).pseudo_is_box(), r.box) << r.decls.back().second;
}

TEST(ApplyProperty, CssWideKeywordsCopyTheirPropertysFields) {
    const web::Style p = parent_with({{"color", "red"}, {"margin-top", "7px"}, {"border-top", "3px"},
                                      {"background-position", "30% 40%"}, {"font-size", "20px"}});
    web::Style s = applied({{"color", "blue"}, {"margin-top", "auto"}, {"background-position", "10px 20px"}}, p);
    web::apply_property(s, {"color", "INHERIT", 0}, p);
    EXPECT_EQ(s.color, 0xffff0000u);
    web::apply_property(s, {"color", "unset", 0}, p);  // inherited: the parent's
    EXPECT_EQ(s.color, 0xffff0000u);
    web::apply_property(s, {"margin-top", "unset", 0}, p);  // not inherited: initial
    EXPECT_EQ(s.margin[0], 0);
    EXPECT_EQ(s.margin_auto[0], 0);
    web::apply_property(s, {"background-position-x", "10px", 0}, p);  // only keywords
    web::apply_property(s, {"background-position-x", "initial", 0}, p);
    EXPECT_EQ(s.bg_pos_x_px, 0);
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

TEST(ApplyProperty, AnimationTextsGoToTheirOwnSlots) {
    const web::Style s = applied({{"animation-name", "a"}, {"animation-name", "b"}, {"transition", "all 1s"}});
    ASSERT_NE(s.anim_decls, nullptr);
    EXPECT_EQ(s.anim_decls->texts[web::kAnimAnimationName], "b");
    EXPECT_EQ(s.anim_decls->texts[web::kAnimAnimation], "");
    EXPECT_EQ(s.anim_decls->texts[web::kAnimTransition], "all 1s");
    EXPECT_EQ(s.anim_decls->texts[web::kAnimTransitionProperty], "");
}

using Check = std::function<void(const web::Style&)>;

struct Case {
    std::vector<std::pair<std::string, std::string>> decls;
    Check check;
};

void run(const std::vector<Case>& cases, const web::Style& parent = web::Style{}) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decls.back().first + ": " + c.decls.back().second);
        c.check(applied(c.decls, parent));
    }
}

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
             EXPECT_EQ(s.inset[0].value + s.inset[1].value * 10 + s.inset[2].value * 100 + s.inset[3].value * 1000,
                       2321);
         }},
        {{{"top", "5px"}, {"top", "auto"}}, [](auto& s) { EXPECT_EQ(s.inset[0].kind, web::kLengthNone); }},
        {{{"width", "50%"}, {"max-width", "none"}},
         [](auto& s) {
             EXPECT_EQ(s.width.kind, web::kLengthPercent);
             EXPECT_EQ(s.max_width.kind, web::kLengthNone);
         }},
        {{{"box-sizing", "border-box"}, {"box-sizing", "nonsense"}}, [](auto& s) { EXPECT_EQ(s.border_box, 0); }},
        {{{"vertical-align", "-4px"}},
         [](auto& s) {
             EXPECT_EQ(s.vertical_align, web::VerticalAlign::kLength);
             EXPECT_EQ(s.vertical_align_length.value, -4);
         }},
        {{{"vertical-align", "middle"}, {"vertical-align", "+4px"}}, [](auto& s) { EXPECT_EQ(s.vertical_align, web::VerticalAlign::kMiddle); }},
    });
}

TEST(BoxProperties, EdgesBordersRadiusAndShadow) {
    auto edges = [](const int32_t* e) {
        return std::to_string(e[0]) + " " + std::to_string(e[1]) + " " + std::to_string(e[2]) + " " +
               std::to_string(e[3]);
    };
    run({
        {{{"margin", "10% 5px"}}, [&](auto& s) { EXPECT_EQ(edges(s.margin), "0 5 0 5"); }},
        {{{"margin", "auto"}},
         [&](auto& s) {
             EXPECT_EQ(edges(s.margin), "0 0 0 0");
             EXPECT_EQ(s.margin_auto[0] + s.margin_auto[1] + s.margin_auto[2] + s.margin_auto[3], 4);
         }},
        {{{"margin", "1vw"}, {"padding", "2vh"}},
         [&](auto& s) {
             EXPECT_EQ(s.margin[0], 14);
             EXPECT_EQ(s.padding[3], 18);
         }},
        {{{"margin", "1px 2px 3px 4px 5px"}}, [&](auto& s) { EXPECT_EQ(edges(s.margin), "1 2 3 4"); }},
        {{{"margin", "2em"}, {"margin-left", "auto"}},  // em is the parent's 15 px
         [&](auto& s) {
             EXPECT_EQ(edges(s.margin), "30 30 30 0");
             EXPECT_EQ(s.margin_auto[3], 1);
         }},
        {{{"padding-bottom", "2.5px"}, {"padding-top", "-2.5px"}},
         [&](auto& s) { EXPECT_EQ(edges(s.padding), "-3 0 3 0"); }},
        {{{"border", "solid red"}},
         [&](auto& s) {
             EXPECT_EQ(edges(s.border_width), "0 0 0 0");
             EXPECT_EQ(s.border_color, 0xffff0000u);
         }},
        {{{"border-style", "dashed"}}, [&](auto& s) { EXPECT_EQ(edges(s.border_width), "1 1 1 1"); }},
        {{{"border", "thick none"}}, [&](auto& s) { EXPECT_EQ(edges(s.border_width), "0 0 0 0"); }},
        {{{"border-width", "1px 5px"}}, [&](auto& s) { EXPECT_EQ(edges(s.border_width), "5 5 5 5"); }},
        {{{"border", "1px"}, {"border-top", "2px blue"}},
         [&](auto& s) {
             EXPECT_EQ(edges(s.border_width), "2 1 1 1");
             EXPECT_EQ(s.border_color, 0xff0000ffu);
         }},
        {{{"border-left", "3px"}, {"border-color", "red 9px"}},
         [&](auto& s) {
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
             EXPECT_EQ(s.shadow_x * 100 + s.shadow_y * 10 + s.shadow_blur, 24);
             EXPECT_EQ(s.shadow_spread, 0);
             EXPECT_EQ(s.shadow_color, 0x4d000000u);
         }},
        {{{"box-shadow", "1px 1px -3px 2px"}},
         [](auto& s) {
             EXPECT_EQ(s.shadow_blur, 0);
             EXPECT_EQ(s.shadow_spread, 2);
             EXPECT_EQ(s.shadow_color, 0x40000000u);
         }},
        {{{"box-shadow", "1px 1px"}, {"box-shadow", "2px red"}}, [](auto& s) { EXPECT_EQ(s.has_shadow, 0); }},
        {{{"box-shadow", "1px 1px"}, {"box-shadow", "inset 0 0 4px"}}, [](auto& s) { EXPECT_EQ(s.has_shadow, 0); }},
    });
}

TEST(BoxProperties, OpacityReadsNumbersAndKeepsItsValueForAnythingElse) {
    struct Row {
        const char* value;
        float opacity;
    } rows[] = {{"50%", 0.5f}, {"2", 1}, {"-1", 0}, {".25", 0.25f}, {"5e-1", 0.5f}, {"0.3px", 0.3f},
                // Unreadable text keeps the earlier value instead of hiding the element.
                {"abc", 0.5f}, {"", 0.5f}, {"%", 0.5f}, {"e5", 0.5f}};
    for (const Row& r : rows) {
        const web::Style s = applied({{"opacity", ".5"}, {"opacity", r.value}});
        EXPECT_FLOAT_EQ(s.opacity, r.opacity) << r.value;
    }
}

TEST(TextProperties, ColoursFontsAndSizes) {
    const web::Style p60 = parent_with({{"font-size", "60px"}, {"color", "navy"}});
    run({
        {{{"color", "red"}, {"color", "transparent"}}, [](auto& s) { EXPECT_EQ(s.color, 0xffff0000u); }},
        {{{"color", "red"}, {"color", "currentColor"}}, [](auto& s) { EXPECT_EQ(s.color, 0xff000080u); }},
        {{{"font-size", "larger"}}, [](auto& s) { EXPECT_FLOAT_EQ(s.font_size, 72); }},
        {{{"font-size", "100px"}}, [](auto& s) { EXPECT_EQ(s.font_size, 64); }},
        {{{"font-size", "50%"}}, [](auto& s) { EXPECT_EQ(s.font_size, 30); }},
        {{{"font-size", "2vw"}}, [](auto& s) { EXPECT_EQ(s.font_size, 60); }},
        {{{"font-size", "x-large"}}, [](auto& s) { EXPECT_EQ(s.font_size, 22); }},
        {{{"accent-color", "red"}, {"accent-color", "auto"}}, [](auto& s) { EXPECT_EQ(s.accent_color, 0u); }},
        {{{"color", "lime"}, {"accent-color", "currentcolor"}}, [](auto& s) { EXPECT_EQ(s.accent_color, 0xff00ff00u); }},
    },
        p60);
    run({
        {{{"font-weight", "550"}}, [](auto& s) { EXPECT_EQ(s.bold, 0); }},
        {{{"font-weight", "600"}}, [](auto& s) { EXPECT_EQ(s.bold, 1); }},
        {{{"font-weight", "bold"}, {"font-weight", "1001"}}, [](auto& s) { EXPECT_EQ(s.bold, 1); }},
        {{{"font-weight", "600.5"}}, [](auto& s) { EXPECT_EQ(s.bold, 1); }},
        {{{"font-style", "italic"}, {"font-style", "oblique 10deg"}}, [](auto& s) { EXPECT_EQ(s.italic, 0); }},
        {{{"font", "italic bold 12px/1.5 Georgia, serif"}},
         [](auto& s) {
             EXPECT_EQ(s.italic + s.bold, 2);
             EXPECT_EQ(s.font_size, 12);
             EXPECT_EQ(s.line_height_factor, 1.5f);
             EXPECT_EQ(s.line_height, 18);
             EXPECT_EQ(s.font_serif, 1);
         }},
        {{{"font", "12px 100"}},
         [](auto& s) {
             EXPECT_EQ(s.font_size, 100);
             EXPECT_EQ(s.bold, 0);
         }},
        {{{"font", "14px/20px monospace"}},
         [](auto& s) {
             EXPECT_EQ(s.font_size, 14);
             EXPECT_EQ(s.line_height, 20);
             EXPECT_EQ(s.font_monospace, 1);
         }},
        {{{"font", "200px Arial"}},
         [](auto& s) {
             EXPECT_EQ(s.font_size, 15);
             EXPECT_EQ(s.font_arial, 1);
         }},
        {{{"line-height", "1.5"}},
         [](auto& s) {
             EXPECT_EQ(s.line_height, 23);
             EXPECT_EQ(s.line_height_factor, 1.5f);
         }},
        {{{"line-height", "2"}, {"line-height", "20px"}},
         [](auto& s) {
             EXPECT_EQ(s.line_height, 20);
             EXPECT_EQ(s.line_height_factor, 0);
         }},
        {{{"font-size", "14px"}, {"line-height", "150%"}}, [](auto& s) { EXPECT_EQ(s.line_height, 21); }},
        {{{"line-height", "20px"}, {"line-height", "normal"}}, [](auto& s) { EXPECT_EQ(s.line_height, 0); }},
    });
}

TEST(TextProperties, SpacingAlignmentDecorationAndFamilies) {
    const web::Style p20 = parent_with({{"font-size", "20px"}});
    run({
        {{{"letter-spacing", "0.1em"}}, [](auto& s) { EXPECT_FLOAT_EQ(s.letter_spacing, 2); }},
        {{{"letter-spacing", "3px"}, {"letter-spacing", "5%"}}, [](auto& s) { EXPECT_EQ(s.letter_spacing, 0); }},
    },
        p20);
    run({
        {{{"text-align", "end"}}, [](auto& s) { EXPECT_EQ(s.text_align, web::TextAlign::kRight); }},
        {{{"text-align", "justify"}, {"text-align", "middle"}},
         [](auto& s) { EXPECT_EQ(s.text_align, web::TextAlign::kLeft); }},
        {{{"text-decoration", "underline line-through"}},
         [](auto& s) { EXPECT_EQ(s.underline + s.line_through, 2); }},
        {{{"text-decoration", "underline none"}}, [](auto& s) { EXPECT_EQ(s.underline + s.line_through, 0); }},
        {{{"text-decoration", "underline"}, {"text-decoration", "overline red"}},
         [](auto& s) { EXPECT_EQ(s.underline, 1); }},
        {{{"text-transform", "capitalize"}}, [](auto& s) { EXPECT_EQ(s.text_transform, web::TextTransform::kCapitalize); }},
        {{{"white-space", "break-spaces"}}, [](auto& s) { EXPECT_EQ(s.white_space, web::WhiteSpace::kPre); }},
        {{{"white-space", "pre-line"}}, [](auto& s) { EXPECT_EQ(s.white_space, web::WhiteSpace::kPreLine); }},
        {{{"text-overflow", "clip ellipsis"}}, [](auto& s) { EXPECT_EQ(s.text_ellipsis, 1); }},
        {{{"page-break-inside", "avoid-page"}}, [](auto& s) { EXPECT_EQ(s.break_inside_avoid, 1); }},
        {{{"list-style", "square inside none"}}, [](auto& s) { EXPECT_EQ(s.list_marker, 0); }},
        {{{"-webkit-appearance", "none"}}, [](auto& s) { EXPECT_EQ(s.appearance_none, 1); }},
        {{{"font-family", "'Segoe UI', Consolas"}},
         [](auto& s) { EXPECT_EQ(s.font_monospace * 100 + s.font_serif * 10 + s.font_arial, 0); }},
        {{{"font-family", "monospace"}, {"font-family", "Wingdings, serif"}},
         [](auto& s) { EXPECT_EQ(s.font_monospace * 100 + s.font_serif * 10 + s.font_arial, 10); }},
        {{{"font-family", "serif"}, {"font-family", "Wingdings"}}, [](auto& s) { EXPECT_EQ(s.font_serif, 1); }},
        {{{"font-family", "Liberation Sans"}}, [](auto& s) { EXPECT_EQ(s.font_arial, 1); }},
        {{{"font-family", "Noto Sans Mono"}}, [](auto& s) { EXPECT_EQ(s.font_monospace, 1); }},
    });
}

TEST(TextProperties, ContentDecodesStringsAndHoldsAttrReferences) {
    struct Row {
        const char* value;
        std::string text;
        int has;
    } rows[] = {
        {"'a\\41 b'", "aAb", 1},
        {"'x' attr(title)", "x\x01title\x02", 1},
        {"\"\\\"q\\\\\"", "\"q\\", 1},
        {"'\\1F600'", "\xF0\x9F\x98\x80", 1},
        {"'\\0'", "\xEF\xBF\xBD", 1},  // no scalar value
        {"counter(n)", "", 1},
        {"''", "", 1},
        {"'open", "open", 1},
        {"'a' attr(title", "a", 1},
        {"ATTR( Name )", "\x01Name\x02", 1},
    };
    for (const Row& r : rows) {
        const web::Style s = applied({{"content", r.value}});
        EXPECT_EQ(s.content_text, r.text) << r.value;
        EXPECT_EQ(s.has_content, r.has) << r.value;
    }
    const web::Style s = applied({{"content", "'keep'"}, {"content", "none"}});
    EXPECT_EQ(s.content_text, "keep");
    EXPECT_EQ(s.has_content, 0);
    EXPECT_EQ(applied({{"content", "attr(x"}}).has_content, 0);
}

TEST(BackgroundProperties, ColoursGradientsImagesAndReplacedContent) {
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
             EXPECT_EQ(s.has_background, 0);
             EXPECT_EQ(s.background_color, 0xffff0000u);
         }},
        {{{"background", "linear-gradient(to right, #ff0000, #0000ff)"}},
         [](auto& s) {
             EXPECT_EQ(s.gradient_kind, web::GradientKind::kLinear);
             EXPECT_EQ(s.gradient_from, 0xffff0000u);
             EXPECT_EQ(s.gradient_to, 0xff0000ffu);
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
             EXPECT_EQ(s.has_background, 1);
             EXPECT_EQ(s.bg_image, "b.png");
         }},
        {{{"color", "lime"}, {"background-color", "currentcolor"}},
         [](auto& s) { EXPECT_EQ(s.background_color, 0xff00ff00u); }},
        {{{"background-repeat", "repeat-x, no-repeat"}}, [](auto& s) { EXPECT_EQ(s.bg_repeat, web::BgRepeat::kX); }},
        {{{"background-size", "cover"}}, [](auto& s) { EXPECT_EQ(s.bg_size_mode, web::BgSize::kCover); }},
        {{{"background-position", "right 10px bottom 20%"}},
         [](auto& s) {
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

TEST(ApplyHelpers, RoundingAndPixelsSaturateInsteadOfOverflowing) {
    EXPECT_EQ(web::round_half_away(2.5), 3);
    EXPECT_EQ(web::round_half_away(-2.5), -3);
    EXPECT_EQ(web::round_half_away(-2.4), -2);
    EXPECT_EQ(web::round_half_away(1e30), INT32_MAX);
    EXPECT_EQ(web::round_half_away(-1e30), INT32_MIN);
    EXPECT_EQ(web::length_to_px({web::kLengthPercent, 50, 0}, 7), 7);
    EXPECT_EQ(web::length_to_px({web::kLengthVh, 2, 0.5f}, 0), 19);
    EXPECT_EQ(applied({{"margin", "99999999999999999999px"}}).margin[0], INT32_MAX);
}

}  // namespace
