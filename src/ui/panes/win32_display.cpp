/*
 * Shows panes in native windows by filling in the hooks of the shared frame loop and passing
 * window events back to it. run_panes makes this object the receiver of events for the length of a
 * run, while the base class drives the loop. Each PaneWindow carries its native window as an
 * untyped pointer, which pointer, cursor and key requests test before they reach the system. An
 * event error raised during a wait is parked and returned by the next pump. The clipboard
 * functions also work outside a run, and refuse when no window is shown.
 */
#include "ui/panes/win32_display.h"

#include <span>

#include "core/vm/vm.h"
#include "ui/images/decoded_image.h"

namespace ovex::userland::velth {

namespace panewin = hal::panewin;

namespace {
const char* kNoClipboard = "no window is shown in this run, so it keeps away from the clipboard";

// The cast holds because open_window stores a panewin::Window pointer in this field. The result is
// null for a pane without a native window.
panewin::Window* native(const PaneWindow& w) { return static_cast<panewin::Window*>(w.native); }
}  // namespace

// Availability is tested before the static object is built, so a system without windows never
// constructs it. The caller gets a borrowed pointer and must not delete it.
Win32Display* Win32Display::instance() {
    if (!panewin::available()) return nullptr;
    static Win32Display display;
    return &display;
}

// With dummy video no window class is registered. Event delivery is switched on before the loop
// and off after it, also when the loop fails, and parked_ is emptied so that an error left by an
// earlier run cannot end this one.
bool Win32Display::run_panes(Vm& vm, const RunPanesOptions& options, std::string& err) {
    if (!video_is_dummy() && !panewin::register_class(err)) return false;
    panewin::serve(this);
    parked_.clear();
    bool ok = PaneLoopDisplay::run_panes(vm, options, err);
    panewin::serve(nullptr);
    return ok;
}

// For window events, where an unknown pane is not an error: the lookup's message is thrown away
// and the caller just tests for null.
PaneWindow* Win32Display::record(uint64_t pane) {
    std::string ignored;
    return window_of(pane, "", ignored);
}

// ---- the frame loop's hooks ----

bool Win32Display::open_window(const PaneInfo& info, PaneWindow& w, std::string& err) {
    panewin::Window* win = panewin::open_window(info.id, info.title, info.width, info.height, err);
    if (!win) return false;
    w.native = win;
    return true;
}

// A pane without a native window counts as shown, so the platform is not asked.
bool Win32Display::show_window(uint64_t, PaneWindow& w, std::string& err) {
    return !w.native || panewin::show_window(native(w), err);
}

// The pointer is cleared because later requests take a null `native` to mean there is no window to
// act on.
void Win32Display::close_window(uint64_t, PaneWindow& w) {
    panewin::close_window(native(w));
    w.native = nullptr;
}

// A parked error goes out before any new message is handled, and is cleared so that it is reported
// once. The prefix is added here because wait_step stores the text without it.
bool Win32Display::pump(std::string& err) {
    if (!parked_.empty()) {
        err = "run_panes(): " + parked_;
        parked_.clear();
        return false;
    }
    bool input = false;
    bool ok = panewin::pump_messages(input, err);
    if (input) note_input();
    return ok;
}

// Wanted and applied agree after this, until full_screen() records another wish.
void Win32Display::apply_full_screen(uint64_t, PaneWindow& w) {
    panewin::set_full_screen(native(w), w.full_screen_wanted);
    w.full_screen_applied = w.full_screen_wanted;
}

// The frame's height is not passed on, so the rectangle must already lie inside the frame.
void Win32Display::copy_to_window(uint64_t, PaneWindow& w, const PaneFrame& f, int x0, int y0,
                                  int x1, int y1) {
    panewin::present(native(w), f.pixels, f.width, x0, y0, x1, y1);
}

void Win32Display::wait_step(int64_t ns) {
    bool input = false;
    std::string err;
    // An event that fails here ends the run at the next pump.
    if (!panewin::wait_step(ns, input, err) && parked_.empty())
        parked_ = err.rfind("run_panes(): ", 0) == 0 ? err.substr(13) : err;
    // A parked failure is announced in the same way as input.
    if (input || !parked_.empty()) note_input();
}

// Windows still on record are closed before the platform's run is ended.
void Win32Display::end_of_run() {
    for (const auto& [id, w] : windows()) panewin::close_window(native(w));
    panewin::end_run();
}

// False tells the loop that there was no native window to resize.
bool Win32Display::resize_window(uint64_t, PaneWindow& w, int width, int height) {
    if (!w.native) return false;
    panewin::resize_client(native(w), width, height);
    return true;
}

// ---- what the windows report ----

bool Win32Display::window_key(uint64_t pane, bool down, const std::string& name, bool shift,
                              bool ctrl, bool alt, bool meta, std::string& err) {
    return send_key(pane, down, name, shift, ctrl, alt, meta, err);
}

bool Win32Display::window_text(uint64_t pane, const std::string& utf8, std::string& err) {
    return send_text(pane, utf8, err);
}

bool Win32Display::window_button(uint64_t pane, bool down, int x, int y, const std::string& button,
                                 std::string& err) {
    return send_button(pane, down, x, y, button, err);
}

bool Win32Display::window_move(uint64_t pane, int x, int y, int dx, int dy, std::string& err) {
    return send_mouse_move(pane, x, y, dx, dy, err);
}

bool Win32Display::window_wheel(uint64_t pane, double dx, double dy, std::string& err) {
    return send_wheel(pane, dx, dy, err);
}

bool Win32Display::window_drop(uint64_t pane, const std::string& path, std::string& err) {
    return send_drop(pane, path, err);
}

bool Win32Display::window_focus(uint64_t pane, bool gained, std::string& err) {
    return on_focus_change(pane, gained, err);
}

bool Win32Display::window_resize(uint64_t pane, int width, int height, std::string& err) {
    PaneWindow* w = record(pane);
    // A minimised window, or one back at the size last shown, changes nothing.
    if (!w || width == 0 || height == 0 || (width == w->width && height == w->height)) return true;
    // The whole window is marked for redrawing before the pane is resized. If 640 by 480 was last
    // shown, a report of 800 by 600 gets here, while another 640 by 480 has already returned.
    // Without a running VM the mark is all that happens.
    w->redraw_all = true;
    return running_vm() ? resize_pane(*running_vm(), pane, width, height, err) : true;
}

// Closes the pane, leaving the native window to the close_window hook. Outside a run the event is
// accepted and ignored.
bool Win32Display::window_close(uint64_t pane, std::string& err) {
    return running_vm() ? close_pane(*running_vm(), pane, err) : true;
}

// Nothing is painted here; the mark leaves the work to the frame loop.
void Win32Display::window_exposed(uint64_t pane) {
    if (PaneWindow* w = record(pane)) w->redraw_all = true;
}

// ---- pointer, keys and full screen ----

bool Win32Display::capture_mouse(uint64_t pane, bool on, std::string& err) {
    PaneWindow* w = window_of(pane, "pane_capture_mouse", err);
    if (!w) return false;
    // Without a window the request succeeds and does nothing, so a script runs the same way
    // headless. `captured` changes only once the platform has agreed.
    if (headless() || !w->native) return true;
    if (!panewin::capture_mouse(native(*w), on, err)) return false;
    w->captured = on;
    return true;
}

bool Win32Display::set_cursor(uint64_t pane, const uint32_t* pixels, int width, int height,
                              int hot_x, int hot_y, std::string& err) {
    PaneWindow* w = window_of(pane, "pane_cursor", err);
    if (!w) return false;
    if (headless() || !w->native) return true;
    if (!panewin::set_cursor(native(*w), pixels, width, height, hot_x, hot_y, err)) return false;
    // Null pixels mean that no cursor picture is set. The record is updated only after the
    // platform accepts the change.
    w->has_cursor_picture = pixels != nullptr;
    w->cursor_width = width, w->cursor_height = height;
    return true;
}

bool Win32Display::hold_keys(uint64_t pane, bool on, std::string& err) {
    PaneWindow* w = window_of(pane, "pane_hold_keys", err);
    if (!w) return false;
    // Unlike capture_mouse, this records the wish before the window test, so it is kept for a pane
    // without a window too. If the platform refuses, the record goes back to false.
    w->hold_keys = on;
    if (headless() || !w->native) return true;
    if (!panewin::hold_keys(native(*w), on, err)) {
        w->hold_keys = false;
        return false;
    }
    return true;
}

bool Win32Display::full_screen(uint64_t pane, bool on, std::string& err) {
    PaneWindow* w = window_of(pane, "pane_full_screen", err);
    if (!w) return false;
    w->full_screen_wanted = on;  // applied by the frame loop before its next pump
    return true;
}

// ---- the clipboard ----

bool Win32Display::keeps_away_from_clipboard() const {
    // Outside a run the environment decides, as a run would.
    return running() ? headless() : video_is_dummy();
}

bool Win32Display::get_clipboard_text(std::string& text, std::string& err) {
    if (keeps_away_from_clipboard()) {
        err = std::string("clipboard_get(): ") + kNoClipboard;
        return false;
    }
    if (panewin::get_clipboard_text(text) != panewin::ClipResult::ok) {
        err = "clipboard_get(): another program is using the clipboard";
        return false;
    }
    return true;
}

bool Win32Display::set_clipboard_text(const std::string& text, std::string& err) {
    if (keeps_away_from_clipboard()) {
        err = std::string("clipboard_set(): ") + kNoClipboard;
        return false;
    }
    switch (panewin::set_clipboard_text(text)) {
        case panewin::ClipResult::ok: return true;
        case panewin::ClipResult::no_memory: err = "clipboard_set(): no memory for the text"; break;
        case panewin::ClipResult::busy:
            err = "clipboard_set(): another program is using the clipboard";
            break;
    }
    return false;
}

// Success with an empty `png` means there is nothing new to hand over. False is returned only when
// the clipboard is off limits.
bool Win32Display::get_clipboard_picture(std::string& png, std::string& err) {
    if (keeps_away_from_clipboard()) {
        err = kNoClipboard;
        return false;
    }
    png.clear();
    uint32_t s = panewin::clipboard_sequence();
    // A picture goes out once per clipboard change, and never beside text.
    if (s != picture_sequence_ && !panewin::clipboard_has_text()) {
        std::vector<uint32_t> pixels;
        int width = 0, height = 0;
        if (panewin::take_clipboard_picture(pixels, width, height)) {
            std::vector<uint8_t> bytes = encode_png(pixels.data(), width, height);
            png.assign(bytes.begin(), bytes.end());
        }
        // The change counts as handled if a picture was delivered or none is there. If one is
        // there but could not be taken, the old number stays: with 6 remembered and 7 current, the
        // next call tries 7 again.
        if (!png.empty() || !panewin::clipboard_has_picture()) picture_sequence_ = s;
    }
    return true;
}

bool Win32Display::put_clipboard_picture(const std::string& png, std::string& err) {
    if (keeps_away_from_clipboard()) {
        err = kNoClipboard;
        return false;
    }
    DecodedImage img = decode_image(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
    // The picture is decoded and its size checked before the clipboard is touched, so bad data
    // leaves the clipboard's contents in place.
    if (!img.ok || img.width == 0 || img.height == 0 || img.pixels.empty() ||
        !panewin::put_clipboard_picture(img.pixels.data(), static_cast<int>(img.width),
                                        static_cast<int>(img.height))) {
        err = "the picture could not be put on the clipboard";
        return false;
    }
    picture_sequence_ = panewin::clipboard_sequence();  // not handed back to ourselves
    return true;
}

}  // namespace ovex::userland::velth
