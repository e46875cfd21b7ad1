// No system windows for panes here: the pane runtime keeps them in memory.
#include "hal/pane_window.h"

namespace ovex::hal::panewin {

bool available() { return false; }
void serve(WindowEvents*) {}
bool register_class(std::string& err) {
    err = "run_panes(): this system has no windows for panes";
    return false;
}
Window* open_window(uint64_t, const std::string&, int, int, std::string& err) {
    err = "run_panes(): this system has no windows for panes";
    return nullptr;
}
bool show_window(Window*, std::string&) { return true; }
void close_window(Window*) {}
void present(Window*, const uint32_t*, int, int, int, int, int) {}
PresentStats present_stats() { return {}; }
std::string frame_wait_kind() { return "no timer"; }
void skip_high_resolution_timer(bool) {}
bool pump_messages(bool& input_seen, std::string&) {
    input_seen = false;
    return true;
}
bool wait_step(int64_t, bool& input_seen, std::string&) {
    input_seen = false;
    return true;
}
void end_run() {}
void set_full_screen(Window*, bool) {}
void resize_client(Window*, int, int) {}
bool capture_mouse(Window*, bool, std::string&) { return true; }
bool set_cursor(Window*, const uint32_t*, int, int, int, int, std::string&) { return true; }
bool hold_keys(Window*, bool, std::string&) { return true; }
ClipResult get_clipboard_text(std::string& utf8) {
    utf8.clear();
    return ClipResult::ok;
}
ClipResult set_clipboard_text(const std::string&) { return ClipResult::busy; }
uint32_t clipboard_sequence() { return 0; }
bool clipboard_has_text() { return false; }
bool clipboard_has_picture() { return false; }
bool take_clipboard_picture(std::vector<uint32_t>&, int&, int&) { return false; }
bool put_clipboard_picture(const uint32_t*, int, int) { return false; }

}  // namespace ovex::hal::panewin
