// Column flex containers: items stacked top to bottom at widths chosen by
// their alignment, free height given to growing items (laid out again at
// their grown heights) or spread by justify-content, then aligned across.
#include <algorithm>

#include "docs/css/cascade.h"
#include "docs/layout/flex_grid.h"
#include "docs/layout/saturate.h"

namespace ovex::userland::web {

namespace {

struct ColumnItem {
    const Node* node = nullptr;
    Style style;
    int32_t width = 0;
    int32_t height = 0;
    bool grows = false;
    uint64_t first = 0, end = 0;
    uint64_t first_box = 0, end_box = 0;
    uint64_t first_link = 0, end_link = 0;
};

int32_t auto_or(const Style& s, int side) { return s.margin_auto[side] ? 0 : s.margin[side]; }

// A growing item's paddings and borders are not free space: the grown
// share is added to them.
int64_t vertical_edges(const Style& s) {
    return int64_t(s.padding[kTop]) + s.padding[kBottom] + s.border_width[kTop] + s.border_width[kBottom];
}

// An element child as an item at the width its alignment and width
// properties choose within the container's.
ColumnItem column_item(Engine& e, const Node& child, Style&& cs, const Style& style, int32_t width) {
    int64_t L = int64_t(cs.margin[kLeft]) + cs.margin[kRight];
    if (!cs.border_box)
        L += int64_t(cs.padding[kLeft]) + cs.padding[kRight] + cs.border_width[kLeft] + cs.border_width[kRight];
    const Align a = cs.align_self != Align::kAuto ? cs.align_self : style.align_items;
    int64_t U;
    if (has_length(cs.width)) {
        U = (cs.width.kind == kLengthVh && e.page_height <= 0) ? int64_t(width) + L
                                                               : L + e.resolve_length(cs.width, width, width);
    } else if (a != Align::kStretch || cs.margin_auto[kLeft] || cs.margin_auto[kRight]) {
        U = std::min(e.max_content_width(child, style, 0), width);
    } else {
        U = width;
    }
    if (has_length(cs.min_width)) {
        const int32_t m =
            cs.min_width.kind == kLengthVh && e.page_height <= 0 ? 0 : e.resolve_length(cs.min_width, width, width);
        U = std::max<int64_t>(U, L + m);
    }
    if (has_length(cs.max_width)) {
        const int32_t m = cs.max_width.kind == kLengthVh && e.page_height <= 0
                              ? width
                              : e.resolve_length(cs.max_width, width, width);
        U = std::min<int64_t>(U, L + m);
    }
    ColumnItem it;
    it.node = &child;
    it.width = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(width, U)));
    it.grows = cs.flex_grow > 0 && !has_length(cs.height);
    it.style = std::move(cs);
    return it;
}

// The element children as items, in order. False when no child counted
// (none shown, none hidden on purpose), so the container lays out as a
// block instead.
bool gather_column_items(Engine& e, const Node& element, const Style& style, int32_t width,
                         std::vector<ColumnItem>& items) {
    bool counted = false;
    for (const auto& cp : element.children) {
        const Node& child = *cp;
        if (child.kind != kNodeElement || is_unrendered_element(child)) continue;
        Style cs;
        compute_style(cs, child, style, *e.ua_sheet, *e.author_sheet, e.page_width);
        if (cs.display == Display::kNone) {
            counted = true;
            continue;
        }
        if (defer_positioned(e, child, cs)) continue;
        counted = true;
        items.push_back(column_item(e, child, std::move(cs), style, width));
    }
    // order applies to columns as to rows.
    if (std::any_of(items.begin(), items.end(), [](const ColumnItem& it) { return it.style.order != 0; }))
        std::stable_sort(items.begin(), items.end(),
                         [](const ColumnItem& a, const ColumnItem& b) { return a.style.order < b.style.order; });
    return counted;
}

// The container's definite height, or the percentage basis it was given;
// -1 or less when it has neither.
int32_t definite_column_height(const Engine& e, const Style& style) {
    int32_t H = -1;
    if (has_length(style.height)) {
        if (style.height.kind == kLengthVw || style.height.kind == kLengthVh)
            H = e.resolve_length(style.height, 0, -1);
        else
            H = e.resolve_length(style.height, std::max(0, e.percent_height), -1);
    }
    if (H <= 0 && e.percent_height >= 0) H = e.percent_height;
    return H;
}

// The free height the growing items share, by their grow factors.
struct Growth {
    int64_t free = 0;
    float grow_sum = 0;
};

// Lays the items out one below the other from y and returns the bottom of
// the last. Without `growth` this is the measuring pass, where a pixel
// flex-basis is a minimum height; with it, the growing items are laid out
// at their grown heights.
int64_t stack_items(Engine& e, std::vector<ColumnItem>& items, int32_t x, int32_t y, int32_t width, int32_t gap,
                    int depth, const Growth* growth) {
    int64_t c = y;
    for (size_t i = 0; i < items.size(); ++i) {
        ColumnItem& it = items[i];
        c += auto_or(it.style, kTop);
        it.first = e.doc->items.size();
        it.first_box = e.doc->boxes.size();
        it.first_link = e.doc->links.size();
        int32_t h;
        if (!growth) {
            const int32_t saved_pw = e.percent_width;
            e.percent_width = width;
            h = lay_out_element(e, *it.node, it.style, x, saturated(c), it.width, depth + 1);
            e.percent_width = saved_pw;
            if (it.style.flex_basis.kind == kLengthPx)
                h = std::max(h, static_cast<int32_t>(it.style.flex_basis.value + it.style.flex_basis.offset));
        } else if (it.grows) {
            Style copy = it.style;
            const float share = static_cast<float>(growth->free) * it.style.flex_grow / growth->grow_sum;
            const int64_t grown = std::max<int64_t>(0, static_cast<int64_t>(share));
            copy.height =
                CssLength{kLengthPx, static_cast<float>(grown + (copy.border_box ? vertical_edges(copy) : 0)), 0};
            h = lay_out_element(e, *it.node, copy, x, saturated(c), it.width, depth + 1);
        } else {
            h = lay_out_element(e, *it.node, it.style, x, saturated(c), it.width, depth + 1);
        }
        it.height = h;
        it.end = e.doc->items.size();
        it.end_box = e.doc->boxes.size();
        it.end_link = e.doc->links.size();
        c += int64_t(auto_or(it.style, kBottom)) + h + (i + 1 < items.size() ? gap : 0);
    }
    return c;
}

// Spreads the free height H leaves below the items by justify-content;
// the container's height afterwards.
int64_t justify_down(Engine& e, std::vector<ColumnItem>& items, const Style& style, int32_t H, int64_t height) {
    const int64_t n = static_cast<int64_t>(items.size());
    const int64_t free = H - height;
    bool moved = false;
    for (int64_t i = 0; i < n; ++i) {
        int64_t d = 0;
        switch (style.justify_content) {
        case JustifyContent::kCenter: d = free / 2; break;
        case JustifyContent::kEnd: d = free; break;
        case JustifyContent::kSpaceBetween: d = n >= 2 ? i * free / (n - 1) : 0; break;
        case JustifyContent::kSpaceAround: d = free / n / 2 + i * (free / n); break;
        case JustifyContent::kSpaceEvenly: d = free / (n + 1) + i * (free / (n + 1)); break;
        default: break;
        }
        if (d == 0) continue;
        ColumnItem& it = items[i];
        e.shift_items(it.first, it.end, 0, saturated(d), it.first_box, it.end_box);
        e.shift_links(it.first_link, it.end_link, 0, saturated(d));
        moved = true;
    }
    return moved ? H : height;
}

// Moves items narrower than the container across by their auto margins
// or alignment.
void align_across(Engine& e, std::vector<ColumnItem>& items, const Style& style, int32_t width) {
    for (ColumnItem& it : items) {
        int32_t dx = 0;
        const int32_t o = saturated(int64_t(width) - it.width);
        if (it.style.margin_auto[kLeft] || it.style.margin_auto[kRight]) {
            if (o > 0) {
                if (it.style.margin_auto[kLeft] && it.style.margin_auto[kRight]) dx = o / 2;
                else if (it.style.margin_auto[kLeft]) dx = o;
            }
        } else if (o > 0) {
            const Align a = it.style.align_self != Align::kAuto ? it.style.align_self : style.align_items;
            if (a == Align::kCenter) dx = o / 2;
            else if (a == Align::kEnd) dx = o;
        }
        if (dx != 0) {
            e.shift_items(it.first, it.end, dx, 0, it.first_box, it.end_box);
            e.shift_links(it.first_link, it.end_link, dx, 0);
        }
    }
}

}  // namespace

int32_t lay_out_flex_column(Engine& e, const Node& element, const Style& style, int32_t x, int32_t y, int32_t width,
                            int depth) {
    const int32_t hmin = e.column_height;
    e.column_height = -1;
    if (depth > 96) {
        e.count_too_deep_children(element);
        return 0;
    }
    const int32_t gap = std::max(0, style.row_gap);

    std::vector<ColumnItem> items;
    const bool counted = gather_column_items(e, element, style, width, items);
    if (items.empty()) return counted ? 0 : lay_out_block_children(e, element, style, x, y, width, depth);
    int32_t H = definite_column_height(e, style);

    const uint64_t first_item = e.doc->items.size(), first_box = e.doc->boxes.size();
    const uint64_t first_link = e.doc->links.size();
    const size_t first_deferred = e.deferred.size();
    int64_t height = stack_items(e, items, x, y, width, gap, depth, nullptr) - y;
    if (H <= 0 && height < hmin) H = hmin;

    if (H > 0) {
        Growth growth;
        for (const ColumnItem& it : items)
            if (it.grows) growth.grow_sum += it.style.flex_grow;
        if (growth.grow_sum > 0) {
            const int64_t n = static_cast<int64_t>(items.size());
            int64_t total = 0;
            for (const ColumnItem& it : items)
                total += int64_t(auto_or(it.style, kTop)) + auto_or(it.style, kBottom) +
                         (it.grows ? vertical_edges(it.style) : it.height);
            growth.free = std::max<int64_t>(0, H - (n - 1) * gap - total);
            // Everything the first pass made is laid out again.
            e.truncate_items(first_item, first_box);
            if (e.doc->links.size() > first_link) e.doc->links.resize(first_link);
            if (e.deferred.size() > first_deferred) e.deferred.resize(first_deferred);
            height = stack_items(e, items, x, y, width, gap, depth, &growth) - y;
        } else if (height < H) {
            height = justify_down(e, items, style, H, height);
        }
    }
    align_across(e, items, style, width);
    return static_cast<int32_t>(std::clamp<int64_t>(height, 0, INT32_MAX / 2));
}

}  // namespace ovex::userland::web
