// velth_units: an outline of source text for tooling written in velth.
#pragma once

namespace ovex::userland::velth {

class Vm;

// Registers velth_units on the Vm.
void install_units_builtin(Vm& vm);

}  // namespace ovex::userland::velth
