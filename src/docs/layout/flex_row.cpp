// Row flex containers: children become items, are ordered and broken into
// lines, take their flexible main sizes in whole pixels, are placed along
// the line by auto margins or justify-content, laid out once at the
// container's top, then moved down to their line and cross-axis place.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "docs/css/cascade.h"
#include "docs/layout/flex_grid.h"
#include "docs/layout/saturate.h"
#include "docs/markup/url_resolve.h"

namespace ovex::userland::web {

namespace {

struct FlexItem {
    const Node* node = nullptr;
    Style style;
    int32_t margin_left = 0, margin_right = 0;
    // Cross-axis margins, 0 when auto: the item sits below its top margin
    // and its line holds both.
    int32_t margin_top = 0, margin_bottom = 0;
    uint8_t margin_left_auto = 0, margin_right_auto = 0, margin_top_auto = 0, margin_bottom_auto = 0;
    float base = 0, min = 0, max = -1, size = 0;
    int32_t edges = 0;  // horizontal paddings and borders
    int32_t size_px = 0;
    int32_t order = 0;
    uint8_t anonymous = 0;
};

struct FlexPlacement {
    uint64_t first = 0, end = 0;
    uint64_t first_box = 0, end_box = 0;
    uint64_t first_link = 0, end_link = 0;
    int32_t height = 0;
    int32_t y = 0;
    int32_t baseline = -1;
};

struct FlexLine {
    std::vector<FlexItem*> items;
    std::vector<FlexPlacement> placements;
    int32_t cross = 0;
};

bool visible_text(const std::string& t) {
    for (char c : t)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return true;
    return false;
}

bool natural_image_size(const Engine& e, const std::string& url, int32_t& w, int32_t& h) {
    for (const ImageSize& s : e.doc->image_sizes) {
        if (s.url == url && s.width > 0 && s.height > 0) {
            w = s.width;
            h = s.height;
            return true;
        }
    }
    return false;
}

int32_t attr_int(const Node& n, const char* name) {
    int64_t v = 0;
    bool any = false;
    for (char c : n.attr_ref(name)) {
        if (c < '0' || c > '9') break;
        v = std::min<int64_t>(v * 10 + (c - '0'), 1000000);
        any = true;
    }
    return any ? static_cast<int32_t>(v) : 0;
}

struct FlexLength {
    const Engine& e;
    int32_t available;
    int32_t extra;
    int32_t operator()(const CssLength& l, int32_t fallback) const {
        return add_saturated(e.resolve_length(l, available, fallback), extra);
    }
};

Align alignment_of(const FlexItem& it, const Style& container) {
    return it.style.align_self != Align::kAuto ? it.style.align_self : container.align_items;
}

int32_t round_away(float v) { return static_cast<int32_t>(v < 0 ? std::ceil(v - 0.5f) : std::floor(v + 0.5f)); }

bool replaced_or_control(const std::string& name) {
    static constexpr std::string_view names[] = {"img",    "svg",      "input", "textarea", "select", "button",
                                                 "canvas", "progress", "meter", "video",    "audio"};
    for (std::string_view n : names)
        if (name == n) return true;
    return false;
}

// The min-content width of an item's content in its border box. The
// intrinsic measure of an element with a width of its own is that width,
// which as a minimum would keep every sized item from shrinking.
int32_t content_min_width(Engine& e, const Node& item, const Style& cs, const Style& container) {
    if (!has_length(cs.width) || replaced_or_control(item.name)) return e.min_content_width(item, container, 0);
    const bool side_by_side = (cs.display == Display::kFlex && !cs.flex_column) || cs.display == Display::kGrid;
    int64_t sum = 0, widest = 0;
    int32_t counted = 0;
    for (const auto& cp : item.children) {
        const Node& c = *cp;
        if (c.kind == kNodeElement) {
            if (is_unrendered_element(c)) continue;
            Style s;
            compute_style(s, c, cs, *e.ua_sheet, *e.author_sheet, e.page_width);
            if (s.display == Display::kNone || s.position == Position::kAbsolute || s.position == Position::kFixed)
                continue;
            ++counted;
        } else if (c.kind != kNodeText) {
            continue;
        }
        const int32_t w = e.min_content_width(c, cs, 1);
        sum += w;
        widest = std::max<int64_t>(widest, w);
    }
    if (side_by_side && counted > 1) sum += int64_t(counted - 1) * cs.column_gap;
    const int64_t own = int64_t(cs.margin[kLeft]) + cs.margin[kRight] + cs.padding[kLeft] + cs.padding[kRight] +
                        cs.border_width[kLeft] + cs.border_width[kRight];
    return static_cast<int32_t>(std::min<int64_t>((side_by_side ? sum : widest) + own, INT32_MAX / 2));
}

// Makes an element child into an item.
void element_item(Engine& e, const Node& child, const Style& container, int32_t W, int depth, FlexItem& it) {
    const Style& cs = it.style;
    it.node = &child;
    it.order = cs.order;
    it.margin_left_auto = cs.margin_auto[kLeft];
    it.margin_right_auto = cs.margin_auto[kRight];
    it.margin_top_auto = cs.margin_auto[kTop];
    it.margin_bottom_auto = cs.margin_auto[kBottom];
    it.margin_left = it.margin_left_auto ? 0 : cs.margin[kLeft];
    it.margin_right = it.margin_right_auto ? 0 : cs.margin[kRight];
    it.margin_top = it.margin_top_auto ? 0 : cs.margin[kTop];
    it.margin_bottom = it.margin_bottom_auto ? 0 : cs.margin[kBottom];
    const int32_t g =
        saturated(int64_t(cs.padding[kLeft]) + cs.padding[kRight] + cs.border_width[kLeft] + cs.border_width[kRight]);
    it.edges = g;
    const FlexLength len{e, W, cs.border_box ? 0 : g};
    float base;
    if (has_length(cs.flex_basis)) base = static_cast<float>(std::max(g, len(cs.flex_basis, W)));
    else if (has_length(cs.width)) base = static_cast<float>(std::max(g, len(cs.width, W)));
    else
        base = static_cast<float>(std::max(1, saturated(int64_t(e.max_content_width(child, container, depth)) -
                                                        cs.margin[kRight] - cs.margin[kLeft])));
    float max = has_length(cs.max_width) ? static_cast<float>(std::max(g, len(cs.max_width, W))) : -1.0f;
    // An image limited in height is limited in width by its ratio.
    float img_h = -1;
    if (child.name == "img" && !has_length(cs.width) && has_length(cs.max_height) &&
        cs.max_height.kind != kLengthPercent) {
        double r = 0;
        int32_t nw = 0, nh = 0;
        if (natural_image_size(e, resolve_url(e.doc->base_url, e.choose_image_source(child)), nw, nh))
            r = static_cast<double>(nw) / nh;
        else if (attr_int(child, "width") >= 1 && attr_int(child, "height") >= 1)
            r = static_cast<double>(attr_int(child, "width")) / attr_int(child, "height");
        else
            r = cs.aspect_ratio;
        const int32_t H = e.resolve_length(cs.max_height, e.page_width, -1);
        if (r > 0 && H >= 1) {
            img_h = static_cast<float>(g + r * H);
            max = max >= 0 ? std::min(max, img_h) : img_h;
            base = std::min(base, img_h);
        }
    }
    float min;
    if (has_length(cs.min_width)) {
        min = static_cast<float>(std::max(g, len(cs.min_width, 0)));
    } else if (cs.overflow_x != Overflow::kVisible) {
        min = static_cast<float>(g);
    } else {
        float m = static_cast<float>(std::max(0, saturated(int64_t(content_min_width(e, child, cs, container)) -
                                                           cs.margin[kLeft] - cs.margin[kRight])));
        if (has_length(cs.width)) m = std::min(m, static_cast<float>(len(cs.width, W)));
        if (has_length(cs.max_width)) m = std::min(m, static_cast<float>(len(cs.max_width, W)));
        if (cs.aspect_ratio > 0 && !has_length(cs.width)) m = 0;
        if (img_h >= 0) m = std::min(m, img_h);
        min = std::max(static_cast<float>(g), m);
    }
    if (max >= 0 && max < min) max = min;
    it.base = base;
    it.min = min;
    it.max = max;
}

// Makes a text child into an anonymous item with the container's style
// and no flexibility of its own beyond shrinking.
void text_item(Engine& e, const Node& child, const Style& style, FlexItem& it) {
    it.node = &child;
    it.anonymous = 1;
    it.style = style;
    it.style.flex_grow = 0;
    it.style.flex_shrink = 1;
    it.style.order = 0;
    it.style.flex_basis = it.style.min_width = it.style.max_width = CssLength{};
    for (int k = 0; k < 4; ++k) it.style.margin[k] = 0, it.style.margin_auto[k] = 0;
    const int32_t mc = e.max_content_width(child, style, 0);
    it.base = static_cast<float>(std::max(1, mc));
    it.min = static_cast<float>(std::min(e.min_content_width(child, style, 0), std::max(1, mc)));
    it.max = -1;
}

// The container's children as items, at most kMaxFlexItems. False when no
// child counted (none visible, none hidden on purpose), so the container
// lays out as a block instead.
bool gather_items(Engine& e, const Node& element, const Style& style, int32_t W, std::vector<FlexItem>& items) {
    items.reserve(std::min(element.children.size(), kMaxFlexItems));
    bool counted = false;
    for (const auto& cp : element.children) {
        const Node& child = *cp;
        if (child.kind == kNodeText) {
            if (!visible_text(child.text)) continue;
            if (items.size() >= kMaxFlexItems) {
                ++e.doc->dropped;
                continue;
            }
            counted = true;
            text_item(e, child, style, items.emplace_back());
            continue;
        }
        if (child.kind != kNodeElement || is_unrendered_element(child)) continue;
        if (items.size() >= kMaxFlexItems) {
            // Past the limit: what would have been laid out is counted as lost.
            Style cs;
            compute_style(cs, child, style, *e.ua_sheet, *e.author_sheet, e.page_width);
            if (cs.display != Display::kNone) ++e.doc->dropped;
            continue;
        }
        // The style is computed in its item's place: styles are large.
        FlexItem& it = items.emplace_back();
        compute_style(it.style, child, style, *e.ua_sheet, *e.author_sheet, e.page_width);
        if (it.style.display == Display::kNone) {
            items.pop_back();
            counted = true;
            continue;
        }
        if (defer_positioned(e, child, it.style)) {
            items.pop_back();
            continue;
        }
        counted = true;
        element_item(e, child, style, W, 0, it);
    }
    return counted;
}

// The items in order, broken into lines when the container wraps. Lines
// are broken in order and each is then reversed: reversing first would
// put the last items on the first line.
std::vector<FlexLine> break_into_lines(std::vector<FlexItem>& items, const Style& style, int32_t gap, int32_t W) {
    std::vector<FlexItem*> seq;
    seq.reserve(items.size());
    for (FlexItem& it : items) seq.push_back(&it);
    if (std::any_of(items.begin(), items.end(), [](const FlexItem& it) { return it.order != 0; }))
        std::stable_sort(seq.begin(), seq.end(), [](const FlexItem* a, const FlexItem* b) { return a->order < b->order; });

    std::vector<FlexLine> lines;
    if (!style.flex_wrap) {
        lines.emplace_back();
        lines.back().items = seq;
    } else {
        float line_size = 0;
        for (FlexItem* it : seq) {
            const float main = it->max >= 0 ? std::min(it->base, it->max) : it->base;
            const float outer =
                std::max(it->min, main) + static_cast<float>(int64_t(it->margin_left) + it->margin_right);
            if (lines.empty() || (!lines.back().items.empty() && line_size + gap + outer > W + 0.01f)) {
                lines.emplace_back();
                line_size = 0;
            }
            FlexLine& line = lines.back();
            line_size += outer + (line.items.empty() ? 0 : static_cast<float>(gap));
            line.items.push_back(it);
        }
        if (style.flex_wrap_reverse) std::reverse(lines.begin(), lines.end());
    }
    if (style.flex_reverse)
        for (FlexLine& line : lines) std::reverse(line.items.begin(), line.items.end());
    return lines;
}

// The line's items take their flexible main sizes in whole pixels; the
// pixels the line leaves free of sizes, margins and gaps.
int64_t size_line_items(FlexLine& line, int32_t gap, int32_t W) {
    const size_t n = line.items.size();
    const int64_t gaps = static_cast<int64_t>(n - 1) * gap;
    std::vector<float> base, mins, maxs, grows, shrinks, sizes;
    int64_t margins = 0;
    for (const FlexItem* it : line.items) {
        base.push_back(it->base);
        mins.push_back(it->min);
        maxs.push_back(it->max);
        grows.push_back(it->style.flex_grow);
        // Shrinking is in proportion to the content box: the factor
        // is scaled so that factor times the border-box base is the
        // shrink factor times the content-box base.
        const float inner = std::max(0.0f, it->base - static_cast<float>(it->edges));
        shrinks.push_back(it->base > 0 ? it->style.flex_shrink * inner / it->base : it->style.flex_shrink);
        margins += int64_t(it->margin_left) + it->margin_right;
    }
    const float space = static_cast<float>(std::max<int64_t>(0, W - gaps)) - static_cast<float>(margins);
    resolve_flexible_lengths(sizes, base, mins, maxs, grows, shrinks, space);
    // The running sum is rounded, so the whole pixels add up to the
    // rounded total and the shares differ by at most one.
    float running = 0;
    int64_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        const int32_t before = round_away(running);
        running += sizes[i];
        line.items[i]->size = sizes[i];
        line.items[i]->size_px = std::max(0, round_away(running) - before);
        used += int64_t(line.items[i]->size_px) + line.items[i]->margin_left + line.items[i]->margin_right;
    }
    return W - gaps - used;
}

// Where a line's free main space goes: to the auto margins when it has
// any, else by justify-content as an offset before the first item and a
// spacing between items.
struct MainSpace {
    std::vector<int32_t> left_share, right_share;
    int64_t offset = 0, spacing = 0;
};

MainSpace share_main_space(const FlexLine& line, const Style& style, int64_t remaining) {
    const size_t n = line.items.size();
    MainSpace m;
    m.left_share.assign(n, 0);
    m.right_share.assign(n, 0);
    int64_t autos = 0;
    for (const FlexItem* it : line.items) autos += it->margin_left_auto + it->margin_right_auto;
    if (autos >= 1 && remaining >= 1) {
        const int64_t share = remaining / autos;
        int64_t extra = remaining % autos;
        for (size_t i = 0; i < n; ++i) {
            if (line.items[i]->margin_left_auto) m.left_share[i] = static_cast<int32_t>(share + (extra-- > 0 ? 1 : 0));
            if (line.items[i]->margin_right_auto)
                m.right_share[i] = static_cast<int32_t>(share + (extra-- > 0 ? 1 : 0));
        }
        return m;
    }
    const bool reverse = style.flex_reverse != 0;
    using enum JustifyContent;
    JustifyContent jc = style.justify_content;
    if (reverse && jc == kStart) jc = kEnd;
    else if (reverse && jc == kEnd) jc = kStart;
    // space-between falls back to packing at the main start, which
    // a reversed row has on the right.
    else if (reverse && jc == kSpaceBetween && (n < 2 || remaining < 0)) jc = kEnd;
    const int64_t nn = static_cast<int64_t>(n);
    if (remaining < 0) {
        // The spaced packings fall back to the start when they
        // would overflow, as a safe centring does.
        if (jc == kCenter) m.offset = remaining / 2;
        else if (jc == kEnd) m.offset = remaining;
    } else if (remaining > 0) {
        if (jc == kCenter) m.offset = remaining / 2;
        else if (jc == kEnd) m.offset = remaining;
        else if (jc == kSpaceBetween && n >= 2) m.spacing = remaining / (nn - 1);
        else if (jc == kSpaceAround) m.spacing = remaining / nn, m.offset = m.spacing / 2;
        else if (jc == kSpaceEvenly) m.spacing = m.offset = remaining / (nn + 1);
    }
    return m;
}

// Lays one item out at (left, y) at its main size; what it appended, its
// outer height and, when it aligns by baseline, its first text baseline
// from y. A single line with a definite height stretches its items to it.
FlexPlacement lay_out_item(Engine& e, FlexItem& it, const Style& style, int32_t left, int32_t y, int32_t W,
                           bool single_line, int depth) {
    FlexPlacement pl;
    pl.first = e.doc->items.size();
    pl.first_box = e.doc->boxes.size();
    pl.first_link = e.doc->links.size();
    pl.y = y;
    const int32_t saved_pw = e.percent_width;
    e.percent_width = W;
    if (single_line && e.percent_height >= 1 && alignment_of(it, style) == Align::kStretch &&
        !has_length(it.style.height) && !it.margin_top_auto && !it.margin_bottom_auto)
        e.forced_height = std::max(0, saturated(int64_t(e.percent_height) - it.margin_top - it.margin_bottom));
    int32_t h;
    if (it.anonymous) {
        const int32_t saved_aw = e.available_width;
        e.available_width = it.size_px;
        std::vector<InlineItem> run;
        e.collect_inline(*it.node, it.style, run, 0);
        h = e.lay_out_lines(run, left, y, it.size_px, it.style.text_align, &it.style);
        e.available_width = saved_aw;
    } else {
        // The item's own style is changed in place: what is read of
        // it afterwards (height, alignment) stays as it was.
        Style& copy = it.style;
        copy.width = CssLength{kLengthPx, static_cast<float>(it.size_px), 0};
        if (!copy.border_box) {
            // The border box is chosen for the width only: heights
            // keep measuring the content box.
            const float vpb = static_cast<float>(copy.padding[kTop] + copy.padding[kBottom] + copy.border_width[kTop] +
                                                 copy.border_width[kBottom]);
            for (CssLength* l : {&copy.height, &copy.min_height, &copy.max_height})
                if (has_length(*l)) l->offset += vpb;
        }
        copy.border_box = 1;
        copy.min_width = copy.max_width = CssLength{};
        copy.margin_auto[kLeft] = copy.margin_auto[kRight] = 0;
        copy.margin[kLeft] = it.margin_left;
        copy.margin[kRight] = it.margin_right;
        h = lay_out_element(e, *it.node, copy, left, add_saturated(y, it.margin_top),
                            saturated(int64_t(it.size_px) + it.margin_left + it.margin_right), depth + 1);
    }
    e.forced_height = -1;
    e.percent_width = saved_pw;
    h = saturated(int64_t(h) + it.margin_top + it.margin_bottom);
    pl.end = e.doc->items.size();
    pl.end_box = e.doc->boxes.size();
    pl.end_link = e.doc->links.size();
    pl.height = h;
    // Items with an automatic cross margin take no part in
    // baseline alignment.
    if (alignment_of(it, style) == Align::kBaseline && !it.margin_top_auto && !it.margin_bottom_auto) {
        for (uint64_t k = pl.first; k < pl.end; ++k) {
            const DisplayItem& d = e.doc->items[k];
            if (d.kind != kItemText || d.height < 1) continue;
            const int32_t L = e.font_line_height(d.font);
            const int32_t A = e.font_ascent(d.font);
            pl.baseline = saturated(A + (int64_t(d.height) - L) / 2 + d.y - y);
            break;
        }
    }
    return pl;
}

// Sizes one line's items, lays them out along it from x at the
// container's top y, and sets the line's cross size, which holds the
// baseline-aligned items' parts above and below their baseline.
void lay_out_line(Engine& e, FlexLine& line, const Style& style, int32_t x, int32_t y, int32_t W, int32_t gap,
                  bool single_line, int depth) {
    const int64_t remaining = size_line_items(line, gap, W);
    const MainSpace m = share_main_space(line, style, remaining);
    int64_t cursor = x + m.offset;
    for (size_t i = 0; i < line.items.size(); ++i) {
        FlexItem& it = *line.items[i];
        const int32_t left = saturated(cursor + m.left_share[i]);
        const FlexPlacement pl = lay_out_item(e, it, style, left, y, W, single_line, depth);
        line.cross = std::max(line.cross, pl.height);
        line.placements.push_back(pl);
        cursor = static_cast<int64_t>(left) + it.size_px + it.margin_left + it.margin_right + m.right_share[i] +
                 m.spacing + gap;
    }
    int32_t top_part = -1, bottom_part = 0;
    for (const FlexPlacement& pl : line.placements) {
        if (pl.baseline < 0) continue;
        top_part = std::max(top_part, pl.baseline);
        bottom_part = std::max(bottom_part, saturated(int64_t(pl.height) - pl.baseline));
    }
    if (top_part >= 0) line.cross = std::max(line.cross, add_saturated(top_part, bottom_part));
}

// How a definite container height shares out among the lines: an offset
// before the first, a spacing between them, or (normal) taller lines.
// `shared` when the lines fill that height exactly.
struct CrossSpace {
    int64_t start = 0, between = 0;
    bool shared = false;
};

CrossSpace share_cross_space(std::vector<FlexLine>& lines, const Style& style, int32_t definite, bool single_line,
                             int32_t line_gap) {
    CrossSpace c;
    const int64_t count = static_cast<int64_t>(lines.size());
    if (single_line && definite >= 1) {
        lines[0].cross = std::max(lines[0].cross, definite);
    } else if (definite >= 1) {
        int64_t D = (count - 1) * line_gap;
        for (const FlexLine& l : lines) D += l.cross;
        if (D > definite) {
            // Overflowing lines: centred and end-packed ones still move up.
            const int64_t free = definite - D;
            if (style.align_content == AlignContent::kCenter) c.start = free / 2;
            else if (style.align_content == AlignContent::kEnd) c.start = free;
        } else if (D < definite) {
            const int64_t free = definite - D;
            c.shared = true;
            switch (style.align_content) {
            case AlignContent::kNormal:
                for (int64_t i = 0; i < count; ++i)
                    lines[i].cross += static_cast<int32_t>(free / count + (i < free % count ? 1 : 0));
                break;
            case AlignContent::kCenter: c.start = free / 2; break;
            case AlignContent::kEnd: c.start = free; break;
            case AlignContent::kSpaceBetween: c.between = count > 1 ? free / (count - 1) : 0; break;
            case AlignContent::kSpaceAround: c.between = free / count, c.start = c.between / 2; break;
            case AlignContent::kSpaceEvenly: c.between = c.start = free / (count + 1); break;
            default: break;
            }
        }
    }
    return c;
}

// Moves a line's items down from where they were laid out to the line's
// top, then within the line by their cross margins or alignment; a
// stretched item's fill, border and box reach the line's bottom.
void align_line_items(Engine& e, const FlexLine& line, const Style& style, int64_t top) {
    int32_t best_baseline = -1;
    for (const FlexPlacement& pl : line.placements) best_baseline = std::max(best_baseline, pl.baseline);
    for (size_t i = 0; i < line.items.size(); ++i) {
        const FlexItem& it = *line.items[i];
        const FlexPlacement& pl = line.placements[i];
        int64_t shift = top - pl.y;
        const int32_t room = saturated(int64_t(line.cross) - pl.height);
        const Align a = alignment_of(it, style);
        if ((it.margin_top_auto || it.margin_bottom_auto) && room >= 1) {
            if (it.margin_top_auto && it.margin_bottom_auto) shift += room / 2;
            else if (it.margin_top_auto) shift += room;
        } else if (a == Align::kCenter) {
            if (room >= 1) shift += room / 2;
        } else if (a == Align::kEnd) {
            if (room >= 1) shift += room;
        } else if (a == Align::kBaseline) {
            if (pl.baseline >= 0) shift += best_baseline - pl.baseline;
        } else if (a == Align::kStretch && !has_length(it.style.height) && room >= 1 && !it.anonymous) {
            for (uint64_t k = pl.first; k < pl.end; ++k) {
                DisplayItem& d = e.doc->items[k];
                if ((d.kind != kItemFill && d.kind != kItemBorder) || d.node != it.node) break;
                const int32_t own = saturated(int64_t(pl.height) - it.margin_top - it.margin_bottom);
                if (d.height == own || d.height == own - 1)
                    d.height = saturated(int64_t(line.cross) - it.margin_top - it.margin_bottom);
            }
            for (uint64_t b = pl.end_box; b-- > pl.first_box;) {
                if (e.doc->boxes[b].node == it.node) {
                    e.doc->boxes[b].height = saturated(int64_t(line.cross) - it.margin_top - it.margin_bottom);
                    break;
                }
            }
        }
        const int32_t dy = saturated(shift);
        e.shift_items(pl.first, pl.end, 0, dy, pl.first_box, pl.end_box);
        e.shift_links(pl.first_link, pl.end_link, 0, dy);
    }
}

}  // namespace

int32_t lay_out_flex_row(Engine& e, const Node& element, const Style& style, int32_t x, int32_t y, int32_t W,
                         int depth) {
    if (depth > 96) {
        e.count_too_deep_children(element);
        return 0;
    }
    const int32_t gap = std::max(0, style.column_gap);
    const int32_t line_gap = std::max(0, style.row_gap);

    std::vector<FlexItem> items;
    const bool counted = gather_items(e, element, style, W, items);
    if (items.empty()) return counted ? 0 : lay_out_block_children(e, element, style, x, y, W, depth);

    std::vector<FlexLine> lines = break_into_lines(items, style, gap, W);
    const bool single_line = lines.size() == 1 && !style.flex_wrap;
    for (FlexLine& line : lines) lay_out_line(e, line, style, x, y, W, gap, single_line, depth);

    const int32_t definite = e.percent_height;
    const CrossSpace c = share_cross_space(lines, style, definite, single_line, line_gap);
    int64_t top = y + c.start;
    for (const FlexLine& line : lines) {
        align_line_items(e, line, style, top);
        top += int64_t(line.cross) + line_gap + c.between;
    }
    const int64_t count = static_cast<int64_t>(lines.size());
    int64_t result = c.start + (count - 1) * (line_gap + c.between);
    for (const FlexLine& l : lines) result += l.cross;
    if (c.shared && style.align_content != AlignContent::kNormal) result = definite;
    return static_cast<int32_t>(std::clamp<int64_t>(result, 0, INT32_MAX / 2));
}

}  // namespace ovex::userland::web
