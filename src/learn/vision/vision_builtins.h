#pragma once

namespace ovex::userland::velth {

class Vm;

// Image analysis and geometry builtins, in one table.
void register_vision_builtins(Vm& vm);

}  // namespace ovex::userland::velth
