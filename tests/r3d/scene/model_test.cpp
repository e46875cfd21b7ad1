// r3d_model, r3d_model_drop and r3d_anim: every failure in its order, the
// completed model (weights, normals, bounds, tangents), the sampler's time
// mapping and interpolations, and the matrix routines drawing relies on.
#include "r3d/scene/model.h"

#include <cmath>

#include "r3d/scene/anim.h"
#include "r3d/scene/part_kernel.h"
#include "r3d/r3d_call.h"

using namespace r3d_test;

namespace {

// Model arrays cross into r3d_model as raw little-endian bytes, so f32s and u32s pack script lists
// into them. P is one triangle of 3 vertices in 36 bytes, which fixes the sizes the cases play
// against: 24 bytes for uvs or mats, 36 for normals or colors, 48 for tangents. Both targets hold
// texture 1 and no other id, so 3, 7 and 9 are unknown. IB is two identity matrices, the 128 bytes
// that the two joints of one() need.
const char* kPrelude = R"(
fn f32s(xs) {
  let b = bytes(len(xs) * 4)
  for i in range(len(xs)) {
    bytes_set(b, i * 4, "f32le", xs[i])
  }
  return b
}
fn u32s(xs) {
  let b = bytes(len(xs) * 4)
  for i in range(len(xs)) {
    bytes_set(b, i * 4, "u32le", xs[i])
  }
  return b
}
let T = r3d_target(8, 8)
let H = r3d_target(8, 8, {hdr: true})
r3d_texture_rgba(T, 1, 2, 2, bytes(16))
r3d_texture_rgba(H, 1, 2, 2, bytes(16))
let P = f32s([0, 0, 0, 1, 0, 0, 0, 1, 0])
let ID = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]
let IB = f32s(ID + ID)
let J = u32s([0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0])
let W = f32s([1, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0])
fn one(prim) {
  return {nodes: [{}, {parent: 0}], joints: [0, 1], inv_bind: IB, prims: [prim]}
}
1
)";

// The script globals live in the VM passed in. Each test makes its own, so a model stored in T or
// H by one test is not there for the next.
void prelude(velth_test::ScriptVm& s) {
    eval(s, kPrelude);
}

}  // namespace

// Each r3d_model row is refused, and several rows break more than one rule to pin which is
// reported first. A spec with joints but neither inv_bind nor prims is told about inv_bind, so the
// joints are checked before the prims. Moving a check in r3d_model can therefore change the
// message a row expects even when the same specs are still refused.
TEST(R3dModel, Failures) {
    velth_test::ScriptVm s;
    prelude(s);
    // Sizes and ids sit just past their limits: 63 bytes where a matrix takes 64, index 3 for
    // vertices 0 to 2, joint 2 of 2. The large ids catch narrowing before the range check: parent
    // 4294967296 would become 0 if cut to 32 bits, and joint 4294967295 would become -1 as a
    // signed 32-bit number. In the first cycle row node 0 is a proper root while nodes 1 and 2
    // name each other, so finding one root is not enough to accept a hierarchy.
    const Case cases[] = {
        {"r3d_model(1, 0, {})",
         "error: r3d_model() wants an r3d target (r3d_target) as its first argument, got a int"},
        {"r3d_model(T, \"a\", {})", "error: r3d_model() wants a number, got a string"},
        {"r3d_model(T, 0, [])",
         "error: r3d_model(): the spec wants a map {nodes, joints, inv_bind, prims, up, scale}"},
        {"r3d_model(T, 0, {prims: []})",
         "error: r3d_model(): nodes wants a list of {parent, t, r, s}"},
        {"r3d_model(T, 0, {nodes: [], prims: []})",
         "error: r3d_model(): nodes wants a list of {parent, t, r, s}"},
        {"r3d_model(T, 0, {nodes: [1], prims: []})", "error: r3d_model(): each node is a map"},
        {"r3d_model(T, 0, {nodes: [{t: [1, 2]}], prims: []})",
         "error: r3d_model(): a node's t wants 3 numbers"},
        {"r3d_model(T, 0, {nodes: [{r: [0, 0, 0, \"1\"]}], prims: []})",
         "error: r3d_model(): a node's r wants 4 numbers (a quaternion x y z w)"},
        {"r3d_model(T, 0, {nodes: [{s: 1}], prims: []})",
         "error: r3d_model(): a node's s wants 3 numbers"},
        {"r3d_model(T, 0, {nodes: [{parent: 1}], prims: []})",
         "error: r3d_model(): a node's parent is out of range"},
        {"r3d_model(T, 0, {nodes: [{parent: -2}], prims: []})",
         "error: r3d_model(): a node's parent is out of range"},
        {"r3d_model(T, 0, {nodes: [{parent: 4294967296}], prims: []})",
         "error: r3d_model(): a node's parent is out of range"},
        {"r3d_model(T, 0, {nodes: [{}, {parent: 2}, {parent: 1}], prims: []})",
         "error: r3d_model(): the nodes' parents form a cycle"},
        {"r3d_model(T, 0, {nodes: [{parent: 0}], prims: []})",
         "error: r3d_model(): the nodes' parents form a cycle"},
        {"r3d_model(T, 0, {nodes: [{}], joints: [1], prims: []})",
         "error: r3d_model(): joints wants node ids"},
        {"r3d_model(T, 0, {nodes: [{}], joints: [\"0\"], prims: []})",
         "error: r3d_model(): joints wants node ids"},
        {"r3d_model(T, 0, {nodes: [{}], joints: [0], inv_bind: bytes(63), prims: []})",
         "error: r3d_model(): inv_bind wants a 4x4 float32 matrix a joint"},
        {"r3d_model(T, 0, {nodes: [{}], joints: [0]})",
         "error: r3d_model(): inv_bind wants a 4x4 float32 matrix a joint"},
        {"r3d_model(T, 0, {nodes: [{}]})", "error: r3d_model(): prims wants a list"},
        {"r3d_model(T, 0, {nodes: [{}], prims: [1]})", "error: r3d_model(): prim 0 is not a map"},
        {"r3d_model(T, 0, {nodes: [{}], prims: [{positions: P}, {positions: P, node: 1}]})",
         "error: r3d_model(): prim 1's node is out of range"},
        {"r3d_model(T, 0, {nodes: [{}], prims: [{positions: P, tex: 7}]})",
         "error: r3d_model(): prim 0 names texture 7, which was not given"},
        {"r3d_model(T, 0, {nodes: [{}], prims: [{positions: P, detail: [1, 2]}]})",
         "error: r3d_model(): prim 0 has a detail but no tex"},
        {"r3d_model(T, 0, {nodes: [{}], prims: [{positions: P, tex: 1, detail: [1, 0]}]})",
         "error: r3d_model(): prim 0's detail wants [texture id, repeats across tex > 0]"},
        {"r3d_model(T, 0, {nodes: [{}], prims: [{positions: P, tex: 1, detail: [3, 2]}]})",
         "error: r3d_model(): prim 0's detail names texture 3, which was not given"},
        {"r3d_model(T, 0, {nodes: [{}], prims: [{positions: P, color: [1, 1, 1]}]})",
         "error: r3d_model(): prim 0's color wants 4 numbers"},
        {"r3d_model(T, 0, {nodes: [{}], prims: [{}]})",
         "error: r3d_model(): prim 0 needs positions (float32 xyz)"},
        {"r3d_model(T, 0, {nodes: [{}], prims: [{positions: bytes(13)}]})",
         "error: r3d_model(): prim 0 needs positions (float32 xyz)"},
        {"r3d_model(T, 0, {nodes: [{}], prims: [{positions: P, normals: bytes(24)}]})",
         "error: r3d_model(): prim 0's normals are not one a vertex"},
        {"r3d_model(T, 0, {nodes: [{}], prims: [{positions: P, uvs: bytes(12)}]})",
         "error: r3d_model(): prim 0's uvs are not one a vertex"},
        {"r3d_model(T, 0, one({positions: P, skinned: true, joints: J}))",
         "error: r3d_model(): prim 0 is skinned but lacks joints and weights (4 a vertex) or the "
         "model its joints"},
        {"r3d_model(T, 0, {nodes: [{}], prims: [{positions: P, skinned: 1, joints: J, weights: "
         "W}]})",
         "error: r3d_model(): prim 0 is skinned but lacks joints and weights (4 a vertex) or the "
         "model its joints"},
        {"r3d_model(T, 0, {nodes: [{}], prims: [{positions: P, colors: bytes(12)}]})",
         "error: r3d_model(): prim 0's colors are not one a vertex (float32 r g b)"},
        {"r3d_model(T, 0, {nodes: [{}], prims: [{positions: P, mats: bytes(12)}]})",
         "error: r3d_model(): prim 0's mats are not one a vertex (float32 shine glow)"},
        {"r3d_model(T, 0, {nodes: [{}], prims: [{positions: P, material: {}}]})",
         "error: r3d_model(): prim 0's material wants an hdr target (r3d_target's {hdr: true})"},
        {"r3d_model(H, 0, {nodes: [{}], prims: [{positions: P, material: 1}]})",
         "error: r3d_model(): prim 0's material wants a map"},
        {"r3d_model(H, 0, {nodes: [{}], prims: [{positions: P, material: {}, color: [1, 1, 1, "
         "1]}]})",
         "error: r3d_model(): prim 0 has a material and a color: the material's base_color is its "
         "colour"},
        {"r3d_model(H, 0, {nodes: [{}], prims: [{positions: P, material: {}, mats: bytes(24)}]})",
         "error: r3d_model(): prim 0 has a material and mats: the material's roughness and "
         "metallic say how it shines"},
        {"r3d_model(H, 0, {nodes: [{}], prims: [{positions: P, material: {shiny: 1}}]})",
         "error: r3d_model(): prim 0's material has no field shiny (base_color, metallic, "
         "roughness, mr_tex, "
         "normal_tex, normal_scale, occlusion_tex, occlusion_strength, emissive, emissive_tex)"},
        {"r3d_model(H, 0, {nodes: [{}], prims: [{positions: P, material: {base_color: [1, 1, "
         "1]}}]})",
         "error: r3d_model(): prim 0's material.base_color wants 4 numbers"},
        {"r3d_model(H, 0, {nodes: [{}], prims: [{positions: P, material: {emissive: [1, -1, "
         "0]}}]})",
         "error: r3d_model(): prim 0's material.emissive wants numbers 0 or above"},
        {"r3d_model(H, 0, {nodes: [{}], prims: [{positions: P, material: {roughness: 1.5}}]})",
         "error: r3d_model(): prim 0's material.roughness wants a number from 0 to 1"},
        {"r3d_model(H, 0, {nodes: [{}], prims: [{positions: P, material: {metallic: \"1\"}}]})",
         "error: r3d_model(): prim 0's material.metallic wants a number from 0 to 1"},
        {"r3d_model(H, 0, {nodes: [{}], prims: [{positions: P, material: {normal_scale: \"x\"}}]})",
         "error: r3d_model(): prim 0's material.normal_scale wants a number"},
        {"r3d_model(H, 0, {nodes: [{}], prims: [{positions: P, material: {mr_tex: \"1\"}}]})",
         "error: r3d_model(): prim 0's material.mr_tex wants a texture id"},
        {"r3d_model(H, 0, {nodes: [{}], prims: [{positions: P, material: {emissive_tex: 9}}]})",
         "error: r3d_model(): prim 0's material.emissive_tex names texture 9, which was not given"},
        {"r3d_model(H, 0, {nodes: [{}], prims: [{positions: P, material: {normal_tex: 1}}]})",
         "error: r3d_model(): prim 0's material.normal_tex wants uvs"},
        {"r3d_model(T, 0, {nodes: [{}], prims: [{positions: P, tangents: bytes(48)}]})",
         "error: r3d_model(): prim 0's tangents want a material"},
        {"r3d_model(H, 0, {nodes: [{}], prims: [{positions: P, material: {}, tangents: "
         "bytes(32)}]})",
         "error: r3d_model(): prim 0's tangents are not one a vertex (float32 x y z w)"},
        {"r3d_model(T, 0, one({positions: P, skinned: true, joints: u32s([0, 0, 0, 0, 0, 0, 0, 0, "
         "2, 0, 0, 0]), "
         "weights: W}))",
         "error: r3d_model(): prim 0 names joint 2 of 2"},
        {"r3d_model(T, 0, one({positions: P, skinned: true, joints: u32s([0, 0, 0, 0, 0, 0, 0, 0, "
         "4294967295, 0, 0, "
         "0]), weights: W}))",
         "error: r3d_model(): prim 0 names joint 4294967295 of 2"},
        {"r3d_model(T, 0, {nodes: [{}], prims: [{positions: P, indices: bytes(8)}]})",
         "error: r3d_model(): prim 0's indices are not whole triangles"},
        {"r3d_model(T, 0, {nodes: [{}], prims: [{positions: P, indices: u32s([0, 1, 3])}]})",
         "error: r3d_model(): prim 0 has an index past its vertices"},
        {"r3d_model(T, 0, {nodes: [{}], prims: [{positions: f32s([0, 0, 0, 1, 1, 1])}]})",
         "error: r3d_model(): prim 0 has no indices and not whole triangles"},
        // A failure leaves the table as it was.
        {"r3d_model_drop(T, 0)", "false"},
        {"r3d_model_drop(T, [])", "error: r3d_model_drop() wants a number, got a list"},
    };
    // The rows share one VM and their order matters: the drop of id 0 near the end gives false
    // only if none of the refused specs before it was stored.
    expect_cases(s, cases);
}

// The returned map is checked first, then the stored data. Height is the greatest z after the up
// axis, scale and nodes are applied, and radius is the reach from the z axis. With scale 2 and y
// up, P's corner (1, 0, 0) lands at (0, 2, 0) and (0, 1, 0) at (0, 0, 2), so both are 2.
TEST(R3dModel, BuildsAndCompletes) {
    velth_test::ScriptVm s;
    prelude(s);
    // Only a lower-case "y" or no up at all turns the axes. With "Y" the points at z = 3 stay
    // there and give height 3, where a turn would have given 1. Height starts from 0, so a
    // triangle lying at z = -3 reports 0.0 and not a negative number. The two drop rows depend on
    // the earlier rows having left a model at id 1.
    const Case cases[] = {
        {"r3d_model(T, 1, {nodes: [{}], prims: []})",
         "{nodes: 1, joints: 0, tris: 0, height: 0.0, radius: 0.0}"},
        {"r3d_model(T, 1, {nodes: [{}], prims: [{positions: bytes(0)}]})",
         "{nodes: 1, joints: 0, tris: 0, height: 0.0, radius: 0.0}"},
        // Y up: (x, y, z) lands at (s z, s x, s y); any other up keeps the axes.
        {"r3d_model(T, 1, {nodes: [{}], scale: 2, prims: [{positions: P}]})",
         "{nodes: 1, joints: 0, tris: 1, height: 2.0, radius: 2.0}"},
        {"r3d_model(T, 1, {nodes: [{}], up: \"Y\", prims: [{positions: f32s([0, 0, 3, 1, 0, 3, 0, "
         "1, 3])}]})",
         "{nodes: 1, joints: 0, tris: 1, height: 3.0, radius: 1.0}"},
        {"r3d_model(T, 1, {nodes: [{}], up: \"z\", prims: [{positions: f32s([0, 0, -3, 1, 0, -3, "
         "0, 1, -3])}]})",
         "{nodes: 1, joints: 0, tris: 1, height: 0.0, radius: 1.0}"},
        // A non-number parent is a root; node transforms place unskinned prims.
        {"r3d_model(T, 1, {nodes: [{parent: \"a\", t: [0, 0, 5]}], up: 0, prims: [{positions: "
         "P}]})",
         "{nodes: 1, joints: 0, tris: 1, height: 5.0, radius: 1.0}"},
        // Skinned vertices sit where their first joint puts them: joint 1
        // lifts by 4 through its node, its inverse bind by -1.
        {"r3d_model(T, 1, {nodes: [{}, {parent: 0, t: [0, 0, 4]}], up: 0, joints: [0, 1], "
         "inv_bind: f32s(ID + [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 1]), "
         "prims: [{positions: P, skinned: true, joints: u32s([1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, "
         "0]), weights: W}]})",
         "{nodes: 2, joints: 2, tris: 1, height: 3.0, radius: 1.0}"},
        {"r3d_model(H, 1, {nodes: [{}], prims: [{positions: P, material: {}, tangents: "
         "bytes(48)}]})",
         "{nodes: 1, joints: 0, tris: 1, height: 1.0, radius: 1.0}"},
        {"r3d_model(T, 2, {nodes: many, joints: range(255), inv_bind: bytes(64 * 255), prims: "
         "[]}).joints",
         "255"},
        {"r3d_model(T, 2, {nodes: many, joints: range(256), inv_bind: bytes(64 * 256), prims: []})",
         "error: r3d_model(): at most 255 joints"},
        {"r3d_model_drop(T, 1)", "true"},
        {"r3d_model_drop(T, 1)", "false"},
    };
    // The joint limit rows need 256 real nodes: with fewer, range(256) would name nodes that do
    // not exist and could be refused for that instead of for the count. The list has to be made
    // before the cases run.
    eval(s, "let many = []\nfor i in range(256) { many = push(many, {}) }\n1");
    expect_cases(s, cases);
    // Looks the id up in T's table afresh on each call, so it sees a replaced model; at() throws
    // for an id that is not there.
    auto model = [&](int64_t id) { return target_of(s, "T")->models.at(id); };
    // Weights 2 2 0 0 become halves, 0 0 0 0 stay; normals come from the
    // faces; bounds hold every vertex.
    eval(s, "r3d_model(T, 3, one({positions: P, skinned: true, joints: J, weights: W}))");
    // v, and p below, refer into the model held by T's table, so id 3 must not be replaced or
    // dropped while they are in use.
    const auto& v = model(3)->prims[0].vertices;
    // Vertex 1 came in with weights 2 and 2; dividing by their sum of 4 gives 0.5 each.
    EXPECT_EQ(v[1].weights[0], 0.5f);
    EXPECT_EQ(v[1].weights[1], 0.5f);
    // A sum of 0 must skip the division, since 0 / 0 would put NaN into the vertex.
    EXPECT_EQ(v[2].weights[0], 0.0f);
    // The stored vertices keep the axes they were given in, although the default is y up: edges
    // (1, 0, 0) and (0, 1, 0) give a normal along +z. Turning the axes while storing would have
    // put it on x.
    EXPECT_EQ(v[0].normal[2], 1.0f);
    // Without a colors array a vertex is white, so that it leaves the other colours as they are
    // when multiplied in.
    EXPECT_EQ(v[0].color[0], 1.0f);
    // The bounds are in the same unturned axes as the vertices.
    const auto& p = model(3)->prims[0];
    // The middle of the triangle's extent from 0 to 1 in x; the mean of the three vertices would
    // give 1/3.
    EXPECT_DOUBLE_EQ(p.centre[0], 0.5);
    // From the centre (0.5, 0.5, 0) every corner is sqrt(0.5) away. The small factor and addend
    // widen the sphere so that rounding cannot leave a vertex outside it. The tolerance of 1e-12
    // is far below that margin of about 1.7e-6, so the margin itself is tested.
    EXPECT_NEAR(p.radius, std::sqrt(0.5) * 1.000001 + 1e-6, 1e-12);
    // Tangents: computed along +u for a normal map; kept only with one.
    eval(s,
         "r3d_model(H, 4, {nodes: [{}], prims: [{positions: P, uvs: f32s([0, 0, 1, 0, 0, 1]), "
         "material: {normal_tex: 1}}, {positions: P, material: {}, tangents: bytes(48)}]})");
    // Taken from H, since a material is refused on a target that is not hdr.
    const auto& hm = *target_of(s, "H")->models.at(4);
    // Three vertices of four floats: x, y, z and the sign.
    ASSERT_EQ(hm.prims[0].tangents.size(), 12u);
    // u grows from 0 to 1 along the edge from (0, 0, 0) to (1, 0, 0), so the tangent is +x. With
    // the normal along +z, n x t is +y, which is also the way v grows here, and the sign stored
    // for that case is -1.
    EXPECT_EQ(hm.prims[0].tangents[0], 1.0f);
    // The sign says the bitangent runs along n x t.
    EXPECT_EQ(hm.prims[0].tangents[3], -1.0f);
    // This primitive's 48 bytes have the right size and are accepted, but its material has no
    // normal_tex, so nothing would read them.
    EXPECT_TRUE(hm.prims[1].tangents.empty());
    // Replacing an id leaves one model, the second.
    eval(
        s,
        "r3d_model(T, 5, {nodes: [{}], prims: []})\nr3d_model(T, 5, {nodes: [{}, {}], prims: []})");
    // The first spec had one node and the second two, so the count tells which one is stored.
    EXPECT_EQ(model(5)->nodes.size(), 2u);
}

// A clip's duration is its last key time but at least 0: keys at -3 and -1 give 0.0, as does a
// clip without channels.
TEST(R3dAnim, FailuresAndDurations) {
    velth_test::ScriptVm s;
    prelude(s);
    // Two nodes make node 2 the first one out of range. No primitives are needed, because channels
    // name only nodes.
    eval(s, "r3d_model(T, 1, {nodes: [{}, {parent: 0}], prims: []})");
    // A key takes 4 values for a rotation and 3 for a translation or scale, and CUBICSPLINE
    // triples that. Two rotation keys thus need 8 floats (32 bytes), or 24 floats (96 bytes) as a
    // cubic: the same 32 bytes pass as "step" and fail as CUBICSPLINE.
    const Case cases[] = {
        {"r3d_anim(T, 1, \"a\", [])", "error: r3d_anim() wants a number, got a string"},
        {"r3d_anim(T, 1, 0, {})", "error: r3d_anim() wants a list, got a map"},
        {"r3d_anim(T, 9, 0, [])", "error: r3d_anim(): no model 9"},
        {"r3d_anim(T, 1, 0, [1])", "error: r3d_anim(): channel 0 is not a map"},
        {"r3d_anim(T, 1, 0, [{path: \"scale\"}])",
         "error: r3d_anim(): channel 0's node is out of range"},
        {"r3d_anim(T, 1, 0, [{node: 2, path: \"scale\"}])",
         "error: r3d_anim(): channel 0's node is out of range"},
        {"r3d_anim(T, 1, 0, [{node: 1, path: \"weights\"}])",
         "error: r3d_anim(): channel 0's path \"weights\" (translation, rotation or scale)"},
        {"r3d_anim(T, 1, 0, [{node: 1, path: \"Scale\"}])",
         "error: r3d_anim(): channel 0's path \"Scale\" (translation, rotation or scale)"},
        {"r3d_anim(T, 1, 0, [{node: 1, path: \"scale\", times: bytes(4)}])",
         "error: r3d_anim(): channel 0 needs times and vals (float32 bytes)"},
        {"r3d_anim(T, 1, 0, [{node: 1, path: \"scale\", times: bytes(5), vals: bytes(12)}])",
         "error: r3d_anim(): channel 0 needs times and vals (float32 bytes)"},
        {"r3d_anim(T, 1, 0, [{node: 1, path: \"rotation\", times: f32s([0, 1]), vals: bytes(28)}])",
         "error: r3d_anim(): channel 0 has 7 values for 2 keys"},
        {"r3d_anim(T, 1, 0, [{node: 1, path: \"rotation\", interp: \"CUBICSPLINE\", times: "
         "f32s([0, 1]), "
         "vals: bytes(32)}])",
         "error: r3d_anim(): channel 0 has 8 values for 2 keys"},
        {"r3d_anim(T, 1, 0, [{node: 1, path: \"rotation\", interp: \"CUBICSPLINE\", times: "
         "f32s([0, 1]), "
         "vals: bytes(96)}])",
         "1.0"},
        {"r3d_anim(T, 1, 0, [{node: 1, path: \"rotation\", interp: \"step\", times: f32s([0, 1]), "
         "vals: bytes(32)}])",
         "1.0"},
        {"r3d_anim(T, 1, 0, [])", "0.0"},
        {"r3d_anim(T, 1, 0, [{node: 0, path: \"scale\", times: f32s([0, 1, 2.5]), vals: "
         "bytes(36)}])",
         "2.5"},
        {"r3d_anim(T, 1, 0, [{node: 0, path: \"scale\", times: f32s([-3, -1]), vals: bytes(24)}])",
         "0.0"},
        {"r3d_anim(T, 1, -4, [])", "0.0"},
    };
    expect_cases(s, cases);
    // m is taken here and read again after the next r3d_anim call, so the test relies on r3d_anim
    // adding to the stored model in place and not putting a new one in the table.
    const auto& m = *target_of(s, "T")->models.at(1);
    // Several rows stored animation 0 and the last of them had one channel. Storing an id again
    // replaces its channels; appending would have left more than one.
    EXPECT_EQ(m.animations.at(0).size(), 1u);
    EXPECT_EQ(find_anim(m, -4), nullptr);  // stored, never played
    // A fractional id is cut down to 0. Rounding would ask for animation 1, which this model does
    // not have, and give null.
    EXPECT_NE(find_anim(m, 0.7), nullptr);
    // "step" in lower case is LINEAR.
    eval(s,
         "r3d_anim(T, 1, 2, [{node: 1, path: \"rotation\", interp: \"step\", times: f32s([0, 1]), "
         "vals: bytes(32)}])");
    // Code 0 is LINEAR. An unknown interp falls back to it silently, unlike an unknown path such
    // as "Scale", which is refused.
    EXPECT_EQ(m.animations.at(2)[0].interpolation, 0);
}

// Works on the C++ functions directly, without script or target, so the count checks of r3d_anim
// do not apply and each channel's values must be given in the right number by hand.
TEST(R3dAnim, Sampling) {
    // No r3d_model call makes this model, so its node list and order are set by hand.
    R3dModel model;
    model.nodes.resize(1);
    model.order = {0};
    // path is 0 for translation, 1 for rotation and 2 for scale; interp is 0 for LINEAR, 1 for
    // STEP and 2 for CUBICSPLINE.
    auto channel = [](int path, int interp, std::vector<float> times, std::vector<float> vals) {
        AnimChannel c;
        c.path = path;
        c.interpolation = interp;
        c.times = std::move(times);
        c.values = std::move(vals);
        return c;
    };
    // Time mapping: held clamps, looping wraps negative times too.
    model.animations[0] = {channel(0, 0, {0, 2}, {0, 0, 0, 2, 0, 0})};
    // Starts empty and is reused for all rows: apply_anim has to size it to the model's nodes
    // before pose[0] can be read.
    std::vector<ModelNode> pose;
    // The clip moves x from 0 to 2 over 2 seconds, so x equals the mapped time. Looping takes 5 to
    // 5 - 2 * 2 = 1 and -0.5 to 2 - 0.5 = 1.5, where a plain fmod would leave it at -0.5. Holding
    // takes -0.5 to 0 and 7 to 2.
    struct Row {
        double t;
        bool hold;
        double x;
    } rows[] = {{-0.5, false, 1.5}, {-0.5, true, 0}, {7, true, 2}, {5, false, 1}, {1, false, 1}};
    for (const auto& r : rows) {
        apply_anim(model, find_anim(model, 0), r.t, r.hold, pose);
        EXPECT_DOUBLE_EQ(pose[0].t[0], r.x) << r.t << " " << r.hold;
    }
    // STEP holds the lower key; one key holds everywhere; no keys write nothing.
    double out[4] = {9, 9, 9, 9};
    // So close to the second key, a linear blend would give 4.6 and the nearest key 5; only
    // holding the lower key gives 1.
    sample_channel(channel(2, 1, {0, 1}, {1, 1, 1, 5, 5, 5}), 0.9, out);
    EXPECT_EQ(out[0], 1);
    sample_channel(channel(2, 0, {3}, {7, 7, 7}), -10, out);
    EXPECT_EQ(out[0], 7);
    // The call before left 7 here, so the marker is put back to show that a channel without keys
    // writes nothing.
    out[0] = 9;
    sample_channel(channel(2, 0, {}, {}), 1, out);
    EXPECT_EQ(out[0], 9);
    // Opposite hemispheres blend the short way.
    const auto q = nlerp_quat({0, 0, 0, 1}, {0, 0, 0, -1}, 0.5);
    // q and -q are the same rotation. Their dot product is -1, so one is negated before mixing;
    // otherwise the halfway sum would be all zeros, with no direction to normalize.
    EXPECT_DOUBLE_EQ(q[3], 1);
    EXPECT_EQ(nlerp_quat({0, 0, 0, 1}, {0, 0, 0, 1}, 0)[3], 1);
    // CUBICSPLINE: at the keys, the middle group; halfway with zero
    // tangents, the smooth middle; the out-tangent bends the path.
    const auto cubic =
        channel(0, 2, {0, 2}, {9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 9, 9, 9});
    // Each key stores its in-tangent, value and out-tangent in that order. The 9s fill the first
    // key's in-tangent and the last key's out-tangent, which no segment uses, so reading the wrong
    // group shows up as a 9.
    sample_channel(cubic, 0, out);
    EXPECT_EQ(out[0], 0);
    sample_channel(cubic, 2, out);
    EXPECT_EQ(out[0], 4);
    // Halfway, the two values weigh 0.5 each: 0.5 * 0 + 0.5 * 4 = 2.
    sample_channel(cubic, 1, out);
    EXPECT_DOUBLE_EQ(out[0], 2);
    const auto bent = channel(0, 2, {0, 2}, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    sample_channel(bent, 1, out);
    // At the middle the out-tangent weighs 0.125, and tangents are per second, so it is scaled by
    // the key gap: 0.125 * 2 * 1 = 0.25. Leaving out the gap would give 0.125.
    EXPECT_DOUBLE_EQ(out[0], 0.25);
    // A cubic rotation comes out unit length.
    const auto spin = channel(
        1, 2, {0, 1}, {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0});
    // The values are w = 2 at the first key and z = 2 at the second, so the raw midpoint is (0, 0,
    // 1, 1) with length sqrt(2). It has to be normalized, or the node's matrix would scale as well
    // as turn.
    sample_channel(spin, 0.5, out);
    EXPECT_NEAR(std::hypot(out[2], out[3]), 1.0, 1e-12);
    // Blending poses: t and s move by the weight, r blends.
    std::vector<ModelNode> a(1), b(1);
    b[0].t = {4, 0, 0};
    b[0].s = {3, 3, 3};
    // The result is written into a, and the weight is b's share: 0 + 0.25 * 4 = 1 for t, and 1 +
    // 0.25 * (3 - 1) = 1.5 for s. Weighing the wrong pose would give 3 and 2.5.
    blend_poses(a, b, 0.25);
    EXPECT_DOUBLE_EQ(a[0].t[0], 1);
    EXPECT_DOUBLE_EQ(a[0].s[0], 1.5);
}

// A normal goes through the cofactors of the linear part, negated when the determinant is
// negative. For a scale of (2, 1, 1) they are (1, 2, 2), which takes (1, 0, 1) to (1, 0, 2). For
// the mirror (-1, 1, 1) they are (1, -1, -1), and the negation turns the x normal to -1. A
// determinant of 0, or one as small as 1e-303, falls back to the linear part itself.
TEST(R3dModelMath, TransformNormalAndMatrices) {
    struct Row {
        const char* what;
        // Three rows of four, with the translation last in each row. The 5, 6 and 7 of the
        // non-uniform row must not reach the normal.
        Mat34 m;
        std::array<double, 3> n, expected;
    } rows[] = {
        {"identity", mat34_identity, {0, 0, 1}, {0, 0, 1}},
        // Scaling x by 2 tilts a slanted normal toward the squashed axis.
        {"non-uniform", {2, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7}, {1, 0, 1}, {1, 0, 2}},
        // A mirror keeps normals pointing outward: x flips with the surface.
        {"mirrored", {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {1, 0, 0}, {-1, 0, 0}},
        {"mirrored and scaled", {-2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {0, 0, 1}, {0, 0, 2}},
        // Singular: the plain linear part.
        {"singular", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, {0.5, 0, 1}, {0.5, 0, 0}},
        {"tiny determinant",
         {1e-101, 0, 0, 0, 0, 1e-101, 0, 0, 0, 0, 1e-101, 0},
         {0, 0, 1},
         {0, 0, 1e-101}},
    };
    for (const auto& r : rows) {
        // The result is not unit length, and the expected values include its scale; callers that
        // need a unit normal must normalize it themselves.
        const auto got = transform_normal(r.m, r.n.data());
        for (int k = 0; k < 3; ++k)
            EXPECT_DOUBLE_EQ(got[static_cast<size_t>(k)], r.expected[static_cast<size_t>(k)])
                << r.what;
    }
    // A quarter turn about z, moved, then applied.
    const double h = std::sqrt(0.5);
    // Scale, then rotation, then translation: (1, 0, 0) becomes (2, 0, 0), turns to (0, 2, 0) and
    // moves to (1, 4, 3). Translating before the turn would end at (-2, 3, 3).
    const Mat34 m = trs_matrix({1, 2, 3}, {0, 0, h, h}, {2, 2, 2});
    const double p[3] = {1, 0, 0};
    const auto q = mat34_apply(m, p);
    EXPECT_NEAR(q[0], 1, 1e-12);
    EXPECT_NEAR(q[1], 4, 1e-12);
    EXPECT_NEAR(q[2], 3, 1e-12);
    // The right-hand matrix acts first: p moves to the origin, which m then takes to (1, 2, 3), so
    // y is 2. With the factors swapped y would stay 4.
    const auto back = mat34_apply(mat34_mul(m, trs_matrix({-1, 0, 0}, {0, 0, 0, 1}, {1, 1, 1})), p);
    EXPECT_NEAR(back[1], 2, 1e-12);
    // A zero vector has no direction, so it becomes +z instead of a division by zero.
    EXPECT_EQ(normalized({0, 0, 0})[2], 1);
}
