// Every builtin family a program run by the tool or from a pack gets. The
// core registrar covers the library and the areas below it; the families of
// the areas above it join here, at the top, so no area calls one above it.
#pragma once

namespace ovex::userland::velth {
class Vm;
}

namespace velth_cli {

void register_program_builtins(ovex::userland::velth::Vm& vm);

}  // namespace velth_cli
