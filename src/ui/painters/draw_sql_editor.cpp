// The query editor (syntax colours, gutter, current line, caret) and its
// autocomplete popup.
#include <algorithm>
#include <string>
#include <string_view>

#include "net/db/sql_tokenize.h"
#include "ui/painters/painter_kit.h"

namespace ovex::userland::velth::painters {

namespace {

// Keywords and plain text change with the theme, while the other kinds share one colour in both.
// The default case takes in the kinds not named here.
uint32_t token_color(SqlTokenKind k, bool dark) {
    switch (k) {
        case SqlTokenKind::Keyword: return pick(dark, 0xff38bdf8u, 0xff0284c7u);
        case SqlTokenKind::Function: return 0xff34d399u;
        case SqlTokenKind::String: return 0xfffbbf24u;
        case SqlTokenKind::Number: return 0xfffb923cu;
        case SqlTokenKind::Comment: return 0xff64748bu;
        case SqlTokenKind::Operator: return 0xff94a3b8u;
        default: return pick(dark, 0xfff1f5f9u, 0xff0f172au);
    }
}

}  // namespace

// Paints back to front: panel, gutter, then for each visible line its highlight, number, tokens
// and caret. The highlight has to precede the text or it would tint it.
Value bi_draw_sql_editor(Vm&, Args& a, std::string& err) {
    auto cv = begin_call(a, err, "draw_sql_editor", 6,
                         "draw_sql_editor wants (cv, x, y, w, h, code, [cursor_line, cursor_col, scroll_line, is_dark])");
    if (!cv) return make_nil();
    VelthCanvas& c = *cv;
    const double x = num_at(a, 1), y = num_at(a, 2), w = num_at(a, 3), h = num_at(a, 4);
    const std::string code = text_at(a, 5);
    // cursor_line counts from 1, like the printed numbers, while cursor_col and scroll_line count
    // from 0.
    const int64_t cursor_line = whole_at(a, 6, 1), cursor_col = whole_at(a, 7, 0);
    // A negative scroll would turn into a huge index in the cast to size_t below.
    const int64_t scroll_line = std::max<int64_t>(whole_at(a, 8, 0), 0);
    const bool dark = flag_at(a, 9);
    const uint32_t outline = pick(dark, 0xff334155u, 0xffcbd5e1u), keyword = pick(dark, 0xff38bdf8u, 0xff0284c7u);
    c.fill_rect(x, y, w, h, pick(dark, 0xff0b0f19u, 0xffffffffu));
    outline_rect(c, x, y, w, h, outline, 1);
    c.fill_rect(x, y, 44, h, pick(dark, 0xff070a10u, 0xfff1f5f9u));
    c.stroke_line(x + 44, y, x + 44, y + h, outline, 1);

    // These views point into code, which must stay unchanged for as long as they are used.
    std::vector<std::string_view> lines;
    std::string_view rest(code);
    for (;;) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // Drops the carriage return of a CRLF ending, so that it is neither tokenized nor counted
        // as a caret column.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    double ly = y + 8;
    // Scrolling past the end starts at lines.size() and draws no line. Only whole 20 px lines are
    // drawn: with h 100 they start at 8, 28, 48 and 68, and one at 88 would end at 108.
    for (size_t k = static_cast<size_t>(std::min<int64_t>(scroll_line, static_cast<int64_t>(lines.size())));
         k < lines.size() && ly + 20 <= y + h; ++k, ly += 20) {
        const std::string_view line = lines[k];
        const int64_t number = static_cast<int64_t>(k) + 1;
        const bool current = number == cursor_line;
        if (current) c.fill_rect(x + 45, ly - 1, w - 46, 20, pick(dark, 0x2038bdf8u, 0x203b82f6u));
        const std::string num = std::to_string(number);
        const double nw = text_width(num, "ui", 11);
        // Right-aligned, ending 8 px before the gutter's rule.
        text(c, num, x + 44 - nw - 8, ly + 2, current ? keyword : pick(dark, 0xff475569u, 0xff94a3b8u),
             current ? "ui_bold" : "ui", 11);
        double tx = x + 56;
        for (const SqlToken& t : tokenize_sql(line)) {
            const double tw = text_width(t.text, "mono", 13);
            // A token that would cross the right margin is left out whole. tx advances regardless,
            // so blanks keep their width and nothing after an omitted token fits either.
            if (t.kind != SqlTokenKind::Whitespace && tx + tw < x + w - 8)
                text(c, t.text, tx, ly + 2, token_color(t.kind, dark), "mono", 13);
            tx += tw;
        }
        // A negative column hides the caret but keeps the line's highlight.
        if (current && cursor_col >= 0) {
            // A column past the end puts the caret after the last character: column 9 on "SELECT"
            // gives n = 6. The count is in bytes of the line.
            const size_t n = std::min<size_t>(static_cast<size_t>(cursor_col), line.size());
            const double cx = x + 56 + text_width(line.substr(0, n), "mono", 13);
            c.stroke_line(cx, ly + 1, cx, ly + 18, 0xff38bdf8u, 2);
        }
    }
    return a[0];
}

// An empty list paints nothing, not even the frame, and still returns the canvas. Otherwise the
// popup takes its height from the rows shown, at most eight.
Value bi_draw_autocomplete_popup(Vm&, Args& a, std::string& err) {
    auto cv = begin_call(a, err, "draw_autocomplete_popup", 6,
                         "draw_autocomplete_popup wants (cv, x, y, w, items, active_index, [is_dark])");
    if (!cv || !want_list(a[4], err, "draw_autocomplete_popup (items)")) return make_nil();
    const auto& items = a[4].as_list();
    if (items.empty()) return a[0];
    VelthCanvas& c = *cv;
    const double x = num_at(a, 1), y = num_at(a, 2), w = num_at(a, 3);
    const int64_t active = whole_at(a, 5, 0);
    const bool dark = flag_at(a, 6);
    const size_t n = std::min<size_t>(items.size(), 8);
    // Each row takes 24 px, with 4 px of padding above and below: 3 items give 80, and 20 items
    // give 200.
    const double ph = static_cast<double>(n) * 24 + 8;
    // Translucent shadow, shifted by 4 px. It goes first so that the body covers all but its right
    // and bottom edges.
    c.fill_round_rect(x + 4, y + 4, w, ph, 6, 0x40000000u);
    c.fill_round_rect(x, y, w, ph, 6, pick(dark, 0xff1e293bu, 0xffffffffu));
    outline_round_rect(c, x, y, w, ph, 6, pick(dark, 0xff38bdf8u, 0xff0284c7u), 1.5);
    for (size_t i = 0; i < n; ++i) {
        const Value& it = items[i];
        std::string label, kind = "kw", desc;
        // A plain string item keeps the "kw" kind and has no description. An item that is neither
        // string nor map keeps an empty label but still takes a row.
        if (it.tag == ValueTag::String) {
            label = it.as_string();
        } else if (is_map(it)) {
            label = field_text(it, "text", "");
            kind = field_text(it, "kind", "kw");
            desc = field_text(it, "desc", "");
        }
        const double ry = y + 4 + 24 * static_cast<double>(i);
        // An index outside the drawn rows, such as -1, highlights nothing.
        const bool is_active = static_cast<int64_t>(i) == active;
        if (is_active) c.fill_round_rect(x + 4, ry, w - 8, 24, 4, pick(dark, 0xff0f172au, 0xffe0f2feu));
        const char* badge = "KW";
        uint32_t badge_c = 0xff38bdf8u;
        if (kind == "table") badge = "TBL", badge_c = 0xff10b981u;
        else if (kind == "column") badge = "COL", badge_c = 0xfff59e0bu;
        else if (kind == "function") badge = "FN", badge_c = 0xff8b5cf6u;
        c.fill_round_rect(x + 8, ry + 4, 32, 16, 3, badge_c);
        text(c, badge, x + 11, ry + 5, 0xffffffffu, "ui_bold", 9);
        // The label ends at x + w - 94 at the latest, 4 px before the description, which starts at
        // x + w - 90 and may be 80 wide.
        if (is_active) text_fit(c, label, x + 46, ry + 4, w - 140, 0xff38bdf8u, "ui_bold", 12);
        else text_fit(c, label, x + 46, ry + 4, w - 140, pick(dark, 0xfff8fafcu, 0xff0f172au), "ui", 12);
        if (!desc.empty()) text_fit(c, desc, x + w - 90, ry + 5, 80, pick(dark, 0xff94a3b8u, 0xff64748bu), "ui", 10);
    }
    return a[0];
}

}  // namespace ovex::userland::velth::painters
