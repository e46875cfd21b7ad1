// Argument reading shared by the canvas builtin families.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lang/builtin_args.h"
#include "core/value/value.h"

namespace ovex::userland::velth {

// A number as a real (a decimal converted); any other value 0.
inline double real_arg(const Value& v) {
    return v.to_real();
}

// A number as an integer: reals truncated, decimals converted; else 0.
inline int64_t int_arg(const Value& v) {
    return v.to_int();
}

// Arguments first..last (those present) must be numbers.
inline bool want_numbers(const std::vector<Value>& args, size_t first, size_t last,
                         std::string& err, const char* name) {
    for (size_t i = first; i <= last && i < args.size(); ++i)
        if (!want_number_arg(args[i], err, name)) return false;
    return true;
}

inline bool has_arg(const std::vector<Value>& args, size_t i) {
    return i < args.size();
}

// "<name>(): <what>, not \"<text>\"": the message of a wrong option word.
inline std::string option_error(const char* name, const char* choices, const std::string& text) {
    return std::string(name) + "(): " + choices + ", not \"" + text + "\"";
}

}  // namespace ovex::userland::velth
