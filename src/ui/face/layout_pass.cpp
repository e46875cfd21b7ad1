// The pane layout pass, the child layout and the container kinds.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "ui/face/kinds_panels.h"
#include "ui/face/layout.h"
#include "ui/face/overlays.h"
#include "ui/face/paint_routines.h"
#include "ui/face/rasterize.h"
#include "ui/face/statements.h"
#include "ui/face/theme.h"
#include "ui/face/toasts.h"

namespace ovex::userland::face {

namespace {

// Option lookups hand back their default by reference, so references held past the call need a
// default that outlives it; this empty string serves that purpose throughout.
const std::string kNone;

// Guards the table below. The mutex is not recursive, so nothing that may come back to the table
// can be called while it is held.
std::mutex& kinds_lock() {
    static std::mutex m;
    return m;
}
// Built on first use, so a registration made during static initialisation still finds a
// constructed table.
TextMap<KindLayout>& kinds() {
    static TextMap<KindLayout> table;
    return table;
}

// Moves the half-open range from..to. Callers save the list size before placing something and pass
// it as `from`, which moves just what was added since.
void shift_items(std::vector<DrawItem>& items, std::size_t from, std::size_t to, std::int64_t dy) {
    for (std::size_t i = from; i < to; ++i) items[i].y = sat(items[i].y + dy);
}
void shift_hits(std::vector<HitBox>& hits, std::size_t from, std::size_t to, std::int64_t dy) {
    for (std::size_t i = from; i < to; ++i) hits[i].y = sat(hits[i].y + dy);
}

// Decides which widgets darken while pressed: the listed kinds, plus any widget with a non-empty
// action whatever its kind.
bool takes_press(const Widget& w) {
    static const char* const kKinds[] = {"button",   "select", "dropdown", "switch",   "toggle",
                                         "checkbox", "check",  "tabs",     "segmented"};
    for (const char* k : kKinds) {
        if (w.kind == k) return true;
    }
    return !w.opt("action", kNone).empty();
}

}  // namespace

// Created on first request and kept with the runtime state, so key slots, the follow state and the
// last focus scrolled to survive from one pass to the next.
LayoutMemory& layout_memory(Runtime::Impl& impl) {
    if (!impl.layout_memory) impl.layout_memory = std::make_shared<LayoutMemory>();
    return *impl.layout_memory;
}

// The families install themselves through set_kind_layout, which comes back
// here: the flag lets those calls through while the first install runs.
void ensure_kind_families() {
    static std::once_flag once;
    // Being per thread, the flag lets through just the installing thread, whose nested call_once
    // on the same flag would deadlock. Other threads still see false and wait in call_once until
    // the table is filled.
    static thread_local bool installing = false;
    if (installing) return;
    std::call_once(once, [] {
        installing = true;
        install_kind_families();
        installing = false;
    });
}

void set_kind_layout(const std::string& kind, KindLayout routine) {
    // Runs before the lock is taken because the install itself calls back into this function.
    // Having the families in place first also means a caller's routine replaces a family's one for
    // the same kind, as the last write wins.
    ensure_kind_families();
    std::lock_guard<std::mutex> hold(kinds_lock());
    kinds()[kind] = routine;
}

void Layout::widget_box(const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    HitBox hb;
    hb.widget = &w;
    hb.x = x;
    hb.y = y;
    hb.w = width;
    hb.h = height;
    // Marks a box that stands for the widget's full area. The focus scroll and the press highlight
    // skip boxes without it, and a scroll area trims the height of marked boxes only.
    hb.whole = 1;
    hits.push_back(std::move(hb));
}

// ------------------------------------------------------------ pane pass

void Runtime::layout(double dt_ms, std::int32_t W, std::int32_t H) {
    if (!impl) impl = std::make_shared<Impl>();
    set_theme_colours(light != 0, light ? accent_light : accent_dark);
    if (!started) start();
    Impl& st = *impl;
    LayoutMemory& mem = layout_memory(st);
    W = std::max(W, 1);
    H = std::max(H, 1);
    // A non-finite step counts as 0 and a long stall as at most 250 ms, so 5000 ms advances the
    // fallback clock by 250.
    const double dt = std::isfinite(dt_ms) ? std::clamp(dt_ms, 0.0, 250.0) : 0.0;
    // The host clock, when set, replaces the accumulated time entirely. Times compared with `now`
    // below are in milliseconds.
    if (host.clock) {
        st.now = host.clock();
    } else {
        st.now += dt;
    }
    st.dt = dt;
    ++mem.pass;
    width = W;
    height = H;
    eval_lets();
    // Everything from here to the swipe count is rebuilt by each pass. The animating flag and
    // frame interval must start at 0 because widgets only ever raise the one and lower the other
    // as they are placed.
    st.draw_list.clear();
    hit_boxes.clear();
    paint_cmds.clear();
    st.paint_laid_out = 0;
    st.animating = 0;
    st.frame_interval = 0;
    st.swipe_count = 0;

    // A released swipe eases back to rest over 160 ms.
    if (st.swipe_back_at >= 0) {
        const double k = std::clamp((st.now - st.swipe_back_at) / 160.0, 0.0, 1.0);
        // Cubic ease-out: 80 ms after release k is 0.5, so 0.125 of the released distance is left.
        st.swipe_offset = (1 - k) * (1 - k) * (1 - k) * st.swipe_back_dx;
        if (k >= 1) {
            // A negative time means no ease is running. The row index is kept if another swipe has
            // already claimed a row.
            st.swipe_back_at = -1;
            st.swipe_offset = 0;
            if (swipe_row < 0) st.swipe_index = -1;
        } else {
            st.animating = 1;
        }
    }

    Layout lay(*this);
    lay.pane_w = W;
    lay.pane_h = H;
    // The fraction of the current second, 0 up to 1: a clock of 2350 ms gives 0.35.
    lay.phase = st.now / 1000.0 - std::floor(st.now / 1000.0);
    const Palette& pal = current_palette();

    std::int64_t top = 16;
    const bool titled = !spec.title.empty() && !spec.roots.empty() && spec.roots[0] && spec.roots[0]->kind != "paint";
    if (titled) {
        bool cut = false;
        top = lay.push_text_fit(spec.title, 16, 16, W - 32, ui_font(20, true, false), pal.ink, nullptr, cut) + 26;
    }
    // These are plain pointers into the spec's roots, which must stay put until the pass ends. An
    // unknown pin value falls through to the main column.
    std::vector<const Widget*> header, footer, flyout, main;
    for (const auto& r : spec.roots) {
        if (!r) continue;
        const std::string& pin = r->opt("pin", kNone);
        (pin == "top" ? header : pin == "bottom" ? footer : pin == "flyout" ? flyout : main).push_back(r.get());
    }
    bool following = false, anchored = false;
    for (std::size_t i = 0; i < main.size(); ++i) {
        const Widget& w = *main[i];
        if (has_flag(w, "follow")) following = true;
        if (w.opt("anchor", kNone) == "bottom") anchored = true;
        if (i > 0) top += 12;
        top += lay.place_child(w, 16, sat(top), W - 32, sat(H - top - 16), 0);
    }
    // The main column is laid out first, in unscrolled coordinates starting at the top of the
    // pane. These counts mark its end, so the later scroll shift leaves the bars alone.
    const std::size_t main_items = st.draw_list.size(), main_hits = hit_boxes.size();

    // Pinned bars: a background, a one-pixel edge and a box that keeps
    // clicks from reaching the content underneath.
    auto bar = [&](const std::vector<const Widget*>& roots, bool bottom, std::size_t& line_index) -> std::int64_t {
        const std::size_t first_item = st.draw_list.size(), first_hit = hit_boxes.size();
        lay.push_rect(0, 0, W, 10, pal.bg);
        const std::string& edge = roots[0]->opt("edge", kNone);
        line_index = st.draw_list.size();
        // With "scroll" the edge starts out in the background colour and is recoloured once the
        // scroll position is settled.
        lay.push_rect(0, 0, W, 1, edge == "none" || edge == "scroll" ? pal.bg : pal.edge);
        lay.widget_box(*roots[0], 0, 0, W, 10);
        std::int64_t y = 8;
        for (std::size_t i = 0; i < roots.size(); ++i) {
            if (i > 0) y += 8;
            y += lay.place_child(*roots[i], 16, sat(y), W - 32, H, 0);
        }
        // One child of height 40 gives 8 + 40 + 8 = 56. In a pane 600 high, a footer of that size
        // is then moved down by 544.
        const std::int64_t h = y + 8;
        st.draw_list[first_item].h = sat(h);
        hit_boxes[first_hit].h = sat(h);
        if (bottom) {
            shift_items(st.draw_list, first_item, st.draw_list.size(), H - h);
            shift_hits(hit_boxes, first_hit, hit_boxes.size(), H - h);
        } else {
            // A header's edge belongs on its last row. A footer's edge stays on its first row and
            // has already moved along with the rest of the bar.
            st.draw_list[line_index].y = sat(h - 1);
        }
        return h;
    };
    std::int64_t F = 0, Hh = 0;
    std::size_t footer_line = 0, header_line = 0;
    // The bar builder reads the first root without checking, so it may only be called with a
    // non-empty list.
    if (!footer.empty()) F = bar(footer, true, footer_line);
    if (!header.empty()) Hh = bar(header, false, header_line);

    const std::int64_t content = F + Hh + top + 16;
    content_height = sat(content);
    // The furthest scroll position. With H 600, a footer of 56, a header of 48 and top at 900,
    // content is 1020 and M is 420.
    const std::int64_t M = std::max<std::int64_t>(0, content - H);
    std::int64_t scroll_y = scroll;

    // Scrolls to the focused widget only when the focus or the pane height has changed; doing it
    // on each pass would stop the user from scrolling away from it.
    if (!focus.empty() && (focus != mem.scrolled_focus || H != mem.scrolled_height)) {
        for (std::size_t i = 0; i < main_hits; ++i) {
            const HitBox& b = hit_boxes[i];
            if (!b.whole || !b.widget || widget_key(*b.widget) != focus) continue;
            // Boxes are still unscrolled here. With H 600, header 48 and footer 56, a box ending
            // at 740 passes the limit of 488 and sets the scroll to 260, which puts its end at
            // 528, 16 above the footer.
            if (std::int64_t{b.y} + b.h - scroll_y > H - Hh - F - 8) scroll_y = std::int64_t{b.y} + b.h + Hh + F - H + 16;
            // Tested after the lower edge so that the top wins when a box is taller than the
            // visible area.
            if (b.y - scroll_y < 8) scroll_y = std::int64_t{b.y} - 16;
            break;
        }
        mem.scrolled_focus = focus;
        mem.scrolled_height = H;
    }
    const bool was_at_bottom = mem.at_bottom != 0;
    // Following continues only if the previous pass ended at the bottom, so a reader who has
    // scrolled up is not pulled down by new content.
    if (following && was_at_bottom && scroll_y < M) {
        const std::int64_t gap = M - scroll_y;
        std::int64_t step = gap;
        // A gap over half the pane is jumped in one step. A smaller one closes by the share of 90
        // ms passed since the last pass: a gap of 90 after 45 ms moves 45. The minimum of 1
        // guarantees progress even when no time has passed.
        if (gap <= H / 2) {
            const double e = std::clamp(st.now - mem.follow_at, 0.0, 100.0);
            step = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(std::min(e / 90.0, 1.0) * gap)));
        }
        scroll_y += step;
        if (scroll_y < M) st.animating = 1;
    }
    mem.follow_at = st.now;
    // Must come after the focus and follow steps, which can both leave the range; it also pulls
    // the position back when the content has become shorter.
    scroll_y = std::clamp<std::int64_t>(scroll_y, 0, M);
    // While the follow ease is under way the position is still short of M, yet this stays 1;
    // otherwise the next pass would abandon the ease halfway.
    mem.at_bottom = (following && was_at_bottom) || scroll_y >= M ? 1 : 0;
    scroll = sat(scroll_y);
    stick_to_bottom = mem.at_bottom;

    // A header's edge shows once content has slid under it, and the footer's below while there is
    // more to come.
    if (!header.empty() && header[0]->opt("edge", kNone) == "scroll" && scroll_y > 0)
        st.draw_list[header_line].colour = pal.edge;
    if (!footer.empty() && footer[0]->opt("edge", kNone) == "scroll" && scroll_y < M)
        st.draw_list[footer_line].colour = pal.edge;

    // Short anchored content is pushed to the bottom: content of 400 in a pane of 600 moves down
    // by 200. Once content fills the pane this is 0 and scrolling alone decides the position.
    const std::int64_t B = anchored ? std::max<std::int64_t>(0, H - content) : 0;
    const std::int64_t shift = Hh + B - scroll_y;
    if (shift != 0) {
        shift_items(st.draw_list, 0, main_items, shift);
        shift_hits(hit_boxes, 0, main_hits, shift);
        // The paint area and the editors keep their own positions outside the two lists, so they
        // need the same shift to stay aligned with what is drawn.
        st.paint_y = sat(st.paint_y + shift);
        for (auto& [name, ed] : st.editors) ed.y = sat(ed.y + shift);
    }

    // M above 0 also protects the division below. With H 600, bars of 48 and 56 and content 1020,
    // the track is 480 and the thumb 282; at scroll 210 of 420 the thumb sits 99 down the track.
    if (M > 0 && flyout.empty()) {
        const std::int64_t T = H - Hh - F - 16;
        const std::int64_t L = std::max<std::int64_t>(36, T * H / std::max<std::int64_t>(1, content));
        const std::int64_t off = (T - L) * scroll_y / M;
        lay.push_round_rect(W - 8, sat(Hh + 8), 4, sat(T), 2, mix_colour(pal.line_strong, pal.bg, 0.5));
        lay.push_round_rect(W - 8, sat(Hh + 8 + off), 4, sat(L), 2, pal.dim);
    }
    // Size 0 tells readers of this memory that the jump button is absent. It appears when
    // following and more than a quarter of the pane lies below, so over 150 for a height of 600.
    mem.jump_size = 0;
    if (following && flyout.empty() && H / 4 < M - scroll_y) {
        const std::int32_t bx = (W - 40) / 2, by = sat(H - F - 52);
        mem.jump_x = bx;
        mem.jump_y = by;
        mem.jump_size = 40;
        push_halo(st.draw_list, bx, by, 40, 40, 20);
        lay.push_round_rect(bx, by, 40, 40, 20, pal.panel);
        lay.push_round_outline(bx, by, 40, 40, 20, mix_colour(pal.line_strong, pal.panel, 0.4));
        push_icon(st.draw_list, bx + 10, by + 10, 20, "down", pal.ink);
    }

    // Later items paint over earlier ones, so overlays must follow the content and bars, and
    // toasts must follow the overlays.
    layout_overlays(lay, flyout);
    layout_toasts(lay);

    if (pressed) {
        // Walks backwards because the last box added lies on top. The right and bottom edges are
        // exclusive, so neighbouring boxes never both claim a point, and the sums are widened to
        // 64 bits to avoid overflow.
        for (std::size_t i = hit_boxes.size(); i-- > 0;) {
            const HitBox& b = hit_boxes[i];
            if (!b.whole || !b.widget || press_x < b.x || press_y < b.y || press_x >= std::int64_t{b.x} + b.w ||
                press_y >= std::int64_t{b.y} + b.h)
                continue;
            // A flyout or its sheet ends the search, so a press on it cannot highlight a widget
            // underneath.
            if (b.widget->kind == "flyout" || has_flag(*b.widget, "flyout_sheet")) break;
            if (!takes_press(*b.widget)) continue;
            // A canvas with a drag action gets no veil but still ends the search, leaving the
            // widgets below it unmarked too. The corner radius is capped at half the shorter side:
            // a box 12 high gets 6.
            if (!(b.widget->kind == "canvas" && !b.widget->opt("dragaction", kNone).empty()))
                lay.push_round_rect(b.x, b.y, b.w, b.h, std::min(8, std::min(b.w, b.h) / 2), pal.veil);
            break;
        }
    }

    // Handlers named "frame" run last, their shapes painted over all of the
    // above; a stop ends only the handler it is in. Background bodies write
    // the same state, so they wait while these run.
    std::lock_guard<std::recursive_mutex> hold(st.engine_lock);
    for (const Handler& h : spec.handlers) {
        if (h.event != "frame") continue;
        lay.ev.stop = 0;
        exec_list(lay.ev, h.body, paint_cmds);
    }
    lay.ev.stop = 0;
}

// ---------------------------------------------------------- child layout

std::int32_t Layout::place_child(const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                                 std::int32_t avail, std::uint32_t depth) {
    Runtime::Impl& st = *rt.impl;
    // A value below 1 asks for continuous animation; otherwise it is a rate per second, so 30
    // gives an interval of 33 ms. The smallest interval asked for in the pass wins.
    if (has_flag(w, "moving")) {
        const std::int32_t n = opt_int(w, "moving", 0);
        if (n < 1) {
            st.animating = 1;
        } else {
            const std::int32_t interval = std::max(1, 1000 / n);
            st.frame_interval = st.frame_interval == 0 ? interval : std::min(st.frame_interval, interval);
        }
    }
    const std::string& key = w.opt("key", kNone);
    if (key.empty()) return layout_widget(w, x, y, width, avail, depth);
    // The list sizes before placing mark where this widget's own output begins, so that the
    // landing animation can move it and nothing else.
    const std::size_t n_items = items.size(), n_hits = hits.size();
    const std::int32_t h = layout_widget(w, x, y, width, avail, depth);
    const std::string& id = w.opt("id", kNone);
    // Slots outlive the widget objects because they are found by id. Keyed widgets without an id
    // share the one slot named "keyed".
    AnimationSlot& slot = layout_memory(st).slots[id.empty() ? std::string("keyed") : id];
    if (slot.key != key) {
        // The first key ever seen is dated far in the past, so a widget does not animate when it
        // first appears, only when its key later changes.
        slot.changed_at = slot.key.empty() ? -1e18 : st.now;
        slot.key = key;
    }
    const bool spring = w.opt("land", kNone) == "spring";
    const double d = st.now - slot.changed_at, D = spring ? 260.0 : 170.0;
    // The lower bound matters if the clock steps backwards: a negative age counts as no animation.
    if (d >= 0 && d / D < 1) {
        st.animating = 1;
        double offset, fade;
        if (spring) {
            const double t = d / 1000.0;
            // A damped swing that starts 28 below rest, overshoots and settles, while the fade
            // finishes earlier, at 120 ms.
            offset = 28 * std::exp(-15.6 * t) * (std::cos(20.8 * t) + 0.75 * std::sin(20.8 * t));
            fade = std::min(d / 120.0, 1.0);
        } else {
            // Cubic ease-out: 85 ms into 170 the fade is 0.875 and the offset 3.5, which rounds to
            // 4.
            fade = 1 - std::pow(1 - d / D, 3);
            offset = (1 - fade) * 28;
        }
        const long dy = std::lround(offset);
        // Only the output moves; the height returned stays the laid-out one, so siblings below do
        // not jump during the animation.
        shift_items(items, n_items, items.size(), dy);
        shift_hits(hits, n_hits, hits.size(), dy);
        for (std::size_t i = n_items; i < items.size(); ++i) {
            DrawItem& it = items[i];
            if (it.kind != 4) continue;
            unsigned a = it.colour >> 24;
            // Alpha 0 is read as fully opaque, which is also why the faded value is held at 1 or
            // more: rounding down to 0 would flash the item at full strength.
            if (a == 0) a = 255;
            const long faded = std::max(1L, std::lround(a * fade));
            it.colour = (it.colour & 0xffffffu) | static_cast<std::uint32_t>(faded) << 24;
        }
    }
    return h;
}

// ------------------------------------------------------------ dispatcher

std::int32_t Layout::layout_widget(const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                                   std::int32_t avail, std::uint32_t depth) {
    // The depth limit ends runaway nesting, for example a component that contains itself. A width
    // under 8 draws nothing, which is why callers raise narrow children to 8.
    if (depth > 40 || width < 8) return 0;
    const std::string& cond = w.opt("if", kNone);
    if (!cond.empty()) {
        auto [expr, error] = parse_expr(cond);
        // Hides the widget only when the condition parses and evaluates to false; one that fails
        // to parse leaves it visible.
        if (error.empty() && expr && !ev.eval(expr).truthy()) return 0;
    }
    const std::string& k = w.kind;
    // Looked up before the kinds below, so a component in the spec that shares a name with one of
    // them takes its place.
    if (const Component* c = find_component(rt.spec, k)) return layout_component(*this, *c, w, x, y, width, avail, depth);
    const Palette& pal = current_palette();
    if (k == "row" || k == "column" || k == "col") {
        // The container's box is added ahead of its children's so that theirs lie on top and are
        // hit first. It is remembered by index, as children may reallocate the list, and gets its
        // final place and height once they are done.
        std::size_t action_box = SIZE_MAX;
        if (!opt_text(w, "action", kNone).empty()) {
            action_box = hits.size();
            widget_box(w, x, y, width, 0);
        }
        std::int32_t h;
        if (k == "row") {
            const std::int32_t p = opt_int(w, "pad", 0);
            h = p > 0 ? sat(std::int64_t{row(w, x + p, y + p, std::max(0, width - 2 * p), std::max(0, avail - 2 * p), depth)} + 2 * p)
                      : row(w, x, y, width, avail, depth);
        } else if (has_flag(w, "rail")) {
            h = rail(w, x, y, width, avail, depth);
        } else {
            const std::int32_t m = opt_int(w, "max_width", 0);
            // Centres a column that is wider than its limit: 800 with a limit of 600 moves x by
            // 100.
            if (m > 0 && m < width) {
                x += (width - m) / 2;
                width = m;
            }
            const std::int32_t p = std::max(0, opt_int(w, "pad", 0));
            const std::string& a = w.opt("align", kNone);
            const bool end = a == "end" || a == "right" || a == "flex-end";
            h = sat(std::int64_t{stack(w.children, x + p, y + p, std::max(0, width - 2 * p), std::max(0, avail - 2 * p),
                                       opt_int(w, "gap", 10), depth, end)} + 2 * p);
            // This box leaves `whole` unset, so it records the column's size without taking part
            // in the press or focus searches.
            if (!w.opt("measure", kNone).empty()) {
                HitBox hb;
                hb.widget = &w;
                hb.x = x;
                hb.y = y;
                hb.w = width;
                hb.h = h;
                hits.push_back(std::move(hb));
            }
        }
        if (action_box != SIZE_MAX) {
            hits[action_box].x = x;
            hits[action_box].w = width;
            hits[action_box].h = h;
        }
        return h;
    }
    if (k == "grid") return grid(w, x, y, width, avail, depth);
    if (k == "scroll" || (k == "panel" && has_flag(w, "scroll"))) {
        const std::int32_t M = opt_int(w, "max_height", 200), g = opt_int(w, "gap", 10);
        const std::size_t N = items.size(), Q = hits.size();
        // Children get a practically unlimited height so that they report their natural size;
        // whatever falls below the lower edge is then removed or trimmed.
        const std::int32_t c = stack(w.children, x, y, width, 100000, g, depth, false);
        const std::int32_t H = w.opt("height", kNone).empty() ? std::min(M, c) : opt_int(w, "height", M);
        const std::int64_t Y = std::int64_t{y} + H;
        std::size_t keep = Q;
        // Compacts in place from the first child box on; `keep` never passes `i`, so no unread box
        // is overwritten.
        for (std::size_t i = Q; i < hits.size(); ++i) {
            HitBox b = hits[i];
            // Drops boxes that start at or below the edge, and those with an id that have fewer
            // than 12 left above it. With the edge at 300, such a box at 289 goes and one at 288
            // stays.
            if (!(b.y < Y) || (!b.id.empty() && Y < std::int64_t{b.y} + 12)) continue;
            if (b.whole && std::int64_t{b.y} + b.h > Y) b.h = sat(std::max<std::int64_t>(0, Y - b.y));
            hits[keep++] = std::move(b);
        }
        hits.resize(keep);
        keep = N;
        for (std::size_t i = N; i < items.size(); ++i) {
            DrawItem d = items[i];
            if (!(d.y < Y)) continue;
            // Kind 4 items are measured by their font's line height and cannot be cut partway, so
            // one that does not fit is dropped whole; the other kinds are shortened to the edge.
            if (d.kind == 4) {
                if (Y < std::int64_t{d.y} + line_height(d.font) + 2) continue;
            } else if (std::int64_t{d.y} + d.h > Y) {
                d.h = sat(std::max<std::int64_t>(0, Y - d.y));
            }
            items[keep++] = std::move(d);
        }
        items.resize(keep);
        widget_box(w, x, y, width, H);
        return H;
    }
    if (k == "toolbar") {
        const std::int32_t p = opt_int(w, "pad", 6), h = opt_int(w, "height", 46);
        push_round_rect(x, y, width, h, 6, pal.panel);
        push_round_outline(x, y, width, h, 6, pal.edge);
        // The row's own height is ignored: the toolbar reports its configured height however tall
        // its children turn out.
        row(w, x + p, y + p, width - 2 * p, h - 2 * p, depth + 1);
        widget_box(w, x, y, width, h);
        return h;
    }
    if (k == "spacer") return opt_int(w, "size", opt_int(w, "height", 12));
    if (k == "divider" || k == "rule" || k == "separator") {
        const std::string label = label_text(w);
        if (label.empty()) {
            push_rect(x, y + 6, width, 1, pal.edge);
            return 13;
        }
        const FontKey f = ui_font(11, true, false);
        const std::int32_t t = text_width(label, f);
        // Splits what the label leaves between two rules. Width 200 and a label of 40 give rules
        // of 72, the label at 80 and the second rule at 128, ending exactly at 200. Each rule
        // keeps at least 10.
        const std::int32_t s = std::max((width - t - 16) / 2, 10);
        push_rect(x, y + 6, s, 1, pal.edge);
        bool cut = false;
        push_text_fit(label, x + s + 8, y, t + 8, f, pal.dim, &w, cut);
        push_rect(x + t + s + 16, y + 6, s, 1, pal.edge);
        return 13;
    }
    KindLayout routine = nullptr;
    ensure_kind_families();
    {
        // Held for the lookup alone. The routine may lay out children, which come back to this
        // table, and would deadlock if the lock were still held.
        std::lock_guard<std::mutex> hold(kinds_lock());
        auto it = kinds().find(k);
        if (it != kinds().end()) routine = it->second;
    }
    // Keeps a paint or editor widget usable near the bottom of the pane, where the remaining
    // height may be close to 0.
    if (k == "paint" || k == "editor" || !routine) avail = std::max(avail, 120);
    if (routine) return routine(*this, w, x, y, width, avail, depth);
    ev.report("ui." + k + " has no native rendering");
    return 0;
}

// --------------------------------------------------------- stack and grid

std::int32_t Layout::stack(const std::vector<std::shared_ptr<Widget>>& children, std::int32_t x, std::int32_t y,
                           std::int32_t width, std::int32_t avail, std::int32_t gap, std::uint32_t depth,
                           bool end_aligned) {
    const std::int64_t y0 = y;
    // Positions add up in 64 bits and are narrowed only when handed on, so a very tall column
    // cannot wrap around.
    std::int64_t cy = y;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const Widget* c = children[i].get();
        if (!c) continue;
        // Extra space above a child comes on top of the gap and is ignored for the first one.
        if (i > 0) cy += std::max(0, opt_int(*c, "above", 0));
        std::int32_t cx = x, cw = width;
        if (end_aligned) {
            // A negative result means the child has no width of its own; it then keeps the full
            // width, as does one too wide to fit.
            const std::int32_t cw0 = child_width(*c);
            if (cw0 >= 0 && cw0 < width) {
                cw = cw0;
                cx = x + (width - cw0);
                if (c->kind == "text" && intrinsic_width(*c) < 0) cx += 4;
            }
        }
        // Each child is offered what its earlier siblings left, never less than 0: with 300
        // available and 120 used, the next gets 180.
        cy += place_child(*c, cx, sat(cy), cw, sat(std::max<std::int64_t>(0, avail + y0 - cy)), depth + 1);
        if (i + 1 < children.size()) cy += gap;
    }
    return sat(cy - y0);
}

std::int32_t Layout::grid(const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t avail,
                          std::uint32_t depth) {
    const std::int32_t gap = opt_int(w, "gap", 12);
    // A track is fixed when `p` is at least 1; otherwise `f` is its share of the remaining width.
    struct Track {
        float f;
        std::int64_t p;
    };
    std::vector<Track> tracks;
    auto digit_start = [](const std::string& s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; };
    for (const std::string& word : w.words) {
        // "2fr" is a share and "200px" a fixed width. A bare number means a column count of 1 to
        // 12 when it is the only word, but pixels when there are several, so "3" makes three equal
        // tracks.
        if (word.size() >= 2 && word.find("fr") != std::string::npos) {
            tracks.push_back({static_cast<float>(std::atof(word.c_str())), 0});
        } else if (digit_start(word) && word.size() >= 2 && word.find("px") != std::string::npos) {
            tracks.push_back({0, std::clamp<long>(std::atol(word.c_str()), 0, kOptIntLimit)});
        } else if (digit_start(word) && w.words.size() == 1) {
            const long n = std::max(1L, std::min(std::atol(word.c_str()), 12L));
            tracks.assign(static_cast<std::size_t>(n), Track{1, 0});
        } else if (digit_start(word)) {
            tracks.push_back({0, std::clamp<long>(std::atol(word.c_str()), 0, kOptIntLimit)});
        }
    }
    // Sources are tried in order: the words, then columns or cols, then min_cell, and two equal
    // tracks if none of them gave any.
    if (tracks.empty()) {
        const std::string cols = w.has_opt("columns") ? w.opt("columns", kNone) : w.opt("cols", kNone);
        if (!cols.empty()) tracks.assign(static_cast<std::size_t>(std::max(1L, std::min(std::atol(cols.c_str()), 12L))), Track{1, 0});
    }
    if (tracks.empty()) {
        const std::int32_t m = opt_int(w, "min_cell", 0);
        if (m >= 1) {
            // Adding one gap to the width accounts for the last column having none after it. Width
            // 500, gap 12 and min_cell 120 give 512 / 132 = 3 columns, then limited by the number
            // of children and by 12.
            const std::int64_t fit = (std::int64_t{width} + gap) / std::max<std::int64_t>(1, std::int64_t{m} + gap);
            const std::int64_t n = std::max<std::int64_t>(
                1, std::min<std::int64_t>({12, std::max<std::int64_t>(1, static_cast<std::int64_t>(w.children.size())), fit}));
            tracks.assign(static_cast<std::size_t>(n), Track{1, 0});
        }
    }
    if (tracks.empty()) tracks.assign(2, Track{1, 0});
    std::int64_t sum = 0;
    float F = 0;
    for (const Track& t : tracks) {
        if (t.p >= 1) sum += t.p;
        else F += t.f;
    }
    const std::int64_t n = static_cast<std::int64_t>(tracks.size());
    // "200px 1fr 2fr" in 800 with gap 12 leaves 800 - 24 - 200 = 576, so the tracks become 200,
    // 192 and 384.
    const std::int64_t free = std::max<std::int64_t>(0, width - std::int64_t{gap} * (n - 1) - sum);
    std::vector<std::int64_t> tw;
    for (const Track& t : tracks) {
        if (t.p >= 1) tw.push_back(t.p);
        else if (F > 0) tw.push_back(static_cast<std::int64_t>(static_cast<float>(free) * t.f / F));
        else tw.push_back(free / n);
    }
    const std::string& st = w.opt("stretch", kNone);
    const bool stretch = !(w.has_opt("stretch") && (st == "false" || st == "0"));
    struct Cell {
        const Widget* child;
        std::size_t item, hit;
        std::int32_t h;
    };
    const std::int64_t y0 = y;
    std::int64_t cy = y;
    std::size_t next = 0;
    const auto& kids = w.children;
    while (next < kids.size()) {
        std::vector<Cell> cells;
        std::int64_t cx = x;
        std::int32_t N = 0;
        for (std::size_t t = 0; t < tracks.size() && next < kids.size(); ++t) {
            const Widget* c = kids[next++].get();
            if (!c) continue;
            Cell cell{c, items.size(), hits.size(), 0};
            cell.h = place_child(*c, sat(cx), sat(cy), sat(std::max<std::int64_t>(8, tw[t])), avail, depth + 1);
            N = std::max(N, cell.h);
            cells.push_back(cell);
            cx += tw[t] + gap;
        }
        // Row heights are known only after all cells are placed, so shorter panels are grown
        // afterwards by editing their output. Beside a cell of 120, a panel of 80 has its
        // background and hit box set to 120.
        if (stretch) {
            for (const Cell& cell : cells) {
                if (cell.child->kind != "panel" || cell.h >= N) continue;
                bool grown = false;
                for (std::size_t i = cell.item; i < items.size(); ++i) {
                    // The background is recognised as the first item that sits at the row's top
                    // with the cell's exact height, so a panel must draw one like that for this
                    // match to work.
                    if (items[i].y == cy && items[i].h == cell.h) {
                        items[i].h = N;
                        grown = true;
                        break;
                    }
                }
                if (!grown) {
                    for (std::size_t i = cell.item; i < items.size(); ++i) {
                        // If there is no such item, a kind 8 item that is 20 taller than the cell
                        // is grown instead, keeping the same margin.
                        if (items[i].kind == 8 && items[i].h == cell.h + 20) {
                            items[i].h = N + 20;
                            break;
                        }
                    }
                }
                for (std::size_t i = cell.hit; i < hits.size(); ++i) {
                    if (hits[i].widget == cell.child && hits[i].y == cy && hits[i].h == cell.h) hits[i].h = N;
                }
            }
        }
        cy += N;
        if (next < kids.size()) cy += gap;
    }
    return sat(cy - y0);
}

// ------------------------------------------------------------ row and rail

std::int32_t Layout::row(const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t avail,
                         std::uint32_t depth) {
    std::vector<const Widget*> kids;
    for (const auto& c : w.children) {
        if (c) kids.push_back(c.get());
    }
    if (kids.empty()) return 0;
    const std::int64_t gap = opt_int(w, "gap", 10);
    auto min_width = [](const Widget& c) {
        return std::max(0, opt_int(c, "min_width", c.kind == "slider" ? 140 : 80));
    };
    std::vector<std::int32_t> iw;
    for (const Widget* c : kids) iw.push_back(intrinsic_width(*c));
    // A negative intrinsic width marks a flexible child, counted at its minimum. While the row is
    // too wide, the rightmost optional child goes: three of 120 with gap 10 need 380, so in 300
    // dropping one leaves 250.
    for (;;) {
        std::int64_t total = (static_cast<std::int64_t>(kids.size()) - 1) * gap;
        for (std::size_t i = 0; i < kids.size(); ++i) total += iw[i] < 0 ? min_width(*kids[i]) : iw[i];
        if (total <= width) break;
        std::size_t drop = kids.size();
        for (std::size_t i = kids.size(); i-- > 0;) {
            if (has_flag(*kids[i], "optional")) {
                drop = i;
                break;
            }
        }
        if (drop == kids.size()) break;
        // Both lists must lose the same index, as they are read side by side from here on.
        kids.erase(kids.begin() + static_cast<std::ptrdiff_t>(drop));
        iw.erase(iw.begin() + static_cast<std::ptrdiff_t>(drop));
        if (kids.empty()) return 0;
    }
    const std::size_t n = kids.size();
    std::vector<std::int64_t> cw(n, 0), mins(n, 0);
    std::vector<float> weight(n, 1.0f);
    std::vector<bool> flex(n, false);
    std::int64_t fixed = 0, minsum = 0;
    int flex_count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (iw[i] < 0) {
            flex[i] = true;
            ++flex_count;
            const std::string fr = kids[i]->opt("fr", kids[i]->opt("grow", "1"));
            const float f = static_cast<float>(std::atof(fr.c_str()));
            // A missing, unreadable, zero or negative weight counts as 1, which keeps the weight
            // sum positive whenever there is a flexible child.
            weight[i] = f > 0 ? f : 1.0f;
            mins[i] = min_width(*kids[i]);
            minsum += mins[i];
        } else {
            cw[i] = iw[i];
            fixed += iw[i];
        }
    }
    const std::int64_t space = width - (static_cast<std::int64_t>(n) - 1) * gap;
    // Fixed children give way in proportion to what they have above 40. Widths 140 and 90 that are
    // 60 over lose 40 and 20, ending at 100 and 70. Capping at G means none is pushed below 40.
    if (space < fixed + minsum) {
        std::int64_t G = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!flex[i]) G += std::max<std::int64_t>(cw[i] - 40, 0);
        }
        if (G > 0) {
            const std::int64_t over = fixed + minsum - space;
            for (std::size_t i = 0; i < n; ++i) {
                if (!flex[i]) cw[i] -= std::min(G, over) * std::max<std::int64_t>(cw[i] - 40, 0) / G;
            }
            // Summed again rather than adjusted, because integer division may take slightly less
            // than was asked.
            fixed = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (!flex[i]) fixed += cw[i];
            }
        }
    }
    const std::int64_t free = std::max<std::int64_t>(space - fixed, 0);
    float Wsum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (flex[i]) Wsum += weight[i];
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!flex[i]) continue;
        cw[i] = Wsum > 0 ? static_cast<std::int64_t>(static_cast<float>(free) * weight[i] / Wsum)
                         : free / std::max(flex_count, 1);
    }
    // Only when all minimums fit together can a child below its own be topped up from those with
    // some to spare. With 300 free, weights 3 and 1 and minimums of 80, the split 225 and 75
    // becomes 220 and 80.
    if (free >= minsum) {
        for (std::size_t k = 0; k < n; ++k) {
            if (!flex[k] || cw[k] >= mins[k]) continue;
            std::int64_t need = mins[k] - cw[k];
            for (std::size_t l = 0; l < n && need > 0; ++l) {
                if (l == k || !flex[l]) continue;
                const std::int64_t take = std::min(std::max<std::int64_t>(cw[l] - mins[l], 0), need);
                cw[l] -= take;
                cw[k] += take;
                need -= take;
            }
        }
    }
    const std::size_t n_items = items.size(), n_hits = hits.size();
    std::vector<std::int64_t> xs(n);
    std::vector<std::int32_t> hs(n);
    std::int64_t cx = x;
    std::int32_t rh = 0;
    for (std::size_t i = 0; i < n; ++i) {
        xs[i] = cx;
        hs[i] = place_child(*kids[i], sat(cx), y, sat(std::max<std::int64_t>(cw[i], 8)), avail, depth + 1);
        rh = std::max(rh, hs[i]);
        cx += cw[i] + gap;
    }
    const std::string align = w.opt("align", "top");  // a copy: the default is a temporary
    const bool bottom = align == "bottom" || align == "end";
    const bool centre = align == "center" || align == "middle" || align == "baseline";
    // The offsets depend on the tallest child, known only after placing. The first output is
    // therefore discarded and each child placed again at its saved x; a child of 20 in a row of 40
    // moves down 10 when centred. "baseline" is treated as centred.
    if (bottom || centre) {
        items.resize(n_items);
        hits.resize(n_hits);
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t dy = bottom ? rh - hs[i] : (rh - hs[i]) / 2;
            place_child(*kids[i], sat(xs[i]), sat(std::int64_t{y} + dy), sat(std::max<std::int64_t>(cw[i], 8)), avail,
                        depth + 1);
        }
    }
    return rh;
}

std::int32_t Layout::rail(const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t avail,
                          std::uint32_t depth) {
    // Remembers where the children's drawing begins, so the rail can later be put underneath it.
    const std::size_t at = items.size();
    const std::int32_t gap = opt_int(w, "gap", 10);
    std::vector<std::int64_t> tops;
    std::vector<const Widget*> kids;
    std::int64_t cy = y;
    for (std::size_t i = 0; i < w.children.size(); ++i) {
        const Widget* c = w.children[i].get();
        if (!c) continue;
        tops.push_back(cy);
        kids.push_back(c);
        // Children are indented by 22 to leave room for the line and dots.
        cy += place_child(*c, x + 22, sat(cy), std::max(width - 22, 8),
                          sat(std::max<std::int64_t>(std::int64_t{avail} + y - cy, 0)), depth + 1);
        if (i + 1 < w.children.size()) cy += gap;
    }
    if (kids.empty()) return 0;
    std::vector<DrawItem> own;
    const Palette& pal = current_palette();
    // Runs from the centre of the first dot to that of the last: a dot is 10 across starting 4
    // below its child's top, so its centre is at 9. A single child gets no line.
    if (kids.size() >= 2) push_draw_item(own, 0, x + 7, sat(tops.front() + 9), 2, sat(tops.back() - tops.front()), 0, pal.edge);
    for (std::size_t i = 0; i < kids.size(); ++i) {
        const std::string& dot = kids[i]->opt("dot", kNone);
        // "none" leaves out the dot but not the line passing by; a child without the option gets
        // the accent colour.
        if (dot == "none") continue;
        push_draw_item(own, 2, x + 3, sat(tops[i] + 4), 10, 10, 5, colour_by_name(dot.empty() ? "accent" : dot, pal.accent));
    }
    // Inserting in front of the children makes the rail paint below them. Sizes saved by enclosing
    // layouts are no greater than `at`, so their ranges still start in the right place.
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), own.begin(), own.end());
    return sat(cy - y);
}

}  // namespace ovex::userland::face
