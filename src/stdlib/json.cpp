#include "hal/utf8.h"
#include "stdlib/json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/vm/vm.h"
#include "hal/memory_hint.h"
#include "hal/number_text.h"
#include "hal/startup_code.h"
#include "stdlib/stdlib_builtins.h"
#include "core/decimal/decimal.h"

namespace ovex::userland::velth {

namespace {

constexpr int kMaxDepth = 512;
thread_local bool json_depth_exceeded = false;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

using ovex::hal::append_utf8;

// The first '"' or '\\' at or after `from` (the text's size when none),
// eight bytes a step: a byte equal to either leaves a zero byte in one of
// the two differences, and the lowest flagged byte is exact.
size_t quote_or_backslash(std::string_view text, size_t from) {
    const char* p = text.data();
    const size_t n = text.size();
    size_t i = from;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            const std::uint64_t q = w ^ (ones * '"'), b = w ^ (ones * '\\');
            const std::uint64_t hit = ((q - ones) & ~q & highs) | ((b - ones) & ~b & highs);
            if (hit) return i + size_t(std::countr_zero(hit) / 8);
        }
    }
    while (i < n && p[i] != '"' && p[i] != '\\') i++;
    return i;
}

}  // namespace

void ScriptJsonReader::skip_space() {
    while (pos < text.size() && is_space(text[pos])) pos++;
}

namespace {

// Eight bytes of a key from its start and eight from its end (fewer when it
// is shorter), mixed with its length: equal keys have equal prints, and
// keys that differ mostly differ in them.
std::uint64_t key_print(const char* p, size_t n) {
    std::uint64_t a = 0, b = 0;
    if (n >= 8) {
        std::memcpy(&a, p, 8);
        std::memcpy(&b, p + n - 8, 8);
    } else {
        for (size_t i = 0; i < n; i++) a |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    }
    const std::uint64_t h = (a ^ std::rotl(b, 29) ^ (std::uint64_t(n) << 56)) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 31);
}

constexpr size_t kKnownKeys = 64;
constexpr size_t kKeysBeforeTable = 32;

// Two keys with the same print: shorter than eight bytes the print holds
// every byte, so they are the same key.
bool same_key_bytes(const std::string& a, const std::string& b) {
    return a.size() == b.size() && (a.size() < 8 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// Powers of ten a double holds exactly.
constexpr double kExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

Value ScriptJsonReader::parse_document(std::string& err) {
    skip_space();
    if (pos >= text.size()) {
        err = "json_parse: empty string";
        return make_nil();
    }
    Value v = parse_value(err);
    if (!err.empty()) return make_nil();
    skip_space();
    if (pos < text.size()) {
        err = "json_parse: trailing characters after value";
        return make_nil();
    }
    return v;
}

Value ScriptJsonReader::parse_value(std::string& err) {
    skip_space();
    char c = pos < text.size() ? text[pos] : '\0';
    if (c == '"') return parse_string(err);
    if (c == '-' || is_digit(c)) return parse_number(err);
    if (c == '[' || c == '{') {
        if (depth >= kMaxDepth) {
            err = "json_parse: nested deeper than " + std::to_string(kMaxDepth) + " levels";
            return make_nil();
        }
        depth++;
        Value v = c == '[' ? parse_array(err) : parse_object(err);
        depth--;
        return v;
    }
    if (c == 't' || c == 'f') {
        if (text.substr(pos, 4) == "true") {
            pos += 4;
            return make_bool(true);
        }
        if (text.substr(pos, 5) == "false") {
            pos += 5;
            return make_bool(false);
        }
        err = "json_parse: expected boolean";
        return make_nil();
    }
    if (c == 'n') {
        if (text.substr(pos, 4) == "null") {
            pos += 4;
            return make_nil();
        }
        err = "json_parse: expected 'null'";
        return make_nil();
    }
    err = std::string("json_parse: unexpected character '") + c + "'";
    return make_nil();
}

Value ScriptJsonReader::parse_array(std::string& err) {
    pos++;
    std::vector<Value> items;
    skip_space();
    if (pos < text.size() && text[pos] == ']') {
        pos++;
        return make_list(std::move(items));
    }
    const size_t first = pending_values_.size();
    for (;;) {
        pending_values_.push_back(parse_value(err));
        if (!err.empty()) return make_nil();
        skip_space();
        if (pos >= text.size() || (text[pos] != ',' && text[pos] != ']')) {
            err = "json_parse: expected ',' or ']' in array";
            return make_nil();
        }
        if (text[pos++] == ']') break;
    }
    items.reserve(pending_values_.size() - first);
    std::move(pending_values_.begin() + std::ptrdiff_t(first), pending_values_.end(), std::back_inserter(items));
    pending_values_.resize(first);
    return make_list(std::move(items));
}

bool ScriptJsonReader::parse_key(std::string& key, const std::string*& name, std::uint64_t& print,
                                 std::string& err) {
    // A key without escapes is made straight from the text's bytes.
    const size_t stop = quote_or_backslash(text, pos + 1);
    if (stop < text.size() && text[stop] == '"') {
        const char* p = text.data() + pos + 1;
        const size_t n = stop - pos - 1;
        print = key_print(p, n);
        key = std::string(p, n);
        pos = stop + 1;
    } else {
        if (!parse_string_bytes(key, err)) return false;
        print = key_print(key.data(), key.size());
    }
    // A short text's few keys are looked up directly; the table pays from
    // a few dozen keys on.
    if (known_keys_.empty()) {
        if (++keys_seen_ < kKeysBeforeTable) {
            name = find_interned_name(key);
            return true;
        }
        known_keys_.resize(kKnownKeys);
    }
    KnownKey& known = known_keys_[print & (kKnownKeys - 1)];
    if (!(known.print == print && known.text.size() == key.size() && same_key_bytes(known.text, key))) {
        known.text = key;
        known.print = print;
        known.name = find_interned_name(key);
    }
    name = known.name;
    return true;
}

Value ScriptJsonReader::parse_object(std::string& err) {
    pos++;
    auto map = new_map();
    skip_space();
    if (pos < text.size() && text[pos] == '}') {
        pos++;
        return make_map_value(map);
    }
    // Records in a list mostly have the keys the one before had: its count
    // gives the room, and the entries are made where they stay.
    std::uint8_t& hint = object_sizes_[size_t(depth) % kObjectSizeHints];
    std::vector<MapEntry> entries;
    entries.reserve(hint ? hint : 4);
    // Prints of the first keys, for the check that they differ.
    constexpr size_t kChecked = 32;
    std::uint64_t prints[kChecked];
    for (;;) {
        skip_space();
        if (pos >= text.size() || text[pos] != '"') {
            err = "json_parse: expected string key in object";
            return make_nil();
        }
        std::string key;
        const std::string* name = nullptr;
        std::uint64_t print = 0;
        if (!parse_key(key, name, print, err)) return make_nil();
        skip_space();
        if (pos >= text.size() || text[pos] != ':') {
            err = "json_parse: expected ':' after key in object";
            return make_nil();
        }
        pos++;
        Value v = parse_value(err);
        if (!err.empty()) return make_nil();
        if (entries.size() < kChecked) prints[entries.size()] = print;
        entries.push_back(MapEntry{std::move(key), std::move(v), name});
        skip_space();
        if (pos >= text.size() || (text[pos] != ',' && text[pos] != '}')) {
            err = "json_parse: expected ',' or '}' in object";
            return make_nil();
        }
        if (text[pos++] == '}') break;
    }
    const size_t count = entries.size();
    if (entries.capacity() > 2 * count + 4) entries.shrink_to_fit();
    hint = static_cast<std::uint8_t>(std::min<size_t>(count, 255));
    // Records have a few keys, all different: their prints show it at once
    // and the entries go in as they are. Otherwise (a repeated key keeps its
    // first place and its last value) they go in one by one.
    bool distinct = count <= kChecked;
    for (size_t i = 1; distinct && i < count; i++)
        for (size_t j = 0; j < i; j++)
            if (prints[i] == prints[j] && same_key_bytes(entries[i].key, entries[j].key)) {
                distinct = false;
                break;
            }
    if (distinct) {
        map->adopt_distinct(std::move(entries));
    } else {
        map->entries.reserve(count);
        for (MapEntry& e : entries) map->set(e.key, std::move(e.value));
    }
    return make_map_value(map);
}

bool ScriptJsonReader::parse_string_bytes(std::string& out, std::string& err) {
    pos++;  // the opening quote
    for (;;) {
        // Copy the plain run up to the next quote or backslash in one go.
        size_t stop = quote_or_backslash(text, pos);
        if (stop == text.size()) {
            err = "json_parse: unterminated string";
            return false;
        }
        out.append(text.data() + pos, stop - pos);
        pos = stop;
        if (text[pos] == '"') {
            pos++;
            return true;
        }
        if (pos + 1 >= text.size()) {
            err = "json_parse: unterminated escape sequence";
            return false;
        }
        char e = text[pos + 1];
        pos += 2;
        switch (e) {
            case '"': out += '"'; break;
            case '/': out += '/'; break;
            case '\\': out += '\\'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto read4 = [&](size_t at, std::uint32_t& cp) {
                    if (at + 4 > text.size()) return false;
                    cp = 0;
                    for (size_t i = 0; i < 4; i++) {
                        int h = hex_value(text[at + i]);
                        if (h < 0) return false;
                        cp = cp * 16 + static_cast<std::uint32_t>(h);
                    }
                    return true;
                };
                std::uint32_t cp;
                if (!read4(pos, cp)) {
                    err = "json_parse: invalid unicode escape";
                    return false;
                }
                pos += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low;
                    if (pos + 6 <= text.size() && text[pos] == '\\' && text[pos + 1] == 'u' && read4(pos + 2, low) &&
                        low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        pos += 6;
                    } else {
                        cp = 0xFFFD;
                    }
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    cp = 0xFFFD;
                }
                append_utf8(out, cp);
                break;
            }
            default:
                err = std::string("json_parse: unknown escape sequence '\\") + e + "'";
                return false;
        }
    }
}

Value ScriptJsonReader::parse_string(std::string& err) {
    // A text without escapes is made from its bytes in one go; texts of
    // one byte or none come from the shared table.
    const size_t stop = quote_or_backslash(text, pos + 1);
    if (stop < text.size() && text[stop] == '"') {
        const size_t from = pos + 1;
        pos = stop + 1;
        return make_string(text.data() + from, stop - from);
    }
    auto o = std::make_shared<StrObj>();
    if (!parse_string_bytes(o->text, err)) return make_nil();
    if (o->text.size() <= 1) return make_string(o->text.data(), o->text.size());
    return make_object_value(ValueTag::String, std::move(o));
}

Value ScriptJsonReader::parse_number(std::string& err) {
    const size_t start = pos;
    const char* const s = text.data();
    const size_t n = text.size();
    bool negative = false;
    if (pos < n && s[pos] == '-') {
        negative = true;
        pos++;
    }
    if (pos >= n || !is_digit(s[pos])) {
        err = "json_parse: invalid number";
        return make_nil();
    }
    // The digits' value is gathered while they are scanned: nineteen digits
    // cannot overflow 64 bits, and most numbers are plain ints or short
    // decimals that end here.
    std::uint64_t mantissa = 0;
    const size_t digits_at = pos;
    if (s[pos] == '0') {
        pos++;
    } else {
        while (pos < n && is_digit(s[pos])) {
            if (pos - digits_at < 19) mantissa = mantissa * 10 + std::uint64_t(s[pos] - '0');
            pos++;
        }
    }
    const size_t int_digits = pos - digits_at;
    if (int_digits <= 18 && (pos >= n || (s[pos] != '.' && s[pos] != 'e' && s[pos] != 'E')))
        return make_int(negative ? -static_cast<std::int64_t>(mantissa) : static_cast<std::int64_t>(mantissa));
    bool fraction = false, exponent = false;
    size_t fraction_digits = 0;
    if (pos < n && s[pos] == '.') {
        fraction = true;
        pos++;
        if (pos >= n || !is_digit(s[pos])) {
            err = "json_parse: invalid fraction in number";
            return make_nil();
        }
        const size_t frac_at = pos;
        while (pos < n && is_digit(s[pos])) {
            if (int_digits + (pos - frac_at) < 19) mantissa = mantissa * 10 + std::uint64_t(s[pos] - '0');
            pos++;
        }
        fraction_digits = pos - frac_at;
    }
    std::int64_t exp10 = 0;
    if (pos < n && (s[pos] == 'e' || s[pos] == 'E')) {
        exponent = true;
        pos++;
        bool exp_negative = false;
        if (pos < n && (s[pos] == '+' || s[pos] == '-')) exp_negative = s[pos++] == '-';
        if (pos >= n || !is_digit(s[pos])) {
            err = "json_parse: invalid exponent in number";
            return make_nil();
        }
        for (; pos < n && is_digit(s[pos]); pos++)
            if (exp10 < 100000) exp10 = exp10 * 10 + (s[pos] - '0');
        if (exp_negative) exp10 = -exp10;
    }
    const size_t total_digits = int_digits + fraction_digits;
    std::string_view num = text.substr(start, pos - start);
    if (!fraction && !exponent) {
        std::uint64_t acc = 0;
        const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
        bool fits = true;
        for (size_t i = negative ? 1 : 0; i < num.size(); i++) {
            std::uint64_t d = static_cast<std::uint64_t>(num[i] - '0');
            if (acc > (limit - d) / 10) {
                fits = false;
                break;
            }
            acc = acc * 10 + d;
        }
        if (fits) {
            if (negative) return make_int(acc == 9223372036854775808ull ? INT64_MIN : -static_cast<std::int64_t>(acc));
            return make_int(static_cast<std::int64_t>(acc));
        }
    }
    if (!exponent && !plain_numbers) {
        // All the digits are in the mantissa: the decimal is made from it,
        // as the decimal reader makes it.
        if (total_digits <= 19) {
            const i128 c = static_cast<i128>(mantissa);
            return make_decimal(negative ? -c : c, static_cast<std::int32_t>(fraction_digits));
        }
        Value d;
        std::string derr;
        if (parse_decimal(num, d, derr)) return d;
    }
    // A mantissa and a power of ten that a double both holds exactly give
    // the correctly rounded value in one multiplication or division.
    const std::int64_t scale = exp10 - std::int64_t(fraction_digits);
    double real = 0;
    if (total_digits <= 19 && mantissa <= (std::uint64_t(1) << 53) && scale >= -22 && scale <= 22) {
        real = static_cast<double>(mantissa);
        real = scale < 0 ? real / kExactTens[-scale] : real * kExactTens[scale];
        if (negative) real = -real;
    } else {
        // The JSON grammar was checked above, so the library's reader sees
        // only what it reads the same way; out of range it leaves the value
        // alone, and the slower reader gives the infinity or the zero.
        const auto r = std::from_chars(num.data(), num.data() + num.size(), real);
        if (r.ec != std::errc() || r.ptr != num.data() + num.size()) {
            std::string copy(num);
            real = hal::parse_double(copy.c_str());
        }
    }
    // A whole real such as 1.0 or 1e3 is an int too. Digits alone that did
    // not fit in 64 bits come here as well, at 2^63 or past it: the bound
    // keeps them reals.
    if (plain_numbers && real == std::trunc(real) && real > -9.2e18 && real < 9.2e18)
        return make_int(static_cast<std::int64_t>(real));
    return make_real(real);
}

Value json_to_value(std::string_view text, std::string& err) {
    ScriptJsonReader reader(text);
    return reader.parse_document(err);
}

Value json_to_plain_value(std::string_view text, std::string& err) {
    ScriptJsonReader reader(text);
    reader.plain_numbers = true;
    return reader.parse_document(err);
}

namespace {
// Printable ASCII that is written as it is, whatever the flags ('/' may be
// escaped, so it is asked about apart).
struct PlainJsonBytes {
    bool plain[256] = {};
    constexpr PlainJsonBytes() {
        for (int c = 0x20; c < 0x80; c++) plain[c] = c != '"' && c != '\\' && c != '/';
    }
    constexpr bool operator[](unsigned char c) const { return plain[c]; }
};
constexpr PlainJsonBytes kPlainJsonByte;

// The bytes of an eight-byte word that are not copied as they are, as high
// bits: controls, '"', '\\', '/' when it is escaped, and every byte from
// 0x80 (checked as UTF-8). A borrow only runs upward from a flagged byte, so
// the lowest flag is exact.
inline std::uint64_t special_json_bytes(std::uint64_t w, bool slash) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const std::uint64_t q = w ^ (ones * '"'), b = w ^ (ones * '\\');
    std::uint64_t m = ((w - ones * 0x20) & ~w) | ((q - ones) & ~q) | ((b - ones) & ~b) | w;
    if (slash) {
        const std::uint64_t s = w ^ (ones * '/');
        m |= (s - ones) & ~s;
    }
    return m & highs;
}

// Output room for the characters that start in an input span of n bytes:
// six bytes each at most (a control or a bad byte as \uXXXX), plus a
// sequence running past the span's end and a word written whole.
constexpr size_t json_chars_room(size_t n) { return 6 * n + 24; }
// Input bytes escaped per room check, so a long text never asks for six
// times its size at once.
constexpr size_t kJsonSpan = 4096;

// Writes the escaped form of the characters of s[0, n) that start in
// [from, to) at p, which has json_chars_room(to - from) bytes; returns
// where the next character starts (to, or just past it for a sequence that
// runs over).
size_t put_json_chars(char*& out, const char* s, size_t from, size_t to, size_t n, JsonWriteFlags flags) {
    static const char kHex[] = "0123456789abcdef";
    char* p = out;
    auto u4 = [&](std::uint32_t v) {
        p[0] = '\\';
        p[1] = 'u';
        p[2] = kHex[(v >> 12) & 0xF];
        p[3] = kHex[(v >> 8) & 0xF];
        p[4] = kHex[(v >> 4) & 0xF];
        p[5] = kHex[v & 0xF];
        p += 6;
    };
    auto two = [&](char c) {
        p[0] = '\\';
        p[1] = c;
        p += 2;
    };
    const bool slash = flags.escape_slashes;
    size_t i = from;
    while (i < to) {
        // Plain runs a word at a time: each word is copied whole, and the
        // output moves on by its plain bytes.
        if constexpr (std::endian::native == std::endian::little) {
            while (i + 8 <= to) {
                std::uint64_t w;
                std::memcpy(&w, s + i, 8);
                std::memcpy(p, &w, 8);
                const std::uint64_t m = special_json_bytes(w, slash);
                if (m) {
                    const size_t k = size_t(std::countr_zero(m) / 8);
                    p += k;
                    i += k;
                    break;
                }
                p += 8;
                i += 8;
            }
        }
        while (i < to) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (!(kPlainJsonByte[c] || (c == '/' && !slash))) break;
            *p++ = static_cast<char>(c);
            i++;
        }
        if (i >= to) break;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '\b': two('b'); break;
                case '\t': two('t'); break;
                case '\n': two('n'); break;
                case '\f': two('f'); break;
                case '\r': two('r'); break;
                case '"': two('"'); break;
                case '\\': two('\\'); break;
                case '/': two('/'); break;
                default:
                    if (c < 0x20) u4(c);
                    else *p++ = static_cast<char>(c);
            }
            i++;
            continue;
        }
        const size_t extra = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF7 ? 3 : 0;
        bool valid = extra > 0 && i + extra < n;
        if (valid)
            for (size_t k = 1; k <= extra; k++)
                if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) valid = false;
        if (!valid) {
            if (flags.ascii) {
                u4(0xFFFD);
            } else {
                std::memcpy(p, "\xEF\xBF\xBD", 3);
                p += 3;
            }
            i++;
            continue;
        }
        if (!flags.ascii) {
            std::memcpy(p, s + i, extra + 1);
            p += extra + 1;
        } else {
            std::uint32_t cp = c & (extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07);
            for (size_t k = 1; k <= extra; k++) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            if (cp < 0x10000) {
                u4(cp);
            } else {
                u4(0xD800 + ((cp - 0x10000) >> 10));
                u4(0xDC00 + (cp & 0x3FF));
            }
        }
        i += extra + 1;
    }
    out = p;
    return i;
}

}  // namespace

void write_json_string(std::string_view s, std::string& out, JsonWriteFlags flags) {
    const size_t n = s.size();
    out += '"';
    for (size_t i = 0; i < n;) {
        const size_t to = std::min(n, i + kJsonSpan);
        const size_t at = out.size();
        out.resize(at + json_chars_room(to - i));
        char* p = out.data() + at;
        i = put_json_chars(p, s.data(), i, to, n, flags);
        out.resize(size_t(p - out.data()));
    }
    out += '"';
}

std::string json_string_literal(std::string_view s) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

namespace {

// The compact form (no indent), which is what nearly every caller asks for,
// written straight into the output's bytes: one room check per piece and
// plain copies, instead of a library append for every comma and quote.
class CompactJsonWriter {
public:
    CompactJsonWriter(std::string& out, JsonWriteFlags flags) : out_(out), flags_(flags), len_(out.size()) {}
    ~CompactJsonWriter() { out_.resize(len_); }
    CompactJsonWriter(const CompactJsonWriter&) = delete;
    CompactJsonWriter& operator=(const CompactJsonWriter&) = delete;

    void value(const Value& v, int level) {
        if (level > kMaxDepth) {
            json_depth_exceeded = true;
            put("null", 4);
            return;
        }
        switch (v.tag) {
            case ValueTag::Nil: put("null", 4); return;
            case ValueTag::Bool:
                if (v.as_bool()) put("true", 4);
                else put("false", 5);
                return;
            case ValueTag::Int: {
                char buf[kIntTextRoom];
                char* const end = buf + sizeof buf;
                const char* p = write_int_text(v.as_int(), end);
                put(p, size_t(end - p));
                return;
            }
            case ValueTag::Real: real(v.as_real()); return;
            case ValueTag::Decimal: decimal(v); return;
            case ValueTag::String: string(v.as_string()); return;
            case ValueTag::List: {
                if (level >= kMaxDepth) return too_deep();
                const std::vector<Value>& items = v.as_list();
                if (items.empty()) {
                    put("[]", 2);
                    return;
                }
                put('[');
                const size_t n = items.size();
                const bool ahead = n >= kWarmFrom;
                for (size_t i = 0; i < n; i++) {
                    if (i) put(',');
                    if (ahead)
                        for (size_t s = 1; s <= kAhead && i + s < n; s++) warm(items[i + s], kAhead - s);
                    value(items[i], level + 1);
                }
                put(']');
                return;
            }
            case ValueTag::Map: {
                if (level >= kMaxDepth) return too_deep();
                MapObj* map = v.map_obj();
                if (!map || map->size() == 0) {
                    put("{}", 2);
                    return;
                }
                put('{');
                size_t i = 0;
                const MapEntry* const first = &*map->entries.begin();
                const size_t n = map->entries.size();
                const bool ahead = map->bindings.empty() && n >= kWarmFrom;
                for (const MapEntry& e : map->entries) {
                    if (i) put(',');
                    if (ahead)
                        for (size_t s = 1; s <= kAhead && i + s < n; s++) warm(first[i + s].value, kAhead - s);
                    string(e.key);
                    put(':');
                    // A module map's entries mirror globals: write their current values.
                    const Value* cell = i < map->bindings.size() && map->bindings[i] ? map->bindings[i] : &e.value;
                    value(*cell, level + 1);
                    i++;
                }
                put('}');
                return;
            }
            default: {
                const std::string t = std::string("\"<") + type_name(v.tag) + ">\"";
                put(t.data(), t.size());
                return;
            }
        }
    }

private:
    // A list or map is a level, empty or not, as json_parse counts them: what
    // is written can be read back.
    void too_deep() {
        json_depth_exceeded = true;
        put("null", 4);
    }

    // A tree parsed into reused memory lies scattered, and each object is
    // found only through the one above it, so a plain walk waits on memory
    // at every step. In a long list or map, while one child is written the
    // next kAhead siblings are brought in a level each (an object, then its
    // storage, then its children's objects, and so on), the nearest sibling
    // the deepest: each level is read only once it was asked for a child
    // earlier. Short containers are left to the long one they sit in.
    static constexpr size_t kAhead = 7;
    static constexpr size_t kWarmFrom = 256;    // children that make a container long
    static constexpr size_t kWarmChildren = 8;  // children of a sibling brought in

    static void prefetch_span(const void* p, size_t bytes) {
        const char* c = static_cast<const char*>(p);
        bytes = std::min<size_t>(bytes, 16 * 64);
        for (size_t off = 0; off < bytes; off += 64) __builtin_prefetch(c + off);
    }

    static void warm(const Value& v, size_t level) {
        const Obj* o = v.object.get();
        if (!o) return;
        if (level == 0) {
            __builtin_prefetch(o);
            __builtin_prefetch(reinterpret_cast<const char*>(o) + 64);
            return;
        }
        switch (v.tag) {
            case ValueTag::String:
                if (level == 1) {
                    const std::string& t = static_cast<const StrObj*>(o)->text;
                    prefetch_span(t.data(), t.size());
                }
                return;
            case ValueTag::List: {
                const std::vector<Value>& items = static_cast<const ListObj*>(o)->items;
                if (level == 1) {
                    prefetch_span(items.data(), items.size() * sizeof(Value));
                    return;
                }
                const size_t n = std::min(items.size(), kWarmChildren);
                for (size_t i = 0; i < n; i++) warm(items[i], level - 2);
                return;
            }
            case ValueTag::Map: {
                const MapObj* m = static_cast<const MapObj*>(o);
                if (m->entries.empty()) return;
                const MapEntry* first = &*m->entries.begin();
                if (level == 1) {
                    prefetch_span(first, m->entries.size() * sizeof(MapEntry));
                    return;
                }
                const size_t n = std::min(m->entries.size(), kWarmChildren);
                for (size_t i = 0; i < n; i++) warm(first[i].value, level - 2);
                return;
            }
            default: return;
        }
    }

    char* room(size_t n) {
        if (out_.size() - len_ < n) [[unlikely]]
            grow(n);
        return out_.data() + len_;
    }
    [[gnu::noinline]] void grow(size_t n) {
        const size_t want = std::max(out_.size() * 2, len_ + n + 256);
        if (want < kLargeOutput) {
            out_.resize(want);
            return;
        }
        // A large output goes to a buffer asked for large pages before any
        // byte of it is touched: filling it then costs a few faults instead
        // of one per small page, which is most of the system time of a big
        // document.
        std::string bigger;
        bigger.reserve(want);
        hal::advise_large_buffer(bigger.data(), bigger.capacity());
        bigger.append(out_.data(), len_);
        bigger.resize(want);
        out_.swap(bigger);
    }
    static constexpr size_t kLargeOutput = size_t(4) << 20;
    void put(char c) {
        *room(1) = c;
        len_++;
    }
    void put(const char* s, size_t n) {
        std::memcpy(room(n), s, n);
        len_ += n;
    }

    // A fixed-point decimal as decimal_to_text writes it, made in place.
    void decimal(const Value& v) {
        const DecimalObj* d = decimal_obj(v);
        if (d && d->denominator == 0 && d->places >= 0 && d->places <= 38) {
            const u128 m = d->coefficient < 0 ? u128(0) - u128(d->coefficient) : u128(d->coefficient);
            if (m <= UINT64_MAX) {
                char buf[64];
                char* const end = buf + sizeof buf;
                char* p = end;
                std::uint64_t x = static_cast<std::uint64_t>(m);
                if (d->places > 0) {
                    p = write_low_digits_u64(p, x, size_t(d->places));
                    *--p = '.';
                }
                p = write_digits_u128(p, x);
                if (d->coefficient < 0) *--p = '-';
                put(p, size_t(end - p));
                return;
            }
        }
        const std::string t = decimal_to_text(v);
        put(t.data(), t.size());
    }

    void string(const std::string& s) {
        const size_t n = s.size();
        if (n <= kJsonSpan) {
            // The quotes and the text under one room check.
            char* const start = room(json_chars_room(n) + 2);
            char* p = start + 1;
            *start = '"';
            put_json_chars(p, s.data(), 0, n, n, flags_);
            *p++ = '"';
            len_ += size_t(p - start);
            return;
        }
        *room(1) = '"';
        len_++;
        for (size_t i = 0; i < n;) {
            const size_t to = std::min(n, i + kJsonSpan);
            char* const start = room(json_chars_room(to - i) + 1);
            char* p = start;
            i = put_json_chars(p, s.data(), i, to, n, flags_);
            len_ += size_t(p - start);
        }
        *room(1) = '"';
        len_++;
    }

    // The text number_text gives a real: shortest digits, in fixed form
    // for exponents from -4 to 15 (with ".0" when it has no point) and in
    // scientific form otherwise; no finite value is null.
    void real(double x) {
        if (!std::isfinite(x)) {
            put("null", 4);
            return;
        }
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
        const char* e = static_cast<const char*>(std::memchr(buf, 'e', size_t(r.ptr - buf)));
        int exp = 0;
        if (e) {
            const char* d = e + 1;
            const bool negative = *d == '-';
            if (*d == '-' || *d == '+') d++;
            for (; d < r.ptr; d++) exp = exp * 10 + (*d - '0');
            if (negative) exp = -exp;
        }
        if (exp < -4 || exp > 15) {
            put(buf, size_t(r.ptr - buf));
            return;
        }
        // The fixed form from the same shortest digits, the point moved:
        // one conversion instead of two.
        const bool negative = buf[0] == '-';
        const char* d = buf + (negative ? 1 : 0);
        char digits[24];
        size_t k = 0;
        for (; d < e; d++)
            if (*d != '.') digits[k++] = *d;
        char* p = room(k + 24);
        char* const start = p;
        if (negative) *p++ = '-';
        if (exp < 0) {
            *p++ = '0';
            *p++ = '.';
            for (int z = -1; z > exp; z--) *p++ = '0';
            std::memcpy(p, digits, k);
            p += k;
        } else {
            const size_t whole = size_t(exp) + 1;
            if (k <= whole) {
                std::memcpy(p, digits, k);
                p += k;
                for (size_t z = k; z < whole; z++) *p++ = '0';
                *p++ = '.';
                *p++ = '0';
            } else {
                std::memcpy(p, digits, whole);
                p += whole;
                *p++ = '.';
                std::memcpy(p, digits + whole, k - whole);
                p += k - whole;
            }
        }
        len_ += size_t(p - start);
    }

    std::string& out_;
    JsonWriteFlags flags_;
    size_t len_;
};

}  // namespace

void write_json(const Value& v, std::string& out, int level, int indent, JsonWriteFlags flags) {
    if (indent <= 0) {
        CompactJsonWriter(out, flags).value(v, level);
        return;
    }
    if (level > kMaxDepth) {
        json_depth_exceeded = true;
        out += "null";
        return;
    }
    switch (v.tag) {
        case ValueTag::Nil: out += "null"; return;
        case ValueTag::Bool: out += v.as_bool() ? "true" : "false"; return;
        case ValueTag::Int: {
            char buf[kIntTextRoom];
            char* const end = buf + sizeof buf;
            char* p = write_int_text(v.as_int(), end);
            out.append(p, end);
            return;
        }
        case ValueTag::Real:
            if (!std::isfinite(v.as_real())) out += "null";
            else out += number_text(v);
            return;
        case ValueTag::Decimal: out += decimal_to_text(v); return;
        case ValueTag::String: write_json_string(v.as_string(), out, flags); return;
        case ValueTag::List:
        case ValueTag::Map: break;
        default: out += std::string("\"<") + type_name(v.tag) + ">\""; return;
    }
    if (level >= kMaxDepth) {
        json_depth_exceeded = true;
        out += "null";
        return;
    }
    const bool is_list = v.tag == ValueTag::List;
    MapObj* map = v.map_obj();
    size_t count = is_list ? v.as_list().size() : (map ? map->size() : 0);
    if (count == 0) {
        out += is_list ? "[]" : "{}";
        return;
    }
    out += is_list ? '[' : '{';
    if (indent > 0) out += '\n';
    const Value* items = is_list ? v.as_list().data() : nullptr;
    for (size_t i = 0; i < count; i++) {
        if (indent > 0) out.append(static_cast<size_t>(indent) * static_cast<size_t>(level + 1), ' ');
        if (is_list) {
            write_json(items[i], out, level + 1, indent, flags);
        } else {
            const MapEntry& e = map->entries[i];
            write_json_string(e.key, out, flags);
            if (indent > 0) out += ": ";
            else out += ':';
            // A module map's entries mirror globals: write their current values.
            const Value* cell = i < map->bindings.size() && map->bindings[i] ? map->bindings[i] : &e.value;
            write_json(*cell, out, level + 1, indent, flags);
        }
        if (i + 1 < count) out += ',';
        if (indent > 0) out += '\n';
    }
    if (indent > 0) out.append(static_cast<size_t>(indent) * static_cast<size_t>(level), ' ');
    out += is_list ? ']' : '}';
}

std::string value_to_json(const Value& v) {
    std::string out;
    write_json(v, out, 0, 0, {});
    return out;
}

namespace {

bool indent_of(const Value& v, int& indent, std::string& err) {
    if (!want_number_arg(v, err, "json_stringify")) return false;
    std::int64_t n = v.tag == ValueTag::Decimal ? decimal_to_int(v) : v.to_int();
    indent = static_cast<int>(std::clamp<std::int64_t>(n, 0, 1 << 20));
    return true;
}

Value bi_json_parse(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "json_parse")) return make_nil();
    return json_to_value(args[0].as_string(), err);
}

Value bi_json_stringify(Vm&, std::vector<Value>& args, std::string& err) {
    int indent = 0;
    JsonWriteFlags flags;
    if (args.size() > 1) {
        if (MapObj* opts = args[1].map_obj()) {
            for (const auto& e : opts->entries) {
                if (e.key == "indent") {
                    if (!indent_of(e.value, indent, err)) return make_nil();
                } else if (e.key == "ascii") {
                    flags.ascii = truthy(e.value);
                } else if (e.key == "escape_slashes") {
                    flags.escape_slashes = truthy(e.value);
                } else {
                    err = "json_stringify(): no option '" + e.key + "' (indent, ascii, escape_slashes)";
                    return make_nil();
                }
            }
        } else if (!indent_of(args[1], indent, err)) {
            return make_nil();
        }
    }
    json_depth_exceeded = false;
    std::string out;
    write_json(args[0], out, 0, indent, flags);
    if (json_depth_exceeded) {
        json_depth_exceeded = false;
        err = "json_stringify(): the value is nested deeper than 512 levels (or holds itself)";
        return make_nil();
    }
    return make_string(std::move(out));
}

}  // namespace

VELTH_STARTUP_CODE void register_json_builtins(Vm& vm) {
    vm.register_native("json_parse", 1, 1, bi_json_parse);
    vm.register_native("json_stringify", 1, 2, bi_json_stringify);
}

}  // namespace ovex::userland::velth
