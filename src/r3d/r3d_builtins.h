// The renderer's builtins and their registrar.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

#define VELTH_R3D_BUILTIN(n) Value bi_##n(Vm& vm, std::vector<Value>& args, std::string& err);
VELTH_R3D_BUILTIN(r3d_target)
VELTH_R3D_BUILTIN(r3d_options)
VELTH_R3D_BUILTIN(r3d_clear)
VELTH_R3D_BUILTIN(r3d_clear_depth)
VELTH_R3D_BUILTIN(r3d_draw)
VELTH_R3D_BUILTIN(r3d_pixels)
VELTH_R3D_BUILTIN(r3d_stats)
VELTH_R3D_BUILTIN(canvas_draw_r3d)
VELTH_R3D_BUILTIN(r3d_texture)
VELTH_R3D_BUILTIN(r3d_texture_rgba)
VELTH_R3D_BUILTIN(r3d_texture_canvas)
VELTH_R3D_BUILTIN(r3d_texture_drop)
VELTH_R3D_BUILTIN(r3d_draw_tex)
VELTH_R3D_BUILTIN(r3d_sprite_set)
VELTH_R3D_BUILTIN(r3d_blit)
VELTH_R3D_BUILTIN(r3d_lights)
VELTH_R3D_BUILTIN(r3d_mesh)
VELTH_R3D_BUILTIN(r3d_sky)
VELTH_R3D_BUILTIN(r3d_probe)
VELTH_R3D_BUILTIN(r3d_mesh_data)
VELTH_R3D_BUILTIN(r3d_fog)
VELTH_R3D_BUILTIN(r3d_model)
VELTH_R3D_BUILTIN(r3d_model_drop)
VELTH_R3D_BUILTIN(r3d_anim)
VELTH_R3D_BUILTIN(r3d_lines)
VELTH_R3D_BUILTIN(r3d_points)
VELTH_R3D_BUILTIN(r3d_project)
VELTH_R3D_BUILTIN(r3d_boxes)
VELTH_R3D_BUILTIN(r3d_pick)
VELTH_R3D_BUILTIN(r3d_irradiance)
VELTH_R3D_BUILTIN(r3d_bake_irradiance)
#undef VELTH_R3D_BUILTIN

// The same copy as canvas_draw_r3d, for native callers (the after step of
// a submitted frame): args in the builtin's layout.
Value call_canvas_draw_r3d(Vm& vm, std::vector<Value>& args, std::string& err);

void register_r3d_builtins(Vm& vm);

}  // namespace ovex::userland::velth
