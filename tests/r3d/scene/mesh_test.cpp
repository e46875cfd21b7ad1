// r3d_mesh: surfaces of solid parts against a numpy port of their
// distance functions, closedness read back through r3d_mesh_data, bone
// weights, and every refusal of the builtin.
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "r3d/r3d_call.h"
#include "support/test_paths.h"

using namespace r3d_test;

namespace {

// One mesh as r3d_mesh_data gives it. pos and nor have 3 floats a vertex, joints and weights 4
// entries a vertex, idx 3 indices a triangle. verts and tris are the builtin's own counts, not
// worked out from the arrays, so that the tests can hold one against the other.
struct MeshData {
    std::vector<float> pos, nor, weights;
    std::vector<int32_t> joints;
    std::vector<uint32_t> idx;
    int64_t verts = 0, tris = 0;
};

// T must be a 4-byte type: the count is the byte length over 4, and bytes left over are dropped. A
// missing key gives an empty vector, the same as a key with no bytes.
template <class T>
std::vector<T> items(const Value& map, const char* key) {
    const Value* v = map.map_obj()->find(key);
    std::vector<T> out;
    if (!v) return out;
    const auto& b = v->as_bytes();
    out.resize(b.size() / 4);
    std::memcpy(out.data(), b.data(), out.size() * 4);
    return out;
}

// The script must already have set t to a target in this VM. If the result is not a map, the
// MeshData stays empty with zero counts, which the vertex count checks in the tests then catch.
MeshData mesh_data(velth_test::ScriptVm& s, int id) {
    Value d = eval(s, "r3d_mesh_data(t, " + std::to_string(id) + ")");
    MeshData m;
    if (!d.map_obj()) return m;
    m.pos = items<float>(d, "positions");
    m.nor = items<float>(d, "normals");
    m.weights = items<float>(d, "weights");
    m.joints = items<int32_t>(d, "joints");
    m.idx = items<uint32_t>(d, "indices");
    m.verts = d.map_obj()->find("verts")->as_int();
    m.tris = d.map_obj()->find("tris")->as_int();
    return m;
}

// Every edge in exactly two triangles, once in each direction: closed and
// consistently wound.
bool closed(const MeshData& m, std::string& why) {
    // Counts edges by direction. Triangle 0 1 2 adds 0-1, 1-2 and 2-0, so the neighbour across 0-1
    // must add 1-0. A neighbour wound the wrong way adds 0-1 again, giving a count of 2; at a hole
    // 1-0 is missing.
    std::map<std::pair<uint32_t, uint32_t>, int> directed;
    for (size_t k = 0; k + 2 < m.idx.size(); k += 3)
        for (int e = 0; e < 3; ++e) ++directed[{m.idx[k + e], m.idx[k + (e + 1) % 3]}];
    for (const auto& [edge, n] : directed) {
        auto back = directed.find({edge.second, edge.first});
        if (n != 1 || back == directed.end() || back->second != 1) {
            why = "edge " + std::to_string(edge.first) + "-" + std::to_string(edge.second) +
                  " used " + std::to_string(n) + " times";
            return false;
        }
    }
    // An empty mesh has no bad edge, yet does not pass as closed; why stays untouched in that
    // case.
    return !m.idx.empty();
}

// The volume enclosed, positive when the triangles' right-hand normals
// point out of the solid.
double signed_volume(const MeshData& m) {
    // Each triangle adds the signed volume of the tetrahedron it forms with the origin, a . (b x
    // c) / 6. On a closed surface the parts outside the solid cancel, so the origin may lie
    // anywhere. The triangle (1,0,0), (0,1,0), (0,0,1) adds 1/6.
    double v = 0;
    for (size_t k = 0; k + 2 < m.idx.size(); k += 3) {
        const float* a = &m.pos[3 * m.idx[k]];
        const float* b = &m.pos[3 * m.idx[k + 1]];
        const float* c = &m.pos[3 * m.idx[k + 2]];
        v += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
              a[2] * (b[0] * c[1] - b[1] * c[0])) /
             6.0;
    }
    return v;
}

// The share of triangles whose right-hand normal agrees with the vertex
// normals.
double outward_share(const MeshData& m) {
    size_t good = 0, n = 0;
    for (size_t k = 0; k + 2 < m.idx.size(); k += 3, ++n) {
        const float* a = &m.pos[3 * m.idx[k]];
        const float* b = &m.pos[3 * m.idx[k + 1]];
        const float* c = &m.pos[3 * m.idx[k + 2]];
        const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        // The cross product of two edges, not scaled to unit length, since only the sign of the
        // sum below counts.
        const double f[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        // Adding up the three dot products compares the face with the sum of its vertex normals,
        // so one normal that tilts away need not decide it. A triangle without area gives 0 and
        // counts as not agreeing.
        double d = 0;
        for (int v = 0; v < 3; ++v)
            for (int q = 0; q < 3; ++q) d += f[q] * m.nor[3 * m.idx[k + v] + q];
        good += d > 0;
    }
    // With no triangles the share is 0, so an empty mesh fails the lower limits in the tests.
    return n ? static_cast<double>(good) / n : 0;
}

// The port's largest |distance| over the mesh's vertices.
double port_worst(const std::string& json, const MeshData& m) {
    // The port's input is the description on the first line and then one vertex a line.
    std::ostringstream in;
    in << json << '\n';
    // Nine digits carry each float through the text unchanged; the stream's default of six would
    // add rounding errors to the measured distance.
    in.precision(9);
    for (size_t i = 0; i + 2 < m.pos.size(); i += 3)
        in << m.pos[i] << ' ' << m.pos[i + 1] << ' ' << m.pos[i + 2] << '\n';
    const std::string port = std::string(VELTH_SOURCE_DIR) + "/tests/r3d/mesh_port.py";
    auto out = velth_test::run_oracle("/usr/bin/python3 '" + port + "'", in.str());
    EXPECT_TRUE(out) << "the numpy port failed";
    if (!out) return 1e9;
    std::istringstream r(*out);
    size_t n = 0;
    // Output that ends before the second number leaves 1e9 here, which is over the callers' limit.
    double worst = 1e9;
    r >> n >> worst;
    EXPECT_EQ(n, m.pos.size() / 3);
    return worst;
}

// Twelve numbers a bone: three rows of four, with the translation last in each row.
const char* identity = "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0]";

}  // namespace

// A sphere of radius 2 at cell 0.5: closed, every vertex on the sphere,
// normals outward and unit; one bone gives joints (0, 0) and weight 0.5.
TEST(R3dMesh, SphereLiesOnItsRadius) {
    velth_test::ScriptVm s;
    // The closing 0 makes the script's value a plain number. t stays set in the VM, where
    // mesh_data needs it.
    eval(s, std::string("let t = r3d_target(8, 8)\nlet r = r3d_mesh(t, 3, [{kind: \"ellipsoid\", "
                        "c: [0, 0, 0], r: [2, 2, 2]}], {rest: ") +
                identity + ", cell: 0.5})\n0");
    const MeshData m = mesh_data(s, 3);
    ASSERT_GT(m.verts, 100);
    EXPECT_EQ(static_cast<size_t>(m.verts) * 3, m.pos.size());
    EXPECT_EQ(static_cast<size_t>(m.tris) * 3, m.idx.size());
    std::string why;
    EXPECT_TRUE(closed(m, why)) << why;
    // Euler's formula V - E + F = 2, with each edge shared by two triangles and so E = 3F / 2,
    // gives F = 2V - 4. A stray vertex that no triangle uses, or a second closed shell, would
    // break the equation.
    EXPECT_EQ(m.tris, 2 * m.verts - 4);  // a closed surface of genus 0
    double worst_r = 0, worst_n = 0, worst_dir = 0;
    for (int64_t i = 0; i < m.verts; ++i) {
        const float* p = &m.pos[3 * i];
        const float* n = &m.nor[3 * i];
        const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        worst_r = std::max(worst_r, std::fabs(r - 2));
        const double nl = std::sqrt(static_cast<double>(n[0]) * n[0] + n[1] * n[1] + n[2] * n[2]);
        worst_n = std::max(worst_n, std::fabs(nl - 1));
        // On a sphere around the origin the outward normal is p / r, so this is 1 minus the cosine
        // of the angle between the two. The limit of 1e-3 allows about 2.6 degrees.
        worst_dir = std::max(worst_dir, 1 - (p[0] * n[0] + p[1] * n[1] + p[2] * n[2]) / r);
        // Joints and weights have four slots a vertex, hence the step of 4. With one bone the
        // first two slots both name bone 0.
        EXPECT_EQ(m.joints[4 * i], 0);
        EXPECT_EQ(m.joints[4 * i + 1], 0);
        EXPECT_FLOAT_EQ(m.weights[4 * i], 0.5f);
    }
    EXPECT_LE(worst_r, 1e-5);
    EXPECT_LE(worst_n, 1e-5);
    EXPECT_LE(worst_dir, 1e-3);
    EXPECT_GT(outward_share(m), 0.999);
    // The ball's volume is about 33.5. Flat triangles with their corners on the sphere cut inside
    // it, so the mesh encloses a little less; 1.7 allows about 5 percent.
    EXPECT_NEAR(signed_volume(m), 4 / 3.0 * 3.14159265358979 * 8, 1.7);
    std::printf("sphere: %lld vertices, largest |r - 2| %.3g\n", static_cast<long long>(m.verts),
                worst_r);
}

// A capsule, a turned rounded box and two ellipsoids blended across two
// bones: closed, wound outward, their vertices on the port's zero surface.
TEST(R3dMesh, ShapesAreClosedAndOnThePortsSurface) {
    REQUIRE_PYTHON_NUMPY();
    // rest and parts are pasted both into the script and into the port's JSON, so their text must
    // be valid in both: hence the quoted keys and no script variables.
    struct Shape {
        const char* name;
        const char* rest;
        const char* parts;
        double cell;
    };
    // The capsule's bone takes (x, y, z) to (1 - y, 2 + x, 3 + z), so its ends land on (1, 2, 3)
    // and (1, 4, 3). The ellipsoids reach 3 along x from centres at 0 and 5.6; they overlap from
    // 2.6 to 3, with the middle at 2.8.
    const Shape shapes[] = {
        // The bone turns a quarter about z and moves: a and b are bone space.
        {"capsule", "[0, -1, 0, 1, 1, 0, 0, 2, 0, 0, 1, 3]",
         R"([{"kind": "limb", "a": [0, 0, 0], "b": [2, 0, 0], "r0": 0.6}])", 0.2},
        {"cone", "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0]",
         R"([{"kind": "limb", "a": [0, 0, 0], "b": [0.5, 0.4, 2], "r0": 0.8, "r1": 0.3}])", 0.15},
        {"box", "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0]",
         R"([{"kind": "box", "c": [0.5, 0, 0], "r": [1.2, 0.8, 0.6], "round": 0.3, "rot": [30, 20, 10]}])",
         0.15},
        {"two ellipsoids",
         "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 5.6, 0, 1, 0, 0, 0, 0, 1, 0]",
         R"([{"kind": "ellipsoid", "c": [0, 0, 0], "r": [3, 0.9, 0.9]}, )"
         R"({"kind": "ellipsoid", "bone": 1, "c": [0, 0, 0], "r": [3, 0.9, 0.9], "blend": 0.8}])",
         0.1},
    };
    for (const Shape& sh : shapes) {
        velth_test::ScriptVm s;
        const std::string src = std::string("let t = r3d_target(8, 8)\nlet r = r3d_mesh(t, 1, ") +
                                sh.parts + ", {rest: " + sh.rest +
                                ", cell: " + std::to_string(sh.cell) + "})\n0";
        eval(s, src);
        const MeshData m = mesh_data(s, 1);
        ASSERT_GT(m.verts, 50) << sh.name;
        std::string why;
        EXPECT_TRUE(closed(m, why)) << sh.name << ": " << why;
        // closed() accepts a mesh turned wholly inside out; the sign of the volume does not.
        EXPECT_GT(signed_volume(m), 0) << sh.name;
        EXPECT_GT(outward_share(m), 0.98) << sh.name;
        const std::string json =
            std::string("{\"rest\": ") + sh.rest + ", \"parts\": " + sh.parts + "}";
        const double worst = port_worst(json, m);
        // The limit goes with the cell: 0.002 units for the capsule's cell of 0.2.
        EXPECT_LE(worst, sh.cell / 100) << sh.name;
        std::printf("%s: %lld vertices, largest |port distance| %.3g (cell/100 = %.3g)\n", sh.name,
                    static_cast<long long>(m.verts), worst, sh.cell / 100);
        if (std::string(sh.name) == "two ellipsoids") {
            // Far inside bone 0's part the first bone weighs near 1; at the
            // seam (x = 2.8) the two weigh near half each.
            size_t far = 0, seam = 0;
            float far_least = 1;
            double seam_sum = 0;
            for (int64_t i = 0; i < m.verts; ++i) {
                const float x = m.pos[3 * i];
                // Bone 0 may stand in either of the first two slots, so its weight is taken from
                // slot 0 if that names joint 0. If not, slot 1 is taken to be bone 0's.
                const float w0 = m.joints[4 * i] == 0 ? m.weights[4 * i] : m.weights[4 * i + 1];
                if (x < -2.0f) {
                    ++far;
                    far_least = std::min(far_least, w0);
                    EXPECT_GT(w0, 0.95f) << "vertex " << i << " at x " << x;
                }
                if (std::fabs(x - 2.8f) < 0.05f) {
                    ++seam;
                    seam_sum += w0;
                    EXPECT_NEAR(w0, 0.5f, 0.1f) << "vertex " << i << " at x " << x;
                }
            }
            // Without these two the weight checks could pass because no vertex fell in either
            // range.
            EXPECT_GT(far, 20u);
            EXPECT_GT(seam, 10u);
            // max keeps the mean from dividing by zero when no vertex lay at the seam, as a failed
            // EXPECT does not stop the test.
            std::printf("bone 0 weight: at least %.4f over %zu far vertices, mean %.4f over %zu "
                        "at the seam\n",
                        far_least, far, seam_sum / std::max<size_t>(seam, 1), seam);
        }
    }
}

// Colours, the stored empty mesh and the data sizes.
TEST(R3dMesh, ColoursEmptyMeshesAndDataSizes) {
    // The meshes go into one target under different ids. Mesh 6 is cut by a box whose face stands
    // at x = 1.5 - 1 = 0.5; its script counts vertices beyond 0.55, which leaves half a cell of
    // slack at cell 0.1.
    velth_test::ScriptVm s;
    eval(s, std::string("let t = r3d_target(8, 8)\nlet id = ") + identity + "\n0");
    // A lone red part, col2 unset: (1, 0, 0) times the occlusion (1 when
    // exposed).
    eval(s,
         "r3d_mesh(t, 1, [{kind: \"ellipsoid\", c: [0, 0, 0], r: [1, 1, 1], col: 0xFF0000}], "
         "{rest: id, cell: 0.25})\n0");
    Value d = eval(s, "r3d_mesh_data(t, 1)");
    const auto colours = items<float>(d, "colors");
    ASSERT_FALSE(colours.empty());
    for (size_t i = 0; i < colours.size(); i += 3) {
        // Red is the occlusion itself here, so this also says that a lone convex part is nowhere
        // darkened.
        EXPECT_FLOAT_EQ(colours[i], 1.0f);
        EXPECT_EQ(colours[i + 1], 0.0f);
        EXPECT_EQ(colours[i + 2], 0.0f);
    }
    // col to col2 along a limb: blue at a, green at b.
    eval(s,
         "r3d_mesh(t, 2, [{kind: \"limb\", a: [0, 0, 0], b: [0, 0, 4], r0: 0.5, col: 0x0000FF, "
         "col2: 0x00FF00}], {rest: id, cell: 0.25})\n0");
    d = eval(s, "r3d_mesh_data(t, 2)");
    const auto pos = items<float>(d, "positions");
    const auto col = items<float>(d, "colors");
    for (size_t i = 0; i < pos.size(); i += 3) {
        // The limb runs from z = 0 to 4 with radius 0.5, so its surface reaches from -0.5 to 4.5.
        // Vertices below -0.4 or above 4.4 lie on the round ends, past a or b, where the colour
        // must be the end's own without a mix.
        if (pos[i + 2] < -0.4f) {
            EXPECT_NEAR(col[i + 2], 1.0f, 1e-5);
            EXPECT_EQ(col[i + 1], 0.0f);
        }
        if (pos[i + 2] > 4.4f) {
            EXPECT_NEAR(col[i + 1], 1.0f, 1e-5);
            EXPECT_EQ(col[i + 2], 0.0f);
        }
    }
    // A part smaller than a cell may give no vertices: the empty mesh is
    // stored and reads back empty.
    EXPECT_EQ(outcome(s,
                      "let m = r3d_mesh(t, 4, [{kind: \"ellipsoid\", c: [0.5, 0.5, 0.5], r: "
                      "[0.05, 0.05, 0.05]}], {rest: id, cell: 8})\n[m.verts, m.tris]"),
              "[0, 0]");
    // Mesh 4 is stored, so reading it is no error; an id that was not stored gives "no mesh", as
    // in Refusals.
    EXPECT_EQ(
        outcome(s, "let e = r3d_mesh_data(t, 4)\n[e.verts, len(e.positions), len(e.indices)]"),
        "[0, 0, 0]");
    // n vertices: 12 n bytes of positions, 16 n of joints and weights.
    EXPECT_EQ(outcome(s,
                      "let q = r3d_mesh_data(t, 1)\n[len(q.positions) == 12 * q.verts, "
                      "len(q.joints) == 16 * q.verts, len(q.weights) == 16 * q.verts, "
                      "len(q.mats) == 8 * q.verts, len(q.indices) == 12 * q.tris]"),
              "[true, true, true, true, true]");
    // "carve" as a number does not carve: the part alone still meshes.
    EXPECT_EQ(outcome(s,
                      "r3d_mesh(t, 5, [{kind: \"ellipsoid\", c: [0, 0, 0], r: [1, 1, 1], carve: "
                      "1}], {rest: id, cell: 0.5}).verts > 0"),
              "true");
    // A carving part cuts the solid: the cut sphere has fewer outer
    // vertices beyond x = 0.5.
    EXPECT_EQ(outcome(s,
                      "r3d_mesh(t, 6, [{kind: \"ellipsoid\", c: [0, 0, 0], r: [1, 1, 1]}, "
                      "{kind: \"box\", c: [1.5, 0, 0], r: [1, 2, 2], carve: true, blend: 0}], "
                      "{rest: id, cell: 0.1})\nlet p = r3d_mesh_data(t, 6).positions\n"
                      "let beyond = 0\nfor i in range(len(p) / 12) { if bytes_get(p, 12 * i, "
                      "\"f32le\") > 0.55 { beyond = beyond + 1 } }\nbeyond"),
              "0");
}

// Every row of the builtins' failure handling, and the refusals of an
// all-carving list and of grids too large to count.
TEST(R3dMesh, Refusals) {
    velth_test::ScriptVm s;
    // These globals serve the scripts below. many(65) makes 65 identity matrices, 780 numbers, one
    // bone over the limit.
    eval(s, std::string("let t = r3d_target(8, 8)\nlet id = ") + identity +
                "\nlet e = {kind: \"ellipsoid\", c: [0, 0, 0], r: [1, 1, 1]}\n"
                "fn many(n) {\n  let out = []\n  for i in range(n) { out = out + id }\n  return "
                "out\n}\n0");
    // A part's bone is checked before its kind: kind "nope" with bone -1 is refused for the bone.
    // In the size rows r is half the box and the cell 0.05: 100 gives 4000 cells an axis, 6.4e10
    // in all; 3e5 gives 1.2e7 an axis, whose cube of 1.7e21 is over 2^64; 1e12 gives 4e13 on one
    // axis, over 2^32. The accepted rows use id 1 repeatedly, so a stored mesh may be replaced.
    const Case cases[] = {
        {"r3d_mesh(5, 1, [e], {rest: id})",
         "error: r3d_mesh() wants an r3d target (r3d_target) as its first argument, got a int"},
        {"r3d_mesh(t, \"a\", [e], {rest: id})", "error: r3d_mesh() wants a number, got a string"},
        {"r3d_mesh(t, 1, e, {rest: id})", "error: r3d_mesh() wants a list, got a map"},
        {"r3d_mesh(t, 1, [e], [])",
         "error: r3d_mesh(): the fourth argument wants a map {rest, cell}"},
        {"r3d_mesh(t, 1, [e], {rest: id, cell: 0.049})",
         "error: r3d_mesh(): cell wants 0.05..8 units"},
        {"r3d_mesh(t, 1, [e], {rest: id, cell: 8.01})",
         "error: r3d_mesh(): cell wants 0.05..8 units"},
        {"r3d_mesh(t, 1, [e], {cell: 1})",
         "error: r3d_mesh(): rest wants the bones' rest matrices, 12 numbers a bone"},
        {"r3d_mesh(t, 1, [e], {rest: []})",
         "error: r3d_mesh(): rest wants the bones' rest matrices, 12 numbers a bone"},
        {"r3d_mesh(t, 1, [e], {rest: id + [0]})",
         "error: r3d_mesh(): rest wants the bones' rest matrices, 12 numbers a bone"},
        {"r3d_mesh(t, 1, [e], {rest: 5})",
         "error: r3d_mesh(): rest wants the bones' rest matrices, 12 numbers a bone"},
        {"r3d_mesh(t, 1, [e], {rest: many(65)})", "error: r3d_mesh(): at most 64 bones"},
        {"r3d_mesh(t, 1, [e], {rest: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, \"x\"]})",
         "error: r3d_mesh(): rest wants numbers"},
        {"r3d_mesh(t, 1, [e, 3], {rest: id})", "error: r3d_mesh(): part 1 is not a map"},
        {"r3d_mesh(t, 1, [{kind: \"ellipsoid\", bone: 1, c: [0, 0, 0], r: [1, 1, 1]}], {rest: id})",
         "error: r3d_mesh(): part 0's bone 1 has no rest matrix"},
        {"r3d_mesh(t, 1, [{kind: \"nope\", bone: -1}], {rest: id})",
         "error: r3d_mesh(): part 0's bone -1 has no rest matrix"},
        {"r3d_mesh(t, 1, [{kind: \"limb\", a: [0, 0, 0], r0: 1}], {rest: id})",
         "error: r3d_mesh(): limb part 0 needs a, b and r0"},
        {"r3d_mesh(t, 1, [{kind: \"limb\", a: [0, 0, 0], b: [1, 0, 0], r0: \"x\"}], {rest: id})",
         "error: r3d_mesh(): limb part 0 needs a, b and r0"},
        {"r3d_mesh(t, 1, [e, {kind: \"box\", c: [0, 0, 0]}], {rest: id})",
         "error: r3d_mesh(): box part 1 needs c and r"},
        {"r3d_mesh(t, 1, [{kind: \"ellipsoid\", r: [1, 1, 1]}], {rest: id})",
         "error: r3d_mesh(): ellipsoid part 0 needs c and r"},
        {"r3d_mesh(t, 1, [{kind: \"limb\", a: [0, 0], b: [1, 0, 0], r0: 1}], {rest: id})",
         "error: r3d_mesh(): part 0's a wants a list of 3 numbers"},
        {"r3d_mesh(t, 1, [{kind: \"box\", c: [0, 0, 0], r: [1, \"y\", 1]}], {rest: id})",
         "error: r3d_mesh(): part 0's r wants numbers"},
        {"r3d_mesh(t, 1, [{kind: \"box\", c: [0, 0, 0], r: [1, 1, 1], rot: 5}], {rest: id})",
         "error: r3d_mesh(): part 0's rot wants a list of 3 numbers"},
        {"r3d_mesh(t, 1, [{kind: \"cone\"}], {rest: id})",
         "error: r3d_mesh(): part 0's kind is \"cone\": limb, ellipsoid or box"},
        {"r3d_mesh(t, 1, [{c: [0, 0, 0]}], {rest: id})",
         "error: r3d_mesh(): part 0's kind is \"\": limb, ellipsoid or box"},
        {"r3d_mesh(t, 1, [], {rest: id})", "error: r3d_mesh(): no parts"},
        {"r3d_mesh(t, 1, [{kind: \"box\", c: [0, 0, 0], r: [100, 100, 100]}], {rest: id, cell: "
         "0.05})",
         "error: r3d_mesh(): too fine a cell for the model's size"},
        // Dimensions whose product wraps 64 bits, and one beyond 32 bits.
        {"r3d_mesh(t, 1, [{kind: \"box\", c: [0, 0, 0], r: [3e5, 3e5, 3e5]}], {rest: id, cell: "
         "0.05})",
         "error: r3d_mesh(): too fine a cell for the model's size"},
        {"r3d_mesh(t, 1, [{kind: \"box\", c: [0, 0, 0], r: [1e12, 1, 1]}], {rest: id, cell: 0.05})",
         "error: r3d_mesh(): too fine a cell for the model's size"},
        {"r3d_mesh(t, 1, [{kind: \"box\", c: [0, 0, 0], r: [1, 1, 1], carve: true}, {kind: "
         "\"limb\", a: [0, 0, 0], b: [1, 0, 0], r0: 1, carve: true}], {rest: id})",
         "error: r3d_mesh(): every part carves; nothing is left to mesh"},
        {"r3d_mesh_data(t, 99)", "error: r3d_mesh_data(): no mesh 99"},
        {"r3d_mesh_data(t, \"a\")", "error: r3d_mesh_data() wants a number, got a string"},
        // Accepted: both cell limits, a cell that is not a number (1.0), bone
        // 0.9 (bone 0), a limb of coinciding ends, a flat ellipsoid.
        {"r3d_mesh(t, 1, [e], {rest: id, cell: 0.05}).verts > 0", "true"},
        {"r3d_mesh(t, 1, [e], {rest: id, cell: 8}).tris >= 0", "true"},
        {"r3d_mesh(t, 1, [e], {rest: id, cell: \"x\"}).verts == r3d_mesh(t, 2, [e], {rest: id, "
         "cell: 1}).verts",
         "true"},
        {"r3d_mesh(t, 1, [{kind: \"ellipsoid\", bone: 0.9, c: [0, 0, 0], r: [1, 1, 1]}], {rest: "
         "id}).verts > 0",
         "true"},
        {"r3d_mesh(t, 1, [{kind: \"limb\", a: [1, 1, 1], b: [1, 1, 1], r0: 1}], {rest: id, cell: "
         "0.5}).verts > 0",
         "true"},
        {"r3d_mesh(t, 1, [{kind: \"ellipsoid\", c: [0, 0, 0], r: [0, 1, 1]}], {rest: id, cell: "
         "0.1}).verts > 0",
         "true"},
    };
    expect_cases(s, cases);
    // A refused call stores nothing.
    EXPECT_EQ(outcome(s, "r3d_mesh(t, 77, [e], {rest: id, cell: 9})\nr3d_mesh_data(t, 77)"),
              "error: r3d_mesh(): cell wants 0.05..8 units");
    // This needs a second script, as the error in the first one ended it before its r3d_mesh_data
    // call.
    EXPECT_EQ(outcome(s, "r3d_mesh_data(t, 77)"), "error: r3d_mesh_data(): no mesh 77");
}
