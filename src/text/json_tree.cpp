/*
 * Reads JSON text into a tree, answers lookups on it and writes it back. JsonTree::parse sets a
 * JsonTreeReader over the input, whose read_value calls itself for nested values while moving one
 * shared pos forward; the first error is handed up and ends the read. Bools and numbers stay text
 * in the tree, and as_int, as_real and truthy interpret that text on demand. Writing walks the
 * same tree and appends everything to one string.
 */
#include "text/json_tree.h"

#include <cstring>
#include <memory>

#include "hal/utf8.h"

namespace ovex::text {

namespace {

// Bounds the recursion of read_value, and with it the stack used by deeply nested input. The
// outermost value has depth 0, so a value at depth 64 is still read and one at 65 is refused.
constexpr int kMaxDepth = 64;
// From this many members on, the reader finds duplicate keys through a
// hash index instead of a linear search.
constexpr std::size_t kIndexFrom = 16;

Error fail(const char* message) {
    return Error(error_kind::invalid, message);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// The arithmetic wraps modulo 2^64, which is well defined for unsigned values. Lookup and
// insertion must both use this function, since MemberIndex compares stored hashes before it
// compares keys.
std::uint64_t key_hash(std::string_view s) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Open addressing over member positions; the keys themselves stay in the
// object, so nothing is copied.
class MemberIndex {
  public:
    // Keeps a reference, so the object must outlive the index and stay at its address. Members are
    // remembered by position and not by pointer, so the member vector may reallocate as it grows.
    explicit MemberIndex(const JsonTree& object) : object_(object) {
        grow(object.members.size() * 4);
        for (std::size_t i = 0; i < object.members.size(); ++i) insert(object.members[i].first, i);
    }
    // The member's position, or npos.
    std::size_t find(std::string_view key, std::uint64_t h) const {
        // Probes slot after slot from the hash's home position, wrapping through the mask. The
        // loop ends because insert_hashed keeps at least half of the slots empty.
        for (std::size_t s = h & mask_;; s = (s + 1) & mask_) {
            if (slots_[s] == 0) return std::string::npos;
            const std::size_t at = slots_[s] - 1;
            // The hash comparison skips most string comparisons, but only the key comparison
            // decides, as two keys can share a hash.
            if (hashes_[s] == h && object_.members[at].first == key) return at;
        }
    }
    void insert(std::string_view key, std::size_t at) { insert_hashed(key_hash(key), at); }
    void insert_hashed(std::uint64_t h, std::size_t at) {
        // Grows before placing, so the table is never more than half full: 64 slots take 32
        // entries, and the 33rd gives 66 > 64 and doubles the table to 128.
        if ((used_ + 1) * 2 > slots_.size()) grow(slots_.size() * 2);
        place(h, at);
    }

  private:
    // Does not look for an equal key, so the caller must know that the key is new. It needs an
    // empty slot to stop at.
    void place(std::uint64_t h, std::size_t at) {
        std::size_t s = h & mask_;
        while (slots_[s] != 0) s = (s + 1) & mask_;
        slots_[s] = at + 1;
        hashes_[s] = h;
        ++used_;
    }
    // Rounds the size up to a power of two of at least 64, which the mask needs in order to act as
    // a modulo. Entries are placed again by their stored hashes, so no key is read or hashed a
    // second time.
    void grow(std::size_t want) {
        std::size_t n = 64;
        while (n < want) n *= 2;
        std::vector<std::size_t> old_slots = std::move(slots_);
        std::vector<std::uint64_t> old_hashes = std::move(hashes_);
        slots_.assign(n, 0);
        hashes_.assign(n, 0);
        mask_ = n - 1;
        // place counts each entry again, so the count has to restart at zero.
        used_ = 0;
        for (std::size_t i = 0; i < old_slots.size(); ++i)
            if (old_slots[i] != 0) place(old_hashes[i], old_slots[i] - 1);
    }

    const JsonTree& object_;
    std::vector<std::size_t> slots_;  // member position + 1; 0 is empty
    std::vector<std::uint64_t> hashes_;
    std::size_t mask_ = 0, used_ = 0;
};

}  // namespace

// Resets the source to an empty Null. Moving only the containers would leave a source that still
// calls itself an Array or Object after its content has gone.
JsonTree::JsonTree(JsonTree&& other) noexcept
    : kind(other.kind),
      text(std::move(other.text)),
      items(std::move(other.items)),
      members(std::move(other.members)) {
    other.kind = JsonKind::Null;
    other.text.clear();
    other.items.clear();
    other.members.clear();
}

JsonTree& JsonTree::operator=(JsonTree&& other) noexcept {
    // Without this test a self-move would reach the clearing lines below and wipe the value.
    if (this != &other) {
        kind = other.kind;
        text = std::move(other.text);
        items = std::move(other.items);
        members = std::move(other.members);
        other.kind = JsonKind::Null;
        other.text.clear();
        other.items.clear();
        other.members.clear();
    }
    return *this;
}

// The static is built on the first call and lives to the end of the program, so references to it
// stay valid. This lets lookups be chained: get("a").at(0).as_int(7) gives 7 when "a" is missing.
const JsonTree& JsonTree::null_value() {
    static const JsonTree null;
    return null;
}

// A linear search that gives the first match. The reference points into this tree, so adding
// members can invalidate it. A missing key and a member that holds null look the same here; has
// tells them apart.
const JsonTree& JsonTree::get(std::string_view key) const {
    for (const auto& m : members)
        if (m.first == key) return m.second;
    return null_value();
}

bool JsonTree::has(std::string_view key) const {
    for (const auto& m : members)
        if (m.first == key) return true;
    return false;
}

const JsonTree& JsonTree::at(std::size_t index) const {
    // The kind is tested as well as the range, because items can still hold elements after set has
    // turned an array into an object.
    if (kind != JsonKind::Array || index >= items.size()) return null_value();
    return items[index];
}

std::size_t JsonTree::size() const {
    if (kind == JsonKind::Array) return items.size();
    if (kind == JsonKind::Object) return members.size();
    return 0;
}

std::int64_t JsonTree::as_int(std::int64_t fallback) const {
    if ((kind != JsonKind::Number && kind != JsonKind::String) || text.empty()) return fallback;
    std::uint64_t v = 0;
    // More than two characters are required, so a bare "0x" is not taken as hex. "0x1F" gives 1
    // and then 1 * 16 + 15 = 31; one bad digit anywhere gives the fallback. Beyond 16 digits the
    // highest bits are shifted out.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        for (std::size_t i = 2; i < text.size(); ++i) {
            const int d = hex_digit(text[i]);
            if (d < 0) return fallback;
            v = (v << 4) | static_cast<std::uint64_t>(d);
        }
        return static_cast<std::int64_t>(v);
    }
    for (char c : text) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return static_cast<std::int64_t>(v);
}

namespace {

// Multiplies by repeated squaring: for n = 5 (binary 101) the result takes 10^1 and then 10^4.
// Zero or a negative n gives 1.
double power_of_ten(int n) {
    double result = 1, base = 10;
    while (n > 0) {
        if (n & 1) result *= base;
        base *= base;
        n >>= 1;
    }
    return result;
}

}  // namespace

// Gathers the digits into an integer mantissa and a power of ten, then scales once at the end:
// "12.50" becomes 1250 with exponent -2, which is 12.5. The kind is not looked at, so a String
// holding digits is read as well. Text after the number is ignored, and the fallback is given only
// when no digit was found.
double JsonTree::as_real(double fallback) const {
    const char* p = text.data();
    const char* end = p + text.size();
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    std::uint64_t mantissa = 0;
    int gathered = 0;
    long exponent = 0;
    bool any_digit = false;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        any_digit = true;
        // Leading zeros are not counted, so they use up none of the 19 digits that the mantissa
        // can hold.
        if (gathered == 0 && *p == '0') continue;
        // Nineteen decimal digits fit in 64 unsigned bits, while twenty might not. Later integer
        // digits are dropped, but each raises the exponent so that the magnitude stays right.
        if (gathered < 19) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
            ++gathered;
        } else {
            ++exponent;
        }
    }
    if (p < end && *p == '.') {
        for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {
            any_digit = true;
            // Zeros between the point and the first nonzero digit only shift the scale: "0.005"
            // gives mantissa 5 and exponent -3.
            if (gathered == 0 && *p == '0') {
                --exponent;
                continue;
            }
            // Fraction digits past the nineteenth are dropped without changing the exponent, as
            // they only refine the value.
            if (gathered < 19) {
                mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
                ++gathered;
                --exponent;
            }
        }
    }
    if (!any_digit) return fallback;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool exp_negative = false;
        if (p < end && (*p == '-' || *p == '+')) exp_negative = *p++ == '-';
        long e = 0;
        // Once e reaches 100000 further digits are consumed but not added, so e stays below
        // 1000000 and cannot overflow a long.
        for (; p < end && *p >= '0' && *p <= '9'; ++p)
            if (e < 100000) e = e * 10 + (*p - '0');
        exponent += exp_negative ? -e : e;
    }
    double value = static_cast<double>(mantissa);
    // Scales in steps of at most 10^256, because a double cannot hold 10^309: for "1e-300" the
    // value is divided by 10^256 and then by 10^44. A value of zero ends the loop early, whether
    // it was zero from the start or has underflowed.
    while (exponent != 0 && value != 0) {
        const long magnitude = exponent < 0 ? -exponent : exponent;
        const int step = static_cast<int>(magnitude > 256 ? 256 : magnitude);
        if (exponent > 0) {
            value *= power_of_ten(step);
            exponent -= step;
        } else {
            value /= power_of_ten(step);
            exponent += step;
        }
    }
    return negative ? -value : value;
}

// Numbers are judged by value, so "0.0" and "0e5" are false. Strings are judged by length, so the
// string "false" is true.
bool JsonTree::truthy() const {
    switch (kind) {
        case JsonKind::Null:
            return false;
        case JsonKind::Bool:
            return text == "true";
        case JsonKind::Number:
            return as_real(0) != 0;
        case JsonKind::String:
            return !text.empty();
        case JsonKind::Array:
            return !items.empty();
        case JsonKind::Object:
            return !members.empty();
    }
    return false;
}

JsonTree JsonTree::from_bool(bool b) {
    JsonTree v;
    v.kind = JsonKind::Bool;
    v.text = b ? "true" : "false";
    return v;
}

// The text is not checked, and write puts it out unchanged, so the caller must pass a valid JSON
// number.
JsonTree JsonTree::from_number_text(std::string number) {
    JsonTree v;
    v.kind = JsonKind::Number;
    v.text = std::move(number);
    return v;
}

JsonTree JsonTree::from_unsigned(std::uint64_t n) {
    return from_number_text(std::to_string(n));
}

JsonTree JsonTree::from_string(std::string s) {
    JsonTree v;
    v.kind = JsonKind::String;
    v.text = std::move(s);
    return v;
}

JsonTree JsonTree::new_array() {
    JsonTree v;
    v.kind = JsonKind::Array;
    return v;
}

JsonTree JsonTree::new_object() {
    JsonTree v;
    v.kind = JsonKind::Object;
    return v;
}

// Turns the value into an Array whatever it was. Older text or members remain in place, but write
// and size go by kind and pass over them.
void JsonTree::push(JsonTree v) {
    kind = JsonKind::Array;
    items.push_back(std::move(v));
}

// A key that is already there keeps its place in the order and only its value is replaced. The
// search is linear in the number of members.
void JsonTree::set(std::string_view key, JsonTree v) {
    kind = JsonKind::Object;
    for (auto& m : members)
        if (m.first == key) {
            m.second = std::move(v);
            return;
        }
    members.emplace_back(std::string(key), std::move(v));
}

// A key that was already present would be written twice, and get would still find the first one.
void JsonTree::append_member(std::string key, JsonTree v) {
    kind = JsonKind::Object;
    members.emplace_back(std::move(key), std::move(v));
}

// ---------------------------------------------------------------------------
// Reading

void JsonTreeReader::skip_whitespace() {
    while (pos < end && (*pos == ' ' || *pos == '\t' || *pos == '\n' || *pos == '\r')) ++pos;
}

// Moves pos only on a full match, so the caller can try one word after another. What follows the
// word is not examined: in "trueish" the "ish" is left for the caller to refuse.
bool JsonTreeReader::match_word(std::string_view word) {
    if (static_cast<std::size_t>(end - pos) < word.size() ||
        std::memcmp(pos, word.data(), word.size()) != 0)
        return false;
    pos += word.size();
    return true;
}

// Appends to out without clearing it, so callers pass an empty string. On success pos is just past
// the closing quote; on failure out may hold the part read so far.
Error JsonTreeReader::read_string(std::string& out) {
    if (pos >= end || *pos != '"') return fail("expected a string");
    ++pos;
    while (true) {
        // Plain bytes are copied in runs up to the next quote or backslash.
        const char* run = pos;
        while (pos < end && *pos != '"' && *pos != '\\') ++pos;
        out.append(run, static_cast<std::size_t>(pos - run));
        if (pos >= end) return fail("unterminated string");
        if (*pos == '"') {
            ++pos;
            return Error();
        }
        ++pos;  // the backslash
        if (pos >= end) return fail("escape at end of input");
        const char c = *pos++;
        switch (c) {
            case '"':
            case '/':
            case '\\':
                out.push_back(c);
                break;
            case 'b':
                out.push_back('\x08');
                break;
            case 'f':
                out.push_back('\x0C');
                break;
            case 'n':
                out.push_back('\x0A');
                break;
            case 'r':
                out.push_back('\x0D');
                break;
            case 't':
                out.push_back('\x09');
                break;
            case 'u': {
                // Reads four hex digits, and moves pos past them only if all four are good.
                const auto read_unit = [this](std::uint32_t& unit) -> Error {
                    if (end - pos < 4) return fail("short unicode escape");
                    unit = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int d = hex_digit(pos[i]);
                        if (d < 0) return fail("bad unicode escape");
                        unit = (unit << 4) | static_cast<std::uint32_t>(d);
                    }
                    pos += 4;
                    return Error();
                };
                std::uint32_t unit = 0;
                if (Error e = read_unit(unit); e.kind) return e;
                // A high surrogate directly followed by an escaped low one is one
                // character; appending the halves apart would not be UTF-8.
                if (unit >= 0xD800 && unit <= 0xDBFF && end - pos >= 6 && pos[0] == '\\' &&
                    pos[1] == 'u') {
                    // Looks at the second escape without consuming it. If it turns out not to be a
                    // low surrogate, pos still stands at its backslash and the next turn of the
                    // loop reads it as an escape of its own.
                    std::uint32_t low = 0;
                    bool is_low = true;
                    for (int i = 0; i < 4; ++i) {
                        const int d = hex_digit(pos[2 + i]);
                        if (d < 0) {
                            is_low = false;
                            break;
                        }
                        low = (low << 4) | static_cast<std::uint32_t>(d);
                    }
                    if (is_low && low >= 0xDC00 && low <= 0xDFFF) {
                        pos += 6;
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        hal::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                        break;
                    }
                }
                hal::append_utf8(out, unit);
                break;
            }
            default:
                return fail("unknown escape");
        }
    }
}

// Reads one value from pos and leaves pos just after it, so that the enclosing container can look
// for its comma or closing mark.
Result<JsonTree> JsonTreeReader::read_value(int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    skip_whitespace();
    if (pos >= end) return fail("empty document");
    const char c = *pos;
    if (c == '{') {
        ++pos;
        JsonTree object = JsonTree::new_object();
        skip_whitespace();
        // The empty object is settled here because the loop below demands a key on every turn.
        // That also makes a comma before the closing brace an error.
        if (pos < end && *pos == '}') {
            ++pos;
            return object;
        }
        std::unique_ptr<MemberIndex> index;
        while (true) {
            skip_whitespace();
            std::string key;
            if (Error e = read_string(key); e.kind) return e;
            skip_whitespace();
            if (pos >= end || *pos != ':') return fail("expected a colon");
            ++pos;
            Result<JsonTree> value = read_value(depth + 1);
            if (!value.ok) return value;
            // For a repeated key the last value wins but the first position is kept, on this path
            // and on the indexed one alike.
            if (object.members.size() < kIndexFrom) {
                object.set(key, std::move(value).value());
            } else {
                // Built at most once per object, when 16 distinct keys are already held. It takes
                // in those members first, so later lookups cover the whole object.
                if (!index) index = std::make_unique<MemberIndex>(object);
                const std::uint64_t h = key_hash(key);
                const std::size_t at = index->find(key, h);
                if (at != std::string::npos) {
                    object.members[at].second = std::move(value).value();
                } else {
                    // The size before the append is the position that the new member is about to
                    // get, so this must come before append_member. The key can be moved away
                    // afterwards because only its hash is stored.
                    index->insert_hashed(h, object.members.size());
                    object.append_member(std::move(key), std::move(value).value());
                }
            }
            skip_whitespace();
            if (pos >= end || (*pos != ',' && *pos != '}'))
                return fail("expected a comma or closing brace");
            if (*pos++ == '}') return object;
        }
    }
    if (c == '[') {
        ++pos;
        JsonTree array = JsonTree::new_array();
        skip_whitespace();
        if (pos < end && *pos == ']') {
            ++pos;
            return array;
        }
        while (true) {
            // A comma followed by the closing bracket fails inside this call, since a bracket
            // starts no value.
            Result<JsonTree> value = read_value(depth + 1);
            if (!value.ok) return value;
            array.items.push_back(std::move(value).value());
            skip_whitespace();
            if (pos >= end || (*pos != ',' && *pos != ']'))
                return fail("expected a comma or closing bracket");
            if (*pos++ == ']') return array;
        }
    }
    if (c == '"') {
        JsonTree s;
        s.kind = JsonKind::String;
        if (Error e = read_string(s.text); e.kind) return e;
        return s;
    }
    if (match_word("true")) return JsonTree::from_bool(true);
    if (match_word("false")) return JsonTree::from_bool(false);
    if (match_word("null")) return JsonTree();
    // The number's bytes are kept as written, so an integer such as 9007199254740993, which a
    // double cannot hold, loses nothing when it is written out again.
    const char* start = pos;
    if (*pos == '-' || *pos == '+') ++pos;
    while (pos < end && is_number_byte(*pos)) ++pos;
    if (pos == start) return fail("unrecognised token");
    return JsonTree::from_number_text(std::string(start, pos));
}

// Whitespace may surround the value, but anything else after it makes the whole read fail.
Result<JsonTree> JsonTreeReader::read_document() {
    skip_whitespace();
    Result<JsonTree> value = read_value(0);
    if (!value.ok) return value;
    skip_whitespace();
    if (pos != end) return fail("trailing content after document");
    return value;
}

// The tree holds its own copies of all text, so the input has to live only until this call
// returns.
Result<JsonTree> JsonTree::parse(std::string_view input) {
    JsonTreeReader reader{input.data(), input.data() + input.size()};
    return reader.read_document();
}

// ---------------------------------------------------------------------------
// Writing

void write_json_string(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : s) {
        // With a signed char, UTF-8 bytes from 0x80 up would be negative, pass the test for c <
        // 0x20 and be escaped as control characters.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case 0x08:
                out += "\\b";
                break;
            case 0x0C:
                out += "\\f";
                break;
            case 0x0A:
                out += "\\n";
                break;
            case 0x0D:
                out += "\\r";
                break;
            case 0x09:
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

// Goes by kind alone and ignores fields that belong to another kind. The recursion is as deep as
// the tree, and the reader's depth limit does not apply to trees built by hand.
void JsonTree::write(std::string& out) const {
    switch (kind) {
        case JsonKind::Null:
            out += "null";
            break;
        case JsonKind::Bool:
            out += text;
            break;
        case JsonKind::Number:
            // A Number without text would leave a hole in the output, so it is written as 0.
            out += text.empty() ? "0" : text;
            break;
        case JsonKind::String:
            write_json_string(out, text);
            break;
        case JsonKind::Array:
            out.push_back('[');
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i) out.push_back(',');
                items[i].write(out);
            }
            out.push_back(']');
            break;
        case JsonKind::Object:
            out.push_back('{');
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i) out.push_back(',');
                write_json_string(out, members[i].first);
                out.push_back(':');
                members[i].second.write(out);
            }
            out.push_back('}');
            break;
    }
}

std::string JsonTree::to_json() const {
    std::string out;
    write(out);
    return out;
}

}  // namespace ovex::text
