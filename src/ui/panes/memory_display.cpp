/*
 * Keeps each pane's window as a framebuffer in memory and carries its own clipboard, so pane
 * programs can run without a window system. The base class supplies the windows and the run state;
 * the overrides copy changed rectangles in, record pointer, key and full-screen wishes on the
 * window, and can write the last pictures out as PNG files. Text and picture share one change
 * number, and storing either one drops the other.
 */
#include "ui/panes/memory_display.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/files.h"
#include "core/vm/vm.h"
#include "hal/env.h"
#include "ui/images/decoded_image.h"

namespace ovex::userland::velth {

// Without a callback the pump succeeds at once, so on_pump is optional.
bool MemoryDisplay::pump(std::string& err) {
    return !on_pump || on_pump(*this, err);
}

void MemoryDisplay::copy_to_window(uint64_t, PaneWindow& w, const PaneFrame& f, int x0, int y0,
                                   int x1, int y1) {
    // The frame holds the whole picture, so source and target use the same index. With width 10,
    // row 2 and x from 3 up to but not including 5, row is 20 and pixels 23 and 24 are copied. The
    // rectangle must lie inside the frame, as no bounds are tested here.
    size_t count = static_cast<size_t>(f.width) * static_cast<size_t>(f.height);
    if (w.framebuffer.size() != count) w.framebuffer.assign(count, 0u);
    for (int y = y0; y < y1; ++y) {
        size_t row = static_cast<size_t>(y) * static_cast<size_t>(f.width);
        std::copy(f.pixels + row + x0, f.pixels + row + x1, w.framebuffer.begin() + row + x0);
    }
}

void MemoryDisplay::end_of_run() {
    std::string dir;
    {
        // The text getenv points to may change when the environment does, so it is copied into dir
        // before the lock is released.
        std::lock_guard<std::recursive_mutex> g(hal::environment_mutex());
        const char* v = std::getenv("VELTH_PANE_FRAMES");
        if (v) dir = v;
    }
    Vm* vm = running_vm();
    if (dir.empty() || !vm || !vm->files) return;
    for (const auto& [id, w] : windows()) {
        // A window that never received a rectangle has no pixels to encode.
        if (w.framebuffer.empty()) continue;
        std::vector<uint8_t> png = encode_png(w.framebuffer.data(), w.width, w.height);
        std::string path = dir + "/pane-" + std::to_string(id) + ".png", reason;
        // A failed write is reported and the loop goes on, so one bad path does not cost the other
        // panes their pictures.
        if (!vm->files->write(path, std::string(png.begin(), png.end()), false, reason))
            std::fprintf(stderr, "velth: VELTH_PANE_FRAMES: cannot write %s: %s\n", path.c_str(),
                         reason.c_str());
    }
}

// ---- pointer, keys and full screen ----

bool MemoryDisplay::capture_mouse(uint64_t pane, bool on, std::string& err) {
    PaneWindow* w = window_of(pane, "pane_capture_mouse", err);
    if (!w) return false;
    // A headless run accepts the request but records nothing, so scripts behave the same there.
    if (!headless()) w->captured = on;
    return true;
}

bool MemoryDisplay::set_cursor(uint64_t pane, const uint32_t* pixels, int width, int height,
                               int hot_x, int hot_y, std::string& err) {
    PaneWindow* w = window_of(pane, "pane_cursor", err);
    if (!w) return false;
    // Comes before the size test, so a headless run also accepts a picture larger than 256 by 256.
    if (headless()) return true;
    if (pixels && (width > 256 || height > 256)) {
        err = "pane_cursor(): a pointer is at most 256 by 256";
        return false;
    }
    w->has_cursor_picture = pixels != nullptr;
    // The pixels are copied because the caller's pointer need not outlive the call. Null pixels
    // give an empty range that clears the old picture, and a negative size counts as 0.
    w->cursor_pixels.assign(pixels ? pixels : nullptr,
                            pixels ? pixels + static_cast<size_t>(std::max(width, 0)) *
                                                  static_cast<size_t>(std::max(height, 0))
                                   : nullptr);
    w->cursor_width = width, w->cursor_height = height;
    w->cursor_hot_x = hot_x, w->cursor_hot_y = hot_y;
    return true;
}

bool MemoryDisplay::hold_keys(uint64_t pane, bool on, std::string& err) {
    PaneWindow* w = window_of(pane, "pane_hold_keys", err);
    if (!w) return false;
    w->hold_keys = on;
    return true;
}

bool MemoryDisplay::full_screen(uint64_t pane, bool on, std::string& err) {
    PaneWindow* w = window_of(pane, "pane_full_screen", err);
    if (!w) return false;
    w->full_screen_wanted = on;
    return true;
}

// ---- the clipboard ----

namespace {
const char* kNoClipboard = "no window is shown in this run, so it keeps away from the clipboard";
}

bool MemoryDisplay::get_clipboard_text(std::string& text, std::string& err) {
    // During a run headless() decides; outside a run there is no such answer yet, so
    // video_is_dummy() does. The other clipboard calls use the same test.
    if (running() ? headless() : video_is_dummy()) {
        err = std::string("clipboard_get(): ") + kNoClipboard;
        return false;
    }
    // The clipboard keeps CR LF line ends; scripts see LF.
    text.clear();
    // An empty clipboard, or one holding a picture, is not an error: the text comes back empty.
    if (!clip_has_text_) return true;
    for (size_t i = 0; i < clip_text_.size(); ++i)
        if (!(clip_text_[i] == '\r' && i + 1 < clip_text_.size() && clip_text_[i + 1] == '\n'))
            text += clip_text_[i];
    return true;
}

bool MemoryDisplay::set_clipboard_text(const std::string& text, std::string& err) {
    if (running() ? headless() : video_is_dummy()) {
        err = std::string("clipboard_set(): ") + kNoClipboard;
        return false;
    }
    std::string stored;
    for (size_t i = 0; i < text.size(); ++i) {
        // Adds a CR only where one is lacking, so "a\nb\r\nc" is stored as "a\r\nb\r\nc" and
        // existing CR LF pairs are not doubled. The test for i == 0 keeps text[i - 1] inside the
        // string.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) stored += '\r';
        stored += text[i];
    }
    external_clipboard_text(stored);
    return true;
}

bool MemoryDisplay::get_clipboard_picture(std::string& png, std::string& err) {
    if (running() ? headless() : video_is_dummy()) {
        err = kNoClipboard;
        return false;
    }
    png.clear();
    // A picture is given once per change of the clipboard, and never while
    // it holds text.
    if (clip_seq_ != picture_seq_taken_ && !clip_has_text_) {
        if (clip_has_picture_) png = clip_picture_;
        // Marked as taken even when there was no picture, so a second call without a new change
        // returns an empty png.
        picture_seq_taken_ = clip_seq_;
    }
    return true;
}

bool MemoryDisplay::put_clipboard_picture(const std::string& png, std::string& err) {
    if (running() ? headless() : video_is_dummy()) {
        err = kNoClipboard;
        return false;
    }
    external_clipboard_picture(png);
    picture_seq_taken_ = clip_seq_;  // not handed back to its own sender
    return true;
}

void MemoryDisplay::external_clipboard_text(const std::string& text) {
    clip_text_ = text;
    clip_has_text_ = true;
    clip_has_picture_ = false;
    clip_picture_.clear();
    ++clip_seq_;
}

void MemoryDisplay::external_clipboard_picture(const std::string& png) {
    clip_picture_ = png;
    clip_has_picture_ = true;
    clip_has_text_ = false;
    clip_text_.clear();
    ++clip_seq_;
}

}  // namespace ovex::userland::velth
