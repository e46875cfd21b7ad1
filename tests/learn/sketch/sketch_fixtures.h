// Helpers shared by the sketch and learner tests: calling a builtin with
// made values, and running a python peer program.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "learn/sketch/sketch_builtins.h"
#include "learn/sketch/sketch_common.h"
#include "support/oracle.h"

namespace sketch_test {

using namespace ovex::userland::velth;

struct Call {
    Value value;
    std::string err;
};

inline Call call(NativeFn fn, std::vector<Value> args) {
    static Vm vm;
    Call c;
    c.value = fn(vm, args, c.err);
    return c;
}

// The value of a call that must succeed.
inline Value ok(NativeFn fn, std::vector<Value> args) {
    Call c = call(fn, std::move(args));
    EXPECT_EQ(c.err, "");
    return c.value;
}

inline Value I(int64_t v) { return make_int(v); }
inline Value R(double v) { return make_real(v); }
inline Value S(const std::string& s) { return make_string(s); }
inline Value B(std::vector<uint8_t> b) { return make_bytes(std::move(b)); }
inline Value L(std::vector<Value> v) { return make_list(std::move(v)); }
inline Value ints(const std::vector<int64_t>& v) { return int_list_value(v); }
inline Value reals(const std::vector<double>& v) { return real_list_value(v); }

inline std::vector<int64_t> int_items(const Value& v) {
    std::vector<int64_t> out;
    for (const Value& e : v.as_list()) out.push_back(e.to_int());
    return out;
}
inline std::vector<double> real_items(const Value& v) {
    std::vector<double> out;
    for (const Value& e : v.as_list()) out.push_back(e.to_real());
    return out;
}

// A map result's field, nil when missing.
inline Value field(const Value& map, const std::string& key) {
    const MapObj* m = map.map_obj();
    const Value* v = m ? m->find(key) : nullptr;
    return v ? *v : Value{};
}

// Runs a python program (written to a file: it is several lines) on
// `input`; empty when it fails.
inline std::string run_python(const std::string& program, const std::string& input) {
    std::string path = velth_test::temp_path("velth-sketch") + ".py";
    {
        std::ofstream f(path);
        f << program;
    }
    auto out = velth_test::run_oracle("/usr/bin/python3 " + path, input);
    std::remove(path.c_str());
    EXPECT_TRUE(out.has_value()) << program;
    return out.value_or("");
}

}  // namespace sketch_test
