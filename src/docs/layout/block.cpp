// Block flow: inline content gathered into runs of lines, block children
// stacked with collapsed sibling margins, clear, floats, and boxes that
// start their own formatting context narrowed to sit beside floats.
#include <algorithm>
#include <string_view>

#include "docs/css/cascade.h"
#include "docs/layout/engine.h"
#include "docs/layout/saturate.h"

namespace ovex::userland::web {

namespace {

// Matched by tag name alone, so display values from a stylesheet play no part in what
// has_block_descendant finds.
constexpr std::string_view kBlockTags[] = {
    "address", "article", "aside", "blockquote", "details", "dd", "div", "dl", "dt", "fieldset", "figcaption",
    "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "li", "main", "nav",
    "ol", "p", "pre", "section", "summary", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "ul", "menu",
    "caption", "center", "dir", "frameset", "noframes", "output"};

bool is_block_tag(const std::string& name) {
    for (std::string_view t : kBlockTags)
        if (name == t) return true;
    return false;
}

// Works byte by byte; a non-breaking space is not in the list and so counts as visible text.
bool has_visible_text(const std::string& t) {
    for (char c : t)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return true;
    return false;
}

}  // namespace

// Walks the descendants in document order on its own stack, children pushed last to first, so deep
// markup does not use up the call stack. Text nodes count towards the 600 visits; when those run
// out the answer is false and the element stays inline.
bool has_block_descendant(const Node& element) {
    std::vector<const Node*> stack;
    for (size_t i = element.children.size(); i-- > 0;) stack.push_back(element.children[i].get());
    int visited = 0;
    while (!stack.empty() && visited < 600) {
        const Node* n = stack.back();
        stack.pop_back();
        ++visited;
        if (n->kind != kNodeElement) continue;
        if (is_block_tag(n->name)) return true;
        for (size_t i = n->children.size(); i-- > 0;) stack.push_back(n->children[i].get());
    }
    return false;
}

// Stacks the children from y downward and returns the height used. g is the bottom of what is
// placed so far, and m is the last block's bottom margin, not yet added. With y 100, a block of
// height 50 with margins 10 and 20 sits at 110 and leaves g 160 and m 20; a next block with top
// margin 30 starts at 190, not at 210.
int32_t lay_out_block_children(Engine& e, const Node& element, const Style& style, int32_t x, int32_t y,
                               int32_t width, int depth) {
    // Ends the recursion, as each nested element is laid out with depth + 1. Children beyond the
    // limit are counted and take no height.
    if (depth >= 97) {
        e.count_too_deep_children(element);
        return 0;
    }
    const TextAlign saved_align = e.text_align;
    const int32_t saved_available = e.available_width;
    e.text_align = style.text_align;
    e.available_width = width;
    // Nested calls set the same two engine fields, so each call puts back what it found before it
    // returns.
    struct RestoreBlock {
        Engine& e;
        TextAlign align;
        int32_t available;
        ~RestoreBlock() {
            e.text_align = align;
            e.available_width = available;
        }
    } restore{e, saved_align, saved_available};

    int32_t g = y, m = 0;
    bool first_block = true;
    std::vector<InlineItem> run;
    // Nested calls need a run of their own while this one is still filling, so vectors come from a
    // pool and keep their capacity between uses.
    if (!e.spare_runs.empty()) {
        run = std::move(e.spare_runs.back());
        e.spare_runs.pop_back();
    } else {
        run.reserve(128);
    }
    struct GiveBack {
        Engine& e;
        std::vector<InlineItem>& run;
        ~GiveBack() {
            run.clear();
            e.spare_runs.push_back(std::move(run));
        }
    } give_back{e, run};
    // Sets the gathered inline items as lines below the pending margin, which is then used up. An
    // empty run leaves m alone, so blocks with just white space between them still collapse their
    // margins.
    auto flush = [&] {
        if (run.empty()) return;
        const int32_t h = e.lay_out_lines(run, x, add_saturated(g, m), width, style.text_align, &style);
        g = saturated(int64_t(g) + m + h);
        m = 0;
        run.clear();
    };
    e.collect_pseudo_text(element, style, run, 0);
    for (const auto& child_ptr : element.children) {
        const Node& child = *child_ptr;
        if (child.kind == kNodeText) {
            // White space between blocks starts no run, but after inline content it is kept,
            // because it may separate words.
            if (has_visible_text(child.text) || style.white_space == WhiteSpace::kPre || !run.empty())
                e.collect_inline(child, style, run, 0);
            continue;
        }
        if (child.kind != kNodeElement || is_unrendered_element(child)) continue;
        Style cs;
        compute_style(cs, child, style, *e.ua_sheet, *e.author_sheet, e.page_width);
        if (cs.display == Display::kNone) continue;
        if (defer_positioned(e, child, cs)) continue;
        if (cs.float_side != FloatSide::kNone) {
            if (cs.display != Display::kListItem && cs.display != Display::kTable && cs.display != Display::kTableRow &&
                cs.display != Display::kTableCell && cs.display != Display::kFlex && cs.display != Display::kGrid)
                cs.display = Display::kBlock;
            flush();
            // Below the previous block's bottom margin, which stays pending
            // for the next block to collapse with.
            place_float(e, child, std::move(cs), style, x, add_saturated(g, m), width, depth);
            continue;
        }
        if (cs.display == Display::kInlineBlock || cs.display_inline) {
            e.collect_inline(child, style, run, 0, &cs);
            continue;
        }
        // An inline element around a block, such as a link around a div, is laid out as a block
        // itself.
        if (cs.display == Display::kInline) {
            if (!has_block_descendant(child)) {
                e.collect_inline(child, style, run, 0, &cs);
                continue;
            }
            cs.display = Display::kBlock;
        }
        // Has to come before the margin is worked out, since it changes both g and m.
        flush();
        // The first block uses its top margin as it is, even a negative one; later blocks take the
        // larger of theirs and the pending one.
        const int32_t margin = first_block ? cs.margin[kTop] : std::max(m, cs.margin[kTop]);
        int32_t top = add_saturated(g, margin);
        // Clearance puts the border box at the floats' bottom; the top
        // margin is not added below them as well.
        if (cs.clear != Clear::kNone) top = std::max(top, e.float_clearance(cs.clear, g));
        first_block = false;
        int32_t cx = x, cw = width;
        if (!e.floats.empty() &&
            (cs.overflow_x != Overflow::kVisible || cs.display == Display::kTable || cs.flow_root)) {
            // Floats that cover the height top narrow the box from either side. With x 0, width
            // 600 and a left float 200 wide, the box starts at 200 and gets 400. With less than 41
            // left it keeps the full width.
            int32_t l = x, k = add_saturated(x, width);
            for (const Float& f : e.floats) {
                if (f.y <= top && int64_t(f.y) + f.height > top) {
                    if (f.right) k = std::min(k, f.x);
                    else l = std::max(l, add_saturated(f.x, f.width));
                }
            }
            const int64_t room = int64_t(k) - l;
            if (room >= 41 && room < width) cx = l, cw = static_cast<int32_t>(room);
        }
        const int32_t h = lay_out_element(e, child, cs, cx, top, cw, depth + 1);
        g = add_saturated(top, h);
        m = cs.margin[kBottom];
    }
    e.collect_pseudo_text(element, style, run, 1);
    flush();
    // The last bottom margin counts in the returned height instead of passing through to the
    // parent.
    int32_t end = add_saturated(g, m);
    Style after;
    if (compute_pseudo_style(element, style, *e.ua_sheet, *e.author_sheet, e.page_width, true, &after) &&
        after.display != Display::kNone && after.display != Display::kInline && after.clear != Clear::kNone)
        end = std::max(end, e.float_clearance(after.clear, end));
    return saturated(int64_t(end) - y);
}

// Lays the float out at the left edge first, because its height is needed to find a place, and
// then moves the finished items there. The caller's flow position does not advance.
void place_float(Engine& e, const Node& element, Style fs, const Style& parent, int32_t x, int32_t y,
                 int32_t width, int depth) {
    const bool right = fs.float_side == FloatSide::kRight;
    const int32_t extras =
        fs.border_box ? 0
                      : saturated(int64_t(fs.padding[kLeft]) + fs.padding[kRight] + fs.border_width[kLeft] +
                                  fs.border_width[kRight]);
    const int32_t base = e.available_width >= 0 ? e.available_width : width;
    const int32_t room = saturated(int64_t(width) - fs.margin[kRight] - fs.margin[kLeft]);
    // u and w are border-box widths. A content-box width of 200 with padding 5 on both sides makes
    // extras 10 and u 210; in a room of 580, w is 210 as well and the content gets 200 back.
    int32_t u;
    if (has_length(fs.width)) {
        if (fs.width.kind == kLengthVh && e.page_height <= 0) u = add_saturated(extras, room);
        else u = add_saturated(extras, e.resolve_length(fs.width, base, room));
    } else {
        // Without a width the float shrinks to its content. The measured widths include the
        // margins, which therefore come off again.
        u = std::max(1, saturated(int64_t(e.max_content_width(element, parent, 0)) - fs.margin[kRight] -
                                  fs.margin[kLeft]));
    }
    if (fs.display == Display::kTable)
        u = std::max(u, saturated(int64_t(e.min_content_width(element, parent, 0)) - fs.margin[kRight] -
                                  fs.margin[kLeft]));
    // The minimum is applied after the maximum and wins where they conflict. The room then caps
    // the result, with 8 as the floor even in a narrower room.
    if (has_length(fs.max_width)) u = std::min(u, add_saturated(extras, e.resolve_length(fs.max_width, base, base)));
    if (has_length(fs.min_width)) u = std::max(u, add_saturated(extras, e.resolve_length(fs.min_width, base, 0)));
    const int32_t w = std::max(8, std::min(room, u));
    fs.width = CssLength{kLengthPx, static_cast<float>(fs.border_box ? w : w - extras), 0};
    fs.margin_auto[kLeft] = fs.margin_auto[kRight] = 0;

    if (fs.clear != Clear::kNone) y = e.float_clearance(fs.clear, y);
    // A float may not start above one placed before it.
    for (const Float& f : e.floats) y = std::max(y, f.y);
    const int32_t start_y = y;
    const uint64_t first_item = e.doc->items.size(), first_box = e.doc->boxes.size();
    const uint64_t first_link = e.doc->links.size();
    int32_t outer = saturated(int64_t(fs.margin[kLeft]) + w + fs.margin[kRight]);
    int32_t h;
    {
        // Outer floats must not narrow the float's own content, and floats inside it must not
        // reach the outer list, so the list is emptied for this layout and put back afterwards.
        std::vector<Float> outer_floats = std::move(e.floats);
        e.floats.clear();
        struct Back {
            Engine& e;
            std::vector<Float>& saved;
            ~Back() { e.floats = std::move(saved); }
        } back{e, outer_floats};
        h = lay_out_element(e, element, fs, x, add_saturated(y, fs.margin[kTop]), outer, depth + 1);
    }
    if (fs.display == Display::kTable && e.table_width > w - extras)
        outer = saturated(int64_t(outer) + e.table_width - (w - extras));
    const int32_t d = saturated(int64_t(h) + fs.margin[kTop] + fs.margin[kBottom]);
    const int32_t right_edge = add_saturated(x, width);
    int32_t band_l = x, band_r = right_edge;
    // Looks for the first height where the free band between left and right floats is wide enough,
    // going down to the nearest float bottom each time. With width 500, a left float 300 wide and
    // 100 high at 0, and outer 250, the band at 0 is 200, so the float drops to 100 and gets the
    // full 500.
    for (int step = 0; step < 64; ++step) {
        band_l = x, band_r = right_edge;
        for (const Float& f : e.floats) {
            if (f.y < int64_t(y) + d && y < int64_t(f.y) + f.height) {
                if (f.right) band_r = std::min(band_r, f.x);
                else band_l = std::max(band_l, add_saturated(f.x, f.width));
            }
        }
        if (int64_t(band_r) - band_l >= outer || e.floats.empty()) break;
        int32_t next = -1;
        for (const Float& f : e.floats) {
            const int32_t b = add_saturated(f.y, f.height);
            if (b > y && (next < 0 || b < next)) next = b;
        }
        // No float ends further down, so the float is placed here although it is wider than the
        // band.
        if (next < 0) break;
        y = next;
        if (step == 63) break;
    }
    const int32_t fx = right ? saturated(int64_t(band_r) - outer) : band_l;
    const int32_t dx = saturated(int64_t(fx) - x), dy = saturated(int64_t(y) - start_y);
    e.shift_items(first_item, e.doc->items.size(), dx, dy, first_box, e.doc->boxes.size());
    if (dx != 0 || dy != 0) e.shift_links(first_link, e.doc->links.size(), dx, dy);
    // The margin box is recorded, so later content keeps clear of the margins too.
    e.floats.push_back({fx, y, outer, d, right});
}

}  // namespace ovex::userland::web
