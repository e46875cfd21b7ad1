// r3d_pixels and r3d_stats, and the resolve of HDR frames through the
// pixels a script sees.
#include "r3d/options.h"
#include "r3d/post/resolve.h"
#include "r3d/raster/srgb.h"
#include "r3d_call.h"

using namespace r3d_test;

namespace {

// Checks what a script can read back from a 3D target: its pixels, as bytes or linear floats, and
// its statistics map. An HDR target keeps linear colour in hdr_color, and reading its bytes
// resolves that into the 8-bit color buffer through exposure, curve, saturation and sRGB encoding,
// but only while hdr_dirty is set. Some tests go through the script builtins, while others fill a
// target by hand and call resolve() or grade_pass() directly. The key list gives the statistics in
// the order the map must hold them, so a new statistic needs its entry at the matching place.
const char* const kStatKeys[] = {
    "tris",          "filled",        "gpu",           "gpu_why",    "gpu_device", "gpu_calls",
    "gpu_tex_parts", "gpu_ms",        "gpu_wait_ms",   "gpu_sync",   "sky_on",     "blit_on",
    "fog_on",        "drawn_on",      "path",          "clipped",    "pixels",     "setup_ms",
    "fill_ms",       "parts_ms",      "part_verts",    "part_faces", "gpu_parts",  "gpu_part_faces",
    "gpu_meshes",    "allocs",        "skipped",       "hdr",        "exposure",   "post_ms",
    "shadow_ms",     "probe_ms",      "probe_draws",   "ssr_ms",     "air_ms",     "motion_ms",
    "kept_parts",    "culled_things", "culled_parts",  "taa_ms",     "dof_ms",     "blur_ms",
    "bloom_ms",      "shadow_maps",   "shadow_dropped"};

TEST(R3dPixels, BytesOfNewAndClearedTargetsAndTheModeMessages) {
    velth_test::ScriptVm s;
    eval(s, "let t = r3d_target(2, 1)\nlet h = r3d_target(1, 1, {hdr: true})\n1");
    std::string err;
    Value t = *s.vm->get_global("t"), h = *s.vm->get_global("h");
    // Four bytes per pixel in the order red, green, blue, alpha. The alpha reads as 255 even on a
    // target nothing was drawn to.
    EXPECT_EQ(bytes_of(call(s, "r3d_pixels", {t}, err)),
              (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 255}));
    call(s, "r3d_clear", {t, make_int(0x102030)}, err);
    const std::vector<uint8_t> cleared{16, 32, 48, 255, 16, 32, 48, 255};
    EXPECT_EQ(bytes_of(call(s, "r3d_pixels", {t}, err)), cleared);
    EXPECT_EQ(bytes_of(call(s, "r3d_pixels", {t, make_nil()}, err)), cleared);
    // Linear pixels are three 4-byte floats without alpha, so one pixel is 12 bytes, and black is
    // all zero bytes.
    EXPECT_EQ(bytes_of(call(s, "r3d_pixels", {h, make_string("linear")}, err)),
              std::vector<uint8_t>(12, 0));
    const Case cases[] = {
        {"r3d_pixels(t, \"linear\")",
         "error: r3d_pixels(): \"linear\" wants an hdr target (r3d_target's {hdr: true})"},
        {"r3d_pixels(t, \"srgb\")",
         "error: r3d_pixels(): the second argument is \"linear\" or nothing"},
        {"r3d_pixels(h, 1)", "error: r3d_pixels(): the second argument is \"linear\" or nothing"},
        {"len(r3d_pixels(h))", "4"},
    };
    expect_cases(s, cases);
}

TEST(R3dStats, TheKeysInOrderWithTheirDefaults) {
    velth_test::ScriptVm s;
    // A map passed as second argument is filled and returned itself. Foreign keys such as mine
    // survive, and tris is overwritten in place.
    eval(s, "let t = r3d_target(2, 2)\nlet m = {mine: 1, tris: 9}\nlet back = r3d_stats(t, m)\n1");
    EXPECT_EQ(outcome(s, "back == m"), "true");
    MapObj* m = s.vm->get_global("m")->map_obj();
    // The 45 statistics plus mine. tris was already in the map and adds no entry.
    ASSERT_EQ(m->size(), 46u);
    EXPECT_EQ(m->entries[0].key, "mine");
    EXPECT_EQ(m->entries[1].key, "tris");  // kept its place
    for (size_t i = 0; i < 45; ++i) {
        // tris was checked above. The later keys follow in list order, shifted by one because mine
        // comes first.
        if (i == 0) continue;
        EXPECT_EQ(m->entries[i + 1].key, kStatKeys[i]) << i;
    }
    // A second argument that is not a map is ignored, and a new map is returned.
    eval(s, "let fresh = r3d_stats(t, 5)\n1");
    MapObj* f = s.vm->get_global("fresh")->map_obj();
    ASSERT_EQ(f->size(), 45u);
    for (size_t i = 0; i < 45; ++i) EXPECT_EQ(f->entries[i].key, kStatKeys[i]) << i;
    const Case cases[] = {
        {"r3d_stats(t).tris", "0"},
        {"r3d_stats(t).filled", "0"},
        {"r3d_stats(t).gpu", "false"},
        {"r3d_stats(t).gpu_why", "\"not asked for (r3d_target's {gpu: true})\""},
        {"r3d_stats(t).drawn_on", "\"cpu\""},
        {"r3d_stats(t).path", "\"cpu\""},
        {"r3d_stats(t).gpu_sync", "\"none\""},
        {"r3d_stats(t).gpu_device", "\"\""},
        {"r3d_stats(t).gpu_calls", "[]"},
        {"r3d_stats(t).allocs", "0"},
        {"r3d_stats(t).hdr", "false"},
        {"r3d_stats(t).gpu_meshes", "true"},
        {"r3d_stats(t).exposure", "1.0"},
        {"r3d_stats(t).sky_on", "\"none\""},
        {"r3d_stats(t).kept_parts", "0"},
        {"r3d_stats(t).gpu_ms", "0.0"},
    };
    expect_cases(s, cases);
}

TEST(R3dStats, CountersOfTheLastDraw) {
    velth_test::ScriptVm s;
    eval(s, R"(
let t = r3d_target(16, 16)
r3d_draw(t, [{x0: -1, y0: -1, z0: 2, x1: 1, y1: -1, z1: 2, x2: 0, y2: 1, z2: -1, col: 1},
             {x0: 0, y0: 0, z0: -1, x1: 1, y1: 0, z1: -1, x2: 0, y2: 1, z2: -1, col: 1}])
let st = r3d_stats(t)
1)");
    // st was read right after the draw. gpu_meshes then follows the changed option without another
    // draw, while the counters still describe the last one.
    const Case cases[] = {
        {"[st.tris, st.filled, st.clipped, st.pixels > 0]", "[2, 2, 2, true]"},
        {"r3d_options(t, {gpu_meshes: false}) == t", "true"},
        {"r3d_stats(t).gpu_meshes", "false"},
        // Reading resets nothing.
        {"r3d_stats(t).tris", "2"},
    };
    expect_cases(s, cases);
}

// Clears a 1 x 1 HDR target with each colour and reads the pixel back.
std::vector<int> resolved_bytes(velth_test::ScriptVm& s, const Value& t,
                                const std::vector<int>& colours) {
    std::vector<int> out;
    std::string err;
    for (int c : colours) {
        call(s, "r3d_clear", {t, make_int(c)}, err);
        const auto b = bytes_of(call(s, "r3d_pixels", {t}, err));
        EXPECT_EQ(b.size(), 4u) << err;
        // Stops before the indexing below, which would run past the end of an empty or short
        // result. The caller's comparison then fails as well.
        if (b.size() != 4) return out;
        // The alpha byte is left out because the expected lists hold three numbers per colour.
        out.insert(out.end(), {b[0], b[1], b[2]});
    }
    return out;
}

TEST(R3dPixels, TheByteTablesRoundTripThroughAnHdrTarget) {
    velth_test::ScriptVm s;
    // Without a grade only the decode and encode tables act on the colour, so each byte must come
    // back unchanged.
    eval(s, "let h = r3d_target(1, 1, {hdr: true})\nr3d_options(h, {grade: nil})\n1");
    Value h = *s.vm->get_global("h");
    std::string err;
    std::vector<int> colours, want;
    for (int b = 0; b < 256; ++b) {
        // One channel rises, one falls and the third steps by 7. As 7 is odd, the third also
        // passes through all 256 values. For b = 40 the channels are 40, 215 and 24, so swapped
        // channels show up.
        colours.push_back(b << 16 | (255 - b) << 8 | (b * 7 % 256));
        call(s, "r3d_clear", {h, make_int(b * 0x010101)}, err);
        const auto lin = bytes_of(call(s, "r3d_pixels", {h, make_string("linear")}, err));
        ASSERT_EQ(lin.size(), 12u);
        float f[3];
        std::memcpy(f, lin.data(), 12);
        // Exact equality: clearing must store the table's own float, not a value computed
        // separately.
        for (float x : f) ASSERT_EQ(x, srgb_tables().byte_to_linear[b]) << b;
        want.insert(want.end(), {b, 255 - b, b * 7 % 256});
    }
    EXPECT_EQ(join(resolved_bytes(s, h, colours)), join(want));
}

TEST(R3dPixels, ResolveMatchesAPortOfExposureCurveAndSaturation) {
    REQUIRE_PYTHON_NUMPY();
    velth_test::ScriptVm s;
    eval(s, "let h = r3d_target(1, 1, {hdr: true})\n1");
    Value h = *s.vm->get_global("h");
    std::vector<int> colours;
    for (int b = 0; b < 256; ++b) colours.push_back(b << 16 | (255 - b) << 8 | (b * 7 % 256));
    // opts is what the script sets, and the three numbers repeat it for the port. They must be
    // changed together, with a nil grade written as strength 0 and saturation 1.
    struct Setting {
        const char* opts;
        double exposure, strength, saturation;
    };
    const Setting settings[] = {{"{grade: nil, exposure: 0.5}", 0.5, 0, 1},
                                {"{grade: [1, 1], exposure: 1}", 1, 1, 1},
                                {"{grade: [0.4, 0.3], exposure: 1}", 1, 0.4, 0.3},
                                {"{grade: [0.4, 0.3], exposure: 3.7}", 3.7, 0.4, 0.3}};
    // The port works in np.float32 because the bytes must match exactly, and doubles could round a
    // value near a threshold the other way. BYTE and encode come from the python_srgb() prelude.
    // Like the tested code's expected results, the strength blends the curve with the plain
    // clamped value before saturation is applied.
    std::string program = std::string(python_srgb()) + R"(
F = np.float32
def resolve(c, e, s, t):
    out = []
    for x in c:
        x = F(e) * x
        if not (x > 0): x = F(0)
        a = x * (F(2.51) * x + F(0.03)) / (x * (F(2.43) * x + F(0.59)) + F(0.14))
        if not (a > 0): a = F(0)
        out.append(min(a, F(1)) * F(s) + min(x, F(1)) * (F(1) - F(s)))
    if F(t) != F(1):
        y = F(0.2126) * out[0] + F(0.7152) * out[1] + F(0.0722) * out[2]
        out = [(v - y) * F(t) + y for v in out]
    return [encode(v) for v in out]
for line in sys.stdin:
    e, s, t = [float(v) for v in line.split()]
    res = []
    for b in range(256):
        res += resolve([BYTE[b], BYTE[255 - b], BYTE[b * 7 % 256]], e, s, t)
    print(" ".join(str(v) for v in res))
)";
    std::string input;
    for (const Setting& st : settings)
        input += std::to_string(st.exposure) + " " + std::to_string(st.strength) + " " +
                 std::to_string(st.saturation) + "\n";
    auto out = python(program, input);
    ASSERT_TRUE(out) << "the python port failed";
    std::vector<std::string> lines;
    // Splits the output at newlines. A last line without one ends at the end of the text, and a =
    // b + 1 then ends the loop.
    for (size_t a = 0, b; a < out->size(); a = b + 1) {
        b = out->find('\n', a);
        if (b == std::string::npos) b = out->size();
        lines.push_back(out->substr(a, b - a));
    }
    // Must be fatal, since lines[i] below would otherwise read past the end.
    ASSERT_GE(lines.size(), std::size(settings));
    // Options persist on the target from one round to the next, so each setting spells out both
    // grade and exposure.
    for (size_t i = 0; i < std::size(settings); ++i) {
        EXPECT_EQ(outcome(s, std::string("r3d_options(h, ") + settings[i].opts + ") == h"), "true");
        EXPECT_EQ(join(resolved_bytes(s, h, colours)), lines[i]) << settings[i].opts;
    }
    // The strength-1 curve brings 1.0 to about 0.8038 before encoding.
    outcome(s, "r3d_options(h, {grade: [1, 1], exposure: 1})");
    // (2.51 + 0.03) / (2.43 + 0.59 + 0.14) = 2.54 / 3.16 = 0.8038, which encodes to about 0.908,
    // and x 255 rounds to 232.
    EXPECT_EQ(join(resolved_bytes(s, h, {0xFFFFFF})), "232 232 232");
}

TEST(R3dPixels, AnUnchangedHdrFrameIsNotResolvedAgain) {
    velth_test::ScriptVm s;
    eval(s,
         "let h = r3d_target(1, 1, {hdr: true})\nr3d_options(h, {grade: nil})\nr3d_clear(h, "
         "0x808080)\nr3d_pixels(h)\n1");
    auto t = target_of(s, "h");
    EXPECT_FALSE(t->hdr_dirty);
    EXPECT_EQ(t->color[0], 0x808080u);
    // The color buffer keeps 0 in its top byte. The 255 a script sees as alpha is not stored
    // there.
    EXPECT_EQ(t->color[0] >> 24, 0u);
    t->hdr_color[0] = 1.0f;  // changed behind the builtins' back: not seen
    eval(s, "r3d_pixels(h)\nr3d_stats(h)\n1");
    EXPECT_EQ(t->color[0], 0x808080u);
    // Clearing the depth leaves the colour alone but sets the dirty flag, so the red of 1.0
    // written above is now resolved to 255.
    eval(s, "r3d_clear_depth(h)\nr3d_pixels(h)\n1");  // a frame-changing builtin marks it
    EXPECT_EQ(t->color[0] >> 16, 255u);
}

TEST(R3dGrade, TheEightBitPassAppliesCurveAndSaturation) {
    auto t = make_r3d_target();
    t->width = 3;
    t->height = 1;
    t->color.fill(3, 0);
    t->color[0] = 0xAA102030u;
    t->color[1] = 0x00FF0000u;
    t->color[2] = 0x00808080u;
    // Strength 0 makes the curve an identity, and with saturation 1 the pass must return each
    // pixel as it was, including the top byte.
    build_grade_curve(0.0, t->grade_curve);
    t->grade_saturation = 1.0;
    grade_pass(*t);
    EXPECT_EQ(t->color[0], 0xAA102030u);
    EXPECT_EQ(t->color[1], 0x00FF0000u);
    // Saturation 0: grey at the integer luma, alpha kept.
    t->grade_saturation = 0.0;
    grade_pass(*t);
    EXPECT_EQ(t->color[0], 0xAA1D1D1Du);  // (16 x 54 + 32 x 183 + 48 x 19) >> 8 = 29
    EXPECT_EQ(t->color[1], 0x00353535u);  // 255 x 54 >> 8 = 53
    // Saturation 2 pushes away from the luma and clamps; the shift floors.
    t->color[1] = 0x00FF0000u;
    t->grade_saturation = 2.0;
    // The pass works in place, so a pixel greyed by an earlier call has to be set again before
    // each check. Here red goes to 53 + 2 x (255 - 53) = 457 and clamps to 255.
    grade_pass(*t);
    EXPECT_EQ(t->color[1], 0x00FF0000u);  // 53 + 2 x (0 - 53) = -53 clamps to 0
    t->color[0] = 0x00102030u;
    grade_pass(*t);
    // m = 29: 16 -> 29 + (512 x -13 >> 8) = 3; 32 -> 35; 48 -> 67
    EXPECT_EQ(t->color[0], 0x00032343u);
}

}  // namespace

namespace {

// A frame large enough to run on the chunk pool resolves every pixel as a
// one-pixel frame of the same colour does.
TEST(R3dPixels, APooledResolveMatchesPixelByPixel) {
    auto big = make_r3d_target();
    auto one = make_r3d_target();
    // 301 x 203 = 61103 pixels. Both sides are odd, so the work does not split into equal halves
    // and a lost remainder would show.
    const int w = 301, h = 203;
    // Both targets need identical settings, as the test compares only how the work is divided, not
    // what the settings do.
    for (auto* t : {big.get(), one.get()}) {
        t->hdr = true;
        t->grade_on = true;
        t->grade_strength = 0.6;
        t->grade_saturation = 1.4;
        t->exposure = 1.3;
    }
    big->width = w, big->height = h;
    big->color.fill(static_cast<size_t>(w * h), 0);
    big->hdr_color.resize(static_cast<size_t>(w * h * 3));
    uint64_t s = 7;
    for (float& f : big->hdr_color) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits scaled by 2^-53 give a number in [0, 1), stretched to about -0.2 to 2.3.
        // The frame thus holds negative values and values above 1, which take the clamping paths.
        f = static_cast<float>(static_cast<double>(s >> 11) * 0x1p-53 * 2.5 - 0.2);
    }
    // hdr_color was filled directly, which marks nothing. Without the flag resolve() would leave
    // the zeros in color.
    big->hdr_dirty = true;
    resolve(*big);
    EXPECT_FALSE(big->hdr_dirty);
    one->width = one->height = 1;
    one->color.fill(1, 0);
    one->hdr_color.resize(3);
    for (size_t i = 0; i < static_cast<size_t>(w * h); ++i) {
        for (int c = 0; c < 3; ++c)
            one->hdr_color[static_cast<size_t>(c)] = big->hdr_color[3 * i + static_cast<size_t>(c)];
        // resolve() clears the flag, so it is set again for each pixel. Otherwise the first
        // pixel's result would be compared with all the others.
        one->hdr_dirty = true;
        resolve(*one);
        ASSERT_EQ(big->color[i], one->color[0]) << "pixel " << i;
    }
    // The 8-bit grade pass, pooled the same way.
    auto eight = make_r3d_target();
    eight->width = w, eight->height = h;
    eight->color.fill(static_cast<size_t>(w * h), 0);
    // Takes a copy of the resolved picture, since grade_pass overwrites its input and the loop
    // below still needs the ungraded pixels from big.
    for (size_t i = 0; i < eight->color.size(); ++i) eight->color[i] = big->color[i];
    build_grade_curve(0.7, eight->grade_curve);
    eight->grade_saturation = 0.6;
    // grade_pass reads the prepared curve table, so the small target needs the same table and not
    // just the same strength.
    one->grade_curve = eight->grade_curve;
    one->grade_saturation = 0.6;
    grade_pass(*eight);
    for (size_t i = 0; i < eight->color.size(); ++i) {
        one->color[0] = big->color[i];
        grade_pass(*one);
        ASSERT_EQ(eight->color[i], one->color[0]) << "pixel " << i;
    }
}

}  // namespace
