// Calls tensor builtins and operators directly and runs numpy references.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "support/oracle.h"
#include "tensor/tensor_builtins.h"

namespace tensor_test {

using namespace ovex::userland::velth;

// Lets tests call tensor builtins as plain functions and compare the floats with numpy bit for
// bit. A builtin runs on one shared Vm and its value and error text come back together in a Call.
// For a reference, REQUIRE_NUMPY comes first, an Exchange passes float files to a script run by
// python, and expect_same_bits compares what it wrote. The files hold raw floats without a shape,
// so test and script must agree on it.
struct Call {
    Value value;
    std::string error;
};

// Built on first use and not deleted, so no destruction order at exit matters. Tests in one
// process share its state.
inline Vm& test_vm() {
    static Vm* vm = [] {
        auto* v = new Vm;
        register_tensor_builtins(*v);
        return v;
    }();
    return *vm;
}

inline Call call(NativeFn fn, std::vector<Value> args) {
    Call c;
    c.value = fn(test_vm(), args, c.error);
    return c;
}

inline Value I(int64_t i) { return make_int(i); }
inline Value R(double d) { return make_real(d); }
inline Value S(std::string s) { return make_string(std::move(s)); }
inline Value L(std::vector<Value> v) { return make_list(std::move(v)); }
inline Value T(std::vector<int64_t> shape, std::vector<float> data) {
    return tensor_value(std::move(shape), std::move(data));
}
// This is a reference into the tensor and not a copy: it shows later writes, and data needed after
// the Value is gone must be copied out.
inline const std::vector<float>& data_of(const Value& v) { return tensor_of(v)->data; }
inline const std::vector<int64_t>& shape_of(const Value& v) { return tensor_of(v)->shape; }

// Unlike ==, comparing these tells 0.0 from -0.0 and finds a NaN equal to the same NaN.
inline uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Bytes go in memory order, high digit first: on a little-endian host 1.0f gives 0000803f.
inline std::string hex_floats(const std::vector<float>& v) {
    static const char* d = "0123456789abcdef";
    std::string s;
    const auto* p = reinterpret_cast<const uint8_t*>(v.data());
    for (size_t i = 0; i < 4 * v.size(); ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// An odd last digit and bytes beyond a multiple of four are dropped.
inline std::vector<float> unhex_floats(const std::string& s) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    std::vector<float> v(b.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), b.data(), 4 * v.size());
    return v;
}

// Runs a python3 program with input on stdin; its output, or nullopt.
inline std::optional<std::string> python(const std::string& program, const std::string& input = {}) {
    std::string path = velth_test::temp_path("velth-tensor-py") + ".py";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before python starts.
    std::ofstream(path) << program;
    auto out = velth_test::run_oracle("/usr/bin/python3 '" + path + "'", input);
    std::remove(path.c_str());
    return out;
}

// Bitwise equality that reports the first differing element.
inline void expect_same_bits(const std::vector<float>& got, const std::vector<float>& want,
                             const std::string& what) {
    // A size mismatch returns here, which keeps the loop from reading past the end of want.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        if (bits(got[i]) != bits(want[i])) {
            ADD_FAILURE() << what << ": element " << i << " is " << got[i] << ", want " << want[i];
            return;
        }
}

}  // namespace tensor_test

#define REQUIRE_NUMPY() VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import numpy'")

namespace tensor_test {

// A folder of raw float32 files shared with a numpy script.
struct Exchange {
    std::string dir = velth_test::temp_path("velth-tensor-x");
    int next = 0;
    Exchange() { std::system(("mkdir -p '" + dir + "'").c_str()); }
    // Results must be read before the Exchange goes out of scope.
    ~Exchange() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string put(const std::vector<float>& v) {
        std::string path = dir + "/" + std::to_string(next++) + ".f32";
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(4 * v.size()));
        return path;
    }
    std::string name() { return dir + "/" + std::to_string(next++) + ".f32"; }
    // A missing file reads as empty, so it shows up as a size mismatch.
    static std::vector<float> get(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<float> v(s.size() / 4);
        if (!v.empty()) std::memcpy(v.data(), s.data(), 4 * v.size());
        return v;
    }
};

// The sequence depends on the seed alone. The top 53 bits of s, scaled by 2^-53, give a fraction
// in [0, 1), which is stretched over lo to hi.
inline std::vector<float> sample(uint64_t seed, size_t n, double lo = -4, double hi = 4) {
    std::vector<float> v(n);
    uint64_t s = seed;
    for (auto& x : v) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        x = float(lo + (hi - lo) * double(s >> 11) * 0x1p-53);
    }
    return v;
}

}  // namespace tensor_test
