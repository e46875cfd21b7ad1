// The renderer's builtins, in the order of the renderer's table; rows are
// added as their builtins land.
#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "r3d/post/post_builtins.h"
#include "r3d/r3d_builtins.h"
#include "r3d/frame/submit.h"

namespace ovex::userland::velth {

// Each row holds the script name, the smallest and largest argument count, and the function. The
// counts have to agree with the bodies: bi_r3d_draw reads args[0] and args[1] without looking at
// args.size(), and tests the size only for its optional third argument, which matches 2 and 3.
// Lowering a minimum therefore needs a check in the function first.
VELTH_STARTUP_CODE void register_r3d_builtins(Vm& vm) {
    // Static storage keeps the table alive after the function returns.
    static const BuiltinRow rows[] = {
        {"r3d_options", 2, 2, &bi_r3d_options},
        {"r3d_clear_depth", 1, 1, &bi_r3d_clear_depth},
        {"r3d_target", 2, 3, &bi_r3d_target},
        {"r3d_clear", 1, 2, &bi_r3d_clear},
        {"r3d_draw", 2, 3, &bi_r3d_draw},
        {"r3d_pixels", 1, 2, &bi_r3d_pixels},
        {"r3d_stats", 1, 2, &bi_r3d_stats},
        {"canvas_draw_r3d", 2, 6, &bi_canvas_draw_r3d},
        {"r3d_texture", 6, 7, &bi_r3d_texture},
        {"r3d_texture_rgba", 5, 6, &bi_r3d_texture_rgba},
        {"r3d_texture_canvas", 3, 3, &bi_r3d_texture_canvas},
        {"r3d_texture_drop", 2, 2, &bi_r3d_texture_drop},
        {"r3d_draw_tex", 2, 5, &bi_r3d_draw_tex},
        {"r3d_submit", 2, 6, &bi_r3d_submit},
        {"r3d_wait", 1, 1, &bi_r3d_wait},
        {"r3d_sprite_set", 3, 3, &bi_r3d_sprite_set},
        {"r3d_blit", 7, 7, &bi_r3d_blit},
        {"r3d_lights", 2, 2, &bi_r3d_lights},
        {"r3d_mesh", 4, 4, &bi_r3d_mesh},
        {"r3d_mesh_data", 2, 2, &bi_r3d_mesh_data},
        {"r3d_fog", 4, 4, &bi_r3d_fog},
        {"r3d_model", 3, 3, &bi_r3d_model},
        {"r3d_model_drop", 2, 2, &bi_r3d_model_drop},
        {"r3d_anim", 4, 4, &bi_r3d_anim},
        {"r3d_sky", 4, 4, &bi_r3d_sky},
        {"r3d_probe", 3, 3, &bi_r3d_probe},
        {"r3d_post", 1, 1, &bi_r3d_post},
        {"r3d_grade", 1, 1, &bi_r3d_grade},
        {"r3d_motion", 1, 1, &bi_r3d_motion},
        {"r3d_lines", 4, 5, &bi_r3d_lines},
        {"r3d_points", 4, 5, &bi_r3d_points},
        {"r3d_project", 4, 4, &bi_r3d_project},
        {"r3d_boxes", 4, 4, &bi_r3d_boxes},
        {"r3d_pick", 4, 4, &bi_r3d_pick},
        {"r3d_irradiance", 2, 2, &bi_r3d_irradiance},
        {"r3d_bake_irradiance", 5, 5, &bi_r3d_bake_irradiance},
    };
    // A builtin declared in a header but absent from the table is not registered here, so a new
    // one needs both its declaration and a row.
    register_rows(vm, rows);
}

}  // namespace ovex::userland::velth
