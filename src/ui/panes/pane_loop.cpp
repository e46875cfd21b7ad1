/*
 * Runs the panes of one Vm frame by frame and turns input into event maps for their handlers.
 * run_panes holds the Vm for the length of a run, and frame_loop repeats a fixed order: match
 * windows_ to the shown panes, play one scripted event, pump window input, run timers, present the
 * windows, wait. The input functions hand their maps to dispatch, which needs the Vm that
 * run_panes set. windows_ is the shared state: sync_windows adds and removes its records, while
 * input and presenting update them.
 */
#include "ui/panes/pane_loop.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "core/vm/vm.h"
#include "hal/clock.h"
#include "hal/env.h"
#include "stdlib/timers.h"

namespace ovex::userland::velth {

namespace {

constexpr int64_t kFrameNs = 16'667'000;
// Three frame lengths (3 * 16,667,000). A loop later than this gives up its planned start times.
constexpr int64_t kLateNs = 50'001'000;
// Counted from the start of the wait, not of the frame, so a stream of input cannot make frames
// follow each other with no pause.
constexpr int64_t kEarliestEarlyNs = 3'000'000;
constexpr int64_t kWaitStepNs = 2'000'000;

class SteadyClock final : public FrameClock {
  public:
    int64_t now_ns() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleep_ns(int64_t ns) override {
        // Rounds up to whole microseconds, so a wait of 1 ns sleeps 1 us instead of turning into a
        // zero sleep that would make the caller spin.
        if (ns > 0) hal::sleep_us(static_cast<uint64_t>((ns + 999) / 1000));
    }
};

// `set` tells an unset variable from one holding another value, which the bool result alone
// cannot. The lock is held until the comparison is done because the pointer from getenv may go
// stale once the environment is changed.
bool env_is(const char* name, const char* want, bool& set) {
    std::lock_guard<std::recursive_mutex> g(hal::environment_mutex());
    const char* v = std::getenv(name);
    set = v != nullptr;
    return v && std::string(v) == want;
}

std::string event_text_field(MapObj& m, const char* key) {
    const Value* v = m.find(key);
    return v && v->tag == ValueTag::String ? v->as_string() : std::string();
}

int64_t event_int_field(MapObj& m, const char* key, int64_t fallback) {
    const Value* v = m.find(key);
    return v && v->is_number() ? v->to_int() : fallback;
}

double event_real_field(MapObj& m, const char* key) {
    const Value* v = m.find(key);
    return v && v->is_number() ? v->to_real() : 0.0;
}

// Only a missing field, nil and false count as off; the number 0 and an empty string count as on.
bool event_flag_field(MapObj& m, const char* key) {
    const Value* v = m.find(key);
    return v && !v->is_nil() && !(v->tag == ValueTag::Bool && !v->as_bool());
}

// The result indexes PaneWindow::buttons_down, which has six slots, so a new name here needs a
// larger array. Names not listed share slot 0.
int button_index(const std::string& b) {
    if (b == "left") return 1;
    if (b == "middle") return 2;
    if (b == "right") return 3;
    if (b == "back") return 4;
    if (b == "forward") return 5;
    return 0;
}

Value button_event(const char* type, uint64_t pane, int x, int y, const std::string& button) {
    Value e = make_pane_event(type, pane);
    MapObj& m = *e.map_obj();
    m.set("x", make_int(x));
    m.set("y", make_int(y));
    m.set("button", make_string(button));
    return e;
}

}  // namespace

FrameClock& system_frame_clock() {
    static SteadyClock clock;
    return clock;
}

// VELTH_VIDEO decides alone whenever it is set, even to another value; SDL_VIDEODRIVER is read
// only when it is unset. With VELTH_VIDEO=window and SDL_VIDEODRIVER=dummy the answer is false.
bool video_is_dummy() {
    bool set = false;
    if (env_is("VELTH_VIDEO", "dummy", set)) return true;
    if (set) return false;
    return env_is("SDL_VIDEODRIVER", "dummy", set);
}

bool is_known_key_name(const std::string& raw) {
    std::string n = raw;
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const char* const kNames[] = {
        "space",     "backspace",  "tab",         "return",    "enter",      "escape",
        "delete",    "home",       "left",        "up",        "right",      "down",
        "pageup",    "pagedown",   "end",         "insert",    "left shift", "right shift",
        "left ctrl", "right ctrl", "left alt",    "right alt", "left gui",   "right gui",
        "capslock",  "numlock",    "keypad enter"};
    for (const char* k : kNames)
        if (n == k) return true;
    // Printable ASCII without the blank: the space key has to be spelled "space". Capitals were
    // lowered above, so "A" passes as "a".
    if (n.size() == 1) return n[0] >= 33 && n[0] <= 126;
    if (n.size() >= 2 && n[0] == 'f') {
        // atol gives 0 when no digits follow, so "foo" is refused along with "f0" and "f25", while
        // "f12" passes. A lone "f" was already settled by the one-character rule.
        long f = std::atol(n.c_str() + 1);
        return f >= 1 && f <= 24;
    }
    return false;
}

std::string normalize_key_name(const std::string& name) {
    std::string n = name;
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Handlers thus see one name for the key whichever way a script spells it. The whole string is
    // compared, so "keypad enter" keeps its own name.
    return n == "enter" ? std::string("return") : n;
}

Value make_pane_event(const std::string& type, uint64_t pane) {
    auto m = new_map();
    m->set("type", make_string(type));
    // The id is stored as a signed integer; scripted_event casts it back the same way, so the
    // round trip gives the same id.
    m->set("pane", make_int(static_cast<int64_t>(pane)));
    return make_map_value(m);
}

Value make_key_event(const std::string& type, uint64_t pane, const std::string& key, bool shift,
                     bool ctrl, bool alt, bool meta) {
    Value e = make_pane_event(type, pane);
    MapObj& m = *e.map_obj();
    m.set("key", make_string(key));
    m.set("shift", make_bool(shift));
    m.set("ctrl", make_bool(ctrl));
    m.set("alt", make_bool(alt));
    m.set("meta", make_bool(meta));
    return e;
}

// The clock is borrowed, not owned: one passed in must outlive the display.
PaneLoopDisplay::PaneLoopDisplay(FrameClock* clock)
    : clock_(clock ? clock : &system_frame_clock()) {}

bool PaneLoopDisplay::run_panes(Vm& vm, const RunPanesOptions& options, std::string& err) {
    headless_ = video_is_dummy();
    vm_ = &vm;
    frame_starts_.clear();
    bool ok = frame_loop(options, err);
    // Runs after a failed loop too, and before the records move and vm_ is cleared, so the hook
    // can still use both.
    end_of_run();
    last_windows_ = std::move(windows_);
    // A moved-from map has unspecified contents, so it is cleared to make the next run start with
    // no records.
    windows_.clear();
    vm_ = nullptr;
    return ok;
}

// Closes windows whose panes are no longer shown, then makes records for newly shown panes.
// Records that already exist are left alone here; their size is brought up to date by present.
// Calling it again with nothing changed does nothing.
bool PaneLoopDisplay::sync_windows(std::string& err) {
    auto infos = shown_pane_infos(*vm_);
    for (auto it = windows_.begin(); it != windows_.end();) {
        uint64_t id = it->first;
        if (std::any_of(infos.begin(), infos.end(),
                        [&](const PaneInfo& i) { return i.id == id; })) {
            ++it;
            continue;
        }
        close_window(id, it->second);
        it = windows_.erase(it);
    }
    for (const auto& i : infos) {
        if (windows_.count(i.id)) continue;
        PaneWindow w;
        w.width = i.width;
        w.height = i.height;
        w.has_window = !headless_;
        if (!headless_ && !open_window(i, w, err)) return false;
        // The record must be in the map before show_window, because events sent while showing look
        // the pane up in windows_. A failed open_window therefore leaves no record, but a failed
        // show_window does.
        auto it = windows_.emplace(i.id, std::move(w)).first;
        if (!headless_ && !show_window(i.id, it->second, err)) return false;
    }
    return true;
}

bool PaneLoopDisplay::frame_loop(const RunPanesOptions& options, std::string& err) {
    int64_t frames_done = 0;
    size_t next_event = 0;
    int64_t frame_start = clock_->now_ns();
    for (;;) {
        // A frame limit of 0 or less means no limit: the run then ends when no window is left or
        // on an error. Script events beyond the limit are not played.
        if (options.frames > 0 && frames_done >= options.frames) return true;
        frame_starts_.push_back(frame_start);
        if (!sync_windows(err)) return false;
        if (windows_.empty()) return true;
        // At most one scripted event is played per frame, so its effects are drawn before the next
        // one arrives.
        if (next_event < options.script.size()) {
            if (!scripted_event(options.script[next_event++], err)) return false;
        }
        if (!headless_) {
            for (auto& [id, w] : windows_)
                if (w.full_screen_applied != w.full_screen_wanted) apply_full_screen(id, w);
            if (!pump(err)) return false;
        }
        // Events may have opened or closed panes, so the records are matched again before timers
        // run, and once more after the timers for the same reason.
        if (!sync_windows(err)) return false;
        std::string timer_err;
        run_due_timers(*vm_, timer_err, nullptr);
        if (!timer_err.empty()) {
            err = "run_panes(): " + timer_err;
            // A timer error does not end the run by itself; it does so only when it cannot be
            // reported in the panes.
            if (!report_error_in_panes(*vm_, err)) return false;
        }
        if (!sync_windows(err)) return false;
        if (windows_.empty()) return true;
        // The ids are copied and looked up one by one, so no map iterator is held across present,
        // and a window that goes while others are being presented is skipped.
        std::vector<uint64_t> ids;
        for (const auto& kv : windows_) ids.push_back(kv.first);
        for (uint64_t id : ids) {
            auto it = windows_.find(id);
            if (it != windows_.end() && !present(id, it->second, err)) return false;
        }
        int64_t next = 0;
        if (!wait_next_frame(frame_start, next)) return false;
        ++frames_done;
        frame_start = next;
    }
}

// Renders one pane and copies the changed part to its window. Having nothing to show counts as
// success; only a failed render returns false.
bool PaneLoopDisplay::present(uint64_t id, PaneWindow& w, std::string& err) {
    int64_t v = pane_list_version();
    PaneFrame f;
    if (!render_pane_frame(*vm_, id, f, err)) return false;
    if (f.width < 1 || f.height < 1 || !f.pixels) return true;
    // Rendering may change the pane list. If the version moved and this pane is no longer shown,
    // its frame is dropped.
    if (pane_list_version() != v) {
        auto infos = shown_pane_infos(*vm_);
        if (std::none_of(infos.begin(), infos.end(), [&](const PaneInfo& i) { return i.id == id; }))
            return true;
    }
    // The frame's own rectangle covers only what changed, which is not enough after a size change.
    // Going from 800x600 to 900x600 copies 0,0 to 900,600 even if only a 10x10 corner was drawn.
    if (f.width != w.width || f.height != w.height) w.redraw_all = true;
    w.width = f.width;
    w.height = f.height;
    if (!w.has_window) return true;
    int x0 = f.x0, y0 = f.y0, x1 = f.x1, y1 = f.y1;
    if (w.redraw_all) x0 = 0, y0 = 0, x1 = f.width, y1 = f.height;
    // x1 and y1 are exclusive. In a frame 800 wide, a span from -5 to 900 becomes 0 to 800.
    x0 = std::clamp(x0, 0, f.width), x1 = std::clamp(x1, 0, f.width);
    y0 = std::clamp(y0, 0, f.height), y1 = std::clamp(y1, 0, f.height);
    w.last_x0 = x0, w.last_y0 = y0, w.last_x1 = x1, w.last_y1 = y1;
    if (x1 <= x0 || y1 <= y0) return true;
    copy_to_window(id, w, f, x0, y0, x1, y1);
    // Cleared only after a copy, so a frame that returned earlier leaves the full redraw owed to a
    // later one.
    w.redraw_all = false;
    return true;
}

// Sets `next` to the start time of the following frame and returns once it is due. Starts are
// planned from the previous planned start, not from the present time, so small delays do not add
// up: with a start at 0 and the time at 20 ms, `next` stays 16.667 ms and the wait ends at once,
// while at 60 ms it becomes 60 ms.
bool PaneLoopDisplay::wait_next_frame(int64_t frame_start, int64_t& next) {
    int64_t now = clock_->now_ns();
    next = frame_start + kFrameNs;
    // A late loop starts at once and does not try to catch up.
    if (now > frame_start + kLateNs) next = now;
    int64_t w0 = display_wake_count();
    // Input sent earlier in this frame was already dispatched, so only input and wakes arriving
    // during the wait may shorten it.
    input_arrived_ = false;
    int64_t wait_start = now;
    for (;;) {
        now = clock_->now_ns();
        int64_t remaining = next - now;
        if (remaining <= 0) return true;
        if ((input_arrived_ || display_wake_count() != w0) &&
            now - wait_start >= kEarliestEarlyNs) {
            // The plan moves to the present time, so the frames that follow are counted from the
            // early start.
            next = now;
            return true;
        }
        if (headless_) {
            // Rounded up to whole milliseconds: 16,667,000 ns left sleeps 17 ms. `next` keeps the
            // planned time, so the extra does not carry into later frames.
            int64_t ms = (remaining + 999'999) / 1'000'000;
            clock_->sleep_ns(std::min<int64_t>(ms, 86'400'000) * 1'000'000);
            return true;
        }
        // Short steps let wait_step notice input and wakes soon after they come. With input
        // waiting at 2 ms into the wait, the step shrinks to 1 ms.
        int64_t step = std::min(remaining, kWaitStepNs);
        // Input already waiting: sleep only up to the earliest early start.
        if (input_arrived_ || display_wake_count() != w0)
            step = std::min(step, wait_start + kEarliestEarlyNs - now);
        wait_step(step);
    }
}

// The pointer refers into windows_ and holds only until sync_windows erases that record. `name` is
// the function named in the error text.
PaneWindow* PaneLoopDisplay::window_of(uint64_t pane, const char* name, std::string& err) {
    auto it = windows_.find(pane);
    if (it != windows_.end()) return &it->second;
    err = std::string(name) + "(): that pane has no window yet (call it once the panes run)";
    return nullptr;
}

bool PaneLoopDisplay::dispatch(const Value& event, uint64_t pane, std::string& err) {
    // Outside a run there is no Vm, so the event is dropped and reported as success.
    return vm_ ? dispatch_pane_event(*vm_, pane, event, err) : true;
}

bool PaneLoopDisplay::send_key(uint64_t pane, bool down, const std::string& name, bool shift,
                               bool ctrl, bool alt, bool meta, std::string& err) {
    auto it = windows_.find(pane);
    if (it != windows_.end()) {
        if (down)
            it->second.keys_down.insert(name);
        else
            it->second.keys_down.erase(name);
    }
    input_arrived_ = true;
    return dispatch(make_key_event(down ? "key" : "key_up", pane, name, shift, ctrl, alt, meta),
                    pane, err);
}

// A click is sent only when the release follows a press of the same button in the same pane. Press
// and release of "left" give mouse_down, mouse_up, click; a release alone gives just mouse_up. The
// click carries the release position.
bool PaneLoopDisplay::send_button(uint64_t pane, bool down, int x, int y, const std::string& button,
                                  std::string& err) {
    input_arrived_ = true;
    if (!dispatch(button_event(down ? "mouse_down" : "mouse_up", pane, x, y, button), pane, err))
        return false;
    // Looked up after the dispatch, since the handler may have affected the window; with no record
    // left there is no click.
    auto it = windows_.find(pane);
    if (it == windows_.end()) return true;
    bool& held = it->second.buttons_down[button_index(button)];
    if (down) {
        held = true;
        return true;
    }
    if (!held) return true;
    held = false;
    return dispatch(button_event("click", pane, x, y, button), pane, err);
}

// Unlike keys, buttons and text, moves and wheel turns do not set input_arrived_ here, so they do
// not start the next frame early by themselves.
bool PaneLoopDisplay::send_mouse_move(uint64_t pane, int x, int y, int dx, int dy,
                                      std::string& err) {
    Value e = make_pane_event("mouse_move", pane);
    MapObj& m = *e.map_obj();
    m.set("x", make_int(x));
    m.set("y", make_int(y));
    m.set("dx", make_int(dx));
    m.set("dy", make_int(dy));
    return dispatch(e, pane, err);
}

bool PaneLoopDisplay::send_wheel(uint64_t pane, double dx, double dy, std::string& err) {
    Value e = make_pane_event("wheel", pane);
    e.map_obj()->set("dx", make_real(dx));
    e.map_obj()->set("dy", make_real(dy));
    return dispatch(e, pane, err);
}

bool PaneLoopDisplay::send_text(uint64_t pane, const std::string& text, std::string& err) {
    input_arrived_ = true;
    Value e = make_pane_event("text", pane);
    e.map_obj()->set("text", make_string(text));
    return dispatch(e, pane, err);
}

bool PaneLoopDisplay::send_drop(uint64_t pane, const std::string& path, std::string& err) {
    Value e = make_pane_event("drop", pane);
    e.map_obj()->set("path", make_string(path));
    return dispatch(e, pane, err);
}

bool PaneLoopDisplay::on_focus_change(uint64_t pane, bool gained, std::string& err) {
    if (gained) return dispatch(make_pane_event("focus", pane), pane, err);
    auto it = windows_.find(pane);
    if (it != windows_.end()) {
        // Keys still down when focus goes are released, in byte order.
        std::set<std::string> down = std::move(it->second.keys_down);
        it->second.keys_down.clear();
        for (const auto& k : down)
            if (!dispatch(make_key_event("key_up", pane, k, false, false, false, false), pane, err))
                return false;
    }
    return dispatch(make_pane_event("blur", pane), pane, err);
}

// Plays one script entry as if a window had sent it. Anything it cannot play sets err and returns
// false, which ends the run in frame_loop.
bool PaneLoopDisplay::scripted_event(const Value& event, std::string& err) {
    MapObj* mp = event.map_obj();
    if (!mp) {
        err = "run_panes(): each scripted event is a map";
        return false;
    }
    MapObj& m = *mp;
    std::string type = event_text_field(m, "type");
    uint64_t pane = static_cast<uint64_t>(event_int_field(m, "pane", 0));
    auto wit = windows_.find(pane);
    if (wit == windows_.end()) {
        err = "run_panes(): a scripted \"" + type + "\" names pane " + std::to_string(pane) +
              ", which has no window";
        return false;
    }
    int x = static_cast<int>(event_int_field(m, "x", 0));
    int y = static_cast<int>(event_int_field(m, "y", 0));
    if (type == "mouse_down" || type == "mouse_up") {
        std::string button = event_text_field(m, "button");
        if (button.empty()) button = "left";
        return send_button(pane, type == "mouse_down", x, y, button, err);
    }
    if (type == "mouse_move") {
        // Built here instead of through send_mouse_move because a scripted move carries no dx or
        // dy.
        Value e = make_pane_event("mouse_move", pane);
        e.map_obj()->set("x", make_int(x));
        e.map_obj()->set("y", make_int(y));
        return dispatch(e, pane, err);
    }
    if (type == "wheel")
        return send_wheel(pane, event_real_field(m, "dx"), event_real_field(m, "dy"), err);
    if (type == "key" || type == "key_up") {
        std::string key = event_text_field(m, "key");
        if (!is_known_key_name(key)) {
            err = "run_panes(): a scripted key \"" + key + "\" is not a key velth knows";
            return false;
        }
        // The keys-down set is left alone: a focus loss releases no scripted key.
        return dispatch(make_key_event(type, pane, normalize_key_name(key),
                                       event_flag_field(m, "shift"), event_flag_field(m, "ctrl"),
                                       event_flag_field(m, "alt"), event_flag_field(m, "meta")),
                        pane, err);
    }
    if (type == "text") return send_text(pane, event_text_field(m, "text"), err);
    if (type == "focus" || type == "blur") return dispatch(make_pane_event(type, pane), pane, err);
    if (type == "drop") return send_drop(pane, event_text_field(m, "path"), err);
    if (type == "resize") {
        // Missing, zero and negative sizes become 1.
        int w = static_cast<int>(std::max<int64_t>(event_int_field(m, "width", 1), 1));
        int h = static_cast<int>(std::max<int64_t>(event_int_field(m, "height", 1), 1));
        // When the window itself was resized, its own size change tells the pane, so resizing the
        // pane here as well would report it twice. Otherwise, as in a headless run, the pane is
        // resized directly.
        if (!headless_ && wit->second.has_window && resize_window(pane, wit->second, w, h))
            return true;
        wit->second.redraw_all = true;
        return resize_pane(*vm_, pane, w, h, err);
    }
    // The window record stays until the next sync_windows, which frame_loop calls before timers
    // run.
    if (type == "close") return close_pane(*vm_, pane, err);
    err = "run_panes(): a scripted event of type \"" + type + "\" is not one a window sends";
    return false;
}

}  // namespace ovex::userland::velth
