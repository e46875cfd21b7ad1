/*
 * Draws the scene again by calling r3d_draw_tex on a temporary target, then copies the result out.
 * One path draws six square views around a point and gathers their colour, and distance if asked,
 * into cube texels. The other draws the frame at 1/s of the size with a sampling offset that moves
 * each frame, then spreads each small pixel over its full-size neighbours by depth. Both put the
 * temporary target's handle in the argument list and stop at the first error. The depth buffers
 * hold inverse depth, so 0 means nothing drawn and larger is nearer.
 */
#include "r3d/frame/sub_render.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/parallel/chunk_pool.h"
#include "r3d/light/env_cube.h"
#include "r3d/frame/camera.h"
#include "r3d/r3d_builtins.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {

// Packs the view as a script map, the form in which r3d_draw_tex takes its camera.
Value camera_map(double x, double y, double z, double angle, double pitch) {
    Value m = make_map_value();
    MapObj& o = *m.map_obj();
    o.set("x", make_real(x));
    o.set("y", make_real(y));
    o.set("z", make_real(z));
    o.set("angle", make_real(angle));
    o.set("pitch", make_real(pitch));
    return m;
}

}  // namespace

// Reuses one sub-target for all six faces. On an error it returns false at once, leaving the
// outputs filled only up to the face that failed.
bool draw_cube_faces(Vm& vm, const R3dTarget& main, const std::shared_ptr<R3dTarget>& sub,
                     double x, double y, double z, const Value& rows, const Value& things,
                     std::vector<float>& colour, uint64_t* back_faces, std::string& err,
                     std::vector<float>* distance) {
    // Entry f of both tables must look along faces[f].forward from cube_faces(), or texels would
    // be stored under the wrong directions. The last two look straight up and down.
    static const double angle[6] = {0, 180, 90, 270, 0, 0};
    static const double pitch[6] = {0, 0, 0, 0, 90, -90};
    const Value handle = make_r3d_target_value(sub);
    const int E = sub->width;
    const size_t face_texels = static_cast<size_t>(E) * E;
    colour.assign(face_texels * 6 * 3, 0.0f);
    // 1e30 stays in texels where nothing was drawn, so they read as very far away.
    if (distance) distance->assign(face_texels * 6, 1e30f);
    const CubeView* faces = cube_faces();
    for (int f = 0; f < 6; ++f) {
        // Wiped for each face, or the previous face's depth would hide this one's surfaces.
        std::fill(sub->depth.data(), sub->depth.data() + sub->depth.size(), 0.0f);
        std::fill(sub->hdr_color.begin(), sub->hdr_color.end(), 0.0f);
        // A field of 90 degrees makes a face span exactly -1 to 1 on both axes, which the
        // direction sums below rely on.
        std::vector<Value> args{handle, rows, make_real(90), camera_map(x, y, z, angle[f], pitch[f]),
                                things};
        err.clear();
        r3d_drawing_cube_faces = true;
        bi_r3d_draw_tex(vm, args, err);
        // Cleared before the error check so that a failed face does not leave the flag set.
        r3d_drawing_cube_faces = false;
        if (!err.empty()) return false;
        const CubeView& F = faces[f];
        for (int j = 0; j < E; ++j)
            for (int m = 0; m < E; ++m) {
                const size_t p = static_cast<size_t>(j) * E + m;
                const size_t o = face_texels * f + p;
                // Texel centres mapped to -1..1, with row 0 at the top. For E = 4, m = 0 gives sx
                // = -0.75 and j = 0 gives sy = 0.75.
                const double sx = (m + 0.5) / E * 2 - 1, sy = 1 - (j + 0.5) / E * 2;
                double dir[3];
                for (int a = 0; a < 3; ++a) dir[a] = sx * F.right[a] + sy * F.up[a] + F.forward[a];
                const float q = sub->depth[p];
                // 1 / q is the depth along the forward axis, and dir has length 1 along that axis,
                // so its full length over q is the straight-line distance. With q = 0.5 and dir
                // reaching (1, 0) sideways, that is 1.414 / 0.5 = 2.83.
                if (distance && q > 0)
                    (*distance)[o] = static_cast<float>(
                        std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]) / q);
                float* out = &colour[o * 3];
                if (q != 0) {
                    const float* c = &sub->hdr_color[p * 3];
                    // Negative red marks a back face. The texel is counted and stays black, though
                    // its distance has already been stored.
                    if (c[0] < 0) {
                        if (back_faces) ++*back_faces;
                        continue;
                    }
                    for (int k = 0; k < 3; ++k) out[k] = c[k];
                } else if (main.env_cube) {
                    // Where nothing was drawn, the main target's environment shows through from
                    // its sharpest level; without a cube the texel stays black.
                    const Rgb c = env_face_sample(main.env_cube->levels[0], main.env_cube->size, dir);
                    for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(c[k]);
                }
            }
    }
    return true;
}

// Draws the frame at ceil(W / s) by ceil(H / s), s being fill_step, with each small pixel aimed at
// the centre of one full-size pixel. On an error it returns nil before any of the small frame's
// results are copied back.
Value draw_smaller(Vm& vm, const std::shared_ptr<R3dTarget>& tp, std::vector<Value>& args,
                   double fov_deg, std::string& err) {
    R3dTarget& t = *tp;
    const int s = std::max(1, t.fill_step);
    const int W = t.width, H = t.height;
    // Rounded up so the last columns and rows are covered: W = 101 with s = 2 gives 51.
    const int sw = (W + s - 1) / s, sh = (H + s - 1) / s;
    // Steps through the s x s offsets, one a frame. With s = 2, frames 0 to 3 sample (0,0), (1,0),
    // (0,1) and (1,1), so four frames visit every full-size pixel once.
    const int k = t.frame_counter % (s * s);
    const int c = k % s, r = k / s;
    auto small = make_sub_target(t, 1);
    R3dTarget& m = *small;
    m.width = sw;
    m.height = sh;
    const size_t n = static_cast<size_t>(sw) * sh;
    m.color.fill(n, 0);
    m.depth.fill(n, 0.0f);
    m.hdr = t.hdr;
    m.hdr_color.assign(t.hdr ? n * 3 : 0, 0.0f);
    m.exposure = t.exposure;
    m.sky_light = t.sky_light;
    m.env_on = t.env_on;
    m.env_sky = t.env_sky;
    m.env_light = t.env_light;
    m.env_cube = t.env_cube;
    m.env_cube_key = t.env_cube_key;
    m.env_fixed = false;
    m.probes = t.probes;
    m.ssr_on = t.ssr_on;
    m.ssr_max_rough = t.ssr_max_rough;
    m.ssr_steps = t.ssr_steps;
    m.air = t.air;
    m.y_scale = t.y_scale;
    m.sub_target = true;
    m.ids_wanted = t.ids_wanted;
    if (t.ids_wanted) {
        m.pixel_ids.assign(n, -1);
        m.pixel_motion.assign(n, -1);
    }
    m.prev_transforms = t.prev_transforms;
    m.pose_previous = t.pose_previous;
    // Focal length in full-size pixels: W = 640 at 90 degrees gives 320.
    const double F = (W / 2.0) / std::tan(fov_deg * std::numbers::pi / 360.0);
    // Shifts the centre so that small pixel a looks through the centre of full pixel a s + c. For
    // W = 640 and s = 2 the shift is 0.25 when c = 0 and -0.25 when c = 1.
    m.taa_jitter = {(W / 2.0 - c - 0.5) / s + 0.5 - sw / 2.0, 0.0};
    // The same mapping for rows, given as a fraction of the small height because center_y is one.
    m.center_y = ((H * t.center_y - r - 0.5) / s + 0.5) / sh;
    // Keeps the focal length at exactly F / s. When s does not divide W the small frame is a
    // little wider than the full one, so its angle grows: W = 101, s = 2 at 90 degrees gives about
    // 90.6.
    const double small_fov = 2 * std::atan((sw / 2.0) / (F / s)) * 180 / std::numbers::pi;
    // Works on a copy, so the caller's list keeps its own handle and fov.
    std::vector<Value> inner = args;
    inner[0] = make_r3d_target_value(small);
    if (inner.size() > 2)
        inner[2] = make_real(small_fov);
    else
        inner.push_back(make_real(small_fov));
    err.clear();
    Value result = bi_r3d_draw_tex(vm, inner, err);
    if (!err.empty()) return make_nil();
    t.focal = F;
    t.view_to_world = m.view_to_world;
    t.view_up = m.view_up;
    t.pitch = m.pitch;
    t.probes = m.probes;
    t.env_cube = m.env_cube;
    t.env_cube_key = m.env_cube_key;
    // The small frame's transforms are appended after those already here, so its ids must move up
    // by this count. With 10 present, small id 3 becomes 13.
    const int32_t transforms_before = static_cast<int32_t>(t.frame_transforms.size());
    for (const auto& [id, pose] : m.prev_transforms) t.prev_transforms[id] = pose;
    t.frame_transforms.insert(t.frame_transforms.end(), m.frame_transforms.begin(),
                              m.frame_transforms.end());
    t.frame_ids.insert(t.frame_ids.end(), m.frame_ids.begin(), m.frame_ids.end());
    for (auto& [id, pose] : m.pose_current) t.pose_current[id] = std::move(pose);
    // Motion records move to full-size pixels: small pixel a is pixel a s + c.
    t.motion_tris.clear();
    // Shifts from centre to centre: with s = 2 and c = 1, x = 3.5 becomes 7.5. The list was
    // emptied and keeps its order, so the motion indices in the pixels need no offset.
    for (MotionTri mt : m.motion_tris) {
        for (int q = 0; q < 3; ++q) {
            mt.sx[q] = (mt.sx[q] - 0.5) * s + c + 0.5;
            mt.sy[q] = (mt.sy[q] - 0.5) * s + r + 0.5;
        }
        t.motion_tris.push_back(mt);
    }
    t.tris = m.tris;
    t.filled = m.filled;
    t.clipped = m.clipped;
    t.pixels = m.pixels;
    t.setup_ms = m.setup_ms;
    t.fill_ms = m.fill_ms;
    t.parts_ms = m.parts_ms;
    t.shadow_ms = m.shadow_ms;
    t.probe_ms = m.probe_ms;
    t.ssr_ms = m.ssr_ms;
    t.air_ms = m.air_ms;
    t.frame_drawn = true;
    if (args.size() > 3 && !args[3].is_nil()) t.frame_has_camera = true;
    const size_t full = static_cast<size_t>(W) * H;
    if (t.fill_mask.size() != full) t.fill_mask.resize(full, 0);
    const bool ids = t.ids_wanted && t.pixel_ids.size() == full && t.pixel_motion.size() == full;
    const bool small_ids = m.pixel_ids.size() == n && m.pixel_motion.size() == n;
    // Each chunk writes only its own rows of the full target and only reads the small one, so no
    // locking is needed.
    velth_for_chunks(static_cast<uint64_t>(H), 16, full, [&](uint64_t from, uint64_t end, uint64_t) {
        for (uint64_t yy = from; yy < end; ++yy) {
            const int y = static_cast<int>(yy);
            // The nearest sampled row, clamped at the borders. With s = 2 and r = 1, y = 5 takes
            // small row 2, and y = 0 rounds to -1 and is held at 0.
            const int b = std::clamp(static_cast<int>(std::lround(static_cast<double>(y - r) / s)), 0,
                                     sh - 1);
            for (int x = 0; x < W; ++x) {
                const int a = std::clamp(static_cast<int>(std::lround(static_cast<double>(x - c) / s)),
                                         0, sw - 1);
                const size_t sp = static_cast<size_t>(b) * sw + a;
                const size_t fp = static_cast<size_t>(y) * W + x;
                const float q = m.depth[sp];
                // Empty small pixels add nothing, and a surface already in the full target wins
                // when it is nearer or equally near.
                if (q == 0 || t.depth[fp] >= q) continue;
                t.depth[fp] = q;
                t.color[fp] = m.color[sp];
                if (t.hdr && t.hdr_color.size() >= full * 3 && m.hdr_color.size() >= n * 3)
                    for (int ch = 0; ch < 3; ++ch) t.hdr_color[fp * 3 + ch] = m.hdr_color[sp * 3 + ch];
                if (ids) {
                    const int32_t id = small_ids ? m.pixel_ids[sp] : -1;
                    t.pixel_ids[fp] = id < 0 ? -1 : id + transforms_before;
                    const int32_t mo = small_ids ? m.pixel_motion[sp] : -1;
                    t.pixel_motion[fp] = mo < 0 ? -1 : mo;
                }
                // 1 marks a pixel the small frame really sampled, 0 one that borrowed its
                // neighbour's value.
                t.fill_mask[fp] = (b * s + r == y && a * s + c == x) ? 1 : 0;
            }
        }
    });
    if (t.hdr) t.hdr_dirty = true;
    return result;
}

}  // namespace ovex::userland::velth
