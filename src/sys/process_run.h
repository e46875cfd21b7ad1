// process_run: run another program to its end and hand the script its exit
// code and output in one map.
#pragma once

namespace ovex::userland::velth {

class Vm;

void install_process_run_builtin(Vm& vm);

}  // namespace ovex::userland::velth
