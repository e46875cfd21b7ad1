// r3d_mesh and r3d_mesh_data: skinned meshes built from solid parts, and
// a stored mesh handed back as raw arrays.
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "core/lang/builtin_args.h"
#include "r3d/scene/mesh_field.h"
#include "r3d/scene/mesh_surface.h"
#include "r3d/r3d_builtins.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {

// Truncates toward zero, so 2.9 gives 2 and -0.5 gives 0. The negated test sends NaN, infinities
// and magnitudes from 9.2e18 up to 0, because casting a double that int64_t cannot hold is
// undefined.
int64_t whole(double d) {
    if (!(std::fabs(d) < 9.2e18)) return 0;
    return static_cast<int64_t>(d);
}

// An absent key and a value of the wrong type both give the fallback without an error, so this
// suits only fields that have a default. Required ones, such as r0, are checked by the caller.
double number_or(const MapObj* m, const char* key, double fallback) {
    const Value* v = m->find(key);
    return v && v->is_number() ? v->to_real() : fallback;
}

// 1: read; 0: absent (the caller reports); -1: malformed, err set.
int read_part_vector(const MapObj* m, const char* key, int n, size_t k, double* out,
                     std::string& err) {
    const Value* v = m->find(key);
    if (!v) return 0;
    const std::string who = "r3d_mesh(): part " + std::to_string(k) + "'s " + key;
    if (v->tag != ValueTag::List || v->as_list().size() != static_cast<size_t>(n)) {
        err = who + " wants a list of " + std::to_string(n) + " numbers";
        return -1;
    }
    const auto& items = v->as_list();
    // out is filled while the items are checked, so after -1 it can hold the first few numbers.
    for (int i = 0; i < n; ++i) {
        if (!items[static_cast<size_t>(i)].is_number()) {
            err = who + " wants numbers";
            return -1;
        }
        out[i] = items[static_cast<size_t>(i)].to_real();
    }
    return 1;
}

// m is a row-major 3×4 matrix with its translation in elements 3, 7 and 11. out must not overlap
// p, since every row reads all of p.
void apply34(const double* m, const double p[3], double out[3]) {
    for (int r = 0; r < 3; ++r)
        out[r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
}

// Fills p from one script map, moving its geometry from the bone's space to model space through
// that bone's rest matrix. On false, p is left partly filled and err tells why.
bool read_part(const Value& item, size_t k, const std::vector<double>& rest, int32_t bones,
               MeshPart& p, std::string& err) {
    const std::string ks = std::to_string(k);
    const MapObj* m = item.map_obj();
    if (!m) {
        err = "r3d_mesh(): part " + ks + " is not a map";
        return false;
    }
    const Value* kv = m->find("kind");
    const std::string kind = kv && kv->tag == ValueTag::String ? kv->as_string() : std::string();
    const int64_t bone = whole(number_or(m, "bone", 0));
    const double col = number_or(m, "col", 8421504), col2 = number_or(m, "col2", -1);
    p.mottle = number_or(m, "mottle", 0);
    p.velth = std::max(number_or(m, "velth", 4), 0.5);
    // std::max returns its first argument when that is NaN, so a NaN gets past the line above and
    // is caught here. The floor matters because part_set_distance divides by velth.
    if (!(p.velth >= 0.5)) p.velth = 0.5;
    p.shine = number_or(m, "shine", 0);
    p.glow = number_or(m, "glow", 0);
    p.blend = number_or(m, "blend", 0.8);
    p.rough = number_or(m, "rough", 0);
    p.round = number_or(m, "round", 0.6);
    const Value* cv = m->find("carve");
    // Only a real boolean carves; the number 1 leaves the part solid.
    p.carve = cv && cv->tag == ValueTag::Bool && cv->as_bool();
    // Must come before R is formed, which points 12 * bone numbers into rest.
    if (bone < 0 || bone >= bones) {
        err = "r3d_mesh(): part " + ks + "'s bone " + std::to_string(bone) + " has no rest matrix";
        return false;
    }
    p.bone = static_cast<int32_t>(bone);
    p.col = static_cast<uint32_t>(whole(col));
    // A negative col2, which is also the default, repeats col and gives the part one colour.
    p.col2 = col2 < 0 ? p.col : static_cast<uint32_t>(whole(col2));
    p.index = static_cast<int32_t>(k);
    const double* R = rest.data() + 12 * static_cast<size_t>(bone);
    double bound = 0;
    if (kind == "limb") {
        double a[3], b[3];
        int got = read_part_vector(m, "a", 3, k, a, err);
        if (got < 0) return false;
        // When a is absent, b is not read and both cases end in the shared message below. A
        // malformed vector has already set its own err.
        int got_b = got ? read_part_vector(m, "b", 3, k, b, err) : 0;
        if (got_b < 0) return false;
        const Value* r0 = m->find("r0");
        if (!got || !got_b || !r0 || !r0->is_number()) {
            err = "r3d_mesh(): limb part " + ks + " needs a, b and r0";
            return false;
        }
        p.kind = 0;
        p.r0 = r0->to_real();
        p.r1 = number_or(m, "r1", p.r0);
        apply34(R, a, p.p0);
        apply34(R, b, p.p1);
        double len = 0;
        for (int i = 0; i < 3; ++i) len += (p.p1[i] - p.p0[i]) * (p.p1[i] - p.p0[i]);
        len = std::sqrt(len);
        // With coinciding ends every term in MeshPart::distance vanishes and each point would read
        // -r0, as if inside. A step of 0.001 along z keeps the axis usable.
        if (len < 1e-6) {
            for (int i = 0; i < 3; ++i) p.p1[i] = p.p0[i];
            p.p1[2] += 0.001;
            len = 0.001;
        }
        for (int i = 0; i < 3; ++i) p.centre[i] = (p.p0[i] + p.p1[i]) * 0.5;
        // The farthest surface point lies past an end, on the line of the axis. Ends 6 apart with
        // radii 2 and 1 give 3 + 2 = 5 around the midpoint.
        bound = len * 0.5 + std::max(p.r0, p.r1);
    } else if (kind == "ellipsoid" || kind == "box") {
        double c[3], r[3], rot[3] = {0, 0, 0};
        const int got_c = read_part_vector(m, "c", 3, k, c, err);
        if (got_c < 0) return false;
        const int got_r = got_c ? read_part_vector(m, "r", 3, k, r, err) : 0;
        if (got_r < 0) return false;
        if (!got_c || !got_r) {
            err = "r3d_mesh(): " + kind + " part " + ks + " needs c and r";
            return false;
        }
        // rot is optional: a result of 0 keeps the zero angles, and only a malformed list fails.
        if (read_part_vector(m, "rot", 3, k, rot, err) < 0) return false;
        p.kind = kind == "ellipsoid" ? 1 : 2;
        // The floor keeps the divisions by radii in MeshPart::distance away from zero. A NaN fails
        // the comparison and becomes 0.05 too.
        for (int i = 0; i < 3; ++i) p.radii[i] = r[i] > 0.05 ? r[i] : 0.05;
        apply34(R, c, p.p0);
        double E[9];
        euler_matrix(rot[0], rot[1], rot[2], E);
        // axes = (Q E) transposed, Q the rest matrix's rotation.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // Row i of axes is column i of Q E, the part's own axis i in model space, so
                // distance() gets local coordinates by three dot products. That is a true inverse
                // only while Q is a pure rotation.
                double s = 0;
                for (int q = 0; q < 3; ++q) s += R[4 * j + q] * E[3 * q + i];
                p.axes[3 * i + j] = s;
            }
        for (int i = 0; i < 3; ++i) p.centre[i] = p.p0[i];
        // This is the distance to a box's corner: radii 1, 2 and 2 give 3. For an ellipsoid it is
        // larger than needed, which costs a few extra evaluations but drops nothing.
        bound =
            std::sqrt(p.radii[0] * p.radii[0] + p.radii[1] * p.radii[1] + p.radii[2] * p.radii[2]);
    } else {
        err = "r3d_mesh(): part " + ks + "'s kind is \"" + kind + "\": limb, ellipsoid or box";
        return false;
    }
    // Noise can push the surface outward by up to rough when it stays in 0..1, so the bound grows
    // by the same amount. part_set_distance relies on it to skip distant parts.
    p.reach = bound + p.rough;
    return true;
}

}  // namespace

// Checks all arguments, reads the parts, builds the surface and stores the mesh only at the end,
// so a call that fails on the way does not replace the mesh under that id. Failures return nil
// with err set.
Value bi_r3d_mesh(Vm&, std::vector<Value>& args, std::string& err) {
    static const char* name = "r3d_mesh";
    auto tp = r3d_target_arg(args[0], err, name, false);
    if (!tp) return make_nil();
    if (!want_number_arg(args[1], err, name) || !want_list_arg(args[2], err, name))
        return make_nil();
    const int64_t id = args[1].tag == ValueTag::Real ? whole(args[1].as_real()) : args[1].to_int();
    const MapObj* opts = args[3].map_obj();
    if (!opts) {
        err = "r3d_mesh(): the fourth argument wants a map {rest, cell}";
        return make_nil();
    }
    const double cell = number_or(opts, "cell", 1.0);
    // Phrased as a negation so that NaN is refused as well.
    if (!(cell >= 0.05 && cell <= 8)) {
        err = "r3d_mesh(): cell wants 0.05..8 units";
        return make_nil();
    }
    const Value* rv = opts->find("rest");
    // The empty list needs its own test, since 0 % 12 is 0 and would pass as zero bones.
    if (!rv || rv->tag != ValueTag::List || rv->as_list().empty() || rv->as_list().size() % 12) {
        err = "r3d_mesh(): rest wants the bones' rest matrices, 12 numbers a bone";
        return make_nil();
    }
    const auto& rl = rv->as_list();
    if (rl.size() / 12 > 64) {
        err = "r3d_mesh(): at most 64 bones";
        return make_nil();
    }
    // The reported ms runs from here to the end of the reach and top loop, so it includes reading
    // the parts as well as building the surface.
    const auto start = std::chrono::steady_clock::now();
    std::vector<double> rest(rl.size());
    for (size_t i = 0; i < rl.size(); ++i) {
        if (!rl[i].is_number()) {
            err = "r3d_mesh(): rest wants numbers";
            return make_nil();
        }
        rest[i] = rl[i].to_real();
    }
    const int32_t bones = static_cast<int32_t>(rl.size() / 12);
    const auto& items = args[2].as_list();
    // Parts keep their list positions: the position goes into MeshPart::index, which offsets the
    // noise, and the order decides how solids blend. Reordering the list can therefore change the
    // shape.
    std::vector<MeshPart> parts(items.size());
    for (size_t k = 0; k < items.size(); ++k)
        if (!read_part(items[k], k, rest, bones, parts[k], err)) return make_nil();
    if (parts.empty()) {
        err = "r3d_mesh(): no parts";
        return make_nil();
    }
    auto mesh = std::make_shared<R3dMesh>();
    if (!build_mesh_surface(parts, bones, cell, *mesh, err)) return make_nil();
    // The mesh keeps each rest matrix's rigid inverse: skinning takes a
    // vertex from model space back to its bone's space and out through the
    // posed bone.
    mesh->rest.resize(rest.size());
    for (int32_t b = 0; b < bones; ++b) {
        const double* q = rest.data() + 12 * b;
        double* o = mesh->rest.data() + 12 * b;
        // The inverse of a rotation is its transpose, and the new translation is minus that
        // transpose times the old one. With no rotation and a translation of (0, 0, 5) the result
        // moves by (0, 0, -5). Rest matrices must carry no scale or shear for this to hold.
        for (int r = 0; r < 3; ++r) {
            o[4 * r] = q[r];
            o[4 * r + 1] = q[4 + r];
            o[4 * r + 2] = q[8 + r];
            o[4 * r + 3] = -(q[4 + r] * q[7] + q[r] * q[3] + q[8 + r] * q[11]);
        }
    }
    mesh->bones = bones;
    // reach is the largest distance from the z axis and top the greatest height, both at least 0.
    // A single vertex at (3, 4, 2) gives reach 5 and top 2; a mesh wholly below z = 0 has top 0.
    mesh->reach = mesh->top = 0;
    for (const MeshVertex& v : mesh->vertices) {
        mesh->reach = std::max(mesh->reach, std::sqrt(static_cast<double>(v.pos[0]) * v.pos[0] +
                                                      static_cast<double>(v.pos[1]) * v.pos[1]));
        mesh->top = std::max(mesh->top, static_cast<double>(v.pos[2]));
    }
    const double ms = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count()) /
                      1e6;
    // The counts are taken now because mesh is null after the move below.
    const int64_t verts = static_cast<int64_t>(mesh->vertices.size());
    const int64_t tris = static_cast<int64_t>(mesh->indices.size() / 3);
    // An existing mesh with this id is replaced.
    tp->meshes[id] = std::move(mesh);
    tp->share_assets();
    Value result = make_map_value();
    MapObj& m = *result.map_obj();
    m.set("verts", make_int(verts));
    m.set("tris", make_int(tris));
    m.set("ms", make_real(ms));
    return result;
}

// Copies a stored mesh into separate tightly packed arrays of 4-byte values in the machine's byte
// order: three a vertex for positions, normals and colors, two for mats (shine, then glow), four
// for joints and weights.
Value bi_r3d_mesh_data(Vm&, std::vector<Value>& args, std::string& err) {
    static const char* name = "r3d_mesh_data";
    auto tp = r3d_target_arg(args[0], err, name, false);
    if (!tp) return make_nil();
    if (!want_number_arg(args[1], err, name)) return make_nil();
    // Converts the id just as bi_r3d_mesh does, so a real such as 1.9 finds the mesh stored under
    // 1.
    const int64_t id = args[1].tag == ValueTag::Real ? whole(args[1].as_real()) : args[1].to_int();
    auto found = tp->meshes.find(id);
    if (found == tp->meshes.end() || !found->second) {
        err = "r3d_mesh_data(): no mesh " + std::to_string(id);
        return make_nil();
    }
    const R3dMesh& mesh = *found->second;
    const size_t n = mesh.vertices.size();
    std::vector<uint8_t> pos(12 * n), nor(12 * n), col(12 * n), mats(8 * n), joints(16 * n),
        weights(16 * n);
    // at counts 4-byte values, not bytes: component 1 of vertex 2 is value 7 and lands at byte 28.
    auto put = [](std::vector<uint8_t>& out, size_t at, const void* v) {
        std::memcpy(out.data() + 4 * at, v, 4);
    };
    for (size_t i = 0; i < n; ++i) {
        const MeshVertex& v = mesh.vertices[i];
        for (int k = 0; k < 3; ++k) {
            put(pos, 3 * i + k, &v.pos[k]);
            put(nor, 3 * i + k, &v.normal[k]);
            put(col, 3 * i + k, &v.color[k]);
        }
        put(mats, 2 * i, &v.shine);
        put(mats, 2 * i + 1, &v.glow);
        // Each vertex has two bones, padded to four slots with joint 0 at weight 0. The second
        // weight is derived, so w0 = 0.75 yields 0.75, 0.25, 0, 0 and the sum stays 1.
        const int32_t j[4] = {v.j0, v.j1, 0, 0};
        const float w[4] = {v.w0, 1 - v.w0, 0, 0};
        for (int k = 0; k < 4; ++k) {
            put(joints, 4 * i + k, &j[k]);
            put(weights, 4 * i + k, &w[k]);
        }
    }
    std::vector<uint8_t> idx(4 * mesh.indices.size());
    for (size_t i = 0; i < mesh.indices.size(); ++i) put(idx, i, &mesh.indices[i]);
    Value result = make_map_value();
    MapObj& m = *result.map_obj();
    m.set("positions", make_bytes(std::move(pos)));
    m.set("normals", make_bytes(std::move(nor)));
    m.set("colors", make_bytes(std::move(col)));
    m.set("mats", make_bytes(std::move(mats)));
    m.set("joints", make_bytes(std::move(joints)));
    m.set("weights", make_bytes(std::move(weights)));
    m.set("indices", make_bytes(std::move(idx)));
    m.set("verts", make_int(static_cast<int64_t>(n)));
    m.set("tris", make_int(static_cast<int64_t>(mesh.indices.size() / 3)));
    return result;
}

}  // namespace ovex::userland::velth
