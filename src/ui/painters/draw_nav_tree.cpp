// The object browser: a search box over a scrolled list of tree rows.
#include <cstring>

#include "ui/painters/painter_kit.h"

namespace ovex::userland::velth::painters {

namespace {

// One row type's look: whether it gets an expander arrow, which icon name goes to
// paint_canvas_icon, and the icon's colour with alpha in the top byte. The icon pointers refer to
// string literals, so they stay valid after kind_of returns.
struct NodeKind {
    bool chevron;
    const char* icon;
    uint32_t color;
};

// The compares are exact and case-sensitive. An unknown type falls through to the table look
// without a chevron, so "Server" is drawn as a table.
NodeKind kind_of(const std::string& t) {
    if (t == "server" || t == "connection") return {true, "server", 0xff10b981u};
    if (t == "database") return {true, "database", 0xff38bdf8u};
    if (t == "folder") return {true, "folder", 0xfffcd34du};
    if (t == "view") return {false, "view", 0xffa855f7u};
    if (t == "function" || t == "routine" || t == "fx") return {false, "function", 0xfff59e0bu};
    if (t == "key" || t == "index") return {false, "key", 0xffeab308u};
    if (t == "query") return {false, "query", 0xff34d399u};
    return {false, "table", 0xff60a5fau};
}

}  // namespace

// Paints the whole panel afresh from its arguments: background, search box, then the rows in view.
// Selection and scroll belong to the caller.
Value bi_draw_nav_tree(Vm&, Args& a, std::string& err) {
    auto cv = begin_call(a, err, "draw_nav_tree", 6,
                         "draw_nav_tree wants (cv, x, y, w, h, nodes, [selected_id, scroll_y, is_dark])");
    // a[5] is looked at only once begin_call has succeeded.
    if (!cv || !want_list(a[5], err, "draw_nav_tree")) return make_nil();
    VelthCanvas& c = *cv;
    const double x = num_at(a, 1), y = num_at(a, 2), w = num_at(a, 3), h = num_at(a, 4);
    const std::string selected = word_at(a, 6, "");
    const double scroll = num_at(a, 7);
    const bool dark = flag_at(a, 8);
    const uint32_t edge = pick(dark, 0xff334155u, 0xffcbd5e1u), muted = pick(dark, 0xff64748bu, 0xff94a3b8u);
    c.fill_rect(x, y, w, h, pick(dark, 0xff0f172au, 0xfff8fafcu));
    c.stroke_line(x + w, y, x + w, y + h, edge, 1);
    c.fill_round_rect(x + 8, y + 8, w - 16, 28, 5, pick(dark, 0xff1e293bu, 0xffffffffu));
    outline_round_rect(c, x + 8, y + 8, w - 16, 28, 5, edge, 1);
    paint_canvas_icon(c, x + 14, y + 14, 14, "search", muted);
    text(c, "Search objects...", x + 34, y + 14, muted, "ui", 12);
    const auto& nodes = a[5].as_list();
    for (size_t i = 0; i < nodes.size(); ++i) {
        // The list starts 44 px down: 8 of margin, the 28 px box and 8 below it. With y 0 and
        // scroll 30, row 2 has its top at 44 - 30 + 48 = 62.
        const double ry = y + 44 - scroll + 24 * static_cast<double>(i);
        // Rows only go downwards, so the first one to cross the bottom edge ends the loop, while a
        // row above the list is merely skipped.
        if (ry + 24 > y + h) break;
        if (ry + 24 < y + 44) continue;
        const Value& n = nodes[i];
        std::string id, label, type = "table", badge;
        int64_t level = 0;
        bool expanded = false;
        if (is_map(n)) {
            id = field_text(n, "id", "");
            label = field_text(n, "label", "");
            type = field_text(n, "type", "table");
            level = field_whole(n, "level", 0);
            expanded = field_flag(n, "expanded", false);
            badge = field_text(n, "badge", "");
        } else {
            id = label = n.to_text();
        }
        // Without the empty test, rows that have no id would all light up when nothing is
        // selected.
        const bool sel = !selected.empty() && selected == id;
        if (sel) c.fill_round_rect(x + 4, ry, w - 8, 24, 4, pick(dark, 0xff1e3a8au, 0xffdbeafeu));
        const NodeKind k = kind_of(type);
        // At level 2 the chevron is at x + 42, the icon at x + 58 and the label at x + 78. The
        // chevron's slot is kept when there is none, so siblings line up.
        const double ix = x + 10 + static_cast<double>(level) * 16;
        if (k.chevron)
            paint_canvas_icon(c, ix, ry + 5, 14, expanded ? "chevron_down" : "chevron_right",
                              pick(dark, 0xff94a3b8u, 0xff64748bu));
        paint_canvas_icon(c, ix + 16, ry + 4, 16, k.icon, k.color);
        const double lx = ix + 36;
        double pw = 0, reserve = 0;
        if (!badge.empty()) {
            // The pill has 6 px of padding on each side. With w 240 and pw 30 the label must end
            // by x + 190, and the pill spans x + 202 to x + 232.
            pw = text_width(badge, "ui", 10) + 12;
            reserve = pw + 12;
        }
        if (sel) text_fit(c, label, lx, ry + 4, w - (lx - x) - reserve - 8, pick(dark, 0xffffffffu, 0xff1e40afu), "ui_bold", 12);
        else text_fit(c, label, lx, ry + 4, w - (lx - x) - reserve - 8, pick(dark, 0xffcbd5e1u, 0xff334155u), "ui", 12);
        if (!badge.empty()) {
            c.fill_round_rect(x + w - pw - 8, ry + 3, pw, 16, 4, pick(dark, 0xff1e293bu, 0xffe2e8f0u));
            text(c, badge, x + w - pw - 2, ry + 4, pick(dark, 0xff94a3b8u, 0xff64748bu), "ui", 10);
        }
    }
    return a[0];
}

}  // namespace ovex::userland::velth::painters
