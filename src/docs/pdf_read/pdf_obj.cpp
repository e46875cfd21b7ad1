/*
 * Reads PDF syntax from a byte range into a tree of Obj nodes. parse_object looks at the first
 * byte after whitespace and hands over to a scanner for names, strings or numbers, calling itself
 * for the contents of arrays and dictionaries. The scanners share the cursor pos and move it past
 * what they read, except scan_number, which only reports where the number ends. Reading is
 * lenient: damaged input closes the current container and keeps what was read so far. An empty
 * pointer means the end of input or too deep a nesting, not the PDF null object.
 */
#include "docs/pdf_read/pdf_obj.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace ovex::userland::velth::pdf {

namespace {

// Bounds the recursion of parse_object, and with it the stack that nested containers can use.
constexpr int kMaxDepth = 200;

bool is_delim(std::uint8_t c) {
    switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
        return true;
    default:
        return false;
    }
}

int hex_value(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Locale-free decimal conversion of [sign] digits [. digits].
double to_double(const char* b, const char* e) {
    double v = 0;
    // from_chars takes no leading '+' and no bare ".5" in every library; build a clean copy.
    std::string t;
    t.reserve(static_cast<std::size_t>(e - b) + 2);
    bool neg = false;
    if (b < e && (*b == '+' || *b == '-')) {
        neg = *b == '-';
        ++b;
    }
    // ".5" becomes "0.5" and "4." becomes "4.0"; the sign was taken off before, so "-.5" works
    // too.
    if (b < e && *b == '.') t.push_back('0');
    t.append(b, e);
    if (!t.empty() && t.back() == '.') t.push_back('0');
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc()) {
        // Out of range: too many digits either side of the point for a double.
        v = (t.size() > 1 && t[0] == '0' && t[1] == '.') ? 0.0 : HUGE_VAL;
    }
    return neg ? -v : v;
}

}  // namespace

ObjPtr make_obj(ObjKind kind) {
    auto o = std::make_shared<Obj>();
    o->kind = kind;
    return o;
}

bool is_pdf_space(std::uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

bool is_regular_char(std::uint8_t c) { return !is_pdf_space(c) && !is_delim(c); }

// With duplicate keys the first entry wins. A null object or a missing key gives an empty pointer.
ObjPtr dict_get(const ObjPtr& obj, std::string_view key) {
    if (!obj) return {};
    for (const auto& e : obj->entries)
        if (e.key == key) return e.value;
    return {};
}

// A comment is skipped up to its line end, which the next pass then takes as whitespace.
void Lexer::skip_whitespace() {
    while (pos < size) {
        const std::uint8_t c = byte(pos);
        if (is_pdf_space(c)) {
            ++pos;
        } else if (c == '%') {
            while (pos < size && byte(pos) != '\r' && byte(pos) != '\n') ++pos;
        } else {
            break;
        }
    }
}

// Leaves the cursor alone, so parse_object can try a number and fall back to a keyword, or look
// ahead for a reference. The outputs are set only on success.
bool Lexer::scan_number(std::size_t start, std::size_t& end, double& value, bool& is_integer) const {
    std::size_t i = start;
    if (i < size && (byte(i) == '+' || byte(i) == '-')) ++i;
    const std::size_t run = i;
    bool dot = false;
    while (i < size) {
        const std::uint8_t c = byte(i);
        if (is_digit(c)) {
            ++i;
        } else if (c == '.' && !dot) {
            dot = true;
            ++i;
        } else {
            break;
        }
    }
    const std::size_t len = i - run;
    // At least one digit is needed: a lone sign or a lone point is not a number.
    if (len == 0 || (len == 1 && dot)) return false;
    if (i < size && is_regular_char(byte(i))) {
        const std::uint8_t c = byte(i);
        // A letter right after the digits makes the whole word a keyword, as in "12abc".
        if (c != '+' && c != '-' && c != '.' && !is_digit(c)) return false;
    }
    value = to_double(p + start, p + i);
    is_integer = !dot;
    // Swallows malformed tails so that they do not turn into extra numbers: "1.2.3" gives 1.2 and
    // "12-34" gives 12, each with end behind the whole run.
    while (i < size) {
        const std::uint8_t c = byte(i);
        if (c == '.' || c == '-' || is_digit(c)) ++i;
        else break;
    }
    end = i;
    return true;
}

// Expects the cursor on the slash. "#41" decodes to 4 * 16 + 1 = 65, the letter A; a '#' without
// two hex digits after it stays as it is.
std::string Lexer::scan_name() {
    std::string out;
    ++pos;
    while (pos < size) {
        const std::uint8_t c = byte(pos);
        if (!is_regular_char(c)) break;
        if (c == '#' && pos + 2 < size) {
            const int h = hex_value(byte(pos + 1)), l = hex_value(byte(pos + 2));
            if (h >= 0 && l >= 0) {
                out.push_back(static_cast<char>(h * 16 + l));
                pos += 3;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
        ++pos;
    }
    return out;
}

// Expects the cursor on the opening parenthesis. Balanced inner parentheses are part of the text,
// and an unclosed string runs to the end of the input.
std::string Lexer::scan_literal_string() {
    std::string out;
    ++pos;
    int nest = 1;
    while (pos < size) {
        const std::uint8_t c = byte(pos++);
        if (c == '(') {
            ++nest;
            out.push_back('(');
        } else if (c == ')') {
            if (--nest == 0) break;
            out.push_back(')');
        } else if (c == '\\') {
            if (pos >= size) break;
            const std::uint8_t e = byte(pos++);
            switch (e) {
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case '\n': break;
            // A backslash before a line end continues the string without adding a character; CR LF
            // counts as one line end.
            case '\r':
                if (pos < size && byte(pos) == '\n') ++pos;
                break;
            default:
                if (e >= '0' && e <= '7') {
                    // Takes up to three octal digits: "\101" gives 65, the letter A. Three digits
                    // can exceed a byte, so "\777" = 511 is cut to 255.
                    int v = e - '0';
                    for (int k = 0; k < 2 && pos < size && byte(pos) >= '0' && byte(pos) <= '7'; ++k)
                        v = v * 8 + (byte(pos++) - '0');
                    out.push_back(static_cast<char>(v & 0xFF));
                } else {
                    // For other characters the backslash is dropped, which also covers escaped
                    // parentheses and the backslash itself.
                    out.push_back(static_cast<char>(e));
                }
            }
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Stops at '>' and ignores characters that are not hex digits. An odd last digit is the high half
// of a byte: "4A5" gives the bytes 4A and 50.
std::string ascii_hex_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size() / 2);
    int hi = -1;
    for (const char ch : in) {
        if (ch == '>') break;
        const int v = hex_value(static_cast<std::uint8_t>(ch));
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<char>(hi * 16 + v));
            hi = -1;
        }
    }
    if (hi >= 0) out.push_back(static_cast<char>(hi * 16));
    return out;
}

std::string Lexer::scan_hex_string() {
    ++pos;
    const std::string_view rest(p + pos, size - pos);
    const std::size_t close = rest.find('>');
    // Moves past the closing '>', or to the end if there is none; the decoder stops at that same
    // '>'.
    pos = close == std::string_view::npos ? size : pos + close + 1;
    return ascii_hex_decode(rest);
}

namespace {

// Clamps first, because converting an out-of-range double to an integer is undefined behaviour.
// NaN becomes 0.
std::int32_t to_i32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<std::int32_t>(v);
}

}  // namespace

// allow_refs decides whether "12 0 R" is read as one reference or as two numbers and a keyword.
// depth is the nesting level of this call.
ObjPtr Lexer::parse_object(bool allow_refs, int depth) {
    skip_whitespace();
    if (pos >= size || depth > kMaxDepth) return {};
    const std::uint8_t c = byte(pos);
    switch (c) {
    case '/': {
        auto o = make_obj(ObjKind::Name);
        o->text = scan_name();
        return o;
    }
    case '(': {
        auto o = make_obj(ObjKind::String);
        o->text = scan_literal_string();
        return o;
    }
    case '<': {
        if (pos + 1 < size && byte(pos + 1) == '<') {
            pos += 2;
            auto d = make_obj(ObjKind::Dict);
            skip_whitespace();
            while (pos < size) {
                if (byte(pos) == '>' && pos + 1 < size && byte(pos + 1) == '>') {
                    pos += 2;
                    break;
                }
                if (byte(pos) != '/') {
                    // Something other than a name where a key belongs is parsed and thrown away,
                    // which moves the cursor on and keeps the later entries.
                    if (!parse_object(allow_refs, depth + 1)) break;
                } else {
                    std::string key = scan_name();
                    auto v = parse_object(allow_refs, depth + 1);
                    if (!v) break;
                    // A key without a value, as in "/A >>", gets the closing token instead, and
                    // that ends the dictionary. Any other keyword drops just this key.
                    if (v->kind == ObjKind::Keyword) {
                        if (v->text == ">>") break;
                    } else {
                        d->entries.push_back({std::move(key), std::move(v)});
                    }
                }
                skip_whitespace();
            }
            return d;
        }
        auto o = make_obj(ObjKind::String);
        o->text = scan_hex_string();
        return o;
    }
    case '[': {
        ++pos;
        auto a = make_obj(ObjKind::Array);
        while (true) {
            skip_whitespace();
            if (pos >= size) break;
            if (byte(pos) == ']') {
                ++pos;
                break;
            }
            auto v = parse_object(allow_refs, depth + 1);
            // The array is returned with the items read so far.
            if (!v) break;
            a->items.push_back(std::move(v));
        }
        return a;
    }
    // Stray closing characters become keywords, so the cursor still advances. The pair ">>" must
    // stay one token, as the dictionary branch compares against it.
    case '>': case ']': case '{': case '}': case ')': {
        auto k = make_obj(ObjKind::Keyword);
        if (c == '>' && pos + 1 < size && byte(pos + 1) == '>') {
            k->text = ">>";
            pos += 2;
        } else {
            k->text.assign(1, static_cast<char>(c));
            ++pos;
        }
        return k;
    }
    default:
        break;
    }
    std::size_t end = 0;
    double value = 0;
    bool integer = false;
    if (scan_number(pos, end, value, integer)) {
        auto n = make_obj(ObjKind::Number);
        n->number = value;
        n->is_integer = integer;
        pos = end;
        // Only an integer can begin a reference, so the parser looks ahead for a second integer
        // and an R.
        if (allow_refs && integer) {
            const std::size_t after = pos;
            skip_whitespace();
            std::size_t e2 = 0;
            double v2 = 0;
            bool i2 = false;
            if (scan_number(pos, e2, v2, i2) && i2) {
                std::size_t q = e2;
                while (q < size && is_pdf_space(byte(q))) ++q;
                // The R must stand alone: "12 0 R" is a reference, "12 0 RG" is not.
                if (q < size && byte(q) == 'R' && (q + 1 >= size || !is_regular_char(byte(q + 1)))) {
                    auto r = make_obj(ObjKind::Ref);
                    r->num = to_i32(value);
                    r->gen = to_i32(v2);
                    pos = q + 1;
                    return r;
                }
            }
            // No reference followed, so the cursor returns to just behind the first number and the
            // second is read by the next call.
            pos = after;
        }
        return n;
    }
    const std::size_t start = pos;
    while (pos < size && is_regular_char(byte(pos))) ++pos;
    if (pos == start) {
        // A delimiter not dispatched above ('%' is eaten by skip_whitespace); never leave the cursor stuck.
        ++pos;
    }
    std::string_view word(p + start, pos - start);
    if (word == "true" || word == "false") {
        auto b = make_obj(ObjKind::Bool);
        b->boolean = word == "true";
        return b;
    }
    // A real object, so containers do not mistake it for the empty pointer that ends them.
    if (word == "null") return make_obj(ObjKind::Null);
    auto k = make_obj(ObjKind::Keyword);
    k->text.assign(word);
    return k;
}

}  // namespace ovex::userland::velth::pdf
