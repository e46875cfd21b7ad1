#include "ui/web/widget_html.h"

#include <string_view>

#include "text/markup_values.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/web/widget_html_kinds.h"

namespace ovex::userland::velth {

namespace {

constexpr int kMaxDepth = 200;

using KindWriter = bool (*)(HtmlCall&);

struct KindRow {
    std::string_view kind;
    KindWriter write;
};

// Compared in this order, exactly; the first match writes.
constexpr KindRow kKinds[] = {
    {"grid", html_grid},           {"column", html_box},        {"row", html_box},
    {"card", html_box},            {"divider", html_divider},   {"text", html_text},
    {"button", html_button},       {"field", html_field},       {"photo", html_photo},
    {"editable", html_editable},   {"file", html_file},         {"switch", html_switch},
    {"checkbox", html_checkbox},   {"slider", html_slider},     {"tabs", html_tabs},
    {"menu", html_menu},           {"select", html_select},     {"datepicker", html_datepicker},
    {"tile", html_tile},           {"table", html_table},       {"markdown", html_markdown},
    {"heading", html_heading},     {"icon", html_icon},         {"ring", html_ring},
    {"signal", html_signal},       {"badge", html_badge},       {"progress", html_progress},
    {"gauge", html_progress},      {"sparkline", html_chart},   {"chart", html_chart},
    {"plot", html_plot},           {"canvas", html_canvas},
};

const std::string* kind_of(const Value& v) {
    if (v.tag != ValueTag::Map) return nullptr;
    const Value* k = v.map_obj()->find("widget");
    if (!k || k->tag != ValueTag::String) return nullptr;
    return &k->as_string();
}

}  // namespace

bool render_widget_html(FacePane& pane, const Value& widget, std::string& out, std::string& err, int depth) {
    const std::string* kind = kind_of(widget);
    if (kind && *kind == "lazy") {
        Value column = lazy_rows(pane, widget, err);
        if (column.tag == ValueTag::Nil) return false;
        return render_widget_html(pane, column, out, err, depth);
    }
    if (!kind && (widget.tag == ValueTag::String || widget.tag == ValueTag::List || is_markup_value(widget)))
        return pane.markup_html(widget, out, err, depth);
    if (!kind) {
        err = std::string("a widget (ui.column, ui.text, ...) is expected, got a ") + type_name(widget.tag);
        return false;
    }
    if (depth > kMaxDepth) {
        err = "the widgets nest more than 200 deep";
        return false;
    }
    const Value* l = widget.map_obj()->find("label");
    const std::string label = l ? l->to_text() : std::string();
    HtmlCall call{pane, widget, *kind, label, out, err, depth};
    for (const KindRow& row : kKinds)
        if (row.kind == *kind) return row.write(call);
    return html_not_written(call);
}

bool html_not_written(HtmlCall& c) {
    c.err = "ui." + c.kind + " has no web rendering";
    return false;
}

bool html_children(HtmlCall& c) {
    const Value* children = c.w.map_obj()->find("children");
    if (!children || children->tag != ValueTag::List) return true;
    const std::string path = c.pane.action_prefix;
    const auto& items = children->as_list();
    for (size_t i = 0; i < items.size(); ++i) {
        c.pane.action_prefix = path + "/" + std::to_string(i);
        if (!render_widget_html(c.pane, items[i], c.out, c.err, c.depth + 1)) {
            c.pane.action_prefix = path;
            return false;
        }
    }
    c.pane.action_prefix = path;
    return true;
}

// Layout kinds: written with the layout.
bool html_grid(HtmlCall& c) { return html_not_written(c); }
bool html_box(HtmlCall& c) { return html_not_written(c); }
bool html_divider(HtmlCall& c) { return html_not_written(c); }
bool html_text(HtmlCall& c) { return html_not_written(c); }

}  // namespace ovex::userland::velth
