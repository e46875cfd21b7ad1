// Registration of the canvas, gradient, colour and palette builtins.
#pragma once

namespace ovex::userland::velth {

class Vm;

void register_canvas_builtins(Vm& vm);

// The families, each registered by register_canvas_builtins.
void register_canvas_state_builtins(Vm& vm);
void register_canvas_shape_builtins(Vm& vm);
void register_gradient_builtins(Vm& vm);
void register_color_builtins(Vm& vm);
void register_canvas_effect_builtins(Vm& vm);
void register_canvas_svg_builtins(Vm& vm);

}  // namespace ovex::userland::velth
