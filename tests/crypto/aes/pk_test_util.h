// Helpers shared by the AES, EC and RSA tests: hex text, file reading and a
// small JSON reader for the test-vector files.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "oracle.h"

namespace pktest {

using Bytes = std::vector<std::uint8_t>;

// Turns hex text of either letter case into bytes, two digits each: "4f" gives 4 * 16 + 15 = 79.
// Other characters and an odd digit count throw, so a mistyped test constant stops the test
// instead of shortening the data.
inline Bytes hex(const std::string& s) {
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::runtime_error("bad hex");
    };
    Bytes out;
    std::string t;
    // Blanks and newlines are dropped before pairing, so the length check counts digits only and a
    // pair may even be split by a line break.
    for (char c : s)
        if (c != ' ' && c != '\n') t.push_back(c);
    if (t.size() % 2) throw std::runtime_error("odd hex");
    for (std::size_t i = 0; i < t.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nib(t[i]) * 16 + nib(t[i + 1])));
    return out;
}

inline std::string to_hex(const std::uint8_t* p, std::size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(d[p[i] >> 4]);
        s.push_back(d[p[i] & 15]);
    }
    return s;
}
template <class C>
std::string to_hex(const C& c) {
    // The cast lets containers of char work as well as containers of bytes. Elements must be one
    // byte wide and contiguous, because size() is passed on as the byte count.
    return to_hex(reinterpret_cast<const std::uint8_t*>(c.data()), c.size());
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error, so callers see it as empty content; load_json then throws "json: end".
inline std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
inline Bytes read_bytes(const std::string& path) {
    const std::string s = read_text(path);
    return Bytes(s.begin(), s.end());
}

inline std::string data_path(const std::string& name) {
    return std::string(VELTH_TEST_DATA) + "/crypto/pk/" + name;
}

// Just enough JSON for the vector files: objects, arrays, strings (with
// simple escapes), numbers, true/false/null.
struct Json {
    enum Kind { Null, Bool, Num, Str, Arr, Obj } kind = Null;
    bool b = false;
    double num = 0;
    std::string str;
    std::vector<Json> arr;
    // Key and value; a pair of an incomplete type would not build with clang.
    struct Member;
    // Members stay in file order and are searched from the front, so the first of two equal keys
    // wins.
    std::vector<Member> obj;

    const Json& operator[](const std::string& k) const;
    bool has(const std::string& k) const;
    // Numbers are stored as double; the cast drops a fraction, and a value without a number gives
    // 0.
    int as_int() const { return static_cast<int>(num); }

    static Json parse(const std::string& text);
};
struct Json::Member {
    std::string first;
    Json second;
};
// The reader, apart from Json so that it builds once Member is complete.
struct JsonText : Json {
    static void ws(const std::string& t, std::size_t& p) {
        while (p < t.size() && (t[p] == ' ' || t[p] == '\n' || t[p] == '\r' || t[p] == '\t')) ++p;
    }
    // Recursive descent over one shared cursor: `p` is advanced by reference and left just past
    // the value, which is how nested calls tell their caller where to go on. Reading t[p] at the
    // very end of a const string yields a zero character, so an object or array that is cut short
    // between its items falls through to one of the throws.
    static Json parse_value(const std::string& t, std::size_t& p) {
        ws(t, p);
        Json j;
        if (p >= t.size()) throw std::runtime_error("json: end");
        char c = t[p];
        if (c == '{') {
            j.kind = Obj;
            ++p;
            ws(t, p);
            if (t[p] == '}') {
                ++p;
                return j;
            }
            for (;;) {
                ws(t, p);
                // Member names go through the same reader as values, so escapes in a name are
                // decoded in the same way.
                Json k = parse_value(t, p);
                ws(t, p);
                if (t[p] != ':') throw std::runtime_error("json: colon");
                ++p;
                j.obj.push_back({k.str, parse_value(t, p)});
                ws(t, p);
                if (t[p] == ',') {
                    ++p;
                    continue;
                }
                if (t[p] == '}') {
                    ++p;
                    return j;
                }
                throw std::runtime_error("json: object");
            }
        }
        if (c == '[') {
            j.kind = Arr;
            ++p;
            ws(t, p);
            if (t[p] == ']') {
                ++p;
                return j;
            }
            for (;;) {
                j.arr.push_back(parse_value(t, p));
                ws(t, p);
                if (t[p] == ',') {
                    ++p;
                    continue;
                }
                if (t[p] == ']') {
                    ++p;
                    return j;
                }
                throw std::runtime_error("json: array");
            }
        }
        if (c == '"') {
            j.kind = Str;
            ++p;
            while (t[p] != '"') {
                if (t[p] == '\\') {
                    ++p;
                    char e = t[p++];
                    if (e == 'n') j.str.push_back('\n');
                    else if (e == 't') j.str.push_back('\t');
                    else if (e == 'u') {
                        const unsigned v = static_cast<unsigned>(std::stoul(t.substr(p, 4), nullptr, 16));
                        p += 4;
                        if (v < 0x80) j.str.push_back(static_cast<char>(v));
                        else j.str.push_back('?');
                    } else j.str.push_back(e);
                } else {
                    j.str.push_back(t[p++]);
                }
            }
            ++p;
            return j;
        }
        if (t.compare(p, 4, "true") == 0) {
            j.kind = Bool;
            j.b = true;
            p += 4;
            return j;
        }
        if (t.compare(p, 5, "false") == 0) {
            j.kind = Bool;
            p += 5;
            return j;
        }
        if (t.compare(p, 4, "null") == 0) {
            p += 4;
            return j;
        }
        j.kind = Num;
        std::size_t used = 0;
        // Whatever matched nothing above is tried as a number, and std::stod throws if it is not
        // one. The 32-character window avoids copying the rest of the file for each number, and
        // `used` says how far to advance: 2 for "12, ".
        j.num = std::stod(t.substr(p, 32), &used);
        p += used;
        return j;
    }};
// Reads the first value and ignores what follows it.
inline Json Json::parse(const std::string& text) {
    std::size_t pos = 0;
    return JsonText::parse_value(text, pos);
}
// A missing key returns a shared null value, never an exception. Lookups can thus be chained, and
// a loop over a missing array simply runs zero times. The reference points into this object
// otherwise, so it must not outlive it.
inline const Json& Json::operator[](const std::string& k) const {
    static const Json none;
    for (const auto& kv : obj)
        if (kv.first == k) return kv.second;
    return none;
}
// Tells an absent key from one that is present with the value null, which operator[] cannot do.
inline bool Json::has(const std::string& k) const {
    for (const auto& kv : obj)
        if (kv.first == k) return true;
    return false;
}

inline Json load_json(const std::string& name) { return Json::parse(read_text(data_path(name))); }

inline bool has_flag(const Json& test, const std::string& flag) {
    for (const auto& f : test["flags"].arr)
        if (f.str == flag) return true;
    return false;
}

}  // namespace pktest

namespace pktest {

inline void write_file(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Temporary files removed when the scope ends.
struct TempFiles {
    std::vector<std::string> paths;
    std::string make(const std::string& stem) {
        // The name is recorded before it is handed out, so the file is removed even if the caller
        // leaves early.
        paths.push_back(velth_test::temp_path("velth-pk-" + stem));
        return paths.back();
    }
    ~TempFiles() {
        // The result is ignored on purpose of cleanup alone: a name whose file was never created
        // just fails to be removed.
        for (const auto& p : paths) std::remove(p.c_str());
    }
};

// True when `cmd` (given the path of a fresh temporary file as its last
// word) runs and leaves a non-empty file: an oracle that can exchange files
// with us, which a program reached through a foreign shell may not.
inline bool oracle_writes_files(const std::string& cmd) {
    TempFiles tmp;
    const std::string path = tmp.make("probe");
    if (!velth_test::run_oracle(cmd + " " + path)) return false;
    // A successful exit is not enough, as the command may have written somewhere this process
    // cannot see. Only content read back through our own path counts.
    return !read_text(path).empty();
}

}  // namespace pktest

// The do/while wrapper makes the macro a single statement, so it can stand in an unbraced if.
// `cmd` appears three times in the body, so pass an expression without side effects.
#define PK_REQUIRE_FILE_ORACLE(cmd) \
    do { if (!::pktest::oracle_writes_files(cmd)) VELTH_PEER_MISSING(::velth_test::package_for(cmd)) << "needs " << (cmd) << " with file access"; } while (0)
