/*
 * Draws one placed mesh in four steps: reject it by its bounding radius, build a skinning matrix
 * per bone, carry the vertices to world and view space, then hand triangles to the caster list and
 * a pass list. World positions serve the facing test, while view positions feed casters and
 * setup_triangle, so both are kept per vertex. Culling comes first because it spares the bone
 * parsing and vertex work.
 */
#include "r3d/scene/mesh_thing.h"

#include <cmath>

#include "r3d/light/caster.h"
#include "r3d/frame/camera.h"
#include "r3d/raster/setup.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {

// a * b for 3 x 4 matrices read as 4 x 4 with the row 0 0 0 1.
void mul34(const double* a, const double* b, double* out) {
    // The implied bottom row of b adds a's translation to the last column alone. out must not
    // overlap a or b, since it is written while they are still being read.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            double s = a[4 * r] * b[c] + a[4 * r + 1] * b[4 + c] + a[4 * r + 2] * b[8 + c];
            if (c == 3) s += a[4 * r + 3];
            out[4 * r + c] = s;
        }
    }
}

}  // namespace

// Culled things return true as well, so true does not mean that something was drawn. pass must
// reach at least index 2.
bool draw_mesh_thing(R3dTarget& t, const R3dCam& cam, double focal, const R3dMesh& mesh,
                     const MapObj& thing, const MeshThing& at, std::vector<TriPart>* pass,
                     uint64_t& clipped, std::string& err) {
    double scale = 1;
    if (const Value* s = thing.find("scale"); s && s->is_number()) scale = s->to_real();
    // A radius around the thing's position, scaled with it, that the three culling tests below
    // share.
    const double r = (mesh.reach + mesh.top) * scale;
    if (at.forward < -r) return true;
    // The view wedge is widened by r and the thing narrowed by r: at a half angle of 45 degrees,
    // forward 10 and r 1, it goes once lateral passes 12. at.half is in radians, unlike at.angle.
    if (at.forward > 0 && std::fabs(at.lateral) - r > std::tan(at.half) * at.forward + r)
        return true;
    // A far_m of 0 turns this test off. It is the one rejection here that counts in culled_things.
    if (t.far_m > 0) {
        const double dx = at.x - cam.x, dy = at.y - cam.y, dz = at.z - cam.z;
        if (std::sqrt(dx * dx + dy * dy + dz * dz) - r > t.far_m) {
            ++t.culled_things;
            return true;
        }
    }
    const std::string who = "r3d_draw_tex(): thing " + std::to_string(at.index);
    const size_t B = static_cast<size_t>(std::max(mesh.bones, 1));
    std::vector<double> bones(12 * B, 0.0);
    for (size_t b = 0; b < B; ++b) bones[12 * b] = bones[12 * b + 5] = bones[12 * b + 10] = 1;
    if (const Value* bv = thing.find("bones")) {
        if (bv->tag != ValueTag::List) {
            err = who + "'s bones wants a list of numbers";
            return false;
        }
        const auto& items = bv->as_list();
        // Bones start as identity, so a short list leaves the remaining entries at identity, and
        // numbers beyond the last bone are ignored unread.
        const size_t used = std::min(items.size(), 12 * B);
        for (size_t i = 0; i < used; ++i) {
            if (!items[i].is_number()) {
                err = who + "'s bones wants numbers";
                return false;
            }
            bones[i] = items[i].to_real();
        }
    }
    // The mesh stores each rest matrix's inverse: a vertex goes back into
    // its bone's space and out through the posed bone, so bones posed at
    // their rest matrices draw the model pose.
    std::vector<double> skin(12 * B);
    for (size_t b = 0; b < B; ++b) {
        // A bone without a stored inverse takes its posed matrix directly, as if its rest matrix
        // were identity.
        if (mesh.rest.size() >= 12 * (b + 1))
            mul34(&bones[12 * b], &mesh.rest[12 * b], &skin[12 * b]);
        else
            std::copy(&bones[12 * b], &bones[12 * b] + 12, &skin[12 * b]);
    }
    constexpr double deg = 0.017453292519943295;
    // Yaw turns about z: 90 degrees takes (1, 0) to (0, 1).
    const double cy = std::cos(at.angle * deg), sy = std::sin(at.angle * deg);
    const size_t n = mesh.vertices.size();
    std::vector<ViewVertex> views(n);
    std::vector<std::array<double, 3>> world(n);
    for (size_t i = 0; i < n; ++i) {
        const MeshVertex& v = mesh.vertices[i];
        // Clamped so that a stored bone number cannot index past skin.
        const size_t j0 = std::min<size_t>(v.j0, B - 1), j1 = std::min<size_t>(v.j1, B - 1);
        double M[12];
        for (int k = 0; k < 12; ++k)
            M[k] = v.w0 * skin[12 * j0 + k] + (1 - v.w0) * skin[12 * j1 + k];
        double q[3], nn[3];
        for (int row = 0; row < 3; ++row) {
            q[row] = M[4 * row] * v.pos[0] + M[4 * row + 1] * v.pos[1] + M[4 * row + 2] * v.pos[2] +
                     M[4 * row + 3];
            // Directions skip the translation column; the length is restored after the yaw.
            nn[row] = M[4 * row] * v.normal[0] + M[4 * row + 1] * v.normal[1] +
                      M[4 * row + 2] * v.normal[2];
        }
        const double w[3] = {(cy * q[0] - sy * q[1]) * scale + at.x,
                             (cy * q[1] + sy * q[0]) * scale + at.y, q[2] * scale + at.z};
        double wn[3] = {cy * nn[0] - sy * nn[1], cy * nn[1] + sy * nn[0], nn[2]};
        const double len = std::sqrt(wn[0] * wn[0] + wn[1] * wn[1] + wn[2] * wn[2]);
        if (len > 1e-12) {
            for (double& c : wn) c /= len;
        } else {
            wn[0] = wn[1] = 0;
            wn[2] = 1;
        }
        world[i] = {w[0], w[1], w[2]};
        ViewVertex& vv = views[i];
        double o[3];
        cam.to_view(w[0] - cam.x, w[1] - cam.y, w[2] - cam.z, o);
        vv.x = o[0];
        vv.y = o[1];
        vv.z = o[2];
        vv.r = v.color[0];
        vv.g = v.color[1];
        vv.b = v.color[2];
        // A direction, so the camera position is not subtracted. o is reused, which is why the
        // position was copied out first.
        cam.to_view(wn[0], wn[1], wn[2], o);
        vv.nx = o[0];
        vv.ny = o[1];
        vv.nz = o[2];
        // The unposed position, which stays the same for a vertex however the bones move.
        vv.ex = v.pos[0];
        vv.ey = v.pos[1];
        vv.ez = v.pos[2];
        vv.shine = v.shine;
        vv.glow = v.glow;
    }
    // Either bit of 0x18 selects pass list 2: flags of 0x10 give p = 2 and fl = 0x90.
    const int p = (at.flags & 0x18) ? 2 : 0;
    const uint16_t fl = static_cast<uint16_t>(at.flags | 0x80);
    const double eye[3] = {cam.x, cam.y, cam.z};
    for (size_t k = 0; k + 2 < mesh.indices.size(); k += 3) {
        const uint32_t ia = mesh.indices[k], ib = mesh.indices[k + 1], ic = mesh.indices[k + 2];
        if (ia >= n || ib >= n || ic >= n) continue;
        // Queued before the facing test, so triangles turned away from the eye cast shadows too.
        if (at.casts)
            t.casters.push_back(make_ctri(views[ia], views[ib], views[ic], nullptr, true));
        const auto& A = world[ia];
        const auto& Bw = world[ib];
        const auto& C = world[ic];
        const double e1[3] = {Bw[0] - A[0], Bw[1] - A[1], Bw[2] - A[2]};
        const double e2[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
        const double N[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        // Positive when the eye is on the side the edges' cross product points to: corners
        // (0,0,0), (1,0,0), (0,1,0) and an eye at height 5 give 5. Edge-on triangles give 0 and
        // count as back faces.
        const double facing =
            N[0] * (eye[0] - A[0]) + N[1] * (eye[1] - A[1]) + N[2] * (eye[2] - A[2]);
        // Back faces are drawn (depth only, flagged) by baking targets alone.
        uint16_t flags = fl;
        if (!(facing > 0)) {
            if (!t.back_faces) continue;
            flags |= tri_back;
        }
        ++t.tris;
        const ViewVertex tri[3] = {views[ia], views[ib], views[ic]};
        setup_triangle(t, tri, focal, nullptr, at.level, flags, pass[p], clipped);
    }
    return true;
}

}  // namespace ovex::userland::velth
