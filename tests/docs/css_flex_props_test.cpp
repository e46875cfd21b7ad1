// The flex, grid and alignment properties: what each declaration leaves in
// the computed style, shorthands included.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "docs/css/apply.h"
#include "docs/css/style.h"

namespace web = ovex::userland::web;

namespace {

web::Style applied(const std::vector<std::pair<std::string, std::string>>& decls, float parent_font = 15) {
    web::Style parent;
    parent.font_size = parent_font;
    web::Style s;
    for (const auto& [n, v] : decls) web::apply_property(s, {n, v, 0}, parent);
    return s;
}

struct PropRow {
    const char* what;
    std::vector<std::pair<std::string, std::string>> decls;
    std::function<bool(const web::Style&)> holds;
};

TEST(FlexGridProperties, DeclarationsSetTheirFields) {
    using S = const web::Style&;
    auto len = [](const web::CssLength& l, uint8_t kind, float value) { return l.kind == kind && l.value == value; };
    const PropRow rows[] = {
        {"flex: 1", {{"flex", "1"}},
         [&](S s) { return s.flex_grow == 1 && s.flex_shrink == 1 && len(s.flex_basis, web::kLengthPx, 0) && !s.flex_none; }},
        {"flex: 2 3", {{"flex", "2 3"}}, [](S s) { return s.flex_grow == 2 && s.flex_shrink == 3; }},
        {"flex: 1 30%", {{"flex", "1 30%"}},
         [&](S s) { return s.flex_grow == 1 && s.flex_shrink == 1 && len(s.flex_basis, web::kLengthPercent, 30); }},
        {"flex: 10px", {{"flex", "10px"}},
         [&](S s) { return s.flex_grow == 0 && s.flex_shrink == 1 && len(s.flex_basis, web::kLengthPx, 10); }},
        {"flex: none", {{"flex", "none"}},
         [](S s) { return s.flex_grow == 0 && s.flex_shrink == 0 && s.flex_basis.kind == web::kLengthNone && s.flex_none; }},
        {"flex: auto", {{"flex", "auto"}},
         [](S s) { return s.flex_grow == 1 && s.flex_shrink == 1 && s.flex_basis.kind == web::kLengthNone; }},
        {"flex-grow clears flex_none", {{"flex", "none"}, {"flex-grow", "1"}},
         [](S s) { return s.flex_grow == 1 && !s.flex_none; }},
        {"the shorthand takes a negative factor", {{"flex", "-1"}}, [](S s) { return s.flex_grow == -1; }},
        {"flex-grow refuses one", {{"flex-grow", "2"}, {"flex-grow", "-1"}}, [](S s) { return s.flex_grow == 2; }},
        {"flex-basis: 2em under 20 px", {{"flex-basis", "2em"}}, [&](S s) { return len(s.flex_basis, web::kLengthPx, 40); }},
        {"flex-direction: row-reverse", {{"flex-direction", "row-reverse"}},
         [](S s) { return !s.flex_column && s.flex_reverse; }},
        {"flex-direction: sideways", {{"flex-direction", "column"}, {"flex-direction", "sideways"}},
         [](S s) { return !s.flex_column && !s.flex_reverse; }},
        {"flex-flow: column wrap-reverse", {{"flex-flow", "column wrap-reverse"}},
         [](S s) { return s.flex_column && !s.flex_reverse && s.flex_wrap && s.flex_wrap_reverse; }},
        {"flex-flow: row-reverse nowrap", {{"flex-flow", "row-reverse nowrap"}},
         [](S s) { return !s.flex_column && s.flex_reverse && !s.flex_wrap; }},
        {"flex-wrap: wrap", {{"flex-wrap", "wrap"}}, [](S s) { return s.flex_wrap && !s.flex_wrap_reverse; }},
        {"order: 2.9", {{"order", "2.9"}}, [](S s) { return s.order == 2; }},
        {"order: -2.9", {{"order", "-2.9"}}, [](S s) { return s.order == -2; }},
        {"order: 1e9 stops at the e", {{"order", "1e9"}}, [](S s) { return s.order == 1; }},
        {"order: 9999999 is clamped", {{"order", "9999999"}}, [](S s) { return s.order == 100000; }},
        {"align-self: auto changes nothing", {{"align-self", "center"}, {"align-self", "auto"}},
         [](S s) { return s.align_self == web::Align::kCenter; }},
        {"justify-items: left", {{"justify-items", "left"}}, [](S s) { return s.justify_items == web::Align::kStart; }},
        {"align-items: baseline and end", {{"align-items", "last"}, {"justify-self", "self-end"}},
         [](S s) { return s.align_items == web::Align::kBaseline && s.justify_self == web::Align::kEnd; }},
        {"place-items: center end", {{"place-items", "center end"}},
         [](S s) { return s.align_items == web::Align::kCenter && s.justify_items == web::Align::kEnd; }},
        {"place-self: start", {{"place-self", "start"}},
         [](S s) { return s.align_self == web::Align::kStart && s.justify_self == web::Align::kStart; }},
        {"place-content: space-between center", {{"place-content", "space-between center"}},
         [](S s) {
             return s.align_content == web::AlignContent::kSpaceBetween &&
                    s.justify_content == web::JustifyContent::kCenter;
         }},
        {"justify-content: space-evenly, then nonsense", {{"justify-content", "space-evenly"}, {"justify-content", "x"}},
         [](S s) { return s.justify_content == web::JustifyContent::kSpaceEvenly; }},
        {"align-content: stretch", {{"align-content", "end"}, {"align-content", "stretch"}},
         [](S s) { return s.align_content == web::AlignContent::kNormal; }},
        {"gap: 10px 20px", {{"gap", "10px 20px"}}, [](S s) { return s.row_gap == 10 && s.column_gap == 20; }},
        {"gap: 1em under 16 px", {{"gap", "1em"}}, [](S s) { return s.row_gap == 16 && s.column_gap == 16; }},
        {"gap: 5%", {{"gap", "5%"}}, [](S s) { return s.row_gap == 0 && s.column_gap == 0; }},
        {"column-gap alone", {{"grid-column-gap", "7px"}}, [](S s) { return s.column_gap == 7 && s.row_gap == 0; }},
        {"grid-template with a slash", {{"grid-template", "repeat(2, 1fr) / auto 1fr"}},
         [](S s) { return s.grid_template_rows == "repeat(2, 1fr)" && s.grid_template_columns == "auto 1fr"; }},
        {"grid-template without one keeps the columns",
         {{"grid-template-columns", "1fr"}, {"grid-template", "100px 1fr"}},
         [](S s) { return s.grid_template_rows == "100px 1fr" && s.grid_template_columns == "1fr"; }},
        {"grid-template: none", {{"grid-template", "1fr / 1fr"}, {"grid-template", "none"}},
         [](S s) { return s.grid_template_rows.empty() && s.grid_template_columns.empty(); }},
        {"area names keep their case, lines are lower-cased",
         {{"grid-template-areas", "\"Head Head\""}, {"grid-area", "Head"}, {"grid-column", "SPAN 2"}},
         [](S s) { return s.grid_template_areas == "\"Head Head\"" && s.grid_area == "Head" && s.grid_column == "span 2"; }},
    };
    for (const PropRow& r : rows) {
        const float parent_font = std::string(r.what).find("16 px") != std::string::npos   ? 16
                                  : std::string(r.what).find("20 px") != std::string::npos ? 20
                                                                                           : 15;
        EXPECT_TRUE(r.holds(applied(r.decls, parent_font))) << r.what;
    }
}

TEST(FlexGridProperties, WideKeywordsCopyTheFamilysFields) {
    web::Style parent;
    web::apply_property(parent, {"flex", "2 3 40px", 0}, web::Style{});
    web::apply_property(parent, {"gap", "4px 6px", 0}, web::Style{});
    web::Style s;
    web::apply_property(s, {"flex", "inherit", 0}, parent);
    web::apply_property(s, {"gap", "inherit", 0}, parent);
    EXPECT_EQ(s.flex_grow, 2);
    EXPECT_EQ(s.flex_shrink, 3);
    EXPECT_EQ(s.flex_basis.value, 40);
    EXPECT_EQ(s.row_gap, 4);
    EXPECT_EQ(s.column_gap, 6);
    web::apply_property(s, {"flex", "initial", 0}, parent);
    EXPECT_EQ(s.flex_grow, 0);
    EXPECT_EQ(s.flex_shrink, 1);
}

}  // namespace
