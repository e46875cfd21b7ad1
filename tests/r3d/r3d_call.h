// Shared helpers of the renderer tests: scripts run in one program Vm,
// outcomes as comparable texts, and byte reads of r3d_pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "r3d/target.h"
#include "tensor/tensor.h"
#include "support/oracle.h"
#include "support/run_process.h"
#include "support/script.h"

namespace r3d_test {

using namespace ovex::userland::velth;

// The value's repr, or "error: " and the message.
inline std::string outcome(velth_test::ScriptVm& s, const std::string& source) {
    auto r = s.run(source, "<test>", true);
    if (!r.ok) return "error: " + r.error;
    return r.value.repr();
}

struct Case {
    const char* source;
    const char* expected;  // a repr, or "error: " and the message
};

template <size_t N>
void expect_cases(velth_test::ScriptVm& s, const Case (&cases)[N]) {
    for (const Case& c : cases) EXPECT_EQ(outcome(s, c.source), c.expected) << c.source;
}

// Runs a program whose last expression is a value, and gives that value.
inline Value eval(velth_test::ScriptVm& s, const std::string& source) {
    auto r = s.run(source, "<test>", true);
    EXPECT_TRUE(r.ok) << r.error << "\n" << source;
    return r.value;
}

inline std::vector<uint8_t> bytes_of(const Value& v) {
    return v.as_bytes();
}

// The target behind a script global holding a handle.
inline std::shared_ptr<R3dTarget> target_of(velth_test::ScriptVm& s, const std::string& global) {
    Value* v = s.vm->get_global(global);
    if (!v) return nullptr;
    std::string err;
    return r3d_target_arg(*v, err, "test", false);
}

// Runs a python3 program (the system's, which has numpy) with input on
// stdin; its output, or nullopt.
inline std::optional<std::string> python(const std::string& program,
                                         const std::string& input = {}) {
    std::string path = velth_test::temp_path("velth-r3d-py") + ".py";
    std::ofstream(path) << program;
    auto out = velth_test::run_oracle("/usr/bin/python3 '" + path + "'", input);
    std::remove(path.c_str());
    return out;
}

inline std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace r3d_test

namespace r3d_test {

// Calls the builtin registered under `name` through the Vm (arity checks
// included); err holds any failure.
inline Value call(velth_test::ScriptVm& s, const std::string& name, std::vector<Value> args,
                  std::string& err) {
    err.clear();
    Value* fn = s.vm->get_global(name);
    if (!fn) {
        err = "no builtin " + name;
        return Value{};
    }
    return s.vm->call(*fn, args, err);
}

inline std::string join(const std::vector<int>& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) s.push_back(' ');
        s.append(std::to_string(v[i]));
    }
    return s;
}

// The sRGB tables and encoder as a python port, for the oracle programs.
inline const char* python_srgb() {
    return R"(
import math, sys
import numpy as np
def decode(x):
    return x / 12.92 if x <= 0.04045 else ((x + 0.055) / 1.055) ** 2.4
BYTE = [np.float32(decode(i / 255.0)) for i in range(256)]
THR = [np.float32(decode((k + 0.5) / 255.0)) for k in range(255)]
IDX = []
for m in range(4097):
    v = np.float32(m) / np.float32(4096)
    IDX.append(sum(1 for t in THR if t <= v))
def encode(t):
    t = np.float32(t)
    if not (t > 0): return 0
    if t >= 1: return 255
    j = IDX[int(t * np.float32(4096))]
    while j < 255 and t >= THR[j]: j += 1
    return j
)";
}

// A small seeded generator for the tests' random scenes.
struct Rng {
    uint64_t s;
    double next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(s >> 11) * 0x1p-53;
    }
    double in(double lo, double hi) { return lo + (hi - lo) * next(); }
};

// A tensor of the rows given, each `cols` wide.
inline Value rows_value(const std::vector<std::vector<float>>& rows, int64_t cols) {
    std::vector<float> d;
    for (const auto& r : rows) d.insert(d.end(), r.begin(), r.end());
    return tensor_value({static_cast<int64_t>(rows.size()), cols}, std::move(d));
}

// A camera map as the renderer's builtins read it.
inline Value camera(double x, double y, double z, double angle, double pitch = 0, double roll = 0) {
    auto m = new_map();
    m->set("x", make_real(x));
    m->set("y", make_real(y));
    m->set("z", make_real(z));
    m->set("angle", make_real(angle));
    m->set("pitch", make_real(pitch));
    m->set("roll", make_real(roll));
    return make_map_value(m);
}

}  // namespace r3d_test

// The python ports run natively only: under Wine the Linux build meets them.
#define REQUIRE_PYTHON_NUMPY()                                                          \
    do {                                                                                \
        if (velth_test::windows_programs())                                             \
            GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them"; \
        VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import numpy'");                     \
    } while (0)
