/*
 * Lays out the widgets made mainly of words: paragraphs, editable fields, lists, trees and tag
 * chips. register_text_kinds ties the kind names to the layout functions, which read options from
 * the widget, push rectangles and text into the Layout and answer the height used. Shared state
 * comes through lay.rt.impl: the selected text, the field being edited, the mouse position and the
 * expression locals. layout_list changes those locals for an item and must put them back before
 * the next. Lists record no box for the widget, and text does so only when it is selectable.
 */
#include "ui/face/kinds_text.h"

#include <algorithm>
#include <cmath>

#include "ui/face/hits.h"
#include "ui/face/paint_routines.h"
#include "ui/face/theme.h"

namespace ovex::userland::face {

namespace {

const std::string kNone;
const char* const kDash = "\xE2\x80\x94";

// The colour is adjusted against the panel first and the page background second, as text may sit
// on either. The second adjustment has the last word.
std::uint32_t readable_text_colour(Layout& lay, const Widget& w, std::uint32_t base) {
    const Palette& pal = current_palette();
    return readable_colour(readable_colour(lay.widget_colour(w, base), pal.panel), pal.bg);
}

// An empty string counts as blank. Carriage returns do not count as white space here.
bool blank(const std::string& t) {
    for (char c : t) {
        if (c != ' ' && c != '\t' && c != '\n') return false;
    }
    return true;
}

}  // namespace

// ------------------------------------------------------------------- text

std::int32_t layout_text(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t, std::uint32_t) {
    const Palette& pal = current_palette();
    const std::string t = lay.label_text(w);
    const bool heading = w.kind == "heading", label = w.kind == "label";
    const std::int32_t s = opt_int(w, "size", heading ? 22 : label ? 12 : 15);
    const bool b = has_flag(w, "bold") || heading, m = has_flag(w, "mono");
    const FontKey font = ui_font(s, b, m);
    const std::uint32_t c = readable_text_colour(lay, w, has_flag(w, "dim") || label ? pal.dim : pal.ink);
    const bool selectable = has_flag(w, "select") && !t.empty();
    const std::int32_t tw = selectable ? text_width(t, font) : 0;
    // Selection is matched by text, not by widget, so two selectable widgets with the same words
    // light up together. The highlight is pushed first so that it lies behind the words.
    if (selectable && lay.rt.impl->selected_text == t)
        lay.push_rect(x - 2, y, std::min(tw, width) + 4, line_height(font) + 2, mix_colour(pal.bg, pal.accent, 0.35));
    // Limits the paragraph to between 1 and 40 lines: 0 becomes 1 and 100 becomes 40.
    const int n = std::clamp(opt_int(w, "lines", 40), 1, 40);
    std::int32_t h = lay.wrap_paragraph(t, x, y, width, font, c, &w, align_code(w), n);
    // An empty paragraph still takes one line of the plain face.
    if (h < 1 || blank(t)) h = line_height(ui_font(s, b, false)) + 2;
    // The box hugs short text: 50 pixels of words in a width of 300 give a box of 54, so the blank
    // space beside them is not part of it.
    if (selectable) record_widget_box(lay.hits, w, x, y, std::min(tw + 4, width), h, t);
    return h;
}

// --------------------------------------------------------------- editable

std::int32_t layout_editable(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                             std::int32_t, std::uint32_t) {
    Runtime& rt = lay.rt;
    Runtime::Impl& st = *rt.impl;
    const Palette& pal = current_palette();
    const std::string& k = widget_key(w);
    const FontKey f = ui_font(opt_int(w, "size", 15), has_flag(w, "bold"), has_flag(w, "mono"));
    const std::int32_t lh = line_height(f), H = lh + 12;
    bool cut = false;
    // Both must name this widget. If focus moves elsewhere the field is drawn as plain text,
    // though st.editing may still hold its key; nothing is reset here.
    if (!k.empty() && st.editing == k && rt.focus == k) {
        // The frame reaches 7 pixels past both sides while the text stays at x and y + 5, as in
        // the plain state. Entering or leaving editing therefore does not shift the words or
        // change the height.
        lay.push_round_rect(x - 7, y, width + 14, H, 8, pal.field);
        lay.push_round_outline(x - 7, y, width + 14, H, 8, pal.accent);
        const std::string& v = st.fields[k];
        if (v.empty()) lay.push_text_fit(lay.opt_text(w, "placeholder", kNone), x, y + 5, width, f, pal.dim, &w, cut);
        else lay.push_text_fit(v, x, y + 5, width, f, pal.ink, &w, cut);
        // The caret shows for part of the phase, which makes it blink. Its position is capped near
        // the right edge: in a width of 200, a value 260 wide puts it at x + 199.
        if (lay.phase < 0.6) lay.push_rect(x + std::min(text_width(v, f), width - 2) + 1, y + 5, 2, lh + 2, pal.accent);
    } else {
        const std::string l = lay.label_text(w);
        // Remembers where the next item will land, so the width of the text as placed can be read
        // back below. If nothing was pushed, the width counts as 0.
        const std::size_t at = lay.items.size();
        if (l.empty()) lay.push_text_fit(kDash, x, y + 5, width, f, pal.dim, &w, cut);
        else lay.push_text_fit(l, x, y + 5, width, f, readable_text_colour(lay, w, has_flag(w, "dim") ? pal.dim : pal.ink), &w, cut);
        const std::int32_t tw = lay.items.size() > at ? lay.items[at].w : 0;
        // Widened to 64 bits so that x + width and y + H cannot overflow in the hover test. The
        // right and bottom edges are outside.
        const std::int64_t px = st.mouse_x, py = st.mouse_y;
        if (x <= px && px < std::int64_t{x} + width && y <= py && py < std::int64_t{y} + H) {
            const std::int32_t u = std::min(tw, width);
            lay.push_rect(x, y + H - 3, u, 1, mix_colour(pal.edge, pal.accent, 0.7));
            push_icon(lay.items, x + u + 5, y + (lh - 2) / 2, 14, "edit", pal.dim);
        }
    }
    lay.widget_box(w, x, y, width, H);
    return H;
}

// ------------------------------------------------------------------- list

std::int32_t layout_list(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t, std::uint32_t) {
    Runtime::Impl& st = *lay.rt.impl;
    const Palette& pal = current_palette();
    Value data;
    // The first word is an expression for the items. A parse error is reported and leaves data
    // unset, so the widget then shows its empty text.
    if (!w.words.empty()) {
        auto [expr, error] = parse_expr(w.words[0]);
        if (!error.empty()) lay.ev.report("list: " + error);
        else if (expr) data = lay.ev.eval(expr);
    }
    // Static, so the reference below stays valid when data holds no list.
    static const Value::List kNoItems;
    const Value::List& items = data.tag == Value::kList && data.list ? *data.list : kNoItems;
    const std::int32_t r = opt_int(w, "rows", 10);
    const FontKey f = ui_font(opt_int(w, "size", 15), false, has_flag(w, "mono"));
    const std::int32_t lh = line_height(f);
    std::shared_ptr<Expr> templ;
    if (!w.label.empty()) {
        // The label is parsed once as a quoted string expression and evaluated per item against
        // the locals. If it does not parse, templ stays null and the items show their own text.
        auto [expr, error] = parse_expr("\"" + w.label + "\"");
        if (error.empty()) templ = expr;
    }
    const TextMap<Value> saved = st.locals;
    std::int64_t ry = y;
    bool cut = false;
    for (std::size_t i = 0; i < items.size() && static_cast<std::int64_t>(i) < r; ++i) {
        const Value& item = items[i];
        // Later writes win: a record field called "it" hides the whole item, and the "when" and
        // "ago" made from "_t" replace fields of those names. In the table the record's own fields
        // win instead.
        st.locals["it"] = item;
        if (item.tag == Value::kRecord && item.record) {
            for (const auto& [name, v] : *item.record) st.locals[name] = v;
            if (const Value* t = item.field("_t")) {
                st.locals["when"] = lay.ev.call_builtin("time", {*t});
                st.locals["ago"] = lay.ev.call_builtin("ago", {*t});
            }
        }
        const std::string text = templ ? lay.ev.eval(templ).to_text() : item.to_text();
        // Puts the locals back before the next item. Otherwise, after {name, note}, a record with
        // just a name would still see the previous note.
        st.locals = saved;
        const std::int32_t top = static_cast<std::int32_t>(ry);
        if (i % 2 == 1) lay.push_rect(x, top, width, lh + 10, pal.zebra);
        lay.push_text_fit(text, x + 10, top + 4, width - 20, f, pal.ink, &w, cut);
        ry += lh + 10;
    }
    st.locals = saved;
    if (items.empty()) {
        ry += lay.push_text_fit(lay.opt_text(w, "empty", "nothing here yet"), x + 10, static_cast<std::int32_t>(ry) + 4,
                                width - 20, ui_font(14, false, false), pal.dim, &w, cut) +
              8;
    }
    // The check on r comes first because a negative limit cast to size_t would be huge. A limit of
    // 0 draws no items and, for 12 of them, says "+ 12 more"; a negative one draws neither.
    if (r >= 0 && items.size() > static_cast<std::size_t>(r)) {
        const std::string more = "+ " + std::to_string(items.size() - static_cast<std::size_t>(r)) + " more";
        ry += lay.push_text_fit(more, x + 10, static_cast<std::int32_t>(ry) + 4, width - 20, ui_font(12, false, false),
                                pal.dim, &w, cut) +
              6;
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(ry - y, kOptIntLimit));
}

// ------------------------------------------------------------------- tree

std::int32_t layout_tree(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t, std::uint32_t) {
    const Palette& pal = current_palette();
    struct Row {
        std::string text;
        std::int32_t depth;
    };
    std::vector<Row> rows;
    // Depths beyond any screen's width are held so positions stay in range.
    auto clamp_depth = [](double d) {
        // Infinities and NaN become depth 0, since converting them to an integer is undefined.
        // Other values are cut towards zero, so 2.9 gives 2.
        if (!std::isfinite(d)) return 0;
        return static_cast<std::int32_t>(std::clamp(std::trunc(d), -10000.0, 10000.0));
    };
    // A list in "data", or else in "items", gives the rows. Records supply their text from "label"
    // or "name" and their depth from "depth" or "level". Anything but a list goes to the
    // comma-separated form below.
    Value data = lay.opt_value(w, "data");
    if (data.is_nil()) data = lay.opt_value(w, "items");
    if (data.tag == Value::kList) {
        for (const Value& e : data.items()) {
            if (e.tag == Value::kRecord) {
                const Value* label = e.field("label");
                if (!label) label = e.field("name");
                const Value* depth = e.field("depth");
                if (!depth) depth = e.field("level");
                rows.push_back({label ? label->to_text() : e.to_text(), depth ? clamp_depth(depth->to_number()) : 0});
            } else {
                rows.push_back({e.to_text(), 0});
            }
        }
    } else {
        const std::string text = lay.opt_text(w, "items", lay.label_text(w));
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = text.find(',', from);
            const std::string item =
                trim(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            if (!item.empty()) {
                // Leading marks give the depth: "src,-ui,--face" yields 0, 1 and 2. A space after
                // a dash counts too, so "- ui" has depth 2, while blanks before the first mark
                // were already trimmed.
                std::size_t d = 0;
                while (d < item.size() && (item[d] == '-' || item[d] == ' ' || item[d] == '/')) ++d;
                rows.push_back({item.substr(d), clamp_depth(static_cast<double>(d))});
            }
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    }
    const FontKey f = ui_font(13, false, false);
    bool cut = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const std::int64_t top = std::int64_t{y} + 4 + 24 * static_cast<std::int64_t>(i);
        // Stops before the row position is narrowed to 32 bits, however many rows there are.
        if (top > kOptIntLimit) break;
        // One level indents by 16 pixels: at depth 2 the text starts 40 pixels in and has width -
        // 48 left, which keeps 8 free on the right.
        lay.push_text_fit((row.depth < 1 ? "> " : "|- ") + row.text, x + 16 * row.depth + 8,
                          static_cast<std::int32_t>(top), width - 16 * row.depth - 16, f, pal.ink, &w, cut);
    }
    const std::int32_t H = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(24 * static_cast<std::int64_t>(rows.size()), 24, kOptIntLimit));
    lay.widget_box(w, x, y, width, H);
    return H;
}

// ------------------------------------------------------------------- tags

std::int32_t layout_tags(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t, std::uint32_t) {
    const Palette& pal = current_palette();
    std::vector<std::string> items;
    Value data = lay.opt_value(w, "data");
    if (data.is_nil()) data = lay.opt_value(w, "options");
    const std::string L = lay.label_text(w);
    if (data.tag == Value::kList) {
        for (const Value& e : data.items()) items.push_back(e.to_text());
    } else {
        // Text sources are tried in order: "options", "items", then the label.
        items = split_list(lay.opt_text(w, "options", lay.opt_text(w, "items", L)), false);
    }
    // Also covers an empty list in "data": the label then becomes a single chip.
    if (items.empty() && !L.empty()) items.push_back(L);
    const std::uint32_t c = lay.widget_colour(w, pal.accent);
    const std::uint32_t fill = (c & 0x00FFFFFFu) | 0x22000000u;
    const FontKey f = ui_font(12, true, false);
    std::int64_t cx = x, cy = y, H = 24;
    bool cut = false;
    for (const std::string& item : items) {
        const std::int32_t tw = text_width(item, f);
        // A chip that would cross the right edge moves down a line, unless it is the first on its
        // line, where moving would just leave an empty line. In a width of 200, chips with 60
        // pixels of text are 76 wide and start at 0 and 84; the third would end at 244, so it
        // wraps and the height grows to 54.
        if (std::int64_t{x} + width < cx + tw + 16 && cx > x) {
            cy += 30;
            H += 30;
            cx = x;
        }
        if (cy > kOptIntLimit) break;
        const auto px = static_cast<std::int32_t>(cx), py = static_cast<std::int32_t>(cy);
        lay.push_round_rect(px, py, tw + 16, 24, 12, fill);
        lay.push_round_outline(px, py, tw + 16, 24, 12, c);
        lay.push_text_fit(item, px + 8, py + 4, tw, f, pal.ink, &w, cut);
        // 16 pixels of padding inside the chip plus a gap of 8 before the next.
        cx += tw + 24;
    }
    const auto Hh = static_cast<std::int32_t>(std::min<std::int64_t>(H, kOptIntLimit));
    lay.widget_box(w, x, y, width, Hh);
    return Hh;
}

// The three kinds sharing layout_text are told apart there by w.kind, so "label" and "heading"
// must match the names it tests. The other shared names are plain aliases.
void register_text_kinds() {
    for (const char* k : {"text", "label", "heading"}) set_kind_layout(k, layout_text);
    set_kind_layout("editable", layout_editable);
    set_kind_layout("list", layout_list);
    set_kind_layout("tree", layout_tree);
    set_kind_layout("treeview", layout_tree);
    for (const char* k : {"tag", "tags", "chips"}) set_kind_layout(k, layout_tags);
}

}  // namespace ovex::userland::face
