// Frames drawn in the background: r3d_submit against r3d_draw_tex, the
// after map and its step, errors reported once, and the worker under two
// submitting threads and a handle dropped mid-frame.
#include "r3d/frame/submit.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "r3d/r3d_call.h"
#include "ui/canvas/canvas.h"

using namespace r3d_test;

namespace {

// A moving scene: 40 textured quads-halves drifting on sines, seen by a
// camera that walks and turns with the frame number.
const char* kScene = R"(
let px = bytes(8 * 8 * 4)
let s = 11
for i in range(8 * 8 * 4) {
  s = (s * 1103515245 + 12345) % 2147483648
  bytes_set(px, i, "u8", s % 256)
}
fn setup(t) {
  r3d_texture_rgba(t, 1, 8, 8, px)
  r3d_texture_rgba(t, 2, 1, 1, bytes_from_hex("3080ffff"))
  r3d_texture_rgba(t, 3, 2, 2, bytes_from_hex("ff8000ff00ff80ff8000ffffffffffff"))
  return t
}
fn rows_at(f) {
  let rows = []
  for i in range(40) {
    let cx = 6 + i % 8 + sin(f * 0.1 + i)
    let cy = (i % 5) * 2 - 5 + cos(f * 0.07 + i) * 2
    let cz = (i % 3) * 2 - 2
    rows = push(rows, {x0: cx, y0: cy, z0: cz, u0: 0, v0: 0, x1: cx, y1: cy + 2, z1: cz, u1: 8, v1: 0,
                       x2: cx, y2: cy, z2: cz + 2, u2: 0, v2: 8, tex: 1 + i % 2, flags: 2})
  }
  return rows
}
fn cam_at(f) {
  return {x: f * 0.02, y: sin(f * 0.05), z: 0.5, angle: f * 0.3, pitch: 2}
}
0
)";

// One wall filling the view with texture 2; `walls(n)` stacks n of them,
// a frame that takes a while to fill.
const char* kWall = R"(
fn wall(d) {
  return {x0: d, y0: 0 - d * 3, z0: 0 - d * 3, u0: 0, v0: 0, x1: d, y1: d * 3, z1: 0 - d * 3, u1: 1, v1: 0,
          x2: d, y2: 0, z2: d * 3, u2: 0, v2: 1, tex: 2, flags: 2}
}
fn walls(n) {
  let rows = []
  for i in range(n) { rows = push(rows, wall(5 + n - i)) }
  return rows
}
let cam = {x: 0, y: 0, z: 0, angle: 0}
0
)";

std::shared_ptr<VelthCanvas> canvas_of(velth_test::ScriptVm& s, const std::string& global) {
    Value* v = s.vm->get_global(global);
    std::string err;
    return v ? canvas_from_arg(*v, err, "test") : nullptr;
}

Value global(velth_test::ScriptVm& s, const std::string& name) {
    Value* v = s.vm->get_global(name);
    return v ? *v : Value{};
}

}  // namespace

TEST(R3dSubmit, FramesMatchTheDirectDrawOfAMovingScene) {
    velth_test::ScriptVm s;
    eval(s, kScene);
    // r3d_pixels right after r3d_submit must wait for the frame; on odd
    // frames the script draws the reference while the workers draw theirs.
    // The HDR pair also goes through the resolve and its grade.
    const Value r = eval(s, R"(
let a = setup(r3d_target(96, 64))
let b = setup(r3d_target(96, 64))
let ha = setup(r3d_target(96, 64, {hdr: true}))
let hb = setup(r3d_target(96, 64, {hdr: true}))
let same = 0
let same_hdr = 0
let moved = 0
let last = ""
for f in range(100) {
  let rows = rows_at(f)
  let cam = cam_at(f)
  r3d_clear(a, 0x102030)
  r3d_clear(b, 0x102030)
  r3d_clear(ha, 0x102030)
  r3d_clear(hb, 0x102030)
  r3d_submit(a, rows, 70, cam)
  r3d_submit(ha, rows, 70, cam)
  let pa = ""
  let pha = ""
  if f % 2 == 0 {
    pa = sha256(r3d_pixels(a))
    pha = sha256(r3d_pixels(ha))
  }
  r3d_draw_tex(b, rows, 70, cam)
  r3d_draw_tex(hb, rows, 70, cam)
  if f % 2 == 1 {
    pa = sha256(r3d_pixels(a))
    pha = sha256(r3d_pixels(ha))
  }
  if pa == sha256(r3d_pixels(b)) { same = same + 1 }
  if pha == sha256(r3d_pixels(hb)) { same_hdr = same_hdr + 1 }
  if pa != last { moved = moved + 1 }
  last = pa
}
[same, same_hdr, moved, r3d_stats(a).pixels]
)");
    const auto& v = r.as_list();
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].to_int(), 100);
    EXPECT_EQ(v[1].to_int(), 100);
    // The scene really moves: nearly every frame differs from the last.
    EXPECT_GE(v[2].to_int(), 95);
    EXPECT_GT(v[3].to_int(), 0);
}

TEST(R3dSubmit, AfterMapIsJudgedBeforeAnythingIsQueued) {
    velth_test::ScriptVm s;
    eval(s,
         std::string(kScene) + "let t = setup(r3d_target(8, 8))\nlet c = canvas_create(8, 8)\n0");
    const std::string tail = ", 70, cam_at(0), nil, ";
    const std::string into = "error: r3d_submit(): after.into is [canvas, x, y, w, h]";
    const std::string sky = "error: r3d_submit(): after.sky is [texture, yaw, fov_deg]";
    const std::string front = "r3d_submit(t, rows_at(0)" + tail;
    const std::vector<std::pair<std::string, std::string>> failing = {
        {front + "5)",
         "error: r3d_submit(): after is a map {sky: [texture, yaw, fov_deg], into: [canvas, x, y, "
         "w, h]}"},
        {front + "{into: []})", into},
        {front + "{into: [c, 1, 2, 3, 4, 5]})", into},
        {front + "{into: c})", into},
        {front + "{into: [c, \"x\"]})", into + ", the box numbers"},
        {front + "{sky: [1, 2]})", sky},
        {front + "{sky: 3})", sky},
        {front + "{sky: [1, \"a\", 3]})", sky + ", numbers"},
        {"r3d_submit(5, [])",
         "error: r3d_submit() wants an r3d target (r3d_target) as its first "
         "argument, got a int"},
        {"r3d_wait(nil)",
         "error: r3d_wait() wants an r3d target (r3d_target) as its first "
         "argument, got a nil"},
    };
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    for (const auto& [source, expected] : failing)
        EXPECT_EQ(outcome(s, source), expected) << source;
    // None of them started the worker or left a frame behind.
    EXPECT_FALSE(t->worker.joinable());
    EXPECT_EQ(eval(s, "r3d_stats(t).pixels").to_int(), 0);
    // Accepted: any canvas value passes the check (the step judges it), a
    // one-element into, decimals, other keys, nil.
    const Case passing[] = {
        {"r3d_wait(r3d_submit(t, rows_at(0), 70, cam_at(0), nil, {into: [c]})) == t", "true"},
        {"r3d_wait(r3d_submit(t, rows_at(0), 70, cam_at(0), nil, nil)) == t", "true"},
        {"r3d_wait(r3d_submit(t, rows_at(0), 70, cam_at(0), nil, {into: [c, decimal(\"1.5\"), "
         "2]})) == t",
         "true"},
        {"r3d_wait(r3d_submit(t, rows_at(0), 70, cam_at(0), nil, {other: 1})) == t", "true"},
        {"r3d_wait(r3d_submit(t, [])) == t", "true"},
    };
    expect_cases(s, passing);
}

TEST(R3dSubmit, AFailedFrameIsReportedOnceAndQueuesNothing) {
    velth_test::ScriptVm s;
    eval(s, std::string(kScene) + R"(
let t = setup(r3d_target(32, 24))
r3d_options(t, {grade: [0, 0]})
let ref = setup(r3d_target(32, 24))
let c = canvas_create(32, 24)
0
)");
    const std::string fov = "error: r3d_draw_tex(): fov_deg must be between 1 and 179";
    const Case by_wait[] = {
        // The submission itself succeeds; the frame's error comes later,
        // once.
        {"r3d_submit(t, rows_at(0), 500) == t", "true"},
        {"r3d_wait(t)", fov.c_str()},
        {"r3d_wait(t) == t", "true"},
        // The after step's own builtins speak for themselves.
        {"r3d_submit(t, rows_at(0), 70, cam_at(0), nil, {into: [5]}) == t", "true"},
        {"r3d_wait(t)", "error: canvas_draw_r3d() expects a canvas handle as first argument"},
        {"r3d_submit(t, rows_at(0), 70, cam_at(0), nil, {into: [c, \"a\"]}) == t",
         "error: "
         "r3d_submit(): after.into is [canvas, x, y, w, h], the box numbers"},
        {"r3d_wait(t) == t", "true"},
    };
    expect_cases(s, by_wait);

    // A failed frame followed by r3d_submit: that call reports and queues
    // nothing (the planes keep the cleared frame); the next one queues.
    eval(s, "r3d_clear(t, 0x405060)\nr3d_submit(t, rows_at(0), 500)\n0");
    EXPECT_EQ(outcome(s, "r3d_submit(t, rows_at(1), 70, cam_at(1))"), fov);
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    auto cleared = [&] {
        for (size_t i = 0; i < t->color.size(); ++i)
            if ((t->color[i] & 0xFFFFFF) != 0x405060) return false;
        return true;
    };
    EXPECT_TRUE(cleared());
    EXPECT_EQ(outcome(s, "r3d_wait(r3d_submit(t, rows_at(1), 70, cam_at(1))) == t"), "true");
    EXPECT_FALSE(cleared());

    // A sky whose texture is missing stops the step: no grade (this target
    // would turn grey) and no copy onto the canvas.
    eval(s, R"(
r3d_clear(t, 0x102030)
r3d_clear(ref, 0x102030)
r3d_draw_tex(ref, rows_at(2), 70, cam_at(2))
0
)");
    EXPECT_EQ(outcome(s,
                      "r3d_submit(t, rows_at(2), 70, cam_at(2), nil, {sky: [9, 0, 70], into: "
                      "[c]}) == t"),
              "true");
    EXPECT_EQ(outcome(s, "r3d_wait(t)"),
              "error: r3d_sky(): texture 9 was not given to r3d_texture");
    EXPECT_EQ(outcome(s, "r3d_pixels(t) == r3d_pixels(ref)"), "true");
    auto canvas = canvas_of(s, "c");
    ASSERT_TRUE(canvas);
    size_t touched = 0;
    for (uint32_t p : canvas->pixels) touched += p != 0;
    EXPECT_EQ(touched, 0u);
}

TEST(R3dSubmit, AfterStepGivesWhatTheReadOutBuiltinsWould) {
    velth_test::ScriptVm s;
    eval(s, std::string(kScene) + R"(
let a = setup(r3d_target(64, 48, {hdr: true}))
let b = setup(r3d_target(64, 48, {hdr: true}))
r3d_options(a, {exposure: 1.6})
r3d_options(b, {exposure: 1.6})
let ca = canvas_create(80, 60)
let cb = canvas_create(80, 60)
canvas_clear(ca, 0xFF204060)
canvas_clear(cb, 0xFF204060)
let g = setup(r3d_target(64, 48))
let plain = setup(r3d_target(64, 48))
r3d_options(g, {grade: [0.7, 0]})
0
)");
    // The sky behind the frame, the resolve with its grade, the copy into a
    // box: against r3d_sky and canvas_draw_r3d on the script's thread.
    eval(s, R"(
r3d_submit(a, rows_at(3), 70, cam_at(3), nil, {sky: [3, 20, 70], into: [ca, 3, 2, 50, 40], note: 1})
r3d_wait(a)
r3d_draw_tex(b, rows_at(3), 70, cam_at(3))
r3d_sky(b, 3, 20, 70)
canvas_draw_r3d(cb, b, 3, 2, 50, 40)
0
)");
    auto ca = canvas_of(s, "ca"), cb = canvas_of(s, "cb");
    ASSERT_TRUE(ca && cb);
    EXPECT_EQ(ca->pixels, cb->pixels);
    size_t copied = 0;
    for (uint32_t p : ca->pixels) copied += p != 0xFF204060u;
    EXPECT_EQ(copied, 50u * 40u);
    EXPECT_EQ(outcome(s, "r3d_pixels(a) == r3d_pixels(b)"), "true");
    EXPECT_EQ(outcome(s, "r3d_stats(a).sky_on"), "\"cpu\"");

    // With screen effects on, the step runs them before the resolve, as the
    // read-out does: the copy equals canvas_draw_r3d of the direct draw.
    eval(s, R"(
r3d_options(a, {bloom: [1.5, 1], dof: [4, 2, 3]})
r3d_options(b, {bloom: [1.5, 1], dof: [4, 2, 3]})
canvas_clear(ca, 0xFF204060)
canvas_clear(cb, 0xFF204060)
r3d_submit(a, rows_at(5), 70, cam_at(5), nil, {into: [ca]})
r3d_wait(a)
r3d_draw_tex(b, rows_at(5), 70, cam_at(5))
canvas_draw_r3d(cb, b)
r3d_options(a, {bloom: nil, dof: nil})
r3d_options(b, {bloom: nil, dof: nil})
0
)");
    ca = canvas_of(s, "ca");
    cb = canvas_of(s, "cb");
    ASSERT_TRUE(ca && cb);
    EXPECT_EQ(ca->pixels, cb->pixels);
    EXPECT_EQ(outcome(s, "r3d_pixels(a) == r3d_pixels(b)"), "true");

    // An 8-bit target is graded by the step, which a nil after map asks for
    // too (saturation 0: grey at the integer luma of its curve-mapped
    // channels).
    eval(s, R"(
r3d_submit(g, rows_at(4), 70, cam_at(4), nil, nil)
r3d_wait(g)
r3d_draw_tex(plain, rows_at(4), 70, cam_at(4))
0
)");
    auto g = target_of(s, "g"), plain = target_of(s, "plain");
    ASSERT_TRUE(g && plain);
    size_t wrong = 0, coloured = 0;
    for (size_t i = 0; i < g->color.size(); ++i) {
        const uint32_t p = plain->color[i];
        const int r = g->grade_curve[p >> 16 & 255], gg = g->grade_curve[p >> 8 & 255],
                  b = g->grade_curve[p & 255];
        const uint32_t m = static_cast<uint32_t>((r * 54 + gg * 183 + b * 19) >> 8);
        wrong += (g->color[i] & 0xFFFFFF) != (m << 16 | m << 8 | m);
        coloured += (p >> 16 & 255) != (p & 255);
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(coloured, 0u);
}

TEST(R3dSubmit, AllocsAreThoseOfTheSubmittedFrame) {
    velth_test::ScriptVm s;
    eval(s, kScene);
    EXPECT_EQ(outcome(s, "r3d_stats(setup(r3d_target(16, 16))).allocs"), "0");
    EXPECT_EQ(outcome(s, R"(
let t = setup(r3d_target(16, 16))
r3d_wait(r3d_submit(t, rows_at(0), 70, cam_at(0)))
r3d_stats(t).allocs > 0
)"),
              "true");
}

namespace {

// A target with two canvases, one per submitting thread, and the after maps
// that copy a frame onto each.
struct TwoCanvases {
    velth_test::ScriptVm s;
    std::shared_ptr<R3dTarget> t;
    std::shared_ptr<VelthCanvas> canvas[2];
    Value handle, light, heavy, cam, after[2];

    explicit TwoCanvases(int w, int h) {
        eval(s, std::string(kScene) + kWall + "let t = setup(r3d_target(" + std::to_string(w) +
                    ", " + std::to_string(h) +
                    "))\nlet light = walls(1)\nlet heavy = walls(400)\n" +
                    "let c0 = canvas_create(" + std::to_string(w) + ", " + std::to_string(h) +
                    ")\nlet c1 = canvas_create(" + std::to_string(w) + ", " + std::to_string(h) +
                    ")\nlet after0 = {into: [c0]}\nlet after1 = {into: [c1]}\n0");
        t = target_of(s, "t");
        canvas[0] = canvas_of(s, "c0");
        canvas[1] = canvas_of(s, "c1");
        handle = global(s, "t");
        light = global(s, "light");
        heavy = global(s, "heavy");
        cam = global(s, "cam");
        after[0] = global(s, "after0");
        after[1] = global(s, "after1");
    }
    std::vector<Value> frame(const Value& rows, int which) const {
        return {handle, rows, make_int(70), cam, make_nil(), after[which]};
    }
    // The wall's colour reached the middle of the canvas.
    bool drawn(int which) const {
        const VelthCanvas& c = *canvas[which];
        const uint32_t p = c.pixels[static_cast<size_t>(c.height / 2 * c.width + c.width / 2)];
        return (p & 0xFFFFFF) == 0x3080FF;
    }
};

}  // namespace

TEST(R3dSubmitThreads, ASecondSubmissionWaitsForThePendingFrame) {
    TwoCanvases f(96, 72);
    ASSERT_TRUE(f.t && f.canvas[0] && f.canvas[1]);
    Vm& vm = *f.s.vm;
    std::string err;
    // While the worker fills a slow frame, two submissions arrive that both
    // passed the idle wait (as two threads can): the second must not
    // replace the first.
    ASSERT_TRUE(queue_submitted_frame(vm, *f.t, {f.handle, f.heavy, make_int(70), f.cam}, err))
        << err;
    for (;;) {
        std::lock_guard<std::mutex> hold(f.t->mutex);
        if (!f.t->pending) break;
    }
    ASSERT_TRUE(queue_submitted_frame(vm, *f.t, f.frame(f.light, 0), err)) << err;
    ASSERT_TRUE(queue_submitted_frame(vm, *f.t, f.frame(f.light, 1), err)) << err;
    f.t->wait_idle();
    EXPECT_TRUE(f.drawn(0));
    EXPECT_TRUE(f.drawn(1));
    std::vector<Value> wait_args{f.handle};
    EXPECT_EQ(bi_r3d_wait(vm, wait_args, err).repr(), f.handle.repr()) << err;
}

TEST(R3dSubmitThreads, TwoThreadsSubmitAndWaitAThousandRoundsEach) {
    TwoCanvases f(32, 24);
    ASSERT_TRUE(f.t && f.canvas[0] && f.canvas[1]);
    velth_test::ScriptVm other;
    Vm* vms[2] = {f.s.vm.get(), other.vm.get()};
    std::atomic<int> lost[2] = {0, 0}, failed[2] = {0, 0};
    auto rounds = [&](int which) {
        Vm& vm = *vms[which];
        VelthCanvas& c = *f.canvas[which];
        for (int i = 0; i < 1000; ++i) {
            // Only this thread's frames write this canvas, and they are done
            // once r3d_wait returns.
            std::fill(c.pixels.begin(), c.pixels.end(), 0u);
            std::string err;
            std::vector<Value> args = f.frame(f.light, which);
            if (bi_r3d_submit(vm, args, err).is_nil()) ++failed[which];
            std::vector<Value> wait_args{f.handle};
            if (bi_r3d_wait(vm, wait_args, err).is_nil()) ++failed[which];
            if (!f.drawn(which)) ++lost[which];
        }
    };
    std::thread a(rounds, 0), b(rounds, 1);
    a.join();
    b.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(failed[i].load(), 0) << "thread " << i;
        EXPECT_EQ(lost[i].load(), 0) << "thread " << i;
    }
}

TEST(R3dSubmitThreads, HandleDroppedWhileItsFrameIsDrawn) {
    // The target's last reference goes on its worker, which destroys it
    // there and ends on its own; the process goes on.
    for (int attempt = 0;; ++attempt) {
        auto f = std::make_unique<TwoCanvases>(128, 96);
        ASSERT_TRUE(f->t);
        std::weak_ptr<R3dTarget> watch = f->t;
        std::vector<Value> args{f->handle, f->heavy, make_int(70), f->cam};
        std::string err;
        ASSERT_FALSE(bi_r3d_submit(*f->s.vm, args, err).is_nil()) << err;
        args.clear();
        std::unique_lock<std::mutex> hold(f->t->mutex);
        while (f->t->pending) {
            hold.unlock();
            std::this_thread::yield();
            hold.lock();
        }
        // Holding the lock keeps a frame in progress from finishing: every
        // other reference goes while it is still being drawn.
        const bool mid_frame = f->t->busy;
        if (!mid_frame) hold.unlock();
        f->t.reset();
        f->handle = Value{};
        eval(f->s, "t = nil\n0");
        if (mid_frame) {
            EXPECT_FALSE(watch.expired());
            hold.unlock();
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!watch.expired() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(watch.expired());
        if (mid_frame || attempt == 4) {
            EXPECT_TRUE(mid_frame) << "the frame ended before the handle could be dropped";
            break;
        }
    }
}
