// The steps of one frame after its arguments are read: the frame started,
// the view and light set up, and the gathered triangles filled and finished.
#include "r3d/frame/frame_steps.h"

#include <algorithm>
#include <cmath>

#include "r3d/light/env_cube.h"
#include "r3d/light/shadow_maps.h"
#include "r3d/post/ssr.h"
#include "r3d/raster/raster.h"
#include "r3d/scene/part_kernel.h"
#include "r3d/sky/atmosphere.h"
#include "r3d/sky/haze.h"
#include "r3d/sky/sky.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

// Counts whole nanoseconds first and divides after, so parts of a millisecond survive: 1,500,000
// ns gives 1.5.
double ms_since(std::chrono::steady_clock::time_point t0) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - t0)
                                   .count()) /
           1e6;
}


// Resets only the per-frame records. The colour and depth buffers are left as they are, so a frame
// can be drawn over what the target already holds.
void begin_frame(R3dTarget& t) {
    t.frame_drawn = true;
    t.tris = t.filled = t.clipped = t.pixels = t.culled_things = t.culled_parts = 0;
    t.part_extras.clear();
    t.motion_tris.clear();
    t.frame_transforms.clear();
    t.frame_ids.clear();
    t.drawn_on_gpu = t.gpu_then_cpu = false;
    // Level until set_frame_view stores a camera's pitch.
    t.pitch = 0;
}

void set_frame_view(R3dTarget& t, const R3dCam& cam) {
    t.pitch = cam.pitch;
    double axis[3][3];
    // Turning the three world axes into view space gives the columns of the world-to-view
    // rotation. Stored below as rows they form its transpose, which is the inverse as long as
    // to_view is a pure rotation. World x of a view point v is then axis[0] dot v plus cam.x.
    cam.to_view(1, 0, 0, axis[0]);
    cam.to_view(0, 1, 0, axis[1]);
    cam.to_view(0, 0, 1, axis[2]);
    const double origin[3] = {cam.x, cam.y, cam.z};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) t.view_to_world[4 * r + c] = axis[r][c];
        t.view_to_world[4 * r + 3] = origin[r];
    }
    // World up is +z, so the third axis seen from the camera is the up direction in view space.
    t.view_up = {axis[2][0], axis[2][1], axis[2][2]};
}

// Works out once which optional passes this frame runs and returns the answers for fill_frame to
// follow. Without a camera the sun and point lights are not converted to view space, and both air
// and shadows stay off.
FrameLight prepare_frame_light(R3dTarget& t, const R3dCam* camera) {
    const bool has_camera = camera != nullptr;
    const R3dCam cam = camera ? *camera : R3dCam();
    const bool air_now = t.hdr && t.air && has_camera;
    if (air_now) {
        const auto sky_start = std::chrono::steady_clock::now();
        update_sky(t);
        // Added to the total, since fill_frame adds the time of its own air passes to the same
        // field.
        t.air_ms += ms_since(sky_start);
    }
    if (t.hdr)
        make_env_cube(t);
    else
        t.env_ready = false;
    if (has_camera && t.sun_on) {
        double v[3];
        cam.to_view(t.sun_dir[0], t.sun_dir[1], t.sun_dir[2], v);
        // The floor of 1e-12 keeps the length at 1e-6 or more, so a zero sun direction gives a
        // zero vector, not a division by zero.
        const double len = std::sqrt(std::max(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1e-12));
        t.sun_view = {v[0] / len, v[1] / len, v[2] / len};
        cam.to_view(0, 0, 1, v);
        t.up_view = {v[0], v[1], v[2]};
    }
    t.view_lights.clear();
    if (has_camera) {
        for (const R3dLight& L : t.lights) {
            double v[3];
            cam.to_view(L.x - cam.x, L.y - cam.y, L.z - cam.z, v);
            // Skips a light whose whole sphere lies behind the eye plane. With radius 2, a light
            // at depth -3 is dropped, while one at -1.5 still reaches in front and stays.
            if (v[2] < -L.radius) continue;
            R3dLight copy = L;
            copy.x = v[0];
            copy.y = v[1];
            copy.z = v[2];
            t.view_lights.push_back(copy);
            // Keeps the first 255 lights that pass the test, in the order of t.lights, with no
            // regard to distance or strength.
            if (t.view_lights.size() == 255) break;
        }
    }
    // Maps are rebuilt by every frame that shadows; one that does not
    // keeps none, so nothing stale is read.
    t.cube_index.assign(t.view_lights.size(), -1);
    if (!(t.shadows_on && has_camera)) {
        t.cascade_maps.clear();
        t.light_maps.clear();
        t.shadow_maps = t.shadow_dropped = 0;
    }
    t.gpu_parts = t.gpu_part_faces = 0;
    // Empties the lists but keeps the number of passes, whose order fill_frame follows.
    for (auto& list : t.pass_lists) list.clear();
    t.casters.clear();
    // The casters are gathered for the shadow builder, which draws its maps
    // from them before the bands are filled.
    const bool shadows_now = t.shadows_on && has_camera;
    FrameLight out;
    out.has_camera = has_camera;
    out.air_now = air_now;
    out.shadows_now = shadows_now;
    return out;
}

// The order matters: model parts run before the shadow maps are built, the maps are built before
// the bands that read them, and the screen passes come last because they work on the filled
// picture. When a model part fails it returns before anything is filled.
bool fill_frame(R3dTarget& t, const R3dCam& cam, double focal, const FrameLight& light,
                std::vector<ThingPart>& parts, std::chrono::steady_clock::time_point start, std::string& err) {
    const bool has_camera = light.has_camera, air_now = light.air_now, shadows_now = light.shadows_now;
    t.parts_ms = 0;
    if (!run_model_parts(t, cam, focal, shadows_now, parts, err)) return false;
    t.shadow_ms = 0;
    if (shadows_now) build_shadow_maps(t, cam, t.focal);
    // Measured from the start of the frame, so it includes the model parts and the shadow maps,
    // which also have timings of their own.
    t.setup_ms = ms_since(start);
    const auto fill_start = std::chrono::steady_clock::now();
    const bool ssr_now = t.hdr && t.ssr_on && has_camera;
    t.ssr_frame = ssr_now;
    if (ssr_now) prepare_ssr_planes(t);
    uint64_t pixels = 0;
    for (auto& list : t.pass_lists) {
        if (list.empty()) continue;
        // Counts the triangles handed to the rasteriser, summed over the passes; the pixels
        // written are summed apart.
        t.filled += static_cast<int64_t>(list.size());
        pixels += rasterise_bands(t, list);
    }
    t.pixels = static_cast<int64_t>(pixels);
    t.ssr_ms = 0;
    if (t.haze_on) apply_haze(t);
    // Taken after the haze, so the haze counts as fill time while reflections and air are timed
    // separately.
    t.fill_ms = ms_since(fill_start);
    // Reflections, then the air in front of everything drawn.
    if (ssr_now) {
        const auto ssr_start = std::chrono::steady_clock::now();
        ssr_pass(t);
        t.ssr_ms = ms_since(ssr_start);
    }
    if (air_now) {
        const auto air_start = std::chrono::steady_clock::now();
        air_volume(t);
        air_pass(t);
        t.air_ms += ms_since(air_start);
    }
    return true;
}

}  // namespace ovex::userland::velth
