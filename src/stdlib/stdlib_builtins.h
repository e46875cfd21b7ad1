// The core standard library's registrar and the console family.
#pragma once

#include <string>

#include "core/lang/builtin_args.h"
#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

// Equips a new Vm with the core library and the families of the areas below
// it (the areas above join in velth_cli::register_program_builtins). Called
// once per Vm, before any script runs in it.
void register_core_builtins(Vm& vm);

// The console family: print, read_line, eprint, print_part, var_dump.
void register_console_builtins(Vm& vm);

// The dump text of var_dump for one value at a nesting level.
std::string var_dump_text(const Value& v, int level);

}  // namespace ovex::userland::velth
