// Flyouts, the open menu or select list and the date picker, laid out over
// the finished pane.
#include "ui/face/overlays.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/face/kinds_buttons.h"
#include "ui/face/paint_routines.h"
#include "ui/face/theme.h"

namespace ovex::userland::face {

namespace {

const std::string kNone;

// Keeps the RGB bytes and replaces the alpha byte with 0x33, 51 of 255 or one fifth. Whatever
// alpha the colour came with is dropped.
std::uint32_t faint(std::uint32_t colour) { return (colour & 0xFFFFFFu) | 0x33000000u; }

// A flyout sheet's empty area lands on this column, which does nothing;
// one for the process, as hit boxes point at it between passes.
const Widget& sheet_widget() {
    static const std::shared_ptr<Widget> sheet = make_flyout_sheet();
    return *sheet;
}

// Sets `whole`, without which find_anchor passes a box over. Boxes are appended, and find_anchor
// searches from the end, so the order of pushes decides which of two equal keys is found.
void push_box(std::vector<HitBox>& hits, const Widget* w, std::int32_t x, std::int32_t y, std::int32_t width,
              std::int32_t height) {
    HitBox hb;
    hb.widget = w;
    hb.x = x;
    hb.y = y;
    hb.w = width;
    hb.h = height;
    hb.whole = 1;
    hits.push_back(std::move(hb));
}

// The last widget box of one of the kinds whose key is `name`.
const HitBox* find_anchor(const std::vector<HitBox>& hits, const std::string& name,
                          std::initializer_list<const char*> kinds) {
    // The test runs before the decrement, so the unsigned index stops at 0 instead of wrapping.
    // Going backwards lets a widget laid out in the flyout win over one with the same key in the
    // pane beneath.
    for (std::size_t i = hits.size(); i-- > 0;) {
        const HitBox& b = hits[i];
        if (!b.whole || !b.widget || widget_key(*b.widget) != name) continue;
        for (const char* k : kinds) {
            if (b.widget->kind == k) return &b;
        }
    }
    return nullptr;
}

// Empty pieces are kept, since menu_list matches items, icons and danger marks by position:
// "a\n\nb" gives "a", "", "b", and a trailing line feed adds an empty last entry. Empty text gives
// no entries, not one empty one.
std::vector<std::string> split_at_line_feeds(const std::string& text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', from);
        out.push_back(text.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
        if (nl == std::string::npos) break;
        from = nl + 1;
    }
    return out;
}

// The left and top edges are inside, the right and bottom ones are not, so a point on the border
// of two stacked rows belongs to one of them. In 64 bits, the sums of 32-bit positions and sizes
// cannot overflow.
bool inside(std::int64_t px, std::int64_t py, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    return x <= px && px < x + w && y <= py && py < y + h;
}

// ------------------------------------------------------------- flyouts

void flyout(Layout& lay, const Widget* root) {
    Runtime::Impl& st = *lay.rt.impl;
    const Palette& pal = current_palette();
    const std::int32_t W = lay.pane_w, H = lay.pane_h;
    if (!root) {
        // -1 means no flyout is showing. Putting it back here makes the next flyout start its
        // slide from the beginning and unscrolled.
        st.flyout_since = -1;
        st.flyout_scroll = st.flyout_scroll_max = 0;
        return;
    }
    if (st.flyout_since == -1) st.flyout_since = st.now;
    // Progress runs from 0 to 1 over 220 units of st.now, and `animating` is set for as long as it
    // is short of 1.
    const double k = std::clamp((st.now - st.flyout_since) / 220.0, 0.0, 1.0);
    if (k < 1) st.animating = 1;
    // A cubic ease-out, quick at first and slow at the end: halfway through, k = 0.5 gives e = 1 -
    // 0.125 = 0.875.
    const double e = 1 - std::pow(1 - k, 3);
    // The backdrop darkens with the slide, up to an alpha of 153, which is 60 percent. The cast
    // binds tighter than the shift, so the alpha is cut to a whole number before it moves to the
    // top byte.
    lay.push_rect(0, 0, W, H, static_cast<std::uint32_t>(153 * e) << 24 | 0x0B0F14u);
    push_box(lay.hits, root, 0, 0, W, H);
    const std::string side = root->opt("side", "right");
    const std::int32_t pad = opt_int(*root, "pad", 16), gap = opt_int(*root, "gap", 12);
    const std::int32_t width = opt_int(*root, "width", 420);
    // The new limit is known only after the content is stacked, so this pass scrolls within the
    // limit found by the last one. The clamp at the end of the function corrects the value for the
    // next pass.
    st.flyout_scroll = std::clamp(st.flyout_scroll, 0, std::max(0, st.flyout_scroll_max));
    const std::int64_t scroll = st.flyout_scroll;
    if (side == "bottom") {
        // The sheet's height depends on its content, so it is laid out at the top of the pane and
        // moved down afterwards. These two indices mark where its items and boxes begin; whatever
        // was pushed earlier must stay put.
        const std::size_t first_item = lay.items.size(), first_hit = lay.hits.size();
        lay.push_round_rect(0, 0, W, 10, 14, pal.panel);
        lay.push_round_rect(W / 2 - 20, 8, 40, 4, 2, pal.edge);
        push_box(lay.hits, &sheet_widget(), 0, 0, W, 10);
        // The tallest the sheet may be: 85 percent of the pane, but at least 120. A pane 800 high
        // allows 680.
        const std::int32_t L = std::max(120, sat(std::int64_t{H} * 85 / 100));
        // The extra 20 leaves room for the small bar drawn at the sheet's top edge, and is counted
        // again in N below.
        const std::int64_t content = lay.stack(root->children, pad, sat(pad - scroll + 20), sat(std::int64_t{W} - 2 * pad),
                                               L, gap, 1, false);
        const std::int64_t N = content + 2 * std::int64_t{pad} + 20;
        st.flyout_scroll_max = sat(std::max<std::int64_t>(0, N - L));
        const std::int64_t S = std::min<std::int64_t>(N, L);
        // The background and its hit box were pushed with a height of 10 before the content was
        // measured, and get their real heights here. The background runs 16 past the visible
        // height, so its lower corners, of radius 14, end up below the pane's edge.
        lay.items[first_item].h = sat(S + 16);
        lay.hits[first_hit].h = sat(S);
        // With H = 800, S = 400 and e = 0.875 the sheet's top is at 50 + 400 = 450; at e = 1 it
        // rests at 400, flush with the bottom.
        const std::int64_t dy = static_cast<std::int64_t>((1 - e) * static_cast<double>(S)) + H - S;
        for (std::size_t i = first_item; i < lay.items.size(); ++i) lay.items[i].y = sat(lay.items[i].y + dy);
        for (std::size_t i = first_hit; i < lay.hits.size(); ++i) lay.hits[i].y = sat(lay.hits[i].y + dy);
    } else {
        // A side panel leaves at least 36 columns of the pane uncovered: a width of 420 in a pane
        // 400 wide becomes 364. Its left edge then slides from 400 at e = 0 to 36 at e = 1. Values
        // of `side` other than "bottom" and "full" get this right-hand panel.
        const std::int32_t P = side == "full" ? W : std::min(width, W - 36);
        const std::int32_t x = sat(W + static_cast<std::int64_t>((1 - e) * P) - P);
        if (side == "full") {
            lay.push_rect(x, 0, P, H, pal.bg);
        } else {
            lay.push_rect(x, 0, P, H, pal.panel);
            lay.push_rect(x, 0, 1, H, pal.edge);
        }
        push_box(lay.hits, &sheet_widget(), x, 0, P, H);
        // Unlike the bottom sheet, the content is stacked at the sliding x straight away, as the
        // panel's place does not depend on the content's height. Nothing has to be moved
        // afterwards.
        const std::int64_t content =
            lay.stack(root->children, sat(std::int64_t{x} + pad), sat(pad - scroll), sat(std::int64_t{P} - 2 * pad),
                      sat(std::int64_t{H} - 2 * pad), gap, 1, false);
        st.flyout_scroll_max = sat(std::max<std::int64_t>(0, content + 2 * std::int64_t{pad} - H));
    }
    st.flyout_scroll = std::clamp(st.flyout_scroll, 0, st.flyout_scroll_max);
}

// ------------------------------------------------------- lists and menus

// Whether a list of content height C opens below its anchor, and its
// height; `least` is the smallest height it is given.
void place_list(std::int64_t H, const HitBox& a, std::int64_t C, std::int64_t least, bool& down, std::int64_t& M) {
    const std::int64_t below = H - a.y - a.h;
    // The list opens upwards only if it does not fit below and there is more room above. With H =
    // 800 and an anchor at y = 700, 40 high, 60 is left below; content of 274 does not fit in 52,
    // and 692 above is more, so it opens upwards at its full 274.
    down = !(below - 8 < C && below - 8 < std::int64_t{a.y} - 8);
    // C is applied last, so a list shorter than `least` keeps its own height. Where the room is
    // smaller than `least`, the list is given `least` all the same.
    M = std::min(std::max((down ? below : std::int64_t{a.y}) - 8, least), C);
}

void list_frame(Layout& lay, std::int32_t x, std::int32_t y, std::int32_t Z, std::int32_t M) {
    const Palette& pal = current_palette();
    // The halo goes in first so that the panel covers its middle and only the rim shows.
    push_halo(lay.items, x, y, Z, M, 8);
    lay.push_round_rect(x, y, Z, M, 8, pal.panel);
    lay.push_round_outline(x, y, Z, M, 8, pal.line_strong);
}

void menu_list(Layout& lay, const HitBox& a) {
    Runtime::Impl& st = *lay.rt.impl;
    const Palette& pal = current_palette();
    const Widget& w = *a.widget;
    const std::int64_t W = lay.pane_w, H = lay.pane_h;
    const std::vector<std::string> items = split_at_line_feeds(lay.opt_text(w, "items", kNone));
    const std::vector<std::string> icons = split_at_line_feeds(lay.opt_text(w, "icons", kNone));
    const std::vector<std::string> danger = split_at_line_feeds(lay.opt_text(w, "danger", kNone));
    // A single non-empty icon is enough to give every row the icon column, so the labels stay in
    // line.
    const bool with_icons = std::any_of(icons.begin(), icons.end(), [](const std::string& s) { return !s.empty(); });
    const FontKey f = ui_font(14, false, false);
    // A danger list shorter than the items leaves the remaining rows ordinary, and no text but
    // exactly "1" marks a row.
    auto is_danger = [&](std::size_t i) { return i < danger.size() && danger[i] == "1"; };
    std::int64_t widest = 0;
    // Each row gets 12 more than its text needs: with icons the text starts at 40 and stops 14
    // before the right edge, 54 in all against 66; without them it is 28 against 40.
    for (const std::string& t : items) widest = std::max<std::int64_t>(widest, text_width(t, f) - (with_icons ? 0 : 26) + 66);
    const std::int64_t Z = std::min(std::max<std::int64_t>(W - 16, 160), std::max<std::int64_t>(160, widest));
    const std::int64_t n = static_cast<std::int64_t>(items.size());
    std::int64_t dividers = 0;
    // A divider stands where a danger row follows an ordinary one. The drawing loop repeats this
    // test, and the two must agree or the content height no longer matches the rows.
    for (std::size_t i = 1; i < items.size(); ++i) dividers += is_danger(i) && !is_danger(i - 1);
    // Rows are 38 high and dividers 9, with 4 above and below. Four items of which the last two
    // are danger make 152 + 9 + 8 = 169.
    const std::int64_t C = n * 38 + dividers * 9 + 8;
    bool down = true;
    std::int64_t M = 0;
    // 46 is one row and the two margins, so at least one row can be shown.
    place_list(H, a, C, 46, down, M);
    // The right edges of menu and anchor line up unless that would put the menu within 8 of the
    // pane's sides. The inner max keeps the clamp's upper bound from dropping below its lower one
    // in a narrow pane.
    const std::int64_t x = std::clamp<std::int64_t>(std::int64_t{a.x} + a.w - Z, 8, std::max<std::int64_t>(8, W - Z - 8));
    const std::int64_t y = down ? std::int64_t{a.y} + a.h + 4 : std::int64_t{a.y} - M - 4;
    st.menu_scroll_max = sat(std::max<std::int64_t>(0, C - M));
    st.menu_scroll = std::clamp(st.menu_scroll, 0, st.menu_scroll_max);
    list_frame(lay, sat(x), sat(y), sat(Z), sat(M));
    std::int64_t r = y - st.menu_scroll + 4;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0 && is_danger(i) && !is_danger(i - 1)) {
            if (r + 4 >= y && y + M >= r + 5) lay.push_rect(sat(x + 10), sat(r + 4), sat(Z - 20), 1, pal.line_strong);
            r += 9;
        }
        // Rows that are not wholly within the frame are neither drawn nor recorded, so nothing
        // spills over the edge and a half-hidden row cannot be tapped. The step to the next row
        // still happens.
        if (r >= y && r + 38 <= y + M) {
            const std::uint32_t c = is_danger(i) ? pal.bad : pal.ink;
            if (inside(st.mouse_x, st.mouse_y, x, r, Z, 38)) lay.push_round_rect(sat(x + 4), sat(r), sat(Z - 8), 38, 6, mix_colour(pal.panel, c, 0.1));
            std::int64_t tx = x + 14;
            if (with_icons) {
                if (i < icons.size() && !icons[i].empty()) push_icon(lay.items, sat(x + 14), sat(r + 11), 16, icons[i], c);
                tx = x + 40;
            }
            bool cut = false;
            lay.push_text_fit(items[i], sat(tx), sat(r + (36 - line_height(f)) / 2), sat(x + Z - tx - 14), f, c, nullptr, cut);
            // The row carries its index rather than its label, so two items with the same text
            // stay distinct.
            st.menu_rows.push_back({sat(x), sat(r), sat(Z), 38, std::to_string(i)});
        }
        r += 38;
    }
    st.menu_rect = {sat(x), sat(y), sat(Z), sat(M)};
}

void select_list(Layout& lay, const HitBox& a, const std::string& name) {
    Runtime::Impl& st = *lay.rt.impl;
    const Palette& pal = current_palette();
    const Widget& w = *a.widget;
    const std::int64_t W = lay.pane_w, H = lay.pane_h;
    const std::vector<std::string> options = split_list(lay.opt_text(w, "options", lay.label_text(w)), false);
    // A field without an entry reads as empty text, so no non-empty option is ticked.
    const auto fi = st.fields.find(name);
    const std::string current = fi == st.fields.end() ? std::string() : fi->second;
    const std::int64_t C = static_cast<std::int64_t>(options.size()) * 40 + 8;
    bool down = true;
    std::int64_t M = 0;
    // 48 is one row of 40 and the margins of 4 above and below.
    place_list(H, a, C, 48, down, M);
    const std::int64_t Z = std::max<std::int64_t>(160, a.w);
    const std::int64_t x = std::clamp<std::int64_t>(a.x, 8, std::max<std::int64_t>(8, W - Z - 8));
    const std::int64_t y = down ? std::int64_t{a.y} + a.h + 4 : std::int64_t{a.y} - M - 4;
    st.menu_scroll_max = sat(std::max<std::int64_t>(0, C - M));
    st.menu_scroll = std::clamp(st.menu_scroll, 0, st.menu_scroll_max);
    list_frame(lay, sat(x), sat(y), sat(Z), sat(M));
    const FontKey f = ui_font(14, false, false);
    for (std::size_t i = 0; i < options.size(); ++i) {
        // Each row's place comes from its index, so rows outside the frame can be skipped without
        // keeping a running position.
        const std::int64_t r = y + 40 * static_cast<std::int64_t>(i) - st.menu_scroll + 4;
        if (r < y || r + 40 > y + M) continue;
        std::uint32_t tc = pal.ink;
        if (options[i] == current) {
            lay.push_round_rect(sat(x + 4), sat(r), sat(Z - 8), 40, 6, faint(pal.accent));
            tc = pal.accent;
            push_icon(lay.items, sat(x + Z - 30), sat(r + 12), 16, "check", pal.accent);
        }
        bool cut = false;
        // The text begins at 14 and may run to Z - 34, which leaves 4 before the tick at Z - 30.
        // The same width is used for rows without a tick.
        lay.push_text_fit(options[i], sat(x + 14), sat(r + (38 - line_height(f)) / 2), sat(Z - 48), f, tc, nullptr, cut);
        st.menu_rows.push_back({sat(x), sat(r), sat(Z), 40, options[i]});
    }
    st.menu_rect = {sat(x), sat(y), sat(Z), sat(M)};
}

// ------------------------------------------------------------ calendar

void calendar(Layout& lay, const HitBox& a, const std::string& name) {
    Runtime::Impl& st = *lay.rt.impl;
    const Palette& pal = current_palette();
    const Widget& w = *a.widget;
    const std::int64_t W = lay.pane_w, H = lay.pane_h;
    const bool range = lay.opt_text(w, "mode", kNone) == "range";
    const std::string lo = lay.opt_text(w, "min", kNone), hi = lay.opt_text(w, "max", kNone);
    const auto fi = st.fields.find(name);
    const std::string value = fi == st.fields.end() ? std::string() : fi->second;
    std::string start, end;
    // While picker_range_start is set it takes the place of the stored value as both ends, so one
    // day shows as selected and no band is drawn.
    if (!st.picker_range_start.empty()) {
        start = end = st.picker_range_start;
    } else if (range) {
        // "A..B" splits into A and B. Without the dots substr takes the whole value, and the range
        // is that single day.
        const std::size_t dots = value.find("..");
        start = value.substr(0, dots);
        end = dots == std::string::npos ? start : value.substr(dots + 2);
    } else {
        start = end = value;
    }
    // A month the input code never set (or set out of range) opens at the
    // selection, else today, rather than indexing past the month tables.
    if (st.picker_month < 1 || st.picker_month > 12) {
        int yy = 0, mm = 0, dd = 0;
        if (!parse_date(start, yy, mm, dd)) parse_date(today_text(), yy, mm, dd);
        st.picker_year = yy;
        st.picker_month = mm;
    }
    const int year = st.picker_year, month = st.picker_month;

    const std::int64_t below = H - a.y - a.h;
    // 318 is the calendar's 310, the gap of 4 and 4 to spare. The calendar is not shrunk as the
    // lists are: where neither side has room, y stops at 8 and it may cover its anchor.
    const bool down = !(below < 318 && below - 8 < std::int64_t{a.y} - 8);
    const std::int64_t x = std::clamp<std::int64_t>(a.x, 8, std::max<std::int64_t>(8, W - 294));
    const std::int64_t y = down ? std::int64_t{a.y} + a.h + 4 : std::max<std::int64_t>(8, std::int64_t{a.y} - 314);
    // Anchors far outside the pane keep the cell arithmetic in range.
    const std::int32_t X = sat(x), Y = static_cast<std::int32_t>(std::clamp<std::int64_t>(y, -(1 << 28), 1 << 28));
    push_halo(lay.items, X, Y, 286, 310, 10);
    lay.push_round_rect(X, Y, 286, 310, 10, pal.panel);
    lay.push_round_outline(X, Y, 286, 310, 10, pal.line_strong);

    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    bool cut = false;
    const FontKey title_font = ui_font(14, true, false);
    const std::string title = std::string(kMonths[month - 1]) + " " + std::to_string(year);
    const std::int32_t tw = text_width(title, title_font);
    lay.push_text_fit(title, X + (286 - tw) / 2, Y + 6 + (38 - line_height(title_font)) / 2, tw, title_font, pal.ink,
                      nullptr, cut);
    push_icon(lay.items, X + 16, Y + 16, 18, "left", pal.dim);
    push_icon(lay.items, X + 252, Y + 16, 18, "right", pal.dim);
    // The arrows share the cell list with the days, told apart by the texts "prev" and "next".
    // Their boxes are larger than the 18-wide icons, to be easier to hit.
    st.picker_cells.push_back({X + 10, Y + 10, 32, 30, "prev"});
    st.picker_cells.push_back({X + 244, Y + 10, 32, 30, "next"});

    static const char* const kDays[] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
    const FontKey head = ui_font(11, true, false);
    // Seven columns of 38 and a margin of 10 on either side make up the width of 286.
    for (int c = 0; c < 7; ++c) {
        const std::int32_t hw = text_width(kDays[c], head);
        lay.push_text_fit(kDays[c], X + 38 * c + (38 - hw) / 2 + 10, Y + 44, hw, head, pal.dim, nullptr, cut);
    }

    const int dow = first_weekday(year, month);
    const int days = days_in_month(year, month);
    const std::string today = today_text();
    const FontKey day_font = ui_font(13, false, false);
    // Sorting the ends lets a range given backwards still show its band. Dates are compared as
    // text here and against the limits below, so this relies on all of them being in a form whose
    // text order is date order.
    const std::string band_lo = std::min(start, end), band_hi = std::max(start, end);
    for (int d = 1; d <= days; ++d) {
        // In a month that begins on a Wednesday, dow is 3: day 1 has i = 3, the fourth column of
        // the first row, and day 5 has i = 7, the first column of the second. The largest i is 36,
        // so six rows are enough, ending at 300 of 310.
        const int i = dow - 1 + d;
        const std::int32_t cx = X + (i % 7) * 38 + 10, cy = Y + (i / 7) * 38 + 72;
        const std::string date = date_text(year, month, d);
        // Both limits are themselves allowed days, and an empty limit leaves that side open.
        const bool disabled = (!lo.empty() && date < lo) || (!hi.empty() && date > hi);
        const bool selected = !start.empty() && (date == start || date == end);
        if (!selected && !start.empty() && start != end && band_lo < date && date < band_hi)
            lay.push_round_rect(cx + 2, cy + 3, 34, 32, 6, faint(pal.accent));
        if (selected) lay.push_round_rect(cx + 3, cy + 3, 32, 32, 16, pal.accent);
        else if (date == today) lay.push_round_outline(cx + 3, cy + 3, 32, 32, 16, pal.accent);
        const std::string num = std::to_string(d);
        const std::int32_t nw = text_width(num, day_font);
        lay.push_text_fit(num, cx + (38 - nw) / 2, cy + (36 - line_height(day_font)) / 2, nw, day_font,
                          selected ? pal.accent_ink : disabled ? pal.line_strong : pal.ink, a.widget, cut);
        // A disabled day is drawn but gets no cell, so a tap on it matches nothing.
        if (!disabled) st.picker_cells.push_back({cx, cy, 38, 38, date});
    }
    st.picker_rect = {X, Y, 286, 310};
}

}  // namespace

int first_weekday(int year, int month) {
    static const int T[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // A month out of range counts as January or December instead of reading past the table.
    const int m = std::clamp(month, 1, 12);
    // January and February count as the end of the year before, so that a leap day falls after
    // them. For March 2024 the sum is 2024 + 506 - 20 + 5 + 2 + 1 = 2518, which leaves 5, a
    // Friday.
    const long long y = m < 3 ? year - 1LL : year;
    // Floor divisions, so years before 1 stay on the same cycle.
    auto fdiv = [](long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    const long long v = y + fdiv(y, 4) - fdiv(y, 100) + fdiv(y, 400) + T[m - 1] + 1;
    // The remainder of a negative number is negative in C++, so 7 is added and the remainder taken
    // again: -3 becomes 4.
    return static_cast<int>(((v % 7) + 7) % 7);
}

int days_in_month(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int m = std::clamp(month, 1, 12);
    // 2000 is a leap year and 1900 is not. Comparing remainders with zero holds for negative years
    // too.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

void layout_overlays(Layout& lay, const std::vector<const Widget*>& flyouts) {
    Runtime::Impl& st = *lay.rt.impl;
    // The flyout must come first: its widgets add their boxes to lay.hits, where the searches
    // below look for the anchor of a menu or picker inside it. The call is made without a flyout
    // too, as that resets its scroll and start time.
    flyout(lay, flyouts.empty() ? nullptr : flyouts.back());

    st.menu_rows.clear();
    st.menu_rect = {};
    if (!st.open_menu.empty()) {
        const HitBox* a = find_anchor(lay.hits, st.open_menu, {"select", "dropdown", "menu"});
        if (!a) {
            // The anchor is gone from this pass, so the menu closes for good rather than coming
            // back when the widget does.
            st.open_menu.clear();
        } else {
            // The anchor lives in the hit list, which the list's own text
            // boxes grow: work on a copy.
            const HitBox anchor = *a;
            if (anchor.widget->kind == "menu") menu_list(lay, anchor);
            else select_list(lay, anchor, st.open_menu);
        }
    }

    st.picker_cells.clear();
    st.picker_rect = {};
    if (!st.open_picker.empty()) {
        const HitBox* a = find_anchor(lay.hits, st.open_picker, {"datepicker"});
        if (!a) {
            st.open_picker.clear();
            // A range of which just the start was chosen goes with the picker, or the next one
            // opened would show it as its own selection.
            st.picker_range_start.clear();
        } else {
            const HitBox anchor = *a;
            calendar(lay, anchor, st.open_picker);
        }
    }
}

}  // namespace ovex::userland::face
