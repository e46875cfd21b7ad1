// The result grid: header, numbered rows, selection, dirty cells, an
// in-place editor and a pager footer.
#include <algorithm>
#include <string>

#include "ui/painters/painter_kit.h"

namespace ovex::userland::velth::painters {

namespace {

// Paints a scrollable table in one pass from plain script values, keeping no state between calls.
// Column specs are first turned into Column records, whose widths then place both the header and
// the cells, so the two stay aligned under the same horizontal scroll. Rows have a fixed height
// and are placed by index, and rows or columns outside the view are skipped. A cell under edit is
// drawn as an editor instead of its normal content. The footer comes last, and the canvas argument
// is handed back.
struct Column {
    std::string name;  // as the header shows it
    std::string key;   // as dirty-cell keys name it
    std::string type;
    double width;
};

// Accepts a bare string or a map. Anything else, or a map without a name, keeps a blank header and
// the key "col_" plus its index, so the fourth column would be "col_3".
Column column_of(const Value& v, size_t i) {
    Column col{"", "col_" + std::to_string(i), "VARCHAR", 120};
    if (v.tag == ValueTag::String) {
        col.name = col.key = v.as_string();
    } else if (is_map(v)) {
        if (field(v, "name")) col.name = col.key = field_text(v, "name", "");
        col.type = field_text(v, "type", "VARCHAR");
        col.width = field_num(v, "width", 120);
    }
    return col;
}

}  // namespace

// Selection, editing and dirty keys count rows and columns from 0, though the painted row numbers
// start at 1.
Value bi_draw_data_grid(Vm&, Args& a, std::string& err) {
    auto cv = begin_call(a, err, "draw_data_grid", 7,
                         "draw_data_grid wants (cv, x, y, w, h, columns, rows, [selected_row, selected_col, sort_col, "
                         "sort_asc, scroll_x, scroll_y, page_info, is_dark, dirty_cells, editing_cell])");
    if (!cv || !want_list(a[5], err, "draw_data_grid (columns)") || !want_list(a[6], err, "draw_data_grid (rows)"))
        return make_nil();
    VelthCanvas& c = *cv;
    const double x = num_at(a, 1), y = num_at(a, 2), w = num_at(a, 3), h = num_at(a, 4);
    // -1 stands for no selection; row and column indexes start at 0, so it matches nothing.
    const int64_t sel_row = whole_at(a, 7, -1), sel_col = whole_at(a, 8, -1);
    const std::string sort_col = word_at(a, 9, "");
    const bool sort_asc = flag_at(a, 10);
    const double scroll_x = num_at(a, 11), scroll_y = num_at(a, 12);
    const std::string page_info = word_at(a, 13, "");
    const bool dark = flag_at(a, 14);
    const Value* dirty = has(a, 15) && is_map(a[15]) ? &a[15] : nullptr;
    const Value* editing = has(a, 16) && is_map(a[16]) ? &a[16] : nullptr;
    int64_t edit_row = -1, edit_col = -1, edit_cursor = 0;
    std::string edit_value;
    if (editing) {
        edit_row = field_whole(*editing, "row", -1);
        edit_col = field_whole(*editing, "col", -1);
        edit_value = field_text(*editing, "value", "");
        // The cursor is a byte offset into the value and defaults to its end.
        edit_cursor = field_whole(*editing, "cursor", static_cast<int64_t>(edit_value.size()));
    }
    const uint32_t bg = pick(dark, 0xff0f172au, 0xffffffffu), band = pick(dark, 0xff1e293bu, 0xfff1f5f9u),
                   head = pick(dark, 0xfff8fafcu, 0xff0f172au), muted = pick(dark, 0xff94a3b8u, 0xff64748bu),
                   lines = pick(dark, 0xff334155u, 0xffcbd5e1u), odd = pick(dark, 0xff1e293bu, 0xfff8fafcu),
                   selected = pick(dark, 0xff1e3a8au, 0xffdbeafeu), cell_c = pick(dark, 0xffcbd5e1u, 0xff334155u),
                   editor_box = pick(dark, 0xff1e293bu, 0xffffffffu), editor_text = pick(dark, 0xffffffffu, 0xff0f172au),
                   dirty_shade = pick(dark, 0x40f59e0bu, 0x25f59e0bu);
    const auto& col_values = a[5].as_list();
    std::vector<Column> cols;
    cols.reserve(col_values.size());
    for (size_t i = 0; i < col_values.size(); ++i) cols.push_back(column_of(col_values[i], i));

    c.fill_rect(x, y, w, h, bg);
    outline_rect(c, x, y, w, h, lines, 1);
    c.fill_rect(x, y, w, 42, band);
    c.stroke_line(x, y + 42, x + w, y + 42, lines, 1);
    text(c, "#", x + 14, y + 13, muted, "ui_bold", 12);
    c.stroke_line(x + 40, y, x + 40, y + h - 26, lines, 1);
    double cx = x + 40 - scroll_x;
    for (const Column& col : cols) {
        const double cw = col.width;
        // True when the column overlaps the grid at all. With x 0, a column starting at -80 and
        // 120 wide reaches 40 and is still drawn.
        if (x < cx + cw && cx < x + w) {
            const bool sorted = !sort_col.empty() && sort_col == col.name;
            // A sorted column gives up 20 instead of 8 on the right to leave room for its mark: a
            // width of 120 leaves 84 for text, against 96 unsorted.
            const double fit = cw - 16 - (sorted ? 20 : 8);
            text_fit(c, col.name, cx + 8, y + 5, fit, head, "ui_bold", 12);
            text_fit(c, col.type, cx + 8, y + 24, fit, muted, "ui", 10);
            if (sorted) text(c, sort_asc ? "^" : "v", cx + cw - 16, y + 13, 0xff38bdf8u, "ui_bold", 12);
            c.stroke_line(cx + cw, y, cx + cw, y + h - 26, lines, 1);
        }
        // Hidden columns advance the position too, or those after them would shift left.
        cx += cw;
    }

    const auto& rows = a[6].as_list();
    const double footer = y + h - 26;
    std::string key;
    for (size_t r = 0; r < rows.size(); ++r) {
        const double ry = y + 42 - scroll_y + 24 * static_cast<double>(r);
        // Rows only go down the canvas, so the first one that would cross the footer ends the
        // loop. With h 200 and no scroll the footer is at y + 174: row 4 ends at y + 162 and is
        // drawn, row 5 would end at y + 186.
        if (ry + 24 > footer) break;
        if (ry + 24 < y + 42) continue;
        const int64_t ri = static_cast<int64_t>(r);
        c.fill_rect(x + 1, ry, w - 2, 24, ri == sel_row ? selected : (r % 2 ? odd : bg));
        text(c, std::to_string(r + 1), x + 8, ry + 5, muted, "ui", 11);
        const Value& row = rows[r];
        // A row that is not a list still gets its background, number and rule, but no cells.
        if (is_list(row)) {
            const auto& cells = row.as_list();
            // The first cell's text acts as the row's own identifier in one form of dirty key; it
            // is built only when there is a dirty map.
            const std::string first = dirty && !cells.empty() ? cells[0].to_text() : std::string();
            double cx2 = x + 40 - scroll_x;
            // Stops at the shorter of the two, so surplus cells are not drawn and a short row
            // leaves its last columns blank.
            for (size_t i = 0; i < cells.size() && i < cols.size(); ++i) {
                const double cw = cols[i].width;
                const double left = cx2;
                // Moves on before any of the continue statements below, so skipped and edited
                // cells still take up their width.
                cx2 += cw;
                if (!(x < left + cw && left < x + w)) continue;
                const int64_t ci = static_cast<int64_t>(i);
                // The editor replaces the whole cell: the continue at its end bypasses the dirty
                // mark, the selection frame and the stored value.
                if (ri == edit_row && ci == edit_col) {
                    c.fill_rect(left + 1, ry + 1, cw - 2, 22, editor_box);
                    outline_rect(c, left + 1, ry + 1, cw - 2, 22, 0xff38bdf8u, 2);
                    text_fit(c, edit_value, left + 8, ry + 5, cw - 20, editor_text, "ui", 12);
                    // Clamps the cursor to the text: for "abc", 9 becomes 3 and -2 becomes 0.
                    // Negative values must be caught before the cast, which would turn them into
                    // huge sizes.
                    const size_t n = edit_cursor < 1 ? 0 : std::min<size_t>(static_cast<size_t>(edit_cursor), edit_value.size());
                    const double caret = left + 8 + text_width(std::string_view(edit_value).substr(0, n), "ui", 12);
                    c.stroke_line(caret, ry + 3, caret, ry + 21, 0xff38bdf8u, 1.5);
                    continue;
                }
                bool is_dirty = false;
                if (dirty) {
                    // Three key forms mark a cell: row index with column index, row index with
                    // column key, and first cell with column key. For row 4, column 2 named
                    // "price", first cell 17, those are "4:2", "4:price" and "17:price". Only the
                    // key's presence counts, not its value.
                    const MapObj* m = dirty->map_obj();
                    const std::string rs = std::to_string(r);
                    key = rs + ":" + std::to_string(i);
                    is_dirty = m->find(key) != nullptr;
                    if (!is_dirty) is_dirty = m->find(rs + ":" + cols[i].key) != nullptr;
                    if (!is_dirty) is_dirty = m->find(first + ":" + cols[i].key) != nullptr;
                }
                if (is_dirty) {
                    c.fill_rect(left + 1, ry + 1, cw - 2, 22, dirty_shade);
                    c.fill_rect(left + cw - 5, ry + 1, 4, 4, 0xfff59e0bu);
                }
                const bool is_sel = ri == sel_row && ci == sel_col;
                if (is_sel) outline_rect(c, left + 1, ry + 1, cw - 2, 22, 0xff38bdf8u, 1.5);
                // Nil gets a muted marker, so it can't be mistaken for an empty string.
                if (cells[i].is_nil()) text(c, "[NULL]", left + 8, ry + 5, 0xff64748bu, "ui", 11);
                else
                    text_fit(c, cells[i].to_text(), left + 8, ry + 5, cw - 16, is_dirty ? 0xfff59e0bu : cell_c,
                             is_sel ? "ui_bold" : "ui", 12);
            }
        }
        c.stroke_line(x, ry + 24, x + w, ry + 24, lines, 1);
    }

    c.fill_rect(x, footer, w, 26, band);
    c.stroke_line(x, footer, x + w, footer, lines, 1);
    text(c, "|<   <   >   >|", x + 12, y + h - 21, head, "ui_bold", 11);
    const std::string count = std::to_string(rows.size());
    // A page_info from the script replaces the built text whole. Otherwise the upper number is
    // capped at 50: 120 rows read "Showing 1 - 50 of 120 rows", 30 rows read "Showing 1 - 30 of 30
    // rows".
    text(c, page_info.empty() ? "Showing 1 - " + std::to_string(std::min<size_t>(rows.size(), 50)) + " of " + count + " rows"
                              : page_info,
         x + 180, y + h - 21, muted, "ui", 11);
    return a[0];
}

}  // namespace ovex::userland::velth::painters
