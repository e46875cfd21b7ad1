// The display of the Linux build: pane windows kept in memory, receiving
// exactly the rectangles a window would, with pointer wishes recorded and a
// clipboard of its own.
#pragma once

#include <functional>
#include <string>

#include "ui/panes/pane_loop.h"

namespace ovex::userland::velth {

class MemoryDisplay : public PaneLoopDisplay {
  public:
    using PaneLoopDisplay::PaneLoopDisplay;

    bool capture_mouse(uint64_t pane, bool on, std::string& err) override;
    bool set_cursor(uint64_t pane, const uint32_t* pixels, int width, int height, int hot_x,
                    int hot_y, std::string& err) override;
    bool hold_keys(uint64_t pane, bool on, std::string& err) override;
    bool full_screen(uint64_t pane, bool on, std::string& err) override;
    bool get_clipboard_picture(std::string& png, std::string& err) override;
    bool put_clipboard_picture(const std::string& png, std::string& err) override;
    bool get_clipboard_text(std::string& text, std::string& err) override;
    bool set_clipboard_text(const std::string& text, std::string& err) override;

    // The test interface: called once per frame where window messages would
    // be pumped; false ends the run with its error.
    std::function<bool(MemoryDisplay&, std::string&)> on_pump;

    // Clipboard state: text or a PNG picture, each change numbered.
    uint32_t clipboard_sequence() const { return clip_seq_; }
    // What another program puts on the clipboard (tests stand in for it).
    void external_clipboard_text(const std::string& text);
    void external_clipboard_picture(const std::string& png);
    // The text as the clipboard holds it (CR LF line ends).
    const std::string& clipboard_raw_text() const { return clip_text_; }

  protected:
    bool pump(std::string& err) override;
    void copy_to_window(uint64_t id, PaneWindow& w, const PaneFrame& f, int x0, int y0, int x1,
                        int y1) override;
    void end_of_run() override;

  private:
    std::string clip_text_;
    bool clip_has_text_ = false;
    std::string clip_picture_;
    bool clip_has_picture_ = false;
    uint32_t clip_seq_ = 0;
    uint32_t picture_seq_taken_ = 0;
};

}  // namespace ovex::userland::velth
