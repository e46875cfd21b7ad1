// The core standard library's registrar and the argument conventions that
// builtins share.
#pragma once

#include <string>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

// Equips a new Vm with the core library and every builtin family this build
// carries. Called once per Vm, before any script runs in it.
void register_core_builtins(Vm& vm);

// Type checks: true when the value has the kind; otherwise the error reads
// "<name>() wants a <kind>, got a <type>".
bool want_string_arg(const Value& v, std::string& err, const char* name);
bool want_list_arg(const Value& v, std::string& err, const char* name);
bool want_number_arg(const Value& v, std::string& err, const char* name);

// <name>("<path>"): <reason>, the shape of every file-storage failure.
std::string file_error_text(const std::string& name, const std::string& path, const std::string& reason);

// Parameters a script function declares; -1 for anything else.
int64_t fn_param_count(const Value& v);

// The console family: print, read_line, eprint, print_part, var_dump.
void register_console_builtins(Vm& vm);

// The dump text of var_dump for one value at a nesting level.
std::string var_dump_text(const Value& v, int level);

}  // namespace ovex::userland::velth
