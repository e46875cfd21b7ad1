// The machine's own desktop at the level of system calls over plain pixel
// buffers: monitors, duplication and GDI capture, the cursor's bitmaps,
// input records, the clipboard and loopback sound. Windows has all of it;
// where a system has none, available() is false and every call fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ovex::hal::desk {

// Whether this system has a desktop these calls can reach.
bool available();

// "text (N)", N in hex above 0xFFFF; "error N" when there is no text.
// Trailing CR, LF, blanks and dots of the text are dropped.
std::string format_error_text(std::string text, std::uint32_t code);
// format_error_text of the system's message for a code or HRESULT.
std::string windows_error_text(std::uint32_t code);

// Per-monitor DPI awareness for the process; the result is ignored.
void make_dpi_aware();
std::uint32_t session_id();  // 0 is the services session
bool is_local_system();
bool send_sas();

// The thread's move onto the desktop that has the input. One per desktop
// object; it remembers the thread it last moved and where it started.
class InputDesktop {
public:
    InputDesktop();
    ~InputDesktop();
    InputDesktop(const InputDesktop&) = delete;
    InputDesktop& operator=(const InputDesktop&) = delete;

    // False with the error text when the input desktop cannot be entered.
    // Before the thread changes desktop, before_move(ctx) is called so that
    // objects bound to the old desktop are dropped first.
    bool enter(std::string& error, void (*before_move)(void*), void* ctx);
    // Makes the next enter switch again.
    void forget();

private:
    struct State;
    std::unique_ptr<State> s_;
};

struct MonitorEntry {
    std::u16string device;  // GDI device name
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool primary = false;
    friend bool operator==(const MonitorEntry&, const MonitorEntry&) = default;
};
std::vector<MonitorEntry> enumerate_monitors();

// One active display path: the GDI device it shows and its target's name.
struct DisplayPath {
    std::u16string source_device;
    std::string friendly_name;  // UTF-8, may be empty
    std::uint32_t technology = 0;
};
// False when the display configuration cannot be read.
bool display_paths(std::vector<DisplayPath>& out);

// A screen DC with a top-down 32-bit DIB section of one size, reused.
class GdiGrabber {
public:
    GdiGrabber();
    ~GdiGrabber();
    GdiGrabber(const GdiGrabber&) = delete;
    GdiGrabber& operator=(const GdiGrabber&) = delete;
    // Copies the screen area at (left, top) of size w x h into the DIB.
    // False with the system's text when an object or the copy fails (the
    // objects are then released).
    bool grab(std::int32_t left, std::int32_t top, std::int32_t w, std::int32_t h, std::string& error);
    const std::uint32_t* pixels() const;  // w x h, valid after a grab
    void release();

private:
    struct State;
    std::unique_ptr<State> s_;
};

struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;  // right, bottom exclusive
    friend bool operator==(const Rect&, const Rect&) = default;
};

// One output's desktop duplication with its staging texture.
class Duplication {
public:
    ~Duplication();
    // Null with the error text when the output cannot be duplicated.
    static std::unique_ptr<Duplication> open(const std::u16string& device, std::int32_t monitor_w,
                                             std::int32_t monitor_h, std::string& error);
    enum class Acquire { frame, timeout, failed };
    // Releases a frame still held first (a failure there is failed).
    // last_present_zero: only the pointer changed.
    Acquire acquire(std::uint32_t timeout_ms, bool& last_present_zero);
    void release_resource();  // drops the acquired frame's resource
    // The frame's move destinations and dirty rectangles, unclamped; false
    // when they cannot be read (copy everything then).
    bool frame_rects(std::vector<Rect>& out);
    bool copy_rects(const std::vector<Rect>& rects);  // frame into staging
    bool copy_all();
    bool map(const std::uint8_t*& data, std::uint32_t& pitch);
    void unmap();
    std::uint32_t width() const;
    std::uint32_t height() const;
    std::uint32_t rotation() const;  // 1 identity, 2 90, 3 180, 4 270 degrees

private:
    Duplication();
    struct State;
    std::unique_ptr<State> s_;
};

// The cursor as the system draws it.
bool cursor_info(bool& visible, std::uintptr_t& handle);
// The bitmaps of a cursor: with colour, colour and mask are w x h; without,
// mask holds the AND rows above the XOR rows (w x 2h).
struct CursorBitmaps {
    bool has_color = false;
    std::int32_t width = 0, height = 0, hot_x = 0, hot_y = 0;
    std::vector<std::uint32_t> color, mask;
};
bool cursor_bitmaps(std::uintptr_t handle, CursorBitmaps& out);
bool cursor_pos(std::int32_t& x, std::int32_t& y);

// One input record: the fields the system's own record carries.
struct InputEvent {
    enum Kind : std::uint8_t { keyboard, mouse } kind = keyboard;
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    std::uint32_t flags = 0;
    std::int32_t dx = 0, dy = 0;
    std::int32_t data = 0;  // mouse: wheel delta or extra button
    friend bool operator==(const InputEvent&, const InputEvent&) = default;
};
// How many records the system inserted.
std::uint32_t send_input(const InputEvent* events, std::uint32_t count);
// The foreground window's keyboard layout, 0 when unknown.
std::uintptr_t foreground_layout();
std::uint16_t vk_key_scan(char16_t ch, std::uintptr_t layout);        // 0xFFFF: none
std::uint32_t map_vk_to_scan_ex(std::uint16_t vk, std::uintptr_t layout);  // 0xE0xx when extended
std::u16string to_unicode(std::uint16_t vk, std::uint16_t scan, bool shift, std::uintptr_t layout);
bool buttons_swapped();
void virtual_screen(std::int32_t& left, std::int32_t& top, std::int32_t& width, std::int32_t& height);
bool block_input(bool on);
void keep_awake();
bool lock_workstation();
// Ctrl+Alt+Del by the policy, the service's event, or sas when LocalSystem.
bool secure_attention();

std::uint32_t clipboard_sequence();
enum class ClipRead { ok, no_text, busy, no_data };
// The raw CF_UNICODETEXT up to its first NUL.
ClipRead read_clipboard_text(std::u16string& text);
// Replaces the clipboard with text (already CR LF); false when dropped.
bool write_clipboard_text(const std::u16string& text);

// Loopback capture of the default sound output as 48 kHz stereo i16.
class SoundLoopback {
public:
    SoundLoopback();
    ~SoundLoopback();
    SoundLoopback(const SoundLoopback&) = delete;
    SoundLoopback& operator=(const SoundLoopback&) = delete;
    // Opens, or follows a changed default output; false with the text.
    bool open(std::string& error);
    void release();
    bool running() const;
    enum class Packet { got, none, failed };
    // A packet stays held until done(frames).
    Packet next(const std::int16_t*& samples, std::uint32_t& frames, bool& silent);
    void done(std::uint32_t frames);
    void wait(std::uint32_t ms);

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace ovex::hal::desk
