// The argument conventions every builtin family shares, whatever area it
// lives in.
#pragma once

#include <cstdint>
#include <string>

#include "core/value/value.h"

namespace ovex::userland::velth {

// Type checks: true when the value has the kind; otherwise the error reads
// "<name>() wants a <kind>, got a <type>".
bool want_string_arg(const Value& v, std::string& err, const char* name);
bool want_list_arg(const Value& v, std::string& err, const char* name);
bool want_number_arg(const Value& v, std::string& err, const char* name);

// <name>("<path>"): <reason>, the shape of every file-storage failure.
std::string file_error_text(const std::string& name, const std::string& path, const std::string& reason);

// Parameters a script function declares; -1 for anything else.
int64_t fn_param_count(const Value& v);

}  // namespace ovex::userland::velth
