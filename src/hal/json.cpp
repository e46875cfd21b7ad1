// The native JSON document: a strict one-pass reader over the caller's
// bytes and a compact writer that appends into one string.
#include "hal/utf8.h"
#include "hal/json.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "hal/number_text.h"

namespace ovex::hal {

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue&) = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

namespace {

constexpr int kMaxDepth = 64;
constexpr double kMaxFinite = 1.7976931348623157e308;

const JsonValue& shared_null() {
    static const JsonValue null_value;
    return null_value;
}

const std::string& shared_empty() {
    static const std::string empty;
    return empty;
}

// Back to a null value with every field zero or empty.
void clear_value(JsonValue& v) {
    v.kind = JsonValue::kNull;
    v.bool_value = false;
    v.is_integer = false;
    v.number = 0.0;
    v.integer = 0;
    v.text.clear();
    v.elements.clear();
    v.members.clear();
}

using ovex::hal::append_utf8;

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Reader {
public:
    explicit Reader(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    bool value(JsonValue& out, int depth) {
        if (depth > kMaxDepth) return fail("nesting deeper than 64");
        skip_ws();
        if (p_ == end_) return fail("unexpected end of JSON");
        switch (*p_) {
            case '"':
                out.kind = JsonValue::kString;
                return string(out.text);
            case '[': return array(out, depth);
            case '{': return object(out, depth);
            case 'f': return literal("false", out, JsonValue::kBool, false);
            case 't': return literal("true", out, JsonValue::kBool, true);
            case 'n': return literal("null", out, JsonValue::kNull, false);
            default: return number(out);
        }
    }

    void skip_ws() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    bool at_end() const { return p_ == end_; }
    std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
    const char* error() const { return error_; }

private:
    bool fail(const char* why) {
        error_ = why;
        return false;
    }

    bool literal(const char* word, JsonValue& out, std::uint8_t kind, bool b) {
        std::size_t n = std::strlen(word);
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return fail("invalid literal");
        p_ += n;
        out.kind = kind;
        out.bool_value = b;
        return true;
    }

    bool array(JsonValue& out, int depth) {
        out.kind = JsonValue::kArray;
        ++p_;
        skip_ws();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            out.elements.emplace_back();
            if (!value(out.elements.back(), depth + 1)) return false;
            skip_ws();
            if (p_ == end_) return fail("unterminated array");
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            return fail("expected , or ] in an array");
        }
    }

    bool object(JsonValue& out, int depth) {
        out.kind = JsonValue::kObject;
        ++p_;
        skip_ws();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            skip_ws();
            if (p_ == end_ || *p_ != '"') return fail("expected a string key");
            out.members.emplace_back();
            auto& member = out.members.back();
            if (!string(member.first)) return false;
            skip_ws();
            if (p_ == end_ || *p_ != ':') return fail("expected : after a key");
            ++p_;
            if (!value(member.second, depth + 1)) return false;
            skip_ws();
            if (p_ == end_) return fail("unterminated object");
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            return fail("expected , or } in an object");
        }
    }

    // Four hex digits at p_ (known to be in the text) or -1.
    long hex4() const {
        long v = 0;
        for (int i = 0; i < 4; ++i) {
            int d = hex_digit(static_cast<unsigned char>(p_[i]));
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        return v;
    }

    bool string(std::string& out) {
        ++p_;  // the opening quote
        for (;;) {
            // Copy a run of plain bytes at once.
            const char* run = p_;
            while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x20 && *p_ != '"' && *p_ != '\\') ++p_;
            out.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_) return fail("unterminated string");
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return fail("control character in a string");
            // A backslash.
            ++p_;
            if (p_ == end_) return fail("unterminated escape");
            char e = *p_;
            switch (e) {
                case '"':
                case '\\':
                case '/': out += e; ++p_; continue;
                case 'b': out += '\b'; ++p_; continue;
                case 'f': out += '\f'; ++p_; continue;
                case 'n': out += '\n'; ++p_; continue;
                case 'r': out += '\r'; ++p_; continue;
                case 't': out += '\t'; ++p_; continue;
                case 'u': break;
                default: return fail("invalid escape");
            }
            ++p_;  // past the 'u'
            if (end_ - p_ < 4) return fail("truncated \\u escape");
            long cp = hex4();
            if (cp < 0) return fail("invalid \\u escape");
            p_ += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                    p_ += 2;
                    long low = hex4();
                    if (low < 0) return fail("invalid \\u escape");
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        p_ += 4;
                        cp = 0x10000 + (cp - 0xD800) * 0x400 + (low - 0xDC00);
                    } else {
                        p_ -= 2;  // read the second escape on its own
                        cp = 0xFFFD;
                    }
                } else {
                    cp = 0xFFFD;
                }
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                cp = 0xFFFD;
            }
            append_utf8(out, static_cast<std::uint32_t>(cp));
        }
    }

    static bool is_digit(const char* p, const char* end) { return p != end && *p >= '0' && *p <= '9'; }

    bool number(JsonValue& out) {
        const char* start = p_;
        if (*p_ == '-') ++p_;
        if (is_digit(p_, end_) && *p_ == '0') {
            ++p_;
        } else if (is_digit(p_, end_)) {
            while (is_digit(p_, end_)) ++p_;
        } else {
            return fail("invalid number");
        }
        bool plain = true;
        if (p_ != end_ && *p_ == '.') {
            plain = false;
            ++p_;
            if (!is_digit(p_, end_)) return fail("invalid number");
            while (is_digit(p_, end_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            plain = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!is_digit(p_, end_)) return fail("invalid number");
            while (is_digit(p_, end_)) ++p_;
        }
        std::size_t len = static_cast<std::size_t>(p_ - start);
        out.kind = JsonValue::kNumber;
        // The number's bytes need a terminator of their own: the caller's
        // text need not have one.
        char small[128];
        std::string big;
        const char* z;
        if (len < sizeof small) {
            std::memcpy(small, start, len);
            small[len] = 0;
            z = small;
        } else {
            big.assign(start, len);
            z = big.c_str();
        }
        if (plain && len < 19) {
            std::uint64_t v = 0;
            bool neg = false, overflow = false;
            scan_integer(z, 10, v, neg, overflow);
            // Below 10^18 in magnitude: no overflow is possible.
            std::int64_t i = static_cast<std::int64_t>(v);
            out.integer = neg ? -i : i;
            out.number = static_cast<double>(out.integer);
            out.is_integer = true;
            return true;
        }
        double d = parse_double(z, nullptr);
        if (!(d > -kMaxFinite && d < kMaxFinite)) return fail("number out of range");
        out.number = d;
        out.is_integer = false;
        out.integer = 0;
        return true;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    const char* error_ = "";
};

void append_quoted(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    const char* p = s.data();
    const char* end = p + s.size();
    while (p != end) {
        const char* run = p;
        while (p != end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        unsigned char c = static_cast<unsigned char>(*p++);
        switch (c) {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default: {
                char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                out.append(esc, 6);
            }
        }
    }
    out += '"';
}

void append_int(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_number(std::string& out, const JsonValue& v) {
    double d = v.number;
    // An exact integer read from text is written as read: its double would
    // lose digits past 2^53 (long ids).
    if (v.is_integer && static_cast<double>(v.integer) == d) {
        append_int(out, v.integer);
        return;
    }
    if (d > -9e15 && d < 9e15 && d == static_cast<double>(static_cast<std::int64_t>(d))) {
        append_int(out, static_cast<std::int64_t>(d));  // -0.0 becomes 0
        return;
    }
    if (d > -kMaxFinite && d < kMaxFinite) {
        char buf[40];
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 17);
        out.append(buf, r.ptr);
        return;
    }
    out += "null";
}

void write_value(std::string& out, const JsonValue& v) {
    switch (v.kind) {
        case JsonValue::kNull: out += "null"; break;
        case JsonValue::kBool: out += v.bool_value ? "true" : "false"; break;
        case JsonValue::kNumber: append_number(out, v); break;
        case JsonValue::kString: append_quoted(out, v.text); break;
        case JsonValue::kArray: {
            out += '[';
            bool first = true;
            for (const auto& e : v.elements) {
                if (!first) out += ',';
                first = false;
                write_value(out, e);
            }
            out += ']';
            break;
        }
        case JsonValue::kObject: {
            out += '{';
            bool first = true;
            for (const auto& m : v.members) {
                if (!first) out += ',';
                first = false;
                append_quoted(out, m.first);
                out += ':';
                write_value(out, m.second);
            }
            out += '}';
            break;
        }
        default: break;
    }
}

}  // namespace

JsonValue JsonValue::object() {
    JsonValue v;
    v.kind = kObject;
    return v;
}

JsonValue JsonValue::from_string(std::string s) {
    JsonValue v;
    v.kind = kString;
    v.text = std::move(s);
    return v;
}

const JsonValue& JsonValue::get(std::string_view key) const {
    if (kind == kObject)
        for (const auto& m : members)
            if (m.first == key) return m.second;
    return shared_null();
}

const JsonValue& JsonValue::at(std::uint64_t index) const {
    if (kind == kArray && index < elements.size()) return elements[static_cast<std::size_t>(index)];
    return shared_null();
}

bool JsonValue::has(std::string_view key) const {
    if (kind != kObject) return false;
    for (const auto& m : members)
        if (m.first == key) return true;
    return false;
}

JsonValue& JsonValue::set(std::string key, JsonValue value) {
    if (kind != kObject) {
        clear_value(*this);
        kind = kObject;
    }
    for (auto& m : members) {
        if (m.first == key) {
            m.second = std::move(value);
            return *this;
        }
    }
    members.emplace_back(std::move(key), std::move(value));
    return *this;
}

JsonValue& JsonValue::push(JsonValue value) {
    if (kind != kArray) {
        clear_value(*this);
        kind = kArray;
    }
    elements.push_back(std::move(value));
    return *this;
}

const std::string& JsonValue::as_string() const { return kind == kString ? text : shared_empty(); }

std::int64_t JsonValue::as_int(std::int64_t def) const {
    if (kind != kNumber) return def;
    if (is_integer) return integer;
    if (number > -9.2e18 && number < 9.2e18) return static_cast<std::int64_t>(number);
    return def;
}

std::string JsonValue::write() const {
    std::string out;
    write_value(out, *this);
    return out;
}

Result<JsonValue> parse_json(std::string_view text) { return parse_json(text, kJsonTextLimit); }

Result<JsonValue> parse_json(std::string_view text, std::size_t max_text) {
    if (text.size() > max_text)
        return Result<JsonValue>(error_kind::exhausted,
                                 "JSON text over " + std::to_string(max_text >> 20) + " MB");
    Reader reader(text);
    JsonValue v;
    reader.skip_ws();
    if (!reader.value(v, 0))
        return Result<JsonValue>(error_kind::invalid,
                                 std::string(reader.error()) + " at offset " + std::to_string(reader.offset()));
    reader.skip_ws();
    if (!reader.at_end())
        return Result<JsonValue>(error_kind::invalid,
                                 "trailing characters after the JSON value at offset " + std::to_string(reader.offset()));
    return Result<JsonValue>(std::move(v));
}

std::string json_quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_quoted(out, s);
    return out;
}

}  // namespace ovex::hal
