// Menu, tab, tool and status bars, and the window frame.
#include <algorithm>
#include <cmath>

#include "ui/painters/painter_kit.h"

namespace ovex::userland::velth::painters {

// Lays the items out from left to right on a bar 24 high and returns the canvas. The canvas check
// comes first, so a[4] is looked at only after begin_call has accepted the arguments.
Value bi_draw_menu_bar(Vm&, Args& a, std::string& err) {
    auto cv = begin_call(a, err, "draw_menu_bar", 5, "draw_menu_bar wants (cv, x, y, w, items, [active_idx, is_dark])");
    if (!cv || !want_list(a[4], err, "draw_menu_bar")) return make_nil();
    VelthCanvas& c = *cv;
    const double x = num_at(a, 1), y = num_at(a, 2), w = num_at(a, 3);
    // The default of -1 matches no index, so without this argument no item is highlighted.
    const int64_t active = whole_at(a, 5, -1);
    const bool dark = flag_at(a, 6);
    const uint32_t pill = pick(dark, 0xff334155u, 0xffcbd5e1u);
    c.fill_rect(x, y, w, 24, pick(dark, 0xff1e293bu, 0xffe2e8f0u));
    c.stroke_line(x, y + 24, x + w, y + 24, pill, 1);
    double cursor = x + 10;
    const auto& items = a[4].as_list();
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string t = items[i].to_text();
        // Measured in the regular font even for the active item, which is drawn bold, so the other
        // items do not move when the highlight does. The 18 is 9 of padding on each side: a text
        // 40 wide takes 58, and the next item starts 64 further on.
        const double iw = text_width(t, "ui", 12) + 18;
        if (static_cast<int64_t>(i) == active) {
            c.fill_round_rect(cursor, y + 2, iw, 20, 4, pill);
            text(c, t, cursor + 9, y + 4, pick(dark, 0xffffffffu, 0xff0f172au), "ui_bold", 12);
        } else {
            text(c, t, cursor + 9, y + 4, pick(dark, 0xffcbd5e1u, 0xff334155u), "ui", 12);
        }
        cursor += iw + 6;
    }
    return a[0];
}

// Tabs sit side by side with no gap, each as wide as its title needs; w sizes only the background
// and the line below. Unlike the menu bar, the first tab is active by default.
Value bi_draw_tab_bar(Vm&, Args& a, std::string& err) {
    auto cv = begin_call(a, err, "draw_tab_bar", 5, "draw_tab_bar wants (cv, x, y, w, tabs, [active_idx, is_dark])");
    if (!cv || !want_list(a[4], err, "draw_tab_bar")) return make_nil();
    VelthCanvas& c = *cv;
    const double x = num_at(a, 1), y = num_at(a, 2), w = num_at(a, 3);
    const int64_t active_idx = whole_at(a, 5, 0);
    const bool dark = flag_at(a, 6);
    const uint32_t lines = pick(dark, 0xff334155u, 0xffcbd5e1u), title_c = pick(dark, 0xff94a3b8u, 0xff64748bu);
    c.fill_rect(x, y, w, 30, pick(dark, 0xff0b1120u, 0xffe2e8f0u));
    c.stroke_line(x, y + 30, x + w, y + 30, lines, 1);
    double cursor = x;
    const auto& tabs = a[4].as_list();
    for (size_t i = 0; i < tabs.size(); ++i) {
        const Value& t = tabs[i];
        // A tab may be a plain string or a map. Any other value keeps these defaults, so it still
        // takes up a tab with the table icon and an empty title, and the indices stay in step with
        // the list.
        std::string title, icon = "table";
        bool dirty = false;
        if (t.tag == ValueTag::String) {
            title = t.as_string();
        } else if (is_map(t)) {
            title = field_text(t, "title", "");
            icon = field_text(t, "icon", "table");
            dirty = field_flag(t, "dirty", false);
        }
        const bool active = static_cast<int64_t>(i) == active_idx;
        const char* font = active ? "ui_bold" : "ui";
        // Measured in the font it is drawn with, so a tab changes width when it becomes active and
        // moves those after it. The 48 leaves 26 before the title and 22 after: a title 60 wide
        // makes a tab of 108, with the title ending at 86 and the close icon at 90 to 100.
        const double tabw = text_width(title, font, 12) + 48;
        c.fill_rect(cursor, y + 2, tabw, 28, active ? pick(dark, 0xff1e293bu, 0xfff8fafcu) : pick(dark, 0xff0f172au, 0xffcbd5e1u));
        c.stroke_line(cursor + tabw, y + 2, cursor + tabw, y + 30, lines, 1);
        // Starts at y, two pixels above the tab body, and is drawn after it so the accent stays on
        // top.
        if (active) c.fill_rect(cursor, y, tabw, 3, 0xff38bdf8u);
        paint_canvas_icon(c, cursor + 8, y + 7, 14, icon, active ? 0xff38bdf8u : title_c);
        text(c, title, cursor + 26, y + 6, active ? pick(dark, 0xffffffffu, 0xff0f172au) : title_c, font, 12);
        // The dot for unsaved changes takes the place of the close icon, so a dirty tab shows no
        // close mark.
        if (dirty) c.fill_circle(cursor + tabw - 12, y + 15, 3.5, 0xfff59e0bu);
        else paint_canvas_icon(c, cursor + tabw - 18, y + 9, 10, "close", pick(dark, 0xff64748bu, 0xff94a3b8u));
        cursor += tabw;
    }
    return a[0];
}

// Draws a row of buttons and separators on a bar 42 high. The active tool is found by id, not by
// position as in the menu and tab bars.
Value bi_draw_toolbar(Vm&, Args& a, std::string& err) {
    auto cv = begin_call(a, err, "draw_toolbar", 5, "draw_toolbar wants (cv, x, y, w, tools, [active_id, is_dark])");
    if (!cv || !want_list(a[4], err, "draw_toolbar")) return make_nil();
    VelthCanvas& c = *cv;
    const double x = num_at(a, 1), y = num_at(a, 2), w = num_at(a, 3);
    const std::string active_id = word_at(a, 5, "");
    const bool dark = flag_at(a, 6);
    const uint32_t lines = pick(dark, 0xff334155u, 0xffcbd5e1u);
    c.fill_rect(x, y, w, 42, pick(dark, 0xff1e293bu, 0xfff1f5f9u));
    c.stroke_line(x, y + 42, x + w, y + 42, lines, 1);
    double cursor = x + 8;
    for (const Value& t : a[4].as_list()) {
        // A plain string serves as id, label and icon name at once. A map fills each on its own,
        // and a missing field stays empty.
        std::string id, label, icon;
        if (t.tag == ValueTag::String) {
            id = label = icon = t.as_string();
        } else if (is_map(t)) {
            id = field_text(t, "id", "");
            label = field_text(t, "label", "");
            icon = field_text(t, "icon", "");
        }
        // An id of "|" draws a vertical line and moves on by 10. The continue matters, because the
        // code below would draw it as a button too.
        if (id == "|") {
            c.stroke_line(cursor + 4, y + 8, cursor + 4, y + 34, lines, 1);
            cursor += 10;
            continue;
        }
        const double tw = text_width(label, "ui", 12);
        // With an icon the label starts at 26 and has 8 after it, 34 in all; without one it has 9
        // on each side.
        const double bw = icon.empty() ? tw + 18 : tw + 34;
        // The empty check keeps tools without an id from lighting up when no active id was given.
        const bool active = !active_id.empty() && active_id == id;
        if (active) c.fill_round_rect(cursor, y + 4, bw, 34, 5, pick(dark, 0xff2563ebu, 0xff3b82f6u));
        const uint32_t icon_c = active ? 0xffffffffu : pick(dark, 0xff38bdf8u, 0xff0284c7u);
        const uint32_t label_c = active ? 0xffffffffu : pick(dark, 0xff94a3b8u, 0xff475569u);
        const char* font = active ? "ui_bold" : "ui";
        if (!icon.empty()) {
            paint_canvas_icon(c, cursor + 6, y + 13, 16, icon, icon_c);
            text(c, label, cursor + 26, y + 13, label_c, font, 12);
        } else {
            text(c, label, cursor + 9, y + 13, label_c, font, 12);
        }
        cursor += bw + 6;
    }
    return a[0];
}

// Fills the bar from the left with a status dot, the host and the database, each placed by the
// measured width of the text before it. The encoding is pinned to the right, and the query stats
// get the space between.
Value bi_draw_status_bar(Vm&, Args& a, std::string& err) {
    auto cv = begin_call(a, err, "draw_status_bar", 9,
                         "draw_status_bar wants (cv, x, y, w, h, host_info, db_info, query_stats, encoding, "
                         "[is_connected, is_dark])");
    if (!cv) return make_nil();
    VelthCanvas& c = *cv;
    const double x = num_at(a, 1), y = num_at(a, 2), w = num_at(a, 3), h = num_at(a, 4);
    const bool connected = flag_at(a, 9), dark = flag_at(a, 10);
    const uint32_t lines = pick(dark, 0xff334155u, 0xffcbd5e1u), muted = pick(dark, 0xff94a3b8u, 0xff475569u);
    c.fill_rect(x, y, w, h, pick(dark, 0xff0b1120u, 0xffe2e8f0u));
    c.stroke_line(x, y, x + w, y, lines, 1);
    c.fill_circle(x + 12, y + h * 0.5, 4, connected ? 0xff10b981u : 0xffef4444u);
    const std::string host = text_at(a, 5), db = "DB: " + text_at(a, 6);
    text(c, host, x + 24, y + 4, pick(dark, 0xffffffffu, 0xff0f172au), "ui_bold", 11);
    // The divider stands 14 after the host text, measured in the same bold font that drew it. With
    // x at 0 and a host 60 wide it falls at 98, and the database text starts at 110.
    const double dx = x + 24 + text_width(host, "ui_bold", 11) + 14;
    c.stroke_line(dx, y + 4, dx, y + h - 4, lines, 1);
    text(c, db, dx + 12, y + 4, pick(dark, 0xff38bdf8u, 0xff0284c7u), "ui_bold", 11);
    const double dx2 = dx + 12 + text_width(db, "ui_bold", 11) + 14;
    c.stroke_line(dx2, y + 4, dx2, y + h - 4, lines, 1);
    // The 106 keeps clear the 90 used by the encoding plus a gap of 16. With x at 0, w at 800 and
    // dx2 at 250, the stats start at 262 and get 432, ending at 694, while the encoding starts at
    // 710.
    text_fit(c, text_at(a, 7), dx2 + 12, y + 4, w - (dx2 + 12 - x) - 106, muted, "ui", 11);
    text(c, text_at(a, 8), x + w - 90, y + 4, muted, "ui", 11);
    return a[0];
}

// Paints from back to front: shadow, body, outline, title bar, buttons, text. Each layer covers
// part of the one before, so the order matters.
Value bi_draw_window_frame(Vm&, Args& a, std::string& err) {
    auto cv = begin_call(a, err, "draw_window_frame", 6,
                         "draw_window_frame wants (cv, x, y, w, h, title, [subtitle, is_dark])");
    if (!cv) return make_nil();
    VelthCanvas& c = *cv;
    const double x = num_at(a, 1), y = num_at(a, 2), w = num_at(a, 3), h = num_at(a, 4);
    const std::string title = text_at(a, 5), subtitle = word_at(a, 6, "");
    const bool dark = flag_at(a, 7);
    const uint32_t outline = pick(dark, 0xff334155u, 0xffcbd5e1u), bar = pick(dark, 0xff1e293bu, 0xffe2e8f0u);
    // Four translucent rings, growing the frame by 4.8, 3.6, 2.4 and 1.2 on each side and shifted
    // 4 down. They overlap, so the shadow is darkest close to the frame and fades outwards.
    for (int n = 8; n >= 2; n -= 2) {
        const double s = n * 0.6;
        c.fill_round_rect(x - s, y + 4 - s, w + 2 * s, h + 2 * s, s + 10, 0x14000000u);
    }
    c.fill_round_rect(x, y, w, h, 10, pick(dark, 0xff0f172au, 0xfff8fafcu));
    outline_round_rect(c, x, y, w, h, 10, outline, 1);
    c.fill_round_rect(x, y, w, 36, 10, bar);
    // The rounded bar above also rounds its lower corners; this strip fills them in so the bar
    // meets the body with a straight edge.
    c.fill_rect(x, y + 28, w, 8, bar);
    c.stroke_line(x, y + 32, x + w, y + 32, outline, 1);
    c.fill_circle(x + 16, y + 16, 5, 0xffef4444u);
    c.fill_circle(x + 32, y + 16, 5, 0xfff59e0bu);
    c.fill_circle(x + 48, y + 16, 5, 0xff10b981u);
    text(c, title, x + 68, y + 8, pick(dark, 0xfff8fafcu, 0xff0f172au), "ui_bold", 13);
    // The subtitle's position comes from the title's width, so the measuring font and size must
    // match those used to draw the title.
    if (!subtitle.empty())
        text(c, "\xE2\x80\x94 " + subtitle, x + 68 + text_width(title, "ui_bold", 13) + 8, y + 9,
             pick(dark, 0xff94a3b8u, 0xff64748bu), "ui", 12);
    return a[0];
}

}  // namespace ovex::userland::velth::painters
