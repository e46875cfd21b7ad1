/*
 * Turns a widget value and what is nested in it into HTML, appended to one growing string.
 * render_widget_html first replaces lazy rows by their column, hands plain strings, lists and
 * markup to the pane, and otherwise picks a writer from a table by the map's "widget" entry.
 * Container writers call html_children, which calls render_widget_html again one level deeper, so
 * the recursion runs through these two. A false result goes straight up through the open
 * containers with its message in err. The pane's action_prefix holds the path of child indexes
 * during this walk, and has its former value again when html_children returns.
 */
#include "ui/web/widget_html.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "text/markup_values.h"
#include "ui/face/face.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/web_pieces.h"
#include "ui/pane_ui/widget_values.h"
#include "ui/web/widget_html_kinds.h"

namespace ovex::userland::velth {

namespace {

constexpr int kMaxDepth = 200;

using KindWriter = bool (*)(HtmlCall&);

// Several kinds may share one writer, which then tells them apart by c.kind: html_box serves
// column, row and card.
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

// The pointer leads into the widget's own map, so it holds while the widget is alive and
// unchanged. A null result covers three cases: not a map, no "widget" entry, or an entry that is
// not a string.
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
        // The rows report a failure through a fresh text: the caller's may
        // hold an older message.
        std::string row_err;
        Value column = lazy_rows(pane, widget, row_err);
        if (!row_err.empty() || column.tag == ValueTag::Nil) {
            err = row_err;
            return false;
        }
        // The depth is passed on unchanged: the lazy wrapper is replaced by its column and does
        // not count as a level of its own.
        return render_widget_html(pane, column, out, err, depth);
    }
    // These values carry no kind, so they must be caught before the kind is dereferenced below.
    if (!kind && (widget.tag == ValueTag::String || widget.tag == ValueTag::List || is_markup_value(widget)))
        return pane.markup_html(widget, out, err, depth);
    if (!kind) {
        err = std::string("a widget (ui.column, ui.text, ...) is expected, got a ") + type_name(widget.tag);
        return false;
    }
    // Depth 200 is still written and 201 is refused, which bounds the stack used by deeply nested
    // widgets.
    if (depth > kMaxDepth) {
        err = "the widgets nest more than 200 deep";
        return false;
    }
    // From here on the widget is known to be a Map, since kind_of found a kind in it; the writers
    // rely on that when they call map_obj without a check.
    const Value* l = widget.map_obj()->find("label");
    const std::string label = l ? l->to_text() : std::string();
    HtmlCall call{pane, widget, *kind, label, out, err, depth};
    for (const KindRow& row : kKinds)
        if (row.kind == *kind) return row.write(call);
    return html_not_written(call);
}

// Returns false so that a caller can pass the result straight back, as the table lookup does.
// Nothing is appended to the output.
bool html_not_written(HtmlCall& c) {
    c.err = "ui." + c.kind + " has no web rendering";
    return false;
}

bool html_children(HtmlCall& c) {
    const Value* children = c.w.map_obj()->find("children");
    // A container without a child list is an empty container, not a failure.
    if (!children || children->tag != ValueTag::List) return true;
    // A copy, because the member is overwritten for each child. With the prefix "p", the second
    // child is written under "p/1" and that child's own first child under "p/1/0".
    const std::string path = c.pane.action_prefix;
    const auto& items = children->as_list();
    for (size_t i = 0; i < items.size(); ++i) {
        c.pane.action_prefix = path + "/" + std::to_string(i);
        if (!render_widget_html(c.pane, items[i], c.out, c.err, c.depth + 1)) {
            // The prefix is put back on failure too, so the pane is not left pointing at a child.
            c.pane.action_prefix = path;
            return false;
        }
    }
    c.pane.action_prefix = path;
    return true;
}

namespace {

bool is_role(const std::string& t, std::initializer_list<const char*> roles) {
    for (const char* r : roles)
        if (t == r) return true;
    return false;
}

}  // namespace

bool html_grid(HtmlCall& c) {
    // A count outside the range is pulled in: 0 gives 1 column and 20 gives 12.
    const int32_t columns = std::clamp(opt_int(c.w, "columns", 2), 1, 12);
    const int32_t min_cell = opt_int(c.w, "min_cell", 0);
    // Fitting by cell width applies when no column count was given. With min_cell 240 a column is
    // at least 240px wide, but min(240px,100%) keeps it from overflowing a narrower grid. In the
    // fixed form, minmax(0,1fr) lets columns shrink below their content, so they stay equally
    // wide.
    const std::string tmpl = !widget_opt(c.w, "columns") && min_cell > 0
                                 ? "repeat(auto-fit,minmax(min(" + std::to_string(min_cell) + "px,100%),1fr))"
                                 : "repeat(" + std::to_string(columns) + ",minmax(0,1fr))";
    std::string cls = "w-grid";
    std::string style = "display:grid;grid-template-columns:" + tmpl + ";gap:" +
                        std::to_string(opt_int(c.w, "gap", 12)) + "px;";
    widget_style_attrs(c.w, cls, style);
    c.out += "<div";
    put_class(c.out, cls);
    put_attr(c.out, "style", style);
    c.out += '>';
    if (!html_children(c)) return false;
    c.out += "</div>";
    return true;
}

// A card takes the column's class but is not a column for the options below: fit, max_width and
// rail are ignored on it.
bool html_box(HtmlCall& c) {
    const bool card = c.kind == "card";
    const bool column = c.kind == "column";
    std::string cls = card ? "w-column w-card" : "w-" + c.kind;
    if (widget_opt_on(c.w, "card")) cls += " w-card";
    std::string style = "gap:" + std::to_string(opt_int(c.w, "gap", card ? 14 : 8)) + "px;padding:" +
                        std::to_string(opt_int(c.w, "pad", card ? 18 : 0)) + "px;";
    if (std::string align = css_safe(map_opt_text(c.w, "align")); !align.empty()) {
        if (align == "end" || align == "right") {
            align = "flex-end";
            // A row gets the alignment without the extra class, since align-items works on its
            // vertical axis.
            if (!(c.kind == "row")) cls += " w-end";
        } else if (align == "start" || align == "left") {
            align = "flex-start";
        }
        style += "align-items:" + align + ";";
    }
    if (std::string justify = css_safe(map_opt_text(c.w, "justify")); !justify.empty())
        style += "justify-content:" + (justify == "between" ? std::string("space-between") : justify) + ";";
    if (std::string bg = css_safe(map_opt_text(c.w, "bg")); !bg.empty()) style += "background:" + bg + ";";
    if (std::string border = css_safe(map_opt_text(c.w, "border")); !border.empty())
        style += "border:" + border + ";";
    if (int32_t r = opt_int(c.w, "radius", 0); r > 0) style += "border-radius:" + std::to_string(r) + "px;";
    if (int32_t v = opt_int(c.w, "width", 0); v > 0) style += "width:" + std::to_string(v) + "px;flex:none;";
    if (int32_t v = opt_int(c.w, "height", 0); v > 0) style += "height:" + std::to_string(v) + "px;";
    const bool grow = widget_opt_on(c.w, "grow");
    // Comes after the width on purpose of order: in CSS the later declaration wins, so grow
    // replaces the "flex:none" that a width has set.
    if (grow) style += "flex:1 1 0;min-width:0;";
    if (column && !grow && widget_opt_on(c.w, "fit")) style += "flex:0 0 auto;";
    // The auto margins centre the column once the pane is wider than the limit, and border-box
    // makes the padding count inside it.
    if (int32_t v = opt_int(c.w, "max_width", 0); v > 0 && column)
        style += "max-width:" + std::to_string(v) +
                 "px;width:100%;margin-left:auto;margin-right:auto;box-sizing:border-box;";
    if (column && widget_opt_on(c.w, "rail")) cls += " w-rail";
    if (std::string dot = css_safe(map_opt_text(c.w, "dot")); !dot.empty()) {
        // A role name becomes a theme variable, "ok" giving "var(--ok)"; other text is used as the
        // colour itself.
        const bool role = is_role(dot, {"ink", "dim", "accent", "ok", "warn", "bad"});
        style += "--dot:" + (role ? "var(--" + dot + ")" : dot) + ";";
        if (dot == "none") cls += " w-nodot";
    }
    widget_style_attrs(c.w, cls, style);
    std::string act;
    if (const Value* on_click = widget_opt(c.w, "on_click"); on_click && is_callable_value(*on_click)) {
        act = c.pane.action_id(*on_click, "the " + c.kind + "'s on_click");
        cls += " w-tappable";
    }
    c.out += "<div";
    put_class(c.out, cls);
    put_style(c.out, style);
    if (!act.empty()) {
        // A div takes no keyboard focus by itself; these attributes let it be focused and have it
        // announced as a button.
        c.out += " role=\"button\" tabindex=\"0\"";
        put_attr(c.out, "data-act", act);
    }
    c.out += '>';
    if (!html_children(c)) return false;
    c.out += "</div>";
    return true;
}

bool html_divider(HtmlCall& c) {
    std::string cls = "w-divider";
    std::string style;
    widget_style_attrs(c.w, cls, style);
    // An hr element has no content, so neither children nor a closing tag follow.
    c.out += "<hr";
    put_class(c.out, cls);
    put_style(c.out, style);
    c.out += '>';
    return true;
}

bool html_text(HtmlCall& c) {
    std::string cls = "w-text";
    // The option names double as class names: bold and mono together give "w-text bold mono".
    for (const char* flag : {"dim", "bold", "mono", "italic"})
        if (widget_opt_on(c.w, flag)) (cls += ' ') += flag;
    std::string style;
    if (int32_t size = opt_int(c.w, "size", 0); size != 0) style += "font-size:" + std::to_string(size) + "px;";
    if (std::string color = css_safe(map_opt_text(c.w, "color")); !color.empty())
        style += is_role(color, {"ok", "warn", "bad", "accent", "dim"}) ? "color:var(--" + color + ");"
                                                                         : "color:" + color + ";";
    if (std::string align = css_safe(map_opt_text(c.w, "align")); !align.empty())
        style += "text-align:" + align + ";";
    // When both are set, grow wins and fit is ignored.
    if (widget_opt_on(c.w, "grow"))
        style += "flex:1 1 0;min-width:0;";
    else if (widget_opt_on(c.w, "fit"))
        style += "flex:none;";
    widget_style_attrs(c.w, cls, style);
    c.out += "<div";
    put_class(c.out, cls);
    put_style(c.out, style);
    c.out += '>';
    c.out += face::html_escape(c.label);
    c.out += "</div>";
    return true;
}

}  // namespace ovex::userland::velth
