// r3d_draw_tex: one frame of textured rows and sprite things drawn
// through a camera in bands of rows, then distance haze.
#include "r3d/frame/camera.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "r3d/light/env_cube.h"
#include "r3d/scene/mesh_thing.h"
#include "r3d/scene/part_kernel.h"
#include "r3d/light/probes.h"
#include "r3d/r3d_builtins.h"
#include "r3d/raster/raster.h"
#include "r3d/frame/frame_steps.h"
#include "r3d/frame/sub_render.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

// One flag per thread, so a thread drawing cube faces does not loosen the pitch limit in
// read_camera() for the others.
thread_local bool r3d_drawing_cube_faces = false;

// Turns by yaw, then pitch, then roll. m is the part along the camera's heading and l the part to
// its right. At yaw 0 the camera looks along +x, and a direction of (0, -1, 0) gives l = 1, so it
// comes out as view x = 1.
void R3dCam::to_view(double dx, double dy, double dz, double out[3]) const {
    const double m = sin_yaw * dy + cos_yaw * dx;
    const double l = sin_yaw * dx - cos_yaw * dy;
    out[2] = cos_pitch * m + sin_pitch * dz;
    const double g = cos_pitch * dz - sin_pitch * m;
    out[1] = cos_roll * g + sin_roll * l;
    out[0] = cos_roll * l - sin_roll * g;
}

namespace {

constexpr double deg = std::numbers::pi / 180.0;

// Leaves out untouched when the key is absent or holds no number, so callers set their default
// first. An optional field of the wrong type thus counts as absent and raises no error.
bool map_number(const MapObj* m, const char* key, double& out) {
    const Value* v = m->find(key);
    if (!v || !v->is_number()) return false;
    out = v->to_real();
    return true;
}

// A real's integer part without overflow; NaN and huge values give 0.
int64_t int_part(double d) {
    // Written as a negated less-than because NaN fails every comparison and so takes this branch
    // too. The bound lies just under 2^63, about 9.22e18, beyond which the cast is undefined.
    if (!(std::fabs(d) < 9.2e18)) return 0;
    return static_cast<int64_t>(d);
}

// Maps 0..255 to 0..1, with values outside held at the ends: 51 gives 0.2 and 300 gives 1.
float light_level(double light) {
    return static_cast<float>(std::min(std::max(light, 0.0), 255.0) / 255.0);
}

// What draw_rows() and draw_things() share during one call. It borrows the target, the camera and
// the pass lists, so it must not outlive them. It is filled by position, so the order of the
// fields matters.
struct Frame {
    R3dTarget& t;
    const R3dCam& cam;
    bool has_camera;
    bool shadows;  // the frame gathers shadow casters
    double focal;
    std::vector<TriPart>* pass;
    uint64_t clipped = 0;
    std::vector<ThingPart> parts;  // model things' parts, run after the last thing

    // Sets only the position; the caller fills in u and v.
    void view_point(double wx, double wy, double wz, ViewVertex& v) const {
        double o[3];
        cam.to_view(wx - cam.x, wy - cam.y, wz - cam.z, o);
        v.x = o[0];
        v.y = o[1];
        v.z = o[2];
    }
};

std::string row_text(size_t i) {
    return "r3d_draw_tex(): row " + std::to_string(i);
}

// The slot of a row key: 0..14 for x0 y0 z0 u0 v0 .. v2, 15 tex, 16 light,
// 17 flags, -1 any other. One walk over a row's entries finds them all.
int row_slot(const std::string& k) {
    if (k.size() == 2) {
        static const char axes[] = "xyzuv";
        const char* a = std::strchr(axes, k[0]);
        const int corner = k[1] - '0';
        // strchr also finds the string's closing zero, so k[0] is tested to keep a zero character
        // from passing as an axis. For "v1" the axis index is 4 and the corner 1, which gives slot
        // 9.
        if (a && k[0] && corner >= 0 && corner <= 2) return 5 * corner + static_cast<int>(a - axes);
        return -1;
    }
    if (k == "tex") return 15;
    if (k == "light") return 16;
    if (k == "flags") return 17;
    return -1;
}

// Checks and sets up one row at a time and stops at the first bad one. Rows before it have by then
// been added to the pass lists and casters, so after a false the frame must not be filled.
bool draw_rows(Frame& f, const std::vector<Value>& rows, std::string& err) {
    int64_t last_id = -1;
    std::shared_ptr<R3dTex> last_tex;
    for (size_t i = 0; i < rows.size(); ++i) {
        const MapObj* m = rows[i].map_obj();
        if (!m) {
            err = row_text(i) + " is a " + type_name(rows[i].tag) + ", not a map";
            return false;
        }
        // These point into the row's own entries and hold only as long as the row stays unchanged.
        const Value* field[18] = {};
        for (const auto& e : m->entries) {
            const int slot = row_slot(e.key);
            if (slot >= 0) field[slot] = &e.value;
        }
        double c[15];
        for (int k = 0; k < 15; ++k) {
            if (!field[k] || !field[k]->is_number()) {
                err = row_text(i) + " needs numbers x0 y0 z0 u0 v0 .. x2 y2 z2 u2 v2";
                return false;
            }
            c[k] = field[k]->to_real();
        }
        ViewVertex v[3];
        for (int k = 0; k < 3; ++k) {
            const double* q = c + 5 * k;
            // Without a camera the row's numbers are taken as view-space coordinates already: x
            // right, y up, z forward.
            if (f.has_camera) {
                f.view_point(q[0], q[1], q[2], v[k]);
            } else {
                v[k].x = q[0];
                v[k].y = q[1];
                v[k].z = q[2];
            }
            v[k].u = q[3];
            v[k].v = q[4];
        }
        if (!field[15] || !field[15]->is_number()) {
            err = row_text(i) + " needs a number tex";
            return false;
        }
        const double light = field[16] && field[16]->is_number() ? field[16]->to_real() : 255.0;
        const double flags = field[17] && field[17]->is_number() ? field[17]->to_real() : 0.0;
        const int64_t id = int_part(field[15]->to_real());
        // Neighbouring rows often share a texture, so the last one found is kept. The null test
        // covers the first row, whose id may equal the starting value -1.
        if (id != last_id || !last_tex) {
            last_tex = f.t.texture(id);
            last_id = id;
        }
        if (!last_tex) {
            err = row_text(i) + " names texture " + std::to_string(id) +
                  ", which r3d_texture was not given";
            return false;
        }
        ++f.t.tris;
        // Bit 0x200 is cleared, so a script cannot set it through a row. The other low 16 bits
        // pass through.
        const uint16_t fl = static_cast<uint16_t>(int_part(flags) & 0xFFFF & ~0x200);
        // Bit 0x8 wins over 0x1: flags of 9 go to list 2, not list 1.
        const int p = (fl & 0x8) ? 2 : (fl & 0x1) ? 1 : 0;
        setup_triangle(f.t, v, f.focal, last_tex.get(), light_level(light), fl, f.pass[p],
                       f.clipped);
        // Shade and multiply overlays cast no shadow.
        if (f.shadows && !(fl & 0x18))
            f.t.casters.push_back(make_ctri(v[0], v[1], v[2], last_tex, !(fl & 0x4)));
    }
    return true;
}

// An id group: the thing's transform and id for the motion pass, and one
// triangle extra per pass that the thing added to.
struct Group {
    // Index into both frame_transforms and frame_ids; -1 while no group is open.
    int32_t number = -1;
    // Length of each pass list when the group opened; what lies beyond it belongs to the thing.
    size_t mark[3] = {0, 0, 0};
};

// Tags everything added since the group opened. With a mark of 40 and a list now 43 long, entries
// 40 to 42 get the new extra. This holds only if nothing but the thing's own triangles was
// appended in between. A list that did not grow gets no extra, and without an open group the call
// does nothing.
void close_group(Frame& f, Group& g) {
    if (g.number < 0) return;
    for (int p = 0; p < 3; ++p) {
        auto& list = f.pass[p];
        if (list.size() == g.mark[p]) continue;
        const int32_t extra = static_cast<int32_t>(f.t.part_extras.size());
        f.t.part_extras.push_back({nullptr, 1.0f, g.number, -1});
        for (size_t k = g.mark[p]; k < list.size(); ++k) list[k].extra = extra;
    }
    g.number = -1;
}

std::string thing_text(size_t i) {
    return "r3d_draw_tex(): thing " + std::to_string(i);
}

// Each thing is drawn as a model, a mesh or a sprite, tried in that order when it names several.
// Models and meshes go to their own functions; sprites are built here as upright quads. As in
// draw_rows(), a false can leave earlier things in the lists.
bool draw_things(Frame& f, const std::vector<Value>& things, std::string& err) {
    R3dTarget& t = f.t;
    const R3dCam& cam = f.cam;
    Group group;
    for (size_t i = 0; i < things.size(); ++i) {
        // Closing the previous thing's group here covers every continue below; the last group is
        // closed after the loop.
        close_group(f, group);
        const MapObj* m = things[i].map_obj();
        if (!m) {
            err = thing_text(i) + " is not a map";
            return false;
        }
        // -1 stands for absent, so a negative number from the script counts as absent too.
        double set = -1, mesh = -1, model = -1, x = 0, y = 0, z = 0;
        map_number(m, "set", set);
        map_number(m, "mesh", mesh);
        map_number(m, "model", model);
        const bool has_xyz =
            map_number(m, "x", x) && map_number(m, "y", y) && map_number(m, "z", z);
        if ((set < 0 && mesh < 0 && model < 0) || !has_xyz) {
            err = thing_text(i) + " needs a set, a mesh or a model, and numbers x, y and z";
            return false;
        }
        double angle = 0, light = 255, flags = 0;
        map_number(m, "angle", angle);
        map_number(m, "light", light);
        map_number(m, "flags", flags);
        const Value* idv = m->find("id");
        if (idv && !idv->is_number()) {
            err = thing_text(i) + "'s id wants a whole number";
            return false;
        }
        if (idv && t.ids_wanted) {
            double pitch = 0, roll = 0, scale = 1;
            map_number(m, "pitch", pitch);
            map_number(m, "roll", roll);
            map_number(m, "scale", scale);
            // Builds three rows of four numbers: the turn by roll, then pitch, then angle, times
            // the scale, with the position last in each row. Pitch is negated so that a positive
            // one tips the thing's x axis up, as it does the camera's view. At angle 90 with no
            // pitch or roll, local x points along world y.
            const double cp = std::cos(-pitch * deg), sp = std::sin(-pitch * deg);
            const double cy = std::cos(angle * deg), sy = std::sin(angle * deg);
            const double cr = std::cos(roll * deg), sr = std::sin(roll * deg);
            const double s = scale;
            // Taken before the push, so it is the new entry's index. The id is pushed right after,
            // and the two lists must stay in step for one number to serve both.
            group.number = static_cast<int32_t>(t.frame_transforms.size());
            t.frame_transforms.push_back(
                {cp * cy * s, (sp * cy * sr - cr * sy) * s, (sp * cy * cr + sr * sy) * s, x,
                 cp * sy * s, (sp * sy * sr + cr * cy) * s, (sp * sy * cr - sr * cy) * s, y,
                 -sp * s, cp * sr * s, cr * cp * s, z});
            t.frame_ids.push_back(int_part(idv->to_real()));
            // Marks are taken before the thing adds any triangle.
            for (int p = 0; p < 3; ++p) group.mark[p] = f.pass[p].size();
        }
        // Keeps only bits 0x2, 0x8 and 0x10 of a thing's flags: 0x1F becomes 0x1A. The sprite path
        // sets 0x1 and 0x4 itself.
        const uint16_t tf = static_cast<uint16_t>(int_part(flags) & 0x1A);
        const Value* cast = m->find("cast");
        if (cast && cast->tag != ValueTag::Bool) {
            err = thing_text(i) + "'s cast wants true or false";
            return false;
        }
        // A thing without a cast field casts a shadow, unless bit 0x8 or 0x10 is set or the frame
        // gathers no casters.
        const bool casts = f.shadows && !(tf & 0x18) && (!cast || cast->as_bool());
        const double dx = x - cam.x, dy = y - cam.y;
        // Distances along the ground, with pitch and roll left out; lateral is positive to the
        // camera's right.
        const double forward = cam.cos_yaw * dx + cam.sin_yaw * dy;
        const double lateral = cam.sin_yaw * dx - cam.cos_yaw * dy;
        // Half the horizontal field of view, in radians. At 90 degrees the focal length equals
        // half the width, so this is the arc tangent of 1, or 45 degrees.
        const double half = std::atan(0.5 * t.width / f.focal);
        if (model >= 0) {
            const int64_t id = int_part(model);
            if (!t.models.count(id)) {
                err = thing_text(i) + " names model " + std::to_string(id) +
                      ", which r3d_model was not given";
                return false;
            }
            // A model gets id 0 when it has none or when the frame wants no ids.
            const int64_t thing_id = group.number >= 0 ? t.frame_ids.back() : 0;
            const ModelThing thing{
                m, i, x, y, z, angle, light_level(light), tf, casts, group.number, thing_id};
            if (!add_model_thing(t, cam, f.focal, thing, f.pass, f.parts, err)) return false;
            continue;
        }
        if (mesh >= 0) {
            const int64_t id = int_part(mesh);
            auto found_mesh = t.meshes.find(id);
            if (found_mesh == t.meshes.end() || !found_mesh->second) {
                err = thing_text(i) + " names mesh " + std::to_string(id) +
                      ", which r3d_mesh was not given";
                return false;
            }
            const MeshThing at{i,  x,     y,       z,       angle, light_level(light),
                               tf, casts, forward, lateral, half};
            if (!draw_mesh_thing(t, cam, f.focal, *found_mesh->second, *m, at, f.pass, f.clipped,
                                 err))
                return false;
            continue;
        }
        const int64_t id = int_part(set);
        auto found = t.sprite_sets.find(id);
        if (found == t.sprite_sets.end()) {
            err = thing_text(i) + " names sprite set " + std::to_string(id) +
                  ", which r3d_sprite_set was not given";
            return false;
        }
        constexpr double r = 128;
        if (forward < -r) continue;
        // The sprite's reach and the edge of the view each get a margin of 128. With a half angle
        // of 45 degrees and forward = 100, a sprite is dropped once it is more than 100 + 128 +
        // 128 = 356 to the side. The test needs a positive forward, since the view has no width
        // behind the eye.
        if (forward > 0 && std::fabs(lateral) - r > std::tan(half) * forward + r) continue;
        const SpriteSet& views = found->second;
        size_t k = 0;
        if (views.size() == 8) {
            // The direction from thing to camera, relative to the thing's own angle. The added
            // 22.5 centres each 45 degree sector on its view: a relative angle of 10 gives 32.5
            // and view 0, 90 gives 112.5 and view 2, and -30 wraps to 352.5 and view 7.
            const double a = std::atan2(cam.y - y, cam.x - x) / deg - angle + 22.5;
            const double am = a - std::floor(a / 360) * 360;
            k = static_cast<size_t>(std::min(7.0, std::trunc(am / 45)));
        }
        // Must come before the next line, where size() - 1 of an empty set would wrap round. An
        // empty set or a missing texture skips the sprite quietly, while an unknown set is an
        // error.
        if (views.empty()) continue;
        const SpriteView& view = views[std::min(k, views.size() - 1)];
        auto tex = t.texture(view.texture);
        if (!tex || tex->levels.empty()) continue;
        // The sprite's size in world units, also used for its texture coordinates. An image 256
        // wide with a texel_scale of 4 is 64 wide here.
        const double W = tex->levels[0].width / std::max(1, tex->texel_scale);
        const double H = tex->levels[0].height / std::max(1, tex->texel_scale);
        // The camera's right along the ground. The quad spans this and the vertical, so it turns
        // with the yaw but stays upright when the camera pitches. With view.left = 20 and W = 64
        // it reaches 20 to the left of x, y and 44 to the right.
        const double rx = cam.sin_yaw, ry = -cam.cos_yaw;
        const double lx = x - view.left * rx, ly = y - view.left * ry;
        const double qx = x + (W - view.left) * rx, qy = y + (W - view.left) * ry;
        const double top = z + view.top, bottom = z + view.top - H;
        ViewVertex A, B, C, D;
        f.view_point(lx, ly, bottom, A);
        f.view_point(qx, qy, bottom, B);
        f.view_point(qx, qy, top, C);
        f.view_point(lx, ly, top, D);
        // A flipped view swaps the left and right texture edges; the corners stay in place.
        const double ul = view.flip ? W : 0, ur = view.flip ? 0 : W;
        A.u = D.u = ul;
        B.u = C.u = ur;
        A.v = B.v = H;
        // Sprites carry bits 0x1 and 0x4 in every case, so they go to list 1, or to list 2 with
        // 0x8, and never to list 0.
        const uint16_t fl = static_cast<uint16_t>(tf | 0x5);
        const int p = (tf & 0x8) ? 2 : 1;
        const float level = light_level(light);
        t.tris += 2;
        const ViewVertex t1[3] = {A, B, C}, t2[3] = {A, C, D};
        setup_triangle(t, t1, f.focal, tex.get(), level, fl, f.pass[p], f.clipped);
        setup_triangle(t, t2, f.focal, tex.get(), level, fl, f.pass[p], f.clipped);
        if (casts) {
            t.casters.push_back(make_ctri(A, B, C, tex, false));
            t.casters.push_back(make_ctri(A, C, D, tex, false));
        }
    }
    close_group(f, group);
    return true;
}

}  // namespace

// Angles come in degrees; cam.pitch is kept in radians. Position and angle are required, pitch and
// roll default to 0. On a false, cam may already hold some of the new numbers.
bool read_camera(const Value& v, R3dCam& cam, std::string& err, const char* name) {
    const MapObj* m = v.map_obj();
    if (!m) {
        err = std::string(name) + "(): the camera wants a map {x, y, z, angle}";
        return false;
    }
    double angle;
    if (!map_number(m, "x", cam.x) || !map_number(m, "y", cam.y) || !map_number(m, "z", cam.z) ||
        !map_number(m, "angle", angle)) {
        err = std::string(name) + "(): the camera wants numbers x, y, z and angle";
        return false;
    }
    cam.cos_yaw = std::cos(angle * deg);
    cam.sin_yaw = std::sin(angle * deg);
    double pitch = 0, roll = 0;
    map_number(m, "pitch", pitch);
    map_number(m, "roll", roll);
    // Cube faces that look straight up or down need the full 90 degrees; other cameras stop at 85.
    const double lim = r3d_drawing_cube_faces ? 90 : 85;
    pitch = std::clamp(pitch, -lim, lim);
    roll = std::clamp(roll, -45.0, 45.0);
    cam.pitch = pitch * deg;
    cam.cos_pitch = std::cos(cam.pitch);
    cam.sin_pitch = std::sin(cam.pitch);
    cam.cos_roll = std::cos(roll * deg);
    cam.sin_roll = std::sin(roll * deg);
    return true;
}

// Compares the sphere's signed distance from each side plane through the eye with -r. With f =
// 160, a width of 320 and no jitter, left is 161, and a centre at x = -200, z = 100 lies about 70
// outside, so a radius of 60 is out and 80 is not. A sphere beyond a corner can still get false,
// which only costs drawing it.
bool sphere_outside(const R3dTarget& t, double f, double x, double y, double z, double r) {
    if (z < -r) return true;
    const double jx = t.taa_jitter[0], jy = t.taa_jitter[1];
    // The jitter shifts the image centre, so one side gains what the other loses. The extra pixel
    // keeps spheres that just touch the border.
    const double left = 0.5 * t.width + jx + 1;
    if ((f * x + left * z) / std::sqrt(f * f + left * left) < -r) return true;
    const double right = t.width - 0.5 * t.width - jx + 1;
    if ((-f * x + right * z) / std::sqrt(f * f + right * right) < -r) return true;
    const double fy = f * t.y_scale;
    const double top = t.height * t.center_y + jy + 1;
    if ((-fy * y + top * z) / std::sqrt(fy * fy + top * top) < -r) return true;
    const double bottom = t.height - t.height * t.center_y - jy + 1;
    return (fy * y + bottom * z) / std::sqrt(fy * fy + bottom * bottom) < -r;
}

// Arguments are the target, the rows, then optionally the field of view, the camera and the
// things. Rows and things only fill the pass lists, casters and parts; fill_frame() turns them
// into pixels, so it comes last. Returns t.filled, or nil with err set.
Value bi_r3d_draw_tex(Vm& vm, std::vector<Value>& args, std::string& err) {
    static const char* name = "r3d_draw_tex";
    auto tp = r3d_target_arg(args[0], err, name, true);
    if (!tp) return make_nil();
    R3dTarget& t = *tp;
    const auto start = std::chrono::steady_clock::now();
    if (!want_list_arg(args[1], err, name)) return make_nil();
    double fov = 90;
    if (args.size() > 2) {
        if (!want_number_arg(args[2], err, name)) return make_nil();
        fov = args[2].to_real();
        // Written as a negated range so that NaN is refused too.
        if (!(fov > 1 && fov < 179)) {
            err = "r3d_draw_tex(): fov_deg must be between 1 and 179";
            return make_nil();
        }
    }
    // Dividing by 360 both halves the angle and turns it into radians. A width of 320 at 90
    // degrees gives a focal length of 160.
    t.focal = (0.5 * t.width) / std::tan(fov * std::numbers::pi / 360.0);
    // The id planes feed the motion vectors, also of sparsely filled frames.
    const size_t n = static_cast<size_t>(t.width) * static_cast<size_t>(t.height);
    // A sub-target keeps the ids_wanted it already has, whatever its own settings say.
    if (!t.sub_target) t.ids_wanted = t.taa || t.motion_blur_on;
    if (t.ids_wanted) {
        if (t.pixel_ids.size() != n) t.pixel_ids.assign(n, -1);
        if (t.pixel_motion.size() != n) t.pixel_motion.assign(n, -1);
    }
    // Sparse filling: one pixel of each block through a small target.
    if (!t.sub_target && t.taa && t.fill_step > 1) {
        // The probe is rendered on the full target before handing over, because the later call to
        // render_probe() is skipped for a sub-target.
        if (args.size() > 3 && !args[3].is_nil() && !t.probes.empty() &&
            !render_probe(vm, t, args, err))
            return make_nil();
        return draw_smaller(vm, tp, args, fov, err);
    }
    const bool has_camera = args.size() > 3 && args[3].tag != ValueTag::Nil;
    begin_frame(t);
    t.frame_has_camera = has_camera;
    R3dCam cam;
    if (has_camera) {
        if (!read_camera(args[3], cam, err, name)) return make_nil();
        set_frame_view(t, cam);
    }
    t.air_ms = 0;
    if (has_camera && !t.probes.empty() && !t.sub_target && !render_probe(vm, t, args, err))
        return make_nil();
    // Comes before the rows because shadows_now decides whether they gather casters.
    const FrameLight light = prepare_frame_light(t, has_camera ? &cam : nullptr);
    Frame f{t, cam, has_camera, light.shadows_now, t.focal, t.pass_lists, 0, {}};
    const bool ok = draw_rows(f, args[1].as_list(), err);
    // Stored before the result is checked, so the count is kept for a failed call too.
    t.clipped = static_cast<int64_t>(f.clipped);
    if (!ok) return make_nil();
    if (args.size() > 4 && args[4].tag != ValueTag::Nil) {
        // Things are placed and culled relative to the camera, so unlike rows they cannot do
        // without one.
        if (!has_camera) {
            err = "r3d_draw_tex(): things want a camera";
            return make_nil();
        }
        if (!want_list_arg(args[4], err, name)) return make_nil();
        const bool things_ok = draw_things(f, args[4].as_list(), err);
        t.clipped = static_cast<int64_t>(f.clipped);
        if (!things_ok) return make_nil();
    }
    if (!fill_frame(t, cam, f.focal, light, f.parts, start, err)) return make_nil();
    return make_int(t.filled);
}

}  // namespace ovex::userland::velth
