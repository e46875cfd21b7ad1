// Drawn one-dimensional symbols for the barcode tests: element widths in
// modules, found by asking the decoders' own symbol readers which value
// each exact pattern is, so no table is copied here.
#pragma once

#include <bit>
#include <map>
#include <string>
#include <vector>

#include "learn/vision/barcode_one_d.h"
#include "learn/vision/barcode_records.h"

namespace barcode_test {

using ovex::userland::velth::RunProfile;

inline void compositions(int parts, int total, int max_part, std::vector<int>& cur, std::vector<std::vector<int>>& out) {
    if (parts == 0) {
        if (total == 0) out.push_back(cur);
        return;
    }
    for (int w = 1; w <= max_part && w <= total; ++w) {
        cur.push_back(w);
        compositions(parts - 1, total - w, max_part, cur, out);
        cur.pop_back();
    }
}

inline std::vector<float> as_floats(const std::vector<int>& v) { return std::vector<float>(v.begin(), v.end()); }

// Code 128 value -> its six widths.
inline const std::map<int, std::vector<int>>& code128_patterns() {
    static const std::map<int, std::vector<int>> table = [] {
        std::map<int, std::vector<int>> t;
        std::vector<std::vector<int>> all;
        std::vector<int> cur;
        compositions(6, 11, 4, cur, all);
        for (const auto& p : all) {
            const std::vector<float> w = as_floats(p);
            const uint8_t pat[6] = {uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]), uint8_t(p[3]), uint8_t(p[4]), uint8_t(p[5])};
            auto v = ovex::userland::velth::code128_symbol(w.data());
            if (v && ovex::userland::velth::pattern_distance(w.data(), 6, pat, 11) == 0 && !t.count(*v)) {
                t[*v] = p;  // only an exact match names a value's pattern
            }
        }
        return t;
    }();
    return table;
}

// Module widths of a Code 128 symbol: start, values, the check, the stop.
inline std::vector<int> code128_modules(const std::vector<int>& values, int check_offset = 0) {
    std::vector<int> out;
    long sum = values[0];
    for (size_t i = 1; i < values.size(); ++i) sum += long(i) * values[i];
    std::vector<int> all = values;
    all.push_back(int((sum + check_offset) % 103));
    for (int v : all) {
        const auto& p = code128_patterns().at(v);
        out.insert(out.end(), p.begin(), p.end());
    }
    const auto& stop = code128_patterns().at(106);
    out.insert(out.end(), stop.begin(), stop.end());
    out.push_back(2);  // the stop's last bar
    return out;
}

// Code 39 character -> nine widths (narrow 1, wide 3).
inline std::vector<int> code39_char_modules(char c) {
    for (unsigned bits = 0; bits < 512; ++bits) {
        if (std::popcount(bits) != 3) continue;
        std::vector<float> w(9);
        for (int i = 0; i < 9; ++i) w[size_t(i)] = (bits >> (8 - i)) & 1 ? 3.0f : 1.0f;
        auto got = ovex::userland::velth::code39_char(w.data());
        if (got && got->c == c) return std::vector<int>(w.begin(), w.end());
    }
    return {};
}

inline std::vector<int> code39_modules(const std::string& text) {
    std::vector<int> out;
    const std::string all = "*" + text + "*";
    for (size_t i = 0; i < all.size(); ++i) {
        if (i) out.push_back(1);  // the gap between characters
        auto c = code39_char_modules(all[i]);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// EAN digit 0..9 (L) or 10..19 (G) -> four widths.
inline std::vector<int> ean_digit_modules(int code) {
    std::vector<std::vector<int>> all;
    std::vector<int> cur;
    compositions(4, 7, 4, cur, all);
    for (const auto& p : all) {
        const std::vector<float> w = as_floats(p);
        auto d = ovex::userland::velth::ean_digit(w.data(), true);
        if (d && *d == code) return p;
    }
    return {};
}

// EAN-13 from its 13 digits (the first as parity), or EAN-8 from 8.
inline std::vector<int> ean_modules(const std::string& digits) {
    static const char* const parity[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                           "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
    const bool thirteen = digits.size() == 13;
    const std::string body = thirteen ? digits.substr(1) : digits;
    const size_t half = body.size() / 2;
    std::vector<int> out{1, 1, 1};
    for (size_t i = 0; i < half; ++i) {
        const bool g = thirteen && parity[digits[0] - '0'][i] == 'G';
        auto d = ean_digit_modules(body[i] - '0' + (g ? 10 : 0));
        out.insert(out.end(), d.begin(), d.end());
    }
    for (int i = 0; i < 5; ++i) out.push_back(1);
    for (size_t i = half; i < body.size(); ++i) {
        auto d = ean_digit_modules(body[i] - '0');
        out.insert(out.end(), d.begin(), d.end());
    }
    for (int i = 0; i < 3; ++i) out.push_back(1);
    return out;
}

// Runs of a light quiet zone, the symbol's elements (first a bar) at
// `module` samples each, and a light quiet zone; quiet 0 leaves it out.
inline RunProfile runs_of(const std::vector<int>& modules, float module, float quiet_before = 20, float quiet_after = 20) {
    RunProfile r;
    float at = 0;
    auto push = [&](float w) {
        r.starts.push_back(at);
        r.widths.push_back(w);
        at += w;
    };
    if (quiet_before > 0) push(quiet_before * module);
    r.first_is_bar = quiet_before <= 0;
    for (int m : modules) push(float(m) * module);
    if (quiet_after > 0) push(quiet_after * module);
    return r;
}

// A picture (0xAARRGGBB) with the symbol's bars drawn upright.
inline std::vector<uint32_t> draw_bars(const std::vector<int>& modules, int module_px, int height, int quiet, int& width) {
    int total = 0;
    for (int m : modules) total += m;
    width = (total + 2 * quiet) * module_px;
    std::vector<uint32_t> px(size_t(width) * size_t(height), 0xFFFFFFFFu);
    int x = quiet * module_px;
    bool bar = true;
    for (int m : modules) {
        if (bar)
            for (int y = 0; y < height; ++y)
                for (int k = 0; k < m * module_px; ++k) px[size_t(y) * size_t(width) + size_t(x + k)] = 0xFF000000u;
        x += m * module_px;
        bar = !bar;
    }
    return px;
}

}  // namespace barcode_test
