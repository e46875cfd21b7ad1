/*
 * Lays out text fields, file boxes, code editors and paint canvases, and registers those layouts
 * under their kind names. A layout reads the widget's options, pushes draw items and hit boxes
 * into the Layout, and returns the height it used. What must outlast a pass sits in the runtime
 * under the widget's key: field texts, revealed passwords and an editor's lines, cursor and
 * scroll. The editor also updates that state while laying out, loading its file and scrolling to
 * the cursor before it draws rows. The canvas draws only its background here and queues its shapes
 * as paint commands on the runtime.
 */
#include "ui/face/kinds_fields.h"

#include <algorithm>
#include <cstdlib>

#include "ui/face/code_tokens.h"
#include "ui/face/paint_routines.h"
#include "ui/face/theme.h"

namespace ovex::userland::face {

namespace {

const std::string kNone;
// One character in three bytes of UTF-8, which the reserve for a masked password counts on.
const char* const kBullet = "\xE2\x80\xA2";

// True for the second and later bytes of a UTF-8 character, whose top bits are 10. Cutting in
// front of such a byte would split a character.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts the bytes that start a character, so a two-byte "é" counts once.
std::size_t code_points(const std::string& s) {
    std::size_t n = 0;
    for (char c : s) n += continuation(c) ? 0 : 1;
    return n;
}

// The field's text as the box can show it: at most 4 aw + 64 bytes, and
// while focused only the end that fits, so the caret stays in sight.
std::string visible_field_text(std::string s, std::int32_t aw, bool focused, const FontKey& f) {
    // The test also protects the cast: a negative width would turn into a huge unsigned number.
    if (aw > 0) {
        const std::size_t keep = 4 * static_cast<std::size_t>(aw) + 64;
        if (s.size() > keep) {
            // Cuts from the front, then moves on to the start of a character so the rest remains
            // valid text. With aw 100, a text of 500 bytes loses its first 36. This bounds what
            // has to be measured.
            std::size_t cut = s.size() - keep;
            while (cut < s.size() && continuation(s[cut])) ++cut;
            s.erase(0, cut);
        }
    }
    if (focused && s.size() > 1 && text_width(s, f) > aw) {
        // Byte positions where a character may begin, so the search can cut only between
        // characters.
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (!continuation(s[i])) starts.push_back(i);
        }
        // The rest of the text only narrows as its front goes, so the
        // first start that fits is found by bisection.
        std::size_t lo = 0, hi = starts.size() - 1;
        // Ends on the earliest start whose remainder fits. If none fits it ends on the last
        // character, so the box still shows something.
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (text_width(s.substr(starts[mid]), f) <= aw) hi = mid;
            else lo = mid + 1;
        }
        s.erase(0, starts[lo]);
    }
    return s;
}

// At least 1, also for 0; 9 gives 1, 10 gives 2 and 1234 gives 4. It sizes the editor's gutter.
std::int32_t decimal_digits(std::size_t n) {
    std::int32_t d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

// There is always at least one line, even for empty text, and a final newline leaves an empty last
// line: "a\n" gives "a" and "". Carriage returns are dropped, so Windows line ends leave no stray
// characters.
std::vector<std::string> split_file_lines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\n') lines.emplace_back();
        else if (c != '\r') lines.back() += c;
    }
    return lines;
}

}  // namespace

// Pushes one run of text and a hit box of the same size, and returns the run's width so the caller
// can place the next one. Nothing is shortened here, so the caller must check the room. Empty text
// pushes nothing and takes no width.
std::int32_t push_text_token(Layout& lay, const std::string& text, std::int32_t x, std::int32_t y,
                             const FontKey& font, std::uint32_t colour, const Widget* widget) {
    if (text.empty()) return 0;
    DrawItem d;
    d.kind = 4;
    d.x = x;
    d.y = y;
    d.w = text_width(text, font);
    d.h = line_height(font) + 2;
    d.colour = colour;
    d.text = text;
    d.font = font;
    HitBox hb;
    hb.widget = widget;
    hb.x = x;
    hb.y = y;
    hb.w = d.w;
    hb.h = d.h;
    hb.id = text;
    hb.number = static_cast<std::int32_t>(font.size);
    const std::int32_t w = d.w;
    lay.items.push_back(std::move(d));
    lay.hits.push_back(std::move(hb));
    return w;
}

// ------------------------------------------------------------------ field

std::int32_t layout_field(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                          std::int32_t, std::uint32_t) {
    Runtime& rt = lay.rt;
    Runtime::Impl& st = *rt.impl;
    const Palette& pal = current_palette();
    const std::string& k = widget_key(w);
    // A field without a key cannot have the focus; otherwise it would match an empty focus.
    const bool fo = !k.empty() && rt.focus == k;
    // The caret blinks: it is drawn for the first 0.6 of the phase and left out for the rest.
    const bool caret = fo && lay.phase < 0.6;
    const std::int32_t h = opt_int(w, "height", 38), r = opt_int(w, "radius", 6);
    const std::string bg = lay.opt_text(w, "background", kNone);
    const std::uint32_t b = bg.empty() ? pal.field : colour_by_name(bg, pal.field);
    const bool border = lay.opt_text(w, "border", kNone) != "none";
    // Kept as a function because a field of several lines learns its height only after wrapping.
    // It has to run before any text is pushed, or it would cover the text. The radius is held to
    // half the height.
    auto box = [&](std::int32_t H) {
        const std::int32_t rr = std::min(H / 2, r);
        lay.push_round_rect(x, y, width, H, rr, b);
        if (border) lay.push_round_outline(x, y, width, H, rr, fo ? pal.accent : pal.line_strong);
        lay.widget_box(w, x, y, width, H);
    };
    const std::int32_t n = std::clamp(opt_int(w, "lines", 1), 1, 20);
    // Narrow fields drop the clear icon to leave room for the text.
    const bool cl = !(has_flag(w, "noclear") || width < 96);
    const FontKey f = ui_font(16, false, has_flag(w, "mono"));
    const std::int32_t lh = line_height(f);
    std::string t;
    if (!k.empty()) {
        if (auto it = st.fields.find(k); it != st.fields.end()) t = it->second;
    }
    const bool pw = has_flag(w, "password");
    bool cut = false;
    // Passwords always take the single-line path below, where the masking is done. Empty fields go
    // there as well, for the placeholder.
    if (n >= 2 && !pw && !t.empty()) {
        const std::int32_t ww = std::max(16, width - (cl ? 24 : 0) - 24);
        std::vector<std::string> lines = wrap_lines(t, f, ww);
        // Keeps the last lines rather than the first, so the end of the text, where the caret
        // stands, stays visible.
        if (lines.size() > static_cast<std::size_t>(n)) lines.erase(lines.begin(), lines.end() - n);
        const std::int32_t L2 = lh + 2;
        const std::int32_t count = static_cast<std::int32_t>(lines.size());
        // The height option covers the first line, and each further line adds one row: with h 38,
        // rows of 20 and three lines the box is 78 high.
        const std::int32_t H = std::max(h, h + L2 * (count - 1));
        box(H);
        const std::int32_t top = y + (h - L2) / 2;
        for (std::int32_t i = 0; i < count; ++i)
            lay.push_text_fit(lines[static_cast<std::size_t>(i)], x + 12, top + i * L2, ww, f, pal.ink, &w, cut);
        if (caret) {
            const std::int32_t last_top = top + (count - 1) * L2;
            // The caret goes after the last line's text and is centred on that row, though its
            // height of h - 16 may differ from the row's.
            lay.push_rect(x + text_width(lines.back(), f) + 13, last_top + (L2 - h + 16) / 2, 2, h - 16, pal.accent);
        }
        if (cl) push_icon(lay.items, x + width - 26, y + (h - 16) / 2, 16, "close", pal.dim);
        return H;
    }
    box(h);
    const std::int32_t text_y = y + (h - lh - 2) / 2;
    // An empty field shows its placeholder, or its label if it has none, and no icons, as there is
    // nothing to clear or reveal.
    if (t.empty()) {
        const std::string ph = lay.opt_text(w, "placeholder", lay.label_text(w));
        lay.push_text_fit(ph, x + 12, text_y, width - 24, f, pal.dim, &w, cut);
        if (caret) lay.push_rect(x + 12, y + 8, 2, h - 16, pal.accent);
        return h;
    }
    std::string s = t;
    const bool shown = st.revealed.count(k) != 0;
    const bool rv = pw && width > 131;
    if (pw && !shown) {
        s.clear();
        // One bullet for each character rather than each byte, so the mask does not grow with
        // accented letters.
        const std::size_t cps = code_points(t);
        s.reserve(cps * 3);
        for (std::size_t i = 0; i < cps; ++i) s += kBullet;
    }
    // Room left for the text after padding and icons. For a password field 300 wide this is 300 -
    // 24 - 36 - 24 = 216 with the clear icon and 300 - 24 - 24 = 252 without it.
    const std::int32_t aw = width - (cl ? 24 : 0) - (rv ? (cl ? 36 : 24) : 0) - 24;
    s = visible_field_text(std::move(s), aw, fo, f);
    const std::int32_t sw = text_width(s, f);
    // The highlight goes in before the text so that it lies behind it, reaching 2 past the text on
    // either side.
    if (fo && st.selected_field == k)
        lay.push_rect(x + 10, y + 6, std::min(sw, aw) + 4, h - 12, mix_colour(b, pal.accent, 0.35));
    lay.push_text_fit(s, x + 12, text_y, aw, f, pal.ink, &w, cut);
    if (caret) lay.push_rect(x + sw + 13, y + 8, 2, h - 16, pal.accent);
    if (cl) push_icon(lay.items, x + width - 26, y + (h - 16) / 2, 16, "close", pal.dim);
    // The eye moves 36 to the left when the clear icon holds the right edge.
    if (rv) push_icon(lay.items, x + width - (cl ? 36 : 0) - 27, y + (h - 18) / 2, 18, shown ? "eye_off" : "eye", pal.dim);
    return h;
}

// ------------------------------------------------------------------- file

std::int32_t layout_file(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t, std::uint32_t) {
    const Palette& pal = current_palette();
    std::string l = lay.label_text(w);
    if (l.empty()) l = lay.opt_text(w, "label", "Choose file");
    // Used twice below, to count the wrapped lines and to draw them. Both uses need the same font
    // and width, or the box height would not match the text.
    static const std::string m =
        "Choosing a file isn't available in this window - open this pane in a browser.";
    const std::int32_t mw = std::max(16, width - 24);
    const FontKey title = ui_font(14, true, false), body = ui_font(12, false, false);
    const std::int32_t l14 = line_height(title), l12 = line_height(body);
    const std::int32_t c = static_cast<std::int32_t>(wrap_lines(m, body, mw).size());
    // The 30 is the 16 the message starts below the title's line height plus 14 under it. Two
    // lines at a line height of 15 and a title of 17 give 34 + 17 + 30 = 81.
    const std::int32_t H = c * (l12 + 2) + l14 + 30;
    lay.push_round_rect(x, y, width, H, 10, pal.field);
    lay.push_round_outline(x, y, width, H, 10, pal.line_strong);
    lay.widget_box(w, x, y, width, H);
    bool cut = false;
    lay.push_text_fit(l, x + 12, y + 12, mw, title, pal.dim, &w, cut);
    lay.wrap_paragraph(m, x + 12, y + l14 + 16, mw, body, pal.dim, &w, 0, 4);
    return H;
}

// ----------------------------------------------------------------- editor

std::int32_t layout_editor(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                           std::int32_t avail, std::uint32_t) {
    Runtime& rt = lay.rt;
    Runtime::Impl& st = *rt.impl;
    const Palette& pal = current_palette();
    const std::string& k = widget_key(w);
    // Created on the first pass and kept between passes; E is a reference, so every change below
    // is lasting.
    EditorState& E = st.editors[k];
    E.name = k;
    const bool fo = !k.empty() && rt.focus == k;

    const std::string p = lay.opt_text(w, "path", kNone);
    // The file is read when the path changes, not on every pass, as E.path then equals p.
    if (!p.empty() && p != E.path && !E.changed) {
        E.path = p;
        // Never over unsaved typing: a changed editor keeps its lines.
        if (rt.host.read_text_file) {
            E.lines = split_file_lines(rt.host.read_text_file(p));
            // Cursor and scroll go back to the start because the old positions may lie beyond the
            // end of the new text.
            E.line = E.column = E.top_line = E.left_column = 0;
            E.changed = 0;
            E.loaded = 1;
        }
    }
    // The editor always has at least one line, so the cursor has a row to stand on even in an
    // empty file.
    if (E.lines.empty()) E.lines.emplace_back();

    std::int32_t h = opt_int(w, "height", 0);
    // Without a usable height, or with "fill", the editor takes all the height on offer.
    if (h < 1 || has_flag(w, "fill")) h = avail;
    const FontKey f = ui_font(15, false, true);
    // The font is monospaced, so the width of one letter stands for every column; the scrolling
    // and the caret below count on that.
    std::int32_t cw = text_width("M", f);
    if (cw < 8) cw = 7;
    const std::int32_t lp = std::max(16, line_height(f) + 5);
    const std::size_t count = E.lines.size();
    const bool numbers = has_flag(w, "line_numbers");
    // The gutter grows with the digits of the last line number: 1234 lines at a character width of
    // 9 give 4 * 9 + 20 = 56. The minimum of 36 serves short files.
    const std::int32_t g = numbers ? std::max(36, cw * decimal_digits(std::max<std::size_t>(1, count)) + 20) : 0;

    lay.push_round_rect(x, y, width, h, 6, 0xFF0D1117u);
    lay.push_round_outline(x, y, width, h, 6, fo ? pal.accent : pal.line_strong);
    lay.widget_box(w, x, y, width, h);
    if (numbers) {
        lay.push_round_rect(x, y, g, h, 6, 0xFF090D12u);
        lay.push_rect(x + g - 1, y, 1, h, 0xFF21262Du);
    }
    const std::int32_t tx = x + g + 8, tw = width - g - 16;
    // Whole rows and columns that fit, with 8 of padding at top and bottom. A height of 300 and
    // rows of 24 give 284 / 24 = 11. The minimums keep a tiny editor usable.
    const std::int32_t R = std::max(1, (h - 16) / lp), C = std::max(10, tw / cw);

    if (E.line < E.top_line) E.top_line = E.line;
    else if (E.line >= E.top_line + R) E.top_line = E.line - R + 1;
    if (E.column < E.left_column) E.left_column = E.column;
    else if (E.column >= E.left_column + C) E.left_column = E.column - C + 1;
    E.top_line = std::max(E.top_line, 0);
    E.left_column = std::max(E.left_column, 0);

    // Keeps the measures this pass draws with. They must stay the ones the rows below are placed
    // by.
    E.x = x;
    E.y = y;
    E.gutter = g;
    E.char_width = cw;
    E.line_height = lp;
    st.editor_views[k] = {width, h, R, C};

    const std::int64_t text_end = std::int64_t{tx} + tw;
    for (std::int32_t r = 0; r < R; ++r) {
        const std::int64_t i = std::int64_t{E.top_line} + r;
        if (i >= static_cast<std::int64_t>(count)) break;
        const std::int32_t ry = y + r * lp + 8;
        const bool cursor_row = i == E.line;
        // Pushed before the row's number and text so that it lies behind both.
        if (fo && cursor_row) lay.push_rect(x + g, y + r * lp + 6, width - g - 1, lp, 0xFF161B22u);
        if (numbers) {
            const std::string num = std::to_string(i + 1);
            push_text_token(lay, num, x + g - text_width(num, f) - 10, ry, f,
                            cursor_row ? (fo ? pal.accent : pal.ink) : pal.dim, &w);
        }
        const std::string& line = E.lines[static_cast<std::size_t>(i)];
        // A line that ends left of the scrolled view has nothing to show; skipping it also keeps
        // the substr start within the line, past which it would throw.
        if (line.size() <= static_cast<std::size_t>(E.left_column)) continue;
        const std::string_view shown =
            std::string_view(line).substr(static_cast<std::size_t>(E.left_column), static_cast<std::size_t>(C));
        std::int64_t cx = tx;
        bool full = false;
        highlight_spans(shown, pal.ink, pal.dim, [&](std::size_t at, std::size_t len, std::uint32_t colour) {
            // The callback cannot stop the highlighter, so this flag makes it ignore the remaining
            // spans once the right edge is reached.
            if (full || cx >= text_end) {
                full = true;
                return;
            }
            cx += push_text_token(lay, std::string(shown.substr(at, len)), static_cast<std::int32_t>(cx), ry, f,
                                  colour, &w);
        });
    }
    // The caret's column within the view. It may equal C, which puts the caret just behind the
    // last visible column.
    const std::int32_t off = E.column - E.left_column;
    if (fo && lay.phase < 0.6 && E.line >= E.top_line && E.line < E.top_line + R && off >= 0 && off <= C)
        lay.push_rect(tx + cw * off, y + (E.line - E.top_line) * lp + 8, 2, lp - 2, pal.accent);
    return h;
}

// ------------------------------------------------------------------ paint

namespace {

// Accepts a word only if all of it is a number: "12" passes, while "12px" and "x+1" do not and go
// on to the expression parser.
bool whole_number(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return false;
    out = v;
    return true;
}

}  // namespace

// Turns the child widgets into paint commands in their own order. Options and expressions are
// worked out here, so the commands carry finished numbers and colours.
std::int32_t layout_paint(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                          std::int32_t avail, std::uint32_t) {
    Runtime& rt = lay.rt;
    Runtime::Impl& st = *rt.impl;
    const Palette& pal = current_palette();
    std::int32_t h = opt_int(w, "height", 0);
    if (h < 1 || has_flag(w, "fill")) h = avail;
    // The canvas rectangle is stored in the runtime, which holds a single one, so the latest
    // canvas laid out sets it.
    st.paint_x = x;
    st.paint_y = y;
    st.paint_width = width;
    st.paint_height = h;
    st.paint_laid_out = 1;
    lay.push_round_rect(x, y, width, h, 6, colour_by_name(w.opt("background", kNone), pal.field));
    lay.widget_box(w, x, y, width, h);
    for (const auto& child : w.children) {
        if (!child) continue;
        const Widget& ch = *child;
        std::string s = ch.kind;
        std::size_t first = 0;
        // A shape can be written as its own kind or as the first word after "paint" or "draw".
        // first then skips the shape's name, so the arguments are numbered alike in both forms.
        if ((s == "paint" || s == "draw") && !ch.words.empty()) {
            s = ch.words[0];
            first = 1;
        }
        // Argument i of the shape as a number, or d if it is missing or does not parse. In "paint
        // circle 10 20", A(1, 0) reads the third word and gives 20. Plain numbers skip the parser;
        // other words are evaluated as expressions.
        auto A = [&](std::size_t i, double d) -> double {
            const std::size_t at = first + i;
            if (at >= ch.words.size()) return d;
            const std::string& a = ch.words[at];
            double v = 0;
            if (whole_number(a, v)) return v;
            auto [expr, error] = parse_expr(a);
            if (!error.empty() || !expr) return d;
            return lay.ev.eval(expr).to_number();
        };
        PaintCmd c = PaintCmd::init();
        c.hit = lay.opt_text(ch, "id", lay.opt_text(ch, "hit", lay.opt_text(ch, "hit_id", kNone)));
        c.action = lay.opt_text(ch, "action", lay.opt_text(ch, "click", kNone));
        const std::string colour = lay.opt_text(ch, "color", kNone);
        c.colour = colour.empty() ? pal.ink : colour_by_name(colour, pal.ink);
        if (s == "circle" || s == "dot") {
            c.kind = 3;
            c.x = A(0, 0);
            c.y = A(1, 0);
            c.a = A(2, 10);
        } else if (s == "rect" || s == "box" || s == "outline" || s == "frame") {
            c.kind = (s == "rect" || s == "box") ? 1 : 2;
            c.x = A(0, 0);
            c.y = A(1, 0);
            c.a = A(2, 100);
            c.b = A(3, 50);
        } else if (s == "line") {
            c.kind = 4;
            c.x = A(0, 0);
            c.y = A(1, 0);
            c.a = A(2, 0);
            c.b = A(3, 0);
            c.width = A(4, 1);
        } else if (s == "poly" || s == "shape") {
            c.kind = 6;
            // Points must be written as numbers: a word that does not begin with one is skipped,
            // and no expressions are evaluated here.
            for (std::size_t i = first; i < ch.words.size(); ++i) {
                const char* a = ch.words[i].c_str();
                char* end = nullptr;
                const double v = std::strtod(a, &end);
                if (end != a) c.points.push_back(static_cast<float>(v));
            }
            // Points come in pairs; a lone last number has no partner.
            if (c.points.size() % 2) c.points.pop_back();
        } else if (s == "ellipse" || s == "oval") {
            c.kind = 7;
            c.x = A(0, 0);
            c.y = A(1, 0);
            c.a = A(2, 0);
            c.b = A(3, 0);
        } else if (s == "tensor" || s == "buffer") {
            c.kind = 10;
            c.x = A(1, 0);
            c.y = A(2, 0);
            c.a = A(3, 100);
            c.b = A(4, 100);
        } else {
            c.kind = 1;
        }
        rt.paint_cmds.push_back(std::move(c));
    }
    return h;
}

// "field" and "input" are two names for the same layout, so a change to one applies to both.
void register_field_kinds() {
    set_kind_layout("field", layout_field);
    set_kind_layout("input", layout_field);
    set_kind_layout("file", layout_file);
    set_kind_layout("editor", layout_editor);
    set_kind_layout("paint", layout_paint);
}

}  // namespace ovex::userland::face
