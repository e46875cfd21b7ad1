// Inline items into lines: wrapping at the width left between floats,
// ellipsis, alignment, baseline placement, and painting in the same pass.
#include <algorithm>
#include <cmath>

#include "docs/layout/engine.h"
#include "docs/layout/saturate.h"

namespace ovex::userland::web {

namespace {

// Fills lines greedily from a flat list of inline items and paints each line before the next one
// is started. For each line it finds the room between the engine's floats, accepts items until one
// does not fit, trims trailing space, fixes the line height and baseline, then moves a pen across
// the items to emit text, replaced content, controls and inline blocks. Floats must already be in
// place, since they are only read here. Items are changed in place when text is shortened, and the
// display list and the document's links grow along the way.
constexpr const char* kEllipsis = "\xE2\x80\xA6";

bool is_blank_byte(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Neighbouring words are merged into one text item, which has a single font, colour and set of
// line decorations, so a difference in any of these fields must end the run.
bool same_run_style(const Style& a, const Style& b) {
    return a.color == b.color && a.font_size == b.font_size && a.bold == b.bold && a.italic == b.italic &&
           a.font_monospace == b.font_monospace && a.font_serif == b.font_serif && a.underline == b.underline &&
           a.line_through == b.line_through;
}

bool nowrap_ellipsis(const InlineItem& it) {
    return it.style().text_ellipsis && it.style().white_space == WhiteSpace::kNowrap;
}

}  // namespace

// Distance from the top of the line to the top of the item. A bottom-aligned item 20 high in a
// line of 30 gets 10; a baseline item gets the line's ascent less its own baseline, never below
// zero.
int32_t item_line_offset(const InlineItem& item, int32_t line_height, int32_t ascent) {
    if (item.edge_align == EdgeAlign::kTop) return 0;
    if (item.edge_align == EdgeAlign::kBottom) return saturated(int64_t(line_height) - item.height);
    if (item.kind == kInlineReplaced && item.height < 1) return 0;
    return std::max(0, saturated(int64_t(ascent) - item.baseline));
}

void Engine::float_band(int32_t y, int32_t h, int32_t left, int32_t right, int32_t& out_left,
                        int32_t& out_right) const {
    out_left = left;
    out_right = right;
    for (const Float& f : floats) {
        // Both ranges are half open: a float from 0 to 50 does not narrow a line that starts at
        // 50. Sums are taken in 64 bits so huge positions cannot wrap round.
        if (f.y < int64_t(y) + h && y < int64_t(f.y) + f.height) {
            if (f.right) out_right = std::min(out_right, f.x);
            else out_left = std::max(out_left, add_saturated(f.x, f.width));
        }
    }
}

// Returns -1 when no float ends below y. The comparison is strict, so a caller that moves to the
// result always gets further down.
int32_t Engine::next_float_bottom(int32_t y) const {
    int32_t best = -1;
    for (const Float& f : floats) {
        const int32_t b = add_saturated(f.y, f.height);
        if (b > y && (best < 0 || b < best)) best = b;
    }
    return best;
}

// Finds the lowest bottom edge among floats on the cleared side; y comes back unchanged when none
// reaches below it.
int32_t Engine::float_clearance(Clear which, int32_t y) const {
    int32_t out = y;
    for (const Float& f : floats) {
        if (which == Clear::kBoth || (which == Clear::kLeft && !f.right) || (which == Clear::kRight && f.right))
            out = std::max(out, add_saturated(f.y, f.height));
    }
    return out;
}

// Returns the height used from y0, including any distance lines were pushed down past floats. A
// null block means lines get no minimum height from a surrounding font.
int32_t Engine::lay_out_lines(std::vector<InlineItem>& items, int32_t x0, int32_t y0, int32_t width, TextAlign align,
                              const Style* block) {
    if (items.empty()) return 0;
    int32_t strut_ascent = 0, strut_descent = 0;
    if (block) {
        InlineItem strut;
        set_text_metrics(strut, *block);
        // The block's own font sets the least ascent and descent of each line, so a line of
        // smaller text does not come out shorter.
        strut_ascent = strut.baseline;
        strut_descent = strut.height - strut.baseline;
    }
    const int32_t w0 = std::max(width, 16);
    int32_t y = y0;
    size_t i = 0;
    const size_t n = items.size();
    while (i < n) {
        while (i < n && items[i].kind == kInlineSpace) ++i;
        if (i >= n) break;
        int32_t left = x0, avail = w0;
        if (!floats.empty()) {
            // Moves the line down, one float bottom at a time, until its first item fits. With 300
            // px and a left float 200 wide and 50 high, an item of 150 finds only 100 at the top
            // and goes to 50, where all 300 are free. The search ends at full width, when no float
            // ends lower, or after 64 tries.
            for (int tries = 0; tries < 64; ++tries) {
                const int32_t h = items[i].height < 1 ? 18 : items[i].height;
                const int32_t edge = add_saturated(x0, w0);
                int32_t l = x0, r = edge;
                float_band(y, h, x0, edge, l, r);
                left = l;
                avail = saturated(int64_t(r) - l);
                if (avail >= items[i].width || avail >= w0) break;
                const int32_t next = next_float_bottom(y);
                if (next < 0) break;
                y = next;
            }
            avail = std::max(avail, 16);
        }
        int32_t used = 0, asc = strut_ascent, desc = strut_descent, lh = 0, edge_h = 0;
        const size_t start = i;
        size_t end = i;  // one past the last accepted item
        while (i < n) {
            InlineItem& it = items[i];
            // The break belongs to the line it ends and adds its own height, so a line holding
            // nothing else still takes up space.
            if (it.kind == kInlineLineBreak) {
                lh = std::max(lh, it.height);
                asc = std::max(asc, it.baseline);
                desc = std::max(desc, saturated(int64_t(it.height) - it.baseline));
                ++i;
                end = i;
                break;
            }
            if (it.kind == kInlineWord && nowrap_ellipsis(it) && int64_t(used) + it.width > avail) {
                const int32_t dots = text_width(kEllipsis, it.style());
                // Keeps as much of the word as fits beside the dots; when not even the dots fit,
                // the word becomes empty.
                const size_t keep = fitting_prefix(it.text, it.style(), dots, int64_t(avail) - used);
                it.text = avail - used < dots ? std::string() : it.text.substr(0, keep) + kEllipsis;
                it.width = it.text.empty() ? 0 : text_width(it.text, it.style());
                it.ellipsized = 1;
                // Everything after the cut, up to a forced break, is blanked. Spaces must become
                // empty words, because the painting loop writes a blank for each space item
                // whatever its text. With zero width they stay on this line and do not move the
                // pen.
                for (size_t k = i + 1; k < n && items[k].kind != kInlineLineBreak && nowrap_ellipsis(items[k]); ++k) {
                    if (items[k].kind == kInlineWord || items[k].kind == kInlineSpace) {
                        items[k].kind = kInlineWord;
                        items[k].text.clear();
                        items[k].width = 0;
                    }
                }
            }
            // With 80 of 100 px used, an item of 20 still fits and one of 30 starts the next line.
            // An item is never refused while used is zero, which ensures that each line takes at
            // least one item and the outer loop ends.
            if (used > 0 && int64_t(used) + it.width > avail && it.style().white_space != WhiteSpace::kNowrap) break;
            // A word too wide even for an empty line is cut with an ellipsis, and the rest is not
            // carried over. If no character fits beside the dots, the word stays whole and sticks
            // out.
            if (used == 0 && it.kind == kInlineWord && it.text.size() > 1 && it.width > avail &&
                it.style().white_space != WhiteSpace::kNowrap) {
                const int32_t dots = text_width(kEllipsis, it.style());
                const size_t keep = fitting_prefix(it.text, it.style(), dots, avail);
                if (keep > 0 && keep < it.text.size()) {
                    it.text = it.text.substr(0, keep) + kEllipsis;
                    it.width = text_width(it.text, it.style());
                    it.ellipsized = 1;
                }
            }
            used = add_saturated(used, it.width);
            // Items aligned to the top or bottom edge must not move the baseline; they only set a
            // least height for the line.
            if (it.edge_align != EdgeAlign::kNone) {
                edge_h = std::max(edge_h, it.height);
            } else {
                lh = std::max(lh, it.height);
                asc = std::max(asc, it.baseline);
                desc = std::max(desc, saturated(int64_t(it.height) - it.baseline));
            }
            ++i;
            end = i;
        }
        size_t last = end;
        // Trailing spaces are taken out of used so that centred and right-aligned lines are placed
        // by what is visible. i already stands past them, so they do not return on the next line.
        while (last > start + 1) {
            const uint8_t k = items[last - 1].kind;
            if (k == kInlineWord || k == kInlineReplaced || k == kInlineControl || k == kInlineBlock) break;
            used = saturated(int64_t(used) - items[last - 1].width);
            --last;
        }
        // Ascent and descent are maximised separately, so the line can be taller than any item:
        // heights 20 and 18 with baselines 15 and 8 give 15 + 10 = 25.
        int32_t line_h = int64_t(asc) + desc > 0 ? saturated(int64_t(asc) + desc) : lh;
        line_h = std::max(line_h, edge_h);
        if (line_h < 1) line_h = 18;
        int32_t pen = left;
        // A line that overflows stays at the left edge whatever the alignment. With 300 available
        // and 100 used, centring starts 100 in and right alignment 200 in.
        if (align == TextAlign::kCenter && used < avail) pen = saturated(left + (int64_t(avail) - used) / 2);
        else if (align == TextAlign::kRight && used < avail) pen = saturated(int64_t(left) + avail - used);

        for (size_t k = start; k < last;) {
            InlineItem& it = items[k];
            if (it.kind == kInlineLineBreak) {
                ++k;
                continue;
            }
            const int32_t saved_opacity = opacity;
            opacity = std::clamp(static_cast<int32_t>(std::floor(it.style().effective_opacity * 255 + 0.5f)), 0, 255);
            if (it.kind == kInlineBlock) {
                const int32_t dx = pen, dy = add_saturated(y, item_line_offset(it, line_h, asc));
                // The block's contents are already in the display list, so they are shifted to the
                // pen instead of painted. Its own link is added after the shift, with its final
                // position.
                shift_items(it.first_item, it.end_item, dx, dy, it.first_box, it.end_box);
                if (dx != 0 || dy != 0) shift_links(it.first_link, it.end_link, dx, dy);
                if (!it.link.empty()) doc->links.push_back({it.link, std::string(), dx, dy, it.width, it.height});
                pen = add_saturated(pen, it.width);
                ++k;
            } else if (it.kind == kInlineReplaced || it.kind == kInlineControl) {
                if (it.kind == kInlineReplaced) paint_replaced(it, pen, y, line_h, asc);
                else paint_control(it, pen, y, line_h, asc);
                pen = add_saturated(pen, it.width);
                ++k;
            } else {
                std::string text;
                int32_t g = 0;
                size_t j = k;
                for (; j < last; ++j) {
                    const InlineItem& o = items[j];
                    // The first item is taken without tests, so j always passes k and the loop
                    // advances. A space from another node may join the run, but a word may not.
                    if (j > k) {
                        if (o.kind != kInlineWord && o.kind != kInlineSpace) break;
                        if (!same_run_style(o.style(), it.style()) || o.link != it.link) break;
                        if (o.node != it.node && o.kind != kInlineSpace) break;
                    }
                    text += o.kind == kInlineSpace ? std::string(" ") : o.text;
                    g = add_saturated(g, o.width);
                }
                // Joined text can measure less than its separately measured pieces; the smaller
                // width keeps what follows from drifting away.
                if (j - k >= 2) g = std::min(g, text_width(text, it.style()));
                // A run of blanks paints nothing and makes no link, yet still moves the pen.
                if (std::any_of(text.begin(), text.end(), [](char c) { return !is_blank_byte(c); })) {
                    DisplayItem d;
                    d.kind = kItemText;
                    d.x = pen;
                    // Lines the run up on the shared baseline: with y 100, ascent 15, baseline 12
                    // and half leading 2, the text starts at 105.
                    d.y = saturated(int64_t(y) + asc - it.baseline + it.half_leading);
                    d.width = g;
                    d.font = font_key(it.style());
                    d.height = font_line_height(d.font);
                    d.color = it.style().color;
                    d.underline = it.style().underline;
                    d.line_through = it.style().line_through;
                    d.text = text;
                    d.node = it.node;
                    if (!it.link.empty()) {
                        // The index is read before the push, so it names the link about to be
                        // added. That link covers the full line height, not just the text.
                        d.link = static_cast<int32_t>(doc->links.size());
                        doc->links.push_back({it.link, text, pen, y, g, line_h});
                    }
                    push_item(std::move(d));
                }
                pen = add_saturated(pen, g);
                k = j;
            }
            opacity = saved_opacity;
        }
        y = add_saturated(y, line_h);
    }
    return saturated(int64_t(y) - y0);
}

}  // namespace ovex::userland::web
