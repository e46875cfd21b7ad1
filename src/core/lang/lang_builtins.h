// Builtins that belong to the language itself: errors and try_call, exit,
// defer support, assertions, type and text of values, the hidden helpers the
// code generator calls, range, and the collector's builtins.
#pragma once

#include <cstddef>
#include <string>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

// push(list, value...): appends in place and gives back the list. Here
// rather than among the list builtins because machine code recognises it
// by this address and appends a plain value itself.
Value list_push(Vm& vm, Value* args, size_t n, std::string& err);

// Registers every language builtin on `vm`. The core registrar calls it
// before the other families, so a later registration of a name wins.
void register_language_builtins(Vm& vm);

}  // namespace ovex::userland::velth
