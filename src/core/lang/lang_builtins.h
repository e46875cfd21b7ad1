// Builtins that belong to the language itself: errors and try_call, exit,
// defer support, assertions, type and text of values, the hidden helpers the
// code generator calls, range, and the collector's builtins.
#pragma once

namespace ovex::userland::velth {

class Vm;

// Registers every language builtin on `vm`. The core registrar calls it
// before the other families, so a later registration of a name wins.
void register_language_builtins(Vm& vm);

}  // namespace ovex::userland::velth
