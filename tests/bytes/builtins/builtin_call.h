// Calls bytes builtins directly and runs python3 reference scripts for the
// differential tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bytes/bytes_builtins.h"
#include "core/vm/vm.h"
#include "support/oracle.h"

namespace bytes_test {

using ovex::userland::velth::Value;
using Bytes = std::vector<std::uint8_t>;

// Helpers that let a test call a native builtin as a plain function and check it against python3.
// Arguments are wrapped by the one-letter makers, call runs the builtin, and its result and error
// text come back together here, with an empty error meaning success. Binary data passes to and
// from the scripts as hex text or through files.
struct Call {
    Value value;
    std::string error;
};

inline Call call(ovex::userland::velth::NativeFn fn, std::vector<Value> args) {
    // One machine is made at the first call and shared by all later ones in the process, so
    // anything a builtin leaves in it stays.
    static ovex::userland::velth::Vm vm;
    Call c;
    c.value = fn(vm, args, c.error);
    return c;
}

inline Value B(Bytes b) { return ovex::userland::velth::make_bytes(std::move(b)); }
inline Value I(std::int64_t i) { return ovex::userland::velth::make_int(i); }
inline Value R(double d) { return ovex::userland::velth::make_real(d); }
inline Value S(std::string s) { return ovex::userland::velth::make_string(std::move(s)); }

inline std::string hex(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto x : b) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

inline Bytes unhex(const std::string& s) {
    Bytes b;
    // Digits are taken in pairs and an odd last one is dropped: "abc" gives the single byte 0xab.
    // A pair that does not start with a hex digit makes stoi throw.
    for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(std::uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    return b;
}

inline Bytes floats(const std::vector<float>& v) {
    Bytes b(4 * v.size());
    // The data pointer of an empty vector may be null, which memcpy must not be given even for
    // zero bytes.
    if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
    return b;
}

inline std::vector<float> as_floats(const Bytes& b) {
    // Bytes beyond the last whole float are left out, so 10 bytes give 2 floats.
    std::vector<float> v(b.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), b.data(), 4 * v.size());
    return v;
}

inline const char* kPython = "/usr/bin/python3";

// Runs a python3 program (text) with input on stdin; its output, or nullopt.
inline std::optional<std::string> python(const std::string& program, const std::string& input = {}) {
    // The script gets its own temporary file, written and closed before python starts, which
    // leaves standard input free for the test's data.
    std::string path = velth_test::temp_path("velth-bytes-py") + ".py";
    std::ofstream(path) << program;
    auto out = velth_test::run_oracle(std::string(kPython) + " '" + path + "'", input);
    std::remove(path.c_str());
    return out;
}

}  // namespace bytes_test

// The check names the same interpreter as kPython, since another python3 on the path might have a
// different set of modules.
#define REQUIRE_NUMPY() \
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import numpy'")
