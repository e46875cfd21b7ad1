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
#include "docs/markup/url.h"

namespace ovex::userland::web {

namespace {

// Restores one Engine field when the scope ends.
template <typename T>
struct Restore {
    T& field;
    T saved;
    explicit Restore(T& f) : field(f), saved(f) {}
    ~Restore() { field = std::move(saved); }
};

// A new block formatting context starts with no floats and gives the
// outer ones back afterwards.
struct FloatContextScope {
    std::vector<Float>* floats;
    std::vector<Float> saved;
    bool active;
    FloatContextScope(std::vector<Float>& f, bool on) : floats(&f), active(on) {
        if (active) {
            saved = std::move(f);
            f.clear();
        }
    }
    ~FloatContextScope() {
        if (active) *floats = std::move(saved);
    }
};

bool is_form_or_replaced(const std::string& name) {
    static constexpr std::string_view names[] = {"input", "textarea", "audio", "video", "canvas",
                                        "img",   "select",   "progress", "meter"};
    for (std::string_view n : names)
        if (name == n) return true;
    return false;
}

constexpr int32_t kUnclipped = 268435456;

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
    it.clip.width = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(x1 - x0, INT32_MAX)));
    it.clip.height = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(y1 - y0, INT32_MAX)));
}

// The element's transform record, and the claim of the nearest enclosing
// element on its transformed descendants' records.
void record_transform(Engine& e, const Style& style, uint64_t first_item, uint64_t first_link, int32_t x, int32_t y,
                      int32_t w, int32_t h) {
    const size_t before = e.doc->transforms.size();
    if (has_transform(style) || style.perspective.kind != kLengthNone || style.preserve_3d)
        e.apply_transform(style, first_item, first_link, x, y, w, h);
    const bool made = e.doc->transforms.size() > before;
    for (size_t i = 0; i < e.doc->transforms.size(); ++i) {
        TransformRecord& t = e.doc->transforms[i];
        if (t.parent >= 0 || t.claimed) continue;
        if (made && i == before) {
            t.in_3d_context = 1;
        } else if (t.first_item >= first_item) {
            t.in_3d_context = style.preserve_3d;
            t.claimed = 1;
        }
    }
}

// A form control or replaced element: one inline item on one line.
int32_t lay_out_single_item(Engine& e, const Node& element, const Style& style, int32_t x, int32_t y, int32_t width) {
    Restore<const Node*> el(e.element);
    Restore<int32_t> aw(e.available_width);
    e.element = &element;
    e.available_width = width;
    std::vector<InlineItem> items;
    e.collect_inline(element, style, items, 0);
    if (items.empty()) return 0;
    InlineItem& it = items.front();
    const int32_t w_extra = it.border[kLeft] + it.border[kRight] + it.padding[kLeft] + it.padding[kRight];
    if (has_length(style.width)) {
        it.width = std::min(it.width, w_extra + e.resolve_length(style.width, width, width));
    } else if (w_extra + 8 < width && it.width < width && element.name != "img") {
        it.width = width;
    }
    it.width = std::min(it.width, width);
    if (!it.text.empty() && it.width < w_extra + e.text_width(it.text, it.style()) && it.width > w_extra + 12) {
        const int32_t dots = e.text_width("\xE2\x80\xA6", it.style());
        const size_t keep = e.fitting_prefix(it.text, it.style(), dots, int64_t(it.width) - w_extra);
        if (keep < it.text.size()) {
            it.text = keep == 0 ? std::string() : it.text.substr(0, keep) + "\xE2\x80\xA6";
            it.ellipsized = 1;
        }
    }
    return e.lay_out_lines(items, x, y, width, style.text_align, nullptr);
}

}  // namespace

int32_t lay_out_element(Engine& e, const Node& element, const Style& style, int32_t x, int32_t y, int32_t width,
                        int depth) {
    Restore<int32_t> op(e.opacity);
    e.opacity = std::clamp(static_cast<int32_t>(style.effective_opacity * 255 + 0.5f), 0, 255);
    Restore<std::string> lk(e.link);
    if (element.name == "a" && element.has_attr("href")) {
        std::string href = resolve_url(e.doc->base_url, element.attr_ref("href"));
        if (!href.empty()) e.link = std::move(href);
    }
    if (element.name == "svg") {
        int32_t w = 0, h = 0;
        std::string key;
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
    if (is_form_or_replaced(element.name)) return lay_out_single_item(e, element, style, x, y, width);

    Restore<const Node*> el(e.element);
    e.element = &element;

    const int32_t* pad = style.padding;
    const int32_t* bw = style.border_width;
    const int32_t hpb = saturated(int64_t(pad[kLeft]) + pad[kRight] + bw[kLeft] + bw[kRight]);
    const int32_t vpb = saturated(int64_t(pad[kTop]) + pad[kBottom] + bw[kTop] + bw[kBottom]);
    int32_t margin_left = style.margin[kLeft], margin_right = style.margin[kRight];
    const int32_t extras = style.border_box ? 0 : hpb;
    const int32_t base = e.percent_width >= 0 ? e.percent_width : width;
    // A table takes the whole room here and chooses its own width and
    // place among it once its columns are measured.
    const bool table = style.display == Display::kTable && element.name == "table";
    int32_t c = has_length(style.width) && !table ? add_saturated(e.resolve_length(style.width, base, width), extras)
                                                  : saturated(int64_t(width) - margin_right - margin_left);
    // A border-box width never leaves the content box negative.
    if (has_length(style.width) && style.border_box) c = std::max(c, hpb);
    if (has_length(style.max_width) && !table)
        c = std::min(c, add_saturated(extras, e.resolve_length(style.max_width, base, base)));
    if (style.display == Display::kTable && element.name != "table" && !has_length(style.width)) {
        const int32_t m = saturated(int64_t(e.max_content_width(element, style, depth)) - margin_left - margin_right);
        if (m > 0 && m < c) c = m;
    }
    const int32_t room = saturated(int64_t(width) - margin_right - margin_left);
    c = std::min(c, room);
    if (has_length(style.min_width) && !table) {
        const int32_t mw = add_saturated(extras, e.resolve_length(style.min_width, base, 0));
        if (c < mw && room >= mw) c = mw;
    }
    if (c < 8 && !has_length(style.width)) c = 8;
    c = std::max(c, 0);
    const bool auto_l = style.margin_auto[kLeft], auto_r = style.margin_auto[kRight];
    if ((auto_l || auto_r) && !table) {
        const int32_t free =
            std::max(0, saturated(int64_t(width) - (auto_l ? 0 : margin_left) - (auto_r ? 0 : margin_right) - c));
        if (auto_l && auto_r) {
            margin_left = free / 2;
            margin_right = free - margin_left;
        } else if (auto_l) {
            margin_left = free;
        } else {
            margin_right = free;
        }
    }
    int32_t content_w = std::max(8, saturated(int64_t(c) - pad[kRight] - pad[kLeft] - bw[kRight] - bw[kLeft]));
    int32_t bx = add_saturated(x, margin_left);
    int32_t content_x = saturated(int64_t(bx) + pad[kLeft] + bw[kLeft]);
    const int32_t content_y = saturated(int64_t(y) + pad[kTop] + bw[kTop]);

    const uint64_t first_item = e.doc->items.size(), first_box = e.doc->boxes.size();
    const uint64_t first_link = e.doc->links.size();
    const size_t first_deferred = e.deferred.size();

    const bool positioned = style.position != Position::kStatic;
    const int32_t saved_z = e.z_value, saved_ctx = e.context, saved_order = e.order;
    if (positioned) {
        if (style.has_z_index) {
            e.order = 0;
            e.z_value = style.z_index;
            std::vector<int32_t> path = e.contexts[e.context];
            path.push_back(style.z_index);
            e.contexts.push_back(std::move(path));
            e.context = static_cast<int32_t>(e.contexts.size() - 1);
        } else {
            auto it = e.element_order.find(&element);
            e.order = it == e.element_order.end() ? 0 : it->second;
        }
    }

    // Box items; -1 when not made (or dropped at the item limit).
    auto push_indexed = [&](DisplayItem it) -> int64_t {
        const size_t before = e.doc->items.size();
        e.push_item(std::move(it));
        return e.doc->items.size() > before ? static_cast<int64_t>(before) : -1;
    };
    int64_t shadow_i = -1, bg_i = -1, border_i = -1, image_i = -1;
    if (style.has_shadow && (style.shadow_color >> 24) != 0) {
        DisplayItem it;
        it.kind = kItemFill;
        it.x = saturated(int64_t(bx) + style.shadow_x - style.shadow_spread);
        it.y = saturated(int64_t(y) + style.shadow_y - style.shadow_spread);
        it.width = saturated(int64_t(c) + 2 * int64_t(style.shadow_spread));
        it.color = style.shadow_color;
        it.radius = style.border_radius >= 1 ? std::max(0, add_saturated(style.shadow_spread, style.border_radius)) : 0;
        it.blur = style.shadow_blur;
        it.shadow = 1;
        it.shadow_box = {bx, y, c, 0};
        shadow_i = push_indexed(std::move(it));
    }
    if (style.has_background && (style.background_color >> 24) != 0) {
        DisplayItem it;
        it.kind = kItemFill;
        it.x = bx;
        it.y = y;
        it.width = c;
        it.color = style.background_color;
        it.radius = style.border_radius;
        if (!style.mask_image.empty()) {
            it.kind = kItemImage;
            it.src = resolve_url(e.doc->base_url, style.mask_image);
            it.mask = 1;
            it.mask_color = style.background_color;
            it.radius = 0;
        }
        bg_i = push_indexed(std::move(it));
    }
    if (bw[0] || bw[1] || bw[2] || bw[3]) {
        DisplayItem it;
        it.kind = kItemBorder;
        it.x = bx;
        it.y = y;
        it.width = c;
        it.color = style.border_color;
        it.radius = style.border_radius;
        for (int k = 0; k < 4; ++k) it.text.push_back(static_cast<char>(std::clamp(bw[k], 0, 255)));
        border_i = push_indexed(std::move(it));
    }
    if (!style.bg_image.empty() && style.mask_image.empty()) {
        DisplayItem it;
        it.kind = kItemImage;
        it.x = bx + bw[kLeft];
        it.y = y + bw[kTop];
        it.width = std::max(0, c - bw[kRight] - bw[kLeft]);
        it.tiled = 1;
        it.src = resolve_url(e.doc->base_url, style.bg_image);
        it.radius = style.border_radius;
        it.repeat = style.bg_repeat;
        it.size_mode = style.bg_size_mode;
        it.position[0] = style.bg_pos_x_pct;
        it.position[1] = style.bg_pos_y_pct;
        it.position[2] = style.bg_pos_x_px;
        it.position[3] = style.bg_pos_y_px;
        if (style.bg_size_x.kind == kLengthPx) it.size_width_px = static_cast<int32_t>(style.bg_size_x.value);
        if (style.bg_size_x.kind == kLengthPercent) it.size_width_pct = style.bg_size_x.value;
        if (style.bg_size_y.kind == kLengthPx) it.size_height_px = static_cast<int32_t>(style.bg_size_y.value);
        if (style.bg_size_y.kind == kLengthPercent) it.size_height_pct = style.bg_size_y.value;
        image_i = push_indexed(std::move(it));
    }
    if (style.display == Display::kListItem && style.list_marker) {
        const int32_t size = style.font_size >= 20 ? 5 : 4;
        DisplayItem it;
        it.kind = kItemFill;
        it.color = style.color;
        it.width = it.height = size;
        it.x = std::max(0, content_x - 14);
        it.y = add_saturated(content_y, (e.line_height(style) - size) / 2);
        e.push_item(std::move(it));
    }

    int32_t forced = -1;
    if (e.forced_height >= 0) {
        forced = std::max(0, e.forced_height - vpb);
        e.forced_height = -1;
    }
    if (has_length(style.height)) {
        int32_t h = e.resolve_length(style.height, std::max(0, e.percent_height), -1);
        if ((style.height.kind != kLengthPercent || e.percent_height >= 0) && h >= 0) {
            if (style.border_box) h = std::max(0, h - vpb);
            forced = h;
        }
    }
    int32_t hmin = -1;
    if (has_length(style.min_height) && (style.min_height.kind != kLengthPercent || e.percent_height >= 0)) {
        int32_t h = e.resolve_length(style.min_height, std::max(0, e.percent_height), -1);
        if (h >= 1) hmin = style.border_box ? std::max(0, h - vpb) : h;
    }
    const int32_t definite = forced >= 0 && forced < hmin ? hmin : forced;
    Restore<int32_t> ph(e.percent_height);
    e.percent_height = definite;

    const bool clips = style.overflow_x != Overflow::kVisible || style.overflow_y != Overflow::kVisible;
    const bool new_context =
        style.flow_root || style.position == Position::kAbsolute || style.position == Position::kFixed || clips ||
        style.float_side != FloatSide::kNone || style.display == Display::kInlineBlock ||
        style.display == Display::kTable || style.display == Display::kTableCell || style.display == Display::kFlex ||
        style.display == Display::kGrid;
    int32_t content_h = 0;
    {
        FloatContextScope fs(e.floats, new_context);
        if (element.name == "hr") {
            DisplayItem it;
            it.kind = kItemRule;
            it.x = content_x;
            it.y = content_y;
            it.width = content_w;
            it.height = std::max(1, bw[kTop]);
            it.color = style.border_color;
            content_h = it.height;
            e.push_item(std::move(it));
        } else if (table) {
            content_h = lay_out_table(e, element, style, content_x, content_y, content_w, depth);
            const int32_t dx = e.table_x - content_x, dw = e.table_width - content_w;
            if (dx != 0 || dw != 0) {
                bx += dx;
                content_x += dx;
                content_w = e.table_width;
                c += dw;
                for (const int64_t i : {shadow_i, bg_i, border_i, image_i}) {
                    if (i < 0) continue;
                    e.doc->items[i].x += dx;
                    e.doc->items[i].width += dw;
                    if (i == shadow_i) e.doc->items[i].shadow_box.x += dx, e.doc->items[i].shadow_box.width += dw;
                }
            }
        } else if (style.display == Display::kFlex && style.flex_column) {
            e.column_height = forced < 0 ? hmin : -1;
            content_h = lay_out_flex_column(e, element, style, content_x, content_y, content_w, depth);
        } else if (style.display == Display::kFlex) {
            content_h = lay_out_flex_row(e, element, style, content_x, content_y, content_w, depth);
        } else if (style.display == Display::kGrid) {
            content_h = lay_out_grid(e, element, style, content_x, content_y, content_w, depth);
        } else {
            content_h = lay_out_block_children(e, element, style, content_x, content_y, content_w, depth);
        }
        if (new_context)
            for (const Float& f : e.floats)
                content_h = std::max(content_h, saturated(int64_t(f.y) + f.height - content_y));
    }
    const int32_t k = std::max({content_h, hmin, definite});
    const int32_t p =
        saturated(int64_t(pad[kTop]) + (style.overflow_y != Overflow::kVisible && definite > 0 ? definite : k) +
                  pad[kBottom]);
    const int32_t r = saturated(int64_t(p) + bw[kTop] + bw[kBottom]);

    if (clips) {
        const Rect4 box{add_saturated(bx, bw[kLeft]), add_saturated(y, bw[kTop]),
                        saturated(int64_t(c) - bw[kRight] - bw[kLeft]), p};
        const bool scrolls = style.overflow_y == Overflow::kScroll || style.overflow_y == Overflow::kAuto;
        const int32_t sc = scrolls && p > 0 && p < k ? static_cast<int32_t>(e.doc->scrollers.size()) : -1;
        if (sc >= 0) e.doc->scrollers.push_back({&element, box.x, box.y, box.width, box.height, k});
        for (uint64_t i = first_item; i < e.doc->items.size(); ++i) {
            const auto si = static_cast<int64_t>(i);
            if (si == shadow_i || si == bg_i || si == border_i || si == image_i) continue;
            DisplayItem& it = e.doc->items[i];
            intersect_clip(it, box, style.overflow_x != Overflow::kVisible, style.overflow_y != Overflow::kVisible);
            if (sc >= 0 && it.scroller == -1) it.scroller = sc;
        }
    }
    if (bg_i >= 0) e.doc->items[bg_i].height = r;
    if (border_i >= 0) e.doc->items[border_i].height = r;
    if (image_i >= 0) e.doc->items[image_i].height = std::max(0, saturated(int64_t(r) - bw[kBottom] - bw[kTop]));
    if (style.break_inside_avoid) e.doc->avoid_breaks.push_back(e.doc->boxes.size());
    e.doc->boxes.push_back({&element, bx, y, c, r, first_item, e.doc->items.size()});

    record_transform(e, style, first_item, first_link, bx, y, c, r);
    if (style.has_translate) {
        const int32_t dx = e.resolve_length(style.translate_x, c, 0);
        const int32_t dy = e.resolve_length(style.translate_y, r, 0);
        e.shift_items(first_item, e.doc->items.size(), dx, dy, first_box, e.doc->boxes.size());
        e.shift_links(first_link, e.doc->links.size(), dx, dy);
    }
    if (shadow_i >= 0) {
        e.doc->items[shadow_i].height = saturated(int64_t(r) + 2 * int64_t(style.shadow_spread));
        e.doc->items[shadow_i].shadow_box.height = r;
    }
    if (positioned) {
        const bool saved_clipping = e.clipping;
        const Rect4 saved_clip = e.clip;
        const Rect4 box{add_saturated(bx, bw[kLeft]), add_saturated(y, bw[kTop]),
                        saturated(int64_t(c) - bw[kRight] - bw[kLeft]), saturated(int64_t(r) - bw[kBottom] - bw[kTop])};
        if (clips) {
            e.clipping = true;
            e.clip = box;
        }
        lay_out_positioned(e, first_deferred, box.x, box.y, box.width, box.height, depth, false);
        e.clipping = saved_clipping;
        e.clip = saved_clip;
    }
    if (style.position == Position::kSticky && (has_length(style.inset[kTop]) || has_length(style.inset[kBottom]))) {
        PinnedBox pb;
        pb.node = &element;
        pb.container = element.parent;
        pb.has_top = has_length(style.inset[kTop]);
        pb.has_bottom = has_length(style.inset[kBottom]);
        pb.top = e.resolve_length(style.inset[kTop], r, 0);
        pb.bottom = e.resolve_length(style.inset[kBottom], r, 0);
        const auto index = static_cast<int32_t>(e.doc->pinned.size());
        e.doc->pinned.push_back(pb);
        for (uint64_t i = first_item; i < e.doc->items.size(); ++i)
            if (e.doc->items[i].pinned_box == -1) e.doc->items[i].pinned_box = index;
    }
    if (style.position == Position::kRelative) {
        // Negated as 64-bit: right or bottom at the smallest length.
        const int64_t right = -int64_t(e.resolve_length(style.inset[kRight], width, 0));
        const int64_t bottom = -int64_t(e.resolve_length(style.inset[kBottom], r, 0));
        const int32_t dx = has_length(style.inset[kLeft])    ? e.resolve_length(style.inset[kLeft], width, 0)
                           : has_length(style.inset[kRight]) ? saturated(right)
                                                             : 0;
        const int32_t dy = has_length(style.inset[kTop])      ? e.resolve_length(style.inset[kTop], r, 0)
                           : has_length(style.inset[kBottom]) ? saturated(bottom)
                                                              : 0;
        e.shift_items(first_item, e.doc->items.size(), dx, dy, first_box, e.doc->boxes.size());
    }
    if (positioned) {
        e.z_value = saved_z;
        e.context = saved_ctx;
        e.order = saved_order;
    }
    if (int64_t(content_w) + hpb > e.doc->width) e.doc->width = saturated(int64_t(c) + margin_right + margin_left);
    (void)content_x;
    return r;
}

}  // namespace ovex::userland::web
