#include "ui/canvas/canvas_builtins.h"

namespace ovex::userland::velth {

void register_canvas_builtins(Vm& vm) {
    register_canvas_state_builtins(vm);
    register_canvas_shape_builtins(vm);
    register_gradient_builtins(vm);
    register_color_builtins(vm);
    register_canvas_effect_builtins(vm);
}

}  // namespace ovex::userland::velth
