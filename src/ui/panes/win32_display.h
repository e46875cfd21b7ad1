// The display of the Windows executable: every shown pane in a system
// window, through the platform's pane windows. Where the system has none,
// instance() is null and the program keeps its windows in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hal/pane_window.h"
#include "ui/panes/pane_loop.h"

namespace ovex::userland::velth {

class Win32Display final : public PaneLoopDisplay, private hal::panewin::WindowEvents {
  public:
    // The process-wide display, or null when this system shows no windows.
    static Win32Display* instance();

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

  private:
    Win32Display() = default;

    // ---- the frame loop's hooks ----
    bool open_window(const PaneInfo& info, PaneWindow& w, std::string& err) override;
    void close_window(uint64_t id, PaneWindow& w) override;
    bool show_window(uint64_t id, PaneWindow& w, std::string& err) override;
    bool pump(std::string& err) override;
    void apply_full_screen(uint64_t id, PaneWindow& w) override;
    void copy_to_window(uint64_t id, PaneWindow& w, const PaneFrame& f, int x0, int y0, int x1,
                        int y1) override;
    void wait_step(int64_t ns) override;
    void end_of_run() override;
    bool resize_window(uint64_t id, PaneWindow& w, int width, int height) override;

    // ---- what the windows report ----
    bool window_key(uint64_t pane, bool down, const std::string& name, bool shift, bool ctrl,
                    bool alt, bool meta, std::string& err) override;
    bool window_text(uint64_t pane, const std::string& utf8, std::string& err) override;
    bool window_button(uint64_t pane, bool down, int x, int y, const std::string& button,
                       std::string& err) override;
    bool window_move(uint64_t pane, int x, int y, int dx, int dy, std::string& err) override;
    bool window_wheel(uint64_t pane, double dx, double dy, std::string& err) override;
    bool window_drop(uint64_t pane, const std::string& path, std::string& err) override;
    bool window_focus(uint64_t pane, bool gained, std::string& err) override;
    bool window_resize(uint64_t pane, int width, int height, std::string& err) override;
    bool window_close(uint64_t pane, std::string& err) override;
    void window_exposed(uint64_t pane) override;

    bool keeps_away_from_clipboard() const;
    PaneWindow* record(uint64_t pane);

    uint32_t picture_sequence_ = 0;  // of the last picture taken or put
    std::string parked_;             // an event that failed during a frame wait
};

}  // namespace ovex::userland::velth
