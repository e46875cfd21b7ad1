// This system has no desktop these calls reach: every one reports that it
// is unsupported (false, nothing, or an empty answer), and the remote
// desktop shares its in-memory desktop instead.
#include "hal/native_desktop.h"

namespace ovex::hal::desk {

namespace {
constexpr const char* kNone = "this system has no desktop of its own to share";
}

bool available() { return false; }
std::string windows_error_text(std::uint32_t code) { return format_error_text({}, code); }
void make_dpi_aware() {}
std::uint32_t session_id() { return 1; }
bool is_local_system() { return false; }
bool send_sas() { return false; }

struct InputDesktop::State {};
InputDesktop::InputDesktop() = default;
InputDesktop::~InputDesktop() = default;
bool InputDesktop::enter(std::string& error, void (*)(void*), void*) {
    error = kNone;
    return false;
}
void InputDesktop::forget() {}

std::vector<MonitorEntry> enumerate_monitors() { return {}; }
bool display_paths(std::vector<DisplayPath>&) { return false; }

struct GdiGrabber::State {};
GdiGrabber::GdiGrabber() = default;
GdiGrabber::~GdiGrabber() = default;
bool GdiGrabber::grab(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::string& error) {
    error = kNone;
    return false;
}
const std::uint32_t* GdiGrabber::pixels() const { return nullptr; }
void GdiGrabber::release() {}

struct Duplication::State {};
Duplication::Duplication() = default;
Duplication::~Duplication() = default;
std::unique_ptr<Duplication> Duplication::open(const std::u16string&, std::int32_t, std::int32_t, std::string& error) {
    error = kNone;
    return nullptr;
}
Duplication::Acquire Duplication::acquire(std::uint32_t, bool&) { return Acquire::failed; }
void Duplication::release_resource() {}
bool Duplication::frame_rects(std::vector<Rect>&) { return false; }
bool Duplication::copy_rects(const std::vector<Rect>&) { return false; }
bool Duplication::copy_all() { return false; }
bool Duplication::map(const std::uint8_t*&, std::uint32_t&) { return false; }
void Duplication::unmap() {}
std::uint32_t Duplication::width() const { return 0; }
std::uint32_t Duplication::height() const { return 0; }
std::uint32_t Duplication::rotation() const { return 1; }

bool cursor_info(bool&, std::uintptr_t&) { return false; }
bool cursor_bitmaps(std::uintptr_t, CursorBitmaps&) { return false; }
bool cursor_pos(std::int32_t&, std::int32_t&) { return false; }

std::uint32_t send_input(const InputEvent*, std::uint32_t) { return 0; }
std::uintptr_t foreground_layout() { return 0; }
std::uint16_t vk_key_scan(char16_t, std::uintptr_t) { return 0xFFFF; }
std::uint32_t map_vk_to_scan_ex(std::uint16_t, std::uintptr_t) { return 0; }
std::u16string to_unicode(std::uint16_t, std::uint16_t, bool, std::uintptr_t) { return {}; }
bool buttons_swapped() { return false; }
void virtual_screen(std::int32_t& left, std::int32_t& top, std::int32_t& width, std::int32_t& height) {
    left = top = 0;
    width = height = 1;
}
bool block_input(bool) { return false; }
void keep_awake() {}
bool lock_workstation() { return false; }
bool secure_attention() { return false; }

std::uint32_t clipboard_sequence() { return 0; }
ClipRead read_clipboard_text(std::u16string&) { return ClipRead::no_text; }
bool write_clipboard_text(const std::u16string&) { return false; }

struct SoundLoopback::State {};
SoundLoopback::SoundLoopback() = default;
SoundLoopback::~SoundLoopback() = default;
bool SoundLoopback::open(std::string& error) {
    error = kNone;
    return false;
}
void SoundLoopback::release() {}
bool SoundLoopback::running() const { return false; }
SoundLoopback::Packet SoundLoopback::next(const std::int16_t*&, std::uint32_t&, bool&) { return Packet::failed; }
void SoundLoopback::done(std::uint32_t) {}
void SoundLoopback::wait(std::uint32_t) {}

}  // namespace ovex::hal::desk
