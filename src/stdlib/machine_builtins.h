// Sandboxed script machines: velth_try runs code once; machine_new keeps a
// sandbox whose functions are called again and again. Values cross as JSON.
#pragma once

namespace ovex::userland::velth {

class Vm;

void register_machine_builtins(Vm& vm);

}  // namespace ovex::userland::velth
