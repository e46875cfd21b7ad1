/*
 * Turns positioned glyphs into text lines with cells, then turns those lines into paragraphs and
 * table rows. build_lines follows the glyph order it is given and splits a line into cells at wide
 * gaps. build_paragraphs then walks the lines of one page: it first continues a table left open in
 * the TableState, then tests each remaining line as a table start before treating it as plain
 * text. collect_table_rows picks the lines that belong to a table and emit_table_rows gathers them
 * into a pending row, which is written when the next row begins or the table closes. Larger y
 * values lie higher on the page.
 */
#include "docs/pdf_read/pdf_layout.h"

#include <algorithm>
#include <cmath>

namespace ovex::userland::velth::pdf {

namespace {

bool ends_with_any(std::string_view s, std::string_view chars) {
    return !s.empty() && chars.find(s.back()) != std::string_view::npos;
}

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void trim_trailing_spaces(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

// Picks the last column that starts at or left of x0, with 3 units of slack. With columns at 50,
// 200 and 350, x0 = 198 gives column 1, since 200 <= 201, and x0 = 40 gives -1, which callers must
// check before indexing.
int column_of(const TableState& t, double x0) {
    int col = -1;
    for (std::size_t c = 0; c < t.columns.size(); ++c)
        if (t.columns[c] <= x0 + 3) col = static_cast<int>(c);
    return col;
}

void plain(std::vector<Paragraph>& out, std::int32_t page, const TextLine& line) {
    out.push_back({page, line.size, line.text, false});
}

}  // namespace

// Lines whose baselines differ by less than a fifth of the larger size count as level and go by
// x0. At size 10, y = 700 and y = 698.5 are level, while 700 and 697 are ordered by height.
bool line_precedes(const TextLine& a, const TextLine& b) {
    const double tolerance = 0.2 * std::max(a.size, b.size);
    if (std::fabs(a.y - b.y) >= tolerance) return a.y > b.y;
    return a.x0 < b.x0;
}

namespace {

// Sharing a baseline is not transitive, so the result depends on the
// algorithm; this one is fixed so that the same rows always come out alike.
void insertion_sort(std::vector<TextLine>& v, std::size_t lo, std::size_t hi) {
    // The element at lo is a sorted run of one, so the work starts at the second.
    for (std::size_t i = lo + 1; i < hi; ++i) {
        TextLine val = std::move(v[i]);
        // Testing the first element beforehand lets the inner loop below run without a bounds
        // check.
        if (line_precedes(val, v[lo])) {
            std::move_backward(v.begin() + static_cast<std::ptrdiff_t>(lo), v.begin() + static_cast<std::ptrdiff_t>(i),
                               v.begin() + static_cast<std::ptrdiff_t>(i + 1));
            v[lo] = std::move(val);
        } else {
            // Stops at lo + 1 at the latest: val does not precede v[lo].
            std::size_t j = i;
            while (line_precedes(val, v[j - 1])) {
                v[j] = std::move(v[j - 1]);
                --j;
            }
            v[j] = std::move(val);
        }
    }
}

// Takes from the right only when it precedes the left: ties keep the left first.
void merge_runs(std::vector<TextLine>& v, std::size_t lo, std::size_t mid, std::size_t hi) {
    // Only the left run is moved out, because writing starts at lo and would overwrite it. The
    // write index cannot pass j while left elements remain, and whatever is left of the right run
    // already stands in its place.
    std::vector<TextLine> left(std::make_move_iterator(v.begin() + static_cast<std::ptrdiff_t>(lo)),
                               std::make_move_iterator(v.begin() + static_cast<std::ptrdiff_t>(mid)));
    std::size_t i = 0, j = mid, o = lo;
    while (i < left.size() && j < hi) v[o++] = line_precedes(v[j], left[i]) ? std::move(v[j++]) : std::move(left[i++]);
    while (i < left.size()) v[o++] = std::move(left[i++]);
}

// Sorts runs of 32, then merges neighbours while doubling the run length. With 70 lines the runs
// are 32, 32 and 6: the first pass merges the two long ones and leaves the 6 alone, the second
// merges 64 with 6.
void chunked_sort(std::vector<TextLine>& v, std::size_t lo, std::size_t hi) {
    constexpr std::size_t kChunk = 32;
    for (std::size_t a = lo; a < hi; a += kChunk) insertion_sort(v, a, std::min(a + kChunk, hi));
    for (std::size_t step = kChunk; step < hi - lo; step *= 2)
        for (std::size_t a = lo; a + step < hi; a += 2 * step) merge_runs(v, a, a + step, std::min(a + 2 * step, hi));
}

}  // namespace

// std::sort needs a strict weak ordering, which line_precedes does not give, so it must not be
// swapped in here. Changing the chunk size or the split can change the order of nearly level
// lines.
void sort_lines(std::vector<TextLine>& v) {
    const std::size_t n = v.size();
    if (n <= 32) {
        if (n > 1) insertion_sort(v, 0, n);
        return;
    }
    // The first half takes the extra element of an odd count: 33 lines split into 17 and 16.
    const std::size_t mid = n - n / 2;
    chunked_sort(v, 0, mid);
    chunked_sort(v, mid, n);
    merge_runs(v, 0, mid, n);
}

// Matches a glyph whose whole text is one space, no-break space (the two UTF-8 bytes) or tab; a
// glyph holding two spaces does not match.
bool is_space_text(std::string_view t) { return t == " " || t == "\xC2\xA0" || t == "\t"; }

// Glyphs are compared only with the one kept before them, so the input order decides the lines. A
// line's y stays that of its first glyph, while its size grows to the largest glyph in it.
std::vector<TextLine> build_lines(const std::vector<TextGlyph>& glyphs) {
    std::vector<TextLine> lines;
    const TextGlyph* prev = nullptr;
    for (const TextGlyph& g : glyphs) {
        // Sizes below 1 are raised to 1, so the tolerances derived from the size never shrink to
        // zero.
        const double s = std::max(g.size, 1.0);
        const bool space = is_space_text(g.text);
        bool same = false;
        if (prev && !lines.empty()) {
            const double gap = g.x - (prev->x + prev->width);
            // A glyph stays on the line if its baseline moved by at most half the larger size and
            // it does not jump back more than two sizes. At size 10 a shift of 4 up or down still
            // belongs; a gap of -25 starts a new line.
            if (std::fabs(g.y - prev->y) <= 0.5 * std::max(prev->size, s) && gap >= -2 * s) {
                same = true;
                // Drops the same text drawn again almost on the same spot, which would otherwise
                // double the letter. For size 10 and width 6 the x offset must be under 1.8 and
                // the y offset under 1. The skip leaves prev at the first copy.
                if (g.text == prev->text && std::fabs(g.x - prev->x) < 0.3 * std::max(0.1 * s, g.width) &&
                    std::fabs(g.y - prev->y) < 0.1 * s)
                    continue;
                TextLine& line = lines.back();
                // A gap wider than a fifth of the size stands for a space that was not drawn; at
                // size 10, a gap of 3 adds one.
                if (gap > 0.2 * s && !(line.text.size() && line.text.back() == ' ') && !space) line.text.push_back(' ');
            }
        }
        if (!same) {
            TextLine line;
            line.x0 = line.x1 = g.x;
            line.y = g.y;
            line.size = s;
            lines.push_back(std::move(line));
        }
        TextLine& line = lines.back();
        if (!space) {
            // The distance is taken from the cell's right edge, not from prev. Space glyphs do not
            // move that edge, so a long run of drawn spaces still opens a new cell.
            if (line.cells.empty() || g.x - line.cells.back().x1 > s) {
                TextCell c;
                c.x0 = g.x;
                c.x1 = g.x + g.width;
                line.cells.push_back(std::move(c));
            }
            TextCell& cell = line.cells.back();
            // One glyph that is not bold clears the flag for the whole cell.
            cell.bold = cell.bold && g.bold;
            if (!cell.text.empty() && prev && g.x - (prev->x + prev->width) > 0.2 * s && cell.text.back() != ' ')
                cell.text.push_back(' ');
            cell.text += g.text;
            cell.x1 = std::max(cell.x1, g.x + g.width);
            line.text += g.text;
        } else {
            // Tabs and no-break spaces become plain spaces here and runs shrink to one, which is
            // why trimming later only has to look for ' '.
            if (!line.text.empty() && line.text.back() != ' ') line.text.push_back(' ');
            if (!line.cells.empty() && !line.cells.back().text.empty() && line.cells.back().text.back() != ' ')
                line.cells.back().text.push_back(' ');
        }
        line.x1 = std::max(line.x1, g.x + g.width);
        line.size = std::max(line.size, s);
        prev = &g;
    }
    std::vector<TextLine> out;
    out.reserve(lines.size());
    for (auto& line : lines) {
        for (auto& c : line.cells) trim_trailing_spaces(c.text);
        trim_trailing_spaces(line.text);
        // A gap that follows an opening space glyph can leave a space at the front. A line with
        // nothing but spaces is dropped.
        const std::size_t lead = line.text.find_first_not_of(' ');
        if (lead == std::string::npos) continue;
        line.text.erase(0, lead);
        out.push_back(std::move(line));
    }
    return out;
}

// Adds one space between the parts, except after a hyphen that follows a letter or digit: "well-"
// and "known" give "well-known", with the hyphen kept. "a -" and "b" give "a - b", since a space
// stands before the hyphen.
void join_text(std::string& dst, std::string_view src) {
    if (src.empty()) return;
    if (dst.empty()) {
        dst.assign(src);
        return;
    }
    if (dst.size() >= 2 && dst.back() == '-' && is_alnum(dst[dst.size() - 2]) && is_alnum(src[0])) {
        dst.append(src);
        return;
    }
    dst.push_back(' ');
    dst.append(src);
}

// Requires two or more cells, each of at most 32 bytes, with an ASCII letter, without digits and
// without closing punctuation. The limit counts UTF-8 bytes, so accented text reaches it sooner.
bool TextLine::looks_like_header() const {
    if (cells.size() < 2) return false;
    for (const auto& c : cells) {
        if (c.text.empty() || c.text.size() > 32 || ends_with_any(c.text, ",.:;")) return false;
        bool letter = false;
        for (const char ch : c.text) {
            if (ch >= '0' && ch <= '9') return false;
            if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) letter = true;
        }
        if (!letter) return false;
    }
    return true;
}

// Looks below a header-like line for rows whose cells start within 3 units of the header's cells.
// One such row is enough; the search stops at two.
bool is_table_start(const std::vector<TextLine>& lines, std::size_t i) {
    const std::size_t n = lines.size();
    if (i + 1 >= n || !lines[i].looks_like_header()) return false;
    const TextLine& head = lines[i];
    const bool all_bold = std::all_of(head.cells.begin(), head.cells.end(), [](const TextCell& c) { return c.bold; });
    // A line close under an all-bold line is more likely that header's first row than a header
    // itself, so it is refused unless it is all bold too. At size 10, close means less than 25
    // units.
    if (!all_bold && i > 0) {
        const TextLine& p = lines[i - 1];
        if (!p.cells.empty() && std::all_of(p.cells.begin(), p.cells.end(), [](const TextCell& c) { return c.bold; }) &&
            p.y > head.y && p.y - head.y < 2.5 * std::max(p.size, head.size))
            return false;
    }
    int matches = 0;
    std::size_t k = i + 1;
    const double h0 = head.cells[0].x0;
    // Lines up to eight below the header are tried, and k stays below n because the loop leaves as
    // soon as it reaches the end.
    while (k <= i + 8 && matches < 2) {
        std::vector<TextCell> cand = lines[k].cells;
        // Cells of one visual row may be spread over several lines on the same baseline, so they
        // are pooled before they are compared.
        while (k + 1 < n && std::fabs(lines[k + 1].y - lines[k].y) < 0.2 * lines[k].size) {
            cand.insert(cand.end(), lines[k + 1].cells.begin(), lines[k + 1].cells.end());
            ++k;
        }
        if (cand.empty()) break;
        const double f = cand[0].x0;
        // Text starting left of the first header cell lies outside the table and ends the search.
        if (f < h0 - 3) break;
        // A row with one cell, or one starting further right, may be wrapped cell text: it neither
        // counts as a match nor ends the search.
        if (cand.size() >= 2 && f <= h0 + 3) {
            for (const auto& c : cand) {
                bool found = false;
                for (const auto& hc : head.cells)
                    if (std::fabs(hc.x0 - c.x0) <= 3) found = true;
                // A row off the columns ends the table: a table when rows
                // lined up before it, else none.
                if (!found) return matches > 0;
            }
            ++matches;
        }
        if (++k >= n) break;
    }
    return matches > 0;
}

// Whether every cell of the line starts at one of the table's columns.
bool lines_up(const TextLine& line, const std::vector<double>& columns) {
    // Unlike column_of, this allows 3 units on either side and no more. A line without cells
    // passes, so collect_table_rows rejects those first.
    for (const auto& c : line.cells) {
        bool found = false;
        for (const double x : columns)
            if (std::fabs(x - c.x0) <= 3) found = true;
        if (!found) return false;
    }
    return true;
}

// A table without a header line: this line and the next both hold two or
// more cells, the same number, each starting where the other's does, in
// the same size and close below.
bool is_headerless_table_start(const std::vector<TextLine>& lines, std::size_t i) {
    if (i + 1 >= lines.size()) return false;
    const TextLine& a = lines[i];
    const TextLine& b = lines[i + 1];
    if (a.cells.size() < 2 || b.cells.size() != a.cells.size()) return false;
    const double m = std::max(a.size, b.size);
    // The floor of 0.1 avoids a division by zero. At size 10 the next line may measure from 8.5 to
    // 11.8 and lie up to 30 units lower.
    const double ratio = b.size / std::max(a.size, 0.1);
    if (ratio > 1.18 || ratio < 0.85 || !(a.y > b.y) || a.y - b.y > 3 * m) return false;
    for (std::size_t c = 0; c < a.cells.size(); ++c)
        if (std::fabs(a.cells[c].x0 - b.cells[c].x0) > 3) return false;
    return true;
}

// Returns the index of the first line that is not part of the table; the indices in skipped all
// lie below it. limit is the height that rows must not exceed, and 1e9 means no such limit, for a
// table continued from an earlier page.
std::size_t collect_table_rows(const std::vector<TextLine>& lines, std::size_t from, const TableState& table, double limit,
                               std::vector<TextLine>& rows, std::vector<std::size_t>& skipped) {
    rows.clear();
    skipped.clear();
    double b = limit;
    bool have_row = false;
    std::size_t k = from;
    for (; k < lines.size(); ++k) {
        const TextLine& line = lines[k];
        const double m = std::max(table.size, line.size);
        // Short lines made of digits, roman numeral letters and dashes look like page numbers and
        // are set aside. Once a row was taken, such a line close below it counts as table content:
        // with b = 500 and size 10, "12" at y = 480 goes on to the row tests, at 460 it is
        // skipped.
        if (!line.text.empty() && line.text.size() <= 8 &&
            line.text.find_first_not_of("0123456789ivxlcIVXLC-\xE2\x80\x93 ") == std::string::npos &&
            !(have_row && line.y < b && line.y > b - 2.5 * m)) {
            skipped.push_back(k);
            continue;
        }
        if (line.cells.empty() || table.columns.empty() || line.cells[0].x0 < table.columns[0] - 3) break;
        // The table ends where the cells stop lining up with its columns;
        // a table without a header takes only lines of two cells or more.
        if (!lines_up(line, table.columns) || (table.header_text.empty() && line.cells.size() < 2)) break;
        const double r = line.size / std::max(table.size, 0.1);
        if (r > 1.18 || r < 0.85) break;
        if (line.y > limit + 0.2 * m) break;
        // A drop of more than three sizes ends the table. Without a limit the first row has
        // nothing above it to be measured from, so it is exempt.
        if ((have_row || limit < 1e8) && line.y < b - 3 * m) break;
        rows.push_back(line);
        // Keeps the lowest baseline so far, as lines need not arrive strictly from top to bottom.
        b = have_row ? std::min(b, line.y) : std::min(line.y, limit);
        have_row = true;
    }
    sort_lines(rows);
    std::vector<TextLine> merged;
    for (auto& row : rows) {
        // Merging relies on the sort above having put level lines next to each other. Only cells
        // and x range are combined; the text stays that of the first line, so later steps must
        // read the cells.
        if (!merged.empty() && std::fabs(row.y - merged.back().y) < 0.2 * std::max(row.size, merged.back().size)) {
            TextLine& kept = merged.back();
            kept.cells.insert(kept.cells.end(), row.cells.begin(), row.cells.end());
            std::sort(kept.cells.begin(), kept.cells.end(), [](const TextCell& a, const TextCell& c) { return a.x0 < c.x0; });
            kept.x0 = std::min(kept.x0, row.x0);
            kept.x1 = std::max(kept.x1, row.x1);
        } else {
            merged.push_back(std::move(row));
        }
    }
    rows = std::move(merged);
    return k;
}

// A row that starts in column 0 begins a new table row, and one that starts further right adds to
// the pending row. The last row stays pending on return, so that wrapped text on the next page can
// still reach it.
void emit_table_rows(TableState& t, const std::vector<TextLine>& rows, std::int32_t page, std::vector<Paragraph>& out) {
    for (const TextLine& row : rows) {
        if (!t.columns.empty() && !row.cells.empty()) {
            const int d = column_of(t, row.cells[0].x0);
            if (d == 0) {
                const std::string& first = row.cells[0].text;
                bool cont = false;
                if (!t.pending.empty() && !t.pending[0].empty() && !first.empty()) {
                    const std::string& p0 = t.pending[0];
                    // Decides that the first cell continues the pending one: it opens with a
                    // bracket, or it is lowercase after several words without closing punctuation.
                    // "Gross income" then "per year" join; "Gross" then "per year" become two
                    // rows, as "Gross" holds no space.
                    cont = first[0] == '(' || first[0] == '[' ||
                           (!ends_with_any(p0, ".!:?") && first[0] >= 'a' && first[0] <= 'z' && p0.find(' ') != std::string::npos);
                }
                if (!cont) {
                    t.flush_row(out);
                    t.pending.assign(t.columns.size(), std::string());
                    t.pending_page = page;
                }
            }
        }
        // Until a row has begun in column 0, lines further right are taken as wrapped header text.
        if (t.pending.empty()) {
            for (const auto& c : row.cells) {
                const int col = column_of(t, c.x0);
                if (col >= 0 && static_cast<std::size_t>(col) < t.headers.size()) join_text(t.headers[static_cast<std::size_t>(col)], c.text);
            }
        } else {
            for (const auto& c : row.cells) {
                const int col = column_of(t, c.x0);
                if (col >= 0 && static_cast<std::size_t>(col) < t.pending.size()) join_text(t.pending[static_cast<std::size_t>(col)], c.text);
            }
            t.page = page;
            t.size = row.size;
            t.y = row.y;
        }
    }
}

// Writes the pending row as one sentence-like text: headers "Item" and "Size" with cells "Bolt"
// and "40" give "Item: Bolt. Size: 40". Without a header line the same cells give "Bolt 40". A row
// whose first column is empty is discarded.
void TableState::flush_row(std::vector<Paragraph>& out) {
    if (pending.empty()) return;
    if (pending[0].empty()) {
        pending.clear();
        return;
    }
    std::string text;
    if (!headers.empty() && !headers[0].empty()) text = headers[0] + ": ";
    text += pending[0];
    for (std::size_t c = 1; c < pending.size(); ++c) {
        if (pending[c].empty()) continue;
        // Without headers a row reads as its cells in order.
        if (!header_text.empty() && !ends_with_any(text, ".!:?")) text.push_back('.');
        text.push_back(' ');
        if (c < headers.size() && !headers[c].empty()) text += headers[c] + ": ";
        text += pending[c];
    }
    out.push_back({pending_page, size, std::move(text), true});
    pending.clear();
    ++rows_emitted;
}

// Ends the table and resets the whole state. A header that never got a row is written as an
// ordinary paragraph, so its text is not lost. Calling it with no table open writes nothing.
void TableState::close(std::vector<Paragraph>& out) {
    flush_row(out);
    if (open && rows_emitted == 0 && !header_text.empty()) out.push_back({page, size, header_text, false});
    *this = TableState{};
}

// Handles one page, appending to out. A table that reaches the page's last line stays open in
// table, so the caller must pass the same state for the next page and call close after the last
// one, or the pending row is never written.
void build_paragraphs(const std::vector<TextLine>& lines, std::int32_t page, std::vector<Paragraph>& out, TableState& table,
                      bool tables) {
    const std::size_t n = lines.size();
    std::size_t start = 0;
    std::vector<TextLine> rows;
    std::vector<std::size_t> skipped;
    if (table.open) {
        start = collect_table_rows(lines, 0, table, 1e9, rows, skipped);
        // A header repeated at the top of the next page is dropped when each cell matches exactly.
        if (!rows.empty() && rows[0].cells.size() == table.headers.size()) {
            bool same = true;
            for (std::size_t c = 0; c < table.headers.size(); ++c)
                if (rows[0].cells[c].text != table.headers[c]) same = false;
            if (same) rows.erase(rows.begin());
        }
        for (const std::size_t k : skipped)
            if (k < start) plain(out, page, lines[k]);
        emit_table_rows(table, rows, page, out);
        // Lines left over mean the table ended on this page. An empty page leaves it open.
        if (start < n) table.close(out);
    }
    const TextLine* prev = nullptr;
    for (std::size_t i = start; i < n; ++i) {
        const TextLine& line = lines[i];
        // A header-like line at the very end of the page has no rows to check, so the table is
        // opened on trial; close turns it back into plain text if no rows follow.
        if (tables && (is_table_start(lines, i) || (i + 1 == n && line.looks_like_header()))) {
            table.close(out);
            table.open = true;
            table.header_text = line.text;
            for (const auto& c : line.cells) {
                table.columns.push_back(c.x0);
                table.headers.push_back(c.text);
            }
            table.page = page;
            table.y = line.y;
            table.size = line.size;
            // The limit sits slightly below the header so that text level with it is not taken as
            // a row. With y = 700 and size 10, rows of that size may start at 699 or lower.
            const std::size_t h = collect_table_rows(lines, i + 1, table, line.y - 0.3 * line.size, rows, skipped);
            for (const std::size_t k : skipped)
                if (k < h) plain(out, page, lines[k]);
            emit_table_rows(table, rows, page, out);
            if (h < n) table.close(out);
            // The loop's increment then resumes at h. Clearing prev keeps the following text from
            // being joined to a table row.
            i = h - 1;
            prev = nullptr;
            continue;
        }
        if (tables && is_headerless_table_start(lines, i)) {
            table.close(out);
            table.open = true;
            for (const auto& c : line.cells) table.columns.push_back(c.x0);
            // Blank headers keep one slot per column, and the empty header_text marks the table as
            // headerless.
            table.headers.assign(table.columns.size(), std::string());
            table.page = page;
            table.y = line.y;
            table.size = line.size;
            // Starts at the line itself, since it is data and not a header.
            const std::size_t h = collect_table_rows(lines, i, table, line.y, rows, skipped);
            for (const std::size_t k : skipped)
                if (k < h) plain(out, page, lines[k]);
            emit_table_rows(table, rows, page, out);
            // Nothing marks where such a table goes on: it ends with its page.
            table.close(out);
            i = h - 1;
            prev = nullptr;
            continue;
        }
        bool join = false;
        if (prev) {
            const double d = prev->y - line.y, m = std::max(line.size, prev->size);
            const double ratio = line.size / std::max(prev->size, 0.1);
            // Lines join when the drop is at most 1.75 sizes, the rise at most half a size and the
            // sizes are similar. At size 10 a drop of 16 continues the paragraph and 20 starts a
            // new one, as does a change from size 10 to 12.
            join = d <= 1.75 * m && d >= -0.5 * m && ratio >= 0.85 && ratio <= 1.18;
        }
        if (join && !out.empty()) join_text(out.back().text, line.text);
        else plain(out, page, line);
        prev = &line;
    }
}

}  // namespace ovex::userland::velth::pdf
