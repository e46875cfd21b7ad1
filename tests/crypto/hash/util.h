// Helpers shared by the hash tests: byte conversions and a minimal JSON
// reader for the vector files (objects, arrays, strings, numbers, literals).
#pragma once

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace hash_test {

using Bytes = std::vector<std::uint8_t>;

// Takes the characters as they are, without a terminating zero; a char of value -1 becomes 0xff.
inline Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Pairs of digits in either case, high nibble first. Callers must pass hex digits only, as nothing
// reports a bad one.
inline Bytes unhex(std::string_view h) {
    Bytes out;
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Testing i + 1 < size() drops an odd last digit and also holds for empty input, where size()
    // - 1 would wrap.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(std::uint8_t(nib(h[i]) * 16 + nib(h[i + 1])));
    return out;
}

// Two lower-case digits for each byte, leading zeros included (0x0a gives "0a"), so results can be
// compared as text.
inline std::string tohex(std::span<const std::uint8_t> b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto x : b) {
        s.push_back(d[x >> 4]);
        s.push_back(d[x & 15]);
    }
    return s;
}

// A file that can't be opened yields an empty string, the same as an empty file; load_json()
// relies on this to fail. Binary mode keeps line ends unchanged.
inline std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// kind tells which of the other fields holds the value; the rest stay at their defaults.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double num = 0;
    std::string str;
    std::vector<Json> arr;
    // Key and value; a pair of an incomplete type would not build with clang.
    struct Member;
    // Kept in file order and searched from the front, so with duplicate keys the first one is
    // found.
    std::vector<Member> obj;

    const Json& operator[](std::string_view key) const;
};
struct Json::Member {
    std::string first;
    Json second;
};
// A missing key, or a value that is not an object, gives a shared null value, so lookups can be
// chained without checks between them.
inline const Json& Json::operator[](std::string_view key) const {
    static const Json none;
    for (auto& [k, v] : obj)
        if (k == key) return v;
    return none;
}

// Recursive descent over one cursor, p_, which the helpers move forward. The text is only viewed
// and must outlive the reader, and since p_ is not rewound a reader serves for one parse.
class JsonReader {
public:
    explicit JsonReader(std::string_view t) : t_(t) {}
    bool parse(Json& out) {
        bool ok = value(out);
        ws();
        // Only white space may follow the value: "1 2" is refused. After a failure out may be
        // partly filled.
        return ok && p_ == t_.size();
    }

private:
    std::string_view t_;
    std::size_t p_ = 0;

    void ws() {
        while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\n' || t_[p_] == '\r' || t_[p_] == '\t')) ++p_;
    }
    bool lit(std::string_view w) {
        // substr() stops at the end of the text, so a cut-off word such as "tru" just compares
        // unequal.
        if (t_.substr(p_, w.size()) != w) return false;
        p_ += w.size();
        return true;
    }
    // Expects the cursor on the opening quote and leaves it behind the closing one; text running
    // out before that is a failure.
    bool string(std::string& s) {
        if (p_ >= t_.size() || t_[p_] != '"') return false;
        ++p_;
        while (p_ < t_.size() && t_[p_] != '"') {
            char c = t_[p_++];
            if (c != '\\') {
                s.push_back(c);
                continue;
            }
            if (p_ >= t_.size()) return false;
            char e = t_[p_++];
            switch (e) {
                case 'n': s.push_back('\n'); break;
                case 't': s.push_back('\t'); break;
                case 'r': s.push_back('\r'); break;
                case 'b': s.push_back('\b'); break;
                case 'f': s.push_back('\f'); break;
                case 'u': {
                    // The vector files only use \u escapes in comments; keep them as text.
                    s.append("\\u");
                    break;
                }
                default: s.push_back(e);
            }
        }
        if (p_ >= t_.size()) return false;
        ++p_;
        return true;
    }
    // Chooses by the first character after white space. v must be fresh, because members, elements
    // and characters are appended to it.
    bool value(Json& v) {
        ws();
        if (p_ >= t_.size()) return false;
        char c = t_[p_];
        if (c == '{') {
            v.kind = Json::Object;
            ++p_;
            ws();
            if (p_ < t_.size() && t_[p_] == '}') return ++p_, true;
            for (;;) {
                ws();
                std::string k;
                if (!string(k)) return false;
                ws();
                if (p_ >= t_.size() || t_[p_++] != ':') return false;
                Json m;
                if (!value(m)) return false;
                v.obj.push_back({std::move(k), std::move(m)});
                ws();
                // After a comma another key must follow, so "{...,}" fails in string().
                if (p_ < t_.size() && t_[p_] == ',') { ++p_; continue; }
                if (p_ < t_.size() && t_[p_] == '}') return ++p_, true;
                return false;
            }
        }
        if (c == '[') {
            v.kind = Json::Array;
            ++p_;
            ws();
            if (p_ < t_.size() && t_[p_] == ']') return ++p_, true;
            for (;;) {
                Json m;
                if (!value(m)) return false;
                v.arr.push_back(std::move(m));
                ws();
                if (p_ < t_.size() && t_[p_] == ',') { ++p_; continue; }
                if (p_ < t_.size() && t_[p_] == ']') return ++p_, true;
                return false;
            }
        }
        if (c == '"') {
            v.kind = Json::String;
            return string(v.str);
        }
        if (lit("true")) { v.kind = Json::Bool; v.b = true; return true; }
        if (lit("false")) { v.kind = Json::Bool; return true; }
        if (lit("null")) return true;
        std::size_t start = p_;
        while (p_ < t_.size() && (std::isdigit(static_cast<unsigned char>(t_[p_])) || t_[p_] == '-' ||
                                  t_[p_] == '+' || t_[p_] == '.' || t_[p_] == 'e' || t_[p_] == 'E'))
            ++p_;
        // No number character at all means an unknown start, which is also how the "]" in "[1,]"
        // gets refused.
        if (p_ == start) return false;
        v.kind = Json::Number;
        v.num = std::stod(std::string(t_.substr(start, p_ - start)));
        return true;
    }
};

// The reader views the local text, but the values in out own their strings and stay valid after
// the return.
inline bool load_json(const std::string& path, Json& out) {
    std::string text = read_text(path);
    return !text.empty() && JsonReader(text).parse(out);
}

}  // namespace hash_test
