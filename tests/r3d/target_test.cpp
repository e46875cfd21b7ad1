// Render targets: creation and its messages, the target argument, the
// GPU wish, share groups, sub-targets, the planes and the registrar.
#include <sstream>

#include "hal/env.h"
#include "r3d_call.h"

using namespace r3d_test;

namespace {

// Ends the message for an unknown option key with the keys that r3d_target accepts.
const char kNoOptionTail[] = " (gpu, hdr, share)";

TEST(R3dTarget, CreationMessagesAndSizes) {
    velth_test::ScriptVm s;
    // The table below stores c_str() pointers into these two strings, so they must be named locals
    // that live until expect_cases returns.
    const std::string size_msg = "error: r3d_target(): size out of range (1..8192)";
    const std::string no_opt = std::string("error: r3d_target(): no option size") + kNoOptionTail;
    // Sizes show up through the pixel bytes, four to a pixel: 8192 x 1 gives 32768. Fractions are
    // cut, not rounded, so 10.9 x 10.2 becomes 10 x 10 and 400 bytes, where rounding would give 11
    // x 10 and 440. A nil in place of opts counts as no options.
    const Case cases[] = {
        {"len(r3d_pixels(r3d_target(8192, 1)))", "32768"},
        {"r3d_target(8193, 1)", size_msg.c_str()},
        {"r3d_target(0, 10)", size_msg.c_str()},
        {"r3d_target(-5, 10)", size_msg.c_str()},
        {"r3d_target(1, 8193)", size_msg.c_str()},
        {"len(r3d_pixels(r3d_target(10.9, 10.2)))", "400"},
        {"len(r3d_pixels(r3d_target(4, 4, nil)))", "64"},
        {"r3d_target(\"4\", 4)", "error: r3d_target() wants a number, got a string"},
        {"r3d_target(4, nil)", "error: r3d_target() wants a number, got a nil"},
        {"r3d_target(4, 4, 5)", "error: r3d_target(): opts wants a map ({gpu: true, hdr: true})"},
        {"r3d_target(4, 4, {hdr: 1})", "error: r3d_target(): hdr wants true or false"},
        {"r3d_target(4, 4, {size: 3})", no_opt.c_str()},
        {"r3d_target(4, 4, {share: 5})", "error: r3d_target(): share wants another r3d target"},
        {"r3d_target(4, 4, {share: canvas_create(2, 2)})",
         "error: r3d_target(): share wants another r3d target"},
        // The first failing entry ends the walk.
        {"r3d_target(4, 4, {hdr: 2, size: 3})", "error: r3d_target(): hdr wants true or false"},
        {"r3d_stats(r3d_target(2, 2, {hdr: true})).hdr", "true"},
        {"r3d_stats(r3d_target(2, 2, {hdr: false})).hdr", "false"},
    };
    expect_cases(s, cases);
}

// The sentence is the same for each builtin here apart from its own name and the type word. The
// canvas row shows that a handle of another kind is refused too, and is reported just as "handle".
TEST(R3dTarget, EveryBuiltinNamesItselfWhenItsFirstArgumentIsNoTarget) {
    velth_test::ScriptVm s;
    const Case cases[] = {
        {"r3d_clear(nil)",
         "error: r3d_clear() wants an r3d target (r3d_target) as its first argument, got a nil"},
        {"r3d_draw(5, [])",
         "error: r3d_draw() wants an r3d target (r3d_target) as its first argument, got a int"},
        {"r3d_options(canvas_create(1, 1), {})",
         "error: r3d_options() wants an r3d target (r3d_target) as its first argument, got a "
         "handle"},
        {"r3d_pixels(\"t\")",
         "error: r3d_pixels() wants an r3d target (r3d_target) as its first argument, got a "
         "string"},
        {"r3d_stats([])",
         "error: r3d_stats() wants an r3d target (r3d_target) as its first argument, got a list"},
        {"r3d_clear_depth({})",
         "error: r3d_clear_depth() wants an r3d target (r3d_target) as its first argument, got a "
         "map"},
    };
    expect_cases(s, cases);
}

// gpu_why tells whether the GPU was asked for, while gpu stays false even when it was. The value 0
// counts as asking; false and nil do not. The expected texts carry their own quotes because
// outcome returns a repr.
TEST(R3dTarget, TheGpuWishIsRecordedNeverHonoured) {
    velth_test::ScriptVm s;
    const std::string note =
        "\"the r3d GPU path is Metal and Vulkan only (docs/design/r3d-gpu, r3d-vulkan)\"";
    const std::string plain = "\"not asked for (r3d_target's {gpu: true})\"";
    EXPECT_EQ(outcome(s, "r3d_stats(r3d_target(4, 4)).gpu_why"), plain);
    EXPECT_EQ(outcome(s, "r3d_stats(r3d_target(4, 4, {gpu: true})).gpu_why"), note);
    EXPECT_EQ(outcome(s, "r3d_stats(r3d_target(4, 4, {gpu: true})).gpu"), "false");
    EXPECT_EQ(outcome(s, "r3d_stats(r3d_target(4, 4, {gpu: 0})).gpu_why"), note);
    // With the variable set, a target without a gpu option counts as asking. An option that is
    // present wins over the variable, even when its value is nil. The match is exact: "GPU" in
    // capitals asks for nothing.
    ASSERT_TRUE(ovex::hal::set_env("OVEX_R3D", "gpu"));
    EXPECT_EQ(outcome(s, "r3d_stats(r3d_target(4, 4)).gpu_why"), note);
    EXPECT_EQ(outcome(s, "r3d_stats(r3d_target(4, 4, {gpu: false})).gpu_why"), plain);
    EXPECT_EQ(outcome(s, "r3d_stats(r3d_target(4, 4, {gpu: nil})).gpu_why"), plain);
    ASSERT_TRUE(ovex::hal::set_env("OVEX_R3D", "GPU"));
    EXPECT_EQ(outcome(s, "r3d_stats(r3d_target(4, 4)).gpu_why"), plain);
    // The environment belongs to the whole process, so a value left behind would change gpu_why in
    // tests that run later.
    ASSERT_TRUE(ovex::hal::unset_env("OVEX_R3D"));
}

// Makes a new one-pixel texture on each call, so comparing pointers tells which texture a slot
// holds.
std::shared_ptr<R3dTex> one_texture() {
    auto tex = make_r3d_tex();
    tex->levels.push_back({1, 1, {0xFF123456u}});
    return tex;
}

// Members share one group object, which counts the first target too, and their sizes may differ.
// The tables are edited directly here, so each edit needs a share_assets call on the edited member
// before the others see it.
TEST(R3dTarget, AShareGroupSeesEveryMembersTextures) {
    velth_test::ScriptVm s;
    eval(s,
         "let a = r3d_target(4, 4)\nlet b = r3d_target(4, 4, {share: a})\nlet c = r3d_target(2, 2, "
         "{share: a})\n1");
    auto a = target_of(s, "a"), b = target_of(s, "b"), c = target_of(s, "c");
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(a->share_group);
    EXPECT_EQ(a->share_group, b->share_group);
    EXPECT_EQ(a->share_group, c->share_group);
    EXPECT_EQ(a->share_group->size(), 3u);

    auto t5 = one_texture();
    a->textures.resize(6);
    a->textures[5] = t5;
    a->share_assets();
    EXPECT_EQ(b->texture(5), t5);
    EXPECT_EQ(c->texture(5), t5);

    auto t2 = one_texture();
    // c received the six-slot table from a, so this shrinks it to slots 0 to 2 and drops slot 5
    // before c shares it.
    c->textures.resize(3);
    c->textures[2] = t2;
    c->share_assets();
    EXPECT_EQ(a->texture(2), t2);
    EXPECT_EQ(b->texture(2), t2);
    // c's table replaced the others': slot 5 went with it.
    EXPECT_EQ(a->texture(5), nullptr);

    // A destroyed member stays as an expired entry and is skipped.
    eval(s, "b = nil\n1");
    s.vm->collect_garbage();
    EXPECT_EQ(a->share_group->size(), 3u);
    a->textures.assign(1, t5);
    a->share_assets();
    EXPECT_EQ(c->texture(0), t5);
}

// kept_parts is keyed by the address of a primitive. The entries are therefore made after the
// primitives are in place, and old_model and other stay held by locals so that their addresses
// cannot be reused by the new model.
TEST(R3dTarget, ReplacingAModelDropsTheOtherMembersKeptParts) {
    velth_test::ScriptVm s;
    eval(s, "let a = r3d_target(4, 4)\nlet b = r3d_target(4, 4, {share: a})\n1");
    auto a = target_of(s, "a"), b = target_of(s, "b");
    auto old_model = make_r3d_model();
    old_model->prims.emplace_back();
    old_model->prims.emplace_back();
    auto other = make_r3d_model();
    other->prims.emplace_back();
    a->models[3] = old_model;
    a->models[4] = other;
    // Gives b both models first, so that the second share has an old model to replace. Of b's
    // three entries the two for old_model must go; the one for slot 4, whose model did not change,
    // must stay.
    a->share_assets();
    for (const auto& p : old_model->prims) b->kept_parts[&p] = std::make_shared<int>(1);
    b->kept_parts[&other->prims[0]] = std::make_shared<int>(2);
    a->models[3] = make_r3d_model();
    a->share_assets();
    EXPECT_EQ(b->kept_parts.size(), 1u);
    EXPECT_EQ(b->kept_parts.count(&other->prims[0]), 1u);
    EXPECT_EQ(b->models[3], a->models[3]);
}

// Index -1 and index 4 lie just outside the four slots, while 2 is inside but was never filled.
// All three give a null pointer, so a caller cannot tell them apart.
TEST(R3dTarget, TextureLookupOutsideTheTableIsEmpty) {
    auto t = make_r3d_target();
    t->textures.resize(4);
    t->textures[1] = one_texture();
    EXPECT_EQ(t->texture(-1), nullptr);
    EXPECT_EQ(t->texture(4), nullptr);
    EXPECT_EQ(t->texture(2), nullptr);
    EXPECT_NE(t->texture(1), nullptr);
}

TEST(R3dTarget, SubTargetsCapTheirShadowMapsAndKeepTheSourceCube) {
    auto src = make_r3d_target();
    src->shadow_size = 2048;
    src->shadow_light_size = 512;
    src->env_cube = std::make_shared<EnvCube>();
    src->textures.push_back(one_texture());
    src->grade_on = true;
    auto sub = make_sub_target(*src, 16);
    EXPECT_EQ(sub->width, 16);
    EXPECT_EQ(sub->height, 16);
    EXPECT_TRUE(sub->hdr);
    EXPECT_EQ(sub->hdr_color.size(), 16u * 16u * 3u);
    // 2048 becoming 1024 would also fit a rule that halves the size. The last check rules that
    // out: 512 stays 512, so 1024 is an upper limit.
    EXPECT_EQ(sub->shadow_size, 1024);
    EXPECT_EQ(sub->shadow_light_size, 256);
    EXPECT_TRUE(sub->env_fixed);
    EXPECT_EQ(sub->env_cube, src->env_cube);
    EXPECT_EQ(sub->texture(0), src->texture(0));
    EXPECT_FALSE(sub->grade_on);
    EXPECT_FALSE(sub->share_group);
    src->shadow_size = 512;
    EXPECT_EQ(make_sub_target(*src, 8)->shadow_size, 512);
}

TEST(R3dTarget, NewRecordsStartAtTheirDefaults) {
    auto m = make_r3d_mat();
    const float ones[] = {m->base_color[0], m->base_color[1],     m->base_color[2],
                          m->base_color[3], m->metallic,          m->roughness,
                          m->normal_scale,  m->occlusion_strength};
    for (float f : ones) EXPECT_EQ(f, 1.0f);
    for (float f : m->emissive) EXPECT_EQ(f, 0.0f);
    auto t = make_r3d_target();
    EXPECT_EQ(t->width, 0);
    EXPECT_EQ(t->gpu_why, r3d_not_asked_note);
    // sky_on is compared as text, since two equal C strings may have different addresses.
    EXPECT_STREQ(t->sky_on, "none");
    EXPECT_FALSE(t->worker.joinable());
    EXPECT_FALSE(t->stop->load());
}

TEST(R3dTarget, PlanesComeInAlignedWholeBlocksAndAreRefilledInPlace) {
    Plane<uint32_t> p;
    // Even a count of zero must allocate one whole block, so data() is not null for an empty
    // plane.
    p.fill(0, 7);
    ASSERT_NE(p.data(), nullptr);
    EXPECT_EQ(p.capacity(), plane_block / 4);
    p.fill(10, 7);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.data()) % plane_block, 0u);
    const uint32_t* first = p.data();
    p.fill(4096, 3);  // exactly one block
    // The same address shows that growing from 10 to 4096 elements reused the block, because the
    // capacity already covered it.
    EXPECT_EQ(p.data(), first);
    EXPECT_EQ(p[4095], 3u);
    p.fill(4097, 1);  // max(count, 1.5 x 4096) = 6144 elements, 24 KiB -> two blocks
    // Capacity is counted in whole blocks: two of 16 KiB hold 32768 / 4 = 8192 elements, more than
    // the 6144 worked out. Filling 100 afterwards changes the size and keeps this capacity.
    EXPECT_EQ(p.capacity(), 8192u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.data()) % plane_block, 0u);
    p.fill(100, 9);
    EXPECT_EQ(p.capacity(), 8192u);
    EXPECT_EQ(p.size(), 100u);
}

// Both limits are inclusive; equal values mean a fixed number of arguments.
struct Arity {
    const char* name;
    int least, most;
};

// Calls each builtin with one argument too few and one too many, all of them default values. The
// expected text is the count message, so the count has to be checked before the argument types.
TEST(R3dTarget, TheRegistrarGivesEachLandedBuiltinItsArity) {
    velth_test::ScriptVm s;
    const Arity rows[] = {{"r3d_options", 2, 2}, {"r3d_clear_depth", 1, 1}, {"r3d_target", 2, 3},
                          {"r3d_clear", 1, 2},   {"r3d_draw", 2, 3},        {"r3d_pixels", 1, 2},
                          {"r3d_stats", 1, 2},   {"canvas_draw_r3d", 2, 6}};
    for (const Arity& r : rows) {
        Value* g = s.vm->get_global(r.name);
        ASSERT_NE(g, nullptr) << r.name;
        std::string err;
        // Builds the expected message, with a range only when the limits differ: r3d_options with
        // one argument gives "r3d_options() takes 2 argument(s), got 1", while r3d_target says
        // 2-3.
        auto text = [&](size_t n) {
            std::ostringstream o;
            o << r.name << "() takes " << r.least;
            if (r.most != r.least) o << "-" << r.most;
            o << " argument(s), got " << n;
            return o.str();
        };
        // Each row needs a least of 1 or more; with 0 the subtraction would give -1, which turns
        // into a huge size_t.
        s.vm->call(*g, std::vector<Value>(static_cast<size_t>(r.least - 1)), err);
        EXPECT_EQ(err, text(static_cast<size_t>(r.least - 1)));
        err.clear();
        s.vm->call(*g, std::vector<Value>(static_cast<size_t>(r.most + 1)), err);
        EXPECT_EQ(err, text(static_cast<size_t>(r.most + 1)));
    }
    EXPECT_EQ(outcome(s, "r3d_target(1)"), "error: r3d_target() takes 2-3 argument(s), got 1");
    EXPECT_EQ(outcome(s, "r3d_target(1, 2, 3, 4)"),
              "error: r3d_target() takes 2-3 argument(s), got 4");
}

}  // namespace
