// The ready-made widget painters: the draw_* builtins.
#pragma once

namespace ovex::userland::velth {
class Vm;
void register_painter_builtins(Vm& vm);
}  // namespace ovex::userland::velth
