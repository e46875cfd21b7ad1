// Max-content and min-content widths estimated from the markup and the
// computed styles without laying anything out, memoised per element for
// one layout: shrink-to-fit boxes ask for them.
#include <algorithm>
#include <cctype>

#include "docs/css/cascade.h"
#include "docs/layout/engine.h"
#include "docs/layout/saturate.h"

namespace ovex::userland::web {

namespace {

// Estimates how wide an element wants to be: its width with no wrapping, and its width when broken
// at every space. The two Engine entry points look in a per-element cache and call the matching
// compute function on a miss; that function resolves the element's style against its parent's and
// goes through the children by way of the cached entry points again. An element's result is an
// outer width, with its own margins, padding and borders included. Fixed widths, form fields and
// sized images return early, without a look at the children. Styles are resolved here, so the
// layout lock must be held.
bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The views point into t, so the string behind it must outlive them; callers keep the transformed
// text in a named local for that reason.
std::vector<std::string_view> words_of(std::string_view t) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < t.size()) {
        while (i < t.size() && is_space_byte(t[i])) ++i;
        const size_t j0 = i;
        while (i < t.size() && !is_space_byte(t[i])) ++i;
        // After trailing white space nothing is left to collect and i equals j0; the test keeps an
        // empty word out of the list.
        if (i > j0) out.push_back(t.substr(j0, i - j0));
    }
    return out;
}

// Author widths can be as large as an int holds; sums of them stop well
// short of overflowing.
int32_t saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -(INT32_MAX / 2), INT32_MAX / 2)); }

// Percentages are left out because the width they refer to is not known during this estimate; such
// a box is measured by its content.
bool fixed_length(const CssLength& l) { return l.kind != kLengthNone && l.kind != kLengthPercent; }

bool out_of_flow(const Style& s) { return s.position == Position::kAbsolute || s.position == Position::kFixed; }

// Children of these boxes have their widths added up; in other boxes, a column flex box included,
// block children stack and the widest one counts.
bool side_by_side(const Style& s) {
    return (s.display == Display::kFlex && !s.flex_column) || s.display == Display::kGrid ||
           s.display == Display::kTableRow;
}

// Digits from the start of a trimmed attribute: the size of a text field.
int32_t field_columns(std::string v) {
    size_t a = 0, b = v.size();
    while (a < b && is_space_byte(v[a])) ++a;
    while (b > a && is_space_byte(v[b - 1])) --b;
    v = v.substr(a, b - a);
    int64_t n = 0;
    for (char c : v) {
        // Ends the loop before n can overflow: the largest result is 10009. It also means that
        // characters after a value above 1000 are not looked at, so "1500x" gives 1500 while
        // "12px" gives the default of 20.
        if (n > 1000) break;
        if (c < '0' || c > '9') return 20;
        n = n * 10 + (c - '0');
    }
    return n == 0 ? 20 : static_cast<int32_t>(n);
}

}  // namespace

// The key is the element alone, not the parent style or the depth. Text nodes are not cached. The
// depth limit returns before the cache is touched, so the zero of a node beyond it is not
// remembered for that node.
int32_t Engine::max_content_width(const Node& node, const Style& parent, int depth) {
    if (depth > 24) return 0;
    if (node.kind == kNodeElement) {
        auto it = max_content_cache.find(&node);
        if (it != max_content_cache.end()) return it->second;
    }
    const int32_t w = compute_max_content(node, parent, depth);
    if (node.kind == kNodeElement) max_content_cache[&node] = w;
    return w;
}

int32_t Engine::min_content_width(const Node& node, const Style& parent, int depth) {
    if (depth > 24) return 0;
    if (node.kind == kNodeElement) {
        auto it = min_content_cache.find(&node);
        if (it != min_content_cache.end()) return it->second;
    }
    const int32_t w = compute_min_content(node, parent, depth);
    if (node.kind == kNodeElement) min_content_cache[&node] = w;
    return w;
}

int32_t Engine::compute_max_content(const Node& node, const Style& parent, int depth) {
    if (depth > 24) return 0;
    if (node.kind == kNodeText) {
        const std::string t = apply_text_transform(node.text, parent);
        const auto words = words_of(t);
        int32_t w = 0;
        // Runs of white space count as one space between words, and those at either end count as
        // nothing; the child loop below adds the spaces between neighbouring nodes.
        for (size_t i = 0; i < words.size(); ++i) w += text_width(words[i], parent) + (i ? text_width(" ", parent) : 0);
        return w;
    }
    if (node.kind != kNodeElement || is_unrendered_element(node)) return 0;
    Style s;
    compute_style(s, node, parent, *ua_sheet, *author_sheet, page_width);
    if (s.display == Display::kNone) return 0;
    const int32_t margins = saturated(int64_t(s.margin[kLeft]) + s.margin[kRight]);
    const int32_t x = saturated(int64_t(margins) + s.padding[kLeft] + s.padding[kRight] + s.border_width[kLeft] +
                                s.border_width[kRight]);
    // xw is what goes on top of a declared width, x what goes on top of measured content. With
    // width 200, margins of 5, padding of 10 and borders of 1 on each side, a content box gives
    // 200 + 32 = 232, and a border box 200 + 10 = 210, since its width already holds padding and
    // border.
    const int32_t xw = s.border_box ? margins : x;
    // A table cell's width is one of its column's measures, taken by the
    // table; here only its content counts.
    if (fixed_length(s.width) && s.display != Display::kTableCell)
        return saturate(int64_t(xw) + resolve_length(s.width, page_width, page_width));
    const std::string& name = node.name;
    if (name == "input") {
        std::string type = node.attr("type");
        for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (type == "submit" || type == "button" || type == "reset")
            return saturated(int64_t(x) + std::max(24, text_width(node.attr_ref("value"), s)));
    }
    if (name == "input" || name == "textarea") {
        const int32_t cols = field_columns(node.attr(name == "textarea" ? "cols" : "size"));
        int32_t zero = text_width("0", s);
        // A font that reports no width for the digit would collapse the field, so 8 px stands in;
        // the default 20 columns then make 160 px.
        if (zero < 1) zero = 8;
        return saturated(int64_t(x) + std::max(cols * zero, text_width(node.attr_ref("placeholder"), s)));
    }
    if (name == "img") {
        int64_t n = 0;
        for (char c : node.attr_ref("width")) {
            // Reads leading digits only, so "120px" gives 120. The bound on n stops long numbers
            // early. Without a positive number the image falls through to the general path below.
            if (c < '0' || c > '9' || n > 100000) break;
            n = n * 10 + (c - '0');
        }
        if (n > 0) return saturated(x + n);
    }
    // Sums of huge author widths are held wide and saturated at the end.
    int64_t h = 0;
    for (int after = 0; after < 2; ++after) {
        Style q;
        // Generated text joins the running width before the children are visited; pseudo-elements
        // that are boxes add nothing here.
        if (compute_pseudo_style(node, s, *ua_sheet, *author_sheet, page_width, after != 0, &q) &&
            !q.content_text.empty() && !q.pseudo_is_box())
            h += text_width(q.content_text, q);
    }
    const bool sbs = side_by_side(s);
    const int32_t space = text_width(" ", s);
    // h is the line being built, o the widest finished line or block. pending records white space
    // that is owed but not yet charged, and content that the line already holds something. A space
    // is charged only once more content follows: "foo <b>bar</b> " measures foo, one space and
    // bar, and the last space costs nothing.
    int64_t o = 0;
    int32_t counted = 0;
    bool pending = false, content = false;
    for (const auto& cp : node.children) {
        const Node& c = *cp;
        if (c.kind == kNodeText) {
            const auto words = words_of(c.text);
            if (words.empty()) {
                if (!c.text.empty()) pending = true;
                continue;
            }
            if ((is_space_byte(c.text.front()) || pending) && content) h += sbs ? 0 : space;
            // Goes straight to the compute function since text is not cached; s is passed as the
            // parent so that this element's font and text transform apply.
            h += compute_max_content(c, s, depth);
            content = true;
            pending = is_space_byte(c.text.back());
            continue;
        }
        if (c.kind != kNodeElement) continue;
        if (c.name == "br" && !sbs) {
            // A forced break closes the line: its width competes for the maximum and the next line
            // starts empty, with no space owed.
            o = std::max(o, h);
            h = 0;
            pending = content = false;
            continue;
        }
        if (is_unrendered_element(c)) continue;
        Style cs;
        compute_style(cs, c, s, *ua_sheet, *author_sheet, page_width);
        if (cs.display == Display::kNone || out_of_flow(cs)) continue;
        int64_t cw = max_content_width(c, s, depth + 1);
        if (fixed_length(cs.min_width)) cw = std::max<int64_t>(cw, resolve_length(cs.min_width, page_width, 0));
        if (!cs.margin_auto[kRight] && cs.margin[kRight] > 0) cw += cs.margin[kRight];
        if (!cs.margin_auto[kLeft] && cs.margin[kLeft] > 0) cw += cs.margin[kLeft];
        if (cs.display == Display::kInline || cs.display == Display::kInlineBlock || cs.display_inline || sbs) {
            if (content && pending) h += sbs ? 0 : space;
            h += cw;
            content = true;
        } else {
            content = false;
            o = std::max<int64_t>(o, cw);
        }
        pending = false;
        ++counted;
    }
    // Gaps lie between counted element children, so three of them with a gap of 10 add 20. Text
    // directly inside the box is not counted.
    if (sbs && counted > 1) h += (counted - 1) * s.column_gap;
    // The last line was never closed into o, so both are compared.
    int32_t result = saturate(int64_t(x) + std::max(o, h));
    // The limits are declared in the same terms as width, so they take xw before being compared
    // with an outer width. Percentage limits are ignored.
    if (fixed_length(s.min_width)) result = std::max(result, saturate(int64_t(resolve_length(s.min_width, page_width, 0)) + xw));
    if (fixed_length(s.max_width)) result = std::min(result, saturate(int64_t(resolve_length(s.max_width, page_width, 0)) + xw));
    return result;
}

int32_t Engine::compute_min_content(const Node& node, const Style& parent, int depth) {
    if (depth > 24) return 0;
    if (node.kind == kNodeText) {
        const std::string t = apply_text_transform(node.text, parent);
        int32_t w = 0;
        // A line can break between any two words, so the longest single word sets the minimum.
        for (std::string_view word : words_of(t)) w = std::max(w, text_width(word, parent));
        return w;
    }
    if (node.kind != kNodeElement || is_unrendered_element(node)) return 0;
    Style s;
    compute_style(s, node, parent, *ua_sheet, *author_sheet, page_width);
    if (s.display == Display::kNone) return 0;
    const int32_t margins = saturated(int64_t(s.margin[kLeft]) + s.margin[kRight]);
    const int32_t x = saturated(int64_t(margins) + s.padding[kLeft] + s.padding[kRight] + s.border_width[kLeft] +
                                s.border_width[kRight]);
    const int32_t xw = s.border_box ? margins : x;
    if (fixed_length(s.width) && s.display != Display::kTableCell) {
        // With no page height a vh width has nothing to resolve against; the page width stands in.
        if (s.width.kind == kLengthVh && page_height <= 0) return saturated(int64_t(xw) + page_width);
        return saturate(int64_t(xw) + resolve_length(s.width, page_width, page_width));
    }
    const std::string& name = node.name;
    // These cannot get narrower by wrapping, so both measures are the same. The depth is passed on
    // unchanged because it is still the same node, and the width ends up in both caches.
    if (s.white_space == WhiteSpace::kPre || s.white_space == WhiteSpace::kNowrap || name == "img" || name == "svg" ||
        name == "input" || name == "textarea")
        return max_content_width(node, parent, depth);
    const bool sbs = side_by_side(s);
    int64_t sum = 0, widest = 0;
    int32_t counted = 0;
    for (const auto& cp : node.children) {
        const Node& c = *cp;
        if (c.kind == kNodeElement) {
            if (is_unrendered_element(c)) continue;
            Style cs;
            compute_style(cs, c, s, *ua_sheet, *author_sheet, page_width);
            if (cs.display == Display::kNone || out_of_flow(cs)) continue;
            ++counted;
        } else if (c.kind != kNodeText) {
            continue;
        }
        const int32_t w = min_content_width(c, s, depth + 1);
        // Both totals are kept and the display type picks one at the end: children of 40 and 70
        // with a gap of 10 need 120 side by side, but 70 when stacked or wrapped.
        sum += w;
        widest = std::max<int64_t>(widest, w);
    }
    if (sbs && counted > 1) sum += (counted - 1) * s.column_gap;
    return saturate((sbs ? sum : widest) + x);
}

}  // namespace ovex::userland::web
