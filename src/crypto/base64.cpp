/*
 * Converts bytes to Base64 text and back. Encoding goes through base64_encode_to, which uses a
 * compile-time pair table for whole three-byte groups and single look-ups for the tail; the
 * URL-safe encoder rewrites that output. Decoding runs through base64_decode, a bit accumulator,
 * and the URL-safe decoder first maps its text to the standard alphabet.
 */
#include "crypto/base64.h"

namespace ovex::crypto {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

namespace {

// Two characters for every 12 bits, so each group of three bytes takes two
// look-ups; large attachments spend most of their encoding time here.
struct PairTable {
    // Indexed by a 12-bit value: the upper six bits give the first character, the lower six the
    // second.
    char pairs[4096][2];
    constexpr PairTable() : pairs() {
        for (int i = 0; i < 4096; ++i) {
            pairs[i][0] = kAlphabet[i >> 6];
            pairs[i][1] = kAlphabet[i & 63];
        }
    }
};
constexpr PairTable kPairs;

}  // namespace

std::size_t base64_encode_to(std::span<const std::uint8_t> data, char* out) {
    char* const begin = out;
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    for (; n >= 3; n -= 3, p += 3, out += 4) {
        // Example: "Man" is 0x4d616e, which splits into 0x4d6 (19, 22: "TW") and 0x16e (5, 46:
        // "Fu").
        const std::uint32_t v = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
        const char* hi = kPairs.pairs[v >> 12];
        const char* lo = kPairs.pairs[v & 4095];
        out[0] = hi[0];
        out[1] = hi[1];
        out[2] = lo[0];
        out[3] = lo[1];
    }
    // One byte left gives two characters, with the missing low bits zero: "M" becomes "TQ==".
    if (n == 1) {
        const std::uint32_t v = std::uint32_t(p[0]) << 16;
        out[0] = kAlphabet[(v >> 18) & 63];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = '=';
        out[3] = '=';
        out += 4;
    } else if (n == 2) {
        const std::uint32_t v = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8);
        out[0] = kAlphabet[(v >> 18) & 63];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = kAlphabet[(v >> 6) & 63];
        out[3] = '=';
        out += 4;
    }
    // No terminating zero is written or counted.
    return static_cast<std::size_t>(out - begin);
}

std::string base64_encode(std::span<const std::uint8_t> data) {
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    std::string out((data.size() + 2) / 3 * 4, '\0');
    base64_encode_to(data, out.data());
    return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    // An upper bound on the decoded size; the extra 3 covers an incomplete last group.
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char ch : text) {
        int v;
        if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
        else if (ch == '+') v = 62;
        else if (ch == '/') v = 63;
        else if (ch == '=' || ch == ' ' || ch == '\r' || ch == '\n') continue;
        else return Error(error_kind::invalid, "not a base64 character");
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        // At most 7 bits are pending between characters, so one character completes at most one
        // byte.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t(acc >> bits));
            // Clears the bits just emitted, so acc stays small and the shift never overflows.
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

std::string base64url_encode(std::span<const std::uint8_t> data) {
    std::string s = base64_encode(data);
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '+') out.push_back('-');
        else if (c == '/') out.push_back('_');
        else if (c != '=') out.push_back(c);
    }
    return out;
}

std::string base64url_decode(std::string_view text, bool& ok) {
    std::string s(text);
    // Standard '+' and '/' pass through untouched, which is why both alphabets are accepted.
    for (char& c : s) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (s.size() % 4) s.push_back('=');
    auto r = base64_decode(s);
    if (!r.ok) {
        ok = false;
        return {};
    }
    ok = true;
    // The result holds raw bytes and may contain zeros, so use its size.
    return std::string(r.value().begin(), r.value().end());
}

}  // namespace ovex::crypto
