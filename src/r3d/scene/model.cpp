// r3d_model and r3d_model_drop: a node hierarchy, an optional skin and
// triangle primitives from plain values and float32 bytes, checked and
// completed (normals, tangents, bounds) once so that drawing only reads.
#include "r3d/scene/model.h"

#include <cmath>
#include <cstring>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

// Scale first, then rotation, then translation, as three rows of four with s multiplying the
// columns. q is x y z w and must have unit length for the turn to be a pure rotation: (0, 0,
// 0.7071, 0.7071) takes the x axis to y.
Mat34 trs_matrix(const std::array<double, 3>& t, const std::array<double, 4>& q,
                 const std::array<double, 3>& s) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    return {(1 - 2 * (y * y + z * z)) * s[0], 2 * (x * y - w * z) * s[1],
            2 * (w * y + x * z) * s[2],       t[0],
            2 * (w * z + x * y) * s[0],       (1 - 2 * (z * z + x * x)) * s[1],
            2 * (y * z - w * x) * s[2],       t[1],
            2 * (x * z - w * y) * s[0],       2 * (w * x + y * z) * s[1],
            (1 - 2 * (x * x + y * y)) * s[2], t[2]};
}

// The product applies b first and a second, so a parent's matrix goes on the left. The result is a
// fresh matrix, so assigning it back to an operand is fine.
Mat34 mat34_mul(const Mat34& a, const Mat34& b) {
    Mat34 o{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            double v = 0;
            for (int k = 0; k < 3; ++k) v += a[4 * r + k] * b[4 * k + c];
            o[4 * r + c] = v + (c == 3 ? a[4 * r + 3] : 0.0);
        }
    }
    return o;
}

// Adds the translation column, so it suits points and not directions.
std::array<double, 3> mat34_apply(const Mat34& m, const double p[3]) {
    return {m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3],
            m[4] * p[0] + m[5] * p[1] + m[6] * p[2] + m[7],
            m[8] * p[0] + m[9] * p[1] + m[10] * p[2] + m[11]};
}

// Vectors too short to have a direction, and those holding NaN, come back as +z, so callers need
// no zero check.
std::array<double, 3> normalized(const std::array<double, 3>& v) {
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(len > 1e-12)) return {0, 0, 1};
    return {v[0] / len, v[1] / len, v[2] / len};
}

// Walking model.order means a parent's world matrix is finished before a child multiplies by it.
// pose needs an entry per node and supplies t, r and s; the parent links come from the model, so a
// pose cannot rearrange the tree.
std::vector<Mat34> node_worlds(const R3dModel& model, const std::vector<ModelNode>& pose) {
    std::vector<Mat34> world(model.nodes.size(), mat34_identity);
    for (int32_t i : model.order) {
        const auto n = static_cast<size_t>(i);
        const ModelNode& p = pose[n];
        const Mat34 local = trs_matrix(p.t, p.r, p.s);
        const int32_t parent = model.nodes[n].parent;
        world[n] = parent < 0 ? local : mat34_mul(world[static_cast<size_t>(parent)], local);
    }
    return world;
}

// inv_bind holds 12 numbers per joint in Mat34's own layout, written by read_skin, so a plain copy
// is enough. joint counts within model.joints and is not a node id.
Mat34 inverse_bind(const R3dModel& model, size_t joint) {
    Mat34 m;
    std::memcpy(m.data(), model.inv_bind.data() + 12 * joint, sizeof m);
    return m;
}

// Returns either the map's own bytes or scratch filled from a string, so the pointer lasts as long
// as both of them do. A field of another type gives null just like an absent one, and callers then
// treat it as not given.
const std::vector<uint8_t>* map_bytes_field(const MapObj& m, const char* key,
                                            std::vector<uint8_t>& scratch) {
    const Value* v = m.find(key);
    if (!v) return nullptr;
    if (v->tag == ValueTag::Bytes) return &v->as_bytes();
    if (v->tag == ValueTag::String) {
        scratch.assign(v->as_string().begin(), v->as_string().end());
        return &scratch;
    }
    return nullptr;
}

namespace {

constexpr const char* kName = "r3d_model";

// i counts floats, so i = 3 reads bytes 12 to 15. The copy avoids a misaligned read, as the bytes
// may start anywhere.
float f32_at(const std::vector<uint8_t>& b, size_t i) {
    float f;
    std::memcpy(&f, b.data() + 4 * i, 4);
    return f;
}

uint32_t u32_at(const std::vector<uint8_t>& b, size_t i) {
    uint32_t u;
    std::memcpy(&u, b.data() + 4 * i, 4);
    return u;
}

// Exactly n numbers in a list.
bool read_numbers(const Value* v, size_t n, double* out) {
    if (!v || v->tag != ValueTag::List || v->as_list().size() != n) return false;
    // Numbers before a bad entry are already in out when this returns false, so callers abandon
    // the build rather than use them.
    for (size_t i = 0; i < n; ++i) {
        const Value& e = v->as_list()[i];
        if (!e.is_number()) return false;
        out[i] = e.to_real();
    }
    return true;
}

// Leaves out untouched when the field is absent or not a number, so the value the caller put there
// beforehand is the default.
bool number_field(const MapObj& m, const char* key, double& out) {
    const Value* v = m.find(key);
    if (!v || !v->is_number()) return false;
    out = v->to_real();
    return true;
}

// A truncated id; NaN and values beyond int64 give a number no table holds.
int64_t id_of(double d) {
    // 9.2e18 sits just under 2^63, which keeps the cast in range, and the negated test also
    // catches NaN.
    if (!(std::fabs(d) < 9.2e18)) return INT64_MIN;
    return static_cast<int64_t>(d);
}

// Returns false so that a check can report and leave in one statement. Copies share the caller's
// err by reference, so passing Fail by value still writes the same string.
struct Fail {
    std::string& err;
    bool operator()(std::string text) {
        err = "r3d_model(): " + std::move(text);
        return false;
    }
};

// Fills model.nodes and model.order. Parent ids are checked after the whole list is read, because
// a node may name a parent that comes later.
bool read_nodes(const MapObj& spec, R3dModel& model, Fail fail) {
    const Value* nodes = spec.find("nodes");
    if (!nodes || nodes->tag != ValueTag::List || nodes->as_list().empty())
        return fail("nodes wants a list of {parent, t, r, s}");
    std::vector<int64_t> parents;
    for (const Value& e : nodes->as_list()) {
        const MapObj* m = e.map_obj();
        if (!m) return fail("each node is a map");
        ModelNode n;
        double parent = -1;
        number_field(*m, "parent", parent);
        // The range is tested before the cast, which would be undefined for NaN or huge values.
        // INT64_MIN carries such a value to the range check below, where it is refused.
        parents.push_back(std::trunc(parent) >= -1 && std::trunc(parent) < 2147483647.0
                              ? static_cast<int64_t>(parent)
                              : INT64_MIN);
        // An absent t, r or s keeps ModelNode's default; one that is present but malformed fails
        // the model.
        if (const Value* t = m->find("t"); t && !read_numbers(t, 3, n.t.data()))
            return fail("a node's t wants 3 numbers");
        if (const Value* r = m->find("r"); r && !read_numbers(r, 4, n.r.data()))
            return fail("a node's r wants 4 numbers (a quaternion x y z w)");
        if (const Value* s = m->find("s"); s && !read_numbers(s, 3, n.s.data()))
            return fail("a node's s wants 3 numbers");
        model.nodes.push_back(n);
    }
    const auto count = static_cast<int64_t>(model.nodes.size());
    for (size_t i = 0; i < parents.size(); ++i) {
        if (parents[i] < -1 || parents[i] >= count) return fail("a node's parent is out of range");
        model.nodes[i].parent = static_cast<int32_t>(parents[i]);
    }
    // Parents before children; a node met again on its own path is a cycle.
    std::vector<uint8_t> state(model.nodes.size(), 0);
    // Nodes climbed through from i, child first. state is 0 for unseen, 1 for on this path and 2
    // for already in model.order.
    std::vector<int32_t> path;
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        path.clear();
        int32_t n = static_cast<int32_t>(i);
        while (n >= 0 && state[static_cast<size_t>(n)] == 0) {
            state[static_cast<size_t>(n)] = 1;
            path.push_back(n);
            n = model.nodes[static_cast<size_t>(n)].parent;
        }
        // The climb stopped at a node of its own path. Stopping at a state 2 node or at a root is
        // the normal end; a node that names itself as parent is caught here too.
        if (n >= 0 && state[static_cast<size_t>(n)] == 1)
            return fail("the nodes' parents form a cycle");
        // Reversed so that ancestors go in first: parents {1, 2, -1} give the path 0, 1, 2 and the
        // order 2, 1, 0. State 2 keeps a node from being added twice.
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            state[static_cast<size_t>(*it)] = 2;
            model.order.push_back(*it);
        }
    }
    return true;
}

// Needs model.nodes filled, as joints are checked against its size. Without a joints list the
// model has no skin, which is not an error, and inv_bind is then ignored.
bool read_skin(const MapObj& spec, R3dModel& model, Fail fail) {
    const Value* joints = spec.find("joints");
    if (joints && joints->tag == ValueTag::List) {
        for (const Value& j : joints->as_list()) {
            // A non-number becomes -1, so one range test refuses it together with negative ids and
            // NaN.
            const double d = j.is_number() ? std::trunc(j.to_real()) : -1;
            if (!(d >= 0 && d < static_cast<double>(model.nodes.size())))
                return fail("joints wants node ids");
            model.joints.push_back(static_cast<int32_t>(d));
        }
    }
    if (model.joints.empty()) return true;
    std::vector<uint8_t> scratch;
    const auto* ib = map_bytes_field(spec, "inv_bind", scratch);
    // 64 bytes are 16 floats. Dividing the size rather than multiplying the count cannot overflow,
    // and bytes past the last joint are ignored.
    if (!ib || ib->size() / 64 < model.joints.size())
        return fail("inv_bind wants a 4x4 float32 matrix a joint");
    for (size_t j = 0; j < model.joints.size(); ++j) {
        float m[16];
        std::memcpy(m, ib->data() + 64 * j, 64);
        // Input matrices are stored by columns and kept by rows, so entry (r, c) comes from m[4 *
        // c + r] and the translation from m[12] to m[14]. The bottom row is dropped.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) model.inv_bind.push_back(m[4 * c + r]);
    }
    // build_prim stores a vertex's joint numbers in one byte, hence the cap.
    if (model.joints.size() >= 256) return fail("at most 255 joints");
    return true;
}

// Goes through the entries given instead of looking up known names, so that a misspelt field is
// refused and not silently ignored. Fields left out keep R3dMat's defaults, and a failure may
// leave mat half filled.
bool read_material(const R3dTarget& t, const MapObj& m, R3dMat& mat, const std::string& prim,
                   Fail fail) {
    for (const auto& e : m.entries) {
        const std::string field = prim + "'s material." + e.key;
        const Value& v = e.value;
        if (e.key == "base_color" || e.key == "emissive") {
            const size_t n = e.key == "base_color" ? 4 : 3;
            double c[4];
            if (!read_numbers(&v, n, c))
                return fail(field + " wants " + std::to_string(n) + " numbers");
            // Infinity and NaN are refused, but values above 1 pass, so colours here are not
            // limited to the 0 to 1 range.
            for (size_t k = 0; k < n; ++k)
                if (!(std::isfinite(c[k]) && c[k] >= 0))
                    return fail(field + " wants numbers 0 or above");
            float* out = e.key == "base_color" ? mat.base_color.data() : mat.emissive.data();
            for (size_t k = 0; k < n; ++k) out[k] = static_cast<float>(c[k]);
        } else if (e.key == "metallic" || e.key == "roughness" || e.key == "occlusion_strength") {
            // NAN for a non-number fails the range test too, so both mistakes share one message.
            const double d = v.is_number() ? v.to_real() : NAN;
            if (!(d >= 0 && d <= 1)) return fail(field + " wants a number from 0 to 1");
            (e.key == "metallic"    ? mat.metallic
             : e.key == "roughness" ? mat.roughness
                                    : mat.occlusion_strength) = static_cast<float>(d);
        } else if (e.key == "normal_scale") {
            // Unlike the factors above, this may be negative or exceed 1; it just has to be
            // finite.
            const double d = v.is_number() ? v.to_real() : NAN;
            if (!std::isfinite(d)) return fail(field + " wants a number");
            mat.normal_scale = static_cast<float>(d);
        } else if (e.key == "mr_tex" || e.key == "normal_tex" || e.key == "occlusion_tex" ||
                   e.key == "emissive_tex") {
            if (!v.is_number()) return fail(field + " wants a texture id");
            const int64_t id = id_of(v.to_real());
            // Looked up now, so a material cannot name a texture that was not given, and mat keeps
            // the handle it finds.
            auto tex = t.texture(id);
            if (!tex)
                return fail(field + " names texture " + std::to_string(id) +
                            ", which was not given");
            (e.key == "mr_tex"          ? mat.mr_tex
             : e.key == "normal_tex"    ? mat.normal_tex
             : e.key == "occlusion_tex" ? mat.occlusion_tex
                                        : mat.emissive_tex) = std::move(tex);
        } else {
            return fail(prim + "'s material has no field " + e.key +
                        " (base_color, metallic, roughness, mr_tex, normal_tex, normal_scale, "
                        "occlusion_tex, "
                        "occlusion_strength, emissive, emissive_tex)");
        }
    }
    return true;
}

// Picks the factor that brings the mean brightness of the texture's last level to 65536: a mean of
// 128 gives 512. The weights 77, 150 and 29 add up to 256, which the shift by 8 divides out. The
// mean is held to at least 1, so a black texture gives 65536 and not a division by zero.
int32_t detail_gain_of(const R3dTex& tex) {
    if (tex.levels.empty()) return 65536;
    const TexImage& last = tex.levels.back();
    uint64_t sum = 0;
    for (uint32_t p : last.pixels)
        sum += (77 * (p >> 16 & 0xFF) + 150 * (p >> 8 & 0xFF) + 29 * (p & 0xFF)) >> 8;
    const double mean =
        static_cast<double>(sum) / std::max<double>(static_cast<double>(last.pixels.size()), 1.0);
    return static_cast<int32_t>(std::round(65536.0 / std::max(mean, 1.0)));
}

// Adds onto whatever the normals hold, so they must start at zero, as build_prim leaves them when
// none are given. Indices must already be checked, since they are used unguarded.
void compute_normals(ModelPrim& p) {
    auto& v = p.vertices;
    for (size_t i = 0; i + 2 < p.indices.size(); i += 3) {
        PrimVertex* c[3] = {&v[p.indices[i]], &v[p.indices[i + 1]], &v[p.indices[i + 2]]};
        double e1[3], e2[3];
        for (int k = 0; k < 3; ++k) {
            e1[k] = static_cast<double>(c[1]->pos[k]) - c[0]->pos[k];
            e2[k] = static_cast<double>(c[2]->pos[k]) - c[0]->pos[k];
        }
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        // The cross product's length is twice the triangle's area, so big triangles pull a shared
        // vertex's normal harder. Vertices used by several triangles come out smooth.
        for (auto* x : c)
            for (int k = 0; k < 3; ++k) x->normal[k] = static_cast<float>(x->normal[k] + n[k]);
    }
    for (auto& x : v) {
        // A vertex without triangles, or whose sum cancels out, gets (0, 0, 1) from normalized.
        const auto n = normalized({x.normal[0], x.normal[1], x.normal[2]});
        for (int k = 0; k < 3; ++k) x.normal[k] = static_cast<float>(n[k]);
    }
}

// Sums the directions of growing u (T) and growing v (B) over a vertex's triangles, then makes T
// perpendicular to the normal. Normals must be final before this runs, and indices checked.
void compute_tangents(ModelPrim& p) {
    const size_t k = p.vertices.size();
    std::vector<double> T(3 * k, 0.0), B(3 * k, 0.0);
    for (size_t i = 0; i + 2 < p.indices.size(); i += 3) {
        const uint32_t ix[3] = {p.indices[i], p.indices[i + 1], p.indices[i + 2]};
        const PrimVertex &a = p.vertices[ix[0]], &b = p.vertices[ix[1]], &c = p.vertices[ix[2]];
        double e1[3], e2[3];
        for (int d = 0; d < 3; ++d) {
            e1[d] = static_cast<double>(b.pos[d]) - a.pos[d];
            e2[d] = static_cast<double>(c.pos[d]) - a.pos[d];
        }
        const double du1 = static_cast<double>(b.uv[0]) - a.uv[0],
                     dv1 = static_cast<double>(b.uv[1]) - a.uv[1];
        const double du2 = static_cast<double>(c.uv[0]) - a.uv[0],
                     dv2 = static_cast<double>(c.uv[1]) - a.uv[1];
        const double det = du1 * dv2 - dv1 * du2;
        // Triangles whose uvs collapse to a line or a point have no such directions and add
        // nothing.
        if (!(std::fabs(det) > 1e-20)) continue;
        for (uint32_t v : ix)
            for (int d = 0; d < 3; ++d) {
                // Solves e1 = du1 * T + dv1 * B and e2 = du2 * T + dv2 * B. With uvs (0,0), (1,0),
                // (0,1) the determinant is 1, T is e1 and B is e2.
                T[3 * v + d] += (dv2 * e1[d] - dv1 * e2[d]) / det;
                B[3 * v + d] += (du1 * e2[d] - du2 * e1[d]) / det;
            }
    }
    p.tangents.resize(4 * k);
    for (size_t v = 0; v < k; ++v) {
        const double n[3] = {p.vertices[v].normal[0], p.vertices[v].normal[1],
                             p.vertices[v].normal[2]};
        const double* t = &T[3 * v];
        const double nt = n[0] * t[0] + n[1] * t[1] + n[2] * t[2];
        // Takes out the part of t that lies along the normal.
        std::array<double, 3> tt{t[0] - n[0] * nt, t[1] - n[1] * nt, t[2] - n[2] * nt};
        // Nothing usable is left, so any perpendicular will do: the normal crossed with the x
        // axis, or with y when the normal is nearly along x and that product would vanish. A
        // normal of (0, 0, 1) gives (0, 1, 0).
        if (tt[0] * tt[0] + tt[1] * tt[1] + tt[2] * tt[2] < 1e-24) {
            const double a[3] = {std::fabs(n[0]) < 0.9 ? 1.0 : 0.0,
                                 std::fabs(n[0]) < 0.9 ? 0.0 : 1.0, 0.0};
            tt = {n[1] * a[2] - n[2] * a[1], n[2] * a[0] - n[0] * a[2], n[0] * a[1] - n[1] * a[0]};
        }
        tt = normalized(tt);
        const double c[3] = {n[1] * tt[2] - n[2] * tt[1], n[2] * tt[0] - n[0] * tt[2],
                             n[0] * tt[1] - n[1] * tt[0]};
        const double* b = &B[3 * v];
        // The fourth number records handedness: -1 when B points along the cross product of normal
        // and tangent, 1 when it points the other way or is zero.
        const double w = b[0] * c[0] + b[1] * c[1] + b[2] * c[2] > 0 ? -1.0 : 1.0;
        for (int d = 0; d < 3; ++d) p.tangents[4 * v + d] = static_cast<float>(tt[d]);
        p.tangents[4 * v + 3] = static_cast<float>(w);
    }
}

// Nodes and joints must already be read, as a prim is checked against both. A failure may leave p
// half filled, so the caller has to discard it.
bool build_prim(const R3dTarget& t, const R3dModel& model, const Value& entry, size_t j,
                ModelPrim& p, Fail fail) {
    const std::string prim = "prim " + std::to_string(j);
    const MapObj* m = entry.map_obj();
    if (!m) return fail(prim + " is not a map");
    double node = 0, tex = -1;
    number_field(*m, "node", node);
    number_field(*m, "tex", tex);
    // Fractions are cut off before the test, so 2.7 means node 2. An absent node, or one that is
    // not a number, means node 0.
    if (!(std::trunc(node) >= 0 && std::trunc(node) < static_cast<double>(model.nodes.size())))
        return fail(prim + "'s node is out of range");
    p.node = static_cast<int32_t>(node);
    if (const Value* s = m->find("skinned"))
        p.skinned = s->tag == ValueTag::Bool ? s->as_bool() : s->is_number() && s->to_real() != 0;
    // Negative ids mean no texture, which is also the default.
    if (tex >= 0) {
        const int64_t id = id_of(tex);
        p.tex = t.texture(id);
        if (!p.tex)
            return fail(prim + " names texture " + std::to_string(id) + ", which was not given");
    }
    if (const Value* d = m->find("detail")) {
        if (!p.tex) return fail(prim + " has a detail but no tex");
        double dv[2];
        if (!read_numbers(d, 2, dv) || !(dv[1] > 0))
            return fail(prim + "'s detail wants [texture id, repeats across tex > 0]");
        const int64_t id = id_of(dv[0]);
        p.detail = t.texture(id);
        if (!p.detail)
            return fail(prim + "'s detail names texture " + std::to_string(id) +
                        ", which was not given");
        p.detail_repeats = static_cast<float>(dv[1]);
        // Worked out once here, because it reads a whole texture level.
        p.detail_gain = detail_gain_of(*p.detail);
    }
    const Value* color = m->find("color");
    if (color) {
        double c[4];
        if (!read_numbers(color, 4, c)) return fail(prim + "'s color wants 4 numbers");
        for (int k = 0; k < 4; ++k) p.color[static_cast<size_t>(k)] = static_cast<float>(c[k]);
    }
    // One buffer per field, since the pointers below are in use together and a shared buffer would
    // be overwritten by the next string field.
    std::vector<uint8_t> s_pos, s_nrm, s_uv, s_j, s_w, s_col, s_mats, s_tan, s_idx;
    const auto* pos = map_bytes_field(*m, "positions", s_pos);
    // 12 bytes a vertex. Empty positions pass and give a prim with no vertices. The count k from
    // here is what the other arrays are measured against.
    if (!pos || pos->size() % 12 != 0) return fail(prim + " needs positions (float32 xyz)");
    const size_t k = pos->size() / 12;
    const auto* nrm = map_bytes_field(*m, "normals", s_nrm);
    if (nrm && nrm->size() != 12 * k) return fail(prim + "'s normals are not one a vertex");
    const auto* uvs = map_bytes_field(*m, "uvs", s_uv);
    if (uvs && uvs->size() != 8 * k) return fail(prim + "'s uvs are not one a vertex");
    const auto* joints = map_bytes_field(*m, "joints", s_j);
    const auto* weights = map_bytes_field(*m, "weights", s_w);
    // 16 bytes a vertex are four 32-bit joint numbers or four floats. An unskinned prim may carry
    // these arrays in any size, because they are not read.
    if (p.skinned && (!joints || !weights || joints->size() != 16 * k ||
                      weights->size() != 16 * k || model.joints.empty()))
        return fail(
            prim + " is skinned but lacks joints and weights (4 a vertex) or the model its joints");
    const auto* colors = map_bytes_field(*m, "colors", s_col);
    if (colors && colors->size() != 12 * k)
        return fail(prim + "'s colors are not one a vertex (float32 r g b)");
    const auto* mats = map_bytes_field(*m, "mats", s_mats);
    if (mats && mats->size() != 8 * k)
        return fail(prim + "'s mats are not one a vertex (float32 shine glow)");
    if (const Value* mv = m->find("material")) {
        if (!t.hdr)
            return fail(prim + "'s material wants an hdr target (r3d_target's {hdr: true})");
        const MapObj* mm = mv->map_obj();
        if (!mm) return fail(prim + "'s material wants a map");
        if (color)
            return fail(prim +
                        " has a material and a color: the material's base_color is its colour");
        if (mats)
            return fail(prim +
                        " has a material and mats: the material's roughness and metallic say how "
                        "it shines");
        // Built apart and moved into p once its fields have passed.
        auto mat = make_r3d_mat();
        if (!read_material(t, *mm, *mat, prim, fail)) return false;
        // Tangents are derived from uvs when none are supplied, and the normal texture needs
        // tangents.
        if (mat->normal_tex && !uvs) return fail(prim + "'s material.normal_tex wants uvs");
        p.material = std::move(mat);
    }
    const auto* tangents = map_bytes_field(*m, "tangents", s_tan);
    if (tangents && !p.material) return fail(prim + "'s tangents want a material");
    if (tangents && tangents->size() != 16 * k)
        return fail(prim + "'s tangents are not one a vertex (float32 x y z w)");
    // The flag is set when neither a texture nor a material is present, though given colours are
    // copied into the vertices either way.
    p.vertex_colors = colors && !p.tex && !p.material;
    p.vertices.resize(k);
    for (size_t v = 0; v < k; ++v) {
        PrimVertex& x = p.vertices[v];
        for (int d = 0; d < 3; ++d) {
            x.pos[d] = f32_at(*pos, 3 * v + static_cast<size_t>(d));
            // Zero here is the starting sum for compute_normals.
            x.normal[d] = nrm ? f32_at(*nrm, 3 * v + static_cast<size_t>(d)) : 0.0f;
            x.color[d] = colors ? f32_at(*colors, 3 * v + static_cast<size_t>(d)) : 1.0f;
        }
        if (uvs)
            for (int d = 0; d < 2; ++d) x.uv[d] = f32_at(*uvs, 2 * v + static_cast<size_t>(d));
        if (mats)
            for (int d = 0; d < 2; ++d) x.mats[d] = f32_at(*mats, 2 * v + static_cast<size_t>(d));
        if (p.skinned) {
            float sum = 0;
            for (int d = 0; d < 4; ++d) {
                const uint32_t jn = u32_at(*joints, 4 * v + static_cast<size_t>(d));
                // Joint numbers count within model.joints, not nodes. The four are checked even
                // where the weight is 0, so later lookups by x.joints stay in range.
                if (jn >= model.joints.size())
                    return fail(prim + " names joint " + std::to_string(jn) + " of " +
                                std::to_string(model.joints.size()));
                x.joints[d] = static_cast<uint8_t>(jn);
                x.weights[d] = f32_at(*weights, 4 * v + static_cast<size_t>(d));
                sum += x.weights[d];
            }
            // Scaled to add up to 1: 2, 1, 1, 0 becomes 0.5, 0.25, 0.25, 0. A sum near zero is
            // left alone to avoid dividing by it.
            if (sum > 1e-6f)
                for (float& w : x.weights) w /= sum;
        } else {
            x.weights[0] = 1;
        }
    }
    if (const auto* idx = map_bytes_field(*m, "indices", s_idx)) {
        if (idx->size() % 12 != 0) return fail(prim + "'s indices are not whole triangles");
        p.indices.resize(idx->size() / 4);
        for (size_t i = 0; i < p.indices.size(); ++i) {
            p.indices[i] = u32_at(*idx, i);
            // The later passes index vertices without checks and rely on this one.
            if (p.indices[i] >= k) return fail(prim + " has an index past its vertices");
        }
    } else {
        // Without indices, vertices are taken three at a time in the order given.
        if (k % 3 != 0) return fail(prim + " has no indices and not whole triangles");
        p.indices.resize(k);
        for (size_t i = 0; i < k; ++i) p.indices[i] = static_cast<uint32_t>(i);
    }
    // Must come before tangents, which are made perpendicular to these normals.
    if (!nrm) compute_normals(p);
    // Tangents are kept for normal-mapped materials alone; supplied ones are copied as they are,
    // without being normalised.
    if (p.material && p.material->normal_tex) {
        if (tangents) {
            p.tangents.resize(4 * k);
            std::memcpy(p.tangents.data(), tangents->data(), 16 * k);
        } else {
            compute_tangents(p);
        }
    }
    if (k > 0) {
        // The sphere is centred on the bounding box and reaches the farthest vertex, in the prim's
        // own coordinates before any pose.
        double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
        for (const auto& x : p.vertices)
            for (int d = 0; d < 3; ++d) {
                lo[d] = std::min(lo[d], static_cast<double>(x.pos[d]));
                hi[d] = std::max(hi[d], static_cast<double>(x.pos[d]));
            }
        for (int d = 0; d < 3; ++d) p.centre[static_cast<size_t>(d)] = (lo[d] + hi[d]) / 2;
        double r2 = 0;
        for (const auto& x : p.vertices) {
            double s = 0;
            for (int d = 0; d < 3; ++d) {
                const double e = x.pos[d] - p.centre[static_cast<size_t>(d)];
                s += e * e;
            }
            r2 = std::max(r2, s);
        }
        // Slightly enlarged so that rounding cannot leave a vertex outside: points at x = 0 and x
        // = 4 give centre 2 and radius 2.000003.
        p.radius = std::sqrt(r2) * 1.000001 + 1e-6;
    }
    return true;
}

}  // namespace

// The new model is built in full before t.models changes, so a bad spec returns nil with err set
// and an earlier model under the same id stays in place.
Value bi_r3d_model(Vm&, std::vector<Value>& args, std::string& err) {
    auto tp = r3d_target_arg(args[0], err, kName, false);
    if (!tp || !want_number_arg(args[1], err, kName)) return make_nil();
    R3dTarget& t = *tp;
    const int64_t id = args[1].to_int();
    Fail fail{err};
    const MapObj* spec = args[2].map_obj();
    if (!spec) {
        fail("the spec wants a map {nodes, joints, inv_bind, prims, up, scale}");
        return make_nil();
    }
    auto model = make_r3d_model();
    if (!read_nodes(*spec, *model, fail) || !read_skin(*spec, *model, fail)) return make_nil();
    double s = 1;
    number_field(*spec, "scale", s);
    const Value* up = spec->find("up");
    // With y up, the default, the axes are cycled so that height lands on z: (1, 2, 3) at scale 1
    // becomes (3, 1, 2). Any other value of up keeps the axes and just scales them.
    if (!up || (up->tag == ValueTag::String && up->as_string() == "y"))
        model->frame = {0, 0, s, 0, s, 0, 0, 0, 0, s, 0, 0};
    else
        model->frame = {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0};
    const Value* prims = spec->find("prims");
    if (!prims || prims->tag != ValueTag::List) {
        fail("prims wants a list");
        return make_nil();
    }
    int64_t tris = 0;
    const auto& list = prims->as_list();
    model->prims.reserve(list.size());
    for (size_t j = 0; j < list.size(); ++j) {
        ModelPrim p;
        if (!build_prim(t, *model, list[j], j, p, fail)) return make_nil();
        tris += static_cast<int64_t>(p.indices.size() / 3);
        model->prims.push_back(std::move(p));
    }
    // The bind-pose footprint: skinned vertices placed by their first joint.
    const auto world = node_worlds(*model, model->nodes);
    for (const auto& p : model->prims) {
        const Mat34 unskinned = mat34_mul(model->frame, world[static_cast<size_t>(p.node)]);
        // One matrix per joint, made once per prim: the inverse bind takes a vertex into the
        // joint's space, the joint's world matrix takes it out again, and the frame then applies
        // up and scale.
        std::vector<Mat34> by_joint;
        if (p.skinned)
            for (size_t j = 0; j < model->joints.size(); ++j)
                by_joint.push_back(
                    mat34_mul(model->frame, mat34_mul(world[static_cast<size_t>(model->joints[j])],
                                                      inverse_bind(*model, j))));
        for (const auto& x : p.vertices) {
            const double q[3] = {x.pos[0], x.pos[1], x.pos[2]};
            const auto w = mat34_apply(p.skinned ? by_joint[x.joints[0]] : unskinned, q);
            // Radius is measured sideways from the z axis and top is the greatest z, so the two
            // describe an upright cylinder around the model's origin.
            model->bound_radius = std::max(model->bound_radius, std::hypot(w[0], w[1]));
            model->bound_top = std::max(model->bound_top, w[2]);
        }
    }
    // A model already under this id has its prims forgotten while the map still holds it; the
    // assignment after that may free it.
    auto old = t.models.find(id);
    if (old != t.models.end()) t.forget_prims(*old->second);
    t.models[id] = model;
    t.share_assets();
    auto result = new_map();
    result->set("nodes", make_int(static_cast<int64_t>(model->nodes.size())));
    result->set("joints", make_int(static_cast<int64_t>(model->joints.size())));
    result->set("tris", make_int(tris));
    result->set("height", make_real(model->bound_top));
    result->set("radius", make_real(model->bound_radius));
    return make_map_value(result);
}

// An unknown id gives false and no error, so dropping twice is harmless; nil is kept for bad
// arguments.
Value bi_r3d_model_drop(Vm&, std::vector<Value>& args, std::string& err) {
    static const char* name = "r3d_model_drop";
    auto tp = r3d_target_arg(args[0], err, name, false);
    if (!tp || !want_number_arg(args[1], err, name)) return make_nil();
    R3dTarget& t = *tp;
    auto found = t.models.find(args[1].to_int());
    if (found == t.models.end()) return make_bool(false);
    // Has to precede erase, which invalidates found and may free the model. share_assets follows
    // once the map has changed, as it does in bi_r3d_model.
    t.forget_prims(*found->second);
    t.models.erase(found);
    t.share_assets();
    return make_bool(true);
}

}  // namespace ovex::userland::velth
