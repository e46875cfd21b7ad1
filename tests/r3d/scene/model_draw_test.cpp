// Model things in frames: the kept-parts cache of rigid primitives, and a
// skinned, animated model read from a file written by the node glTF
// toolkit, drawn at five times and compared with a numpy port of the clip
// sampling, skinning and projection.
#include <filesystem>
#include <set>
#include <sstream>

#include "r3d/scene/part_kernel.h"
#include "r3d/r3d_call.h"

using namespace r3d_test;

namespace {

const char* kRigid = R"(
fn f32s(xs) {
  let b = bytes(len(xs) * 4)
  for i in range(len(xs)) {
    bytes_set(b, i * 4, "f32le", xs[i])
  }
  return b
}
let t = r3d_target(64, 48)
let u = r3d_target(64, 48, {share: t})
r3d_texture_rgba(t, 1, 1, 1, bytes([255, 255, 255, 255]))
let quad = f32s([0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0])
r3d_model(t, 1, {nodes: [{}], prims: [{positions: quad, tex: 1, uvs: bytes(48)}]})
let cam = {x: 5, y: 0.5, z: 0.5, angle: 180}
fn draw(target, things) {
  r3d_clear(target, 0)
  r3d_draw_tex(target, [], 60, cam, things)
  return r3d_stats(target).kept_parts
}
1
)";

std::shared_ptr<void> entry_of(velth_test::ScriptVm& s, const char* target) {
    auto t = target_of(s, target);
    const ModelPrim* prim = &t->models.at(1)->prims[0];
    auto it = t->kept_parts.find(prim);
    return it == t->kept_parts.end() ? nullptr : it->second;
}

}  // namespace

TEST(R3dModelThings, KeptPartsCache) {
    velth_test::ScriptVm s;
    eval(s, kRigid);
    EXPECT_EQ(outcome(s, "draw(t, [{model: 1, x: 0, y: 0, z: 0}])"), "1");
    auto first = entry_of(s, "t");
    ASSERT_TRUE(first);
    auto* kept = static_cast<KeptPart*>(first.get());
    ASSERT_EQ(kept->count, 6u);
    // Unchanged matrix: the same entry and its world vertices are used as
    // they stand, so a mark put into them survives the frame.
    kept->world[0] = 12345;
    EXPECT_EQ(outcome(s, "draw(t, [{model: 1, x: 0, y: 0, z: 0}])"), "1");
    EXPECT_EQ(entry_of(s, "t"), first);
    EXPECT_EQ(kept->world[0], 12345);
    // Any change of the matrix rebuilds the entry.
    EXPECT_EQ(outcome(s, "draw(t, [{model: 1, x: 0, y: 0.25, z: 0}])"), "1");
    EXPECT_NE(kept->world[0], 12345);
    EXPECT_DOUBLE_EQ(kept->world[1], 0.25);
    // Two things of one model in a frame: no entry for that primitive.
    EXPECT_EQ(outcome(s, "draw(u, [{model: 1, x: 0, y: 0, z: 0}, {model: 1, x: 0, y: -1, z: 0}])"),
              "0");
    EXPECT_EQ(outcome(s, "draw(u, [{model: 1, x: 0, y: 0, z: 0}])"), "1");
    // Replacing the model through one member drops the others' entries.
    eval(s, "r3d_model(t, 1, {nodes: [{}], prims: [{positions: quad}]})");
    EXPECT_EQ(target_of(s, "u")->kept_parts.size(), 0u);
    EXPECT_EQ(target_of(s, "t")->kept_parts.size(), 0u);
    EXPECT_EQ(outcome(s, "r3d_draw_tex(t, [], 60, cam, [{model: 2, x: 0, y: 0, z: 0}])"),
              "error: r3d_draw_tex(): thing 0 names model 2, which r3d_model was not given");
    // Dropping through one member drops it for all.
    EXPECT_EQ(outcome(s, "r3d_model_drop(u, 1)"), "true");
    EXPECT_EQ(target_of(s, "t")->models.count(1), 0u);
}

TEST(R3dModelThings, SkinnedClipsMatchTheNumpyPort) {
    if (velth_test::windows_programs())
        GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    REQUIRE_PYTHON_NUMPY();
    VELTH_REQUIRE_ORACLE("node --version");
    VELTH_REQUIRE_ORACLE("cjpeg -version");
    const std::string modules = std::string(VELTH_SOURCE_DIR) + "/build/node-peers/node_modules";
    if (!std::filesystem::exists(modules + "/@gltf-transform/core"))
        VELTH_PEER_MISSING("node-peers (tools/install-node-peers)") << "nothing in " << modules;
    const std::string dir = velth_test::temp_path("velth-model-draw");
    auto made =
        velth_test::run_oracle("node '" + std::string(VELTH_SOURCE_DIR) +
                               "/tests/r3d/gltf_corpus.mjs' '" + modules + "' '" + dir + "'");
    ASSERT_TRUE(made) << "the corpus script failed";
    const std::string glb = dir + "/corpus.glb";
    velth_test::ScriptVm s;
    s.vm->set_global("GLB", make_string(glb));
    // The script's own walk of the description: nodes and parents, the
    // skin, the primitive's arrays and the clip's channels.
    eval(s, R"(
fn f32s(xs) {
  let b = bytes(len(xs) * 4)
  for i in range(len(xs)) {
    bytes_set(b, i * 4, "f32le", xs[i])
  }
  return b
}
let g = gltf_read(read_bytes(GLB))
let j = g.json
fn acc(i) { return gltf_accessor(g.model, i).data }
let nodes = []
for i in range(len(j.nodes)) {
  let n = j.nodes[i]
  let e = {parent: -1}
  if has(n, "translation") { e.t = n.translation }
  if has(n, "rotation") { e.r = n.rotation }
  if has(n, "scale") { e.s = n.scale }
  nodes = push(nodes, e)
}
for i in range(len(j.nodes)) {
  if has(j.nodes[i], "children") {
    for c in j.nodes[i].children { nodes[c].parent = i }
  }
}
let skin = j.skins[0]
let prim = j.meshes[0].primitives[0]
let at = prim.attributes
let t = r3d_target(160, 120)
let rgba = gltf_accessor(g.model, at.COLOR_0)
let rgb = []
for i in range(rgba.count * 4) {
  if i % 4 != 3 { rgb = push(rgb, bytes_get(rgba.data, i * 4, "f32le")) }
}
let built = r3d_model(t, 1, {nodes: nodes, joints: skin.joints, inv_bind: acc(skin.inverseBindMatrices),
  prims: [{skinned: true, colors: f32s(rgb), positions: acc(at.POSITION), uvs: acc(at.TEXCOORD_0),
           joints: acc(at.JOINTS_0), weights: acc(at.WEIGHTS_0), indices: acc(prim.indices)}]})
let a = j.animations[0]
let channels = []
for ch in a.channels {
  let sm = a.samplers[ch.sampler]
  channels = push(channels, {node: ch.target.node, path: ch.target.path, interp: sm.interpolation,
                             times: acc(sm.input), vals: acc(sm.output)})
}
let duration = r3d_anim(t, 1, 0, channels)
let turn = 15 * 3.141592653589793 / 180
r3d_anim(t, 1, 1, [{node: skin.joints[0], path: "rotation", times: f32s([0]), vals: f32s([0, 0, sin(turn / 2), cos(turn / 2)])}])
let cam = {x: 4, y: 0, z: 1, angle: 180}
fn draw(time, hold, time2, mix) {
  r3d_clear(t, 0)
  r3d_clear_depth(t)
  r3d_draw_tex(t, [], 60, cam, [{model: 1, x: 0, y: 0, z: 0, anim: 0, time: time, hold: hold,
                                 anim2: 1, time2: time2, mix: mix}])
  return r3d_stats(t).tris
}
duration
)");
    // The toolkit's normalized 8-bit colours arrive as the vertices' own.
    const auto& verts = target_of(s, "t")->models.at(1)->prims[0].vertices;
    ASSERT_EQ(verts.size(), 12u);
    EXPECT_TRUE(target_of(s, "t")->models.at(1)->prims[0].vertex_colors);
    EXPECT_EQ(verts[2].color[0], 40.0f / 255.0f);
    EXPECT_EQ(verts[2].color[1], 215.0f / 255.0f);
    EXPECT_EQ(verts[3].color[2], 128.0f / 255.0f);
    // Times inside the clip, past its end looping and held, before its
    // start, and blended half and half with the second clip.
    struct Draw {
        double time;
        bool hold;
        double time2, mix;
    } draws[] = {{0.0, false, 0, 0},
                 {0.3, false, 0, 0},
                 {1.7, false, 0, 0.5},
                 {2.6, true, 0, 0},
                 {0.75, false, 3, 0.5}};
    std::string input = "160 120 60 4 0 1 180\n";
    for (const auto& d : draws)
        input += std::to_string(d.time) + " " + (d.hold ? "1" : "0") + " " +
                 std::to_string(d.time2) + " " + std::to_string(d.mix) + "\n";
    // The port reads the file itself.
    std::optional<std::string> port;
    {
        const std::string path = velth_test::temp_path("velth-model-port") + ".py";
        std::ofstream(path) << read_text(std::string(VELTH_SOURCE_DIR) +
                                         "/tests/r3d/model_anim_port.py");
        port = velth_test::run_oracle("/usr/bin/python3 '" + path + "' '" + glb + "'", input);
        std::remove(path.c_str());
    }
    ASSERT_TRUE(port) << "the numpy port failed";
    std::istringstream lines(*port);
    std::vector<std::set<size_t>> predicted;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::set<size_t> px;
        for (size_t k; in >> k;) px.insert(k);
        predicted.push_back(std::move(px));
    }
    ASSERT_EQ(predicted.size(), std::size(draws));
    std::set<size_t> previous;
    for (size_t i = 0; i < std::size(draws); ++i) {
        const auto& d = draws[i];
        EXPECT_EQ(
            outcome(s, "draw(" + std::to_string(d.time) + ", " + (d.hold ? "true" : "false") +
                           ", " + std::to_string(d.time2) + ", " + std::to_string(d.mix) + ")"),
            "10");
        const auto tp = target_of(s, "t");
        std::set<size_t> drawn;
        for (size_t k = 0; k < tp->color.size(); ++k)
            if (tp->color.data()[k] != 0) drawn.insert(k);
        const auto& want = predicted[i];
        ASSERT_GT(want.size(), 500u) << "draw " << i;
        size_t hit = 0;
        for (size_t k : want) hit += drawn.count(k);
        const size_t extra = drawn.size() - hit;
        EXPECT_GE(static_cast<double>(hit), 0.99 * static_cast<double>(want.size()))
            << "draw " << i << ": " << hit << " of " << want.size() << " predicted pixels";
        EXPECT_LE(static_cast<double>(extra), 0.01 * static_cast<double>(want.size()))
            << "draw " << i << ": " << extra << " pixels outside the prediction";
        // Every pose differs from the one before it.
        EXPECT_NE(want, previous) << "draw " << i;
        previous = want;
    }
    std::filesystem::remove_all(dir);
}

TEST(R3dModelThings, CullingAndShadowOnlyParts) {
    velth_test::ScriptVm s;
    eval(s, kRigid);
    eval(s, "r3d_options(t, {shadows: {reach: 50}})\n1");
    struct Row {
        const char* thing;
        int64_t tris, casters, culled_things;
    } rows[] = {
        {"{model: 1, x: 0, y: 0, z: 0}", 2, 2, 0},
        // Behind the camera: shadow only, cast within reach, else skipped.
        {"{model: 1, x: 20, y: 0, z: 0}", 0, 2, 0},
        {"{model: 1, x: 20, y: 0, z: 0, cast: false}", 0, 0, 0},
        {"{model: 1, x: 200, y: 0, z: 0}", 0, 0, 0},
        // Aside: shadow only; above the view volume: culled and counted.
        {"{model: 1, x: -5, y: 30, z: 0}", 0, 2, 0},
        {"{model: 1, x: -5, y: 0.5, z: 20}", 0, 2, 1},
        // An animation the model lacks draws the rest pose.
        {"{model: 1, x: 0, y: 0, z: 0, anim: 7, time: 3}", 2, 2, 0},
    };
    for (const auto& r : rows) {
        const std::string src = std::string("r3d_draw_tex(t, [], 60, cam, [") + r.thing +
                                "])\nlet st = r3d_stats(t)\n[st.tris, st.culled_things]";
        std::string want(1, '[');
        want.append(std::to_string(r.tris))
            .append(", ")
            .append(std::to_string(r.culled_things))
            .push_back(']');
        EXPECT_EQ(outcome(s, src), want) << r.thing;
        EXPECT_EQ(static_cast<int64_t>(target_of(s, "t")->casters.size()), r.casters) << r.thing;
    }
}
