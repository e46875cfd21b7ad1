// exec and sys_exec: run another program to its end and hand back its exit
// code and output.
#pragma once

namespace ovex::userland::velth {

class Vm;

void install_exec_builtins(Vm& vm);

}  // namespace ovex::userland::velth
