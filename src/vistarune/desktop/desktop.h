// All the host sees of the shared machine: its monitors, pictures of one
// monitor with a wait for change, the pointer, the clipboard, the sound it
// plays, and the operations that inject a viewer's input.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vistarune/codec/image.h"

namespace ovex::vistarune {

struct Monitor {
    std::string name;  // friendly name, else the system's device name
    int32_t x = 0;     // top-left corner in virtual-screen pixels, may be negative
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool primary = false;
    double scale = 1.0;  // desktop units per pixel
};

struct CursorShape {
    bool visible = false;
    int32_t width = 0;  // 0 when not visible
    int32_t height = 0;
    int32_t hot_x = 0;
    int32_t hot_y = 0;
    // width x height pixels 0xAARRGGBB, row-major, top row first; 0 is
    // fully transparent.
    std::vector<uint32_t> pixels;

    friend bool operator==(const CursorShape&, const CursorShape&) = default;
};

enum class CaptureResult : int32_t {
    picture = 0,           // the Image holds a new picture of the monitor
    unchanged = 1,         // nothing new within the wait
    monitors_changed = 2,  // list the monitors again before capturing
    failed = 3,            // no picture; the error text says why
};

// The slots are in the order the host relies on. Error texts come back
// through string out-arguments, left untouched on success.
class Desktop {
public:
    virtual ~Desktop() = default;

    virtual std::vector<Monitor> monitors() = 0;
    // The caller keeps one Image per monitor and passes the same one on
    // every call: only then may a capture copy just what changed, or answer
    // unchanged. A different Image always gets a whole copy.
    virtual CaptureResult capture(int32_t monitor, Image& image, int32_t wait_ms, std::string& error) = 0;
    // True only when the shape or visibility changed since the last report.
    virtual bool cursor_shape(CursorShape& shape) = 0;
    virtual bool cursor_position(int32_t& x, int32_t& y) = 0;

    virtual void move_pointer(int32_t x, int32_t y) = 0;
    virtual void button(int32_t button, bool down) = 0;  // 0 left, 1 middle, 2 right, 3 back, 4 forward
    virtual void wheel(double dx, double dy) = 0;        // in notches
    // True when the name was known; releasing a key not held counts as
    // known and sends nothing.
    virtual bool key(const std::string& name, bool down) = 0;
    virtual bool key_text(const std::string& name, bool shift, std::string& text) = 0;
    virtual void type_text(const std::string& text) = 0;
    virtual void release_all() = 0;

    virtual bool clipboard_changed() = 0;
    // Text crosses with LF line ends.
    virtual bool clipboard_text(std::string& text) = 0;
    virtual void set_clipboard_text(const std::string& text) = 0;
    virtual bool clipboard_image(std::vector<uint8_t>& png) = 0;
    virtual void set_clipboard_image(const std::vector<uint8_t>& bytes) = 0;

    // 48000 Hz stereo 16-bit frames, interleaved; `frames` has room for
    // `most` of them. Gives the frames written, or -1 with the error text
    // when there is no capture (after waiting out the wait).
    virtual int32_t capture_sound(int16_t* frames, uint64_t most, int32_t wait_ms, std::string& error) = 0;

    // A callable the host calls on every arriving message so that a wait
    // inside capture may end early; empty when the desktop has none.
    virtual std::function<void()> session_hook() = 0;

    virtual bool block_input(bool on) = 0;
    virtual bool input_block_lost() = 0;
    virtual void keep_awake() = 0;
    virtual bool lock() = 0;
    virtual bool secure_attention() = 0;
};

// The machine's own desktop; null with the error (and, when asked, a hint
// about the service) when it cannot be opened or this system has none.
std::unique_ptr<Desktop> make_win_desktop(std::string& error, std::string* service_hint = nullptr);

// The desktop the host shares: the machine's own where the system has one,
// else an in-memory desktop with one 1280x800 monitor.
std::unique_ptr<Desktop> make_desktop(std::string& error, std::string* service_hint = nullptr);

}  // namespace ovex::vistarune
