// HTML of the table: columns from the specification or the first row,
// sorting by a column the browser picks, row picking and badge cells.
#include <cstdint>
#include <string>
#include <vector>

#include "ui/face/face.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/web_pieces.h"
#include "ui/pane_ui/widget_values.h"
#include "ui/web/widget_html_kinds.h"

namespace ovex::userland::velth {

namespace {

// Appends the escaped text; the common case (valid UTF-8, nothing to
// replace) is copied straight in, which keeps large tables cheap.
void put_text(std::string& out, const std::string& text) {
    bool plain = true;
    for (const char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        if (u >= 0x80 || ch == '&' || ch == '<' || ch == '>' || ch == '"' || ch == '\'') {
            plain = false;
            break;
        }
    }
    if (plain) {
        out += text;
    } else {
        out += face::html_escape(text);
    }
}

void put_attr(std::string& out, const char* name, const std::string& value) {
    out += ' ';
    out += name;
    out += "=\"";
    put_text(out, value);
    out += '"';
}

std::string kept_text(const FacePane& pane, const std::string& id) {
    auto it = pane.web_fields.find(id);
    return it == pane.web_fields.end() ? std::string() : it->second;
}

std::vector<face::ColumnSpec> table_columns(const Value& w, const std::vector<Value>& rows) {
    std::vector<face::ColumnSpec> cols = face::read_columns(map_opt_text(w, "columns"));
    if (!cols.empty() || rows.empty() || rows[0].tag != ValueTag::Map) return cols;
    for (const MapEntry& e : rows[0].map_obj()->entries) {
        if (!e.key.empty() && e.key[0] == '_') continue;
        face::ColumnSpec col;
        col.key = e.key;
        col.title = e.key;
        cols.push_back(std::move(col));
    }
    return cols;
}

const Value* cell_of(const Value& row, const std::string& key) {
    return row.tag == ValueTag::Map ? row.map_obj()->find(key) : nullptr;
}

}  // namespace

bool html_table(HtmlCall& c) {
    const Value* data = c.w.map_obj()->find("data");
    if (!data || data->tag != ValueTag::List) {
        c.err = "ui.table() has no rows";
        return false;
    }
    const std::vector<Value>& rows = data->as_list();
    const std::vector<face::ColumnSpec> cols = table_columns(c.w, rows);
    std::string cls = "w-table", style;
    widget_style_attrs(c.w, cls, style);

    const std::string id = map_opt_text(c.w, "id");
    const bool sortable = !id.empty() && widget_opt_on(c.w, "sort");
    std::string sort_text;
    face::SortState sort;
    if (sortable) {
        sort_text = kept_text(c.pane, id + "@sort");
        sort = face::parse_sort_state(sort_text);
    }
    std::vector<std::size_t> order;
    if (!sort.key.empty()) {
        std::vector<face::SortKey> keys(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Value* v = cell_of(rows[i], sort.key);
            if (!v) continue;
            keys[i].present = 1;
            keys[i].numeric = v->is_number() ? 1 : 0;
            keys[i].number = v->is_number() ? v->to_real() : 0;
            keys[i].text = v->to_text();
        }
        order = face::table_order(keys, sort.descending);
    } else {
        order.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) order[i] = i;
    }

    const std::string key = id.empty() ? std::string() : map_opt_text(c.w, "key");
    std::string act;
    if (const Value* fn = widget_opt(c.w, "on_click"); !key.empty() && fn && is_callable_value(*fn))
        act = c.pane.action_id(*fn, "the table \"" + id + "\"'s on_click");
    const bool pickable = !act.empty();

    std::string& out = c.out;
    const bool wrapped = sortable || pickable;
    if (wrapped) {
        out += "<div class=\"w-tablewrap\"";
        put_attr(out, "data-tid", id);
        if (pickable) put_attr(out, "data-tact", act);
        out += '>';
    }
    out += "<table class=\"";
    out += cls;
    if (sortable) out += " sortable";
    if (pickable) out += " pickable";
    out += '"';
    if (!style.empty()) put_attr(out, "style", style);
    out += "><thead><tr>";
    for (const face::ColumnSpec& col : cols) {
        std::string th_class = col.right ? "r" : "";
        if (sortable && col.key == sort.key) {
            if (!th_class.empty()) th_class += ' ';
            th_class += sort.descending ? "down" : "up";
        }
        out += "<th";
        if (!th_class.empty()) out += " class=\"" + th_class + "\"";
        if (col.width >= 1) out += " style=\"width:" + std::to_string(col.width) + "px\"";
        if (sortable) put_attr(out, "data-sk", col.key);
        out += '>';
        put_text(out, col.title);
        out += "</th>";
    }
    out += "</tr></thead><tbody>";

    const Value* badges = widget_opt(c.w, "badges");
    const MapObj* tones = badges && badges->tag == ValueTag::Map ? badges->map_obj() : nullptr;
    const int32_t limit = static_cast<int32_t>(map_opt_int_or(c.w, "rows", 0));
    std::size_t shown = order.size();
    if (limit >= 1 && static_cast<std::size_t>(limit) < shown) shown = static_cast<std::size_t>(limit);
    for (std::size_t r = 0; r < shown; ++r) {
        const Value& row = rows[order[r]];
        std::string row_key;
        if (pickable) {
            if (const Value* v = cell_of(row, key)) row_key = v->to_text();
        }
        if (row_key.empty()) {
            out += "<tr>";
        } else {
            out += "<tr";
            put_attr(out, "data-rk", row_key);
            out += '>';
        }
        for (const face::ColumnSpec& col : cols) {
            const Value* v = cell_of(row, col.key);
            const std::string text = v ? v->to_text() : std::string();
            if (col.badge && !text.empty()) {
                const Value* t = tones ? tones->find(text) : nullptr;
                const std::string tone = t ? t->to_text() : std::string();
                if (tone == "ok" || tone == "warn" || tone == "bad") {
                    out += "<td><span class=\"w-badge " + tone + "\">";
                } else if (!tone.empty()) {
                    out += "<td><span class=\"w-badge\" style=\"--c:" + css_safe(tone) + "\">";
                } else {
                    out += "<td><span class=\"w-badge\">";
                }
                put_text(out, text);
                out += "</span></td>";
            } else {
                out += col.right ? "<td class=\"r\">" : "<td>";
                put_text(out, text);
                out += "</td>";
            }
        }
        out += "</tr>";
    }
    if (rows.empty()) {
        std::string empty = map_opt_text(c.w, "empty");
        if (empty.empty()) empty = "nothing here";
        out += "<tr><td class=\"empty\" colspan=\"" + std::to_string(cols.empty() ? 1 : cols.size()) + "\">";
        put_text(out, empty);
        out += "</td></tr>";
    }
    out += "</tbody></table>";
    if (wrapped) {
        out += "<input type=\"hidden\"";
        put_attr(out, "data-id", id);
        put_attr(out, "value", kept_text(c.pane, id));
        out += '>';
        if (sortable) {
            out += "<input type=\"hidden\"";
            put_attr(out, "data-id", id + "@sort");
            out += " data-sort=\"1\"";
            put_attr(out, "value", sort_text);
            out += '>';
        }
        out += "</div>";
    }
    return true;
}

}  // namespace ovex::userland::velth
