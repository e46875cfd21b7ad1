// Calls of the format builtin straight through its callback, and small
// value makers for the tables.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "core/decimal/decimal.h"
#include "text/format.h"

namespace fmttest {

using namespace ovex::userland::velth;

inline Value S(const std::string& s) { return make_string(s); }
inline Value I(int64_t i) { return make_int(i); }
inline Value R(double r) { return make_real(r); }
inline Value D(const std::string& text) {
    Value v;
    std::string err;
    EXPECT_TRUE(parse_decimal(text, v, err)) << text << ": " << err;
    return v;
}
inline Value M(std::vector<std::pair<std::string, Value>> entries) {
    auto m = new_map();
    for (auto& [k, v] : entries) m->set(k, v);
    return make_object_value(ValueTag::Map, m);
}
inline const double kInf = std::numeric_limits<double>::infinity();
inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The result text, or "error: " and the message (the result must then be nil).
inline std::string fmt(const std::string& tmpl, std::vector<Value> values = {}) {
    static Vm vm;
    std::vector<Value> args;
    args.push_back(S(tmpl));
    for (auto& v : values) args.push_back(v);
    std::string err;
    Value r = bi_format(vm, args, err);
    if (!err.empty()) {
        EXPECT_EQ(r.tag, ValueTag::Nil) << tmpl;
        std::string out = "error: ";
        out += err;
        return out;
    }
    EXPECT_EQ(r.tag, ValueTag::String) << tmpl;
    return r.as_string();
}

}  // namespace fmttest
