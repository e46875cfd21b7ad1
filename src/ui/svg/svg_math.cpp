/*
 * Turns SVG attribute text into numbers, lengths and matrices, and composes and inverts those
 * matrices. scan_number decides where a number ends, and both NumberCursor and svg_length rely on
 * it, so lists and single values agree on syntax. The cursor moves forward only past what it has
 * accepted, which is how the list readers and parse_transform stop at malformed text and keep what
 * came before. svg_unit_scale supplies the unit factors for both length paths.
 */
#include "ui/svg/svg_math.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "hal/number_text.h"

namespace ovex::userland::velth {

// Composes column-vector matrices, so the order matters: translate(10, 0) times scale(2) sends x =
// 3 to 16, while the reverse order sends it to 26.
SvgMatrix SvgMatrix::multiply(const SvgMatrix& n) const {
    return SvgMatrix(a * n.a + c * n.b, b * n.a + d * n.b, a * n.c + c * n.d, b * n.c + d * n.d,
                     a * n.e + c * n.f + e, b * n.e + d * n.f + f);
}

bool SvgMatrix::invert(SvgMatrix& out) const {
    // Worked out in double, since the difference of two close float products would lose most of
    // its digits.
    const double det = double(a) * d - double(b) * c;
    // A matrix that flattens the plane has no inverse; out is then left untouched.
    if (std::fabs(det) < 1e-12) return false;
    SvgMatrix r;
    r.a = float(d / det);
    r.b = float(-b / det);
    r.c = float(-c / det);
    r.d = float(a / det);
    // The translation is undone through the inverted linear part, so r.a to r.d must be set first.
    // With a = 2 and e = 10, r.a is 0.5 and r.e is -5.
    r.e = -(r.c * f + r.a * e);
    r.f = -(r.d * f + r.b * e);
    out = r;
    return true;
}

bool is_svg_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ','; }

double svg_atof(std::string_view text) {
    // parse_double wants a terminated text; attribute values are short.
    const std::string copy(text);
    return ovex::hal::parse_double(copy.c_str(), nullptr);
}

std::string squash_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') continue;
        // Blanks inside the text vanish too, so "xMidYMid slice" becomes "xmidymidslice" and
        // callers compare or search for the joined form.
        out.push_back(ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch);
    }
    return out;
}

void NumberCursor::skip_separators() {
    while (pos < text.size() && is_svg_separator(text[pos])) ++pos;
}

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where the number that starts at `p` ends: sign, digits, point, digits, and
// an exponent only when it has digits. `p` is left alone where no digit stands.
static bool scan_number(std::string_view text, size_t& p) {
    size_t q = p;
    if (q < text.size() && (text[q] == '+' || text[q] == '-')) ++q;
    size_t digits = 0;
    while (q < text.size() && is_digit(text[q])) ++q, ++digits;
    if (q < text.size() && text[q] == '.') {
        ++q;
        while (q < text.size() && is_digit(text[q])) ++q, ++digits;
    }
    // Digits on either side of the point are enough, so ".5" and "5." are numbers while "." and
    // "-" are not.
    if (digits == 0) return false;
    if (q < text.size() && (text[q] == 'e' || text[q] == 'E')) {
        size_t e = q + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        const size_t exp_start = e;
        while (e < text.size() && is_digit(text[e])) ++e;
        // Without exponent digits the e is not consumed: "2em" ends after the 2 and leaves "em" as
        // a suffix.
        if (e > exp_start) q = e;
    }
    p = q;
    return true;
}

bool NumberCursor::next_number(float& out) {
    skip_separators();
    const size_t start = pos;
    size_t p = pos;
    if (!scan_number(text, p)) return false;
    // Only the scanned slice is converted, so "10-5" reads as 10 and then -5 with no separator
    // between them. On failure out keeps its value.
    out = float(svg_atof(text.substr(start, p - start)));
    pos = p;
    return true;
}

bool NumberCursor::next_length(float& out) {
    if (!next_number(out)) return false;
    size_t end = pos;
    while (end < text.size() && end - pos < 2 &&
           ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= 'A' && text[end] <= 'Z')))
        ++end;
    // An unknown suffix is not consumed, so the next read meets a letter and fails: "10em 20"
    // yields only 10 in a list, while "1in 20" yields 96 and 20.
    const double scale = end - pos == 2 ? svg_unit_scale(text.substr(pos, 2)) : 0;
    if (scale > 0) {
        out = float(out * scale);
        pos = end;
    }
    return true;
}

double svg_unit_scale(std::string_view unit) {
    if (unit.size() != 2) return 0;
    // Setting bit 0x20 lowers an ASCII letter, and no characters but the two cases of a letter can
    // match the comparisons below.
    const char a = char(unit[0] | 0x20), b = char(unit[1] | 0x20);
    if (a == 'p' && b == 'x') return 1;
    if (a == 'p' && b == 't') return 96.0 / 72.0;
    if (a == 'p' && b == 'c') return 16;
    if (a == 'm' && b == 'm') return 96.0 / 25.4;
    if (a == 'c' && b == 'm') return 96.0 / 2.54;
    if (a == 'i' && b == 'n') return 96;
    return 0;
}

double svg_length(std::string_view text) {
    const double v = svg_atof(text);
    // Find where atof's number ends: leading blanks, sign, digits, point,
    // digits, an exponent with digits.
    size_t p = 0;
    while (p < text.size() && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r'))) ++p;
    // svg_atof does not report where it stopped, so the end is scanned again to find the suffix.
    if (!scan_number(text, p)) return v;
    std::string_view unit = text.substr(p);
    while (!unit.empty() && (unit.back() == ' ' || (unit.back() >= '\t' && unit.back() <= '\r')))
        unit.remove_suffix(1);
    const double scale = svg_unit_scale(unit);
    return scale > 0 ? v * scale : v;
}

// Up to 64 values, each read by `next`.
static std::vector<float> read_list(std::string_view text, bool (NumberCursor::*next)(float&)) {
    std::vector<float> out;
    NumberCursor cur(text);
    float v = 0;
    while (out.size() < 64 && (cur.*next)(v)) out.push_back(v);
    return out;
}

std::vector<float> parse_length_list(std::string_view text) {
    return read_list(text, &NumberCursor::next_length);
}

float parse_length_or(std::string_view text, float fallback) {
    if (text.empty()) return fallback;
    return float(svg_length(text));
}

std::vector<float> parse_number_list(std::string_view text) {
    return read_list(text, &NumberCursor::next_number);
}

float parse_float_or(std::string_view text, float fallback) {
    if (text.empty()) return fallback;
    return float(svg_atof(text));
}

float parse_number_or_percent(std::string_view text, float fallback, bool percent_of_reference, float reference) {
    if (text.empty()) return fallback;
    float v = float(svg_length(text));
    // svg_length leaves a percentage as its bare number. "50%" becomes 0.5, or 100 when taken of a
    // reference of 200.
    if (text.back() == '%') {
        v /= 100.0f;
        if (percent_of_reference) v *= reference;
    }
    return v;
}

// Functions are multiplied in from left to right, so the last one listed applies to points first.
// An unknown name or too few arguments contributes the identity, and an unclosed parenthesis ends
// the parse with the functions before it kept.
SvgMatrix parse_transform(std::string_view text) {
    SvgMatrix m;
    size_t pos = 0;
    while (true) {
        while (pos < text.size() && is_svg_separator(text[pos])) ++pos;
        const size_t open = text.find('(', pos);
        if (open == std::string_view::npos) break;
        const std::string name = squash_lower(text.substr(pos, open - pos));
        const size_t close = text.find(')', open + 1);
        if (close == std::string_view::npos) break;
        NumberCursor cur(text.substr(open + 1, close - open - 1));
        float v[6] = {};
        int n = 0;
        while (n < 6 && cur.next_number(v[n])) ++n;
        SvgMatrix t;
        const float s = v[0] * 0.017453292f;
        if (name == "translate" && n >= 1) {
            t = SvgMatrix(1, 0, 0, 1, v[0], n == 1 ? 0 : v[1]);
        } else if (name == "scale" && n >= 1) {
            t = SvgMatrix(v[0], 0, 0, n == 1 ? v[0] : v[1], 0, 0);
        } else if (name == "rotate" && n >= 1) {
            const float cs = std::cos(s), sn = std::sin(s);
            t = SvgMatrix(cs, sn, -sn, cs, 0, 0);
            if (n >= 3) {
                // Equals moving the centre to the origin, rotating and moving back. For rotate(90
                // 10 0) this gives e = 10 and f = -10, which keeps (10, 0) in place.
                t.e = v[1] - cs * v[1] + sn * v[2];
                t.f = v[2] - sn * v[1] - cs * v[2];
            }
        } else if (name == "skewx" && n >= 1) {
            t = SvgMatrix(1, 0, std::tan(s), 1, 0, 0);
        } else if (name == "skewy" && n >= 1) {
            t = SvgMatrix(1, std::tan(s), 0, 1, 0, 0);
        } else if (name == "matrix" && n == 6) {
            t = SvgMatrix(v[0], v[1], v[2], v[3], v[4], v[5]);
        }
        m = m.multiply(t);
        pos = close + 1;
    }
    return m;
}

SvgMatrix viewbox_transform(float min_x, float min_y, float vb_w, float vb_h, float width, float height,
                            std::string_view aspect) {
    // Written as negated comparisons so that a NaN size also yields the identity instead of
    // reaching the divisions.
    if (!(vb_w > 0) || !(vb_h > 0)) return SvgMatrix();
    const std::string k = squash_lower(aspect);
    float sx = width / vb_w, sy = height / vb_h;
    if (!(k.size() >= 4 && k.compare(0, 4, "none") == 0)) {
        // Unless the aspect is "none", both axes share one scale: the smaller fits the whole box
        // inside, the larger covers the area.
        if (k.size() < 5 || k.find("slice") == std::string::npos) sx = sy = std::min(sx, sy);
        else sx = sy = std::max(sx, sy);
    }
    float ax = 0.5f, ay = 0.5f;
    if (k.find("xmin") != std::string::npos) ax = 0;
    if (k.find("xmax") != std::string::npos) ax = 1;
    if (k.find("ymin") != std::string::npos) ay = 0;
    if (k.find("ymax") != std::string::npos) ay = 1;
    // The space left over is shared out by ax and ay. A 100 by 50 box at the origin in a 200 by
    // 200 area scales by 2 and moves down (200 - 100) * 0.5 = 50.
    return SvgMatrix(sx, 0, 0, sy, (width - sx * vb_w) * ax - sx * min_x, (height - sy * vb_h) * ay - sy * min_y);
}

}  // namespace ovex::userland::velth
