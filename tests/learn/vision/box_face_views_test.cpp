// box_face_views: the face as picture A shows it and the see-through
// colours from picture B, its limits and messages.
#include <gtest/gtest.h>

#include <vector>

#include "hull_fixtures.h"
#include "learn/vision/box_face_views.h"
#include "support/script.h"

using namespace ovex::userland::velth;
using namespace hull_test;

namespace {

// The sizes go in unchecked, as reals, so Messages can use this for boxes that must be refused,
// such as a height of 0 or a depth of -1.
Value face_box(double w, double h, double d) {
    auto m = new_map();
    m->set("w", make_real(w));
    m->set("h", make_real(h));
    m->set("d", make_real(d));
    return make_map_value(std::move(m));
}

// A 320 x 240 picture whose colour changes across it, opaque.
Value gradient() {
    std::vector<uint32_t> px(320 * 240);
    // Red runs from 0 at x = 0 to 255 at x = 319 and green from 0 at y = 0 to 255 at y = 239,
    // while blue stays 0x40. Neighbouring pixels differ by at most 1 a channel, which is what
    // makes a tolerance of 1 fair further down.
    for (uint32_t y = 0; y < 240; ++y)
        for (uint32_t x = 0; x < 320; ++x) px[y * 320 + x] = 0xFF000000u | (x * 255 / 319) << 16 | (y * 255 / 239) << 8 | 0x40;
    return make_canvas_value(320, 240, std::move(px));
}

// In front of the 40 x 30 face, looking straight at it, picture y down
// being world -y.
Camera front_camera(double x = 20, double y = 15, double z = 100) { return look_at({x, y, z}, {20, 15, 0}, 300, 160, 120, {0, 1, 0}); }

// One VM serves all the calls of a test. err is cleared before each call, so a message read
// afterwards belongs to the latest call. The arguments come by value, so the builtin works on a
// copy of the list and a table row keeps its own.
struct Call {
    velth_test::ScriptVm vm;
    std::string err;
    Value operator()(std::vector<Value> args) {
        err.clear();
        return box_face_views_builtin(*vm.vm, args, err);
    }
};

// Returns a copy of the canvas's pixels. A value that is not a canvas records a test failure and
// gives an empty vector, so a loop over the result then runs zero times instead of reading through
// a null pointer.
std::vector<uint32_t> pixels(const Value& canvas) {
    int32_t w = 0, h = 0;
    std::vector<uint32_t>* px = nullptr;
    std::string err;
    EXPECT_TRUE(canvas_pixels_arg(canvas, w, h, px, err, "test")) << err;
    return px ? *px : std::vector<uint32_t>{};
}

}  // namespace

TEST(BoxFaceViews, SampleColourBilinear) {
    const std::vector<uint32_t> px = {0xFF000000u, 0xFFFF0000u};
    // Pixel centres lie at 0.5 and 1.5, so x = 1.0 is halfway between them: red is (0 + 255) / 2 =
    // 127.5, stored as 0x80.
    EXPECT_EQ(sample_colour_bilinear(px.data(), 2, 1, 1.0, 0.5), 0xFF800000u);  // 127.5 rounds up
    EXPECT_EQ(sample_colour_bilinear(px.data(), 2, 1, 0.5, 0.5), 0xFF000000u);
    EXPECT_EQ(sample_colour_bilinear(px.data(), 2, 1, 1.5, 0.5), 0xFFFF0000u);
    // Past the outermost centres there is nothing to blend with, and the answer is 0. A picture
    // one pixel high therefore has a colour only at y = 0.5 exactly.
    EXPECT_EQ(sample_colour_bilinear(px.data(), 2, 1, 1.6, 0.5), 0u);
    EXPECT_EQ(sample_colour_bilinear(px.data(), 2, 1, 0.4, 0.5), 0u);
    EXPECT_EQ(sample_colour_bilinear(px.data(), 2, 1, 1.0, 0.6), 0u);
    // Alpha is always opaque, whatever the picture's.
    const std::vector<uint32_t> clear = {0x00000000u};
    // An opaque black, 0xFF000000, has to stay distinct from 0, which means no colour; the tests
    // below count on that when they compare pixels with 0.
    EXPECT_EQ(sample_colour_bilinear(clear.data(), 1, 1, 0.5, 0.5), 0xFF000000u);
}

TEST(BoxFaceViews, SeeThroughWithOneCameraTwiceGivesTheFaceBack) {
    Call call;
    const Value pic = gradient();
    const Value cam = camera_value(front_camera(), 0);
    // The order is picture A, camera A, picture B, camera B, box, mm per pixel. At 0.5 mm a pixel
    // the 40 x 30 face becomes 80 x 60.
    Value r = call({pic, cam, pic, cam, face_box(40, 30, 20), make_real(0.5)});
    ASSERT_FALSE(r.is_nil()) << call.err;
    EXPECT_EQ(field(r, "w").as_int(), 80);
    EXPECT_EQ(field(r, "h").as_int(), 60);
    // The line back from the exit point meets the face where it left it.
    EXPECT_EQ(field(r, "known").as_real(), 1.0);
    const auto actual = pixels(field(r, "actual")), expected = pixels(field(r, "expected"));
    ASSERT_EQ(actual.size(), 80u * 60);
    size_t close = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        // The shifts 0, 8 and 16 pick blue, green and red; alpha is left out. The channels become
        // int before the subtraction, since an unsigned difference would wrap round instead of
        // going below 0.
        for (int s = 0; s <= 16; s += 8) {
            int a = int(actual[i] >> s & 255), e = int(expected[i] >> s & 255);
            close += std::abs(a - e) <= 1;
        }
    }
    EXPECT_EQ(close, actual.size() * 3);
    // The top-left face pixel is the picture's top-left of the face.
    EXPECT_LT(actual[0] >> 16 & 255, actual[79] >> 16 & 255);
    EXPECT_LT(actual[0] >> 8 & 255, actual[59 * 80] >> 8 & 255);

    // Camera B far to the side: some lines of sight leave through the sides.
    Value side = call({pic, cam, pic, camera_value(look_at({200, 15, 60}, {20, 15, -10}, 300, 160, 120, {0, 1, 0}), 0),
                       face_box(40, 30, 20), make_real(0.5)});
    ASSERT_FALSE(side.is_nil()) << call.err;
    // Both bounds are strict: from this side camera B must supply part of the face, but not the
    // whole of it.
    EXPECT_GT(field(side, "known").as_real(), 0.0);
    EXPECT_LT(field(side, "known").as_real(), 1.0);
}

TEST(BoxFaceViews, CameraBehindThePlaneOrLookingAway) {
    Call call;
    const Value pic = gradient();
    const Value front = camera_value(front_camera(), 0);
    // Camera A below the face plane, looking up through it.
    Value behind = call({pic, camera_value(look_at({20, 15, -100}, {20, 15, 0}, 300, 160, 120, {0, 1, 0}), 0), pic, front,
                         face_box(40, 30, 20), make_real(1)});
    ASSERT_FALSE(behind.is_nil()) << call.err;
    // A view from behind is a valid call with nothing known, not an error: expected stays blank
    // while actual is still filled in.
    EXPECT_EQ(field(behind, "known").as_real(), 0.0);
    for (uint32_t p : pixels(field(behind, "expected"))) EXPECT_EQ(p, 0u);
    size_t seen = 0;
    // Sampled colours carry full alpha, so a nonzero value marks a pixel that was found in the
    // picture. All 40 x 30 must be, at 1 mm a pixel.
    for (uint32_t p : pixels(field(behind, "actual"))) seen += p != 0;
    EXPECT_EQ(seen, 40u * 30);
    // Face points behind camera A leave both pictures empty.
    Value away = call({pic, camera_value(look_at({20, 15, 100}, {20, 15, 200}, 300, 160, 120, {0, 1, 0}), 0), pic, front,
                       face_box(40, 30, 20), make_real(1)});
    ASSERT_FALSE(away.is_nil()) << call.err;
    EXPECT_EQ(field(away, "known").as_real(), 0.0);
    for (uint32_t p : pixels(field(away, "actual"))) EXPECT_EQ(p, 0u);
}

TEST(BoxFaceViews, FaceSizeLimits) {
    Call call;
    const Value pic = gradient();
    // The face at z = 0 lies behind this camera, which stands at z = 10 and looks towards z = 20.
    // Neither picture contributes colours, so the rows test the size alone.
    const Value away = camera_value(look_at({0, 0, 10}, {0, 0, 20}, 300, 160, 120, {0, 1, 0}), 0);
    struct Case {
        double w, h, s;
        int64_t fw, fh;  // 0: refused
    } cases[] = {
        {4096, 4096, 1, 4096, 4096},
        {24929, 673, 1, 0, 0},  // 16777217 pixels
        {4096, 4096.5, 1, 0, 0},
        {0.3, 10, 1, 1, 10},  // under half a pixel still gets one
        {10, 10, 4, 3, 3},    // 2.5 rounds away from zero
        {1e300, 1e300, 1e-300, 0, 0},
    };
    // The limit is on the product: 4096 x 4096 = 16777216 pixels pass and one more is refused.
    // 4096.5 rounds to 4097 and so goes over. In the last row 1e300 / 1e-300 overflows to
    // infinity, which has to be caught before it is turned into an integer.
    for (const Case& c : cases) {
        Value r = call({pic, away, pic, away, face_box(c.w, c.h, 5), make_real(c.s)});
        if (c.fw == 0) {
            EXPECT_TRUE(r.is_nil()) << c.w << "x" << c.h;
            EXPECT_EQ(call.err, "box_face_views(): that face is too many pixels at that scale");
            // A refused call returns nil, which has no w or h to read.
            continue;
        }
        ASSERT_FALSE(r.is_nil()) << call.err;
        EXPECT_EQ(field(r, "w").as_int(), c.fw);
        EXPECT_EQ(field(r, "h").as_int(), c.fh);
    }
}

TEST(BoxFaceViews, Messages) {
    Call call;
    const Value pic = gradient(), cam = camera_value(front_camera(), 0), box = face_box(40, 30, 20);
    // Leaves out one of the three keys and gives the others a valid 10, so the missing key is the
    // only reason for a refusal.
    auto partial = [](const char* drop) {
        auto m = new_map();
        for (const char* k : {"w", "h", "d"})
            if (std::string(k) != drop) m->set(k, make_int(10));
        return make_map_value(std::move(m));
    };
    const std::string cam_msg = "box_face_views() wants a camera: {focal, cx, cy, rot (9 numbers), t (3)} as camera_pose gives";
    const std::string box_msg = "box_face_views() wants the box as {w, h, d} (mm, each more than 0)";
    const std::string canvas_msg = "box_face_views() expects a canvas handle as first argument";
    struct Case {
        std::vector<Value> args;
        std::string message;
    } cases[] = {
        {{make_int(1), cam, pic, cam, box, make_int(1)}, canvas_msg},
        {{pic, make_list({}), pic, cam, box, make_int(1)}, cam_msg},
        {{pic, cam, make_nil(), cam, box, make_int(1)}, canvas_msg},
        {{pic, cam, pic, make_nil(), box, make_int(1)}, cam_msg},
        {{pic, cam, pic, cam, make_int(3), make_int(1)}, box_msg},
        {{pic, cam, pic, cam, partial("d"), make_int(1)}, box_msg},
        {{pic, cam, pic, cam, face_box(10, 0, 10), make_int(1)}, box_msg},
        {{pic, cam, pic, cam, face_box(10, 10, -1), make_int(1)}, box_msg},
        {{pic, cam, pic, cam, box, make_string("1")}, "box_face_views() wants a number, got a string"},
        {{pic, cam, pic, cam, box, make_int(0)}, "box_face_views(): mm_per_px is more than 0"},
        {{pic, cam, pic, cam, box, make_real(-0.5)}, "box_face_views(): mm_per_px is more than 0"},
        // The first failing argument speaks.
        {{make_int(1), make_nil(), make_nil(), make_nil(), make_nil(), make_nil()}, canvas_msg},
        {{pic, cam, pic, cam, make_nil(), make_nil()}, box_msg},
    };
    // Apart from the last two, each row spoils one argument of a valid call. Those two spoil
    // several and fix the order of the checks: the first picture is reported before the rest, and
    // the box before the scale.
    for (auto& c : cases) {
        EXPECT_TRUE(call(c.args).is_nil()) << c.message;
        EXPECT_EQ(call.err, c.message);
    }
}
