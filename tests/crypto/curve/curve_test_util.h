// Small helpers shared by the curve and AEAD tests.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace curve_test {

// The pending high digit survives skipped characters, so "a b" still gives the single byte 0xab. A
// last digit with no partner is dropped, and text with no hex digits gives an empty vector.
inline std::vector<std::uint8_t> unhex(const std::string& s) {
    std::vector<std::uint8_t> out;
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Holds the high digit waiting for its partner; -1 means none, since 0 is a real digit.
    int hi = -1;
    for (char c : s) {
        int v = nib(c);
        if (v < 0) continue;  // lets vectors keep their blanks and line breaks
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

// Shorter input is filled up with zero bytes and longer input is cut at N, so a wrong length
// passes silently here.
template <std::size_t N>
std::array<std::uint8_t, N> unhex_n(const std::string& s) {
    std::vector<std::uint8_t> v = unhex(s);
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N && i < v.size(); ++i) out[i] = v[i];
    return out;
}

// Bytes come out in memory order, so a little-endian number reads lowest byte first.
template <typename C>
std::string hex(const C& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// A file that cannot be opened gives an empty string, not an error.
inline std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline std::string data_path(const std::string& name) {
    return std::string(VELTH_TEST_DATA) + "/crypto/curve/" + name;
}

// Takes one draw per byte and keeps its low eight bits, so the same generator state and length
// give the same bytes.
inline std::vector<std::uint8_t> random_bytes(std::mt19937_64& rng, std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

template <std::size_t N>
std::array<std::uint8_t, N> random_array(std::mt19937_64& rng) {
    std::array<std::uint8_t, N> a;
    for (auto& b : a) b = static_cast<std::uint8_t>(rng());
    return a;
}

}  // namespace curve_test
