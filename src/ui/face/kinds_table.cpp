// Table order, sort states and the table widget.
#include "ui/face/kinds_table.h"

#include <algorithm>
#include <limits>

#include "ui/face/kinds_markdown.h"
#include "ui/face/rasterize.h"

namespace ovex::userland::face {

// The part before the bar is the key. Without a bar, find answers npos and substr takes the whole
// string, so "price" sorts ascending by price and "price|desc" descending. Any other suffix reads
// as ascending. An empty state gives an empty key, which layout_table takes as unsorted.
SortState parse_sort_state(const std::string& state) {
    SortState s;
    const std::size_t bar = state.find('|');
    s.key = state.substr(0, bar);
    s.descending = bar != std::string::npos && state.compare(bar + 1, std::string::npos, "desc") == 0;
    return s;
}

// Compares the whole state, not just its key. From "price", another click on price gives
// "price|desc"; that differs from the bare key, so the next click gives "price" again. A click on
// a different column starts it ascending.
std::string next_sort_state(const std::string& current, const std::string& key) {
    return current == key ? key + "|desc" : key;
}

// Answers row indexes, not rows: order[0] is the row to show first. Texts are lowered once here so
// that the many comparisons need not repeat it, and bytes outside A-Z stay as they are.
std::vector<std::size_t> table_order(const std::vector<SortKey>& keys, bool descending) {
    const std::size_t n = keys.size();
    std::vector<std::string> lowered(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!keys[i].present) continue;
        lowered[i] = keys[i].text;
        for (char& c : lowered[i]) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // A bottom-up merge sort of our own: the order is not a strict weak
    // ordering when numbers meet texts that look like numbers (9 < 10,
    // 10 < "5" and "5" < 9), which std::stable_sort may not be given.
    // Merging stays a permutation whatever the comparisons answer, and
    // taking the left run on ties keeps equal rows in input order.
    std::vector<std::size_t> order(n), spare(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    // The sorted run length doubles per pass: five rows take passes with run 1, 2 and 4. Zero or
    // one row skips the loop and keeps the identity order.
    for (std::size_t run = 1; run < n; run *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * run) {
            // The clamps handle a short tail. With n = 5, run = 2 and lo = 4, both mid and hi
            // become 5, so the right run is empty and the last index is simply copied across.
            const std::size_t mid = std::min(lo + run, n), hi = std::min(lo + 2 * run, n);
            std::size_t a = lo, b = mid, out = lo;
            while (a < mid && b < hi) {
                spare[out++] = sort_key_less(keys, lowered, descending, order[b], order[a]) ? order[b++] : order[a++];
            }
            while (a < mid) spare[out++] = order[a++];
            while (b < hi) spare[out++] = order[b++];
        }
        // A pass fills all n places of spare, so after the swap order holds the complete latest
        // result, either for the next pass or for the return.
        order.swap(spare);
    }
    return order;
}

// ------------------------------------------------------------ the widget

namespace {

const std::string kNone;
// Cells of columns other than the first read as secondary text in either
// theme.
constexpr std::uint32_t kSecondaryInk = 0xFFC3CDD6u;

// Changes ASCII letters and leaves other bytes alone, so multi-byte UTF-8 characters in a title
// stay intact but keep their case.
std::string ascii_upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// An id is required because the sort state is stored under a name built from it. With an id,
// either the option or a bare "sort" word turns sorting on.
bool table_sortable(const Widget& w, const std::string& id) {
    if (id.empty()) return false;
    const std::string& s = w.opt("sort", kNone);
    if (s == "true" || s == "1") return true;
    for (const std::string& word : w.words) {
        if (word == "sort") return true;
    }
    return false;
}

// An unknown or empty tone falls back to the accent colour, so a badge cell with no matching piece
// is still drawn as a badge.
std::uint32_t tone_colour(const std::string& tone) {
    const Palette& pal = current_palette();
    if (tone == "ok") return pal.ok;
    if (tone == "warn") return pal.warn;
    if (tone == "bad") return pal.bad;
    return pal.accent;
}

// The tone the "badges" option gives a cell: the last "value=tone" piece
// whose value is the whole cell text.
std::string badge_tone(const std::string& badges, const std::string& cell) {
    std::string tone;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = badges.find(',', from);
        const std::string piece = badges.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        const std::size_t eq = piece.find('=');
        // For "open=ok,late=bad" and the cell "late", eq is 4 in the second piece and its first
        // four characters equal the whole cell, so the tone is "bad". Pieces without '=' are
        // skipped, and spaces next to a comma count as part of the value.
        if (eq != std::string::npos && piece.compare(0, eq, cell) == 0) tone = piece.substr(eq + 1);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return tone;
}

// The bound "rows_expr" is evaluated first, then the widget's first word, whose result replaces
// it. If that word does not parse, the error is reported and the bound rows stand. A result that
// is not a list becomes an empty one, so the caller has just one shape to handle.
Value table_rows(Layout& lay, const Widget& w) {
    Value rows;
    for (const auto& [name, expr] : w.bound) {
        if (name == "rows_expr" && expr) rows = lay.ev.eval(expr);
    }
    if (!w.words.empty()) {
        ParseResult parsed = parse_expr(w.words[0]);
        if (!parsed.error.empty()) {
            lay.ev.report("table: " + parsed.error);
        } else if (parsed.expr) {
            rows = lay.ev.eval(parsed.expr);
        }
    }
    if (rows.tag != Value::kList) rows = Value::make_list();
    return rows;
}

}  // namespace

// Works in passes, because a column's width depends on its shown cells: read rows and columns,
// order the rows, build the texts, fit the widths, then push header, rows and footer downwards.
// Click zones are stored relative to (x, y).
std::int32_t layout_table(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width) {
    Runtime::Impl& st = *lay.rt.impl;
    const Palette& pal = current_palette();
    // Kept in a local until the end, since rows and the row references taken later may point into
    // it.
    const Value rows_value = table_rows(lay, w);
    const Value::List& rows = rows_value.items();
    const std::size_t count = rows.size();

    std::vector<ColumnSpec> cols;
    // The presence of "columns" decides, not its content: if it is there but empty, "cols" is not
    // consulted and the columns come from the first row.
    const std::string& columns = w.has_opt("columns") ? w.opt("columns", kNone) : w.opt("cols", kNone);
    if (!columns.empty()) {
        cols = read_columns(columns);
    } else if (count > 0 && rows[0].tag == Value::kRecord && rows[0].record) {
        // The first record alone names the columns. Fields that appear only in later rows get
        // none, and names starting with '_' are held back.
        for (const auto& [name, value] : *rows[0].record) {
            if (!name.empty() && name[0] == '_') continue;
            ColumnSpec c;
            c.key = name;
            c.title = name;
            cols.push_back(std::move(c));
        }
    }

    const std::string& id = w.opt("id", kNone);
    const bool sortable = table_sortable(w, id);
    SortState sort;
    if (sortable) sort = parse_sort_state(st.fields[id + "@sort"]);
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    // Sorting covers all rows, before the "rows" limit applies. A limit of 10 on 200 rows thus
    // shows the ten that sort first, not the first ten rearranged.
    if (!sort.key.empty()) {
        std::vector<SortKey> keys(count);
        for (std::size_t i = 0; i < count; ++i) {
            const Value* f = rows[i].field(sort.key);
            if (!f) continue;
            keys[i].present = 1;
            keys[i].numeric = f->tag == Value::kNumber ? 1 : 0;
            keys[i].number = f->number;
            keys[i].text = f->to_text();
        }
        order = table_order(keys, sort.descending);
    }

    // Sort zones first, row zones second.
    std::pair<std::vector<TableZone>, std::vector<TableZone>>* zones = nullptr;
    // Old zones are dropped before the early return below, so a table that has lost its columns
    // keeps no clickable areas from its last layout. Without an id, zones stays null and no clicks
    // are recorded.
    if (!id.empty()) {
        zones = &st.table_zones[id];
        zones->first.clear();
        zones->second.clear();
    }

    std::size_t shown = count;
    // A limit below 1, the default included, means no limit.
    const std::int32_t limit = opt_int(w, "rows", 0);
    if (limit >= 1 && static_cast<std::size_t>(limit) < shown) shown = static_cast<std::size_t>(limit);

    const FontKey empty_font = ui_font(14, false, false);
    bool cut = false;
    if (cols.empty()) {
        const std::string empty = lay.opt_text(w, "empty", "nothing here yet");
        return lay.push_text_fit(empty, x + 10, y + 6, width - 20, empty_font, pal.dim, &w, cut) + 12;
    }

    const FontKey head_font = ui_font(11, true, false);
    const FontKey body_font = ui_font(opt_int(w, "size", 15), false, has_flag(w, "mono"));
    const FontKey badge_font = ui_font(12, true, false);
    const std::int32_t rh = line_height(body_font) + 14;
    const std::int32_t hh = line_height(head_font) + 12;
    const std::size_t n = cols.size();

    // Cells, row by row in display order.
    std::vector<std::vector<std::string>> cells(shown, std::vector<std::string>(n));
    // Marks columns whose field exists in at least one shown row, even with empty text. This tells
    // a field that is blank from one that the records lack.
    std::vector<bool> filled(n, false);
    for (std::size_t r = 0; r < shown; ++r) {
        const Value& row = rows[order[r]];
        for (std::size_t j = 0; j < n; ++j) {
            const std::string& key = cols[j].key;
            if (const Value* f = row.field(key)) {
                cells[r][j] = f->to_text();
                filled[j] = true;
            } else if (const Value* t = row.field("_t")) {
                // Reached when the row has no field of that name, so a record's own "when" or
                // "ago" wins over the text derived from "_t".
                if (key == "_when" || key == "when") cells[r][j] = lay.ev.call_builtin("time", {*t}).to_text();
                else if (key == "_ago" || key == "ago") cells[r][j] = lay.ev.call_builtin("ago", {*t}).to_text();
            }
        }
    }
    if (shown > 0) {
        for (std::size_t j = 0; j < n; ++j) {
            const ColumnSpec& c = cols[j];
            if (c.key.empty() || c.key[0] == '_' || filled[j]) continue;
            bool all_empty = true;
            // The texts are checked as well as the marks, because a "when" column built from "_t"
            // has content although filled[j] is false.
            for (std::size_t r = 0; r < shown && all_empty; ++r) all_empty = cells[r][j].empty();
            if (!all_empty) continue;
            lay.ev.note("the column '" + c.title + "' is empty in all " + std::to_string(shown) +
                          " row(s): these records carry no field '" + c.key + "'. Read the fields the kind actually has.");
        }
    }

    // Header texts first: their widths take part in the column widths.
    std::vector<std::string> heads(n);
    for (std::size_t j = 0; j < n; ++j) {
        heads[j] = ascii_upper(cols[j].title);
        // The sort mark joins the heading before it is measured, so an automatic column leaves
        // room for it.
        if (sortable && cols[j].key == sort.key) heads[j] += sort.descending ? " \xE2\x86\x93" : " \xE2\x86\x91";
    }
    std::vector<std::int64_t> widths(n);
    std::int64_t sum = 0;
    std::int64_t growable = 0;
    for (std::size_t j = 0; j < n; ++j) {
        std::int64_t natural = text_width(heads[j], head_font);
        for (std::size_t r = 0; r < shown; ++r) natural = std::max<std::int64_t>(natural, text_width(cells[r][j], body_font));
        // Ten pixels of padding on either side. A widest text of 70 gives 90, while one of 12
        // gives 32 and is raised to the minimum of 48. A column with a set width skips this.
        natural += 20;
        widths[j] = cols[j].width > 0 ? cols[j].width : std::max<std::int64_t>(natural, 48);
        sum += widths[j];
        if (cols[j].width <= 0) ++growable;
    }
    if (width < sum) {
        std::int64_t give = 0;
        for (std::size_t j = 0; j < n; ++j) {
            if (cols[j].width <= 0) give += std::max<std::int64_t>(widths[j] - 48, 0);
        }
        if (give > 0) {
            // Automatic columns shrink in proportion to what they have above 48. Widths 148 and 98
            // in 196 pixels are 50 over, with 150 to give, so they lose 33 and 16. The division
            // rounds down, which leaves the total at 197. Capping at give keeps them from going
            // below 48, even if fixed columns still overflow the table.
            const std::int64_t over = std::min(give, sum - width);
            for (std::size_t j = 0; j < n; ++j) {
                if (cols[j].width <= 0) widths[j] -= over * std::max<std::int64_t>(widths[j] - 48, 0) / give;
            }
        }
    } else if (sum < width) {
        // Spare width is split evenly and the remainder is left unused. The lower bound of 1
        // avoids a division by zero when all columns are fixed.
        const std::int64_t extra = (width - sum) / std::max<std::int64_t>(growable, 1);
        for (std::size_t j = 0; j < n; ++j) {
            if (cols[j].width <= 0) widths[j] += extra;
        }
    }

    // Header.
    std::int64_t cx = x;
    for (std::size_t j = 0; j < n; ++j) {
        const std::int64_t cw = widths[j];
        const bool sorted = sortable && cols[j].key == sort.key;
        std::int64_t tx = cx + 10;
        // The cap makes a heading wider than its cell start at cx + 10, the left padding, instead
        // of running into the column before it.
        if (cols[j].right) tx = cx + cw - std::min<std::int64_t>(cw - 20, text_width(heads[j], head_font)) - 10;
        lay.push_text_fit(heads[j], sat(tx), y + 5, sat(cw - 20), head_font, sorted ? pal.accent : pal.dim, &w, cut);
        if (sortable && zones) zones->first.push_back({cols[j].key, sat(cx - x), 0, sat(cx + cw - x), hh});
        cx += cw;
    }
    lay.push_rect(x, y + hh - 1, width, 1, pal.edge);

    // Rows.
    const std::string& row_key = w.opt("key", kNone);
    const std::string& badges = w.opt("badges", kNone);
    std::int64_t ry = std::int64_t{y} + hh;
    for (std::size_t r = 0; r < shown; ++r) {
        const Value& row = rows[order[r]];
        if (r % 2 == 1) lay.push_rect(x, sat(ry), width, rh, pal.zebra);
        // Rows without the key field get no zone and so cannot be picked.
        if (zones && !row_key.empty()) {
            if (const Value* k = row.field(row_key))
                zones->second.push_back({k->to_text(), 0, sat(ry - y), width, sat(ry + rh - y)});
        }
        cx = x;
        for (std::size_t j = 0; j < n; ++j) {
            const std::int64_t cw = widths[j];
            const std::string& text = cells[r][j];
            if (cols[j].badge && !text.empty()) {
                const std::uint32_t tone = tone_colour(badge_tone(badges, text));
                // The 26 pixels hold the dot and padding around the text, which starts 20 pixels
                // into the pill. A text of 40 gives a pill of 66, and the cap keeps it inside a
                // narrow column.
                const std::int64_t bw = std::min<std::int64_t>(text_width(text, badge_font) + 26, cw - 10);
                const std::int64_t top = ry + (rh - 22) / 2;
                lay.push_round_rect(sat(cx + 6), sat(top), sat(bw), 22, 11, (tone & 0x00FFFFFFu) | 0x26000000u);
                lay.push_round_outline(sat(cx + 6), sat(top), sat(bw), 22, 11, tone);
                lay.push_round_rect(sat(cx + 14), sat(top + 8), 6, 6, 3, tone);
                lay.push_text_fit(text, sat(cx + 26), sat(top + (20 - line_height(badge_font)) / 2), sat(bw - 20),
                                  badge_font, pal.ink, &w, cut);
            } else {
                // Shortened here just to learn the width that will show. Aligning by the full text
                // would start a long right-aligned value left of its own cell.
                const std::string fitted = ellipsize(text, body_font, sat(cw - 20), cut);
                const std::int64_t tx = cols[j].right ? cx + cw - text_width(fitted, body_font) - 10 : cx + 10;
                const std::uint32_t ink = cols[j].right || j == 0 ? pal.ink : kSecondaryInk;
                lay.push_text_fit(text, sat(tx), sat(ry + 6), sat(cw - 20), body_font, ink, &w, cut);
            }
            cx += cw;
        }
        ry += rh;
    }

    // Footer.
    if (count == 0) {
        const std::string empty = lay.opt_text(w, "empty", "nothing here yet");
        ry += lay.push_text_fit(empty, x + 10, sat(ry + 6), width - 20, empty_font, pal.dim, &w, cut) + 12;
    } else if (shown < count) {
        const std::string more = "+ " + std::to_string(count - shown) + " more";
        ry += lay.push_text_fit(more, x + 10, sat(ry + 4), width - 20, ui_font(12, false, false), pal.dim, &w, cut) + 6;
    }

    // The box is recorded when the table has an id and either sorting or a row key; a plain table
    // takes no clicks.
    if (zones && (sortable || !row_key.empty())) lay.widget_box(w, x, y, width, sat(ry - y));
    return sat(ry - y);
}

namespace {

// Adapts layout_table to the signature shared by all kinds; the last two arguments are not used.
std::int32_t table_kind(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                        std::int32_t, std::uint32_t) {
    return layout_table(lay, w, x, y, width);
}

}  // namespace

bool install_table_kinds() {
    set_kind_layout("table", table_kind);
    set_kind_layout("markdown", markdown_kind);
    return true;
}

}  // namespace ovex::userland::face
