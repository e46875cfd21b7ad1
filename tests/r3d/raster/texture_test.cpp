// Texture levels: the sampler, mip halving and the 2x upscaler against a
// numpy port on tiny pictures, the blit through the same port, and the
// chain lengths and refills of the texture makers.
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "r3d/r3d_call.h"

using namespace r3d_test;

namespace {

// Tests textures from single texel lookups up to the script builtins that create and refill them.
// Small generated pictures go through the sampler, the halving, the mip chain and the upscaler,
// while the same inputs are sent as text commands to a numpy script whose answers are compared
// line by line. Cases worked out by hand pin the edge rules, and script cases inspect the levels a
// target holds, refills shared between targets and the wait for a busy frame. image() does not
// check that the texel count equals w * h, so its callers must pass matching numbers.
TexImage image(int32_t w, int32_t h, std::vector<uint32_t> px) {
    TexImage t;
    t.width = w;
    t.height = h;
    t.pixels = std::move(px);
    return t;
}

// A 64-bit linear congruential generator with a fixed seed, so each run sees the same pictures. It
// returns the upper half of the state because the low bits of such a generator repeat after short
// periods.
struct Rng {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 32);
    }
};

// Tiny pictures: opaque, partly transparent with alphas around the cut,
// odd sizes, and near-equal colours that the upscaler counts as similar.
std::vector<TexImage> pictures() {
    std::vector<TexImage> out;
    Rng r{7};
    const int32_t sizes[][2] = {{1, 1}, {2, 2}, {3, 2}, {5, 3}, {4, 4}, {7, 5}, {2, 7}};
    // Kind 0 has random opaque colours, kind 1 adds alphas, and kind 2 has alphas with near-equal
    // colours: 3 kinds x 7 sizes = 21 pictures.
    for (int kind = 0; kind < 3; ++kind)
        for (const auto& sz : sizes) {
            std::vector<uint32_t> px(static_cast<size_t>(sz[0] * sz[1]));
            for (auto& p : px) {
                uint32_t rgb = r.next() & 0xFFFFFF;
                // The mask touches only the red byte, and 0x82 + 0x3F = 0xC1 does not carry into
                // the alpha bits.
                if (kind == 2) rgb = (r.next() & 1) ? 0x808080 : 0x828282 + (r.next() & 0x3F0000);
                uint32_t a = 255;
                if (kind >= 1) {
                    const uint32_t alphas[] = {0, 127, 128, 255, 255, 1, 254};
                    a = alphas[r.next() % 7];
                }
                p = a << 24 | rgb;
            }
            out.push_back(image(sz[0], sz[1], std::move(px)));
        }
    return out;
}

// Decimal texels in storage order with single spaces. The results are compared as strings, so this
// must stay the exact format the port prints.
std::string texels(const TexImage& t) {
    std::string s;
    for (size_t i = 0; i < t.pixels.size(); ++i) {
        if (i) s.push_back(' ');
        s += std::to_string(t.pixels[i]);
    }
    return s;
}

// Whole, fractional, negative and far-off positions in texels. -3e9 does not fit a 32-bit integer,
// so it exercises the range handling before any conversion. Each value survives the default
// six-digit stream output, so the port reads the same numbers.
const double coords[] = {0, 0.25, 0.5, 0.99, 1.0, 1.5, 2.7, -0.25, -1.6, 6.1, 2e9, -3e9};

}  // namespace

TEST(R3dTexture, LevelsMatchTheNumpyPort) {
    REQUIRE_PYTHON_NUMPY();
    // Both streams grow in step: a sample, half, chain or scale2x command in one has exactly one
    // result line in the other. An img line only sets the current picture and has no answer.
    std::ostringstream in, ours;
    for (const TexImage& img : pictures()) {
        in << "img " << img.width << ' ' << img.height << ' ' << texels(img) << '\n';
        for (int wrap = 0; wrap < 2; ++wrap)
            for (int bil = 0; bil < 2; ++bil)
                for (double u : coords)
                    for (double v : coords) {
                        in << "sample " << wrap << ' ' << bil << ' ' << u << ' ' << v << '\n';
                        ours << img.sample(u, v, wrap, bil) << '\n';
                    }
        TexImage half;
        TexImage::half(img, half);
        in << "half\n";
        ours << texels(half) << '\n';
        // The picture itself is level 0, and complete_mip_chain appends the smaller levels behind
        // it.
        std::vector<TexImage> chain{img};
        complete_mip_chain(chain);
        in << "chain\n";
        // Only the chain length and the first texel of the last level are compared. The halving
        // itself is covered by the half command.
        ours << chain.size() << ' ' << chain.back().pixels[0] << '\n';
        for (int wrap = 0; wrap < 2; ++wrap) {
            in << "scale2x " << wrap << '\n';
            ours << texels(scale2x_image(img, wrap)) << '\n';
        }
    }
    const std::string port = std::string(VELTH_SOURCE_DIR) + "/tests/r3d/texture_port.py";
    auto want = velth_test::run_oracle("/usr/bin/python3 '" + port + "'", in.str());
    ASSERT_TRUE(want) << "the numpy port failed";
    std::istringstream a(ours.str()), b(*want);
    std::string la, lb;
    size_t line = 0, differ = 0;
    while (std::getline(a, la)) {
        ASSERT_TRUE(std::getline(b, lb)) << "the port gave fewer lines";
        ++line;
        // The counter moves only on a mismatch, and the first four are printed. A systematic
        // difference thus stays readable while the total is still counted for the check below.
        if (la != lb && ++differ < 5)
            ADD_FAILURE() << "line " << line << ": ours " << la << ", port " << lb;
    }
    EXPECT_EQ(differ, 0u);
    std::printf("texture port: %zu lines compared, %zu differ\n", line, differ);
}

TEST(R3dTexture, SamplerAndHalvingRules) {
    // Columns of distinct opaque texels on a 4 x 2 level.
    const TexImage t = image(4, 2,
                             {0xFF000000, 0xFF000010, 0xFF000020, 0xFF000030, 0xFF100000,
                              0xFF100010, 0xFF100020, 0xFF100030});
    // Without wrapping, a position outside the level reads as fully clear, however far away it is.
    EXPECT_EQ(t.sample(0, 2e9, false, false), 0u);
    // floor(-0.25) is column -1, which wraps to column 3. Truncating towards zero would give
    // column 0 instead.
    EXPECT_EQ(t.sample(-0.25, 0, true, false), 0xFF000030u);  // the last column
    EXPECT_EQ(t.sample(0.5, 0.5, true, true), 0xFF000000u);   // texel (0, 0) exactly
    // Texel centres lie at halves, so 1.0 is midway between the centres 0.5 and 1.5: (0x00 + 0x10)
    // / 2 = 0x08.
    EXPECT_EQ(t.sample(1.0, 0.5, true, true), 0xFF000008u);   // columns 0 and 1 equally
    EXPECT_EQ(t.sample(0.5, 2.5, false, false), 0u);          // below the last row, no wrap
    // With a height of 2, row 2.5 wraps to 0.5, the first row.
    EXPECT_EQ(t.sample(0.5, 2.5, true, false), 0xFF000000u);
    // A NaN coordinate reads as 0 when wrapping.
    EXPECT_EQ(t.sample(std::nan(""), 0.2, true, false), 0xFF000000u);

    // Two opaque and two clear texels: alpha 510 / 4 and the opaque colour.
    TexImage half;
    // Colour is averaged over the opaque texels only, (0x20 + 0x40) / 2 = 0x30 for red, so the
    // white behind the clear texels does not bleed in. The alpha 127.5 is cut to 0x7F.
    TexImage::half(image(2, 2, {0xFF204060, 0x00FFFFFF, 0x00FFFFFF, 0xFF406080}), half);
    EXPECT_EQ(half.pixels, std::vector<uint32_t>{0x7F305070u});
    // With no alpha at all there is no weight to divide by, and the result is plain 0 even though
    // one texel carries white.
    TexImage::half(image(2, 2, {0, 0x00FFFFFF, 0, 0}), half);
    EXPECT_EQ(half.pixels, std::vector<uint32_t>{0u});

    // 5 x 3: levels 5x3, 2x1, 1x1; the 2x1 texels average columns 0..2 and 2..4 of all rows.
    std::vector<uint32_t> px(15);
    // The columns hold 0, 9, 18, 27 and 36. Columns 0..2 average to 9 and columns 2..4 to 27 =
    // 0x1B, so the middle column counts in both.
    for (int i = 0; i < 15; ++i)
        px[static_cast<size_t>(i)] = 0xFF000000u | static_cast<uint32_t>((i % 5) * 9);
    std::vector<TexImage> chain{image(5, 3, px)};
    complete_mip_chain(chain);
    ASSERT_EQ(chain.size(), 3u);
    // Packs both sizes into one number: 2 x 10 + 1 = 21 means 2 x 1.
    EXPECT_EQ(chain[1].width * 10 + chain[1].height, 21);
    EXPECT_EQ(chain[1].pixels, (std::vector<uint32_t>{0xFF000009u, 0xFF00001Bu}));
    // A 1 x 1 level is already the end of a chain, so nothing is appended.
    std::vector<TexImage> one{image(1, 1, {5})};
    complete_mip_chain(one);
    EXPECT_EQ(one.size(), 1u);
}

TEST(R3dTexture, ChainLengthsUpscaleAndCanvasRefill) {
    velth_test::ScriptVm s;
    // The cases run in order and build on each other: t and pal come from the first, and an
    // upscale option stays in force for the textures made after it, including the masked one in
    // the last case.
    const Case cases[] = {
        {"let t = r3d_target(4, 4)\nlet pal = bytes(768)\nr3d_texture(t, 1, 4096, 4096, bytes(4096 "
         "* 4096), pal)",
         "1"},
        {"r3d_options(t, {upscale: 4})\nr3d_texture(t, 2, 4096, 4096, bytes(4096 * 4096), pal)",
         "2"},
        {"r3d_options(t, {upscale: 2})\nr3d_texture(t, 3, 16, 16, bytes(256), pal)", "3"},
        {"r3d_texture(t, 4, 2, 1, bytes(2), pal, bytes_from_hex(\"0001\"))", "4"},
    };
    expect_cases(s, cases);
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    // A side of 2^n gives n + 1 levels: 4096 = 2^12 gives 13. Upscaled by 4 it is 16384 = 2^14,
    // hence 15, and 16 doubled is 32 = 2^5, hence 6.
    EXPECT_EQ(t->texture(1)->levels.size(), 13u);
    EXPECT_EQ(t->texture(2)->levels.size(), 15u);
    EXPECT_EQ(t->texture(2)->texel_scale, 4);
    EXPECT_EQ(t->texture(3)->levels.size(), 6u);
    EXPECT_EQ(t->texture(3)->levels[0].width, 32);
    EXPECT_EQ(t->texture(3)->texel_scale, 2);
    // A masked texel is clear and marks the texture; doubled with clear
    // edges, each texel keeps its own 2 x 2 block.
    auto masked = t->texture(4);
    EXPECT_TRUE(masked->translucent);
    ASSERT_EQ(masked->levels[0].width, 4);
    // The 2 x 1 picture becomes 4 x 2. Indices 0 and 5 lie in the left block, which the mask byte
    // 0 cleared; 2 and 7 lie in the right one, opaque black from the zeroed palette.
    EXPECT_EQ(masked->levels[0].pixels[0], 0u);
    EXPECT_EQ(masked->levels[0].pixels[5], 0u);
    EXPECT_EQ(masked->levels[0].pixels[2], 0xFF000000u);
    EXPECT_EQ(masked->levels[0].pixels[7], 0xFF000000u);
    EXPECT_FALSE(t->texture(1)->translucent);

    // A canvas texture refreshed at the same size keeps the object and its
    // buffers; at another size the levels are remade.
    eval(s, "let c = canvas_create(4, 4)\nr3d_texture_canvas(t, 9, c)");
    // Holding the pointer keeps the object alive, so the comparison below cannot be fooled by a
    // new object at a reused address.
    auto first = t->texture(9);
    const uint32_t* buffer = first->levels[0].pixels.data();
    EXPECT_EQ(first->levels.size(), 3u);
    eval(s, "canvas_fill_rect(c, 0, 0, 4, 4, 0xFF336699)\nr3d_texture_canvas(t, 9, c)");
    EXPECT_EQ(t->texture(9).get(), first.get());
    EXPECT_EQ(first->levels[0].pixels.data(), buffer);
    // The smallest level must change too. A refill that renewed only level 0 would leave stale
    // texels for distant surfaces.
    EXPECT_EQ(first->levels[2].pixels[0], 0xFF336699u);
    EXPECT_FALSE(first->translucent);
    eval(s, "r3d_texture_canvas(t, 9, canvas_create(8, 2))");
    // Read through the old pointer: the object is kept even when its size changes, and 8 x 2 gives
    // the widths 8, 4, 2 and 1.
    EXPECT_EQ(first->levels.size(), 4u);
    EXPECT_EQ(first->levels[0].width, 8);
}

TEST(R3dTexture, CanvasRefillReachesTheShareGroup) {
    velth_test::ScriptVm s;
    eval(s,
         "let a = r3d_target(4, 4)\nlet b = r3d_target(4, 4, {share: a})\nlet c = canvas_create(2, "
         "2)\n"
         "r3d_texture_canvas(a, 0, c)\ncanvas_fill_rect(c, 0, 0, 2, 2, 0xFF00FF00)\n"
         "r3d_texture_canvas(b, 0, c)");
    auto a = target_of(s, "a"), b = target_of(s, "b");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->texture(0));
    // Members of a share group see one texture object, so a refill through b shows up in a, and
    // the drop below through b empties a's slot as well.
    EXPECT_EQ(a->texture(0).get(), b->texture(0).get());
    EXPECT_EQ(a->texture(0)->levels[0].pixels[3], 0xFF00FF00u);
    EXPECT_EQ(outcome(s, "r3d_texture_drop(b, 0)"), "true");
    EXPECT_FALSE(a->texture(0));
}

// r3d_blit through the port: nearest and bilinear, alphas 127 and 128 at
// the cut, fractional rectangles partly off the target, and a shade.
TEST(R3dTexture, BlitMatchesTheNumpyPort) {
    REQUIRE_PYTHON_NUMPY();
    velth_test::ScriptVm s;
    eval(s,
         "let t = r3d_target(24, 16)\n"
         "let px = bytes(5 * 3 * 4)\n"
         "let alphas = [255, 127, 128, 255, 0, 128, 255, 255, 127, 255, 255, 128, 1, 255, 255]\n"
         "for i in range(15) { bytes_set(px, i * 4, \"u8\", 40 + i * 13)\n"
         "  bytes_set(px, i * 4 + 1, \"u8\", 200 - i * 7)\n  bytes_set(px, i * 4 + 2, \"u8\", i * "
         "17)\n"
         "  bytes_set(px, i * 4 + 3, \"u8\", alphas[i]) }\n"
         "r3d_texture_rgba(t, 1, 5, 3, px)");
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    const TexImage& tex = t->texture(1)->levels[0];
    struct Rect {
        double x, y, w, h, shade;
    };
    // In turn: enlarged inside the target, hanging over the top left corner, running past the
    // right and bottom edges (20.6 + 9 and 10.2 + 9 against 24 x 16), one to one, and shrunk. The
    // shades lie on both sides of 255.
    const Rect rects[] = {{1.5, 2.25, 17.3, 9.6, 255},
                          {-3.2, -1.7, 12.1, 20.4, 200},
                          {20.6, 10.2, 9, 9, 127.5},
                          {4, 3, 5, 3, 300},
                          {0.3, 0.6, 2.2, 1.4, 255}};
    std::ostringstream in, ours;
    in << "img 5 3 " << texels(tex) << '\n';
    for (const Rect& r : rects)
        for (int bil = 0; bil < 2; ++bil) {
            std::ostringstream call;
            // The target is cleared before each blit, so no pixel of the previous rectangle can
            // pass for one of this one.
            call << "r3d_options(t, {bilinear: " << (bil ? "true" : "false")
                 << "})\nr3d_clear(t, 0x123456)\nr3d_blit(t, 1, " << r.x << ", " << r.y << ", "
                 << r.w << ", " << r.h << ", " << r.shade << ")\n1";
            eval(s, call.str());
            in << "blit 24 16 " << r.x << ' ' << r.y << ' ' << r.w << ' ' << r.h << ' ' << r.shade
               << ' ' << bil << '\n';
            for (size_t i = 0; i < t->color.size(); ++i) {
                if (i) ours << ' ';
                const uint32_t c = t->color[i];
                // The clear colour marks pixels the blit left alone, and they are printed as 0.
                // Drawn pixels get a full alpha byte, so a drawn black stays distinct from an
                // untouched pixel.
                ours << (c == 0x123456 ? 0u : (c | 0xFF000000u));
            }
            ours << '\n';
        }
    const std::string port = std::string(VELTH_SOURCE_DIR) + "/tests/r3d/texture_port.py";
    auto want = velth_test::run_oracle("/usr/bin/python3 '" + port + "'", in.str());
    ASSERT_TRUE(want) << "the numpy port failed";
    EXPECT_EQ(ours.str(), *want);
}

// A canvas texture changed in place while a frame of another member of the
// share group is still being drawn waits for that frame to end.
TEST(R3dTexture, CanvasRefillWaitsForEveryMembersFrame) {
    velth_test::ScriptVm s;
    eval(s,
         "let a = r3d_target(4, 4)\nlet b = r3d_target(4, 4, {share: a})\nlet c = canvas_create(2, "
         "2)\n"
         "r3d_texture_canvas(a, 0, c)\ncanvas_fill_rect(c, 0, 0, 2, 2, 0xFF00FF00)\n1");
    auto a = target_of(s, "a"), b = target_of(s, "b");
    ASSERT_TRUE(a && b);
    const auto tex = a->texture(0);
    {
        // The flag is changed under the mutex because the waiting side checks it under the same
        // lock. It stands in for a real frame, whose length a test could not control.
        std::lock_guard<std::mutex> hold(b->mutex);
        b->busy = true;  // b's worker is drawing a frame that samples the texture
    }
    std::atomic<bool> done{false};
    // The refill must run on its own thread since it blocks. This thread leaves the VM alone until
    // the join, so the two never run script code at once.
    std::thread refill([&] {
        eval(s, "r3d_texture_canvas(a, 0, c)");
        done = true;
    });
    // Gives the refill time to reach its wait. Without the wait it would have finished by now,
    // with done set and the texel already green.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(tex->levels[0].pixels[0], 0u);
    {
        std::lock_guard<std::mutex> hold(b->mutex);
        b->busy = false;
    }
    // Clearing the flag alone wakes nobody: a sleeping waiter looks at it again only after a
    // notification.
    b->work_done.notify_all();
    refill.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(tex->levels[0].pixels[0], 0xFF00FF00u);
}
