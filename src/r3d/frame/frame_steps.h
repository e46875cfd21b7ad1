// The steps of drawing one frame into a render target, apart from reading
// r3d_draw_tex's arguments: the builtin reads the rows, things and camera
// and runs these in order; none needs a Vm.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "r3d/frame/camera.h"

namespace ovex::userland::velth {

struct R3dTarget;
struct ThingPart;

// Starts a frame: the counters and lists of the last one cleared.
void begin_frame(R3dTarget& t);
// Records the camera's pitch and the view's axes and origin, for the passes
// that work in world space.
void set_frame_view(R3dTarget& t, const R3dCam& cam);

// What the passes after the fill need to know of the frame.
struct FrameLight {
    bool has_camera = false;
    bool air_now = false;      // the atmosphere is drawn in front of the frame
    bool shadows_now = false;  // casters are gathered and maps built
};

// The light the fill reads: the sky table, the environment cube, the sun and
// point lights in view space, and the shadow state and pass lists cleared.
// Runs after set_frame_view and any reflection probes, before rows are drawn.
FrameLight prepare_frame_light(R3dTarget& t, const R3dCam* cam);

// The milliseconds since t0, for the target's timings.
double ms_since(std::chrono::steady_clock::time_point t0);

// Runs the model parts gathered from the things, builds the shadow maps, fills
// the pass lists in bands and finishes with haze, reflections and the air.
// `start` is when the frame began (for the setup time). False with `err`
// set when a model part fails.
bool fill_frame(R3dTarget& t, const R3dCam& cam, double focal, const FrameLight& light,
                std::vector<ThingPart>& parts, std::chrono::steady_clock::time_point start, std::string& err);

}  // namespace ovex::userland::velth
