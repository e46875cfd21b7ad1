// The display that keeps pane windows in memory: the frame loop every
// display shares, the headless run, scripted events and the input event
// functions, with framebuffers, pointer wishes and a clipboard of its own.
#pragma once

#include <cstdint>
#include <functional>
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
    // The window's pixels: exactly the rectangles presented so far.
    std::vector<uint32_t> framebuffer;
    int32_t last_x0 = 0, last_y0 = 0, last_x1 = 0, last_y1 = 0;  // last copied rectangle
    // Pointer wishes: null picture is the system pointer.
    bool has_cursor_picture = false;
    std::vector<uint32_t> cursor_pixels;
    int32_t cursor_width = 0, cursor_height = 0, cursor_hot_x = 0, cursor_hot_y = 0;
    bool captured = false;
    bool hold_keys = false;
    bool full_screen_wanted = false, full_screen_applied = false;
};

class MemoryDisplay : public Display {
public:
    explicit MemoryDisplay(FrameClock* clock = nullptr);

    bool run_panes(Vm& vm, const RunPanesOptions& options, std::string& err) override;
    bool capture_mouse(uint64_t pane, bool on, std::string& err) override;
    bool set_cursor(uint64_t pane, const uint32_t* pixels, int width, int height, int hot_x,
                    int hot_y, std::string& err) override;
    bool hold_keys(uint64_t pane, bool on, std::string& err) override;
    bool full_screen(uint64_t pane, bool on, std::string& err) override;
    bool get_clipboard_picture(std::string& png, std::string& err) override;
    bool put_clipboard_picture(const std::string& png, std::string& err) override;
    bool get_clipboard_text(std::string& text, std::string& err) override;
    bool set_clipboard_text(const std::string& text, std::string& err) override;

    // ---- the input side, shared by scripted events and the test interface ----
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

    // ---- the test interface ----
    // Called once per frame between the scripted event and the timers, as
    // window messages would be; false ends the run with its error.
    std::function<bool(MemoryDisplay&, std::string&)> on_pump;
    // Input queued from outside the loop: starts the next frame early.
    void note_input() { input_arrived_ = true; }
    const std::map<uint64_t, PaneWindow>& windows() const { return windows_; }
    // Each pane's last presented frame, kept after the run ends.
    const std::map<uint64_t, PaneWindow>& last_windows() const { return last_windows_; }
    bool headless() const { return headless_; }
    // Frame start times of the last run, in the clock's nanoseconds.
    const std::vector<int64_t>& frame_starts() const { return frame_starts_; }

    // Clipboard state: text and a PNG picture, each change numbered.
    uint32_t clipboard_sequence() const { return clip_seq_; }
    // What another program puts on the clipboard (tests stand in for it).
    void external_clipboard_text(const std::string& text);
    void external_clipboard_picture(const std::string& png);
    // The text as the clipboard holds it (CR LF line ends).
    const std::string& clipboard_raw_text() const { return clip_text_; }

    // Writes each pane's last presented frame; set by whoever has a PNG
    // writer (false with err on failure).
    using FrameWriter = bool (*)(const std::string& path, const uint32_t* pixels, int width,
                                 int height, std::string& err);
    static void set_frame_writer(FrameWriter writer);

private:
    bool frame_loop(const RunPanesOptions& options, std::string& err);
    bool sync_windows(std::string& err);
    bool present(uint64_t id, PaneWindow& w, std::string& err);
    bool wait_next_frame(int64_t frame_start, int64_t& next_start);
    PaneWindow* window_of(uint64_t pane, const char* name, std::string& err);
    bool dispatch(const Value& event, uint64_t pane, std::string& err);
    void write_frames();

    FrameClock* clock_;
    Vm* vm_ = nullptr;
    bool headless_ = false;
    bool input_arrived_ = false;
    std::map<uint64_t, PaneWindow> windows_;
    std::map<uint64_t, PaneWindow> last_windows_;
    std::vector<int64_t> frame_starts_;
    std::string clip_text_;
    bool clip_has_text_ = false;
    std::string clip_picture_;
    bool clip_has_picture_ = false;
    uint32_t clip_seq_ = 0;
    uint32_t picture_seq_taken_ = 0;
};

// Pieces of a scripted event map and key names.
bool is_known_key_name(const std::string& name);
std::string normalize_key_name(const std::string& name);
Value make_pane_event(const std::string& type, uint64_t pane);
Value make_key_event(const std::string& type, uint64_t pane, const std::string& key, bool shift,
                     bool ctrl, bool alt, bool meta);
// Whether the environment asks for a run without windows.
bool video_is_dummy();

}  // namespace ovex::userland::velth
