// The argument conventions every builtin family shares, whatever area it
// lives in.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

// Type checks: true when the value has the kind; otherwise the error reads
// "<name>() wants a <kind>, got a <type>". The test is inline (every
// builtin call makes it), the message out of line.
[[gnu::cold]] bool wrong_kind_arg(const Value& v, const char* kind, std::string& err, const char* name);
inline bool want_string_arg(const Value& v, std::string& err, const char* name) {
    return v.tag == ValueTag::String || wrong_kind_arg(v, "string", err, name);
}
inline bool want_list_arg(const Value& v, std::string& err, const char* name) {
    return v.tag == ValueTag::List || wrong_kind_arg(v, "list", err, name);
}
inline bool want_number_arg(const Value& v, std::string& err, const char* name) {
    return v.is_number() || wrong_kind_arg(v, "number", err, name);
}

// <name>("<path>"): <reason>, the shape of every file-storage failure.
std::string file_error_text(const std::string& name, const std::string& path, const std::string& reason);

// want_string_arg for a path that goes to the file system: a NUL byte is
// refused too, since the system would end the name there ("x.txt\0.jpg"
// would reach x.txt). The message shows the byte as \0.
[[gnu::cold]] bool nul_in_path_arg(const Value& v, std::string& err, const char* name);
inline bool want_path_arg(const Value& v, std::string& err, const char* name) {
    return want_string_arg(v, err, name) &&
           (v.as_string().find('\0') == std::string::npos || nul_in_path_arg(v, err, name));
}

// Parameters a script function declares; -1 for anything else.
int64_t fn_param_count(const Value& v);

// One row of a family's registration table: the name, the least and most
// arguments (-1: no limit) and the callback.
struct BuiltinRow {
    const char* name;
    int32_t least;
    int32_t most;
    NativeFn fn;
};

// Registers a family's rows in their order.
void register_rows(Vm& vm, std::span<const BuiltinRow> rows);

}  // namespace ovex::userland::velth
