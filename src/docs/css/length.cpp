/*
 * Reads CSS lengths, including calc() expressions, with a small recursive parser, and turns the
 * stored result into whole pixels. A sum is split into products, a product into single lengths or
 * parenthesised sums, and a single length may open another calc(), so the three levels call each
 * other and pass a depth count along to bound the recursion. Each result is one value in one unit
 * plus a pixel offset, which is how a percentage and pixels can be mixed before the basis is
 * known. Kind none is the failure result and spreads outward through the levels.
 */
#include "docs/css/length.h"

#include <cmath>
#include <string>
#include <vector>

#include "docs/css/css_text.h"

namespace ovex::userland::web {

namespace {

CssLength none() { return {}; }

// Declared ahead because the three levels are mutually recursive.
CssLength length_at(std::string_view text, float em, int32_t rem, int depth);
CssLength sum_at(std::string_view text, float em, int32_t rem, int depth);

// Plain number, '*' or '/' segments of a product at depth 0.
CssLength product_at(std::string_view text, float em, int32_t rem, int depth) {
    text = css_trim(text);
    if (text.empty()) return none();
    // Positions of the operators outside all parentheses; those inside belong to a deeper call.
    std::vector<size_t> ops;
    int level = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(') ++level;
        else if (c == ')') --level;
        else if (level == 0 && (c == '*' || c == '/')) ops.push_back(i);
    }
    if (ops.empty()) {
        if (text.front() == '(' && text.back() == ')') {
            // Each parenthesis level adds to the depth, so deeply nested text ends as none instead
            // of using up the stack.
            if (depth + 1 > kMaxCalcDepth) return none();
            return sum_at(text.substr(1, text.size() - 2), em, rem, depth + 1);
        }
        return length_at(text, em, rem, depth);
    }
    // The operators associate to the left; folding them in order gives what
    // splitting at the last one and recursing would, without the recursion.
    std::vector<std::string_view> parts;
    size_t from = 0;
    for (size_t op : ops) {
        parts.push_back(css_trim(text.substr(from, op - from)));
        from = op + 1;
    }
    parts.push_back(css_trim(text.substr(from)));
    // A missing operand, as in "3px *" or "* 2", makes the whole product none.
    for (std::string_view p : parts)
        if (p.empty()) return none();
    CssLength acc;
    float n = 0;
    // The number may stand before the length only with a multiplication. For "2 * 10px / 4" this
    // step gives 20px, and the loop below divides it to 5px.
    if (text[ops[0]] == '*' && parse_plain_number(parts[0], n)) {
        acc = product_at(parts[1], em, rem, depth);
        if (acc.kind == kLengthNone) return none();
        acc.value *= n;
        // The offset is scaled together with the value: "2 * (50% + 10px)" becomes 100% with an
        // offset of 20 pixels.
        acc.offset *= n;
    } else {
        acc = product_at(parts[0], em, rem, depth);
        // The right operand must be a plain number, so "10px / 2px" is none.
        if (acc.kind == kLengthNone || !parse_plain_number(parts[1], n)) return none();
        if (text[ops[0]] == '/') {
            // Dividing by zero is refused here so that no infinity or NaN enters the stored
            // length.
            if (n == 0) return none();
            acc.value /= n;
            acc.offset /= n;
        } else {
            acc.value *= n;
            acc.offset *= n;
        }
    }
    for (size_t k = 1; k < ops.size(); ++k) {
        if (!parse_plain_number(parts[k + 1], n)) return none();
        if (text[ops[k]] == '/') {
            if (n == 0) return none();
            acc.value /= n;
            acc.offset /= n;
        } else {
            acc.value *= n;
            acc.offset *= n;
        }
    }
    return acc;
}

// Adds r to l with s as the sign, 1 or -1. Pixels can join any other kind by moving into the
// offset, but two different symbolic kinds, such as 50% and 10vw, have no common form and give
// none.
CssLength combine(const CssLength& l, const CssLength& r, float s) {
    if (l.kind == kLengthNone || r.kind == kLengthNone) return none();
    CssLength out;
    if (l.kind == kLengthPx && r.kind == kLengthPx) {
        out.kind = kLengthPx;
        out.value = l.value + s * r.value;
        out.offset = l.offset + s * r.offset;
    } else if (l.kind == kLengthPx) {
        // The symbolic side decides the kind, even on the right: "20px - 50%" becomes value -50
        // percent with an offset of 20.
        out.kind = r.kind;
        out.value = s * r.value;
        out.offset = l.offset + l.value + s * r.offset;
    } else if (r.kind == kLengthPx) {
        out.kind = l.kind;
        out.value = l.value;
        // The mirrored case: "100% - 20px" keeps value 100 and gets an offset of -20.
        out.offset = l.offset + s * (r.offset + r.value);
    } else if (l.kind == r.kind) {
        out.kind = l.kind;
        out.value = l.value + s * r.value;
        out.offset = l.offset + s * r.offset;
    } else {
        return none();
    }
    return out;
}

CssLength sum_at(std::string_view text, float em, int32_t rem, int depth) {
    text = css_trim(text);
    if (text.empty()) return none();
    std::vector<size_t> ops;
    int level = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An operator needs white space on both sides, which is how CSS tells it from the sign of
        // a number such as -5px. The index tests keep the look at both neighbours inside the text.
        if (c == '(') ++level;
        else if (c == ')') --level;
        else if (level == 0 && (c == '+' || c == '-') && i > 0 && i + 1 < text.size() &&
                 css_space(text[i - 1]) && css_space(text[i + 1]))
            ops.push_back(i);
    }
    if (ops.empty()) return product_at(text, em, rem, depth);
    // Left-associative chain, folded in order (see product_at).
    CssLength acc = product_at(text.substr(0, ops[0]), em, rem, depth);
    // Folding from the left matters for subtraction: "100% - 20px + 5px" gives offsets -20 and
    // then -15, not -25. Once an operand is none, combine keeps the result none to the end.
    for (size_t k = 0; k < ops.size(); ++k) {
        const size_t end = k + 1 < ops.size() ? ops[k + 1] : text.size();
        const CssLength r = product_at(text.substr(ops[k] + 1, end - ops[k] - 1), em, rem, depth);
        acc = combine(acc, r, text[ops[k]] == '+' ? 1.0f : -1.0f);
    }
    return acc;
}

CssLength length_at(std::string_view raw, float em, int32_t rem, int depth) {
    // The lowered copy owns the characters that the views below and the nested calls point into,
    // so it must live until this function returns. The result holds no view.
    const std::string lowered = css_lower(css_trim(raw));
    const std::string_view text = css_trim(lowered);
    if (text.empty() || text == "auto") return none();
    if (text.size() >= 5 && text.substr(0, 5) == "calc(" && text.back() == ')') {
        if (depth + 1 > kMaxCalcDepth) return none();
        // Cuts off the five characters of "calc(" and the closing parenthesis: of the 9 characters
        // in "calc(1px)" the 3 of "1px" remain.
        return sum_at(text.substr(5, text.size() - 6), em, rem, depth + 1);
    }
    size_t pos = 0;
    float n = 0;
    if (!parse_css_number(text, pos, n)) return none();
    const std::string_view unit = css_trim(text.substr(pos));
    CssLength out;
    // Pixels are the default kind, so absolute and font-relative units only compute a value: 12pt
    // gives 12 * 96 / 72 = 16. Percent and viewport units replace the kind and keep their number
    // as written.
    out.kind = kLengthPx;
    if (unit.empty() || unit == "px") out.value = n;
    else if (unit == "%") out.kind = kLengthPercent, out.value = n;
    else if (unit == "em") out.value = em * n;
    else if (unit == "rem") out.value = static_cast<float>(rem) * n;
    else if (unit == "pt") out.value = n * 96.0f / 72.0f;
    else if (unit == "pc") out.value = n * 16.0f;
    else if (unit == "in") out.value = n * 96.0f;
    else if (unit == "cm") out.value = n * 96.0f / 2.54f;
    else if (unit == "mm") out.value = n * 96.0f / 25.4f;
    else if (unit == "ex" || unit == "ch") out.value = em * n * 0.5f;
    else if (unit == "vw" || unit == "vmin" || unit == "vmax") out.kind = kLengthVw, out.value = n;
    else if (unit == "vh" || unit == "dvh" || unit == "svh" || unit == "lvh") out.kind = kLengthVh, out.value = n;
    else return none();
    return out;
}

}  // namespace

// Works on a local position and writes position and out only on success, so a caller can try
// something else from the same place after a failure.
bool parse_css_number(std::string_view text, size_t& position, float& out) {
    size_t p = position;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    float whole = 0, fraction = 0;
    bool digits = false;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
        whole = whole * 10.0f + static_cast<float>(text[p] - '0');
        digits = true;
        ++p;
    }
    // Digits may be missing on one side of the point: ".5" and "5." are both numbers.
    if (p < text.size() && text[p] == '.') {
        ++p;
        float factor = 1.0f;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
            factor *= 0.1f;
            fraction += static_cast<float>(text[p] - '0') * factor;
            digits = true;
            ++p;
        }
    }
    // A lone sign or point is not a number.
    if (!digits) return false;
    const float v = whole + fraction;
    out = negative ? -v : v;
    position = p;
    return true;
}

bool parse_plain_number(std::string_view text, float& out) {
    size_t pos = 0;
    float n = 0;
    if (!parse_css_number(text, pos, n)) return false;
    // Anything but white space after the number fails, which is how a product tells the factor 10
    // from the length 10px. Leading white space fails as well, so callers trim first.
    if (!css_trim(text.substr(pos)).empty()) return false;
    out = n;
    return true;
}

CssLength parse_length(std::string_view text, float em, int32_t rem) { return length_at(text, em, rem, 0); }
// Starts at depth 1 because the caller has already removed one enclosing calc(), which counts as a
// level.
CssLength eval_calc_sum(std::string_view text, float em, int32_t rem) { return sum_at(text, em, rem, 1); }
CssLength eval_calc_product(std::string_view text, float em, int32_t rem) { return product_at(text, em, rem, 1); }

int32_t resolve_length(const CssLength& length, int32_t basis, int32_t fallback) {
    float x;
    if (length.kind == kLengthPx) {
        x = length.offset + length.value;
    } else if (length.kind == kLengthPercent) {
        // With a basis of 200, a value of 50 percent and an offset of -20 give 100 - 20 = 80. The
        // offset is added last, so it does not scale with the basis.
        x = static_cast<float>(basis) * length.value / 100.0f + length.offset;
    } else {
        return fallback;
    }
    // Very long digit runs can reach infinity, and infinity times a zero basis is NaN, which would
    // pass both range checks below.
    if (std::isnan(x)) return fallback;
    // Beyond the integer range the nearest representable pixel count.
    if (x >= 2147483520.0f) return INT32_MAX;
    // Both range checks must come before the cast, since converting a float outside the integer
    // range is undefined.
    if (x <= -2147483520.0f) return INT32_MIN;
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    return static_cast<int32_t>(x < 0 ? x - 0.5f : x + 0.5f);
}

}  // namespace ovex::userland::web
