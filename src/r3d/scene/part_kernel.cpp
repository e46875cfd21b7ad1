// Model things and the part kernel. Poses and palettes are made on the
// frame's thread; the kernel takes each part's vertices to world space
// (through the kept cache, the joint palette or the part matrix), then to
// view space, gathers casters, drops back faces and sets up triangles, one
// part per chunk, writing only that part's outputs.
#include "r3d/scene/part_kernel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>

#include "core/parallel/chunk_pool.h"
#include "r3d/scene/anim.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

// A thing's map becomes drawable triangles in two stages. add_model_thing, called once per thing,
// culls it, poses the model and appends one ThingPart for each primitive still needed, noting
// where in its pass list the part belongs. run_model_parts then takes the whole batch: it hands
// out cache slots, runs run_part over the parts in parallel, and joins the results into the target
// on the calling thread. Parts point into the model's primitives, so the model must outlive the
// batch, and the pass lists may only grow between the two stages.
std::array<double, 3> transform_normal(const Mat34& m, const double n[3]) {
    const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9],
                 i = m[10];
    // Cofactors, laid out as the matrix C = det(M) · M^-T.
    const double C[9] = {e * i - f * h, f * g - d * i, d * h - e * g, c * h - b * i, a * i - c * g,
                         b * g - a * h, b * f - c * e, c * d - a * f, a * e - b * d};
    const double det = a * C[0] + b * C[1] + c * C[2];
    // The cofactor matrix keeps normals perpendicular under uneven scale. With scale (2, 1, 1) the
    // cofactors are diag(1, 2, 2), so normal (1, 1, 0) becomes (1, 2, 0), still at right angles to
    // the stretched edge (2, -1, 0). Multiplying by the sign of the determinant stops a mirroring
    // matrix from turning normals inward. The result is not unit length.
    if (std::fabs(det) > 1e-300) {
        const double s = det < 0 ? -1.0 : 1.0;
        return {s * (C[0] * n[0] + C[1] * n[1] + C[2] * n[2]),
                s * (C[3] * n[0] + C[4] * n[1] + C[5] * n[2]),
                s * (C[6] * n[0] + C[7] * n[1] + C[8] * n[2])};
    }
    // A flattened matrix has no usable inverse, so the normal goes through the matrix itself.
    return {a * n[0] + b * n[1] + c * n[2], d * n[0] + e * n[1] + f * n[2],
            g * n[0] + h * n[1] + i * n[2]};
}

namespace {

constexpr double deg = std::numbers::pi / 180.0;

// On a missing or non-numeric field the output is left untouched, so callers load it with the
// default first.
bool number(const MapObj& m, const char* key, double& out) {
    const Value* v = m.find(key);
    if (!v || !v->is_number()) return false;
    out = v->to_real();
    return true;
}

bool flag(const MapObj& m, const char* key) {
    const Value* v = m.find(key);
    return v && truthy(*v);
}

int64_t int_part(double d) {
    // The negated comparison also catches NaN, and the bound lies just under 2^63, so the cast
    // below cannot overflow. Fractions are cut toward zero: 2.9 gives 2.
    if (!(std::fabs(d) < 9.2e18)) return 0;
    return static_cast<int64_t>(d);
}

// Yaw, pitch, roll and scale at a position, as id groups place things.
Mat34 thing_matrix(double x, double y, double z, double angle, double pitch, double roll,
                   double s) {
    // The rotation applies roll about x, then pitch about y, then yaw about z. Pitch is negated so
    // that a positive one lifts the local x axis: at angle 0 and pitch 90, x maps to +z. Scale
    // multiplies the nine rotation terms but not the position.
    const double cp = std::cos(-pitch * deg), sp = std::sin(-pitch * deg);
    const double cy = std::cos(angle * deg), sy = std::sin(angle * deg);
    const double cr = std::cos(roll * deg), sr = std::sin(roll * deg);
    return {cp * cy * s,
            (sp * cy * sr - cr * sy) * s,
            (sp * cy * cr + sr * sy) * s,
            x,
            cp * sy * s,
            (sp * sy * sr + cr * cy) * s,
            (sp * sy * cr - sr * cy) * s,
            y,
            -sp * s,
            cp * sr * s,
            cr * cp * s,
            z};
}

std::array<double, 3> world_normal(const Mat34& m, const float n[3]) {
    const double v[3] = {n[0], n[1], n[2]};
    // A normal that comes out with no length becomes (0, 0, 1) in normalized, so shading still
    // gets a unit vector.
    return normalized(transform_normal(m, v));
}

// Working arrays reused from part to part within one chunk call, to save allocations. They are
// resized but not cleared, so run_part must overwrite each entry it later reads.
struct KernelScratch {
    std::vector<ViewVertex> view;
    std::vector<double> world;  // three a vertex
    std::vector<double> prev;   // three a vertex, when motion is wanted
};

// Where the part's vertices stood in the frame before: through the
// previous palette when a skinned primitive has one, else through the
// previous part matrix; a part with no previous pose has not moved.
void previous_positions(const ThingPart& part, KernelScratch& s) {
    const ModelPrim& prim = *part.prim;
    const size_t k = prim.vertices.size();
    s.prev.resize(3 * k);
    // This copies this frame's world positions, so run_part must have filled s.world before
    // calling here.
    if (!part.has_prev) {
        std::copy(s.world.begin(), s.world.begin() + static_cast<std::ptrdiff_t>(3 * k),
                  s.prev.begin());
        return;
    }
    const bool skin = prim.skinned && part.prev_palette;
    for (size_t v = 0; v < k; ++v) {
        const PrimVertex& x = prim.vertices[v];
        Mat34 m = part.prev_matrix;
        if (skin) {
            // The blend starts from zero because the palette matrices already contain the thing's
            // placement. Weights 0.75 and 0.25 on joints with x translations 0 and 4 give a
            // translation of 1.
            m.fill(0.0);
            const auto& pal = *part.prev_palette;
            for (int j = 0; j < 4; ++j) {
                const float w = x.weights[j];
                if (w == 0.0f || x.joints[j] >= pal.size()) continue;
                const Mat34& jm = pal[x.joints[j]];
                for (int q = 0; q < 12; ++q)
                    m[static_cast<size_t>(q)] += w * jm[static_cast<size_t>(q)];
            }
        }
        const double p[3] = {x.pos[0], x.pos[1], x.pos[2]};
        const auto w = mat34_apply(m, p);
        std::copy(w.begin(), w.end(), s.prev.begin() + static_cast<std::ptrdiff_t>(3 * v));
    }
}

// Three steps: refresh the kept world vertices if their key changed, build view-space vertices,
// then walk the triangles. It reads the target and writes only to the part, its cache slot and the
// scratch, which is what lets several parts run at once.
void run_part(const R3dTarget& t, const R3dCam& cam, double focal, ThingPart& part,
              KernelScratch& s) {
    const ModelPrim& prim = *part.prim;
    const size_t k = prim.vertices.size();
    // The key is the vertex count and the exact bits of the matrix. A thing that stands still
    // skips the transform; a difference as small as -0.0 against 0.0 merely costs a rebuild. A
    // change to the vertices alone would not be noticed, so they must stay fixed while the slot is
    // in use.
    if (part.cache &&
        (part.cache->count != k ||
         std::memcmp(part.cache->matrix.data(), part.matrix.data(), sizeof part.matrix) != 0)) {
        KeptPart& c = *part.cache;
        // Six doubles a vertex: world position, then unit world normal.
        c.world.resize(6 * k);
        for (size_t v = 0; v < k; ++v) {
            const PrimVertex& x = prim.vertices[v];
            const double p[3] = {x.pos[0], x.pos[1], x.pos[2]};
            const auto w = mat34_apply(part.matrix, p);
            const auto n = world_normal(part.matrix, x.normal);
            std::copy(w.begin(), w.end(), c.world.begin() + static_cast<std::ptrdiff_t>(6 * v));
            std::copy(n.begin(), n.end(), c.world.begin() + static_cast<std::ptrdiff_t>(6 * v + 3));
        }
        // The key is stored after the data, so if the resize throws, the old key still describes
        // the old contents.
        c.matrix = part.matrix;
        c.count = k;
    }
    s.view.resize(k);
    s.world.resize(3 * k);
    // Texture coordinates are scaled to texels of the largest level: u 0.5 on a width of 256
    // becomes 128. Without a texture they pass through unscaled.
    const bool textured = prim.tex && !prim.tex->levels.empty();
    const double tw = textured ? prim.tex->levels[0].width : 0,
                 th = textured ? prim.tex->levels[0].height : 0;
    // Tangents come as four floats a vertex; an array of any other size is ignored as a whole.
    const bool tangents = !prim.tangents.empty() && prim.tangents.size() == 4 * k;
    for (size_t v = 0; v < k; ++v) {
        const PrimVertex& x = prim.vertices[v];
        std::array<double, 3> wp, wn;
        // Also set for cached parts, since the tangent step below needs the matrix even when
        // position and normal come from the cache.
        Mat34 m = part.matrix;
        if (part.cache) {
            const double* c = part.cache->world.data() + 6 * v;
            wp = {c[0], c[1], c[2]};
            wn = {c[3], c[4], c[5]};
        } else {
            if (prim.skinned) {
                // For a skinned primitive the blended joint matrix replaces the part matrix. Each
                // palette entry already includes the thing's placement, so applying both would
                // place the vertex twice.
                m.fill(0.0);
                const auto& pal = *part.palette;
                for (int j = 0; j < 4; ++j) {
                    const float w = x.weights[j];
                    if (w == 0.0f) continue;  // a NaN weight counts
                    const Mat34& jm = pal[x.joints[j]];
                    for (int q = 0; q < 12; ++q)
                        m[static_cast<size_t>(q)] += w * jm[static_cast<size_t>(q)];
                }
            }
            const double p[3] = {x.pos[0], x.pos[1], x.pos[2]};
            wp = mat34_apply(m, p);
            wn = world_normal(m, x.normal);
        }
        std::copy(wp.begin(), wp.end(), s.world.begin() + static_cast<std::ptrdiff_t>(3 * v));
        ViewVertex& o = s.view[v];
        double q[3];
        cam.to_view(wp[0] - cam.x, wp[1] - cam.y, wp[2] - cam.z, q);
        o.x = q[0];
        o.y = q[1];
        o.z = q[2];
        // Normals are directions, so unlike the position they are turned without subtracting the
        // camera.
        cam.to_view(wn[0], wn[1], wn[2], q);
        o.nx = q[0];
        o.ny = q[1];
        o.nz = q[2];
        o.u = textured ? x.uv[0] * tw : x.uv[0];
        o.v = textured ? x.uv[1] * th : x.uv[1];
        o.r = x.color[0] * prim.color[0];
        o.g = x.color[1] * prim.color[1];
        o.b = x.color[2] * prim.color[2];
        o.shine = x.mats[0];
        o.glow = x.mats[1];
        // The ex, ey, ez slots carry one of three things: the view-space tangent, the
        // untransformed model position when the primitive has vertex colours, or zero. Tangents
        // win when both apply, and only the matrix's 3x3 part touches them.
        if (tangents) {
            const float* tg = &prim.tangents[4 * v];
            const double e[3] = {m[0] * tg[0] + m[1] * tg[1] + m[2] * tg[2],
                                 m[4] * tg[0] + m[5] * tg[1] + m[6] * tg[2],
                                 m[8] * tg[0] + m[9] * tg[1] + m[10] * tg[2]};
            cam.to_view(e[0], e[1], e[2], q);
            o.ex = q[0];
            o.ey = q[1];
            o.ez = q[2];
        } else if (prim.vertex_colors) {
            o.ex = x.pos[0];
            o.ey = x.pos[1];
            o.ez = x.pos[2];
        } else {
            o.ex = o.ey = o.ez = 0;
        }
    }
    const std::shared_ptr<R3dTex> tex = textured ? prim.tex : nullptr;
    const bool has_material_tangents = prim.material && tangents;
    if (part.motion_wanted) previous_positions(part, s);
    // The jitter shifts the projection centre, so the motion triangles below are projected with
    // the same offset.
    const double cx = t.width * 0.5 + t.taa_jitter[0], cy = t.height * t.center_y + t.taa_jitter[1];
    const double fy = focal * t.y_scale;
    // Comparing i + 2 with the size drops an incomplete last triangle and copes with an empty
    // list: 7 indices give two triangles.
    for (size_t i = 0; i + 2 < prim.indices.size(); i += 3) {
        const uint32_t a = prim.indices[i], b = prim.indices[i + 1], c = prim.indices[i + 2];
        // Casters are taken before the shadow-only and facing tests, so triangles off screen or
        // turned away still throw shadows.
        if (part.casts)
            part.casters.push_back(make_ctri(s.view[a], s.view[b], s.view[c], tex, true));
        if (part.shadow_only) continue;
        const double* P[3] = {&s.world[3 * a], &s.world[3 * b], &s.world[3 * c]};
        const double e1[3] = {P[1][0] - P[0][0], P[1][1] - P[0][1], P[1][2] - P[0][2]};
        const double e2[3] = {P[2][0] - P[0][0], P[2][1] - P[0][1], P[2][2] - P[0][2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        // The edge cross product is dotted with the direction to the camera. For corners (0,0,0),
        // (1,0,0), (0,1,0) the normal is (0,0,1): a camera at z 5 gives 5, a front face, and one
        // at z -5 gives -5, a back face.
        const double facing =
            n[0] * (cam.x - P[0][0]) + n[1] * (cam.y - P[0][1]) + n[2] * (cam.z - P[0][2]);
        uint16_t flags = static_cast<uint16_t>(part.flags & 0xFFFF);
        // Written as a negation so that edge-on, zero-area and NaN triangles count as back faces
        // too.
        if (!(facing > 0)) {
            if (!t.back_faces) continue;
            flags |= tri_back;
        }
        ++part.submitted;
        const ViewVertex tri[3] = {s.view[a], s.view[b], s.view[c]};
        // Setup may append nothing or several pieces for one input triangle. Everything from this
        // index on belongs to the current one, and the loops below tag exactly that range.
        const size_t before = part.tris.size();
        setup_triangle(t, tri, focal, tex.get(), part.light, flags, part.tris, part.clipped);
        if (part.tris.size() == before) continue;
        if (prim.detail)
            for (size_t r = before; r < part.tris.size(); ++r) {
                // A borrowed pointer: the primitive keeps ownership, so it has to outlive the
                // triangles.
                part.tris[r].detail = prim.detail.get();
                part.tris[r].detail_repeats = prim.detail_repeats;
                part.tris[r].detail_gain = prim.detail_gain;
            }
        // The tangent's fourth component is read from the first corner only and serves the whole
        // triangle; 1 stands in when there are no tangents. A motion of -1 means none.
        PartExtra extra{prim.material.get(),
                        has_material_tangents ? prim.tangents[4 * a + 3] : 1.0f, part.id_group, -1};
        // All three corners must lie clearly in front of the camera because each is divided by its
        // depth. A triangle that fails this is still drawn, but without motion.
        if (part.motion_wanted && tri[0].z > 0.05 && tri[1].z > 0.05 && tri[2].z > 0.05) {
            MotionTri mt;
            const uint32_t abc[3] = {a, b, c};
            for (int q = 0; q < 3; ++q) {
                const double iz = 1.0 / tri[q].z;
                // With centre 320, focal 400, x 1 and z 2, the inverse depth is 0.5 and sx is 320
                // + 400 * 1 * 0.5 = 520. For y the term is subtracted, so larger view y means
                // smaller sy.
                mt.sx[q] = cx + focal * tri[q].x * iz;
                mt.sy[q] = cy - fy * tri[q].y * iz;
                mt.iz[q] = iz;
                for (int e = 0; e < 3; ++e) mt.prev[3 * q + e] = s.prev[3 * abc[q] + e];
            }
            // The index counts within this part's own list; run_model_parts shifts it once the
            // lists are joined.
            extra.motion = static_cast<int32_t>(part.motion.size());
            part.motion.push_back(mt);
        }
        // A record is added only if it carries something, and all pieces of the triangle share it.
        if (extra.material || extra.id_group >= 0 || extra.motion >= 0) {
            const auto index = static_cast<int32_t>(part.extras.size());
            for (size_t r = before; r < part.tris.size(); ++r) part.tris[r].extra = index;
            part.extras.push_back(extra);
        }
    }
}

}  // namespace

// Returns false, with err set, only when the model is unknown. A culled thing returns true and
// appends nothing.
bool add_model_thing(R3dTarget& t, const R3dCam& cam, double focal, const ModelThing& th,
                     const std::vector<TriPart>* pass_lists, std::vector<ThingPart>& parts,
                     std::string& err) {
    const MapObj& m = *th.map;
    double model_id = -1;
    number(m, "model", model_id);
    const int64_t id = int_part(model_id);
    auto found = t.models.find(id);
    if (found == t.models.end()) {
        err = "r3d_draw_tex(): thing " + std::to_string(th.index) + " names model " +
              std::to_string(id) + ", which r3d_model was not given";
        return false;
    }
    const R3dModel& model = *found->second;
    double scale = 1;
    number(m, "scale", scale);
    // The bounding sphere is centred on the thing's position, not on the middle of the model. With
    // radius 1, top 2 and scale 3, r is 9.
    const double r = (model.bound_radius + model.bound_top) * scale;
    const double dx = th.x - cam.x, dy = th.y - cam.y, dz = th.z - cam.z;
    // Past the far limit the shadow goes as well. With far_m 100 and r 9, a thing 110 away is
    // dropped because 101 exceeds 100. A far_m of 0 turns the limit off.
    if (t.far_m > 0 && std::sqrt(dx * dx + dy * dy + dz * dz) - r > t.far_m) {
        ++t.culled_things;
        return true;
    }
    // Behind or aside, or outside the view volume: only its shadow is drawn.
    const double forward = cam.cos_yaw * dx + cam.sin_yaw * dy;
    const double lateral = cam.sin_yaw * dx - cam.cos_yaw * dy;
    const double half = std::atan(0.5 * t.width / focal);
    // With width 800 and focal 400 the half angle is 45 degrees. At forward 10 and r 2, a lateral
    // distance of 15 is aside (13 > 12), while 14 is kept. A thing straddling the camera plane,
    // with forward between -r and 0, is always kept here.
    bool shadow_only =
        forward < -r || (forward > 0 && std::fabs(lateral) - r > std::tan(half) * forward + r);
    if (!shadow_only && t.cull) {
        double v[3];
        cam.to_view(dx, dy, dz, v);
        if (sphere_outside(t, focal, v[0], v[1], v[2], r)) {
            shadow_only = true;
            ++t.culled_things;
        }
    }
    // An unseen thing goes on only if it casts and its shadow can reach the camera's surroundings;
    // height is left out of that distance.
    if (shadow_only && !(th.casts && std::sqrt(dx * dx + dy * dy) <= r + t.shadow_reach))
        return true;
    double anim = -1, time = 0, anim2 = -1, time2 = 0, mix = 0, pitch = 0, roll = 0;
    number(m, "anim", anim);
    number(m, "time", time);
    number(m, "anim2", anim2);
    number(m, "time2", time2);
    number(m, "mix", mix);
    number(m, "pitch", pitch);
    number(m, "roll", roll);
    std::vector<ModelNode> pose, second;
    apply_anim(model, find_anim(model, anim), time, flag(m, "hold"), pose);
    // The second animation is skipped without a positive mix, and a mix above 1 counts as 1.
    // Blending has to come before node_worlds, which turns the finished pose into matrices.
    if (anim2 >= 0 && mix > 0) {
        apply_anim(model, find_anim(model, anim2), time2, flag(m, "hold2"), second);
        blend_poses(pose, second, std::min(mix, 1.0));
    }
    const auto world = node_worlds(model, pose);
    // The model's own frame is applied first, then the thing's scale, rotation and position.
    const Mat34 M =
        mat34_mul(thing_matrix(th.x, th.y, th.z, th.angle, pitch, roll, scale), model.frame);
    // Built once and shared by this thing's parts and its pose entry, so it stays alive for as
    // long as any of them holds it.
    auto palette = std::make_shared<std::vector<Mat34>>();
    palette->reserve(model.joints.size());
    // Read right to left: the inverse bind takes a vertex into the joint's space, the posed joint
    // carries it into the model, and M places it in the scene.
    for (size_t j = 0; j < model.joints.size(); ++j)
        palette->push_back(mat34_mul(
            M, mat34_mul(world[static_cast<size_t>(model.joints[j])], inverse_bind(model, j))));
    PoseEntry* now = nullptr;
    const PoseEntry* before = nullptr;
    // Only things with an id group leave a pose behind. The entry is keyed by thing id, so a later
    // thing with the same id overwrites it.
    if (th.id_group >= 0) {
        now = &t.pose_current[th.id];
        now->palette = palette;
        now->prims.assign(model.prims.size(), Mat34{});
        auto prev = t.pose_previous.find(th.id);
        // The old entry is checked against this model's primitive and joint counts because it is
        // indexed below by this model's primitive number, and the same id may have named another
        // model before.
        if (prev != t.pose_previous.end() &&
            pose_usable(prev->second, model.prims.size(), palette->size()))
            before = &prev->second;
    }
    for (size_t pi = 0; pi < model.prims.size(); ++pi) {
        const ModelPrim& prim = model.prims[pi];
        ThingPart p;
        p.prim = &prim;
        p.palette = palette;
        // Skinned primitives keep the default matrix, since their placement comes from the
        // palette.
        if (!prim.skinned) p.matrix = mat34_mul(M, world[static_cast<size_t>(prim.node)]);
        if (now) now->prims[pi] = p.matrix;
        if (before) {
            p.has_prev = true;
            p.prev_palette = before->palette;
            p.prev_matrix = before->prims[pi];
        }
        p.motion_wanted = t.ids_wanted && th.id_group >= 0;
        p.shadow_only = shadow_only;
        // Skinned primitives are left out because joints can move their vertices away from the
        // stored sphere. A radius of 0 skips the test.
        if (!shadow_only && t.cull && !prim.skinned && prim.radius > 0) {
            const auto c = mat34_apply(p.matrix, prim.centre.data());
            double big = 0;
            for (int col = 0; col < 3; ++col) {
                const double a = p.matrix[static_cast<size_t>(col)],
                             b = p.matrix[static_cast<size_t>(4 + col)],
                             e = p.matrix[static_cast<size_t>(8 + col)];
                // The longest matrix column gives the largest stretch along an axis, squared.
                // Scales 2, 3 and 1 give 9, so a radius of 0.5 is tested as 1.5.
                big = std::max(big, a * a + b * b + e * e);
            }
            double v[3];
            cam.to_view(c[0] - cam.x, c[1] - cam.y, c[2] - cam.z, v);
            if (sphere_outside(t, focal, v[0], v[1], v[2], prim.radius * std::sqrt(big))) {
                ++t.culled_parts;
                p.shadow_only = true;
            }
        }
        if (p.shadow_only && !th.casts) continue;
        p.light = th.light;
        p.flags = 0x40u | (prim.vertex_colors ? 0x80u : 0u) | th.flags;
        // Either bit of 0x18 sends the part to pass 2, otherwise it goes to pass 0; pass 1 is not
        // chosen here. Thing flags of 0x08 become 0x48, which selects pass 2.
        p.pass = (p.flags & 0x18) ? 2 : 0;
        // Remembers how many triangles were already in the pass, so that this part's own can be
        // slotted in there later.
        p.pass_mark = pass_lists[p.pass].size();
        p.casts = th.casts;
        p.id_group = th.id_group;
        parts.push_back(std::move(p));
    }
    return true;
}

// Slots are assigned and results joined on the calling thread; only the kernel runs in chunks. On
// failure it returns before joining, so no partial triangles, casters or extras reach the target.
bool run_model_parts(R3dTarget& t, const R3dCam& cam, double focal, bool shadows,
                     std::vector<ThingPart>& parts, std::string& err) {
    t.part_verts = t.part_faces = 0;
    if (parts.empty()) return true;
    const auto start = std::chrono::steady_clock::now();
    // A rigid primitive that one part alone draws keeps its world vertices.
    std::map<const ModelPrim*, size_t> uses;
    for (const auto& p : parts) ++uses[p.prim];
    for (auto& p : parts) {
        // Two parts sharing a primitive would write one slot from different chunks, and their
        // differing matrices would keep replacing each other's data.
        if (p.prim->skinned || uses[p.prim] != 1) continue;
        // Slots are created here, before the chunks start, because inserting into the shared map
        // is not safe from several threads.
        auto& slot = t.kept_parts[p.prim];
        if (!slot) slot = std::make_shared<KeptPart>();
        p.cache = static_cast<KeptPart*>(slot.get());
    }
    uint64_t work = 0;
    // A rough cost for the pool, counted over all parts: 1000 vertices give 16000. With no
    // vertices at all the pool is not started.
    for (const auto& p : parts) work += 16 * p.prim->vertices.size();
    if (work > 0) {
        velth_for_chunks(parts.size(), 1, work, [&](uint64_t first, uint64_t end, uint64_t) {
            KernelScratch scratch;
            for (uint64_t i = first; i < end; ++i) {
                // Nothing may unwind past the pool: the caller's frame is
                // still in use by the other chunks.
                try {
                    run_part(t, cam, focal, parts[i], scratch);
                } catch (...) {
                    // Each chunk marks only its own part, so no lock is needed; the flags are read
                    // after the loop has ended.
                    parts[i].failed = true;
                }
            }
        });
    }
    for (const auto& p : parts)
        if (p.failed) {
            err = "r3d_draw_tex(): out of memory drawing a model";
            return false;
        }
    for (auto& p : parts) {
        if (!p.extras.empty()) {
            // Part-local indices become target-wide ones by adding the list's size before the
            // append: with 10 motion triangles present, local index 2 becomes 12. Extras get the
            // same shift, and negative values stay as they are. This must precede the merge below,
            // which copies the triangles along with their indices.
            const auto moved = static_cast<int32_t>(t.motion_tris.size());
            for (auto& e : p.extras)
                if (e.motion >= 0) e.motion += moved;
            t.motion_tris.insert(t.motion_tris.end(), p.motion.begin(), p.motion.end());
            const auto base = static_cast<int32_t>(t.part_extras.size());
            for (auto& tri : p.tris)
                if (tri.extra >= 0) tri.extra += base;
            t.part_extras.insert(t.part_extras.end(), p.extras.begin(), p.extras.end());
        }
        t.tris += static_cast<int64_t>(p.submitted);
        t.clipped += static_cast<int64_t>(p.clipped);
        t.part_verts += static_cast<int64_t>(p.prim->vertices.size());
        t.part_faces += static_cast<int64_t>(p.prim->indices.size() / 3);
        if (shadows)
            for (auto& c : p.casters) t.casters.push_back(std::move(c));
    }
    // Each part's triangles stand where its thing stood in its pass.
    for (int j = 0; j < 3; ++j) {
        auto& own = t.pass_lists[j];
        bool any = false;
        for (const auto& p : parts) any = any || (p.pass == j && !p.tris.empty());
        if (!any) continue;
        std::vector<TriPart> merged;
        size_t k = 0;
        // With existing triangles A B C and parts P at mark 1 and Q at mark 3, the result is A P B
        // C Q. This relies on marks not decreasing from part to part, which holds because parts
        // are appended while the lists grow. Parts with equal marks keep their order.
        for (auto& p : parts) {
            if (p.pass != j) continue;
            merged.insert(merged.end(), own.begin() + static_cast<std::ptrdiff_t>(k),
                          own.begin() + static_cast<std::ptrdiff_t>(p.pass_mark));
            merged.insert(merged.end(), p.tris.begin(), p.tris.end());
            k = p.pass_mark;
        }
        // Whatever was added after the last part's mark follows at the end.
        merged.insert(merged.end(), own.begin() + static_cast<std::ptrdiff_t>(k), own.end());
        own.swap(merged);
    }
    t.parts_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return true;
}

}  // namespace ovex::userland::velth
