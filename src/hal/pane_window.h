// The system's windows for panes: top-level windows showing pixel frames,
// their messages turned into input calls on a sink, the frame wait, pointer
// pictures, raw mouse motion, holding the system keys, full screen and the
// clipboard. Windows has all of it; elsewhere available() is false and the
// pane runtime keeps its windows in memory.
//
// The platform-neutral helpers (key names, surrogate pairs, the key-hold
// decision, clipboard line ends) are plain functions below, so they are
// tested on every build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovex::hal::panewin {

// What a pane's window reports. Every call runs on the display's thread,
// often from inside another window call; a false result with err filled is
// parked by the window procedure and ends the run at the next check.
class WindowEvents {
  public:
    virtual ~WindowEvents() = default;
    virtual bool window_key(uint64_t pane, bool down, const std::string& name, bool shift,
                            bool ctrl, bool alt, bool meta, std::string& err) = 0;
    virtual bool window_text(uint64_t pane, const std::string& utf8, std::string& err) = 0;
    virtual bool window_button(uint64_t pane, bool down, int x, int y, const std::string& button,
                               std::string& err) = 0;
    virtual bool window_move(uint64_t pane, int x, int y, int dx, int dy, std::string& err) = 0;
    virtual bool window_wheel(uint64_t pane, double dx, double dy, std::string& err) = 0;
    virtual bool window_drop(uint64_t pane, const std::string& path, std::string& err) = 0;
    virtual bool window_focus(uint64_t pane, bool gained, std::string& err) = 0;
    virtual bool window_resize(uint64_t pane, int width, int height, std::string& err) = 0;
    virtual bool window_close(uint64_t pane, std::string& err) = 0;
    // The window was painted over by the system: present the whole frame next.
    virtual void window_exposed(uint64_t pane) = 0;
};

struct Window;  // one pane's window; owned by this layer

bool available();

// The sink the window procedure serves; null outside a run.
void serve(WindowEvents* sink);
// Registers the window class once per process.
bool register_class(std::string& err);
// A hidden window whose client area is width x height.
Window* open_window(uint64_t pane, const std::string& title, int width, int height,
                    std::string& err);
// Shows it; false with err when an event sent meanwhile failed.
bool show_window(Window* w, std::string& err);
// Undoes capture, key hold and pointer picture, destroys the window.
void close_window(Window* w);
// Copies rows y0..y1, columns x0..x1 of a frame `frame_width` pixels wide.
void present(Window* w, const uint32_t* pixels, int frame_width, int x0, int y0, int x1, int y1);
// Time spent in present() since the process began, for the benchmark.
struct PresentStats {
    uint64_t calls = 0, ns = 0;
};
PresentStats present_stats();
// How the frame wait of the last run waited ("high-resolution timer",
// "ordinary timer" or "no timer", then the wake mask), and a switch that
// makes later runs skip the high-resolution timer (to measure the other).
std::string frame_wait_kind();
void skip_high_resolution_timer(bool skip);
// Drains the thread's messages into the sink; sets input_seen when keys,
// characters or buttons came.
bool pump_messages(bool& input_seen, std::string& err);
// Waits about `ns` (at most 2 ms) for the frame timer or input; input is
// pumped at once. False with err when an event failed.
bool wait_step(int64_t ns, bool& input_seen, std::string& err);
// Frees the frame timer (made on first wait) and stops the key hook.
void end_run();

void set_full_screen(Window* w, bool on);
// Resizes the window so that its client area becomes width x height.
void resize_client(Window* w, int width, int height);
bool capture_mouse(Window* w, bool on, std::string& err);
bool set_cursor(Window* w, const uint32_t* pixels, int width, int height, int hot_x, int hot_y,
                std::string& err);
bool hold_keys(Window* w, bool on, std::string& err);

// The clipboard; text in UTF-8 with LF line ends.
enum class ClipResult { ok, busy, no_memory };
ClipResult get_clipboard_text(std::string& utf8);
ClipResult set_clipboard_text(const std::string& utf8);
uint32_t clipboard_sequence();
bool clipboard_has_text();
bool clipboard_has_picture();
// A picture of at most 67,108,864 pixels, alpha made opaque.
bool take_clipboard_picture(std::vector<uint32_t>& pixels, int& width, int& height);
bool put_clipboard_picture(const uint32_t* pixels, int width, int height);

// Window icons in the program's own sizes; the display only reads them.
struct WindowIcon {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, rows top-down
};
std::vector<WindowIcon>& window_icons();
// The entry for a system icon size: the narrowest at least that wide, else
// the last; -1 for none.
int pick_icon(const std::vector<WindowIcon>& icons, int size);

// ---- platform-neutral helpers ----

// A key's name from its virtual-key code and the key message's flags word.
// `vsc_to_vk_ex` is what the system maps the scan code to (for Shift) and
// `vk_to_char` the key's character, top bit dropped (for unnamed keys).
std::string key_name(uint32_t vk, uint64_t flags, uint32_t vsc_to_vk_ex, uint32_t vk_to_char);
// The mouse button of a button message ("left", "right", "middle",
// "back", "forward"); kind 0 left, 1 right, 2 middle, 3 extra button.
std::string mouse_button_name(int kind, uint16_t xbutton);
// One UTF-16 unit of character input: the code point it completes, or 0.
uint32_t take_char_unit(uint16_t& pending_high, uint16_t unit);
std::string utf8_of(uint32_t code_point);
// Clipboard line ends: CR LF becomes LF when read, a bare LF gains a CR when written.
std::u16string clipboard_text_in(const std::u16string& text);
std::u16string clipboard_text_out(const std::u16string& text);

// The key-hold decision for one low-level key event.
struct HoldState {
    uint8_t swallowed[256] = {};
};
struct HeldKey {
    uint32_t vk = 0;
    uint64_t flags = 0;
    bool down = false, shift = false, ctrl = false, alt = false, meta = false;
    uint64_t sequence = 0;
};
// True when the key is kept from the system; `out` is then the queued key.
// shift_down and ctrl_down are the async key states.
bool hold_decision(HoldState& s, uint32_t vk, uint32_t scan, bool extended, bool alt_down,
                   bool down, bool shift_down, bool ctrl_down, uint64_t passed, HeldKey& out);

}  // namespace ovex::hal::panewin
