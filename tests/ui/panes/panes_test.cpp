// The pane list, registration, events, rendering, the display builtins and
// the in-memory display with its frame loop on a clock the tests move.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/vm/vm.h"
#include "hal/env.h"
#include "support/run_process.h"
#include "support/script.h"
#include "ui/panes/memory_display.h"
#include "ui/panes/pane.h"
#include "oracle.h"

using namespace ovex::userland::velth;
using velth_test::ScriptVm;

namespace {

// Moves only when the loop sleeps; `at` runs once the clock passes a time.
class TestClock final : public FrameClock {
  public:
    int64_t t = 0;
    // Pairs of a due time in nanoseconds and the work to run then. A callback must not add or
    // remove entries, because sleep_ns is walking this vector while it runs. Entries that have run
    // stay in place with an empty function.
    std::vector<std::pair<int64_t, std::function<void()>>> at;
    int64_t now_ns() override { return t; }
    // Time jumps by the whole sleep before due callbacks are looked at, so a callback sees the
    // time at the end of the sleep, not its own due time. A 5 ms sleep from 0 runs a 1 ms entry at
    // t = 5 ms.
    void sleep_ns(int64_t ns) override {
        t += ns;
        for (auto& [when, fn] : at)
            if (fn && t >= when) {
                // The entry is emptied before the call, so a callback that itself sleeps on this
                // clock is not run a second time. Moving alone would not do, as a moved-from
                // std::function need not be empty.
                auto f = std::move(fn);
                fn = nullptr;
                f();
            }
    }
};

// Installs a display (or none) and a video setting for one test.
class DisplayScope {
  public:
    // The display is held as a plain pointer and not owned. Declare the display before the scope,
    // so that the scope is destroyed first and unsets the pointer while the display still exists.
    explicit DisplayScope(Display* d, bool dummy = false) {
        set_display(d);
        if (dummy)
            ovex::hal::set_env("VELTH_VIDEO", "dummy");
        else
            ovex::hal::unset_env("VELTH_VIDEO");
        // Cleared in both modes, so a driver setting inherited from the surrounding environment
        // does not decide how a test runs.
        ovex::hal::unset_env("SDL_VIDEODRIVER");
    }
    // Leaves no display and no video setting, rather than putting back what was there before the
    // test.
    ~DisplayScope() {
        set_display(nullptr);
        ovex::hal::unset_env("VELTH_VIDEO");
    }
};

// A driver that records what the panes code asks of it, in order, in one log. Its public switches
// set the answers: whether it reports changes, whether a draw fails and whether it takes a notice.
class NoticeDriver final : public PaneDriver {
  public:
    std::vector<std::string> log;
    bool show = true;
    bool changes = true;
    bool fail_draw = false;
    uint32_t paint = 0xFF00FF00u;
    // Fills whatever buffer it is given and ignores the size arguments, so the caller must have
    // sized the buffer already. On failure the reason goes into err and the pixels are left alone.
    bool draw(Vm&, std::vector<uint32_t>& px, int, int, std::string& err) override {
        if (fail_draw) {
            err = "ink ran out";
            return false;
        }
        std::fill(px.begin(), px.end(), paint);
        return true;
    }
    bool handle_event(Vm&, const Value& e, std::string&) override {
        log.push_back("driver:" + e.map_obj()->find("type")->as_string());
        return true;
    }
    bool has_changes() override { return changes; }
    // Reports the whole pane as changed, with x1 and y1 one past the last column and row.
    void dirty_rect(int w, int h, int& x0, int& y0, int& x1, int& y1) override {
        x0 = 0, y0 = 0, x1 = w, y1 = h;
    }
    void invalidate() override { log.push_back("invalidate"); }
    bool show_notice(const std::string& text) override {
        log.push_back("notice:" + text);
        return show;
    }
};

// Uses EXPECT rather than ASSERT because the ASSERT macros can't be used in a function that
// returns a value. A run that did not give a map with an id yields 0.
int64_t pane_id_of(const velth_test::ScriptRun& r) {
    EXPECT_TRUE(r.ok) << r.error;
    const Value* id = r.value.map_obj() ? r.value.map_obj()->find("id") : nullptr;
    return id ? id->as_int() : 0;
}

}  // namespace

TEST(PaneList, IdsAreNeverReusedAndOtherVmsPanesAreInvisible) {
    ScriptVm a, b;
    auto r1 = a.run("create_pane({})", "<t>", true);
    ASSERT_TRUE(r1.ok) << r1.error;
    int64_t first = pane_id_of(r1);
    // The newest pane is removed before the next is made, which is the case where a counter based
    // on the list's size or last entry would hand out the same id again.
    ASSERT_TRUE(a.run("unregister_pane(" + std::to_string(first) + ")").ok);
    auto r2 = a.run("create_pane({})", "<t>", true);
    EXPECT_GT(pane_id_of(r2), first);
    std::string id = std::to_string(pane_id_of(r2));
    auto seen = b.run("print(len(list_panes()), pane_get(" + id + "))");
    // Asking for another Vm's pane gives the same "not found" error as an unknown id, and the
    // whole print fails with it, which is why the list length is checked again on its own.
    EXPECT_FALSE(seen.ok);
    EXPECT_NE(seen.error.find("pane_get(): pane not found"), std::string::npos);
    EXPECT_TRUE(b.run("print(len(list_panes()))").ok);
    EXPECT_EQ(b.run("print(len(list_panes()))").lines, std::vector<std::string>{"0"});

    // Ids read from values: digits then letters name the pane, reals and
    // decimals do not; a handle of a removed pane names none.
    auto p = find_pane(*a.vm, static_cast<uint64_t>(pane_id_of(r2)));
    ASSERT_TRUE(p);
    EXPECT_EQ(pane_from_value(*a.vm, make_string(id + "ab")), p);
    EXPECT_EQ(pane_from_value(*a.vm, make_string("ab")), nullptr);
    EXPECT_EQ(pane_from_value(*a.vm, make_real(static_cast<double>(p->id))), nullptr);
    Value handle = pane_handle(p);
    EXPECT_EQ(pane_from_value(*a.vm, handle), p);
    int64_t v = pane_list_version();
    EXPECT_TRUE(remove_pane(p));
    EXPECT_EQ(pane_from_value(*a.vm, handle), nullptr);
    EXPECT_FALSE(remove_pane(p));
    b.vm->drop_panes();
    // The version moves by three over these calls, though one pane was removed and b never made
    // one. Code watching the list should compare versions for being different, not for a step of
    // one.
    EXPECT_EQ(pane_list_version(), v + 2 + 1);
}

TEST(PaneList, IdArgumentsOfDisplayBuiltins) {
    uint64_t id = 0;
    std::string err;
    {
        DisplayScope none(nullptr);
        // The display is checked before the argument: 3 is an acceptable id, yet the answer is the
        // missing display.
        EXPECT_FALSE(pane_id_arg(make_int(3), id, "pane_cursor", err));
        EXPECT_EQ(err, "pane_cursor(): this velth has no display");
    }
    MemoryDisplay d;
    DisplayScope scope(&d);
    // The rules differ from pane_from_value: here a real is cut to a whole number, 12.9 to 12, and
    // text is refused even when it is all digits. The id is only read, not looked up, so 7 passes
    // without this test having made a pane.
    struct Case {
        Value v;
        bool ok;
        uint64_t id;
    } cases[] = {{make_real(12.9), true, 12}, {make_int(7), true, 7}, {make_string("7"), false, 0}};
    for (const auto& c : cases) {
        err.clear();
        id = 0;
        EXPECT_EQ(pane_id_arg(c.v, id, "pane_hold_keys", err), c.ok);
        if (c.ok) {
            EXPECT_EQ(id, c.id);
        } else {
            EXPECT_EQ(err, "pane_hold_keys() wants a pane (create_pane's) or its id");
        }
    }
}

TEST(PaneRegistration, SettingsAndTheirDefaults) {
    ScriptVm s;
    // The wanted text is width, height, x, y and title, where "true" stands for the default title
    // built from the pane's id. Sides of 0 or less, or of the wrong type, fall back to 800 and 600
    // one by one: {width: 640.9, height: "x"} gives 640 by 600. A title that is not text falls
    // back too.
    struct Case {
        const char* expr;
        const char* want;
    } cases[] = {
        {"create_pane({})", "800 600 50 50 true"},
        {"create_pane(\"t\", 0, -5, fn(c) {})", "800 600 50 50 t"},
        {"create_pane({width: 640.9, height: \"x\"})", "640 600 50 50 true"},
        {"create_pane({title: 5})", "800 600 50 50 true"},
        {"create_pane(\"t\", 300, fn(e) {})", "800 600 50 50 t"},
    };
    for (const auto& c : cases) {
        auto r = s.run(std::string("let p = ") + c.expr +
                       "\nlet dflt = p.title == \"Velth Pane \" + str(p.id)\n"
                       "print(p.width, p.height, p.x, p.y, p.title == \"t\" ? \"t\" : dflt)");
        ASSERT_TRUE(r.ok) << c.expr << ": " << r.error;
        EXPECT_EQ(r.lines.at(0), c.want) << c.expr;
    }
    // With three arguments the second is the draw callback and not a width, so 300 lands in
    // on_draw as it is and the size stays at the default.
    auto r = s.run("let p = create_pane(\"t\", 300, fn(e) {})\nprint(p.on_draw, type(p.on_event))");
    EXPECT_EQ(r.lines.at(0).substr(0, 3), "300");

    // Returns the native pane, because density, layer and vsync are checked on it and not through
    // the script's map.
    auto id = [&](const char* opts) {
        auto rr = s.run(std::string("create_pane(") + opts + ")", "<t>", true);
        return find_pane(*s.vm, static_cast<uint64_t>(pane_id_of(rr)));
    };
    // Out-of-range numbers are clamped, not refused: density 9 becomes 4 and 0 becomes 1, and
    // layer -300 becomes -100. For vsync, 0 counts as on, while false and nil turn it off.
    auto p = id("{density: 9, layer: -300, vsync: 0}");
    EXPECT_EQ(p->density, 4);
    EXPECT_EQ(p->layer, -100);
    EXPECT_TRUE(p->vsync);
    EXPECT_EQ(id("{density: 0, vsync: false}")->density, 1);
    EXPECT_FALSE(id("{vsync: nil}")->vsync);

    // A driver pane takes the default width for 0 as a script pane does, but starts at x 0 instead
    // of 50.
    Value m = register_driver_pane(*s.vm, "", 0, 0, std::make_shared<NoticeDriver>());
    EXPECT_EQ(m.map_obj()->find("x")->as_int(), 0);
    EXPECT_EQ(m.map_obj()->find("width")->as_int(), 800);

    // With three arguments pane_set_bounds takes width and height, and with five x, y, width and
    // height, so (p, 0, 0) asks for a size of 0 by 0 and gets 100 by 100. The canvas follows the
    // new size. Because x still reads 5 after the refused call with x 1, the sizes must be checked
    // before anything is written. pane_timing given a map fills and returns that same map; any
    // other second argument, such as 70000, still gives a map of its own.
    auto b = s.run(R"(let p = create_pane({})
let q = pane_set_bounds(p, 0, 0)
print(q.width, q.height)
let r = pane_set_bounds(p, 5, 6, 30, 40)
print(r.x, r.y, r.width, r.height)
let c = pane_resize(p, -5, 16384)
print(c.width, c.height, canvas_width(pane_get_canvas(p)), canvas_height(pane_get_canvas(p)))
print(try_call(fn() { return pane_resize(p, 10, 99999) }).error)
print(try_call(fn() { return pane_set_bounds(p, 1, 2, 16385, 10) }).error, pane_get(p).x, pane_get(p).width)
let t = pane_timing(p, 70000)
print(t.frames, t.drawn_ms)
let m = {}
print(pane_timing(p, m) == m, len(m))
unregister_pane(p)
print(unregister_pane(p))
)");
    // A side of 0 or less is 100; past a canvas's largest side is refused,
    // leaving the pane as it was.
    EXPECT_EQ(b.lines, (std::vector<std::string>{"100 100", "5 6 30 40", "100 16384 100 16384",
                                                 "pane_set_bounds(): a width or height is at most 16384",
                                                 "pane_set_bounds(): a width or height is at most 16384 5 100",
                                                 "0 0.0", "true 9"}))
        << b.error;
    // The second unregister ends the script with an error, so the run as a whole fails while the
    // lines printed before it are kept.
    EXPECT_NE(b.error.find("unregister_pane(): pane not found"), std::string::npos);
}

TEST(PaneEvents, DispatchOrderResultsAndCallbackForms) {
    ScriptVm s;
    // on_event runs first for every type, then the callback for the event's own type. That type is
    // read before on_event runs: changing e.type to "key" still leads to on_click, though on_click
    // sees the changed map. The specific callback's result wins, so a click gives 2, while
    // mouse_down has just on_event and gives 1. A callback with two parameters gets the pane's
    // info before the event. When the second argument is not text, as with 5, the type comes from
    // the map in the third.
    auto r = s.run(R"(let log = []
let p = create_pane({on_event: fn(e) { push(log, "event " + e.type); e.type = "key"; return 1 },
  on_click: fn(info, e) { push(log, "click " + str(info.id > 0 and e.type == "key")); return 2 },
  on_key: fn(e) { push(log, "key") }})
print(pane_dispatch_event(p, {type: "click", pane: p.id}))
print(pane_dispatch_event(p, "mouse_down"))
print(pane_dispatch_event(p, 5, {type: "click"}))
print(join(log, ","))
)");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "2", "1", "2",
                           "event click,click true,event mouse_down,event click,click true"}));

    // A failing on_event stops the dispatch, so on_click does not run and nothing is printed.
    auto f =
        s.run(R"(let p = create_pane({on_event: fn(e) { nope() }, on_click: fn(e) { print("no") }})
pane_dispatch_event(p, "click"))");
    EXPECT_FALSE(f.ok);
    EXPECT_NE(f.error.find("pane_dispatch_event(): the event callback failed: "),
              std::string::npos);
    EXPECT_TRUE(f.lines.empty());

    std::string err;
    // An id that names no pane counts as success with no error, so an event that arrives after its
    // pane has gone does not end a run.
    EXPECT_TRUE(dispatch_pane_event(*s.vm, 999999, make_nil(), err));
    EXPECT_TRUE(close_pane(*s.vm, 999999, err));
    EXPECT_TRUE(err.empty());
}

TEST(PaneEvents, ResizeCloseAndErrorsShownInPanes) {
    ScriptVm s;
    auto d1 = std::make_shared<NoticeDriver>(), d2 = std::make_shared<NoticeDriver>();
    Value m1 = register_driver_pane(*s.vm, "one", 10, 10, d1);
    register_driver_pane(*s.vm, "two", 10, 10, d2);
    auto id1 = static_cast<uint64_t>(m1.map_obj()->find("id")->as_int());
    std::string err;
    // A side of 0 is ignored and still reported as success; the driver hears nothing and the pane
    // keeps its size.
    EXPECT_TRUE(resize_pane(*s.vm, id1, 0, 5, err));
    EXPECT_TRUE(d1->log.empty());
    EXPECT_TRUE(resize_pane(*s.vm, id1, 20, 5, err));
    // The driver must drop what it holds for the old size before it hears of the new one, so the
    // order of the two entries matters. The canvas is then 20 * 5 = 100 pixels.
    EXPECT_EQ(d1->log, (std::vector<std::string>{"invalidate", "driver:resize"}));
    EXPECT_EQ(find_pane(*s.vm, id1)->canvas->pixels.size(), 100u);

    testing::internal::CaptureStderr();
    // A text is printed only when it differs from the one before, so A, A, B, A prints three
    // lines. The last A appears again because just the latest text is remembered. Each handled
    // error is also cleared from err, so the caller can carry on.
    for (const char* e : {"A", "A", "B", "A"}) {
        err = e;
        EXPECT_TRUE(report_error_in_panes(*s.vm, err));
        EXPECT_TRUE(err.empty());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "velth: A\nvelth: B\nvelth: A\n");
    EXPECT_EQ(d2->log.size(), 4u);  // both drivers are offered every text

    // The flag is shared by the whole process and returned by reference, so it has to be put back
    // before the test goes on. While it is set, errors are not shown in panes and the caller gets
    // them back.
    scripted_run() = true;
    err = "C";
    EXPECT_FALSE(report_error_in_panes(*s.vm, err));
    scripted_run() = false;

    err.clear();
    EXPECT_TRUE(close_pane(*s.vm, id1, err));
    // The close event reaches the driver while the pane is still listed; the pane is removed after
    // that.
    EXPECT_EQ(d1->log.back(), "driver:close");
    EXPECT_EQ(find_pane(*s.vm, id1), nullptr);

    // A script pane cannot show a notice. With no driver to take it the call returns false and
    // leaves err filled for the caller to report.
    ScriptVm only_script;
    ASSERT_TRUE(only_script.run("create_pane({})").ok);
    err = "D";
    EXPECT_FALSE(report_error_in_panes(*only_script.vm, err));
    EXPECT_EQ(err, "D");
}

TEST(PaneRendering, DrawCacheChangeRectangleAndDrivers) {
    ScriptVm s;
    auto r = s.run(R"(let seen = []
let p = create_pane({title: "sq", width: 8, height: 8, on_draw: fn(c, info) {
  push(seen, info)
  if len(seen) == 1 { canvas_fill_rect(c, 2, 3, 2, 2, "red") }
}})
p)",
                   "<t>", true);
    ASSERT_TRUE(r.ok) << r.error;
    auto id = static_cast<uint64_t>(pane_id_of(r));
    PaneFrame f;
    std::string err;
    ASSERT_TRUE(render_pane_frame(*s.vm, id, f, err)) << err;
    // The rectangle's right and bottom edges are exclusive: a 2 by 2 square at (2, 3) gives 2, 3,
    // 4, 5. The frame holds the whole canvas, not just the changed part, so pixel (2, 3) is found
    // at row 3 times width 8 plus 2.
    EXPECT_EQ(std::vector<int>({f.x0, f.y0, f.x1, f.y1}), std::vector<int>({2, 3, 4, 5}));
    EXPECT_EQ(f.pixels[3 * 8 + 2], 0xFFFF0000u);
    ASSERT_TRUE(render_pane_frame(*s.vm, id, f, err));
    // The second draw runs the callback but paints nothing, and an unchanged frame is a success
    // with an empty rectangle.
    EXPECT_EQ(std::vector<int>({f.x0, f.y0, f.x1, f.y1}), std::vector<int>({0, 0, 0, 0}));
    auto same = s.run("print(seen[0] == seen[1])");
    EXPECT_EQ(same.lines, std::vector<std::string>{"true"});

    auto bad = s.run(R"(create_pane({title: "bad", on_draw: fn(c) { nope() }}))", "<t>", true);
    // The good pane is rendered first so that f.pixels is set. The failure after it must reset the
    // pointer to null, or a caller could show the other pane's picture under this one.
    ASSERT_TRUE(render_pane_frame(*s.vm, id, f, err));
    EXPECT_FALSE(render_pane_frame(*s.vm, static_cast<uint64_t>(pane_id_of(bad)), f, err));
    EXPECT_EQ(err.rfind("\"bad\" draw callback: ", 0), 0u) << err;
    EXPECT_EQ(f.pixels, nullptr);
    err.clear();
    EXPECT_FALSE(render_pane_frame(*s.vm, 424242, f, err));
    EXPECT_EQ(err, "pane 424242 is not registered");

    auto drv = std::make_shared<NoticeDriver>();
    Value m = register_driver_pane(*s.vm, "drv", 4, 2, drv);
    auto did = static_cast<uint64_t>(m.map_obj()->find("id")->as_int());
    drv->changes = false;
    // Eight pixels is exactly 4 by 2, and the value 7 marks the buffer. With no changes and a
    // fitting buffer nothing is drawn, so the mark survives and the caller may keep using its old
    // pixels.
    std::vector<uint32_t> px(8, 7u);
    int w = 0, h = 0;
    bool changed = true;
    ASSERT_TRUE(render_pane_into(*s.vm, did, px, w, h, changed, err));
    EXPECT_FALSE(changed);
    EXPECT_EQ(px[0], 7u);
    // A buffer of the wrong size can't hold an earlier frame, so it is resized to 8 and drawn in
    // full even though the driver still reports no changes.
    px.resize(3);
    ASSERT_TRUE(render_pane_into(*s.vm, did, px, w, h, changed, err));
    EXPECT_EQ(px, std::vector<uint32_t>(8, 0xFF00FF00u));
    drv->fail_draw = true;
    err.clear();
    EXPECT_FALSE(render_pane_frame(*s.vm, did, f, err));
    // A driver's error is prefixed with the pane's title alone, without the "draw callback"
    // wording that a script's error gets.
    EXPECT_EQ(err, "\"drv\": ink ran out");
}

TEST(DisplayBuiltins, TheThirtySixNamesInOrderWithTheirArities) {
    Vm vm;
    register_pane_builtins(vm);
    struct Row {
        const char* name;
        int lo, hi;
    } rows[] = {{"pane_capture_mouse", 2, 2},
                {"pane_cursor", 2, 4},
                {"pane_hold_keys", 2, 2},
                {"pane_full_screen", 2, 2},
                {"clipboard_get", 0, 0},
                {"clipboard_set", 1, 1},
                {"run_panes", 0, 1},
                {"register_pane", 1, 6},
                {"pane_register", 1, 6},
                {"window_register", 1, 6},
                {"canvas_register_pane", 1, 6},
                {"create_pane", 1, 6},
                {"register_window", 1, 6},
                {"unregister_pane", 1, 1},
                {"pane_unregister", 1, 1},
                {"window_unregister", 1, 1},
                {"window_close", 1, 1},
                {"list_panes", 0, 0},
                {"pane_list", 0, 0},
                {"window_list", 0, 0},
                {"pane_render", 1, 2},
                {"window_render", 1, 2},
                {"pane_draw", 1, 2},
                {"pane_dispatch_event", 2, 3},
                {"window_dispatch_event", 2, 3},
                {"pane_trigger_event", 2, 3},
                {"pane_emit_event", 2, 3},
                {"pane_on_event", 2, 3},
                {"pane_get_canvas", 1, 1},
                {"window_get_canvas", 1, 1},
                {"pane_set_bounds", 3, 5},
                {"window_set_bounds", 3, 5},
                {"pane_resize", 3, 3},
                {"pane_get", 1, 1},
                {"pane_timing", 1, 2},
                {"window_get", 1, 1}};
    std::set<std::string> names;
    for (const auto& r : rows) {
        Value* v = vm.get_global(r.name);
        ASSERT_TRUE(v && v->native_obj()) << r.name;
        EXPECT_EQ(v->native_obj()->min_args, r.lo) << r.name;
        EXPECT_EQ(v->native_obj()->max_args, r.hi) << r.name;
        names.insert(r.name);
    }
    // A name listed twice would pass the checks above twice; the set would then hold fewer than 36
    // names.
    EXPECT_EQ(names.size(), 36u);
    // Aliases share one callback, so messages name the builtin it was written for.
    EXPECT_EQ(vm.get_global("pane_resize")->native_obj()->fn,
              vm.get_global("pane_set_bounds")->native_obj()->fn);
}

TEST(DisplayBuiltins, MessagesWithAndWithoutADisplay) {
    struct Case {
        const char* call;
        const char* message;
    };
    {
        DisplayScope none(nullptr);
        ScriptVm s;
        // Most of these arguments are wrong as well, such as 5 for clipboard_set, which shows that
        // the display is checked before the arguments.
        for (const Case& c : std::initializer_list<Case>{
                 {"run_panes()",
                  "run_panes(): this velth has no display (the standalone velth shows windows on "
                  "Linux, Windows, and on macOS when built with SDL2)"},
                 {"pane_capture_mouse(\"x\", 1)",
                  "pane_capture_mouse(): this velth has no display"},
                 {"pane_cursor(nil, nil)", "pane_cursor(): this velth has no display"},
                 {"pane_hold_keys(1, 1)", "pane_hold_keys(): this velth has no display"},
                 {"pane_full_screen(1, 1)", "pane_full_screen(): this velth has no display"},
                 {"clipboard_get()", "clipboard_get(): this velth has no display"},
                 {"clipboard_set(5)", "clipboard_set(): this velth has no display"}}) {
            auto r = s.run(c.call);
            EXPECT_NE(r.error.find(c.message), std::string::npos) << c.call << ": " << r.error;
        }
    }
    MemoryDisplay d;
    DisplayScope scope(&d);
    ScriptVm s;
    ASSERT_TRUE(s.run("let p = create_pane({width: 4, height: 4})").ok);
    // Here the argument checks are reached. The "tap" pair shows their order: without a pane the
    // event names pane 0 and fails on the window, and only with a real pane is its type looked at.
    // Key names must match in full, so "space " with a trailing space is unknown.
    for (const Case& c : std::initializer_list<Case>{
             {"run_panes(3)", "run_panes() wants its options as a map, got a int"},
             {"run_panes({frames: \"x\"})", "run_panes()"},
             {"run_panes({script: [5]})", "run_panes(): each scripted event is a map"},
             {"pane_capture_mouse(p, 1)", "pane_capture_mouse() wants true or false"},
             {"pane_cursor(p, \"hand\")", "pane_cursor() wants \"system\", \"none\" or a canvas"},
             {"pane_cursor(p.handle, \"none\")",
              "pane_cursor() wants a pane (create_pane's) or its id"},
             {"pane_full_screen(p, 1)",
              "pane_full_screen(): that pane has no window yet (call it once the panes run)"},
             {"clipboard_set(5)", "clipboard_set() wants text"},
             {"run_panes({script: [{type: \"tap\"}]})",
              "run_panes(): a scripted \"tap\" names pane 0, which has no window"},
             {"run_panes({script: [{type: \"tap\", pane: p.id}]})",
              "run_panes(): a scripted event of type \"tap\" is not one a window sends"},
             {"run_panes({script: [{type: \"key\", pane: p.id, key: \"f25\"}]})",
              "run_panes(): a scripted key \"f25\" is not a key velth knows"},
             {"run_panes({script: [{type: \"key\", pane: p.id, key: \"space \"}]})",
              "run_panes(): a scripted key \"space \" is not a key velth knows"}}) {
        auto r = s.run(c.call);
        EXPECT_FALSE(r.ok) << c.call;
        EXPECT_NE(r.error.find(c.message), std::string::npos) << c.call << ": " << r.error;
    }
    // The flag is global, so a run_panes call that is refused must not leave it set for whatever
    // runs next.
    EXPECT_FALSE(scripted_run());

    // Another Vm's pane id reaches no window, even while the panes run.
    ScriptVm other;
    auto mine = s.run("p.id", "<t>", true);
    std::string id = std::to_string(mine.value.as_int());
    // The pump hook runs inside run_panes, when the pane does have a window. The refusal therefore
    // comes from the pane belonging to another Vm, not from a window that is missing. The check
    // after the run makes sure the request was not stored on the window either.
    d.on_pump = [&](MemoryDisplay&, std::string&) {
        auto r = other.run("pane_full_screen(" + id + ", true)");
        EXPECT_NE(r.error.find("pane_full_screen(): that pane has no window yet"),
                  std::string::npos)
            << r.error;
        return true;
    };
    EXPECT_TRUE(s.run("run_panes({frames: 1})").ok);
    EXPECT_FALSE(
        d.last_windows().at(static_cast<uint64_t>(mine.value.as_int())).full_screen_wanted);
}

TEST(ScriptedEvents, KeysButtonsResizeAndFrameLimit) {
    // The same events headless and on in-memory windows.
    for (bool dummy : {true, false}) {
        TestClock clock;
        MemoryDisplay d(&clock);
        DisplayScope scope(&d, dummy);
        ScriptVm s;
        // Each line is type, key, button, x, ctrl and width, with blanks for missing fields. Key
        // names are normalised, "Enter" to "return" and "F5" to "f5", and ctrl: 0 counts as held.
        // The button defaults to left and x 10.7 is cut to 10. A mouse_up is followed by a click
        // at the place of release, 12. A resize to 0 arrives as 1. The close removes the pane, so
        // the text event after it prints nothing and the list is empty.
        auto r = s.run(R"(let p = create_pane({width: 5, height: 5, on_event: fn(e) {
  print(e.type, e.key ?? "", e.button ?? "", e.x ?? "", e.ctrl ?? "", e.width ?? "")
}})
run_panes({frames: 8, script: [
  {type: "key", pane: p.id, key: "Enter"}, {type: "key", pane: p.id, key: "F5", ctrl: 0},
  {type: "key_up", pane: p.id, key: "A"}, {type: "mouse_down", pane: p.id, x: 10.7, y: 20},
  {type: "mouse_up", pane: p.id, x: 12, y: 20}, {type: "resize", pane: p.id, width: 0},
  {type: "blur", pane: p.id}, {type: "close", pane: p.id}, {type: "text", pane: p.id}]})
print(len(list_panes()))
)");
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.lines, (std::vector<std::string>{
                               "key return   false ", "key f5   true ", "key_up a   false ",
                               "mouse_down  left 10  ", "mouse_up  left 12  ", "click  left 12  ",
                               "resize     1", "blur     ", "close     ", "0"}))
            << dummy;
    }
}

TEST(FrameLoop, PacingOnATestClock) {
    TestClock clock;
    MemoryDisplay d(&clock);
    DisplayScope scope(&d);
    ScriptVm s;
    ASSERT_TRUE(s.run("let p = create_pane({width: 4, height: 4})").ok);
    std::vector<bool> bounded;
    d.on_pump = [&](MemoryDisplay&, std::string&) {
        bounded.push_back(scripted_run());
        return true;
    };
    ASSERT_TRUE(s.run("run_panes({frames: 3})").ok);
    // Starts are a fixed step of 16.667 ms apart. The numbers are exact because this clock moves
    // by nothing but the loop's own sleeps and the tests.
    EXPECT_EQ(d.frame_starts(), (std::vector<int64_t>{0, 16'667'000, 33'334'000}));
    EXPECT_EQ(bounded, (std::vector<bool>{true, true, true}));
    // Only a bounded or scripted run ends at an error instead of showing it.
    for (const char* call : {"run_panes({frames: 0, script: []})", "run_panes(nil)"}) {
        bounded.clear();
        ASSERT_TRUE(s.run("create_pane({width: 4, height: 4})").ok);
        d.on_pump = [&](MemoryDisplay&, std::string& err) {
            bounded.push_back(scripted_run());
            if (bounded.size() < 2) return true;
            for (const auto& pane : vm_panes(*s.vm))
                if (!close_pane(*s.vm, pane->id, err)) return false;
            return true;
        };
        ASSERT_TRUE(s.run(call).ok) << call;
        EXPECT_EQ(bounded, (std::vector<bool>{false, false})) << call;
    }
    EXPECT_EQ(scripted_run(), false);
    ASSERT_TRUE(s.run("p = create_pane({width: 4, height: 4})").ok);
    clock.t = 0;

    // A stall: one frame at once, then whole steps from there.
    clock.t = 0;
    int frame = 0;
    d.on_pump = [&](MemoryDisplay&, std::string&) {
        // The second pump starts at 16.667 ms and loses 200 ms, ending at 216.667. The frame due
        // at 33.334 starts at once, and the next is due 16.667 ms after that, at 233.334. Missed
        // frames are not made up in a burst.
        if (frame++ == 1) clock.t += 200'000'000;
        return true;
    };
    ASSERT_TRUE(s.run("run_panes({frames: 4})").ok);
    EXPECT_EQ(d.frame_starts(), (std::vector<int64_t>{0, 16'667'000, 216'667'000, 233'334'000}));

    // A wake 1 ms into a wait starts the next frame 3 ms after it began.
    clock.t = 0;
    d.on_pump = nullptr;
    // This works only if the loop waits in short sleeps. One sleep of 16.667 ms would carry the
    // clock past 3 ms before the wake ran. The following frame is counted from the early one: 3 +
    // 16.667 = 19.667 ms.
    clock.at = {{1'000'000, [] { wake_display(); }}};
    ASSERT_TRUE(s.run("run_panes({frames: 3})").ok);
    EXPECT_EQ(d.frame_starts(), (std::vector<int64_t>{0, 3'000'000, 19'667'000}));
    clock.t = 0;
    // Input noted by the display cuts the wait short just as a wake does.
    clock.at = {{1'000'000, [&] { d.note_input(); }}};
    ASSERT_TRUE(s.run("run_panes({frames: 2})").ok);
    EXPECT_EQ(d.frame_starts()[1], 3'000'000);
}

TEST(FrameLoop, FailingTimers) {
    TestClock clock;
    MemoryDisplay d(&clock);
    DisplayScope scope(&d);
    ScriptVm s;
    // The run has a frame limit, so the timer's error ends it and comes back to the script.
    auto r = s.run(
        "let p = create_pane({width: 4, height: 4})\nafter(0, fn() { nope() })\n"
        "run_panes({frames: 3})");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("run_panes(): a timer's function failed: "), std::string::npos)
        << r.error;

    // Unlimited: a driver pane showing the notice keeps the run going.
    ScriptVm t;
    auto drv = std::make_shared<NoticeDriver>();
    Value m = register_driver_pane(*t.vm, "d", 4, 4, drv);
    auto id = static_cast<uint64_t>(m.map_obj()->find("id")->as_int());
    int frames = 0;
    d.on_pump = [&](MemoryDisplay&, std::string& err) {
        // The first three pumps just go on, which shows that the run outlived the failed timer.
        // The fourth closes the only pane and so ends the run; a failed close returns false with
        // err set.
        return ++frames < 4 || close_pane(*t.vm, id, err);
    };
    testing::internal::CaptureStderr();
    auto u = t.run("after(0, fn() { nope() })\nprint(run_panes())");
    // The capture has to be fetched before the assertion, since an ASSERT that fails leaves the
    // test at once and the capture would stay open.
    std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(u.ok) << u.error;
    EXPECT_EQ(u.lines, std::vector<std::string>{"true"});
    EXPECT_EQ(printed.rfind("velth: run_panes(): a timer's function failed: ", 0), 0u) << printed;
}

TEST(MemoryWindows, PresentedRectanglesAndRedrawAfterResize) {
    TestClock clock;
    MemoryDisplay d(&clock);
    DisplayScope scope(&d);
    ScriptVm s;
    auto r = s.run(R"(create_pane({width: 6, height: 4, on_draw: fn(c) {
  canvas_fill_rect(c, 1, 1, 2, 2, "blue")
}}))",
                   "<t>", true);
    auto id = static_cast<uint64_t>(pane_id_of(r));
    ASSERT_TRUE(s.run("run_panes({frames: 2})").ok);
    const PaneWindow& w = d.last_windows().at(id);
    // After a normal run the window holds the same pixels as the canvas, including the untouched
    // ones.
    EXPECT_EQ(w.framebuffer, find_pane(*s.vm, id)->canvas->pixels);

    // Pixels changed behind the change rectangle stay off the window until
    // a resize redraws it whole.
    int frame = 0;
    d.on_pump = [&](MemoryDisplay& disp, std::string&) {
        // Writes straight into the canvas's pixels, so no drawing call records the change. By the
        // third pump the window still has 0 there.
        if (frame++ == 1) find_pane(*s.vm, id)->canvas->pixels[0] = 0xFF123456u;
        if (frame == 3) {
            EXPECT_EQ(disp.windows().at(id).framebuffer[0], 0u);
        }
        return true;
    };
    // The two focus events fill the earlier frames, so the resize is not reached until the check
    // in the third pump has been made. It asks for the size the pane already has, and the whole
    // window is redrawn all the same.
    ASSERT_TRUE(
        s.run("run_panes({frames: 3, script: [{type: \"focus\", pane: " + std::to_string(id) +
              "}, {type: \"focus\", pane: " + std::to_string(id) +
              "}, {type: \"resize\", pane: " + std::to_string(id) + ", width: 6, height: 4}]})")
            .ok);
    EXPECT_EQ(d.last_windows().at(id).framebuffer[0], 0xFF123456u);
}

TEST(MemoryWindows, FocusLossReleasesKeysInByteOrder) {
    MemoryDisplay d;
    DisplayScope scope(&d);
    ScriptVm s;
    auto r = s.run(R"(let seen = []
create_pane({width: 2, height: 2, on_event: fn(e) { push(seen, e.type + ":" + (e.key ?? "")) }}))",
                   "<t>", true);
    auto id = static_cast<uint64_t>(pane_id_of(r));
    // The calls are chained so that the first failure stops the rest and is returned from the hook
    // with its err. Closing the pane at the end is what finishes this unlimited run.
    d.on_pump = [&](MemoryDisplay& disp, std::string& err) {
        return disp.send_key(id, true, "x", false, false, false, false, err) &&
               disp.send_key(id, true, "left alt", false, false, true, false, err) &&
               disp.on_focus_change(id, false, err) && close_pane(*s.vm, id, err);
    };
    ASSERT_TRUE(s.run("run_panes()").ok);
    auto out = s.run("print(join(seen, \",\"))");
    // Keys still held are released before the blur event, so a script never keeps a key it thinks
    // is down. The order is that of the names' bytes and not of pressing: "left alt" comes before
    // "x" although x went down first.
    EXPECT_EQ(out.lines.at(0), "key:x,key:left alt,key_up:left alt,key_up:x,blur:,close:");
}

TEST(MemoryWindows, PointerAndClipboard) {
    MemoryDisplay d;
    DisplayScope scope(&d);
    ScriptVm s;
    ASSERT_TRUE(
        s.run("let p = create_pane({width: 2, height: 2})\nlet big = canvas_create(257, 1)\n"
              "let ok = canvas_create(3, 2)")
            .ok);
    // The calls sit in a timer because they need a window, which exists only while run_panes is
    // going. pane_hold_keys and pane_full_screen take 0 and 1 as on, whereas pane_capture_mouse
    // accepts true or false and nothing else.
    auto r = s.run(R"(let out = []
after(0, fn() {
  push(out, pane_cursor(p, ok, 1.9))
  push(out, try_call(fn() { pane_cursor(p, big) }))
  push(out, [clipboard_set("hi"), clipboard_get(), pane_capture_mouse(p, true), pane_hold_keys(p, 0), pane_full_screen(p, 1)])
})
run_panes({frames: 2})
print(out))");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(r.out().find("pane_cursor(): a pointer is at most 256 by 256"), std::string::npos)
        << r.out();
    EXPECT_NE(r.out().find("[true, \"hi\", true, true, true]"), std::string::npos) << r.out();
    auto id = static_cast<uint64_t>(s.run("p.id", "<t>", true).value.as_int());
    const PaneWindow& w = d.last_windows().at(id);
    // The 3 by 2 pointer is still in place, so the refused 257-wide one changed nothing. The hot
    // spot's x of 1.9 is cut to 1 and its missing y is 0.
    EXPECT_EQ(std::vector<int>({w.cursor_width, w.cursor_height, w.cursor_hot_x, w.cursor_hot_y}),
              std::vector<int>({3, 2, 1, 0}));
    EXPECT_TRUE(w.captured && w.hold_keys && w.full_screen_applied);

    // Line ends: the clipboard holds CR LF, scripts see LF; a lone CR stays.
    std::string png, err, text;
    d.external_clipboard_text("a\r\nb\rc");
    ASSERT_TRUE(d.get_clipboard_text(text, err));
    EXPECT_EQ(text, "a\nb\rc");
    // A line end that is already CR LF is not doubled when the text is stored.
    ASSERT_TRUE(d.set_clipboard_text("a\nb\r\nc", err));
    EXPECT_EQ(d.clipboard_raw_text(), "a\r\nb\r\nc");

    // A picture is given once per change and never while text is there.
    d.external_clipboard_picture("PNG1");
    ASSERT_TRUE(d.get_clipboard_picture(png, err));
    EXPECT_EQ(png, "PNG1");
    // Having no new picture is a success with an empty string, so callers must test the text and
    // not just the result.
    ASSERT_TRUE(d.get_clipboard_picture(png, err));
    EXPECT_EQ(png, "");
    d.external_clipboard_text("words");
    ASSERT_TRUE(d.get_clipboard_picture(png, err));
    EXPECT_EQ(png, "");
    ASSERT_TRUE(d.put_clipboard_picture("MINE", err));
    ASSERT_TRUE(d.get_clipboard_picture(png, err));
    EXPECT_EQ(png, "");  // its own picture is not handed back
}

TEST(MemoryWindows, DummyRunKeepsAwayFromTheClipboard) {
    MemoryDisplay d;
    DisplayScope scope(&d, true);
    ScriptVm s;
    ASSERT_TRUE(s.run("let p = create_pane({width: 2, height: 2})").ok);
    std::vector<std::string> out;
    d.on_pump = nullptr;
    // With the dummy setting the pointer, key and full-screen calls still report success, so a
    // script that uses them runs unchanged. The clipboard calls are refused instead.
    auto r = s.run(R"(let seen = []
after(0, fn() {
  push(seen, str(pane_capture_mouse(p, true)) + str(pane_cursor(p, "none")) + str(pane_hold_keys(p, 1)) + str(pane_full_screen(p, 1)))
  push(seen, try_call(fn() { clipboard_get() }))
})
run_panes({frames: 2})
print(seen))");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(r.out().find("truetruetruetrue"), std::string::npos) << r.out();
    EXPECT_NE(
        r.out().find(
            "clipboard_get(): no window is shown in this run, so it keeps away from the clipboard"),
        std::string::npos)
        << r.out();
    std::string text, err;
    // Calling the display directly, after the run, is refused as well. The text call names the
    // builtin in its message, while the picture call gives the bare reason.
    EXPECT_FALSE(d.set_clipboard_text("x", err));
    EXPECT_EQ(
        err,
        "clipboard_set(): no window is shown in this run, so it keeps away from the clipboard");
    err.clear();
    EXPECT_FALSE(d.put_clipboard_picture("x", err));
    EXPECT_EQ(err, "no window is shown in this run, so it keeps away from the clipboard");
}

TEST(MemoryWindows, WrittenFrameMatchesTheCanvasPngOracle) {
    if (!std::filesystem::exists("/usr/bin/compare"))
        VELTH_PEER_MISSING("imagemagick") << "peer missing: /usr/bin/compare (imagemagick)";
    std::string dir = testing::TempDir() + "pane-frames-oracle";
    // Files left by an earlier run that stopped halfway must go first, or an old frame could be
    // compared.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(std::filesystem::create_directories(dir));
    MemoryDisplay d;
    DisplayScope scope(&d);
    // Names the directory the run writes its frames to, so it has to be set before run_panes.
    ovex::hal::set_env("VELTH_PANE_FRAMES", dir);
    ScriptVm s;
    // The half-transparent rectangle and the circle that overlaps it bring blending into the
    // comparison, and the unequal sides of 37 and 21 would expose swapped width and height.
    auto r = s.run(R"(let p = create_pane({width: 37, height: 21, on_draw: fn(c) {
  canvas_fill_rect(c, 3, 2, 20, 9, "#3366cc80")
  canvas_fill_circle(c, 25, 12, 7, "orange")
}})
run_panes({frames: 2})
canvas_save_png(pane_get_canvas(p), ")" +
                       dir + R"(/canvas.png")
p.id)",
                   "<t>", true);
    // Unset before the assertion, so a failing script does not leave later tests writing frames.
    ovex::hal::unset_env("VELTH_PANE_FRAMES");
    ASSERT_TRUE(r.ok) << r.error;
    std::string frame = dir + "/pane-" + std::to_string(r.value.as_int()) + ".png";
    // The AE metric counts the pixels that differ, and null: throws away the difference picture
    // that compare would otherwise write.
    auto cmp = velth_test::run_shell("/usr/bin/compare -metric AE " + velth_test::sh_quote(frame) +
                                     " " + velth_test::sh_quote(dir + "/canvas.png") + " null:");
    // compare prints the count of differing pixels on its error stream.
    EXPECT_EQ(cmp.err, "0") << cmp.out << cmp.err;
    std::filesystem::remove_all(dir);
}
