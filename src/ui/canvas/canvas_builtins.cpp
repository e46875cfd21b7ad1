/*
 * Hooks up the drawing and colour builtins by calling each family's register function on the same
 * Vm, one after the other.
 */
#include "ui/canvas/canvas_builtins.h"

#include "hal/startup_code.h"

namespace ovex::userland::velth {

VELTH_STARTUP_CODE void register_canvas_builtins(Vm& vm) {
    register_canvas_state_builtins(vm);
    register_canvas_shape_builtins(vm);
    register_gradient_builtins(vm);
    register_color_builtins(vm);
    register_canvas_effect_builtins(vm);
    register_canvas_svg_builtins(vm);
}

}  // namespace ovex::userland::velth
