// Calls crypto builtins of a fresh core Vm directly, so tests can pass any
// value (byte strings with zeros, bytes values, lists) and read the error.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/script.h"

namespace cbtest {

using ovex::userland::velth::Value;

struct Outcome {
    Value value;
    std::string error;
};

class Builtins {
public:
    Outcome call(const std::string& name, std::vector<Value> args) {
        Outcome out;
        Value* fn = s.vm->get_global(name);
        if (!fn) {
            out.error = "no global " + name;
            return out;
        }
        out.value = s.vm->call(*fn, args, out.error);
        return out;
    }
    // The string result of a call that must succeed.
    std::string text(const std::string& name, std::vector<Value> args) {
        Outcome o = call(name, std::move(args));
        EXPECT_EQ(o.error, "") << name;
        EXPECT_EQ(o.value.tag, ovex::userland::velth::ValueTag::String) << name;
        return o.value.as_string();
    }
    // The error text of a call that must fail.
    std::string error(const std::string& name, std::vector<Value> args) {
        Outcome o = call(name, std::move(args));
        EXPECT_NE(o.error, "") << name;
        return o.error;
    }
    velth_test::ScriptVm s;
};

inline Value str(const std::string& s) { return ovex::userland::velth::make_string(s); }
inline Value bytes(const std::string& s) {
    return ovex::userland::velth::make_bytes(std::vector<uint8_t>(s.begin(), s.end()));
}
inline Value num(int64_t i) { return ovex::userland::velth::make_int(i); }
inline Value real(double r) { return ovex::userland::velth::make_real(r); }

inline std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

}  // namespace cbtest
