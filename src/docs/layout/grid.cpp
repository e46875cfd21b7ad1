// Grid containers: columns sized from the template, items placed by named
// areas, line numbers with spans or automatic placement into the first
// free run, rows as tall as their tallest single-row item.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "docs/css/cascade.h"
#include "docs/layout/flex_grid.h"
#include "docs/layout/saturate.h"

namespace ovex::userland::web {

namespace {

// All four bounds are inclusive and zero-based, so a single cell has row0 == row1 and col0 ==
// col1.
struct GridArea {
    int32_t row0 = 0, row1 = 0, col0 = 0, col1 = 0;
};

struct GridItem {
    const Node* node = nullptr;
    Style style;
    int32_t row0 = 0, row1 = 0, col0 = 0, col1 = 0;
};

// Rows grow as items need them; past this many, rows are clamped into the
// last one so an absurd line number cannot exhaust memory.
constexpr int32_t kMaxGridRows = 100000;

bool space_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Splits the text into rows of names. With "a a" "b c" in quotes the result is {a, a} and {b, c}.
// Unquoted text is also accepted, one row up to each newline or semicolon, and rows without names
// are dropped.
std::vector<std::vector<std::string>> area_rows_of(std::string_view t) {
    std::vector<std::vector<std::string>> rows;
    size_t i = 0;
    while (true) {
        while (i < t.size() && space_char(t[i])) ++i;
        if (i >= t.size()) break;
        std::string_view row;
        if (t[i] == '"' || t[i] == '\'') {
            const char q = t[i];
            const size_t end = t.find(q, i + 1);
            // A quote that is never closed takes the rest of the text as its row, and i then jumps
            // to the end so the loop stops.
            row = t.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
            i = end == std::string_view::npos ? t.size() : end + 1;
        } else {
            size_t end = i;
            while (end < t.size() && t[end] != '\n' && t[end] != ';') ++end;
            row = t.substr(i, end - i);
            i = end < t.size() ? end + 1 : end;
        }
        std::vector<std::string> cells;
        size_t k = 0;
        while (k < row.size()) {
            while (k < row.size() && space_char(row[k])) ++k;
            const size_t s = k;
            while (k < row.size() && !space_char(row[k])) ++k;
            if (k > s) cells.emplace_back(row.substr(s, k - s));
        }
        if (!cells.empty()) rows.push_back(std::move(cells));
    }
    return rows;
}

// The three vectors are indexed by column. kinds may be empty, which means no column is sized by
// content, and offsets must be recomputed whenever sizes change.
struct Columns {
    std::vector<int32_t> sizes;
    std::vector<uint8_t> kinds;
    std::vector<int64_t> offsets;
    bool intrinsic = false;
};

void compute_offsets(Columns& c, int32_t gap) {
    // Sizes 100, 50, 30 with a gap of 10 give offsets 0, 110, 160. The sums are 64-bit, so many
    // wide columns cannot overflow before the caller saturates.
    c.offsets.assign(c.sizes.size(), 0);
    for (size_t i = 1; i < c.sizes.size(); ++i) c.offsets[i] = c.offsets[i - 1] + c.sizes[i - 1] + gap;
}

// Bundles the inputs for a second sizing pass. columns is a reference, so the pass changes the
// caller's Columns in place.
struct IntrinsicColumns {
    Columns& columns;
    Engine& e;
    const Style& container;
    int32_t available;
    int32_t gap;
    int32_t font_size;
    int32_t child_count;
};

// Second pass over the template, now with the measured content of each column. Members are pairs
// of a node and the one column it occupies; several in a column leave the widest.
void size_intrinsic_columns(const IntrinsicColumns& ic, const std::vector<std::pair<const Node*, int32_t>>& members) {
    Columns& cols = ic.columns;
    if (!cols.intrinsic) return;
    std::vector<int32_t> content(cols.sizes.size(), 0);
    for (const auto& [node, col] : members) {
        if (col < 0 || static_cast<size_t>(col) >= cols.sizes.size() || static_cast<size_t>(col) >= cols.kinds.size())
            continue;
        const uint8_t k = cols.kinds[col];
        // A min-content column needs only its items' narrowest width, while max-content and auto
        // ask for the unwrapped width. Other kinds keep 0 and cost no measuring.
        if (k == kTrackMinContent)
            content[col] = std::max(content[col], ic.e.min_content_width(*node, ic.container, 0));
        else if (k == kTrackMaxContent || k == kTrackAuto)
            content[col] = std::max(content[col], ic.e.max_content_width(*node, ic.container, 0));
    }
    std::vector<int32_t> sized;
    size_grid_tracks(sized, ic.container.grid_template_columns, ic.available, ic.gap, ic.font_size, &content, nullptr,
                     ic.child_count);
    // Items already hold column indexes based on the first pass, so a result with a different
    // number of columns is ignored and the earlier sizes and offsets stay.
    if (sized.size() == cols.sizes.size()) {
        cols.sizes = std::move(sized);
        compute_offsets(cols, ic.gap);
    }
}

// Lays one item out in its cell, narrowed to its content for centred and
// end-justified items.
int32_t lay_out_cell(Engine& e, const GridItem& item, const Style& container, int32_t ix, int32_t iy, int32_t w,
                     int depth) {
    // The item's own justify-self wins; auto defers to the container's justify-items. Anything but
    // centre or end gets the full cell width.
    const Align justify = item.style.justify_self != Align::kAuto ? item.style.justify_self : container.justify_items;
    if (justify != Align::kCenter && justify != Align::kEnd)
        return lay_out_element(e, *item.node, item.style, ix, iy, w, depth);
    Style copy = item.style;
    if (!has_length(copy.width) && item.node->name != "img" && item.node->name != "svg") {
        // The measured width is treated as the outer one, so margins come off, and for content-box
        // sizing padding and borders too. With 200 measured, margins of 10, padding of 5 and
        // borders of 1 on each side, the width is 180 for border-box and 168 for content-box.
        int64_t c = int64_t(e.max_content_width(*item.node, container, 0)) - copy.margin[kLeft] - copy.margin[kRight];
        if (!copy.border_box)
            c -= int64_t(copy.padding[kLeft]) + copy.padding[kRight] + copy.border_width[kLeft] +
                 copy.border_width[kRight];
        c = std::max<int64_t>(c, 1);
        // Content as wide as the cell or wider sets no width, so the item is laid out in the cell
        // width and can wrap.
        if (c < w) copy.width = CssLength{kLengthPx, static_cast<float>(c), 0};
    }
    // The free space goes to auto margins: left alone pushes the item to the end, left and right
    // together centre it.
    copy.margin_auto[kLeft] = 1;
    if (justify == Align::kCenter) copy.margin_auto[kRight] = 1;
    return lay_out_element(e, *item.node, copy, ix, iy, w, depth);
}

// Bit k of row stands for column k. With columns 1 and 2 taken (binary 0110), a run of 2 fails at
// column 2 and fits at column 3. The shift needs every tested column to be below 32.
bool has_free_run(uint32_t row, int32_t col, int32_t len) {
    for (int32_t k = col; k < col + len; ++k)
        if (row >> k & 1u) return false;
    return true;
}

using AreaMap = std::unordered_map<std::string, GridArea>;

// The rectangle each name of grid-template-areas covers, and the rows of
// names as written.
AreaMap named_areas(const Style& style, std::vector<std::vector<std::string>>& area_rows) {
    AreaMap areas;
    if (style.grid_template_areas.empty()) return areas;
    area_rows = area_rows_of(style.grid_template_areas);
    for (int32_t r = 0; r < static_cast<int32_t>(area_rows.size()); ++r) {
        for (int32_t c = 0; c < static_cast<int32_t>(area_rows[r].size()); ++c) {
            const std::string& name = area_rows[r][c];
            // A lone dot marks a cell that belongs to no area.
            if (name.empty() || name == ".") continue;
            // The first sighting makes a one-cell area; each later one stretches it to the
            // bounding rectangle. A name at row 0, column 0 and again at row 1, column 2 covers
            // rows 0 to 1 and columns 0 to 2.
            auto [it, fresh] = areas.try_emplace(name, GridArea{r, r, c, c});
            if (!fresh) {
                GridArea& a = it->second;
                a.row0 = std::min(a.row0, r), a.col0 = std::min(a.col0, c);
                a.row1 = std::max(a.row1, r), a.col1 = std::max(a.col1, c);
            }
        }
    }
    return areas;
}

// Column sizes from the template, or as many equal columns as the widest
// row of areas names when the template has fewer; one full-width column
// when neither gives any.
void size_columns(Columns& cols, const Style& style, int32_t width, int32_t col_gap, int32_t font_size, size_t widest,
                  int32_t child_count) {
    size_grid_tracks(cols.sizes, style.grid_template_columns, width, col_gap, font_size, nullptr, &cols.kinds,
                     child_count);
    // A template with too few columns is replaced as a whole, not topped up: two template columns
    // under a row of three names become three equal ones.
    if (cols.sizes.size() < widest) {
        size_grid_tracks(cols.sizes, "repeat(" + std::to_string(widest) + ", 1fr)", width, col_gap, font_size, nullptr,
                         nullptr, child_count);
        // The kinds described the discarded template. Were they kept, the intrinsic pass would
        // size from that template again.
        cols.kinds.clear();
    }
    // At least one column must exist, because placement divides by the column count and clamps to
    // the last index.
    if (cols.sizes.empty()) cols.sizes.push_back(std::max(width, 8));
}

void gather_grid_items(Engine& e, const Node& element, const Style& style, std::vector<GridItem>& items) {
    for (const auto& cp : element.children) {
        const Node& child = *cp;
        // Text placed directly in the container is not a grid item.
        if (child.kind != kNodeElement || is_unrendered_element(child)) continue;
        Style cs;
        compute_style(cs, child, style, *e.ua_sheet, *e.author_sheet, e.page_width);
        if (cs.display == Display::kNone) continue;
        // A child that defer_positioned takes over occupies no cell and does not shift the items
        // after it.
        if (defer_positioned(e, child, cs)) continue;
        GridItem it;
        it.node = &child;
        it.style = std::move(cs);
        items.push_back(std::move(it));
    }
}

// A grid without areas, explicit rows or placements: items fill the
// columns row by row, each row as tall as its tallest item. The height.
int32_t lay_out_simple_grid(Engine& e, const std::vector<GridItem>& items, const Style& style, const Columns& cols,
                            const IntrinsicColumns& ic, int32_t x, int32_t y, int32_t row_gap, int child_depth) {
    // The count is read before the intrinsic pass and stays right after it, as that pass never
    // changes the number of columns.
    const int32_t n = static_cast<int32_t>(cols.sizes.size());
    std::vector<std::pair<const Node*, int32_t>> members;
    for (size_t i = 0; i < items.size(); ++i) members.emplace_back(items[i].node, static_cast<int32_t>(i % n));
    // ic.columns is the same object as cols, so the const reference sees new sizes and offsets
    // from here on. This has to come before the first cell is laid out.
    size_intrinsic_columns(ic, members);
    int64_t top = y, bottom = y;
    int32_t row_h = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const int32_t c = static_cast<int32_t>(i % n);
        // Column 0 starts a new row below the finished one. With two columns, a row gap of 5 and
        // item heights 20, 35 and 10, the third item starts at y + 40 and the grid is 50 tall.
        if (c == 0 && i > 0) {
            top += int64_t(row_h) + row_gap;
            row_h = 0;
        }
        const int32_t h = lay_out_cell(e, items[i], style, saturated(x + cols.offsets[c]), saturated(top),
                                       cols.sizes[c], child_depth);
        row_h = std::max(row_h, h);
        bottom = top + row_h;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(bottom - y, 0, INT32_MAX / 2));
}

// An item's rows and columns, first and last; -1 where still open.
struct GridPlace {
    int32_t r0 = -1, r1 = -1, c0 = -1, c1 = -1;
};

// The named area the item asks for by grid-area, or (when the template
// names areas) by its tag, id or class.
bool area_placement(const GridItem& it, const AreaMap& areas, GridPlace& p) {
    const Style& s = it.style;
    auto take = [&](AreaMap::const_iterator a) {
        p.r0 = a->second.row0, p.r1 = a->second.row1, p.c0 = a->second.col0, p.c1 = a->second.col1;
        return true;
    };
    // An unknown grid-area name is not an error: the lookup goes on to tag, id and class, and if
    // those fail too, p stays open for line_placement.
    if (!s.grid_area.empty()) {
        auto a = areas.find(s.grid_area);
        if (a != areas.end()) return take(a);
    }
    if (!areas.empty()) {
        // A header element thus lands in an area called header without any grid-area of its own.
        // The first match wins in the order tag, id, class, and the attributes are compared as
        // whole strings.
        auto a = areas.find(it.node->name);
        if (a == areas.end() && it.node->has_attr("id")) a = areas.find(it.node->attr_ref("id"));
        if (a == areas.end() && it.node->has_attr("class")) a = areas.find(it.node->attr_ref("class"));
        if (a != areas.end()) return take(a);
    }
    return false;
}

// The row and column line texts: grid-row and grid-column, or a grid-area
// of line numbers (row-start / column-start / row-end / column-end).
void line_texts(const Style& s, std::string& row_text, std::string& col_text) {
    row_text = s.grid_row, col_text = s.grid_column;
    // A grid-area is read as line numbers only if it starts with a digit or span and neither
    // grid-row nor grid-column is set.
    if (!(s.grid_column.empty() && s.grid_row.empty() && !s.grid_area.empty() &&
          ((s.grid_area[0] >= '0' && s.grid_area[0] <= '9') || s.grid_area.compare(0, 4, "span") == 0)))
        return;
    std::vector<std::string> parts;
    size_t from = 0;
    while (true) {
        const size_t slash = s.grid_area.find('/', from);
        parts.push_back(s.grid_area.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    // Parts one and three belong to rows, two and four to columns: 1 / 2 / 3 / 4 becomes row text
    // 1 / 3 and column text 2 / 4. With 2 / span 3 the row is 2 and the column span 3. The split
    // yields at least one part, so parts[0] exists.
    row_text = parts[0];
    if (parts.size() >= 3) row_text += " / " + parts[2];
    col_text = parts.size() >= 2 ? parts[1] : std::string();
    if (parts.size() >= 4) col_text += " / " + parts[3];
}

// Places by line numbers and spans; what they leave open goes to the
// first free run of columns, from the item's row when it has one.
void line_placement(const GridItem& it, int32_t n, const std::vector<uint32_t>& taken, GridPlace& p) {
    int32_t row_span = 1, col_span = 1;
    std::string row_text, col_text;
    line_texts(it.style, row_text, col_text);
    // -1 means no start line was given; a span may still have been read and is used by the search
    // below.
    int32_t cs = -1, rs = -1;
    if (!row_text.empty() || !col_text.empty()) {
        parse_grid_line(col_text, cs, col_span);
        parse_grid_line(row_text, rs, row_span);
    }
    // Columns never grow, so the place is cut to the grid. With three columns, start 1 and span 2
    // give columns 1 to 2, while start 2 and span 3 give column 2 alone.
    if (cs >= 0) p.c0 = std::min(cs, n - 1), p.c1 = std::min(cs + col_span, n) - 1;
    if (rs >= 0) {
        p.r0 = std::min(rs, kMaxGridRows - 1);
        // The sum is made in 64 bits so that a huge span is clamped and does not wrap to a
        // negative row.
        p.r1 = static_cast<int32_t>(std::min<int64_t>(int64_t(rs) + row_span - 1, kMaxGridRows - 1));
    }
    // Fully placed items are not checked against taken, so they may share cells with others.
    if (p.c0 >= 0 && p.r0 >= 0) return;
    const int32_t run = p.c0 < 0 ? col_span : p.c1 - p.c0 + 1;
    int32_t found_r = -1, found_c = -1;
    if (run <= n) {
        // An empty row past the last one always has room.
        const int32_t last = std::max<int32_t>(static_cast<int32_t>(taken.size()), p.r0 >= 0 ? p.r0 : 0);
        // An item open both ways searches from row 0 every time, so a small one can fill an
        // earlier hole. With three columns and the first two of row 0 taken, a run of 1 gets row
        // 0, column 2, and a run of 2 gets row 1, column 0.
        for (int32_t r = p.r0 >= 0 ? p.r0 : 0; r <= std::min(last, kMaxGridRows - 1) && found_r < 0; ++r) {
            const uint32_t bits = r < static_cast<int32_t>(taken.size()) ? taken[r] : 0;
            for (int32_t c = 0; c + run <= n; ++c) {
                if (has_free_run(bits, c, run)) {
                    found_r = r, found_c = c;
                    break;
                }
            }
        }
    }
    // A run wider than the grid skips the search and ends here. The end indexes set here may pass
    // the last row or column; place_items trims them.
    if (found_r < 0) {
        if (p.r0 < 0) p.r0 = 0, p.r1 = row_span - 1;
        if (p.c0 < 0) p.c0 = 0, p.c1 = run - 1;
    } else {
        if (p.r0 < 0) {
            p.r0 = found_r;
            p.r1 = static_cast<int32_t>(std::min<int64_t>(int64_t(found_r) + row_span - 1, kMaxGridRows - 1));
        }
        if (p.c0 < 0) p.c0 = found_c, p.c1 = found_c + run - 1;
    }
}

// Gives every item its rows and columns in order, marking the cells it
// takes (one bit per column, at most 24; one word per row, added as
// placements reach them). The number of rows.
int32_t place_items(std::vector<GridItem>& items, const AreaMap& areas, int32_t n, int32_t area_row_count) {
    std::vector<uint32_t> taken;
    // Every row of names counts, even if no item lands in it, and there is always at least one
    // row.
    int32_t row_count = std::max<int32_t>(1, area_row_count);
    for (GridItem& it : items) {
        GridPlace p;
        // Areas are tried first, so an item matching one ignores its line numbers. Cells are
        // marked in item order, which means automatic placement sees only the items before it.
        if (!area_placement(it, areas, p)) line_placement(it, n, taken, p);
        // From here on each item has 0 <= col0 <= col1 < n and 0 <= row0 <= row1 < row_count.
        // lay_out_grid_rows indexes by these without checking again.
        const int32_t c0 = std::clamp(p.c0, 0, n - 1);
        const int32_t c1 = std::clamp(p.c1, c0, n - 1);
        const int32_t r0 = std::clamp(p.r0, 0, kMaxGridRows - 1);
        const int32_t r1 = std::clamp(p.r1, r0, kMaxGridRows - 1);
        row_count = std::max(row_count, r1 + 1);
        if (static_cast<int32_t>(taken.size()) < r1 + 1) taken.resize(r1 + 1, 0);
        for (int32_t r = r0; r <= r1; ++r)
            for (int32_t c = c0; c <= c1; ++c) taken[r] |= 1u << c;
        it.row0 = r0, it.row1 = r1, it.col0 = c0, it.col1 = c1;
    }
    return row_count;
}

// Lays the placed items out row by row: a row is as tall as its explicit
// size or its tallest single-row item; items spanning rows only reach
// below. The grid's height.
int32_t lay_out_grid_rows(Engine& e, const std::vector<GridItem>& items, const Style& style, const Columns& cols,
                          const std::vector<int32_t>& explicit_rows, int32_t row_count, int32_t x, int32_t y,
                          int32_t col_gap, int32_t row_gap, int child_depth) {
    const int32_t n = static_cast<int32_t>(cols.sizes.size());
    // Items are grouped by their first row and keep their order within it.
    std::vector<std::vector<const GridItem*>> by_row(row_count);
    for (const GridItem& it : items) by_row[it.row0].push_back(&it);
    // tallest follows the lower edge of items that span rows, since these do not stretch the rows
    // they cross.
    int64_t top = y, bottom = y, tallest = y;
    for (int32_t r = 0; r < row_count; ++r) {
        // An explicit size is a minimum: a row of 40 holding an item of 60 becomes 60. Sizes below
        // 1 count as unset and leave the height to the items.
        int32_t h = r < static_cast<int32_t>(explicit_rows.size()) && explicit_rows[r] >= 1 ? explicit_rows[r] : 0;
        for (const GridItem* it : by_row[r]) {
            // A spanning item also gets the gaps it crosses: columns of 100 and 50 with a gap of
            // 10 give it 160.
            int64_t w = 0;
            for (int32_t c = it->col0; c <= it->col1 && c < n; ++c)
                w += int64_t(cols.sizes[c]) + (c > it->col0 ? col_gap : 0);
            const int32_t ih = lay_out_cell(e, *it, style, saturated(x + cols.offsets[it->col0]), saturated(top),
                                            static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX / 2)), child_depth);
            // A two-row item 120 tall over rows of 30 and 30 with a gap of 10 ends below the last
            // row at 70, so the grid is 120 tall.
            if (it->row1 > it->row0) tallest = std::max(tallest, top + ih);
            else h = std::max(h, ih);
        }
        bottom = top + h;
        // The gap goes between rows only; after the last one it would add empty space.
        top = bottom + (r + 1 < row_count ? row_gap : 0);
    }
    return static_cast<int32_t>(std::clamp<int64_t>(std::max(bottom, tallest) - y, 0, INT32_MAX / 2));
}

}  // namespace

int32_t lay_out_grid(Engine& e, const Node& element, const Style& style, int32_t x, int32_t y, int32_t width,
                     int depth) {
    // Stops runaway nesting: the children are counted as too deep, nothing is laid out and the
    // height is 0.
    if (depth > 96) {
        e.count_too_deep_children(element);
        return 0;
    }
    const int32_t col_gap = std::max(0, style.column_gap);
    const int32_t row_gap = std::max(0, style.row_gap);

    std::vector<std::vector<std::string>> area_rows;
    // Also fills area_rows, whose widest row sets the least number of columns and whose length
    // sets the least number of rows.
    const AreaMap areas = named_areas(style, area_rows);
    size_t widest = 0;
    for (const auto& row : area_rows) widest = std::max(widest, row.size());
    const int32_t font_size = style.font_size > 0 ? static_cast<int32_t>(style.font_size) : 15;
    int32_t child_count = 0;
    for (const auto& cp : element.children)
        if (cp->kind == kNodeElement && !is_unrendered_element(*cp)) ++child_count;

    Columns cols;
    size_columns(cols, style, width, col_gap, font_size, widest, child_count);
    std::vector<int32_t> explicit_rows;
    if (!style.grid_template_rows.empty())
        size_grid_tracks(explicit_rows, style.grid_template_rows, 0, row_gap, font_size, nullptr, nullptr, 0);

    std::vector<GridItem> items;
    gather_grid_items(e, element, style, items);
    // With no items left, for example in a container that holds only text, the content is laid out
    // as ordinary block children.
    if (items.empty()) return lay_out_block_children(e, element, style, x, y, width, depth);

    // Templates without content-sized columns get their offsets only here; for the others the
    // intrinsic pass computes them again.
    compute_offsets(cols, col_gap);
    for (uint8_t k : cols.kinds)
        if (k == kTrackMinContent || k == kTrackMaxContent || k == kTrackAuto) cols.intrinsic = true;
    const IntrinsicColumns ic{cols, e, style, width, col_gap, font_size, child_count};
    const int32_t n = static_cast<int32_t>(cols.sizes.size());
    const int32_t child_depth = depth + 1;

    // Without areas, explicit rows or placements, item i simply goes to column i % n, so the
    // search for free cells can be skipped.
    const bool simple = areas.empty() && explicit_rows.empty() &&
                        std::none_of(items.begin(), items.end(), [](const GridItem& it) {
                            return !it.style.grid_area.empty() || !it.style.grid_column.empty() ||
                                   !it.style.grid_row.empty();
                        });
    if (simple) return lay_out_simple_grid(e, items, style, cols, ic, x, y, row_gap, child_depth);

    // Placement has to come before the intrinsic pass, which needs to know the column of each
    // item.
    const int32_t row_count = place_items(items, areas, n, static_cast<int32_t>(area_rows.size()));
    std::vector<std::pair<const Node*, int32_t>> members;
    for (const GridItem& it : items)
        if (it.col0 == it.col1) members.emplace_back(it.node, it.col0);
    // Widths must be final before rows are laid out, because item heights depend on them.
    size_intrinsic_columns(ic, members);
    return lay_out_grid_rows(e, items, style, cols, explicit_rows, row_count, x, y, col_gap, row_gap, child_depth);
}

}  // namespace ovex::userland::web
