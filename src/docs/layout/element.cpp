// One element at a given place and width: its border-box width, the box's
// own paint (shadow, background, border, background image, list marker),
// its children by display, then heights, clipping, stacking, translation,
// sticky and relative offsets and its positioned descendants.
#include <algorithm>
#include <string_view>
#include <cmath>

#include "docs/layout/engine.h"
#include "docs/layout/flex_grid.h"
#include "docs/layout/saturate.h"
#include "docs/markup/url_resolve.h"

namespace ovex::userland::web {

namespace {

// Restores one Engine field when the scope ends.
template <typename T>
struct Restore {
    // The reference must outlive the scope. In this code it is always a field of the Engine passed
    // down through the layout calls.
    T& field;
    T saved;
    explicit Restore(T& f) : field(f), saved(f) {}
    // Runs on every way out, so the early returns in the functions below need no cleanup of their
    // own. The old value is moved rather than copied because saved is not used again.
    ~Restore() { field = std::move(saved); }
};

// A new block formatting context starts with no floats and gives the
// outer ones back afterwards.
struct FloatContextScope {
    // Floats added while the scope is active are thrown away when it ends, so their extent has to
    // be read before then, as lay_out_content does.
    std::vector<Float>* floats;
    std::vector<Float> saved;
    bool active;
    FloatContextScope(std::vector<Float>& f, bool on) : floats(&f), active(on) {
        if (active) {
            saved = std::move(f);
            // A moved-from vector is valid but its contents are unspecified, so it is emptied
            // explicitly before the new context starts.
            f.clear();
        }
    }
    ~FloatContextScope() {
        if (active) *floats = std::move(saved);
    }
};

// The match is exact and case-sensitive. These elements skip the box model in lay_out_element and
// go through lay_out_single_item instead.
bool is_form_or_replaced(const std::string& name) {
    static constexpr std::string_view names[] = {"input", "textarea", "audio", "video", "canvas",
                                        "img",   "select",   "progress", "meter"};
    for (std::string_view n : names)
        if (name == n) return true;
    return false;
}

// The edge used for an axis that does not clip. It is 2^28, so the distance between the negative
// and positive edge is 2^29 and still fits an int32_t.
constexpr int32_t kUnclipped = 268435456;

// Narrows an item's clip to the box and never widens it, so nested clipping elements can apply
// theirs in turn. Edges are compared as 64-bit values because x plus width may exceed an int32_t.
// For example, an item clip from 10 to 110 and a box from 50 to 250 leave 50 to 110, a width of
// 60.
void intersect_clip(DisplayItem& it, const Rect4& box, bool clip_x, bool clip_y) {
    const int64_t bx0 = clip_x ? box.x : -kUnclipped, bx1 = clip_x ? int64_t(box.x) + box.width : kUnclipped;
    const int64_t by0 = clip_y ? box.y : -kUnclipped, by1 = clip_y ? int64_t(box.y) + box.height : kUnclipped;
    int64_t x0 = bx0, x1 = bx1, y0 = by0, y1 = by1;
    if (it.clipped) {
        x0 = std::max<int64_t>(x0, it.clip.x);
        y0 = std::max<int64_t>(y0, it.clip.y);
        x1 = std::min<int64_t>(x1, int64_t(it.clip.x) + it.clip.width);
        y1 = std::min<int64_t>(y1, int64_t(it.clip.y) + it.clip.height);
    }
    it.clipped = 1;
    it.clip.x = static_cast<int32_t>(x0);
    it.clip.y = static_cast<int32_t>(y0);
    // Clips that do not overlap would give a negative width. They become an empty clip of width 0,
    // and the item itself stays in the list, so item indexes held elsewhere remain valid.
    it.clip.width = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(x1 - x0, INT32_MAX)));
    it.clip.height = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(y1 - y0, INT32_MAX)));
}

// The element's transform record, and the claim of the nearest enclosing
// element on its transformed descendants' records.
void record_transform(Engine& e, const Style& style, uint64_t first_item, uint64_t first_link, int32_t x, int32_t y,
                      int32_t w, int32_t h) {
    // The count before apply_transform tells afterwards whether this element added a record of its
    // own, and at which index.
    const size_t before = e.doc->transforms.size();
    if (has_transform(style) || style.perspective.kind != kLengthNone || style.preserve_3d)
        e.apply_transform(style, first_item, first_link, x, y, w, h);
    const bool made = e.doc->transforms.size() > before;
    for (size_t i = 0; i < e.doc->transforms.size(); ++i) {
        TransformRecord& t = e.doc->transforms[i];
        // Records that have a parent, or that a nearer element has already claimed, are final
        // here. Inner elements finish first, so the nearest enclosing element gets to claim a
        // record before farther ones.
        if (t.parent >= 0 || t.claimed) continue;
        // The element's own record is marked but left unclaimed, so that the next enclosing
        // element can still overwrite in_3d_context with its own preserve_3d.
        if (made && i == before) {
            // This value is provisional: it holds only if no enclosing element claims the record
            // later.
            t.in_3d_context = 1;
        } else if (t.first_item >= first_item) {
            // A record starting at or after this element's first item belongs to a descendant. It
            // takes this element's preserve_3d, and the claim keeps outer elements from changing
            // it again.
            t.in_3d_context = style.preserve_3d;
            t.claimed = 1;
        }
    }
}

// A form control or replaced element: one inline item on one line.
int32_t lay_out_single_item(Engine& e, const Node& element, const Style& style, int32_t x, int32_t y, int32_t width) {
    // Both engine fields are put back on return, the empty-items return included, so the siblings
    // that follow see the caller's element and width.
    Restore<const Node*> el(e.element);
    Restore<int32_t> aw(e.available_width);
    e.element = &element;
    e.available_width = width;
    std::vector<InlineItem> items;
    e.collect_inline(element, style, items, 0);
    if (items.empty()) return 0;
    InlineItem& it = items.front();
    const int32_t w_extra = it.border[kLeft] + it.border[kRight] + it.padding[kLeft] + it.padding[kRight];
    // A declared width can only shrink the collected item, because the smaller of the two is kept.
    // Padding and border are added on top of the declared length.
    if (has_length(style.width)) {
        it.width = std::min(it.width, w_extra + e.resolve_length(style.width, width, width));
    } else if (w_extra + 8 < width && it.width < width && element.name != "img") {
        // Without a declared width a control is stretched to the full line, provided more than 8
        // units remain beyond its padding and border. Images are left at their collected width.
        it.width = width;
    }
    it.width = std::min(it.width, width);
    // Text is shortened only when it does not fit and more than 12 units are left beside padding
    // and border. With 10 of padding and border, text 100 wide and an item 60 wide, 60 is below
    // 110 and above 22, so the text has to fit into 50.
    if (!it.text.empty() && it.width < w_extra + e.text_width(it.text, it.style()) && it.width > w_extra + 12) {
        const int32_t dots = e.text_width("\xE2\x80\xA6", it.style());
        const size_t keep = e.fitting_prefix(it.text, it.style(), dots, int64_t(it.width) - w_extra);
        if (keep < it.text.size()) {
            // When not even one character fits, the text becomes empty instead of showing a lone
            // ellipsis. The ellipsized mark is set in both cases.
            it.text = keep == 0 ? std::string() : it.text.substr(0, keep) + "\xE2\x80\xA6";
            it.ellipsized = 1;
        }
    }
    return e.lay_out_lines(items, x, y, width, style.text_align, nullptr);
}


// An inline <svg> drawn as one picture; returns its height, 0 when it
// draws nothing.
int32_t lay_out_inline_svg(Engine& e, const Node& element, const Style& style, int32_t x, int32_t y) {
    int32_t w = 0, h = 0;
    std::string key;
    // On success the call fills in the size and the key; the key then serves as the image item's
    // source.
    if (!e.render_inline_svg(element, style, w, h, key)) return 0;
    DisplayItem d;
    d.kind = kItemImage;
    d.x = x, d.y = y, d.width = w, d.height = h;
    d.src = std::move(key);
    d.alt = element.attr("aria-label");
    d.color = style.color;
    d.node = &element;
    e.push_item(std::move(d));
    return h;
}

// The horizontal geometry of one element's box.
struct BoxWidths {
    // The content box is derived from the border box, so a change to border_box or box_x has to be
    // carried over to content_width and content_x. lay_out_table_box does so when a table picks
    // its own place.
    int32_t border_box = 0;  // the border-box width
    int32_t margin_left = 0, margin_right = 0;
    int32_t content_width = 0;
    int32_t box_x = 0;  // the border box's left edge
    int32_t content_x = 0;
};

// Width, min/max limits and auto margins; a table takes the whole room
// here and chooses its own width and place among it once its columns are
// measured.
BoxWidths resolve_box_widths(Engine& e, const Node& element, const Style& style, int32_t x, int32_t width, bool table,
                             int depth) {
    const int32_t* pad = style.padding;
    const int32_t* bw = style.border_width;
    // Summed in 64 bits and then saturated, since the four lengths together may exceed an int32_t.
    const int32_t hpb = saturated(int64_t(pad[kLeft]) + pad[kRight] + bw[kLeft] + bw[kRight]);
    BoxWidths b;
    b.margin_left = style.margin[kLeft], b.margin_right = style.margin[kRight];
    // With content-box sizing a declared width excludes padding and border, so they are added to
    // it. A width of 100 with padding 10 and border 1 on each side gives extras of 22 and a border
    // box of 122.
    const int32_t extras = style.border_box ? 0 : hpb;
    // A non-negative percent_width set on the engine replaces the available width as the base for
    // percentages.
    const int32_t base = e.percent_width >= 0 ? e.percent_width : width;
    int32_t c = has_length(style.width) && !table ? add_saturated(e.resolve_length(style.width, base, width), extras)
                                                  : saturated(int64_t(width) - b.margin_right - b.margin_left);
    // A border-box width never leaves the content box negative.
    if (has_length(style.width) && style.border_box) c = std::max(c, hpb);
    if (has_length(style.max_width) && !table)
        c = std::min(c, add_saturated(extras, e.resolve_length(style.max_width, base, base)));
    // An element displayed as a table but not named table, and without a declared width, shrinks
    // to its widest content. This only ever narrows the box, and a measured width of 0 or less is
    // ignored.
    if (style.display == Display::kTable && element.name != "table" && !has_length(style.width)) {
        const int32_t m =
            saturated(int64_t(e.max_content_width(element, style, depth)) - b.margin_left - b.margin_right);
        if (m > 0 && m < c) c = m;
    }
    const int32_t room = saturated(int64_t(width) - b.margin_right - b.margin_left);
    // Even a declared width is cut to the room between the margins: 500 asked for in 300 with
    // margins of 10 becomes 280.
    c = std::min(c, room);
    if (has_length(style.min_width) && !table) {
        // Applied after max-width, so the minimum wins where the two conflict. A minimum that the
        // room cannot hold is ignored altogether rather than applied in part.
        const int32_t mw = add_saturated(extras, e.resolve_length(style.min_width, base, 0));
        if (c < mw && room >= mw) c = mw;
    }
    if (c < 8 && !has_length(style.width)) c = 8;
    c = std::max(c, 0);
    const bool auto_l = style.margin_auto[kLeft], auto_r = style.margin_auto[kRight];
    if ((auto_l || auto_r) && !table) {
        // Auto margins count as 0 while the free space is worked out. With a width of 300, a box
        // of 201 and both margins auto, 99 is free: 49 goes left and the remaining 50 right, so no
        // unit is lost to rounding.
        const int32_t free = std::max(
            0, saturated(int64_t(width) - (auto_l ? 0 : b.margin_left) - (auto_r ? 0 : b.margin_right) - c));
        if (auto_l && auto_r) {
            b.margin_left = free / 2;
            b.margin_right = free - b.margin_left;
        } else if (auto_l) {
            b.margin_left = free;
        } else {
            b.margin_right = free;
        }
    }
    b.border_box = c;
    // The content width has a floor of 8, so children are never laid out in a zero or negative
    // width, even when padding and border use up the whole border box.
    b.content_width = std::max(8, saturated(int64_t(c) - pad[kRight] - pad[kLeft] - bw[kRight] - bw[kLeft]));
    b.box_x = add_saturated(x, b.margin_left);
    b.content_x = saturated(int64_t(b.box_x) + pad[kLeft] + bw[kLeft]);
    return b;
}

// A positioned element's place in the stacking order: a z-index opens a
// stacking context of its own. The outer place comes back when it ends.
struct StackingScope {
    // Opened before the box paints itself and closed when lay_out_element returns, so the box, its
    // content and its positioned descendants are all laid out under the same place.
    Engine& e;
    bool active;
    int32_t saved_z, saved_context, saved_order;
    StackingScope(Engine& engine, const Node& element, const Style& style)
        : e(engine),
          active(style.position != Position::kStatic),
          saved_z(engine.z_value),
          saved_context(engine.context),
          saved_order(engine.order) {
        if (!active) return;
        if (style.has_z_index) {
            e.order = 0;
            e.z_value = style.z_index;
            // The path is a copy of the current context's path with this z-index appended: inside
            // a context with path {2}, a z-index of 5 gives {2, 5}. Being a copy, it is unaffected
            // when contexts grows.
            std::vector<int32_t> path = e.contexts[e.context];
            path.push_back(style.z_index);
            e.contexts.push_back(std::move(path));
            e.context = static_cast<int32_t>(e.contexts.size() - 1);
        } else {
            // Without a z-index the element stays in the current context and at the current z
            // value. Only its order changes, to the number recorded for it, or 0 if there is none.
            auto it = e.element_order.find(&element);
            e.order = it == e.element_order.end() ? 0 : it->second;
        }
    }
    ~StackingScope() {
        if (!active) return;
        // Only the current place is restored. The new entry stays in contexts, so indexes into
        // that list remain valid.
        e.z_value = saved_z;
        e.context = saved_context;
        e.order = saved_order;
    }
};

// The box's own paint items, by index; -1 when not made (or dropped at the
// item limit). Their heights are set once the content height is known.
struct BoxPaint {
    // Indexes are kept instead of pointers because laying out the content appends to the item list
    // and may reallocate it.
    int64_t shadow = -1, background = -1, border = -1, image = -1;

    bool owns(int64_t i) const { return i == shadow || i == background || i == border || i == image; }
};

// The item limit can make push_item drop an item, so the list size before and after decides
// whether there is an index to return.
int64_t push_indexed(Engine& e, DisplayItem it) {
    const size_t before = e.doc->items.size();
    e.push_item(std::move(it));
    return e.doc->items.size() > before ? static_cast<int64_t>(before) : -1;
}

// Shadow, background, border, background image and list marker, in paint
// order, at the top of a border box `c` wide.
BoxPaint paint_box(Engine& e, const Style& style, int32_t bx, int32_t y, int32_t c, int32_t content_x,
                   int32_t content_y) {
    const int32_t* bw = style.border_width;
    BoxPaint paint;
    // The top byte of a colour is its alpha; a fully transparent shadow gets no item. The
    // background below follows the same rule.
    if (style.has_shadow && (style.shadow_color >> 24) != 0) {
        DisplayItem it;
        it.kind = kItemFill;
        // Spread grows the shadow on both sides. A box at 100 that is 200 wide, with offset 3 and
        // spread 5, gets a shadow at 98 that is 210 wide.
        it.x = saturated(int64_t(bx) + style.shadow_x - style.shadow_spread);
        it.y = saturated(int64_t(y) + style.shadow_y - style.shadow_spread);
        it.width = saturated(int64_t(c) + 2 * int64_t(style.shadow_spread));
        it.color = style.shadow_color;
        // A square box keeps a square shadow whatever the spread. A negative spread can reduce a
        // rounded corner to 0 but not below.
        it.radius = style.border_radius >= 1 ? std::max(0, add_saturated(style.shadow_spread, style.border_radius)) : 0;
        it.blur = style.shadow_blur;
        it.shadow = 1;
        // The border box without offset or spread is kept beside the shadow's own rectangle. Its
        // height is still 0 here and is filled in by lay_out_element.
        it.shadow_box = {bx, y, c, 0};
        paint.shadow = push_indexed(e, std::move(it));
    }
    if (style.has_background && (style.background_color >> 24) != 0) {
        DisplayItem it;
        it.kind = kItemFill;
        it.x = bx;
        it.y = y;
        it.width = c;
        it.color = style.background_color;
        it.radius = style.border_radius;
        // With a mask the background becomes an image item carrying the colour as mask_color. The
        // background image further down is then not painted.
        if (!style.mask_image.empty()) {
            it.kind = kItemImage;
            it.src = resolve_url(e.doc->base_url, style.mask_image);
            it.mask = 1;
            it.mask_color = style.background_color;
            it.radius = 0;
        }
        paint.background = push_indexed(e, std::move(it));
    }
    if (bw[0] || bw[1] || bw[2] || bw[3]) {
        DisplayItem it;
        it.kind = kItemBorder;
        it.x = bx;
        it.y = y;
        it.width = c;
        it.color = style.border_color;
        it.radius = style.border_radius;
        // The item carries the four border widths as bytes in its text, in the order of the
        // style's array. Each is clamped to 255 because it has to fit one byte.
        for (int k = 0; k < 4; ++k) it.text.push_back(static_cast<char>(std::clamp(bw[k], 0, 255)));
        paint.border = push_indexed(e, std::move(it));
    }
    if (!style.bg_image.empty() && style.mask_image.empty()) {
        // The image starts inside the border and spans the padding box, while the background
        // colour covers the full border box.
        paint.image = push_indexed(e, background_image_item(style, resolve_url(e.doc->base_url, style.bg_image),
                                                            bx + bw[kLeft], y + bw[kTop],
                                                            std::max(0, c - bw[kRight] - bw[kLeft])));
    }
    if (style.display == Display::kListItem && style.list_marker) {
        const int32_t size = style.font_size >= 20 ? 5 : 4;
        DisplayItem it;
        it.kind = kItemFill;
        it.color = style.color;
        it.width = it.height = size;
        // The marker sits 14 units left of the content but never left of 0. Vertically it is
        // centred in the first line: a line height of 20 and a size of 4 put it 8 below the
        // content top.
        it.x = std::max(0, content_x - 14);
        it.y = add_saturated(content_y, (e.line_height(style) - size) / 2);
        // The marker's index is not kept in BoxPaint, so clip_content treats it as content and a
        // clipping list item clips its marker too.
        e.push_item(std::move(it));
    }
    return paint;
}

// The content-box heights the element's own properties give: `forced` a
// height the content must take (-1 for none), `min` its min-height (-1),
// `definite` the one percentages of its children resolve against.
struct BoxHeights {
    int32_t forced = -1, min = -1, definite = -1;
};

// Takes (and clears) a height the caller forces on the element.
BoxHeights resolve_box_heights(Engine& e, const Style& style) {
    const int32_t vpb = saturated(int64_t(style.padding[kTop]) + style.padding[kBottom] + style.border_width[kTop] +
                                  style.border_width[kBottom]);
    BoxHeights h;
    // The forced height is a border-box height, so padding and border come off. It is cleared
    // before the content is laid out, or a child would take it as its own.
    if (e.forced_height >= 0) {
        h.forced = std::max(0, e.forced_height - vpb);
        e.forced_height = -1;
    }
    if (has_length(style.height)) {
        int32_t v = e.resolve_length(style.height, std::max(0, e.percent_height), -1);
        // A percentage counts only when the containing height is definite, that is percent_height
        // is not negative. A declared height that passes replaces the forced one set above.
        if ((style.height.kind != kLengthPercent || e.percent_height >= 0) && v >= 0) {
            if (style.border_box) v = std::max(0, v - vpb);
            h.forced = v;
        }
    }
    if (has_length(style.min_height) && (style.min_height.kind != kLengthPercent || e.percent_height >= 0)) {
        const int32_t v = e.resolve_length(style.min_height, std::max(0, e.percent_height), -1);
        if (v >= 1) h.min = style.border_box ? std::max(0, v - vpb) : v;
    }
    // A minimum raises a forced height but does not make an open one definite: forced 50 with min
    // 80 gives 80, while forced -1 with min 80 stays -1.
    h.definite = h.forced >= 0 && h.forced < h.min ? h.min : h.forced;
    return h;
}

// Whether the element's content is a block formatting context of its own,
// which keeps floats in and out.
bool starts_block_context(const Style& style) {
    return style.flow_root || style.position == Position::kAbsolute || style.position == Position::kFixed ||
           style.overflow_x != Overflow::kVisible || style.overflow_y != Overflow::kVisible ||
           style.float_side != FloatSide::kNone || style.display == Display::kInlineBlock ||
           style.display == Display::kTable || style.display == Display::kTableCell || style.display == Display::kFlex ||
           style.display == Display::kGrid;
}

// A horizontal rule: one rule item as thick as its top border.
int32_t lay_out_rule(Engine& e, const Style& style, int32_t x, int32_t y, int32_t width) {
    DisplayItem it;
    it.kind = kItemRule;
    it.x = x;
    it.y = y;
    it.width = width;
    it.height = std::max(1, style.border_width[kTop]);
    it.color = style.border_color;
    const int32_t h = it.height;
    e.push_item(std::move(it));
    return h;
}

// Lays out the table and moves the box, and its paint, to the width and
// place the table chose.
int32_t lay_out_table_box(Engine& e, const Node& element, const Style& style, BoxWidths& b, const BoxPaint& paint,
                          int32_t content_y, int depth) {
    const int32_t h = lay_out_table(e, element, style, b.content_x, content_y, b.content_width, depth);
    // table_x and table_width hold the place the table just chose, so they must be read before
    // another table is laid out.
    const int32_t dx = e.table_x - b.content_x, dw = e.table_width - b.content_width;
    if (dx == 0 && dw == 0) return h;
    // The box is passed by reference, so the caller's later steps (clip, box record, transform)
    // see the moved geometry. The paint items were pushed with the old one and are corrected
    // below.
    b.box_x += dx;
    b.content_x += dx;
    b.content_width = e.table_width;
    b.border_box += dw;
    for (const int64_t i : {paint.shadow, paint.background, paint.border, paint.image}) {
        if (i < 0) continue;
        e.doc->items[i].x += dx;
        e.doc->items[i].width += dw;
        if (i == paint.shadow) e.doc->items[i].shadow_box.x += dx, e.doc->items[i].shadow_box.width += dw;
    }
    return h;
}

// The children by the element's display; returns the content height,
// floats inside a new block formatting context included.
int32_t lay_out_content(Engine& e, const Node& element, const Style& style, BoxWidths& b, const BoxPaint& paint,
                        const BoxHeights& heights, bool table, int32_t content_y, int depth) {
    const bool new_context = starts_block_context(style);
    FloatContextScope fs(e.floats, new_context);
    int32_t h = 0;
    if (element.name == "hr") {
        h = lay_out_rule(e, style, b.content_x, content_y, b.content_width);
    } else if (table) {
        h = lay_out_table_box(e, element, style, b, paint, content_y, depth);
    } else if (style.display == Display::kFlex && style.flex_column) {
        // A column without a forced height is handed its min-height, or -1 if it has none. With a
        // forced height it gets -1.
        e.column_height = heights.forced < 0 ? heights.min : -1;
        h = lay_out_flex_column(e, element, style, b.content_x, content_y, b.content_width, depth);
    } else if (style.display == Display::kFlex) {
        h = lay_out_flex_row(e, element, style, b.content_x, content_y, b.content_width, depth);
    } else if (style.display == Display::kGrid) {
        h = lay_out_grid(e, element, style, b.content_x, content_y, b.content_width, depth);
    } else {
        h = lay_out_block_children(e, element, style, b.content_x, content_y, b.content_width, depth);
    }
    // This must run before the float scope ends. A float at 120 with height 80 in content starting
    // at 100 makes the content at least 100 high. Without a new context the floats stay in the
    // engine for the enclosing one.
    if (new_context)
        for (const Float& f : e.floats) h = std::max(h, saturated(int64_t(f.y) + f.height - content_y));
    return h;
}

// Clips the content's items (not the box's own paint) to the padding box
// and makes the box a scroller when it scrolls and its content overflows.
void clip_content(Engine& e, const Node& element, const Style& style, const BoxPaint& paint, uint64_t first_item,
                  const Rect4& box, int32_t content_height) {
    const bool scrolls = style.overflow_y == Overflow::kScroll || style.overflow_y == Overflow::kAuto;
    const int32_t p = box.height, k = content_height;
    // A scroller needs vertical scroll or auto, a box of positive height and content taller than
    // it: 500 in a box of 200 makes one, while 150 does not.
    const int32_t sc = scrolls && p > 0 && p < k ? static_cast<int32_t>(e.doc->scrollers.size()) : -1;
    if (sc >= 0) e.doc->scrollers.push_back({&element, box.x, box.y, box.width, box.height, k});
    for (uint64_t i = first_item; i < e.doc->items.size(); ++i) {
        if (paint.owns(static_cast<int64_t>(i))) continue;
        DisplayItem& it = e.doc->items[i];
        intersect_clip(it, box, style.overflow_x != Overflow::kVisible, style.overflow_y != Overflow::kVisible);
        // Inner elements are finished first, so an item already assigned to an inner scroller
        // keeps it.
        if (sc >= 0 && it.scroller == -1) it.scroller = sc;
    }
}

// A sticky box with a top or bottom inset: recorded, and its items marked,
// so the viewer can hold it inside its container while scrolling.
void pin_sticky_box(Engine& e, const Node& element, const Style& style, uint64_t first_item, int32_t r) {
    PinnedBox pb;
    pb.node = &element;
    pb.container = element.parent;
    pb.has_top = has_length(style.inset[kTop]);
    pb.has_bottom = has_length(style.inset[kBottom]);
    // Percentage insets are resolved against the box's own border-box height, which is what the
    // caller passes as r.
    pb.top = e.resolve_length(style.inset[kTop], r, 0);
    pb.bottom = e.resolve_length(style.inset[kBottom], r, 0);
    const auto index = static_cast<int32_t>(e.doc->pinned.size());
    e.doc->pinned.push_back(pb);
    // Only items not yet marked are taken, so the items of a nested sticky box stay with that
    // nested box.
    for (uint64_t i = first_item; i < e.doc->items.size(); ++i)
        if (e.doc->items[i].pinned_box == -1) e.doc->items[i].pinned_box = index;
}

// The offset of a relatively positioned box: left over right, top over
// bottom; percentages of the containing width and the box's height.
void offset_relative_box(Engine& e, const Style& style, uint64_t first_item, uint64_t first_box, int32_t width,
                         int32_t r) {
    // Negated as 64-bit: right or bottom at the smallest length.
    const int64_t right = -int64_t(e.resolve_length(style.inset[kRight], width, 0));
    const int64_t bottom = -int64_t(e.resolve_length(style.inset[kBottom], r, 0));
    const int32_t dx = has_length(style.inset[kLeft])    ? e.resolve_length(style.inset[kLeft], width, 0)
                       : has_length(style.inset[kRight]) ? saturated(right)
                                                         : 0;
    const int32_t dy = has_length(style.inset[kTop])      ? e.resolve_length(style.inset[kTop], r, 0)
                       : has_length(style.inset[kBottom]) ? saturated(bottom)
                                                          : 0;
    // The element's own box has been recorded by now, so the range up to the end of boxes moves it
    // together with its descendants' boxes.
    e.shift_items(first_item, e.doc->items.size(), dx, dy, first_box, e.doc->boxes.size());
}

}  // namespace

// The height is not set here, because the box's height is unknown while it paints. The caller
// fills it in through the returned item or its index.
DisplayItem background_image_item(const Style& style, std::string src, int32_t x, int32_t y, int32_t width) {
    DisplayItem it;
    it.kind = kItemImage;
    it.x = x;
    it.y = y;
    it.width = width;
    it.tiled = 1;
    it.src = std::move(src);
    it.radius = style.border_radius;
    it.repeat = style.bg_repeat;
    it.size_mode = style.bg_size_mode;
    it.position[0] = style.bg_pos_x_pct;
    it.position[1] = style.bg_pos_y_pct;
    it.position[2] = style.bg_pos_x_px;
    it.position[3] = style.bg_pos_y_px;
    // Only pixel and percentage sizes are copied. For other kinds the item keeps its default size
    // fields, and size_mode is passed along separately.
    if (style.bg_size_x.kind == kLengthPx) it.size_width_px = static_cast<int32_t>(style.bg_size_x.value);
    if (style.bg_size_x.kind == kLengthPercent) it.size_width_pct = style.bg_size_x.value;
    if (style.bg_size_y.kind == kLengthPx) it.size_height_px = static_cast<int32_t>(style.bg_size_y.value);
    if (style.bg_size_y.kind == kLengthPercent) it.size_height_pct = style.bg_size_y.value;
    return it;
}

// Returns the border-box height, without margins; x, y and width describe the room the caller
// offers. Indexes taken before painting mark everything the element adds, so later steps can clip,
// shift or pin it as a range.
int32_t lay_out_element(Engine& e, const Node& element, const Style& style, int32_t x, int32_t y, int32_t width,
                        int depth) {
    Restore<int32_t> op(e.opacity);
    // Adding 0.5 before the cast rounds to the nearest step: an opacity of 0.5 gives 127.5 and so
    // 128.
    e.opacity = std::clamp(static_cast<int32_t>(style.effective_opacity * 255 + 0.5f), 0, 255);
    Restore<std::string> lk(e.link);
    if (element.name == "a" && element.has_attr("href")) {
        std::string href = resolve_url(e.doc->base_url, element.attr_ref("href"));
        // A link that resolves to nothing leaves the enclosing link, if there is one, in effect.
        if (!href.empty()) e.link = std::move(href);
    }
    if (element.name == "svg") return lay_out_inline_svg(e, element, style, x, y);
    if (is_form_or_replaced(element.name)) return lay_out_single_item(e, element, style, x, y, width);

    Restore<const Node*> el(e.element);
    e.element = &element;

    const int32_t* pad = style.padding;
    const int32_t* bw = style.border_width;
    const int32_t hpb = saturated(int64_t(pad[kLeft]) + pad[kRight] + bw[kLeft] + bw[kRight]);
    // Both the display and the element name must match. Other elements displayed as tables take
    // the block path and shrink to their content in resolve_box_widths.
    const bool table = style.display == Display::kTable && element.name == "table";
    BoxWidths b = resolve_box_widths(e, element, style, x, width, table, depth);
    const int32_t content_y = saturated(int64_t(y) + pad[kTop] + bw[kTop]);

    // Taken before the box paints, so the ranges include its own shadow, background and border as
    // well as its content.
    const uint64_t first_item = e.doc->items.size(), first_box = e.doc->boxes.size();
    const uint64_t first_link = e.doc->links.size();
    const size_t first_deferred = e.deferred.size();
    const StackingScope stacking(e, element, style);

    // Painted before the content so that the box's items come first in the list. Their heights
    // follow once the content is measured.
    const BoxPaint paint = paint_box(e, style, b.box_x, y, b.border_box, b.content_x, content_y);
    // Resolved while percent_height still belongs to the containing box; only afterwards is it
    // replaced with this element's own for its children.
    const BoxHeights heights = resolve_box_heights(e, style);
    Restore<int32_t> ph(e.percent_height);
    e.percent_height = heights.definite;

    const int32_t content_h = lay_out_content(e, element, style, b, paint, heights, table, content_y, depth);
    // Read only after the content is laid out, because a table may have changed both.
    const int32_t c = b.border_box, bx = b.box_x;
    const int32_t k = std::max({content_h, heights.min, heights.definite});
    // A box that clips vertically and has a definite height keeps that height however tall its
    // content is. With height 200, content 500 and padding 10 at top and bottom, p is 220; without
    // clipping it is 520.
    const bool definite_clip = style.overflow_y != Overflow::kVisible && heights.definite > 0;
    const int32_t p = saturated(int64_t(pad[kTop]) + (definite_clip ? heights.definite : k) + pad[kBottom]);
    const int32_t r = saturated(int64_t(p) + bw[kTop] + bw[kBottom]);

    const bool clips = style.overflow_x != Overflow::kVisible || style.overflow_y != Overflow::kVisible;
    if (clips) {
        const Rect4 box{add_saturated(bx, bw[kLeft]), add_saturated(y, bw[kTop]),
                        saturated(int64_t(c) - bw[kRight] - bw[kLeft]), p};
        clip_content(e, element, style, paint, first_item, box, k);
    }
    if (paint.background >= 0) e.doc->items[paint.background].height = r;
    if (paint.border >= 0) e.doc->items[paint.border].height = r;
    if (paint.image >= 0)
        e.doc->items[paint.image].height = std::max(0, saturated(int64_t(r) - bw[kBottom] - bw[kTop]));
    // The index is taken just before the box is recorded, so it refers to this element's own
    // entry.
    if (style.break_inside_avoid) e.doc->avoid_breaks.push_back(e.doc->boxes.size());
    e.doc->boxes.push_back({&element, bx, y, c, r, first_item, e.doc->items.size()});

    record_transform(e, style, first_item, first_link, bx, y, c, r);
    if (style.has_translate) {
        // Percentages refer to the element's own border box, so 50% of a box 200 wide moves it by
        // 100. Links are shifted along with items and boxes.
        const int32_t dx = e.resolve_length(style.translate_x, c, 0);
        const int32_t dy = e.resolve_length(style.translate_y, r, 0);
        e.shift_items(first_item, e.doc->items.size(), dx, dy, first_box, e.doc->boxes.size());
        e.shift_links(first_link, e.doc->links.size(), dx, dy);
    }
    if (paint.shadow >= 0) {
        e.doc->items[paint.shadow].height = saturated(int64_t(r) + 2 * int64_t(style.shadow_spread));
        e.doc->items[paint.shadow].shadow_box.height = r;
    }
    // Only a positioned element places the deferred descendants gathered since first_deferred.
    // Otherwise they stay queued for an enclosing one. This waits until now because the padding
    // box they are placed in needs the final height.
    if (stacking.active) {
        const bool saved_clipping = e.clipping;
        const Rect4 saved_clip = e.clip;
        const Rect4 box{add_saturated(bx, bw[kLeft]), add_saturated(y, bw[kTop]),
                        saturated(int64_t(c) - bw[kRight] - bw[kLeft]), saturated(int64_t(r) - bw[kBottom] - bw[kTop])};
        if (clips) {
            // While the descendants are placed, the engine carries the clip, since clip_content
            // has already run and will not see their items. The previous clip is put back right
            // after.
            e.clipping = true;
            e.clip = box;
        }
        lay_out_positioned(e, first_deferred, box.x, box.y, box.width, box.height, depth, false);
        e.clipping = saved_clipping;
        e.clip = saved_clip;
    }
    if (style.position == Position::kSticky && (has_length(style.inset[kTop]) || has_length(style.inset[kBottom])))
        pin_sticky_box(e, element, style, first_item, r);
    // Done after the positioned descendants have been added, so their items move with the box as
    // well.
    if (style.position == Position::kRelative) offset_relative_box(e, style, first_item, first_box, width, r);
    if (int64_t(b.content_width) + hpb > e.doc->width)
        e.doc->width = saturated(int64_t(c) + b.margin_right + b.margin_left);
    return r;
}

}  // namespace ovex::userland::web
