// Absolutely positioned and fixed boxes: kept aside where they are met and
// laid out once their containing block is known; fixed ones against the
// page, each with a pinned record for paged output.
#include <algorithm>
#include <unordered_map>

#include "docs/css/cascade.h"
#include "docs/css/ua_sheet.h"
#include "docs/layout/engine.h"
#include "docs/layout/saturate.h"

namespace ovex::userland::web {

// Records the element instead of laying it out and returns true, or returns false for other
// positions without recording anything. lay_out_positioned later picks the entry up by its index
// in e.deferred. The element is kept by address, so the node must stay in place until then.
bool defer_positioned(Engine& e, const Node& element, const Style& style) {
    if (style.position != Position::kAbsolute && style.position != Position::kFixed) return false;
    const bool fixed = style.position == Position::kFixed;
    // Without a z-index of its own the box takes the z value in force here. That value and the
    // context are stored because both will have changed by the time the box is laid out.
    e.deferred.push_back({&element, style, fixed, style.has_z_index ? style.z_index : e.z_value, e.context});
    return true;
}

// Rebuilds an element's computed style when only its node is at hand. The chain is gathered from
// the element upwards and then computed downwards, because each compute_style call takes the
// parent's finished style. Every call repeats the work for all ancestors.
Style style_from_root(const Node& element, Stylesheet& author, int32_t width) {
    std::vector<const Node*> chain;
    for (const Node* n = &element; n; n = n->parent)
        if (n->kind == kNodeElement) chain.push_back(n);
    Style s = base_style();
    Stylesheet& ua = ua_stylesheet(false);
    // Counts down without letting the unsigned index go below zero: three elements are visited as
    // 2, 1, 0, and an empty chain returns the base style.
    for (size_t i = chain.size(); i-- > 0;) {
        Style next;
        compute_style(next, *chain[i], s, ua, author, std::max(width, 120));
        s = std::move(next);
    }
    return s;
}

namespace {

// Tells whether a node lies below another absolute or fixed box nested inside `positioned`. Such
// content must not count when the outer box is measured for overflow.
struct InsidePositioned {
    const Node* positioned;
    std::unordered_map<const Node*, bool> cache;
    Stylesheet* author;
    int32_t width;

    bool operator()(const Node* n) {
        for (const Node* a = n ? n->parent : nullptr; a && a != positioned; a = a->parent) {
            if (a->kind != kNodeElement) continue;
            // The cache holds each ancestor's own answer, not that of the ancestors above it, so a
            // cached false only means that the climb goes on.
            auto it = cache.find(a);
            if (it != cache.end()) {
                if (it->second) return true;
                continue;
            }
            const Style s = style_from_root(*a, *author, width);
            const bool out = s.position == Position::kAbsolute || s.position == Position::kFixed;
            cache[a] = out;
            if (out) return true;
        }
        return false;
    }
};

}  // namespace

// Lays out the entries from index `first` onwards against the containing block cx, cy, cw, ch.
// Only a root call places fixed boxes; other calls put them back in e.deferred for it.
void lay_out_positioned(Engine& e, size_t first, int32_t cx, int32_t cy, int32_t cw, int32_t ch, int depth,
                        bool root) {
    if (first >= e.deferred.size()) return;
    // The entries move to a local vector first, since the loop itself appends to e.deferred and
    // would otherwise disturb the range it is walking.
    std::vector<DeferredBox> entries(std::make_move_iterator(e.deferred.begin() + static_cast<long>(first)),
                                     std::make_move_iterator(e.deferred.end()));
    e.deferred.resize(first);
    for (DeferredBox& entry : entries) {
        if (entry.fixed && !root) {
            e.deferred.push_back(std::move(entry));
            continue;
        }
        int32_t bx = cx, by = cy, bw = cw, bh = ch;
        if (entry.fixed) {
            // A fixed box uses the page from its origin. When no page height is set, the height
            // passed in stands in for it.
            bx = 0, by = 0, bw = e.page_width;
            bh = e.page_height > 0 ? e.page_height : ch;
        }
        const int32_t saved_z = e.z_value, saved_ctx = e.context;
        e.z_value = entry.z_value;
        e.context = entry.context;
        Style& s = entry.style;
        const bool has_top = has_length(s.inset[kTop]), has_bottom = has_length(s.inset[kBottom]);
        const bool has_left = has_length(s.inset[kLeft]), has_right = has_length(s.inset[kRight]);
        const int32_t vpb = s.border_box ? 0
                                         : saturated(int64_t(s.padding[kTop]) + s.padding[kBottom] +
                                                     s.border_width[kTop] + s.border_width[kBottom]);
        // With top and bottom both given and no height, the height is what remains. In a block 600
        // high with top 10, bottom 20, no margins and 12 of padding and border, it becomes 558, or
        // 570 with border-box sizing, where vpb is 0.
        if (has_top && has_bottom && !has_length(s.height)) {
            const int32_t h = saturated(int64_t(bh) - s.margin[kTop] - s.margin[kBottom] -
                                        e.resolve_length(s.inset[kTop], bh, 0) -
                                        e.resolve_length(s.inset[kBottom], bh, 0) - vpb);
            s.height = CssLength{kLengthPx, static_cast<float>(std::max(0, h)), 0};
        }
        const int32_t o = add_saturated(s.margin[kLeft], s.margin[kRight]);
        const int32_t left = has_left ? e.resolve_length(s.inset[kLeft], bw, 0) : 0;
        const int32_t right = has_right ? e.resolve_length(s.inset[kRight], bw, 0) : 0;
        // handed: the margin-box width element layout receives; wd: the
        // border box, which right-anchored placement needs.
        const int32_t hpb = s.border_box ? 0
                                         : saturated(int64_t(s.padding[kLeft]) + s.padding[kRight] +
                                                     s.border_width[kLeft] + s.border_width[kRight]);
        int32_t wd;
        bool shrink = false;
        int32_t limit = 0;
        if (has_length(s.width)) {
            // Resolved here against the containing block, so that element
            // layout does not take a percentage of it a second time.
            wd = s.width.kind == kLengthVh && e.page_height <= 0 ? bw : e.resolve_length(s.width, bw, bw);
        } else if (has_left && has_right) {
            wd = saturated(int64_t(bw) - left - right - o);
        } else {
            // Shrink to fit: the widest content, held to the room q, but not below the narrowest
            // content, and at most the page width. With q 480, a maximum of 900 gives 480; a
            // minimum of 550 gives 550 if the page is that wide. `limit` bounds the second layout
            // below.
            shrink = true;
            const Style parent_style = entry.node->parent && entry.node->parent->kind == kNodeElement
                                           ? style_from_root(*entry.node->parent, *e.author_sheet, e.page_width)
                                           : base_style();
            const int32_t a = saturated(int64_t(bw) - right - left);
            const int32_t q = std::max(0, saturated(int64_t(a) - o));
            const int32_t maxc = e.max_content_width(*entry.node, parent_style, 0);
            const int32_t minc = e.min_content_width(*entry.node, parent_style, 0);
            wd = std::min(e.page_width, std::max(std::min(maxc, q), minc));
            limit = q < e.page_width ? std::max(wd, q) : e.page_width;
        }
        // When there is no page height, a vh minimum counts as 0 and a vh maximum as the
        // containing block's width.
        if (has_length(s.min_width))
            wd = std::max(wd, s.min_width.kind == kLengthVh && e.page_height <= 0
                                  ? 0
                                  : e.resolve_length(s.min_width, bw, 0));
        if (has_length(s.max_width))
            wd = std::min(wd, s.max_width.kind == kLengthVh && e.page_height <= 0
                                  ? bw
                                  : e.resolve_length(s.max_width, bw, bw));
        wd = std::max(wd, 1);
        int32_t handed = wd;
        // The clamped width is written back in pixels and the limits are cleared, so they are not
        // applied again. A content width of 200 with 20 of padding and border and 10 of margins
        // gives wd 220 and handed 230.
        if (has_length(s.width)) {
            s.width = CssLength{kLengthPx, static_cast<float>(wd), 0};
            s.min_width = s.max_width = CssLength{};
            wd = add_saturated(wd, hpb);
            handed = add_saturated(wd, o);
        } else if (has_left && has_right) {
            handed = add_saturated(wd, o);
        } else {
            // In the shrink case wd was a margin-box width and `handed` keeps that value; only wd
            // loses the margins here.
            wd = std::max(1, saturated(int64_t(wd) - o));
        }
        // x is the left edge of the margin box, and left wins over right. With bw 800, right 10,
        // wd 220 and margins of 10, x is bx + 560.
        int32_t x = has_left    ? add_saturated(bx, left)
                    : has_right ? saturated(int64_t(bx) + bw - right - wd - o)
                                : bx;
        // A box with only a bottom inset starts at the top too and is shifted down once its height
        // is known.
        const int32_t y = has_top ? add_saturated(by, e.resolve_length(s.inset[kTop], bh, 0)) : by;
        bool centre_v = false;
        if ((!has_left && !has_right) || (!has_top && !has_bottom)) {
            const Node* p = entry.node->parent;
            if (p && p->kind == kNodeElement) {
                const Style ps = style_from_root(*p, *e.author_sheet, e.page_width);
                if (ps.position != Position::kStatic && ps.display == Display::kFlex) {
                    const bool centred = ps.align_items == Align::kCenter;
                    const bool spaced = ps.justify_content == JustifyContent::kSpaceBetween;
                    // The main axis is vertical in a column and horizontal in a row, so the two
                    // properties swap the axes they govern.
                    const bool along = ps.flex_column ? centred : spaced;
                    const bool across = ps.flex_column ? spaced : centred;
                    if (!has_left && !has_right && along) x = saturated(bx + (int64_t(bw) - wd - o) / 2);
                    if (!has_top && !has_bottom && across) centre_v = true;
                }
            }
        }
        // These marks separate what this box adds to the document from what was there, so that
        // later steps can drop, shift or tag just its own output.
        const uint64_t i0 = e.doc->items.size(), k0 = e.doc->links.size(), b0 = e.doc->boxes.size();
        const size_t s0 = e.doc->scrollers.size();
        int32_t h = lay_out_element(e, *entry.node, s, x, y, handed, depth + 1);
        // Looks for content that spilled past the box. Right-anchored boxes are left out because
        // their x was derived from wd.
        if (shrink && !has_right) {
            InsidePositioned inside{entry.node, {}, e.author_sheet, e.page_width};
            int32_t edge = add_saturated(x, wd);
            for (uint64_t i = i0; i < e.doc->items.size(); ++i) {
                const DisplayItem& it = e.doc->items[i];
                // The cheap edge test comes before inside(), which may have to compute styles for
                // a whole ancestor chain.
                if (it.shadow || it.width <= 0 || add_saturated(it.x, it.width) <= edge) continue;
                if (it.node && inside(it.node)) continue;
                edge = add_saturated(it.x, it.width);
            }
            // One pixel of excess is tolerated. With handed 100 and limit 300, content reaching
            // 140 from x is laid out again at 140, while content reaching 101 stays. The first
            // attempt's output is removed beforehand, or it would appear twice.
            if (int64_t(edge) - x > int64_t(handed) + 1 && handed < limit) {
                e.truncate_items(i0, b0);
                e.doc->links.resize(k0);
                e.doc->scrollers.resize(s0);
                const auto room = static_cast<int32_t>(std::min<int64_t>(int64_t(edge) - x, limit));
                h = lay_out_element(e, *entry.node, s, x, y, room, depth + 1);
            }
        }
        if (has_bottom && !has_top) {
            // In a block 600 high at by 0, a box 100 high with bottom 10 moves from y 0 to 490.
            const int32_t dy = saturated(int64_t(by) + bh - e.resolve_length(s.inset[kBottom], bh, 0) - h - y);
            e.shift_items(i0, e.doc->items.size(), 0, dy, b0, e.doc->boxes.size());
        }
        if (centre_v && h < bh)
            e.shift_items(i0, e.doc->items.size(), 0, saturated((int64_t(bh) - h) / 2 + by - y), b0,
                          e.doc->boxes.size());
        if (entry.fixed) {
            PinnedBox pb;
            pb.node = entry.node;
            pb.fixed = 1;
            const auto index = static_cast<int32_t>(e.doc->pinned.size());
            e.doc->pinned.push_back(pb);
            // Items that already carry a pinned index keep it.
            for (uint64_t i = i0; i < e.doc->items.size(); ++i)
                if (e.doc->items[i].pinned_box == -1) e.doc->items[i].pinned_box = index;
        }
        e.z_value = saved_z;
        e.context = saved_ctx;
    }
    // Layouts in the loop may have deferred further boxes. The root repeats until a pass leaves
    // none behind.
    if (root && e.deferred.size() > first) lay_out_positioned(e, first, cx, cy, cw, ch, depth, true);
}

}  // namespace ovex::userland::web
