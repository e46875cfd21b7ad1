// The table-structure editor: sub-tabs, the field list and its commands.
#include <string>

#include "ui/painters/painter_kit.h"

namespace ovex::userland::velth::painters {

// Paints from top to bottom: tab strip, column band, field rows, command bar. The strip, the band
// and the bar have fixed heights, and the rows get what is left between them.
Value bi_draw_table_designer(Vm&, Args& a, std::string& err) {
    auto cv = begin_call(a, err, "draw_table_designer", 6,
                         "draw_table_designer wants (cv, x, y, w, h, fields, [selected_idx, active_subtab, is_dark])");
    if (!cv || !want_list(a[5], err, "draw_table_designer")) return make_nil();
    VelthCanvas& c = *cv;
    const double x = num_at(a, 1), y = num_at(a, 2), w = num_at(a, 3), h = num_at(a, 4);
    // Counts from 0, so leaving the argument out selects the first field.
    const int64_t sel = whole_at(a, 6, 0);
    // Has to match a tab name below letter for letter. Any other word leaves every tab inactive.
    const std::string subtab = word_at(a, 7, "Fields");
    const bool dark = flag_at(a, 8);
    const uint32_t bg = pick(dark, 0xff0f172au, 0xffffffffu), lines = pick(dark, 0xff334155u, 0xffcbd5e1u),
                   band = pick(dark, 0xff1e293bu, 0xffe2e8f0u);
    c.fill_rect(x, y, w, h, bg);
    outline_rect(c, x, y, w, h, lines, 1);
    double sx = x + 8;
    for (const char* name : {"Fields", "Indexes", "Foreign Keys", "Triggers", "Options", "SQL Preview"}) {
        const bool active = subtab == name;
        const char* font = active ? "ui_bold" : "ui";
        // Measured in the font the tab is drawn with, since bold may be wider. A 50 px name makes
        // a 66 px tab, and the next one starts 72 px further on.
        const double tw = text_width(name, font, 11);
        c.fill_round_rect(sx, y + 4, tw + 16, 22, 4,
                          active ? pick(dark, 0xff2563ebu, 0xff3b82f6u) : pick(dark, 0xff1e293bu, 0xfff1f5f9u));
        text(c, name, sx + 8, y + 8, active ? 0xffffffffu : pick(dark, 0xff94a3b8u, 0xff64748bu), font, 11);
        sx += tw + 16 + 6;
    }
    c.stroke_line(x, y + 36, x + w, y + 36, lines, 1);
    c.fill_rect(x, y + 36, w, 24, band);
    c.stroke_line(x, y + 60, x + w, y + 60, lines, 1);
    // The header offsets from here on are repeated in the row loop, so a column has to be moved in
    // both places. The key icon sits 2 px, and the two check marks 15 px, to the right of their
    // headings.
    const double cy = y + 41;
    text(c, "#", x + 10, cy, 0xff94a3b8u, "ui", 11);
    text(c, "Key", x + 34, cy, 0xff94a3b8u, "ui", 11);
    text(c, "Field Name", x + 70, cy, 0xfff8fafcu, "ui_bold", 11);
    text(c, "Type", x + 210, cy, 0xfff8fafcu, "ui_bold", 11);
    text(c, "Length", x + 310, cy, 0xff94a3b8u, "ui", 11);
    text(c, "Not Null", x + 380, cy, 0xff94a3b8u, "ui", 11);
    text(c, "Auto Inc", x + 450, cy, 0xff94a3b8u, "ui", 11);
    text(c, "Default", x + 530, cy, 0xff94a3b8u, "ui", 11);
    text(c, "Comment", x + 630, cy, 0xff94a3b8u, "ui", 11);
    const auto& fields = a[5].as_list();
    double ry = y + 60;
    // The 34 px are the 30 px command bar and 4 px of air. With h 200, rows start at 60, 82, 104
    // and 126. One at 148 would end at 170, past 166, so it and the rest are left out.
    for (size_t i = 0; i < fields.size() && ry + 22 <= y + h - 34; ++i, ry += 22) {
        const Value& f = fields[i];
        // These starting values also stand for a field given as plain text, which supplies just
        // its name: it shows as VARCHAR, 255, not null.
        std::string name, type = "VARCHAR", length = "255", def, comment;
        bool pk = false, not_null = true, auto_inc = false;
        if (is_map(f)) {
            name = field_text(f, "name", "");
            type = field_text(f, "type", "VARCHAR");
            length = field_text(f, "length", "255");
            pk = field_flag(f, "pk", false);
            not_null = field_flag(f, "not_null", true);
            auto_inc = field_flag(f, "auto_inc", false);
            def = field_text(f, "default", "");
            comment = field_text(f, "comment", "");
        } else {
            name = f.to_text();
        }
        const bool is_sel = static_cast<int64_t>(i) == sel;
        // Selection wins over the stripes, which tint the odd indexes. The row is inset by 1 px on
        // each side to keep the panel's outline visible.
        c.fill_rect(x + 1, ry, w - 2, 22, is_sel ? pick(dark, 0xff1e3a8au, 0xffdbeafeu) : (i % 2 ? pick(dark, 0xff1e293bu, 0xfff8fafcu) : bg));
        const double ty = ry + 4;
        text(c, std::to_string(i + 1), x + 10, ty, 0xff94a3b8u, "ui", 11);
        if (pk) paint_canvas_icon(c, x + 36, ty, 14, "key", 0xffeab308u);
        text(c, name, x + 70, ty, pick(dark, 0xffffffffu, 0xff0f172au), is_sel ? "ui_bold" : "ui", 12);
        text(c, type, x + 210, ty, 0xff38bdf8u, "ui_bold", 11);
        text(c, length, x + 310, ty, 0xffcbd5e1u, "ui", 11);
        text(c, not_null ? "[x]" : "[ ]", x + 395, ty, not_null ? 0xff22c55eu : 0xff64748bu, "ui", 11);
        text(c, auto_inc ? "[x]" : "[ ]", x + 465, ty, auto_inc ? 0xff22c55eu : 0xff64748bu, "ui", 11);
        text(c, def, x + 530, ty, 0xff94a3b8u, "ui", 11);
        // As the last column, the comment takes the width that remains and stops 10 px before the
        // right edge.
        text_fit(c, comment, x + 630, ty, w - 640, 0xff64748bu, "ui", 11);
        c.stroke_line(x, ry + 22, x + w, ry + 22, lines, 1);
    }
    // The bar hangs from the bottom edge, so it keeps its place however few rows there are.
    c.fill_rect(x, y + h - 30, w, 30, band);
    c.stroke_line(x, y + h - 30, x + w, y + h - 30, lines, 1);
    text(c, "+ Add Field   - Delete Field   ^ Move Up   v Move Down   |   [Save Table]", x + 12, y + h - 22,
         pick(dark, 0xff38bdf8u, 0xff0284c7u), "ui_bold", 11);
    return a[0];
}

}  // namespace ovex::userland::velth::painters
