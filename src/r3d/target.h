// The render target: one drawing surface of the software renderer with its
// planes, frame options, asset tables, statistics and the state of the
// background worker that draws submitted frames.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/value/value.h"
#include "r3d/scene/assets.h"
#include "r3d/light/caster.h"
#include "r3d/raster/motion_tri.h"
#include "r3d/planes.h"
#include "r3d/scene/pose_cache.h"
#include "r3d/raster/setup.h"

namespace ovex::userland::velth {

class Vm;

struct R3dLight {
    double x = 0, y = 0, z = 0;
    double r = 0, g = 0, b = 0;
    double radius = 0;
    uint8_t shadow = 0;
};

// One straight screen piece of a drawn line: start and end in pixels
// (y down), 1 / view depth and half the stroke width at each end. Left
// unset when made, as the drawing fills millions of them in parallel.
struct LPiece {
    double x0, y0, inv_z0, half_w0;
    double x1, y1, inv_z1, half_w1;
};
// What the target keeps of every drawn line or point with an id, for
// r3d_pick; a line's pieces are in the target's pick piece list.
struct PickItem {
    int32_t kind = 0;  // 1 line, 2 point
    int32_t id = 0;
    double x = 0, y = 0, radius = 0, inv_z = 0;
    uint32_t first_piece = 0;
    uint32_t piece_count = 0;
};
// A regular lattice of light probes, each 9 RGB harmonics and a weight.
struct IrradianceGrid {
    double cx = 0, cy = 0, cz = 0;
    double dx = 1, dy = 1, dz = 1;
    int32_t nx = 1, ny = 1, nz = 1;
    std::vector<float> data;  // 28 floats a probe, x fastest
};

// The physical atmosphere's settings; its tables are built by the frames
// that need them.
struct R3dAir {
    double ground_m = 0.0;
    double turbidity = 1.0;
    double far_m = 32000.0;
    double shafts = 0.0;
    bool multiple = true;
    bool fog_on = false;
    double fog_density = 0.0;
    double fog_falloff_m = 0.0;
    double fog_base_z = 0.0;
    std::array<double, 3> fog_rgb{1, 1, 1};
    std::vector<float> transmittance, second, sky;
    std::vector<float> volume;
    std::array<double, 3> sun_used{0, 0, 0};
    double altitude_used = -1;
    uint64_t sky_version = 0;
};

struct ShadowMap {
    double near_z = 0, far_z = 0, texel = 0;
    std::array<double, 12> to_map{};
    std::vector<float> depth;
};

struct R3dTarget {
    R3dTarget();
    ~R3dTarget();
    R3dTarget(const R3dTarget&) = delete;
    R3dTarget& operator=(const R3dTarget&) = delete;

    // 1. Size.
    int32_t width = 0;
    int32_t height = 0;
    // 2. Lights.
    std::vector<R3dLight> lights;
    std::vector<R3dLight> view_lights;
    // 3. Planes.
    Plane<uint32_t> color;
    Plane<float> depth;
    // 4. Path status and queued items.
    std::string gpu_why;
    bool drawn_on_gpu = false;
    bool gpu_then_cpu = false;
    const char* sky_on = "none";
    const char* blit_on = "none";
    const char* fog_on = "none";
    // Lines and points drawn with ids since the last clear.
    std::vector<PickItem> pick_items;
    std::vector<LPiece> pick_pieces;
    // The ids boxes wrote and the 1 / view depth they wrote them at; empty
    // until boxes first come with ids.
    std::vector<uint32_t> box_ids;
    std::vector<float> box_id_depth;
    std::vector<IrradianceGrid> irradiance_grids;
    // 5. Frame statistics.
    int64_t tris = 0, filled = 0, clipped = 0, pixels = 0, skipped = 0;
    double setup_ms = 0, fill_ms = 0, parts_ms = 0;
    int64_t part_verts = 0, part_faces = 0, gpu_parts = 0, gpu_part_faces = 0;
    // 6.
    bool gpu_meshes = true;
    // 7. Kept-parts cache, keyed by the primitive's address.
    std::unordered_map<const void*, std::shared_ptr<void>> kept_parts;
    // 8. Textures by id.
    std::vector<std::shared_ptr<R3dTex>> textures;
    // 9. Options and the HDR plane.
    bool bilinear = true;
    bool mipmaps = true;
    double light_gain = 1.0;
    double light_lift = 0.0;
    double light_fall = 1280.0;
    bool haze_on = false;
    uint32_t haze_rgb = 0;
    std::array<float, 3> haze_linear{0, 0, 0};
    double haze_start_m = 0;
    double haze_end_m = 0;
    std::vector<uint16_t> haze_table;
    bool grade_on = false;
    std::array<uint8_t, 256> grade_curve{};
    double grade_saturation = 1.0;
    double grade_strength = 0.0;
    bool hdr = false;
    std::vector<float> hdr_color;
    bool hdr_dirty = false;
    std::string resolve_error;
    double exposure = 1.0;
    double sky_light = 1.0;
    double sun_light = 0.95;
    bool pbr = false;
    bool shadows_on = false;
    int32_t shadow_cascades = 4;
    int32_t shadow_size = 2048;
    int32_t shadow_lights = 4;
    int32_t shadow_light_size = 512;
    double shadow_reach = 300.0;
    double shadow_soft = 1.5;
    std::vector<ShadowMap> cascade_maps;
    std::vector<ShadowMap> light_maps;
    // Per frame light: its cube in light_maps, or -1.
    std::vector<int32_t> cube_index;
    double shadow_ms = 0;
    int64_t shadow_maps = 0;
    int64_t shadow_dropped = 0;
    bool env_on = false;
    int64_t env_sky = -1;
    double env_light = 1.0;
    std::shared_ptr<EnvCube> env_cube;
    uint64_t env_cube_key = 0;
    // Set by each frame that has environment light to draw with.
    bool env_ready = false;
    bool env_fixed = false;
    std::vector<R3dProbe> probes;
    bool ssr_on = false;
    bool ssr_frame = false;  // this frame's fills hand reflections to the pass
    double ssr_max_rough = 0.4;
    int32_t ssr_steps = 32;
    std::vector<float> ssr_planes[5];
    double wet = 0.0;
    std::shared_ptr<R3dAir> air;
    double air_ms = 0;
    bool taa = false;
    bool dof_on = false;
    bool motion_blur_on = false;
    bool bloom_on = false;
    double fill_scale = 1.0;
    std::array<double, 3> dof{10, 5, 8};
    std::array<double, 3> motion_blur{0.5, 32, 8};
    std::array<double, 2> bloom{0.04, 1.0};
    int32_t frame_counter = 0;
    std::array<double, 2> taa_jitter{0, 0};
    // 10. Frame-renderer planes and caches.
    bool ids_wanted = false;
    bool sub_target = false;
    bool back_faces = false;  // faces turned away are drawn depth-only, flagged
    std::vector<PartExtra> part_extras;
    // The frame's three pass lists and its shadow casters, kept so that
    // their storage is reused.
    std::vector<TriPart> pass_lists[3];
    std::vector<CTri> casters;
    std::vector<std::array<double, 12>> frame_transforms;
    std::vector<int64_t> frame_ids;
    std::vector<int32_t> pixel_ids;
    std::vector<int32_t> pixel_motion;
    std::vector<MotionTri> motion_tris;
    std::unordered_map<int64_t, std::array<double, 12>> prev_transforms;
    // Model poses by thing id, of this frame and of the one before.
    PoseCache pose_current, pose_previous;
    // The camera the previous frame closed with: its axes in the world,
    // position and focal length.
    std::array<double, 3> prev_right{0, 0, 0}, prev_up{0, 0, 0}, prev_forward{0, 0, 0};
    std::array<double, 3> prev_position{0, 0, 0};
    double prev_focal = 0;
    bool prev_camera_valid = false;
    // Post buffers: motion (dx, dy a pixel), the TAA history (three
    // floats a pixel) and the depth that history was made with.
    std::vector<float> motion;
    std::vector<float> history;
    std::vector<float> prev_depth;
    bool history_valid = false;
    bool frame_drawn = false;
    bool frame_has_camera = false;
    double motion_ms = 0, taa_ms = 0, dof_ms = 0, blur_ms = 0, bloom_ms = 0;
    int32_t fill_step = 1;
    std::vector<uint8_t> fill_mask;
    bool cull = true;
    double far_m = 0.0;
    int64_t culled_things = 0;
    int64_t culled_parts = 0;
    // 11. Share group.
    std::shared_ptr<std::vector<std::weak_ptr<R3dTarget>>> share_group;
    // 12. More statistics.
    double probe_ms = 0, ssr_ms = 0;
    int64_t probe_draws = 0;
    double post_ms = 0;
    // 13. Options.
    double y_scale = 1.0;
    double center_y = 0.5;
    double ambient = 0.16;
    bool sun_on = false;
    std::array<double, 3> sun_dir{0, 0, 1};
    std::array<double, 3> sun_view{-0.417, 0.6157, -0.6686};
    std::array<double, 3> up_view{0.5, -0.35, 0.79};
    // The last camera's view-to-world transform, row by row (rotation, then
    // the camera position), and the world's up direction in view space;
    // the default camera's until a frame has one.
    std::array<double, 12> view_to_world{0, 0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0};
    std::array<double, 3> view_up{0, 1, 0};
    // 14. Sprite sets.
    std::unordered_map<int64_t, SpriteSet> sprite_sets;
    // 15. Options and the last frame's camera.
    int32_t upscale = 1;
    double focal = 0;
    double pitch = 0;
    double time = 0.0;
    // 16, 17.
    std::unordered_map<int64_t, std::shared_ptr<R3dMesh>> meshes;
    std::unordered_map<int64_t, std::shared_ptr<R3dModel>> models;
    // 18. Submit worker.
    std::thread worker;
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable work_done;
    std::vector<Value> pending_args;
    std::vector<Value> current_args;
    Vm* submit_vm = nullptr;
    bool pending = false;
    bool busy = false;
    std::shared_ptr<std::atomic<bool>> stop;
    std::string submit_error;
    uint64_t allocs = 0;

    bool wants_post() const { return taa || dof_on || motion_blur_on || bloom_on; }
    void wait_idle();
    std::shared_ptr<R3dTex> texture(int64_t id) const;
    void share_assets();
    void forget_prims(const R3dModel& model);
};

std::shared_ptr<R3dTarget> make_r3d_target();
// A square HDR target that draws for `source` (probes, small renders).
std::shared_ptr<R3dTarget> make_sub_target(const R3dTarget& source, int32_t size);

// The thread draws submitted frames: it never waits for a worker.
bool on_submit_worker();
void mark_submit_worker();

// The handle value of a target.
Value make_r3d_target_value(std::shared_ptr<R3dTarget> target);
// The target behind a builtin's first argument; waits for its worker, and
// marks the HDR plane changed for builtins that change the frame. Empty
// with "<name>() wants an r3d target ..." otherwise.
std::shared_ptr<R3dTarget> r3d_target_arg(const Value& v, std::string& err, const char* name,
                                          bool changes_frame);

inline constexpr const char* r3d_not_asked_note = "not asked for (r3d_target's {gpu: true})";

}  // namespace ovex::userland::velth
