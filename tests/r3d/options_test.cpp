// r3d_options: the plain and structured keys with their messages, the walk
// that keeps earlier entries, the checks after it, and the tables the haze
// and grade keys precompute.
#include "r3d_call.h"

using namespace r3d_test;

namespace {

// This tail must match the builtin's message character for character, order of names included. The
// unknown-key test appends it right after the refused key, so a key added to or renamed in the
// option list means editing this text too.
const std::string kNoOption =
    " (bilinear, mipmaps, upscale, time, y_scale, center_y, sun, ambient, light_gain, light_lift, "
    "light_fall, "
    "haze, grade, exposure, sky_light, sun_light, shading, shadows, env, ssr, wet, atmosphere, "
    "taa, fill_scale, "
    "history, dof, motion_blur, bloom, cull, far_m)";

// One row of a table. The map literal is pasted unchanged into script source, so strings inside it
// carry their own escaped quotes. The error holds just the words after the "r3d_options(): "
// prefix, which run_cases adds.
struct OptCase {
    const char* opts;  // a map literal
    bool hdr;
    const char* error;  // null: accepted
};

// Runs every row in one VM on the same two targets, so what an accepted row sets is still there
// for the rows after it. That matters because r3d_options checks the resulting state: an
// atmosphere left on th would make a later {sun: nil} fail. Just th is reset, since an 8-bit
// target refuses an atmosphere.
void run_cases(const std::vector<OptCase>& cases) {
    velth_test::ScriptVm s;
    eval(s, "let t8 = r3d_target(2, 2)\nlet th = r3d_target(2, 2, {hdr: true})\n1");
    for (const OptCase& c : cases) {
        // Comparing the result with the target also proves that an accepted call returns the
        // target it was given. A row such as {wet: 1} becomes r3d_options(t8, {wet: 1}) == t8.
        const std::string src = std::string("r3d_options(") + (c.hdr ? "th" : "t8") + ", " +
                                c.opts + ") == " + (c.hdr ? "th" : "t8");
        const std::string want = c.error ? std::string("error: r3d_options(): ") + c.error : "true";
        // All rows fail at this same place, so the literal and the kind of target are printed to
        // tell them apart.
        EXPECT_EQ(outcome(s, src), want) << c.opts << (c.hdr ? " (hdr)" : " (8-bit)");
        // Leave no atmosphere behind for the next case.
        outcome(s, "r3d_options(th, {atmosphere: nil, haze: nil})");
    }
}

// Rows sit on both sides of each limit. y_scale excludes its ends (0.1 and 10 fail, 9.99 passes)
// while center_y includes them (-4 and 5 pass, 5.01 fails). exposure: nil on 8 bits reports the
// target and not the value, so the hdr check comes first. nil is a value for far_m, but mipmaps
// and light_fall refuse it.
TEST(R3dOptions, PlainKeys) {
    // The table keeps a bare pointer to this text, so the string has to outlive the run_cases
    // call.
    const std::string cull = "cull wants true or false";
    // Fractions are treated differently by key. upscale drops the fraction before checking, so 2.9
    // counts as 2 and passes while 0.5 counts as 0 and fails. fill_scale must be one over a whole
    // step: 0.2 is below the lowest scale, 0.25, and gets the general message, while 0.3 lies in
    // range but would need a step of 3.33, so it gets the message about steps.
    run_cases({
        {"{}", false, nullptr},
        {"{bilinear: true, mipmaps: false, cull: false, gpu_meshes: false}", false, nullptr},
        {"{bilinear: 1}", false, "bilinear wants true or false"},
        {"{mipmaps: nil}", false, "mipmaps wants true or false"},
        {"{cull: 0}", false, cull.c_str()},
        {"{gpu_meshes: \"yes\"}", false, "gpu_meshes wants true or false"},
        {"{upscale: 3}", false, "upscale wants 1, 2 or 4"},
        {"{upscale: 2.9}", false, nullptr},
        {"{upscale: 0.5}", false, "upscale wants 1, 2 or 4"},
        {"{upscale: \"2\"}", false, "upscale wants 1, 2 or 4"},
        {"{time: \"now\"}", false, "time wants a number (seconds)"},
        {"{time: -3.5}", false, nullptr},
        {"{y_scale: 0.1}", false, "y_scale out of range"},
        {"{y_scale: 10}", false, "y_scale out of range"},
        {"{y_scale: 9.99}", false, nullptr},
        {"{y_scale: true}", false, "y_scale wants a number"},
        {"{center_y: -4}", false, nullptr},
        {"{center_y: 5}", false, nullptr},
        {"{center_y: 5.01}", false, "center_y out of range (-4..5)"},
        {"{light_fall: nil}", false, "light_fall wants a number"},
        {"{light_gain: -100, light_lift: 7}", false, nullptr},
        {"{ambient: 2}", false, nullptr},
        {"{ambient: -0.01}", false, "ambient wants a number from 0 to 2"},
        {"{ambient: \"x\"}", false, "ambient wants a number from 0 to 2"},
        {"{exposure: nil}", false, "exposure wants an hdr target (r3d_target's {hdr: true})"},
        {"{exposure: 0}", true, "exposure wants a number above 0"},
        {"{exposure: 0.5}", true, nullptr},
        {"{sky_light: 0}", true, nullptr},
        {"{sky_light: -1}", true, "sky_light wants a number 0 or above"},
        {"{sky_light: 1}", false, "sky_light wants an hdr target (r3d_target's {hdr: true})"},
        {"{sun_light: 2}", false, "sun_light wants an hdr target (r3d_target's {hdr: true})"},
        {"{sun_light: \"a\"}", true, "sun_light wants a number 0 or above"},
        {"{shading: \"pbr\"}", false,
         "shading \"pbr\" wants an hdr target (r3d_target's {hdr: true})"},
        {"{shading: \"pbr\"}", true, nullptr},
        {"{shading: \"classic\"}", false, nullptr},
        {"{shading: \"flat\"}", true, "shading wants \"pbr\" or \"classic\""},
        {"{wet: 1}", false, nullptr},
        {"{wet: 1.5}", false, "wet wants a number from 0 to 1"},
        {"{far_m: nil}", false, nullptr},
        {"{far_m: -1}", false, "far_m wants a number of metres (0 or nil: no far distance)"},
        {"{taa: 1}", false, "taa wants true or false"},
        {"{fill_scale: 0.2}", false, "fill_scale wants 1, 0.5 or 0.25 (needs taa)"},
        {"{fill_scale: 0.3}", false,
         "fill_scale wants 1, 0.5, 0.333.. or 0.25 (one pixel in step x step)"},
        {"{fill_scale: 1/3}", false, nullptr},
        {"{fill_scale: 0.5}", false, nullptr},
        {"{fill_scale: \"1\"}", false, "fill_scale wants 1, 0.5 or 0.25 (needs taa)"},
        {"{history: \"reset\"}", false, nullptr},
        {"{history: \"clear\"}", false, "history wants \"reset\""},
    });
}

// The keys differ from real options by a capital, by a missing underscore, or altogether. The
// value is a valid boolean, so a loose match of the first two would be accepted and the test would
// fail.
TEST(R3dOptions, UnknownKeysAreMatchedExactly) {
    velth_test::ScriptVm s;
    eval(s, "let t = r3d_target(2, 2)\n1");
    for (const char* key : {"Bilinear", "gpumeshes", "size"})
        EXPECT_EQ(outcome(s, std::string("r3d_options(t, {") + key + ": true})"),
                  std::string("error: r3d_options(): no option ") + key + kNoOption);
    // This message has no colon after the parentheses, so it can't be a row for run_cases, which
    // puts one in.
    EXPECT_EQ(outcome(s, "r3d_options(t, [1])"), "error: r3d_options() wants a map of options");
}

// The order of checks shows in which message wins. ssr: {} on 8 bits names the target, and ssr:
// {foo: "x"} complains about the number before the unknown name, which appears once the value is
// 1. Switching off with nil needs no hdr target for env, ssr, atmosphere or bloom.
TEST(R3dOptions, StructuredKeys) {
    // Several atmosphere rows give no sun and still expect a message about a field. Errors inside
    // an entry stop the walk, so the check that an atmosphere has a sun isn't reached. Fractions
    // again vary: cascades refuses 2.5, while motion_blur takes 2.5 taps.
    run_cases({
        {"{sun: [0, 0, 0]}", false, nullptr},
        {"{sun: [1, \"x\", 1]}", false, nullptr},
        {"{sun: [1, 1]}", false, "sun wants [x, y, z] (towards the sun) or nil"},
        {"{sun: nil}", false, nullptr},
        {"{haze: [1, 1, 1, 10, 10]}", false, "haze wants 0 < start_m < end_m"},
        {"{haze: [1, 1, 1, 0, 10]}", false, "haze wants 0 < start_m < end_m"},
        {"{haze: [1, 1, 1, 10]}", false, "haze wants [r, g, b, start_m, end_m] or nil"},
        {"{haze: [1, 1, \"b\", 10, 20]}", false, "haze wants [r, g, b, start_m, end_m], numbers"},
        {"{grade: [0, 1]}", false, nullptr},
        {"{grade: [1]}", false, "grade wants [strength, saturation] or nil"},
        {"{grade: [1, nil]}", false, "grade wants [strength, saturation], numbers"},
        {"{grade: [1.1, 1]}", false, "grade wants strength 0..1, saturation 0..2"},
        {"{grade: [1, 2.5]}", false, "grade wants strength 0..1, saturation 0..2"},
        {"{env: nil}", false, nullptr},
        {"{env: {sky: 0}}", false, "env wants an hdr target (r3d_target's {hdr: true})"},
        {"{env: 3}", true, "env wants a map {sky, light} or nil"},
        {"{env: {light: 2}}", true, "env.sky wants a texture id given to r3d_texture"},
        {"{env: {sky: 5}}", true, "env.sky wants a texture id given to r3d_texture"},
        {"{ssr: {}}", true, nullptr},
        {"{ssr: {}}", false, "ssr wants an hdr target (r3d_target's {hdr: true})"},
        {"{ssr: nil}", false, nullptr},
        {"{ssr: [1]}", true, "ssr wants a map {max_rough, steps} or nil"},
        {"{ssr: {steps: 300}}", true, "ssr.steps wants 1 to 256"},
        {"{ssr: {max_rough: 1.5}}", true, "ssr.max_rough wants a number from 0 to 1"},
        {"{ssr: {foo: \"x\"}}", true, "ssr.foo wants a number"},
        {"{ssr: {foo: 1}}", true, "ssr has no field foo (max_rough, steps)"},
        {"{shadows: {cascades: 2.5}}", false, "shadows.cascades wants 1, 2, 3 or 4"},
        {"{shadows: {size: 1000}}", false, "shadows.size wants 256, 512, 1024, 2048 or 4096"},
        {"{shadows: {light_size: 64}}", false,
         "shadows.light_size wants 128, 256, 512, 1024 or 2048"},
        {"{shadows: {lights: 17}}", false, "shadows.lights wants a whole number from 0 to 16"},
        {"{shadows: {reach: 1}}", false, "shadows.reach wants a number of metres above 1"},
        {"{shadows: {reach: 100000}}", false, nullptr},
        {"{shadows: {soft: 9}}", false, "shadows.soft wants a number from 0 to 8 (map texels)"},
        {"{shadows: {soft: \"a\"}}", false, "shadows.soft wants a number"},
        {"{shadows: {depth: 1}}", false,
         "shadows has no field depth (cascades, size, reach, soft, lights, light_size)"},
        {"{shadows: 4}", false,
         "shadows wants a map {cascades, size, reach, soft, lights, light_size} or nil"},
        {"{sun: [0, 0, 1], atmosphere: {}}", true, nullptr},
        {"{atmosphere: {}}", false,
         "atmosphere needs an HDR target (r3d_target(w, h, {hdr: true})): the sky's light from "
         "overhead to the "
         "sun's disc does not fit 8 bits"},
        {"{atmosphere: nil}", false, nullptr},
        {"{sun: [0, 0, 1], atmosphere: 1}", true,
         "atmosphere wants a map {ground_m, turbidity, far_m, multiple, shafts, fog} or nil"},
        {"{sun: [0, 0, 1], atmosphere: {fog: [0, 100, 0, 1, 1, 1]}}", true, nullptr},
        {"{sun: [0, 0, 1], atmosphere: {fog: [0.01, 0, 0, 1, 1, 1]}}", true,
         "atmosphere fog wants density >= 0 and falloff_m > 0"},
        {"{atmosphere: {fog: [1, 2]}}", true,
         "atmosphere fog wants [density, falloff_m, base_z, r, g, b]"},
        {"{atmosphere: {fog: [1, 2, 3, 4, 5, \"6\"]}}", true, "atmosphere fog wants numbers"},
        {"{atmosphere: {multiple: 1}}", true, "atmosphere multiple wants true or false"},
        {"{atmosphere: {ground_m: -501}}", true, "atmosphere ground_m wants -500 to 9000"},
        {"{atmosphere: {turbidity: 51}}", true, "atmosphere turbidity wants 0 to 50"},
        {"{atmosphere: {far_m: 99}}", true, "atmosphere far_m wants 100 to 1000000"},
        {"{atmosphere: {shafts: 11}}", true, "atmosphere shafts wants 0 to 10"},
        {"{atmosphere: {shafts: \"x\"}}", true, "atmosphere shafts wants a number"},
        {"{atmosphere: {rain: 1}}", true,
         "atmosphere has no field rain (ground_m, turbidity, far_m, multiple, shafts, fog)"},
        {"{bloom: nil}", false, nullptr},
        {"{bloom: [0.1, 1]}", false,
         "bloom needs an HDR target (r3d_target(w, h, {hdr: true})): in 8 bits nothing is brighter "
         "than white"},
        {"{bloom: [0.1, 1]}", true, nullptr},
        {"{bloom: [11, 1]}", true, "bloom wants strength 0 to 10, radius 0 to 2"},
        {"{dof: [10, 5]}", false, "dof wants [focus_m, range_m, max_px] or nil"},
        {"{dof: [10, 5, \"8\"]}", false, "dof wants [focus_m, range_m, max_px], numbers"},
        {"{dof: [0, 5, 8]}", false, "dof wants focus_m > 0, range_m > 0, max_px 0 to 64"},
        {"{motion_blur: [0.5, 32, 1]}", false,
         "motion_blur wants shutter 0 to 1, max_px 0 to 256, taps 2 to 64"},
        {"{motion_blur: [0.5, 32]}", false, "motion_blur wants [shutter, max_px, taps] or nil"},
        {"{motion_blur: [0.5, 32, 2.5]}", false, nullptr},
    });
}

// Entries are applied one by one in the order written, and the first bad one stops the walk
// without undoing those before it. Within a single entry it is all or nothing: a nested map is
// stored after every field in it has passed.
TEST(R3dOptions, AFailingEntryKeepsTheEarlierOnesAndChangesNothingItself) {
    velth_test::ScriptVm s;
    eval(s, "let t = r3d_target(2, 2)\n1");
    auto t = target_of(s, "t");
    EXPECT_EQ(outcome(s, "r3d_options(t, {taa: true, bilinear: 1, wet: 0.5})"),
              "error: r3d_options(): bilinear wants true or false");
    // taa stands before the bad entry, so it was applied although the call failed.
    EXPECT_TRUE(t->taa);
    EXPECT_TRUE(t->bilinear);
    // wet stands after the bad entry and was never reached.
    EXPECT_EQ(t->wet, 0.0);
    EXPECT_EQ(outcome(s, "r3d_options(t, {shadows: {size: 1024}}) == t"), "true");
    EXPECT_EQ(outcome(s, "r3d_options(t, {shadows: {cascades: 2, size: 999}})"),
              "error: r3d_options(): shadows.size wants 256, 512, 1024, 2048 or 4096");
    // cascades: 2 was valid and came ahead of the bad size, yet it isn't stored, because the whole
    // shadows entry was refused.
    EXPECT_EQ(t->shadow_cascades, 4);
    EXPECT_EQ(t->shadow_size, 1024);
    // Values a map leaves out start from the fixed defaults, not the target's.
    EXPECT_EQ(outcome(s, "r3d_options(t, {shadows: {lights: 2}}) == t"), "true");
    // The 1024 set earlier is gone: a map that names just lights puts size back to 2048.
    EXPECT_EQ(t->shadow_size, 2048);
    EXPECT_EQ(t->shadow_lights, 2);
    EXPECT_EQ(outcome(s, "r3d_options(t, {shadows: nil}) == t"), "true");
    EXPECT_FALSE(t->shadows_on);
    // nil clears the switch and leaves the stored settings as they were.
    EXPECT_EQ(t->shadow_lights, 2);

    EXPECT_EQ(outcome(s, "r3d_options(t, {upscale: 2.9, fill_scale: 1/3, far_m: nil}) == t"),
              "true");
    // 2.9 loses its fraction, the scale 1/3 is kept as its inverse, a step of 3, and a nil far
    // distance is stored as 0.
    EXPECT_EQ(t->upscale, 2);
    EXPECT_EQ(t->fill_step, 3);
    EXPECT_EQ(t->far_m, 0.0);
    // A mask for the 2 x 2 pixels is planted by hand, so the call that turns taa off has something
    // to drop. Sparse filling needs taa, so its mask must not outlive it.
    t->fill_mask.assign(4, 1);
    EXPECT_EQ(outcome(s, "r3d_options(t, {taa: false}) == t"), "true");
    EXPECT_TRUE(t->fill_mask.empty());
    EXPECT_EQ(outcome(s, "r3d_options(t, {dof: [3, 2, 1.5]}) == t"), "true");
    EXPECT_TRUE(t->dof_on);
    // max_px keeps its fraction, unlike upscale.
    EXPECT_EQ(t->dof[2], 1.5);
    EXPECT_EQ(outcome(s, "r3d_options(t, {dof: nil}) == t"), "true");
    EXPECT_FALSE(t->dof_on);
    EXPECT_EQ(t->dof[0], 3.0);
}

// Two rules span several keys: an atmosphere needs a sun, and it excludes haze. They are tested
// once the walk is over, on what the target then holds, so a call can fail because of options set
// by earlier calls.
TEST(R3dOptions, TheChecksAfterTheWalkLookAtTheResultingState) {
    velth_test::ScriptVm s;
    eval(s, "let t = r3d_target(2, 2, {hdr: true})\n1");
    auto t = target_of(s, "t");
    const std::string no_sun =
        "error: r3d_options(): atmosphere needs sun (its direction lights the air)";
    const std::string both =
        "error: r3d_options(): haze and atmosphere are both set: the atmosphere makes its own "
        "haze; set haze: nil "
        "or atmosphere: nil";
    // Either order within one call.
    EXPECT_EQ(outcome(s, "r3d_options(t, {atmosphere: {turbidity: 3}, sun: [1, 0, 1]}) == t"),
              "true");
    EXPECT_EQ(t->air->turbidity, 3.0);
    EXPECT_EQ(outcome(s, "r3d_options(t, {sun: nil})"), no_sun);
    // The entries stayed applied, so even an empty map fails now.
    EXPECT_FALSE(t->sun_on);
    EXPECT_EQ(outcome(s, "r3d_options(t, {})"), no_sun);
    // The sun given here satisfies the first rule, so the second one is reported. Both entries
    // stay applied after the failure, which is why the next calls find haze on and need no sun of
    // their own.
    EXPECT_EQ(outcome(s, "r3d_options(t, {sun: [0, 0, 1], haze: [1, 1, 1, 10, 20]})"), both);
    EXPECT_TRUE(t->haze_on);
    EXPECT_EQ(outcome(s, "r3d_options(t, {atmosphere: nil}) == t"), "true");
    EXPECT_FALSE(t->air);
    // A refused atmosphere keeps the earlier record.
    EXPECT_EQ(outcome(s, "r3d_options(t, {haze: nil, atmosphere: {far_m: 500}}) == t"), "true");
    // Taken before the refused call. That call has a valid far_m ahead of the bad shafts, so a
    // half-applied entry would show up in the comparison.
    auto kept = t->air;
    EXPECT_EQ(outcome(s, "r3d_options(t, {atmosphere: {far_m: 500, shafts: 99}})"),
              "error: r3d_options(): atmosphere shafts wants 0 to 10");
    EXPECT_EQ(t->air, kept);
}

TEST(R3dOptions, HazeAndGradeTables) {
    velth_test::ScriptVm s;
    eval(s, "let t = r3d_target(2, 2)\nlet h = r3d_target(1, 1, {hdr: true})\n1");
    auto t = target_of(s, "t");
    // Red 2 and green -1 lie outside 0..1 and are clamped, not refused. Blue 0.5 is 127.5 of 255
    // and rounds up to 0x80.
    ASSERT_EQ(outcome(s, "r3d_options(t, {haze: [2, -1, 0.5, 10, 100]}) == t"), "true");
    EXPECT_EQ(t->haze_rgb, 0xFF0080u);
    EXPECT_EQ(t->haze_linear[0], 1.0f);
    EXPECT_EQ(t->haze_linear[1], 0.0f);
    // The sRGB decoding of 0.5 itself. Decoding the rounded byte, 128 / 255, would give about
    // 0.216 and miss the tolerance.
    EXPECT_NEAR(t->haze_linear[2], 0.2140411, 1e-6);
    // The table runs over start_m divided by distance in 1024 steps, and the extra entry holds the
    // far end. Entry 0 is endless distance with full haze, 256, and entry 1024 is start_m itself
    // with none.
    ASSERT_EQ(t->haze_table.size(), 1025u);
    EXPECT_EQ(t->haze_table[0], 256);
    EXPECT_EQ(t->haze_table[1024], 0);
    // Entry 512 stands for twice start_m: 256 (1 - e^(-3 x 10 / 90)).
    EXPECT_EQ(t->haze_table[512], 73);
    EXPECT_EQ(outcome(s, "r3d_options(t, {haze: nil}) == t"), "true");
    EXPECT_FALSE(t->haze_on);
    EXPECT_EQ(t->haze_rgb, 0xFF0080u);

    // Strength 0 with saturation 1 must leave every byte as it is, so the curve is the identity.
    ASSERT_EQ(outcome(s, "r3d_options(t, {grade: [0, 1]}) == t"), "true");
    for (int k = 0; k < 256; ++k) ASSERT_EQ(t->grade_curve[k], k) << k;
    ASSERT_EQ(outcome(s, "r3d_options(t, {grade: [1, 1]}) == t"), "true");
    EXPECT_EQ(t->grade_curve[0], 0);
    // At full strength black stays at 0, but the top of the curve comes down to 205.
    EXPECT_EQ(t->grade_curve[255], 205);
    EXPECT_TRUE(t->grade_on);

    auto h = target_of(s, "h");
    // No call has set a grade on h: an hdr target is created with it on, at strength 1.
    EXPECT_TRUE(h->grade_on);
    EXPECT_EQ(h->grade_strength, 1.0);
    // Cleared by hand, so the flag seen after the call can only come from r3d_options. The grade
    // and the exposure both change how hdr colour turns into bytes, so a change to either must
    // mark the picture as out of date.
    h->hdr_dirty = false;
    ASSERT_EQ(outcome(s, "r3d_options(h, {grade: nil}) == h"), "true");
    EXPECT_TRUE(h->hdr_dirty);
    h->hdr_dirty = false;
    ASSERT_EQ(outcome(s, "r3d_options(h, {exposure: 2}) == h"), "true");
    EXPECT_TRUE(h->hdr_dirty);
}

}  // namespace

namespace {

TEST(R3dOptions, EnvNamesATextureOfTheTarget) {
    velth_test::ScriptVm s;
    eval(s, "let h = r3d_target(2, 2, {hdr: true})\n1");
    auto h = target_of(s, "h");
    // Ids 0 to 5 now exist, but just 5 gets a texture. Id 4 is therefore in range yet empty, and
    // has to be refused like an unknown one.
    h->textures.resize(6);
    h->textures[5] = make_r3d_tex();
    // Planted so that the end of the test can see env: nil drop it.
    h->env_cube = std::make_shared<EnvCube>();
    // The refused rows come first and the accepted one last, so the fields read afterwards are its
    // own. The third row has three faults, a missing sky, a negative light and an unknown field,
    // and the sky is the one reported.
    const Case cases[] = {
        {"r3d_options(h, {env: {sky: 5, shine: 1}})",
         "error: r3d_options(): env has no field shine (sky, light)"},
        {"r3d_options(h, {env: {sky: 5, light: -1}})",
         "error: r3d_options(): env.light wants a number 0 or above"},
        {"r3d_options(h, {env: {light: -1, shine: 1}})",
         "error: r3d_options(): env.sky wants a texture id given to r3d_texture"},
        {"r3d_options(h, {env: {sky: 4}})",
         "error: r3d_options(): env.sky wants a texture id given to r3d_texture"},
        {"r3d_options(h, {env: {sky: 5.7, light: 2}}) == h", "true"},
    };
    expect_cases(s, cases);
    EXPECT_TRUE(h->env_on);
    // The id 5.7 loses its fraction and names texture 5.
    EXPECT_EQ(h->env_sky, 5);
    EXPECT_EQ(h->env_light, 2.0);
    EXPECT_EQ(h->env_cube_key, 0u);
    EXPECT_EQ(outcome(s, "r3d_options(h, {env: nil}) == h"), "true");
    EXPECT_FALSE(h->env_on);
    // Besides clearing the switch, nil releases the cube.
    EXPECT_FALSE(h->env_cube);
}

}  // namespace
