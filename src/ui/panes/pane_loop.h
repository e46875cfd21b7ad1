// What every display of panes shares: the frame loop, the headless run,
// scripted events and the input event functions. A display adds its
// windows through the hooks.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ui/panes/pane.h"

namespace ovex::userland::velth {

// The loop's clock; tests give one that moves only when asked.
class FrameClock {
  public:
    virtual ~FrameClock() = default;
    virtual int64_t now_ns() = 0;
    // Blocks for about `ns` nanoseconds (the frame wait's steps).
    virtual void sleep_ns(int64_t ns) = 0;
};
// The monotonic clock of the process.
FrameClock& system_frame_clock();

// One shown pane's window.
struct PaneWindow {
    bool has_window = false;  // false in a headless run
    int32_t width = 0, height = 0;
    bool redraw_all = true;
    bool buttons_down[6] = {};
    std::set<std::string> keys_down;
    // The in-memory window's pixels: exactly the rectangles presented so far.
    std::vector<uint32_t> framebuffer;
    int32_t last_x0 = 0, last_y0 = 0, last_x1 = 0, last_y1 = 0;  // last copied rectangle
    // Pointer wishes: no picture is the system pointer.
    bool has_cursor_picture = false;
    std::vector<uint32_t> cursor_pixels;
    int32_t cursor_width = 0, cursor_height = 0, cursor_hot_x = 0, cursor_hot_y = 0;
    bool captured = false;
    bool hold_keys = false;
    bool full_screen_wanted = false, full_screen_applied = false;
    void* native = nullptr;  // the platform window, for displays that have one
};

class PaneLoopDisplay : public Display {
  public:
    explicit PaneLoopDisplay(FrameClock* clock = nullptr);

    bool run_panes(Vm& vm, const RunPanesOptions& options, std::string& err) override;

    // ---- the input side, shared by window messages, scripted events and tests ----
    bool send_key(uint64_t pane, bool down, const std::string& name, bool shift, bool ctrl,
                  bool alt, bool meta, std::string& err);
    bool send_button(uint64_t pane, bool down, int x, int y, const std::string& button,
                     std::string& err);
    bool send_mouse_move(uint64_t pane, int x, int y, int dx, int dy, std::string& err);
    bool send_wheel(uint64_t pane, double dx, double dy, std::string& err);
    bool send_text(uint64_t pane, const std::string& text, std::string& err);
    bool send_drop(uint64_t pane, const std::string& path, std::string& err);
    bool on_focus_change(uint64_t pane, bool gained, std::string& err);
    bool scripted_event(const Value& event, std::string& err);

    // Input taken from outside the loop: starts the next frame early.
    void note_input() { input_arrived_ = true; }
    const std::map<uint64_t, PaneWindow>& windows() const { return windows_; }
    // Each pane's window as the last run left it.
    const std::map<uint64_t, PaneWindow>& last_windows() const { return last_windows_; }
    bool headless() const { return headless_; }
    bool running() const { return vm_ != nullptr; }
    // Planned frame start times of the last run, in the clock's nanoseconds.
    const std::vector<int64_t>& frame_starts() const { return frame_starts_; }

  protected:
    // ---- hooks of a display with windows (none are called headless) ----
    virtual bool open_window(const PaneInfo&, PaneWindow&, std::string&) { return true; }
    virtual void close_window(uint64_t, PaneWindow&) {}
    // The record is in place: show the window (what that sends reaches the pane).
    virtual bool show_window(uint64_t, PaneWindow&, std::string&) { return true; }
    // Takes the windows' input into the event functions.
    virtual bool pump(std::string&) { return true; }
    virtual void apply_full_screen(uint64_t, PaneWindow& w) {
        w.full_screen_applied = w.full_screen_wanted;
    }
    // Copies the rectangle (clamped, not empty) of a rendered frame.
    virtual void copy_to_window(uint64_t, PaneWindow&, const PaneFrame&, int, int, int, int) {}
    // One step of the frame wait, at most 2 ms.
    virtual void wait_step(int64_t ns) { clock_->sleep_ns(ns); }
    // After the loop, before the windows go.
    virtual void end_of_run() {}
    // A scripted resize of a pane with a window: true when the window itself
    // was resized (its size change then reports the new size).
    virtual bool resize_window(uint64_t, PaneWindow&, int, int) { return false; }

    PaneWindow* window_of(uint64_t pane, const char* name, std::string& err);
    Vm* running_vm() const { return vm_; }

  private:
    bool frame_loop(const RunPanesOptions& options, std::string& err);
    bool sync_windows(std::string& err);
    bool present(uint64_t id, PaneWindow& w, std::string& err);
    bool wait_next_frame(int64_t frame_start, int64_t& next_start);
    bool dispatch(const Value& event, uint64_t pane, std::string& err);

    FrameClock* clock_;
    Vm* vm_ = nullptr;
    bool headless_ = false;
    bool input_arrived_ = false;
    std::map<uint64_t, PaneWindow> windows_;
    std::map<uint64_t, PaneWindow> last_windows_;
    std::vector<int64_t> frame_starts_;
};

// Key names of scripted events, and the event maps windows produce.
bool is_known_key_name(const std::string& name);
std::string normalize_key_name(const std::string& name);
Value make_pane_event(const std::string& type, uint64_t pane);
Value make_key_event(const std::string& type, uint64_t pane, const std::string& key, bool shift,
                     bool ctrl, bool alt, bool meta);
// Whether the environment asks for a run without windows.
bool video_is_dummy();

}  // namespace ovex::userland::velth
