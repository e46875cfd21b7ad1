// Panels (cards with a title, shadow, accent bar, shrink-to-fit and swipe
// actions), modal dialogs on a veil, collapsible sections, and components.
#include "ui/face/kinds_panels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "ui/face/paint_routines.h"
#include "ui/face/theme.h"

namespace ovex::userland::face {

namespace {

// Shared default for option lookups. It lives as long as the program, so a reference to it that a
// lookup may answer stays valid.
const std::string kNone;

// Shifts whatever was added from the two start indexes to the end; a negative dx moves left. Items
// and hit boxes go together so that clicks keep matching the drawing.
void move_right(std::vector<DrawItem>& items, std::size_t from, std::vector<HitBox>& hits, std::size_t hit_from,
                std::int64_t dx) {
    for (std::size_t i = from; i < items.size(); ++i) items[i].x = sat(items[i].x + dx);
    for (std::size_t i = hit_from; i < hits.size(); ++i) hits[i].x = sat(hits[i].x + dx);
}

// The shell is pushed before the height is known and patched by index afterwards: fill at n,
// outline at n + 1, title and children from n + 2. Anything pushed in between, or a
// fill_background that adds other than one item, would break those indexes.
std::int32_t panel(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                   std::int32_t avail, std::uint32_t depth) {
    Runtime::Impl& st = *lay.rt.impl;
    const Palette& pal = current_palette();
    auto& items = lay.items;
    auto& hits = lay.hits;
    const std::int32_t p = opt_int(w, "pad", 14), r = opt_int(w, "radius", 8);
    const std::string title = lay.label_text(w);
    const bool shadow = has_flag(w, "shadow");

    // Background and outline go in first with a placeholder height and are
    // corrected once the children are laid out, so they paint under them.
    const std::size_t halo = items.size();
    if (shadow) push_halo(items, x, y, width, 10, r);
    const std::size_t n = items.size();
    const std::string background = lay.opt_text(w, "background", kNone);
    const std::uint32_t fill = background.empty() ? pal.panel : colour_by_name(background, pal.panel);
    lay.fill_background(w, x, y, width, 10, r, fill);
    const std::string border = lay.opt_text(w, "border", kNone);
    // A panel without a border still gets an outline, in the fill's colour, so that n + 1 is the
    // outline in either case.
    lay.push_round_outline(x, y, width, 10, r, border == "none" || border == "false" ? fill : pal.edge);

    const bool swipeable = !w.opt("swipe", kNone).empty() || !w.opt("swipe_right", kNone).empty();
    // Swipeable panels are numbered in the order they are laid out. The number is taken before the
    // children, so a panel comes ahead of swipeable panels inside it; -1 marks one that cannot be
    // swiped.
    const std::int32_t q = swipeable ? st.swipe_count++ : -1;
    const bool clickable = !w.opt("action", kNone).empty() || !w.opt("hold", kNone).empty() || swipeable;
    // When the panel is clickable its own hit box sits at b0, ahead of its children's; otherwise
    // b0 is where the children's boxes start.
    const std::size_t b0 = hits.size();
    if (clickable) lay.widget_box(w, x, y, width, 10);

    const bool fit = has_flag(w, "fit");
    // A shrinking panel lays out its content in 85% of the width: 400 with a pad of 14 leaves 340
    // - 28 = 312.
    const std::int32_t iw = sat(std::int64_t{fit ? static_cast<std::int32_t>(std::int64_t{width} * 85 / 100) : width} - 2 * std::int64_t{p});
    std::int64_t cy = std::int64_t{y} + p;
    if (!title.empty()) {
        bool cut = false;
        cy += lay.push_text_fit(title, sat(std::int64_t{x} + p), sat(std::int64_t{y} + p), iw, ui_font(12, true, false),
                                pal.accent, &w, cut) + 8;
    }
    const std::int32_t ch = lay.stack(w.children, sat(std::int64_t{x} + p), sat(cy), iw, avail, opt_int(w, "gap", 10),
                                      depth, false);
    const std::int32_t H = sat(cy + ch + p - y);

    items[n].h = H;
    items[n + 1].h = H;
    // The hovered panel is recognised by left edge, top and width, and only its outline colour
    // changes, so hovering does not affect the layout.
    if (clickable && st.hover_box[0] == x && st.hover_box[1] == y && st.hover_box[2] == width)
        items[n + 1].colour = mix_colour(pal.edge, pal.accent, 0.6);
    // The shadow is 20 larger than the panel, here in height and below in width.
    if (shadow) items[halo].h = sat(std::int64_t{H} + 20);
    if (clickable) hits[b0].h = H;

    // Shrink to the content: its rightmost box or rectangle, plus the pad.
    std::int32_t px = x, pw = width;
    if (fit) {
        // R is the right edge the panel needs, pad included, and starts at the width of an empty
        // panel. With x 10 and pad 14, a box at 24 that is 80 wide gives R = 118 and a panel 108
        // wide.
        std::int64_t R = std::int64_t{x} + 2 * std::int64_t{p};
        // The panel's own box is skipped, since it still has the full width and would prevent the
        // shrinking.
        for (std::size_t i = b0 + (clickable ? 1 : 0); i < hits.size(); ++i)
            R = std::max<std::int64_t>(R, std::int64_t{p} + hits[i].x + hits[i].w);
        for (std::size_t i = n + 2; i < items.size(); ++i) {
            const DrawItem& d = items[i];
            // Only rectangles, filled or outlined, are measured here; other items count through
            // their hit boxes, if they have one.
            if (d.kind == 0 || d.kind == 2 || d.kind == 3) R = std::max<std::int64_t>(R, std::int64_t{p} + d.x + d.w);
        }
        const std::int32_t nw = sat(std::min<std::int64_t>(R - x, width));
        if (nw < width) {
            // A panel on the right keeps its right edge: everything moves by the width given up,
            // shadow and own hit box included.
            const std::int32_t d = w.opt("side", kNone) == "right" ? width - nw : 0;
            move_right(items, halo, hits, b0, d);
            items[n].w = nw;
            items[n + 1].w = nw;
            if (shadow) items[halo].w = sat(std::int64_t{nw} + 20);
            if (clickable) hits[b0].w = nw;
            // From here on px and pw are the panel's real left edge and width, and later steps
            // must use them instead of x and width.
            px = sat(std::int64_t{x} + d);
            pw = nw;
        }
    }

    // The accent bar goes under the children: a rounded bar, a square patch
    // in the panel's colour over its right corners, and a tinted outline.
    if (!lay.opt_text(w, "accent", kNone).empty()) {
        const std::uint32_t a = lay.widget_colour(w, pal.accent);
        const std::int32_t bw = std::max(3, opt_int(w, "accent_width", 4));
        std::vector<DrawItem> bar;
        // With a bar of 4 and a radius of 8 this draws 12 wide, and the patch then covers the
        // right 8. What stays visible is 4 wide with the panel's rounded corners on the left.
        push_draw_item(bar, 2, px, y, sat(std::int64_t{bw} + r), H, r, a);
        push_draw_item(bar, 0, sat(std::int64_t{px} + bw), y, r, H, 0, items[n].colour);
        push_draw_item(bar, 3, px, y, pw, H, r, mix_colour(pal.edge, a, 0.45));
        // Inserting at n + 2 puts the bar over the fill and under title and children. The indexes
        // halo, n and n + 1 stay valid; later ones shift by three.
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(n + 2), bar.begin(), bar.end());
    }

    // A swipe moves the panel aside and shows what the swipe does beneath.
    if (q >= 0 && q == st.swipe_index && st.swipe_offset != 0 && std::isfinite(st.swipe_offset)) {
        // llround has no defined result for values out of range, so the offset is clamped first.
        const std::int64_t o = std::llround(std::clamp(st.swipe_offset, -1e9, 1e9));
        move_right(items, halo, hits, b0, o);
        // The panel's items end at m; what is pushed from here on is the layer that shows beneath
        // it. That layer uses px and so stays in place while the panel moves.
        const std::size_t m = items.size();
        std::string label;
        if (o >= 1 && !w.opt("swipe_right", kNone).empty()) {
            lay.push_round_rect(px, y, pw, H, r, lay.widget_colour(w, pal.accent));
            label = lay.opt_text(w, "swipe_right_label", "More");
        } else {
            lay.push_round_rect(px, y, pw, H, r, pal.bad);
            label = lay.opt_text(w, "swipe_label", "Delete");
        }
        const FontKey f = ui_font(15, true, false);
        const std::int32_t lw = text_width(label, f);
        // The label appears once the uncovered strip is wider than the label and a pad on both
        // sides: a label of 50 with a pad of 14 needs more than 78.
        if (std::int64_t{lw} + 2 * std::int64_t{p} < std::llabs(o)) {
            // A panel moved left uncovers its right end, so the label goes there; otherwise it
            // goes at the left.
            const std::int64_t lx = o < 0 ? std::int64_t{px} + pw - p - lw : std::int64_t{px} + p;
            bool cut = false;
            lay.push_text_fit(label, sat(lx), sat(std::int64_t{y} + (std::int64_t{H} - line_height(f) - 2) / 2), lw, f,
                              0xFFFFFFFFu, nullptr, cut);
        }
        // The layer was pushed last and would paint over the panel. Rotating brings it before halo
        // and keeps the order within both groups; halo, n and m no longer point at the panel's
        // items afterwards.
        std::rotate(items.begin() + static_cast<std::ptrdiff_t>(halo), items.begin() + static_cast<std::ptrdiff_t>(m),
                    items.end());
    }
    return H;
}

std::int32_t modal(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                   std::int32_t avail, std::uint32_t depth) {
    bool shown = true;
    // "show" decides if it is given, "open" is asked only without it, and a dialog with neither is
    // shown.
    if (!lay.opt_bool(w, "show", shown) && !lay.opt_bool(w, "open", shown)) shown = true;
    if (!shown) return 0;
    const Palette& pal = current_palette();
    const std::int32_t W = std::min(opt_int(w, "width", 480), width);
    // Centres the card: 480 in a width of 800 starts 160 in. W is capped at the width, so the card
    // does not start left of x.
    const std::int32_t mx = sat(std::int64_t{x} + (std::int64_t{width} - W) / 2);
    const std::int32_t top = sat(std::int64_t{y} + 10);
    // The veil is pushed before the card so that it lies beneath, and reaches 16 past the given
    // area on all four sides.
    lay.push_rect(sat(std::int64_t{x} - 16), sat(std::int64_t{y} - 16), sat(std::int64_t{width} + 32),
                  sat(std::int64_t{avail} + 32), 0xB00B0F14u);
    const std::int32_t p = opt_int(w, "pad", 16);
    const std::size_t n = lay.items.size();
    lay.push_round_rect(mx, top, W, 20, 8, pal.panel);
    lay.push_round_outline(mx, top, W, 20, 8, pal.accent);
    const std::string title = lay.opt_text(w, "title", lay.label_text(w));
    const std::int32_t inner = sat(std::int64_t{W} - 2 * std::int64_t{p});
    std::int64_t cy = std::int64_t{y} + p + 10;
    if (!title.empty()) {
        bool cut = false;
        const std::int32_t th = lay.push_text_fit(title, sat(std::int64_t{mx} + p), sat(std::int64_t{y} + p + 10), inner,
                                                  ui_font(18, true, false), pal.ink, &w, cut);
        lay.push_rect(sat(std::int64_t{mx} + p), sat(std::int64_t{y} + p + th + 18), inner, 1, pal.edge);
        // The title starts p below the card's top, the rule follows 8 below the title, and the
        // content 10 below the rule.
        cy = std::int64_t{y} + p + th + 28;
    }
    const std::int32_t ch = lay.stack(w.children, sat(std::int64_t{mx} + p), sat(cy), inner,
                                      sat(std::max<std::int64_t>(0, std::int64_t{avail} + y - cy)), opt_int(w, "gap", 10),
                                      depth + 1, false);
    // cy - top covers the upper pad and any title, so an untitled card is ch plus two pads high.
    const std::int32_t H = sat(std::int64_t{p} + ch + cy - top);
    lay.items[n].h = H;
    lay.items[n + 1].h = H;
    // The box goes in after the children's, when the height is final, so unlike the panel's it
    // needs no correction.
    lay.widget_box(w, mx, top, W, H);
    // The 20 are the 10 left free above the card and as much below it.
    return sat(std::int64_t{H} + 20);
}

std::int32_t section(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                     std::int32_t avail, std::uint32_t depth) {
    const Palette& pal = current_palette();
    const bool open = section_open(lay, w);
    std::string title = lay.label_text(w);
    if (title.empty()) title = lay.opt_text(w, "title", lay.opt_text(w, "label", "Section"));
    lay.push_round_rect(x, y, width, 32, 6, pal.panel);
    lay.push_round_outline(x, y, width, 32, 6, open ? pal.accent : pal.edge);
    bool cut = false;
    lay.push_text_fit(open ? "v" : ">", sat(std::int64_t{x} + 10), sat(std::int64_t{y} + 8), 16, ui_font(13, true, false),
                      pal.accent, &w, cut);
    lay.push_text_fit(title, sat(std::int64_t{x} + 28), sat(std::int64_t{y} + 8), sat(std::int64_t{width} - 36),
                      ui_font(14, true, false), pal.ink, &w, cut);
    // The box covers the header row alone, so the body is not part of the section's own hit area.
    lay.widget_box(w, x, y, width, 32);
    if (!open) return 32;
    const std::int32_t p = opt_int(w, "pad", 10);
    const std::int32_t ch = lay.stack(w.children, sat(std::int64_t{x} + p), sat(std::int64_t{y} + 36),
                                      sat(std::int64_t{width} - 2 * std::int64_t{p}),
                                      sat(std::max<std::int64_t>(0, std::int64_t{avail} - 36)), opt_int(w, "gap", 8),
                                      depth + 1, false);
    // The body starts 4 below the 32 high header: children of 50 with a pad of 10 give 96 in
    // total.
    return sat(36 + std::int64_t{ch} + p);
}

}  // namespace

bool section_open(Layout& lay, const Widget& w) {
    // A plain "false", "0", "off" or "no" closes it, as with every other
    // yes-or-no option: as a text of its own it would count as true.
    bool own = false;
    // The widget's own option outranks stored state, and "open" outranks "expanded". The bare flag
    // words at the end count only when nothing else has answered.
    if (lay.opt_bool(w, "open", own) || lay.opt_bool(w, "expanded", own)) return own;
    const std::string& k = widget_key(w);
    if (!k.empty()) {
        Runtime::Impl& st = *lay.rt.impl;
        // The first store that knows the key decides, even if it says closed. Fields hold text,
        // and anything but these three words means closed; the other two stores use the value's
        // own truth test.
        if (auto f = st.fields.find(k); f != st.fields.end())
            return f->second == "true" || f->second == "1" || f->second == "open";
        if (auto s = st.states.find(k); s != st.states.end()) return s->second.truthy();
        if (auto l = st.lets.find(k); l != st.lets.end()) return l->second.truthy();
    }
    return has_flag(w, "open") || has_flag(w, "expanded");
}

// Among components of the same name the first one wins. The pointer leads into spec.components, so
// it must not be kept past a change to that list.
const Component* find_component(const FaceSpec& spec, const std::string& kind) {
    for (const Component& c : spec.components) {
        if (c.name == kind) return &c;
    }
    return nullptr;
}

std::int32_t layout_component(Layout& lay, const Component& c, const Widget& w, std::int32_t x, std::int32_t y,
                              std::int32_t width, std::int32_t avail, std::uint32_t depth) {
    Runtime::Impl& st = *lay.rt.impl;
    // Parameters are written straight into the shared locals, so the caller's set is copied here
    // and put back once the body is laid out.
    TextMap<Value> saved = st.locals;
    std::size_t k = 0;  // the next positional value: the label first, then the flag words
    for (const NamedExpr& param : c.params) {
        const std::string& name = param.name;
        bool bound = false;
        // A parameter's sources are tried in order: bound expression, plain option, label, flag
        // word, default. A binding without an expression, or an empty option, counts as not given.
        for (const auto& [n, e] : w.bound) {
            if (n == name && e) {
                st.locals[name] = lay.ev.eval(e);
                bound = true;
                break;
            }
        }
        if (bound) continue;
        if (const std::string& plain = w.opt(name, kNone); !plain.empty()) {
            st.locals[name] = Value::make_text(plain);
            continue;
        }
        if (k == 0 && !w.label.empty()) {
            st.locals[name] = Value::make_text(w.label);
            k = 1;
            continue;
        }
        // With a label, k is at least 1 here, because the branch above took 0, so k - 1 cannot
        // wrap. For parameters a, b and c with label "Hi", b bound by name and the word 3, a gets
        // "Hi" and c gets the first word, as b uses up no position.
        const std::size_t j = w.label.empty() ? k : k - 1;
        if (j < w.words.size()) {
            const std::string& word = w.words[j];
            // A word that parses is evaluated as an expression; one that does not is taken as
            // plain text.
            ParseResult parsed = parse_expr(word);
            st.locals[name] = parsed.error.empty() && parsed.expr ? lay.ev.eval(parsed.expr) : Value::make_text(word);
            ++k;
            continue;
        }
        // Without a default the name is left alone, so a local of that name from the caller stays
        // visible in the body.
        if (param.expr) st.locals[name] = lay.ev.eval(param.expr);
    }
    // bottom trails top by the gap of 8, so no gap is counted after the last part: heights of 20
    // and 30 give 58, and an empty body gives 0.
    std::int64_t top = y, bottom = y;
    for (std::size_t i = 0; i < c.body.size(); ++i) {
        const Widget* part = c.body[i].get();
        if (!part) continue;
        const std::int32_t h = lay.place_child(*part, x, sat(top), width,
                                               sat(std::max<std::int64_t>(0, std::int64_t{y} + avail - top)), depth + 1);
        bottom = top + h;
        top = bottom + 8;
    }
    // The parts read the locals while they are laid out, so the caller's set returns only after
    // the last of them.
    st.locals = std::move(saved);
    return sat(bottom - y);
}

// The names in a list share one layout function and behave alike.
void register_panel_kinds() {
    set_kind_layout("panel", panel);
    for (const char* k : {"modal", "dialog", "overlay"}) set_kind_layout(k, modal);
    for (const char* k : {"accordion", "collapsible", "details"}) set_kind_layout(k, section);
}

}  // namespace ovex::userland::face
