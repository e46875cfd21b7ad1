// Table formatting: rows and cells gathered from the markup, columns
// measured from the cells' intrinsic widths, spans and fixed or percentage
// widths, the table's width and position chosen, and the cells laid out
// with their boxes stretched to the rows they cover. No border spacing,
// collapsing, captions or vertical alignment inside cells.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "docs/css/cascade.h"
#include "docs/layout/engine.h"
#include "docs/layout/saturate.h"

namespace ovex::userland::web {

namespace {

constexpr size_t kMaxRows = 4096;
constexpr int32_t kMaxColumns = 128;
constexpr int32_t kMaxRowSpan = 1024;

struct TableCell {
    const Node* cell = nullptr;
    uint64_t column = 0;
    int32_t colspan = 1, rowspan = 1;
};

struct Column {
    int32_t preferred = 0, minimum = 0, fixed = 0;
    float percentage = 0;
};

struct SpanningCell {
    uint64_t column = 0;
    int32_t span = 1, preferred = 0, minimum = 0, fixed = 0;
};

// A cell spanning rows: its fill, border and box, the rows it covers
// (first, end) and the height its content needs.
struct RowSpanStretch {
    std::vector<size_t> items;
    std::vector<size_t> boxes;
    size_t first = 0, end = 0;
    int32_t height = 0;
};

// One laid-out row: where it went, what it appended, and its span-1 cells'
// fills, borders and boxes that take its height.
struct LaidRow {
    int32_t top = 0, height = 0;
    uint64_t first_item = 0, end_item = 0, first_box = 0, end_box = 0, first_link = 0, end_link = 0;
    std::vector<size_t> items, boxes;
};

bool is_cell(const Node& n) { return n.kind == kNodeElement && (n.name == "td" || n.name == "th"); }

// The attribute's leading digits; -1 when it has none.
int64_t leading_integer(const Node& n, std::string_view key) {
    if (!n.has_attr(key)) return -1;
    const std::string& v = n.attr_ref(key);
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == '\n' || v[i] == '\f' || v[i] == '\r')) ++i;
    if (i < v.size() && v[i] == '+') ++i;
    int64_t n_value = 0;
    bool any = false;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        any = true;
        if (n_value < 100000) n_value = n_value * 10 + (v[i] - '0');
    }
    return any ? n_value : -1;
}

// Shares `need` over the columns in proportion to their preferred widths
// (evenly when they prefer nothing); what the divisions leave goes to the
// first column.
void share_proportionally(std::vector<Column>& cols, uint64_t first, int32_t span, int64_t need, bool onto_minimum) {
    int64_t total = 0;
    for (int32_t k = 0; k < span; ++k) total += cols[first + k].preferred;
    int64_t given = 0;
    for (int32_t k = 0; k < span; ++k) {
        Column& c = cols[first + k];
        const int64_t add = total < 1 ? need / span : need * c.preferred / total;
        (onto_minimum ? c.minimum : c.preferred) += static_cast<int32_t>(add);
        given += add;
    }
    (onto_minimum ? cols[first].minimum : cols[first].preferred) += static_cast<int32_t>(need - given);
}

void widen_minimums(std::vector<Column>& cols, uint64_t first, int32_t span, int64_t need) {
    for (int pass = 0; pass < 8 && need >= 1; ++pass) {
        int64_t weight = 0;
        for (int32_t k = 0; k < span; ++k) {
            const Column& c = cols[first + k];
            if (c.preferred > c.minimum) weight += c.preferred;
        }
        if (weight == 0) break;
        int64_t added = 0;
        for (int32_t k = 0; k < span; ++k) {
            Column& c = cols[first + k];
            if (c.preferred <= c.minimum) continue;
            const int64_t add = std::min<int64_t>(c.preferred - c.minimum, c.preferred * need / weight);
            c.minimum += static_cast<int32_t>(add);
            added += add;
        }
        if (added == 0) {
            for (int32_t k = 0; k < span && added < need; ++k) {
                Column& c = cols[first + k];
                if (c.minimum < c.preferred) {
                    ++c.minimum;
                    ++added;
                }
            }
        }
        need -= added;
    }
    if (need >= 1) share_proportionally(cols, first, span, need, true);
}

void sum_columns(const std::vector<Column>& cols, int64_t& sum_pref, int64_t& sum_min) {
    sum_pref = sum_min = 0;
    for (const Column& c : cols) {
        sum_pref += c.preferred;
        sum_min += c.minimum;
    }
}

}  // namespace

int32_t cell_colspan(const Node& cell) {
    const int64_t v = leading_integer(cell, "colspan");
    return v < 2 ? 1 : static_cast<int32_t>(std::min<int64_t>(v, 100000));
}

int32_t cell_rowspan(const Node& cell) {
    const int64_t v = leading_integer(cell, "rowspan");
    if (v < 0) return 1;
    return static_cast<int32_t>(std::clamp<int64_t>(v, 1, kMaxRowSpan));
}

namespace {

// The table's rows and cells as placed on the column grid, with their
// styles; `columns` is at most kMaxColumns.
struct TableGrid {
    std::vector<const Node*> rows;
    std::vector<Style> row_styles;
    std::vector<std::vector<TableCell>> cells;
    std::vector<std::vector<Style>> cell_styles;
    size_t columns = 1;
};

// Rows: direct rows first, then those of the sections in section order.
void gather_rows(Engine& e, const Node& table, const Style& style, TableGrid& g) {
    std::vector<const Node*> work;
    for (const auto& c : table.children) work.push_back(c.get());
    for (size_t i = 0; i < work.size(); ++i) {
        const Node& n = *work[i];
        if (n.kind != kNodeElement) continue;
        if (n.name == "tr") {
            Style rs;
            compute_style(rs, n, style, *e.ua_sheet, *e.author_sheet, e.page_width);
            if (rs.display == Display::kNone) continue;
            // Rows past the limit are left out; the count lets paged output
            // say that the table is incomplete.
            if (g.rows.size() >= kMaxRows) {
                ++e.doc->dropped;
                continue;
            }
            g.rows.push_back(&n);
            g.row_styles.push_back(std::move(rs));
        } else if (n.name == "thead" || n.name == "tbody" || n.name == "tfoot") {
            for (const auto& c : n.children) work.push_back(c.get());
        }
    }
}

// Each cell at the first column its row leaves free of the spans above.
void place_cells(Engine& e, TableGrid& g) {
    g.cells.resize(g.rows.size());
    g.cell_styles.resize(g.rows.size());
    std::vector<int32_t> occupancy;
    size_t columns = 1;
    for (size_t r = 0; r < g.rows.size(); ++r) {
        uint64_t cursor = 0;
        bool cut = false;
        for (const auto& cp : g.rows[r]->children) {
            const Node& c = *cp;
            if (!is_cell(c)) continue;
            Style cs;
            compute_style(cs, c, g.row_styles[r], *e.ua_sheet, *e.author_sheet, e.page_width);
            if (cs.display == Display::kNone) continue;
            if (cut) {
                ++e.doc->dropped;
                continue;
            }
            while (cursor < occupancy.size() && occupancy[cursor] > 0) ++cursor;
            const int32_t colspan = cell_colspan(c), rowspan = cell_rowspan(c);
            if (cursor + colspan > static_cast<uint64_t>(kMaxColumns)) {
                cut = true;
                ++e.doc->dropped;
                continue;
            }
            g.cells[r].push_back({&c, cursor, colspan, rowspan});
            g.cell_styles[r].push_back(std::move(cs));
            if (occupancy.size() < cursor + colspan) occupancy.resize(cursor + colspan, 0);
            for (int32_t k = 0; k < colspan; ++k) occupancy[cursor + k] = rowspan;
            cursor += colspan;
        }
        columns = std::max({columns, occupancy.size(), static_cast<size_t>(cursor)});
        for (int32_t& o : occupancy)
            if (o > 0) --o;
    }
    g.columns = std::min<size_t>(columns, kMaxColumns);
}

// Column measures from the cells' content and widths; cells spanning
// columns widen the columns they cover afterwards. No column takes more
// than three quarters of the room `W` unless its own fixed width asks
// for more.
std::vector<Column> measure_columns(Engine& e, const TableGrid& g, int32_t W, int depth) {
    std::vector<Column> cols(g.columns);
    std::vector<SpanningCell> spanning;
    for (size_t r = 0; r < g.rows.size(); ++r) {
        for (size_t i = 0; i < g.cells[r].size(); ++i) {
            const TableCell& tc = g.cells[r][i];
            if (tc.column >= g.columns) break;
            const int32_t span = static_cast<int32_t>(std::min<uint64_t>(tc.colspan, g.columns - tc.column));
            const Style& cs = g.cell_styles[r][i];
            int32_t preferred = e.max_content_width(*tc.cell, g.row_styles[r], depth + 1);
            int32_t minimum = e.min_content_width(*tc.cell, g.row_styles[r], depth + 1);
            int32_t fixed = 0;
            const CssLength& wl = cs.width;
            if (wl.kind == kLengthNone) {
                fixed = 0;
            } else if (wl.kind == kLengthPercent) {
                const float f = wl.value / 100;
                if (span == 1 && f > 0 && f < 1) cols[tc.column].percentage = std::max(cols[tc.column].percentage, f);
            } else {
                fixed = e.resolve_length(wl, W, 0);
            }
            // The width property sizes the content box; the column holds
            // the whole cell.
            if (fixed >= 1 && !cs.border_box)
                fixed += cs.padding[kLeft] + cs.padding[kRight] + cs.border_width[kLeft] + cs.border_width[kRight];
            if (fixed >= 1) {
                minimum = std::max(minimum, fixed);
                preferred = std::max(preferred, fixed);
                if (span == 1) cols[tc.column].fixed = std::max(cols[tc.column].fixed, fixed);
            }
            if (span == 1) {
                cols[tc.column].minimum = std::max(cols[tc.column].minimum, minimum);
                cols[tc.column].preferred = std::max(cols[tc.column].preferred, preferred);
            } else {
                spanning.push_back({tc.column, span, preferred, minimum, fixed});
            }
        }
    }

    for (const SpanningCell& sc : spanning) {
        int64_t sum_min = 0, sum_pref = 0;
        for (int32_t k = 0; k < sc.span; ++k) {
            sum_min += cols[sc.column + k].minimum;
            sum_pref += cols[sc.column + k].preferred;
        }
        const int64_t target_min = std::max(sc.minimum, sc.fixed), target_pref = std::max(sc.preferred, sc.fixed);
        if (sum_min < target_min) widen_minimums(cols, sc.column, sc.span, target_min - sum_min);
        if (sum_pref < target_pref) share_proportionally(cols, sc.column, sc.span, target_pref - sum_pref, false);
    }

    const auto cap_base = static_cast<int32_t>(std::max<int64_t>(40, 3 * int64_t(W) / 4));
    for (Column& c : cols) {
        c.preferred = std::max(c.preferred, c.minimum);
        const int32_t cap = c.fixed > cap_base ? c.fixed : cap_base;
        c.preferred = std::max(std::min(c.preferred, cap), c.minimum);
    }
    return cols;
}

// The table's width, at least 1: its own width when it has one, else what
// its columns prefer within the room, widened for percentage columns.
int64_t choose_table_width(Engine& e, const Style& style, const std::vector<Column>& cols, int32_t W, int64_t sum_pref,
                           int64_t sum_min) {
    int64_t T;
    if (style.width.kind == kLengthNone) {
        T = std::min<int64_t>(sum_pref, W);
        double p = 0;
        int64_t rest = 0;
        for (const Column& c : cols) {
            p += c.percentage;
            if (c.percentage <= 0) rest += c.preferred;
        }
        if (p > 0) {
            if (p < 0.99) T = std::max<int64_t>(T, static_cast<int64_t>(rest / (1 - p)));
            else T = std::max<int64_t>(T, W);
            for (const Column& c : cols)
                if (c.percentage > 0) T = std::max<int64_t>(T, static_cast<int64_t>(c.preferred / c.percentage));
        }
        // Never narrower than the cells' content allows, even when that
        // runs past the room: squeezed cells would cut their words short,
        // while a table that overflows makes paged output widen the page.
        T = std::max(std::min<int64_t>(T, W), sum_min);
    } else {
        // A table's width holds its own borders and padding, box-sizing
        // aside, as browsers size tables.
        const int32_t own = style.border_box ? 0
                                             : saturated(int64_t(style.padding[kLeft]) + style.padding[kRight] +
                                                         style.border_width[kLeft] + style.border_width[kRight]);
        T = std::max<int64_t>(sum_min, int64_t(e.resolve_length(style.width, add_saturated(W, own), W)) - own);
    }
    return std::max<int64_t>(T, 1);
}

// Percentage columns take their share of the chosen width `T`; the sums
// follow when any column grew.
void apply_percentages(std::vector<Column>& cols, int64_t T, int64_t& sum_pref, int64_t& sum_min) {
    bool changed = false;
    for (Column& c : cols) {
        if (c.percentage <= 0) continue;
        const auto q = static_cast<int32_t>(static_cast<double>(T) * c.percentage);
        if (q > 0 && q < T) {
            if (c.preferred < q || c.minimum < q) changed = true;
            c.preferred = std::max(c.preferred, q);
            c.minimum = std::max(c.minimum, q);
            c.fixed = std::max(c.fixed, q);
        }
    }
    if (changed) {
        for (Column& c : cols) c.preferred = std::max(c.preferred, c.minimum);
        sum_columns(cols, sum_pref, sum_min);
    }
}

// The table's left x in the room: auto margins centre or push it, else
// the surrounding text-align places it.
int32_t table_left(const Engine& e, const Style& style, int32_t x, int32_t W, int64_t T) {
    int32_t table_x = x;
    if (T < W) {
        const int64_t free = W - T;
        if (!style.margin_auto[kLeft]) {
            if (e.text_align == TextAlign::kCenter) table_x = saturated(table_x + free / 2);
            else if (e.text_align == TextAlign::kRight) table_x = saturated(table_x + free);
        } else {
            table_x = saturated(table_x + (style.margin_auto[kRight] ? free / 2 : free));
        }
    }
    return table_x;
}

// Each column's left edge from the table's, and the right edge of the
// last; the divisions' leftovers stay unassigned.
std::vector<int32_t> column_edges(const std::vector<Column>& cols, int64_t T, int64_t sum_pref, int64_t sum_min) {
    const size_t columns = cols.size();
    std::vector<int32_t> widths(columns, 0);
    const auto n_cols = static_cast<int64_t>(columns);
    if (T < sum_pref || sum_pref < 1) {
        for (size_t k = 0; k < columns; ++k) {
            const Column& c = cols[k];
            int64_t w;
            if (T < sum_min || sum_pref <= sum_min) w = sum_min < 1 ? T / n_cols : T * c.minimum / sum_min;
            else w = c.minimum + (int64_t(c.preferred) - c.minimum) * (T - sum_min) / (sum_pref - sum_min);
            widths[k] = static_cast<int32_t>(std::max<int64_t>(w, 0));
        }
    } else {
        const int64_t extra = T - sum_pref;
        int64_t auto_pref = 0;
        for (const Column& c : cols)
            if (c.fixed == 0 && c.percentage <= 0) auto_pref += c.preferred;
        for (size_t k = 0; k < columns; ++k) {
            const Column& c = cols[k];
            int64_t w = c.preferred;
            if (auto_pref < 1) w += extra * c.preferred / sum_pref;
            else if (c.fixed == 0 && c.percentage <= 0) w += extra * c.preferred / auto_pref;
            widths[k] = static_cast<int32_t>(std::max<int64_t>(w, 0));
        }
    }
    std::vector<int32_t> left(columns + 1, 0);
    for (size_t k = 0; k < columns; ++k) left[k + 1] = add_saturated(left[k], widths[k]);
    return left;
}

// Rows laid out one below the other from `y`, each as tall as its tallest
// single-row cell; a cell spanning rows is noted in `spans` to wait until
// every row's height is known.
void lay_out_rows(Engine& e, const TableGrid& g, const Style& style, int32_t table_x, const std::vector<int32_t>& left,
                  int32_t y, int depth, std::vector<LaidRow>& laid, std::vector<RowSpanStretch>& spans) {
    laid.resize(g.rows.size());
    int32_t top = y;
    for (size_t r = 0; r < g.rows.size(); ++r) {
        LaidRow& row = laid[r];
        Style rs;
        compute_style(rs, *g.rows[r], style, *e.ua_sheet, *e.author_sheet, e.page_width);
        int32_t row_h = 0;
        if (rs.height.kind != kLengthNone) row_h = std::max(0, e.resolve_length(rs.height, e.page_height, 0));
        row.top = top;
        row.first_item = e.doc->items.size();
        row.first_box = e.doc->boxes.size();
        row.first_link = e.doc->links.size();
        for (size_t i = 0; i < g.cells[r].size(); ++i) {
            const TableCell& tc = g.cells[r][i];
            if (tc.column >= g.columns) break;
            const uint64_t span = std::min<uint64_t>(tc.colspan, g.columns - tc.column);
            Style cs;
            compute_style(cs, *tc.cell, rs, *e.ua_sheet, *e.author_sheet, e.page_width);
            if (cs.display == Display::kNone) continue;
            // The columns already hold the cell's own width: its border box
            // is exactly theirs, however narrow.
            const int32_t cx = add_saturated(table_x, left[tc.column]);
            const int32_t cw = saturated(int64_t(left[tc.column + span]) - left[tc.column]);
            cs.width = CssLength{kLengthPx, static_cast<float>(cw), 0};
            cs.border_box = 1;
            cs.min_width = CssLength{};
            cs.max_width = CssLength{};
            cs.margin_auto[kLeft] = cs.margin_auto[kRight] = 0;
            const uint64_t first_item = e.doc->items.size();
            const int32_t h = lay_out_element(e, *tc.cell, cs, cx, top, cw, depth + 1);
            std::vector<size_t> noted;
            for (uint64_t k = first_item; k < e.doc->items.size() && k < first_item + 2; ++k) {
                const DisplayItem& it = e.doc->items[k];
                if (it.node != tc.cell) break;
                if ((it.kind == kItemFill && !it.shadow) || it.kind == kItemBorder) noted.push_back(k);
            }
            std::vector<size_t> boxes;
            if (!e.doc->boxes.empty() && e.doc->boxes.back().node == tc.cell) boxes.push_back(e.doc->boxes.size() - 1);
            if (tc.rowspan <= 1) {
                row_h = std::max(row_h, h);
                row.items.insert(row.items.end(), noted.begin(), noted.end());
                row.boxes.insert(row.boxes.end(), boxes.begin(), boxes.end());
            } else {
                // A span past the last row ends with the table.
                const size_t end = std::min(g.rows.size(), r + static_cast<size_t>(tc.rowspan));
                spans.push_back({std::move(noted), std::move(boxes), r, end, h});
            }
        }
        row.end_item = e.doc->items.size();
        row.end_box = e.doc->boxes.size();
        row.end_link = e.doc->links.size();
        row.height = row_h;
        top = saturated(int64_t(top) + row_h);
    }
}

// A spanning cell taller than its rows makes them taller rather than run
// over the rows below it. The difference goes in equal shares to the rows
// after its first where other spanning cells begin, as browsers do;
// without such rows, in proportion to the rows' heights, and to the last
// row when none has any height. Shorter spans go first, so a longer one
// sees the rows they have already grown.
void stretch_rows_for_spans(std::vector<LaidRow>& laid, std::vector<RowSpanStretch>& spans) {
    std::vector<char> span_begins(laid.size(), 0);
    for (const RowSpanStretch& s : spans)
        if (s.end - s.first > 1) span_begins[s.first] = 1;
    std::stable_sort(spans.begin(), spans.end(), [](const RowSpanStretch& a, const RowSpanStretch& b) {
        return a.end - a.first < b.end - b.first;
    });
    for (const RowSpanStretch& s : spans) {
        int64_t covered = 0, starts = 0;
        for (size_t r = s.first; r < s.end; ++r) {
            covered += laid[r].height;
            if (r > s.first && span_begins[r]) ++starts;
        }
        if (s.height <= covered) continue;
        const int64_t need = s.height - covered;
        int64_t given = 0;
        size_t last = s.end - 1;
        for (size_t r = s.first; r < s.end; ++r) {
            int64_t add = 0;
            if (starts > 0) {
                if (r == s.first || !span_begins[r]) continue;
                add = need / starts;
                last = r;
            } else if (covered > 0) {
                add = need * laid[r].height / covered;
            }
            laid[r].height = saturated(laid[r].height + add);
            given += add;
        }
        laid[last].height = saturated(laid[last].height + need - given);
    }
}

// Moves each row to where the rows above it now end and gives its cells'
// fills, borders and boxes the final heights; the bottom of the last row.
int32_t settle_rows(Engine& e, std::vector<LaidRow>& laid, const std::vector<RowSpanStretch>& spans, int32_t y) {
    int32_t top = y;
    for (LaidRow& row : laid) {
        const int32_t dy = saturated(int64_t(top) - row.top);
        e.shift_items(row.first_item, row.end_item, 0, dy, row.first_box, row.end_box);
        if (dy != 0) e.shift_links(row.first_link, row.end_link, 0, dy);
        row.top = top;
        for (size_t k : row.items) e.doc->items[k].height = row.height;
        for (size_t k : row.boxes) e.doc->boxes[k].height = row.height;
        top = saturated(int64_t(top) + row.height);
    }
    for (const RowSpanStretch& s : spans) {
        const int32_t h = saturated(int64_t(laid[s.end - 1].top) + laid[s.end - 1].height - laid[s.first].top);
        for (size_t k : s.items) e.doc->items[k].height = h;
        for (size_t k : s.boxes) e.doc->boxes[k].height = h;
    }
    return top;
}

}  // namespace

int32_t lay_out_table(Engine& e, const Node& table, const Style& style, int32_t x, int32_t y, int32_t width,
                      int depth) {
    if (depth > 96) {
        e.count_too_deep_children(table);
        return 0;
    }
    const int32_t W = width;
    TableGrid g;
    gather_rows(e, table, style, g);
    if (g.rows.empty()) return lay_out_block_children(e, table, style, x, y, width, depth);
    place_cells(e, g);

    std::vector<Column> cols = measure_columns(e, g, W, depth);
    int64_t sum_pref = 0, sum_min = 0;
    sum_columns(cols, sum_pref, sum_min);
    const int64_t T = choose_table_width(e, style, cols, W, sum_pref, sum_min);
    apply_percentages(cols, T, sum_pref, sum_min);
    const int32_t table_x = table_left(e, style, x, W, T);
    const auto table_w = static_cast<int32_t>(std::min<int64_t>(T, INT32_MAX));
    const std::vector<int32_t> left = column_edges(cols, T, sum_pref, sum_min);

    std::vector<LaidRow> laid;
    std::vector<RowSpanStretch> spans;
    lay_out_rows(e, g, style, table_x, left, y, depth, laid, spans);
    stretch_rows_for_spans(laid, spans);
    const int32_t bottom = settle_rows(e, laid, spans, y);
    // Written last: nested tables use the same fields.
    e.table_x = table_x;
    e.table_width = table_w;
    return saturated(int64_t(bottom) - y);
}

}  // namespace ovex::userland::web
