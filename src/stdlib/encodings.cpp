// Transport encodings (base64, hexadecimal, percent-encoding), the UTF-8
// test, identifiers (random UUIDs and local 128-bit identities) and the
// classification of network address texts. The codecs work on bytes; what
// a decoder gives back need not be UTF-8.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "crypto/base64.h"
#include "crypto/hex.h"
#include "hal/startup_code.h"
#include "stdlib/stdlib_builtins.h"
#include "stdlib/system_builtins.h"
#include "text/ip_text.h"
#include "text/list_builtins.h"

namespace ovex::userland::velth {

namespace {

// The upper word that id128() without arguments gives to each identity it makes. Since it is the
// same every time, those identities differ only in the lower word, which comes from the counter
// below.
constexpr uint64_t kLocalIdHigh = 0xbeefc00112345678ULL;
// Shared by every Vm in the process and starts over with each run, so generated identities are
// distinct within one process but repeat between runs.
std::atomic<uint64_t> g_local_id_counter{32768};

// The range from tab to carriage return is the five control characters 9 to 13. Comparing by value
// keeps the answer independent of the C locale.
bool is_blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Gives 0 to 15 for a digit of either case and -1 for anything else. Callers must test for a
// negative result before shifting or adding it.
int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two characters that must read completely as one base-16 number: two
// digits, or blank space or a sign before one digit. The byte is the low
// eight bits of the number, so "-1" is 0xFF.
bool read_hex_pair(unsigned char a, unsigned char b, uint8_t& out) {
    int hi = hex_digit(a), lo = hex_digit(b);
    if (hi >= 0 && lo >= 0) {
        out = static_cast<uint8_t>(hi * 16 + lo);
        return true;
    }
    // Whatever stands first, the second character has to be a digit, so "4g" and "4 " are refused
    // here. Past this line the first character is known not to be a digit.
    if (lo < 0) return false;
    if (is_blank(a) || a == '+') {
        out = static_cast<uint8_t>(lo);
        return true;
    }
    if (a == '-') {
        // Negating and narrowing wraps modulo 256: "-2" gives 0xFE and "-0" gives 0.
        out = static_cast<uint8_t>(-lo);
        return true;
    }
    return false;
}

// A view of the string's own buffer, not a copy, so it must not outlive the string or be kept
// across a change to it.
std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Value bi_base64_encode(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag == ValueTag::Bytes) return make_string(crypto::base64_encode(args[0].as_bytes()));
    if (!want_string_arg(args[0], err, "base64_encode")) return make_nil();
    return make_string(crypto::base64_encode(bytes_of(args[0].as_string())));
}

Value bi_base64_decode(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "base64_decode")) return make_nil();
    const std::string& in = args[0].as_string();
    // Everything from the first "=" on is ignored and blank space is
    // skipped; what is left goes to the shared decoder, which refuses any
    // byte outside the alphabet and drops leftover bits.
    std::string kept;
    kept.reserve(in.size());
    for (char c : in) {
        if (c == '=') break;
        if (!is_blank(static_cast<unsigned char>(c))) kept.push_back(c);
    }
    auto decoded = crypto::base64_decode(kept);
    if (!decoded.ok) {
        err = "base64_decode: invalid base64 input";
        return make_nil();
    }
    const auto& v = decoded.value();
    // The length is passed explicitly because decoded data may contain zero bytes, which would
    // otherwise end the string early.
    return make_string(std::string(reinterpret_cast<const char*>(v.data()), v.size()));
}

Value bi_hex_encode(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "hex_encode")) return make_nil();
    return make_string(crypto::hex_encode(bytes_of(args[0].as_string())));
}

Value bi_hex_decode(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "hex_decode")) return make_nil();
    const std::string& in = args[0].as_string();
    // Refusing odd lengths first is what keeps in[i + 1] inside the string in the loop below.
    if (in.size() % 2 != 0) {
        err = "hex_decode: invalid hex string";
        return make_nil();
    }
    std::string out;
    out.reserve(in.size() / 2);
    for (size_t i = 0; i < in.size(); i += 2) {
        uint8_t b = 0;
        // One bad pair fails the whole call and the bytes gathered so far are dropped. "4a6B"
        // gives the two bytes 0x4A and 0x6B.
        if (!read_hex_pair(static_cast<unsigned char>(in[i]), static_cast<unsigned char>(in[i + 1]), b)) {
            err = "hex_decode: invalid hex string";
            return make_nil();
        }
        out.push_back(static_cast<char>(b));
    }
    return make_string(std::move(out));
}

// Plain ASCII ranges, so every byte of a multi-byte UTF-8 character falls outside and gets
// escaped.
bool url_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Works byte by byte: a space becomes %20 and the two bytes C3 A9 become %C3%A9. A plus sign is
// escaped as %2B, which matters because url_decode turns a bare plus into a space; this way
// encoded text decodes back to the same bytes.
Value bi_url_encode(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "url_encode")) return make_nil();
    static const char* kDigits = "0123456789ABCDEF";
    const std::string& in = args[0].as_string();
    std::string out;
    out.reserve(in.size());
    for (char ch : in) {
        // Without the unsigned type a byte above 0x7F could be negative where char is signed, and
        // c >> 4 would then index before the digit table.
        unsigned char c = static_cast<unsigned char>(ch);
        if (url_unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kDigits[c >> 4]);
            out.push_back(kDigits[c & 15]);
        }
    }
    return make_string(std::move(out));
}

Value bi_url_decode(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "url_decode")) return make_nil();
    const std::string& in = args[0].as_string();
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            uint8_t b = 0;
            // Both characters after the percent sign must exist. "%41" at i = 0 has size 3, so 2
            // >= 3 is false and it is read; "%4" has size 2 and is refused.
            if (i + 2 >= in.size()) {
                err = "url_decode: invalid percent-encoded string";
                return make_nil();
            }
            if (!read_hex_pair(static_cast<unsigned char>(in[i + 1]), static_cast<unsigned char>(in[i + 2]), b)) {
                err = "url_decode: invalid percent-encoded string";
                return make_nil();
            }
            out.push_back(static_cast<char>(b));
            // Skips the two digits; the loop's own increment then steps past the percent sign. A
            // byte produced by an escape is therefore not examined again, so "%2541" gives "%41"
            // and not "A".
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return make_string(std::move(out));
}

// Bytes values are tested directly, which lets a program check raw data before treating it as
// text. A value of another type is an error, not false.
Value bi_utf8_valid(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag == ValueTag::Bytes) {
        const auto& b = args[0].as_bytes();
        return make_bool(utf8_is_valid(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
    }
    if (args[0].tag != ValueTag::String) {
        err = std::string("utf8_valid() wants a string or bytes, got a ") + type_name(args[0].tag);
        return make_nil();
    }
    return make_bool(utf8_is_valid(args[0].as_string()));
}

// The same values as uuid(): 16 fresh bytes from the system each.
Value bi_uuid_v4(Vm& vm, std::vector<Value>& args, std::string& err) { return bi_uuid(vm, args, err); }

// Reads 32 hex digits, the first 16 into hi and the rest into lo, with an optional 0x prefix and
// dashes allowed at any place. hi and lo are meaningful only when it returns true, since a bad
// digit can stop it halfway.
bool parse_hex_identity(const std::string& text, uint64_t& hi, uint64_t& lo) {
    std::string s = text;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.erase(0, 2);
    // Short text is filled with zeros on the right, so "0x1" gives hi = 0x1000000000000000 and lo
    // = 0. The fill is counted before dashes are removed, so short text with a dash ends up under
    // 32 digits and is refused below.
    if (s.size() < 32) s.append(32 - s.size(), '0');
    std::string digits;
    digits.reserve(32);
    for (char c : s)
        if (c != '-') digits.push_back(c);
    if (digits.size() != 32) return false;
    hi = lo = 0;
    for (size_t i = 0; i < 32; ++i) {
        int d = hex_digit(static_cast<unsigned char>(digits[i]));
        if (d < 0) return false;
        uint64_t& w = i < 16 ? hi : lo;
        w = (w << 4) | static_cast<uint64_t>(d);
    }
    return true;
}

Value bi_id128(Vm&, std::vector<Value>& args, std::string& err) {
    if (args.empty()) {
        // fetch_add returns the old value, so the first identity has the lower word 32769. Relaxed
        // order is enough because only the uniqueness of the number matters; no other data is
        // published through the counter.
        uint64_t lo = g_local_id_counter.fetch_add(1, std::memory_order_relaxed) + 1;
        return make_id128(id128_from_words(kLocalIdHigh, lo));
    }
    // An identity passes through unchanged, so calling id128() on its own result does no harm.
    if (args.size() == 1 && args[0].tag == ValueTag::Id128) return args[0];
    if (args.size() == 1 && args[0].tag == ValueTag::String) {
        uint64_t hi = 0, lo = 0;
        if (!parse_hex_identity(args[0].as_string(), hi, lo)) {
            err = "id128(): '" + args[0].as_string() + "' is not a valid hex identity";
            return make_nil();
        }
        return make_id128(id128_from_words(hi, lo));
    }
    // The integers are taken as bit patterns: -1 becomes a word with all 64 bits set.
    if (args.size() == 2 && both_int(args[0], args[1])) {
        return make_id128(
            id128_from_words(static_cast<uint64_t>(args[0].as_int()), static_cast<uint64_t>(args[1].as_int())));
    }
    err = "id128() expects 0 args, 1 hex string, or (hi, lo) integers";
    return make_nil();
}

// Four dotted decimal numbers of at most 255, each allowed blank space and a
// sign in front (a minus sign leaves only 0 in range), nothing after them.
// A number written with a leading zero is refused: the connect and URL
// readers take it as octal (0177 is 127, 010 is 8), so a scope read as
// decimal would name another address than the one a connection reaches.
bool parse_ipv4(std::string_view s, uint32_t& out) {
    size_t i = 0;
    out = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= s.size() || s[i] != '.') return false;
            ++i;
        }
        while (i < s.size() && is_blank(static_cast<unsigned char>(s[i]))) ++i;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
        size_t start = i;
        uint32_t v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Adding stops once v exceeds 255, while the digits are still consumed. v can reach
            // 2559 at most, so a number of any length cannot wrap round to a value that looks in
            // range.
            if (v <= 255) v = v * 10 + static_cast<uint32_t>(s[i] - '0');
            ++i;
        }
        // Refuses a part without digits, one above 255, and any negative number except -0.
        if (i == start || v > 255 || (negative && v != 0)) return false;
        // A lone "0" passes; "00" and "010" do not.
        if (i - start > 1 && s[start] == '0') return false;
        out = (out << 8) | v;
    }
    return i == s.size();
}

// Decided only by whether a colon remains once ip_host_text has removed a port; the text is not
// parsed as an address.
std::string ip_family_of(std::string_view address) {
    return ip_host_text(address).find(':') != std::string::npos ? "ipv6" : "ipv4";
}

Value bi_ip_family(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "ip_family")) return make_nil();
    return make_string(ip_family_of(args[0].as_string()));
}

Value bi_ip_scope(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "ip_scope")) return make_nil();
    return make_string(ip_scope_of(args[0].as_string()));
}

// Text that names no address has the scope "unknown" and therefore gives false.
Value bi_ip_is_public(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "ip_is_public")) return make_nil();
    return make_bool(ip_scope_of(args[0].as_string()) == "public");
}

}  // namespace

// Decodes each sequence and checks the resulting code point. For E2 82 AC, cp goes 0x2, 0x82,
// 0x20AC, which is at least the minimum 0x800 and so passes.
bool utf8_is_valid(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp, min;
        // Lead bytes C0 and C1 could only start overlong forms and F5 upwards only values past
        // 0x10FFFF, so they fall to the final branch together with stray continuation bytes.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid; this test also keeps p[i + k]
        // within bounds.
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // min catches overlong forms: E0 80 80 decodes to 0, below 0x800. The other tests refuse
        // F4 90 80 80 (0x110000) and surrogates such as ED A0 80 (0xD800).
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::string ip_host_text(std::string_view address) {
    std::string_view s = address.substr(0, address.find(','));
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    if (s.empty()) return {};
    if (s.front() == '[') {
        size_t close = s.find(']');
        if (close != std::string_view::npos) return std::string(s.substr(1, close - 1));
    }
    size_t colon = s.find(':');
    if (colon != std::string_view::npos && s.find(':', colon + 1) == std::string_view::npos)
        return std::string(s.substr(0, colon));
    return std::string(s);
}

namespace {

const char* ipv4_scope(uint32_t a) {
    const uint32_t first = a >> 24;
    if (first == 127) return "loopback";
    if (first == 10 || (a & 0xFFF00000u) == 0xAC100000u) return "private";
    if ((a & 0xFFFF0000u) == 0xC0A80000u) return "private";
    if ((a & 0xFFFF0000u) == 0xA9FE0000u) return "link-local";
    if ((a & 0xFFC00000u) == 0x64400000u) return "cgnat";
    if (first != 0) return "public";
    return "unspecified";
}

// The address an IPv6 text names decides, however it is spelled: the same
// address in capitals, with leading zeros or with its groups written out
// is the same scope, and an IPv4 address mapped into IPv6 (::ffff:a.b.c.d)
// has its IPv4 scope. A text that names no address is "unknown".
const char* ipv6_scope(std::string_view host) {
    // A zone such as "%eth0" is cut off before parsing and does not affect the scope, but an empty
    // one or a second percent sign makes the text "unknown".
    const size_t zone = host.find('%');
    if (zone != std::string_view::npos) {
        const std::string_view name = host.substr(zone + 1);
        if (name.empty() || name.find('%') != std::string_view::npos) return "unknown";
        host = host.substr(0, zone);
    }
    const auto a = ovex::text::parse_ipv6(host);
    if (!a) return "unknown";
    const auto& b = *a;
    bool zero_head = true;
    for (int i = 0; i < 10; ++i) zero_head = zero_head && b[i] == 0;
    if (zero_head && b[10] == 0xff && b[11] == 0xff)
        return ipv4_scope(uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 | b[15]);
    if (zero_head && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0) {
        if (b[15] == 1) return "loopback";
        // "::" reaches this machine as 0.0.0.0 does, so it is never public.
        if (b[15] == 0) return "unspecified";
    }
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return "link-local";  // fe80::/10
    if ((b[0] & 0xfe) == 0xfc) return "private";                     // fc00::/7
    return "public";
}

}  // namespace

// A colon left after the port is removed selects the IPv6 reader; everything else must pass
// parse_ipv4 in full.
std::string ip_scope_of(std::string_view address) {
    const std::string host = ip_host_text(address);
    if (host.find(':') != std::string::npos) return ipv6_scope(host);
    uint32_t a = 0;
    if (!parse_ipv4(host, a)) return "unknown";
    return ipv4_scope(a);
}

// The handlers registered with 1, 1 read args[0] without checking the size, so they depend on that
// count. id128 takes 0 to 2 and tests the size itself.
VELTH_STARTUP_CODE void register_encoding_builtins(Vm& vm) {
    vm.register_native("utf8_valid", 1, 1, bi_utf8_valid);
    vm.register_native("uuid_v4", 0, 0, bi_uuid_v4);
    vm.register_native("base64_encode", 1, 1, bi_base64_encode);
    vm.register_native("base64_decode", 1, 1, bi_base64_decode);
    vm.register_native("hex_encode", 1, 1, bi_hex_encode);
    vm.register_native("hex_decode", 1, 1, bi_hex_decode);
    vm.register_native("url_encode", 1, 1, bi_url_encode);
    vm.register_native("url_decode", 1, 1, bi_url_decode);
    vm.register_native("ip_scope", 1, 1, bi_ip_scope);
    vm.register_native("ip_family", 1, 1, bi_ip_family);
    vm.register_native("ip_is_public", 1, 1, bi_ip_is_public);
    vm.register_native("id128", 0, 2, bi_id128);
}

}  // namespace ovex::userland::velth
