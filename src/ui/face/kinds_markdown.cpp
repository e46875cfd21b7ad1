// The Markdown widget: paragraphs, headings, list and task items, quotes,
// code blocks, rules and tables.
#include "ui/face/kinds_markdown.h"

#include <algorithm>
#include <limits>

#include "text/markdown/markdown.h"
#include "ui/face/paint_routines.h"
#include "ui/face/rasterize.h"
#include "ui/face/rich_text.h"
#include "ui/face/theme.h"

namespace ovex::userland::face {

namespace md = velth::markup;

namespace {

// A text item with a hit box over it carrying the text; nothing for an
// empty text.
void push_text_hit(Layout& lay, const std::string& text, std::int64_t x, std::int64_t y, const FontKey& font,
                   std::uint32_t colour, const Widget* widget) {
    if (text.empty()) return;
    DrawItem d;
    d.kind = 4;
    d.x = sat(x);
    d.y = sat(y);
    d.w = text_width(text, font);
    d.h = line_height(font) + 2;
    d.colour = colour;
    d.font = font;
    d.text = text;
    HitBox hb;
    hb.widget = widget;
    hb.x = d.x;
    hb.y = d.y;
    hb.w = d.w;
    hb.h = d.h;
    hb.id = text;
    hb.number = static_cast<std::int32_t>(font.size);
    // The hit box has already copied its position and size from d, which is moved from here, so
    // these two pushes come last.
    lay.items.push_back(std::move(d));
    lay.hits.push_back(std::move(hb));
}

// Reads a character's byte count from its lead byte. A continuation byte or an invalid lead counts
// as 1, so a caller stepping through malformed text still moves forward.
std::size_t utf8_length(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// The code text as display lines: tabs as one space, lines wider than the
// box broken at character boundaries, as much as fits on each.
std::vector<std::string> code_lines(const std::string& code, const FontKey& font, std::int32_t max_width) {
    // Empty code gives one empty line, and code ending in a newline gives an empty last line,
    // because the text after the final newline is pushed too.
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t nl = code.find('\n', from);
        std::string line = code.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
        std::replace(line.begin(), line.end(), '\t', ' ');
        if (text_width(line, font) <= max_width) {
            out.push_back(std::move(line));
        } else {
            std::string piece;
            for (std::size_t i = 0; i < line.size();) {
                // A sequence cut off by the end of the line is clamped to the bytes that remain,
                // so i stops exactly at line.size().
                const std::size_t n = std::min(utf8_length(static_cast<unsigned char>(line[i])), line.size() - i);
                const std::string ch = line.substr(i, n);
                // A piece is closed before the character that would overflow it. The check for an
                // empty piece lets a single character wider than the box stand alone on its line,
                // rather than pushing an empty line before it.
                if (!piece.empty() && text_width(piece + ch, font) > max_width) {
                    out.push_back(std::move(piece));
                    // A moved-from string has no guaranteed content, so it is cleared before the
                    // next piece is gathered in it.
                    piece.clear();
                }
                piece += ch;
                i += n;
            }
            out.push_back(std::move(piece));
        }
        if (nl == std::string::npos) break;
        from = nl + 1;
    }
    return out;
}

// Body text settings that layout_markdown works out once and the table layout shares: lh is the
// line height of base, and quote is the muted colour for markers and language names as well as for
// quoted text.
struct Style {
    std::int32_t size = 15;
    bool bold = false;
    FontKey base;
    std::int32_t lh = 0;
    std::uint32_t text = 0, quote = 0;
};

// Works in two passes, since column widths depend on all the rows: first the cells are split into
// words and measured, then they are flowed into the settled widths. Answers the y below the table,
// not its height.
std::int64_t layout_table_block(Layout& lay, const md::MarkdownBlock& b, const Style& st, std::uint32_t colour,
                                std::int64_t bx, std::int64_t top, std::int32_t bw, const Widget* widget) {
    // The alignment list sets the column count: a shorter row is filled up with empty cells, and
    // cells beyond the count are dropped.
    const std::size_t n = b.align.size();
    const Palette& pal = current_palette();
    const std::int32_t blank = text_width(" ", st.base);
    std::vector<std::vector<std::vector<RichWord>>> cells(b.rows.size());
    // 12 is the padding of a cell, 6 on either side, so an empty column still has a natural width.
    std::vector<std::int32_t> natural(n, 12);
    for (std::size_t r = 0; r < b.rows.size(); ++r) {
        for (std::size_t j = 0; j < n; ++j) {
            cells[r].push_back(j < b.rows[r].size() ? rich_words(b.rows[r][j], st.size, r == 0, colour)
                                                    : std::vector<RichWord>());
            // The natural width is that of the cell's longest line when nothing wraps. Words of 30
            // and 20 with a blank of 4 between them give 54, and 66 with the padding.
            std::int64_t run = 0, widest = 0;
            for (const RichWord& w : cells[r][j]) {
                if (w.hard_break) {
                    widest = std::max(widest, run);
                    run = 0;
                    continue;
                }
                // A space before the first word of a line is not counted, hence the test on run.
                run += w.width + (run > 0 && w.space_before ? blank : 0);
            }
            widest = std::max(widest, run);
            natural[j] = std::max<std::int32_t>(natural[j], sat(widest + 12));
        }
    }
    const std::vector<std::int32_t> widths = markdown_table_widths(natural, bw);
    std::int64_t W = 0;
    std::vector<std::int64_t> lefts;
    for (std::int32_t cw : widths) {
        lefts.push_back(bx + W);
        W += cw;
    }
    // The header's fill must lie under its text, but its height is known only after row 0 is
    // flowed. It is pushed with height 0 and found again by index, as a reference would not
    // survive the vector growing.
    const std::size_t header = lay.items.size();
    lay.push_round_rect(sat(bx), sat(top), sat(W), 0, 6, pal.field);
    const FontKey head_font = ui_font(st.size, true, false);
    std::vector<std::int64_t> row_tops;
    std::int64_t ry = top;
    for (std::size_t r = 0; r < b.rows.size(); ++r) {
        row_tops.push_back(ry);
        // A row is at least one text line high, even if its cells are all empty.
        std::int32_t R = st.lh + 2;
        for (std::size_t j = 0; j < n; ++j) {
            // Text starts 6 in and 4 down from the cell's corner, matching the 12 taken off the
            // width and the 8 added to the row height.
            R = std::max(R, flow_rich_words(lay, cells[r][j], sat(lefts[j] + 6), sat(ry + 4), std::max(10, widths[j] - 12),
                                            r == 0 ? head_font : st.base, b.align[j], widget));
        }
        if (r == 0) lay.items[header].h = R + 8;
        ry += R + 8;
    }
    lay.push_round_outline(sat(bx), sat(top), sat(W), sat(ry - top), 6, pal.edge);
    // Separators start at row 1 and column 1, as the outline already draws the outer edges, and
    // are inset by 1 to stay inside it.
    for (std::size_t r = 1; r < row_tops.size(); ++r) lay.push_rect(sat(bx + 1), sat(row_tops[r]), sat(W - 2), 1, pal.edge);
    for (std::size_t j = 1; j < n; ++j) lay.push_rect(sat(lefts[j]), sat(top + 1), 1, sat(ry - top - 2), pal.edge);
    return ry;
}

}  // namespace

// Example: {50, 200, 300} in 300 has an equal share of 100, giving {50, 100, 100}. The 50 left
// over is split by the losses of 100 and 200, so the result is {50, 116, 133}.
std::vector<std::int32_t> markdown_table_widths(const std::vector<std::int32_t>& natural, std::int32_t width) {
    std::int64_t sum = 0;
    for (std::int32_t w : natural) sum += w;
    if (sum <= width || natural.empty()) return natural;
    const std::int64_t share = width / static_cast<std::int64_t>(natural.size());
    std::vector<std::int32_t> out;
    std::int64_t given = 0, cut = 0;
    for (std::int32_t w : natural) {
        out.push_back(static_cast<std::int32_t>(std::min<std::int64_t>(w, share)));
        given += out.back();
        cut += w - out.back();
    }
    if (cut > 0) {
        // An uncut column lost nothing and so gains nothing. The division rounds down, so the
        // columns may end a few pixels short of the width but do not exceed it.
        for (std::size_t j = 0; j < natural.size(); ++j)
            out[j] = sat(out[j] + (std::int64_t{natural[j]} - out[j]) * (width - given) / std::max<std::int64_t>(1, cut));
    }
    return out;
}

std::int32_t layout_markdown(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width) {
    const std::vector<md::MarkdownBlock> blocks = md::parse_markdown(lay.label_text(w));
    if (blocks.empty()) return 0;
    const Palette& pal = current_palette();
    Style st;
    st.size = opt_int(w, "size", 15);
    st.bold = has_flag(w, "bold");
    st.base = ui_font(st.size, st.bold, false);
    st.lh = line_height(st.base);
    const std::uint32_t c = lay.widget_colour(w, has_flag(w, "dim") ? pal.dim : pal.ink);
    // The second call works on the result of the first, so pal.bg has the last word over
    // pal.panel.
    st.text = readable_colour(readable_colour(c, pal.panel), pal.bg);
    st.quote = readable_colour(readable_colour(pal.dim, pal.panel), pal.bg);
    const std::uint32_t code_edge = mix_colour(pal.line_strong, pal.field, 0.6);

    // The running position is kept in 64 bits and narrowed through sat where it is handed on, so a
    // very long text does not wrap around.
    std::int64_t cy = y;
    std::int32_t prev_quote = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const md::MarkdownBlock& b = blocks[i];
        std::int32_t s = 0;
        // The gap belongs to the block below it, so the first block has none. At size 15 it is 11
        // before a heading, 3 between neighbouring list items and 7 otherwise.
        if (i > 0) {
            if (b.kind == md::kMdHeading) s = st.size * 3 / 4;
            else if (b.kind == md::kMdListItem && blocks[i - 1].kind == md::kMdListItem) s = 3;
            else s = st.size / 2;
        }
        cy += s;
        const std::int32_t q = std::max(0, b.quote_depth);
        // Every quote level takes 14 from the left: at depth 2 a width of 300 leaves 272. The
        // floor of 20 keeps a usable width under deep nesting.
        const std::int64_t bx = x + std::int64_t{14} * q;
        const std::int32_t bw = sat(std::max<std::int64_t>(20, width - std::int64_t{14} * q));
        const std::int64_t top = cy;
        const std::uint32_t colour = q == 0 ? st.text : st.quote;
        switch (b.kind) {
            case md::kMdParagraph:
                cy += flow_rich_words(lay, rich_words(b.spans, st.size, st.bold, colour), sat(bx), sat(cy), bw, st.base, 0, &w);
                break;
            case md::kMdHeading: {
                // At size 15 the levels 1, 2 and 3 give 22, 20 and 18, and deeper ones 16.
                // Headings are bold whether or not the widget is.
                const std::int32_t hs = st.size + (b.level == 1 ? 7 : b.level == 2 ? 5 : b.level == 3 ? 3 : 1);
                cy += flow_rich_words(lay, rich_words(b.spans, hs, true, colour), sat(bx), sat(cy), bw,
                                      ui_font(hs, true, false), 0, &w);
                break;
            }
            case md::kMdListItem: {
                const std::int64_t t = std::int64_t{18} * std::max(0, b.level);
                // Width of the marker column. The text starts to its right and wraps there, so
                // continuation lines hang clear of the marker, and a long number widens the
                // column.
                const std::int32_t m = b.ordered ? std::max(20, text_width(b.marker, st.base) + 6) : std::max(18, st.size + 6);
                // Task items are told by their marker text alone, and this is tested before
                // b.ordered. Their box is drawn with shapes, so the marker gets no text hit box.
                const bool open_task = b.marker == "\xE2\x98\x90", done_task = b.marker == "\xE2\x98\x91";
                if (open_task || done_task) {
                    const std::int32_t side = std::max(10, st.size - 2);
                    // Centres the box on the first text line: with lh 20 and a side of 13 it sits
                    // (22 - 13) / 2 = 4 below the top.
                    const std::int64_t box_x = bx + t + 1, box_y = top + (st.lh + 2 - side) / 2;
                    if (open_task) {
                        lay.push_round_outline(sat(box_x), sat(box_y), side, side, 3, st.quote);
                    } else {
                        lay.push_round_rect(sat(box_x), sat(box_y), side, side, 3, pal.accent);
                        push_icon(lay.items, sat(bx + t + 2), sat(box_y + 1), side - 2, "check", pal.accent_ink);
                    }
                } else if (b.ordered) {
                    push_text_hit(lay, b.marker, bx + t, top, st.base, colour, &w);
                } else {
                    push_text_hit(lay, b.marker, bx + t + 3, top, ui_font(st.size, true, false), st.quote, &w);
                }
                const std::int32_t h =
                    flow_rich_words(lay, rich_words(b.spans, st.size, st.bold, colour), sat(bx + t + m), sat(top),
                                    sat(std::max<std::int64_t>(20, bw - m - t)), st.base, 0, &w);
                // An item without text still takes up the line its marker stands on.
                cy += std::max(h, st.lh + 2);
                break;
            }
            case md::kMdCode: {
                const FontKey code_font = ui_font(std::max(10, st.size - 2), false, true);
                const FontKey word_font = ui_font(11, false, false);
                const std::vector<std::string> lines = code_lines(b.code, code_font, std::max(20, bw - 16));
                const std::int64_t lc = line_height(code_font) + 2;
                const std::int64_t ll = b.language.empty() ? 0 : line_height(word_font) + 4;
                // The code is already split into display lines, so the final height is known and
                // the background can go in first. Three lines of 18 without a language give 54 +
                // 16 = 70, with 8 of padding above and below.
                const std::int64_t H = lc * static_cast<std::int64_t>(lines.size()) + ll + 16;
                lay.push_round_rect(sat(bx), sat(top), bw, sat(H), 10, pal.field);
                lay.push_round_outline(sat(bx), sat(top), bw, sat(H), 10, code_edge);
                if (!b.language.empty()) push_text_hit(lay, b.language, bx + 8, top + 6, word_font, st.quote, &w);
                // A blank line pushes nothing, but k still counts it, so the lines after it keep
                // their place.
                for (std::size_t k = 0; k < lines.size(); ++k)
                    push_text_hit(lay, lines[k], bx + 8, top + ll + 8 + static_cast<std::int64_t>(k) * lc, code_font, colour, &w);
                cy = top + H;
                break;
            }
            case md::kMdRule:
                lay.push_rect(sat(bx), sat(top + 4), bw, 1, pal.edge);
                cy = top + 9;
                break;
            case md::kMdTable:
                // A table without columns adds no height of its own; the gap added above stays.
                if (!b.align.empty()) cy = layout_table_block(lay, b, st, colour, bx, top, bw, &w);
                break;
            default: break;
        }
        // One bar per quote level; a level the block above also had joins
        // its bar across the spacing.
        for (std::int32_t k = 0; k < q; ++k) {
            const std::int64_t bar_top = k < prev_quote ? top - s : top;
            lay.push_rect(sat(x + 2 + std::int64_t{14} * k), sat(bar_top), 3, sat(cy - bar_top), pal.edge);
        }
        prev_quote = q;
    }
    return sat(cy - y);
}

std::int32_t markdown_kind(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                           std::int32_t, std::uint32_t) {
    // A height of 0 also comes from blocks that take no room, and gets the same one-line fallback
    // as an empty text.
    const std::int32_t h = layout_markdown(lay, w, x, y, width);
    if (h > 0) return h;
    return line_height(ui_font(opt_int(w, "size", 15), false, false)) + 2;
}

}  // namespace ovex::userland::face
