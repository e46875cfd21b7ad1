// String builtins. Splitting, trimming, replacing and the class tests work
// on bytes; char_at, chars, ord, chr, padding and case mapping work on
// characters, where a broken or cut-short sequence counts as one-byte
// characters.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "hal/thread_exit.h"
#include "hal/utf8.h"
#include "stdlib/collections.h"
#include "stdlib/stdlib_builtins.h"
#include "text/search.h"

namespace ovex::userland::velth {

namespace {

constexpr uint32_t kUncounted = 0xFFFFFFFFu;
constexpr size_t kRepeatLimit = 10000000;
constexpr int64_t kPadLimit = 1000000;

// ---- per-string caches --------------------------------------------------------
//
// The character count and the char_at cursor of recently used strings. The
// string object carries no room for them, so they live beside it, one small
// table per thread: a string shared between threads is then never written
// by two at once. An entry holds a weak reference to the string's owner so
// a new string at a freed address is never mistaken for the old one.

struct StrCache {
    const Obj* obj = nullptr;
    std::weak_ptr<Obj> owner;
    uint32_t count = kUncounted;
    uint32_t cursor_offset = 0;
    uint32_t cursor_index = 0;
};

constexpr size_t kCacheSlots = 64;
using StrCaches = std::array<StrCache, kCacheSlots>;

bool same_owner(const std::weak_ptr<Obj>& w, const std::shared_ptr<Obj>& s) {
    return !w.owner_before(s) && !s.owner_before(w);
}

// The cache entry of a string value, made fresh when absent; null for
// strings too long for 32-bit counts.
StrCache* cache_of(const Value& v) {
    if (!v.object || v.as_string().size() >= kUncounted) return nullptr;
    const Obj* o = v.object.get();
    StrCache& c = hal::thread_owned<StrCaches>()[(reinterpret_cast<uintptr_t>(o) >> 4) % kCacheSlots];
    if (c.obj != o || !same_owner(c.owner, v.object)) {
        c.obj = o;
        c.owner = v.object;
        c.count = kUncounted;
        c.cursor_offset = 0;
        c.cursor_index = 0;
    }
    return &c;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

uint64_t count_chars(const std::string& s) {
    uint64_t n = 0;
    for (size_t i = 0; i < s.size();) {
        i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : utf8_char_len(s, i);
        ++n;
    }
    return n;
}

using ovex::hal::append_utf8;

// Integer argument: int as is, real truncated, decimal truncated and saturated.
int64_t int_arg(const Value& v) { return v.to_int(); }

// The first character of `fill` when it is a non-empty string, else " ".
std::string fill_char(const std::vector<Value>& args, size_t i) {
    if (args.size() > i && args[i].tag == ValueTag::String && !args[i].as_string().empty()) {
        const std::string& f = args[i].as_string();
        return f.substr(0, utf8_char_len(f, 0));
    }
    return " ";
}

const std::string& text_or_empty(const std::vector<Value>& args, size_t i) {
    static const std::string empty;
    return args.size() > i && args[i].tag == ValueTag::String ? args[i].as_string() : empty;
}

// ---- characters ---------------------------------------------------------------

Value bi_char_at(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "char_at") || !want_number_arg(args[1], err, "char_at")) return Value{};
    const std::string& s = args[0].as_string();
    const int64_t a = static_cast<int64_t>(code_point_count(args[0]));
    int64_t i = int_arg(args[1]);
    if (i < 0) i += a;
    if (i < 0 || i >= a) return make_string(std::string());
    if (static_cast<uint64_t>(a) == s.size()) return make_string(std::string(1, s[static_cast<size_t>(i)]));

    StrCache* cache = cache_of(args[0]);
    uint64_t off = 0, idx = 0;
    if (cache) {
        const int64_t ci = cache->cursor_index;
        const int64_t d = i > ci ? i - ci : ci - i;
        if (d <= i && d <= a - i) {
            off = cache->cursor_offset;
            idx = cache->cursor_index;
        } else if (a - i < i) {
            off = s.size();
            idx = static_cast<uint64_t>(a);
        }
    }
    const uint64_t target = static_cast<uint64_t>(i);
    while (idx < target) {
        off += utf8_char_len(s, off);
        ++idx;
    }
    while (idx > target) {
        // One character back from `off`: the latest lead byte whose
        // character ends exactly here, else one byte.
        size_t e = off, back = 1;
        if (e >= 2) {
            for (size_t k = std::min<size_t>(e, 4); k >= 2; --k) {
                size_t at = e - k;
                if (!is_continuation(static_cast<unsigned char>(s[at])) && utf8_char_len(s, at) == k) {
                    back = k;
                    break;
                }
            }
        }
        off -= back;
        --idx;
    }
    if (cache) {
        cache->cursor_offset = static_cast<uint32_t>(off);
        cache->cursor_index = static_cast<uint32_t>(idx);
    }
    return make_string(s.substr(off, utf8_char_len(s, off)));
}

Value bi_chars(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "chars")) return Value{};
    const std::string& s = args[0].as_string();
    std::vector<Value> out;
    out.reserve(code_point_count(args[0]));
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_char_len(s, i);
        out.push_back(make_string(s.substr(i, n)));
        i += n;
    }
    return make_list(std::move(out));
}

Value bi_ord(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "ord")) return Value{};
    const std::string& s = args[0].as_string();
    if (s.empty()) {
        err = "ord() of an empty string";
        return Value{};
    }
    size_t len;
    return make_int(decode_code_point(s, 0, len));
}

Value bi_chr(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_number_arg(args[0], err, "chr")) return Value{};
    int64_t n = int_arg(args[0]);
    if (n < 0 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) {
        err = "chr() takes a code point, 0..1114111 and not a surrogate";
        return Value{};
    }
    std::string out;
    append_utf8(out, static_cast<uint32_t>(n));
    return make_string(std::move(out));
}

// ---- case -------------------------------------------------------------------

Value map_code_points(const Value& arg, uint32_t (*mapping)(uint32_t)) {
    const std::string& s = arg.as_string();
    std::string out;  // filled from the first change on
    bool changed = false;
    for (size_t i = 0; i < s.size();) {
        size_t len;
        uint32_t cp = decode_code_point(s, i, len);
        // A stray byte is copied, not mapped; an unmapped character keeps
        // its own bytes (an overlong form stays as it was).
        uint32_t m = len == 1 && cp >= 0x80 ? cp : mapping(cp);
        if (m != cp) {
            if (!changed) {
                out.reserve(s.size() + 8);
                out.assign(s, 0, i);
                changed = true;
            }
            append_utf8(out, m);
        } else if (changed) {
            out.append(s, i, len);
        }
        i += len;
    }
    return changed ? make_string(std::move(out)) : arg;
}

Value bi_upper(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "upper")) return Value{};
    return map_code_points(args[0], upper_code_point);
}

Value bi_lower(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "lower")) return Value{};
    return map_code_points(args[0], lower_code_point);
}

Value bi_upper_rtrim(Vm&, std::vector<Value>& args, std::string&) {
    const Value& v = args[0];
    std::string text = v.tag == ValueTag::String ? v.as_string() : v.to_text();
    size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') --end;
    bool changed = end != text.size();
    text.resize(end);
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
            changed = true;
        }
    }
    if (v.tag == ValueTag::String && !changed) return v;
    return make_string(std::move(text));
}

// ---- trimming and blanks ----------------------------------------------------

// side: 1 leading, 2 trailing, 3 both.
Value trim_with(std::vector<Value>& args, std::string& err, int side, const char* name) {
    if (!want_string_arg(args[0], err, name)) return Value{};
    static const std::string kDefault = " \t\r\n";
    const std::string& set = args.size() > 1 && args[1].tag == ValueTag::String ? args[1].as_string() : kDefault;
    // Sets are usually a few bytes: a scan of the set beats building a table.
    auto member = [&set](char c) { return set.find(c) != std::string::npos; };
    const std::string& s = args[0].as_string();
    size_t a = 0, b = s.size();
    if (side & 1)
        while (a < b && member(s[a])) ++a;
    if (side & 2)
        while (b > a && member(s[b - 1])) --b;
    if (a == 0 && b == s.size()) return args[0];
    return make_string(s.substr(a, b - a));
}

Value bi_trim(Vm&, std::vector<Value>& args, std::string& err) { return trim_with(args, err, 3, "trim"); }
Value bi_ltrim(Vm&, std::vector<Value>& args, std::string& err) { return trim_with(args, err, 1, "ltrim"); }
Value bi_rtrim(Vm&, std::vector<Value>& args, std::string& err) { return trim_with(args, err, 2, "rtrim"); }

Value bi_is_blank(Vm&, std::vector<Value>& args, std::string&) {
    const Value& v = args[0];
    if (v.is_nil()) return make_bool(true);
    if (v.tag != ValueTag::String) return make_bool(false);
    for (char c : v.as_string())
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return make_bool(false);
    return make_bool(true);
}

// ---- split, join, replace, repeat ---------------------------------------------

Value bi_split(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "split")) return Value{};
    const std::string& s = args[0].as_string();
    static const std::string kSpace = " ";
    const std::string& sep = args.size() > 1 ? text_or_empty(args, 1) : kSpace;
    std::vector<Value> out;
    if (sep.empty()) {
        out.reserve(s.size());
        for (char c : s) out.push_back(make_string(std::string(1, c)));
        return make_list(std::move(out));
    }
    if (sep.size() == 1) {
        // The usual one-byte separator: count, then cut at each with memchr.
        const char c = sep[0];
        out.reserve(1 + static_cast<size_t>(std::count(s.begin(), s.end(), c)));
        const char* p = s.data();
        const char* const end = p + s.size();
        for (;;) {
            const char* at = static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
            if (!at) break;
            out.push_back(make_string(p, static_cast<size_t>(at - p)));
            p = at + 1;
        }
        out.push_back(make_string(p, static_cast<size_t>(end - p)));
        return make_list(std::move(out));
    }
    const text::ByteSearch search(sep);
    size_t pieces = 1;
    for (size_t at = search.find(s); at != std::string::npos; at = search.find(s, at + sep.size())) ++pieces;
    out.reserve(pieces);
    size_t from = 0;
    for (size_t at = search.find(s); at != std::string::npos; at = search.find(s, from)) {
        out.push_back(make_string(s.data() + from, at - from));
        from = at + sep.size();
    }
    out.push_back(make_string(s.data() + from, s.size() - from));
    return make_list(std::move(out));
}

Value bi_join(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "join")) return Value{};
    const auto& items = args[0].as_list();
    const std::string& sep = text_or_empty(args, 1);
    size_t total = items.empty() ? 0 : sep.size() * (items.size() - 1);
    for (const Value& v : items)
        if (v.tag == ValueTag::String) total += v.as_string().size();
    std::string out;
    out.reserve(total);
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        if (items[i].tag == ValueTag::String) out += items[i].as_string();
        else out += items[i].to_text();
    }
    return make_string(std::move(out));
}

Value bi_replace(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "replace")) return Value{};
    const std::string& s = args[0].as_string();
    const std::string& old = text_or_empty(args, 1);
    const std::string& with = text_or_empty(args, 2);
    if (old.empty()) return args[0];
    std::string out;
    out.reserve(s.size());
    const text::ByteSearch search(old);
    size_t from = 0;
    for (size_t at = search.find(s); at != std::string::npos; at = search.find(s, from)) {
        out.append(s, from, at - from);
        out += with;
        from = at + old.size();
    }
    out.append(s, from, std::string::npos);
    return make_string(std::move(out));
}

Value bi_repeat(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "repeat") || !want_number_arg(args[1], err, "repeat")) return Value{};
    const std::string& s = args[0].as_string();
    const int64_t n = int_arg(args[1]);
    if (n <= 0 || s.empty()) return make_string(std::string());
    if (static_cast<uint64_t>(n) > kRepeatLimit / s.size()) {
        err = "repeat() result is too large";
        return Value{};
    }
    std::string out;
    out.reserve(static_cast<size_t>(n) * s.size());
    for (int64_t i = 0; i < n; ++i) out += s;
    return make_string(std::move(out));
}

// ---- padding ------------------------------------------------------------------

Value pad_with(std::vector<Value>& args, std::string& err, bool left) {
    const char* name = left ? "pad_left" : "pad_right";
    if (!want_string_arg(args[0], err, name) || !want_number_arg(args[1], err, name)) return Value{};
    const int64_t n = int_arg(args[1]);
    const int64_t a = static_cast<int64_t>(code_point_count(args[0]));
    if (a >= n) return args[0];
    const std::string fill = fill_char(args, 2);
    if (n > kPadLimit) {
        err = std::string(name) + "() target length is too large";
        return Value{};
    }
    const std::string& s = args[0].as_string();
    const size_t copies = static_cast<size_t>(n - a);
    std::string out;
    out.reserve(s.size() + copies * fill.size());
    if (!left) out += s;
    for (size_t i = 0; i < copies; ++i) out += fill;
    if (left) out += s;
    return make_string(std::move(out));
}

Value bi_pad_left(Vm&, std::vector<Value>& args, std::string& err) { return pad_with(args, err, true); }
Value bi_pad_right(Vm&, std::vector<Value>& args, std::string& err) { return pad_with(args, err, false); }

// ---- prefix, suffix and classes -----------------------------------------------

Value bi_starts_with(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "starts_with") || !want_string_arg(args[1], err, "starts_with"))
        return Value{};
    const std::string& s = args[0].as_string();
    const std::string& p = args[1].as_string();
    return make_bool(p.size() <= s.size() && s.compare(0, p.size(), p) == 0);
}

Value bi_ends_with(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "ends_with") || !want_string_arg(args[1], err, "ends_with"))
        return Value{};
    const std::string& s = args[0].as_string();
    const std::string& p = args[1].as_string();
    return make_bool(p.size() <= s.size() && s.compare(s.size() - p.size(), p.size(), p) == 0);
}

bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool alpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool alnum(unsigned char c) { return digit(c) || alpha(c); }
bool space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

Value class_test(std::vector<Value>& args, std::string& err, const char* name, bool (*member)(unsigned char)) {
    if (!want_string_arg(args[0], err, name)) return Value{};
    const std::string& s = args[0].as_string();
    if (s.empty()) return make_bool(false);
    for (unsigned char c : s)
        if (!member(c)) return make_bool(false);
    return make_bool(true);
}

Value bi_is_digit(Vm&, std::vector<Value>& args, std::string& err) { return class_test(args, err, "is_digit", digit); }
Value bi_is_alpha(Vm&, std::vector<Value>& args, std::string& err) { return class_test(args, err, "is_alpha", alpha); }
Value bi_is_alnum(Vm&, std::vector<Value>& args, std::string& err) { return class_test(args, err, "is_alnum", alnum); }
Value bi_is_space(Vm&, std::vector<Value>& args, std::string& err) { return class_test(args, err, "is_space", space); }

}  // namespace

uint64_t code_point_count(const Value& v) {
    if (v.tag != ValueTag::String) return 0;
    StrCache* cache = cache_of(v);
    if (cache && cache->count != kUncounted) return cache->count;
    uint64_t n = count_chars(v.as_string());
    if (cache) cache->count = static_cast<uint32_t>(n);
    return n;
}

uint32_t decode_code_point(const std::string& text, size_t pos, size_t& len) {
    len = utf8_char_len(text, pos);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    switch (len) {
        case 2: return (uint32_t{p[0]} & 0x1F) << 6 | (p[1] & 0x3F);
        case 3: return (uint32_t{p[0]} & 0x0F) << 12 | (uint32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
        case 4:
            return (uint32_t{p[0]} & 0x07) << 18 | (uint32_t{p[1]} & 0x3F) << 12 | (uint32_t{p[2]} & 0x3F) << 6 |
                   (p[3] & 0x3F);
        default: return pos < text.size() ? p[0] : 0;
    }
}

uint32_t lower_code_point(uint32_t cp) {
    if (cp >= 0x41 && cp <= 0x5A) return cp + 0x20;
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
    if (cp == 0x178) return 0xFF;
    if (cp == 0x130) return 0x69;
    if (cp >= 0x100 && cp <= 0x137 && cp != 0x131) return cp % 2 == 0 ? cp + 1 : cp;
    if (cp >= 0x139 && cp <= 0x148) return cp % 2 == 1 ? cp + 1 : cp;
    if (cp >= 0x14A && cp <= 0x177) return cp % 2 == 0 ? cp + 1 : cp;
    if (cp >= 0x179 && cp <= 0x17E) return cp % 2 == 1 ? cp + 1 : cp;
    return cp;
}

uint32_t upper_code_point(uint32_t cp) {
    if (cp >= 0x61 && cp <= 0x7A) return cp - 0x20;
    if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 0x20;
    if (cp == 0xFF) return 0x178;
    if (cp == 0x131) return 0x49;
    if (cp == 0x17F) return 0x53;
    if (cp >= 0x100 && cp <= 0x137 && cp != 0x130) return cp % 2 == 1 ? cp - 1 : cp;
    if (cp >= 0x139 && cp <= 0x148) return cp % 2 == 0 ? cp - 1 : cp;
    if (cp >= 0x14A && cp <= 0x177) return cp % 2 == 1 ? cp - 1 : cp;
    if (cp >= 0x179 && cp <= 0x17E) return cp % 2 == 0 ? cp - 1 : cp;
    return cp;
}

VELTH_STARTUP_CODE void register_string_builtins(Vm& vm) {
    vm.register_native("split", 1, 2, bi_split);
    vm.register_native("join", 1, 2, bi_join);
    vm.register_native("upper", 1, 1, bi_upper);
    vm.register_native("lower", 1, 1, bi_lower);
    vm.register_native("replace", 3, 3, bi_replace);
    vm.register_native("ord", 1, 1, bi_ord);
    vm.register_native("chr", 1, 1, bi_chr);
    vm.register_native("trim", 1, 2, bi_trim);
    vm.register_native("is_blank", 1, 1, bi_is_blank);
    vm.register_native("ltrim", 1, 2, bi_ltrim);
    vm.register_native("rtrim", 1, 2, bi_rtrim);
    vm.register_native("upper_rtrim", 1, 1, bi_upper_rtrim);
    vm.register_native("starts_with", 2, 2, bi_starts_with);
    vm.register_native("ends_with", 2, 2, bi_ends_with);
    vm.register_native("pad_left", 2, 3, bi_pad_left);
    vm.register_native("pad_right", 2, 3, bi_pad_right);
    vm.register_native("repeat", 2, 2, bi_repeat);
    vm.register_native("char_at", 2, 2, bi_char_at);
    vm.register_native("chars", 1, 1, bi_chars);
    vm.register_native("is_digit", 1, 1, bi_is_digit);
    vm.register_native("is_alpha", 1, 1, bi_is_alpha);
    vm.register_native("is_alnum", 1, 1, bi_is_alnum);
    vm.register_native("is_space", 1, 1, bi_is_space);
}

}  // namespace ovex::userland::velth
