#include "vistarune/desktop/input.h"

#include <cmath>
#include <climits>
#include <cstdio>

#include "hal/text.h"

namespace ovex::vistarune {

namespace {

using KeyTable = std::map<std::string, KeyCode, std::less<>>;

KeyTable build_key_table() {
    KeyTable t = {
        {"escape", {0x1B, 0x01, false}},      {"backspace", {0x08, 0x0E, false}},
        {"tab", {0x09, 0x0F, false}},         {"return", {0x0D, 0x1C, false}},
        {"enter", {0x0D, 0x1C, false}},       {"space", {0x20, 0x39, false}},
        {"keypad enter", {0x0D, 0x1C, true}}, {"delete", {0x2E, 0x53, true}},
        {"insert", {0x2D, 0x52, true}},       {"home", {0x24, 0x47, true}},
        {"end", {0x23, 0x4F, true}},          {"pageup", {0x21, 0x49, true}},
        {"pagedown", {0x22, 0x51, true}},     {"left", {0x25, 0x4B, true}},
        {"right", {0x27, 0x4D, true}},        {"up", {0x26, 0x48, true}},
        {"down", {0x28, 0x50, true}},         {"left shift", {0xA0, 0x2A, false}},
        // Marked extended although its make code has no prefix: the machines
        // this talks to have always received it so.
        {"right shift", {0xA1, 0x36, true}},  {"left ctrl", {0xA2, 0x1D, false}},
        {"right ctrl", {0xA3, 0x1D, true}},   {"left alt", {0xA4, 0x38, false}},
        {"right alt", {0xA5, 0x38, true}},    {"left gui", {0x5B, 0x5B, true}},
        {"right gui", {0x5C, 0x5C, true}},    {"menu", {0x5D, 0x5D, true}},
        {"capslock", {0x14, 0x3A, false}},    {"numlock", {0x90, 0x45, true}},
        {"scrolllock", {0x91, 0x46, false}},  {"pause", {0x13, 0x45, false}},
        {"printscreen", {0x2C, 0x37, true}},  {"keypad *", {0x6A, 0x37, false}},
        {"keypad +", {0x6B, 0x4E, false}},    {"keypad -", {0x6D, 0x4A, false}},
        {"keypad .", {0x6E, 0x53, false}},    {"keypad /", {0x6F, 0x35, true}},
    };
    static constexpr uint16_t kKeypadScan[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    char name[16];
    for (int n = 0; n < 10; ++n) {
        std::snprintf(name, sizeof name, "keypad %d", n);
        t[name] = {static_cast<uint16_t>(0x60 + n), kKeypadScan[n], false};
    }
    for (int n = 1; n <= 24; ++n) {
        const int scan = n <= 10 ? 0x3A + n : n <= 12 ? 0x4C + n : n <= 23 ? 0x57 + n : 0x76;
        std::snprintf(name, sizeof name, "f%d", n);
        t[name] = {static_cast<uint16_t>(0x6F + n), static_cast<uint16_t>(scan), false};
    }
    return t;
}

const KeyTable& key_table() {
    static const KeyTable table = build_key_table();
    return table;
}

// The name as one UTF-16 unit, or 0 when it is not exactly one.
char16_t single_unit(const std::string& name) {
    const std::u16string w = hal::utf8_to_utf16(name);
    return w.size() == 1 ? w[0] : 0;
}

constexpr uint32_t kButtonDown[5] = {0x0002, 0x0020, 0x0008, 0x0080, 0x0080};
constexpr uint32_t kButtonUp[5] = {0x0004, 0x0040, 0x0010, 0x0100, 0x0100};

InputEvent key_event(uint16_t vk, uint16_t scan, uint32_t flags) {
    InputEvent e;
    e.kind = InputEvent::keyboard;
    e.vk = vk;
    e.scan = scan;
    e.flags = flags;
    return e;
}

InputEvent mouse_event(uint32_t flags, int32_t dx, int32_t dy, int32_t data) {
    InputEvent e;
    e.kind = InputEvent::mouse;
    e.flags = flags;
    e.dx = dx;
    e.dy = dy;
    e.data = data;
    return e;
}

InputEvent code_event(const KeyCode& c, bool down) {
    return key_event(c.vk, c.scan, (down ? 0 : kKeyUp) | (c.extended ? kKeyExtended : 0));
}

}  // namespace

bool table_key_code(std::string_view name, KeyCode& out) {
    const auto& t = key_table();
    const auto it = t.find(name);
    if (it == t.end()) return false;
    out = it->second;
    return true;
}

bool InputEngine::key_code(const std::string& name, KeyCode& out) const {
    if (table_key_code(name, out)) return true;
    const char16_t ch = single_unit(name);
    if (ch == 0) return false;
    uint16_t vk = 0;
    const uint16_t scanned = sys_.key_scan(ch);
    if (scanned != 0xFFFF && (scanned >> 8) == 0) vk = scanned & 0xFF;
    if (vk == 0) {
        // With a shortcut modifier held, Ctrl+C must reach the machine even
        // on a layout without Latin letters.
        static constexpr const char* kShortcutMods[] = {"left ctrl", "right ctrl", "left alt", "left gui",
                                                        "right gui"};
        bool mod = false;
        for (const char* m : kShortcutMods) mod = mod || held_.count(m) != 0;
        if (mod) {
            if (ch >= u'a' && ch <= u'z') vk = static_cast<uint16_t>(ch - u'a' + u'A');
            else if (ch >= u'0' && ch <= u'9') vk = ch;
        }
    }
    if (vk == 0) return false;
    const uint32_t sc = sys_.vk_to_scan(vk);
    if (sc == 0) return false;
    out = {vk, static_cast<uint16_t>(sc & 0xFF), ((sc >> 8) & 0xFF) == 0xE0};
    return true;
}

void InputEngine::send(const std::vector<InputEvent>& events) {
    if (!events.empty()) sys_.send(events.data(), static_cast<uint32_t>(events.size()));
}

bool InputEngine::key(const std::string& name, bool down) {
    sys_.enter_input_desktop();
    KeyCode code;
    const auto held = held_.find(name);
    if (held != held_.end()) {
        // The code it was pressed with, whatever the layout is now.
        code = held->second;
    } else {
        if (!key_code(name, code)) return false;
        if (!down) return true;
    }
    send({code_event(code, down)});
    if (down) held_[name] = code;
    else held_.erase(name);
    return true;
}

bool InputEngine::key_text(const std::string& name, bool shift, std::string& text) {
    text.clear();
    sys_.enter_input_desktop();
    if (single_unit(name) == 0) return false;
    KeyCode code;
    if (!key_code(name, code)) return true;
    const std::u16string typed = sys_.to_unicode(code.vk, code.scan, shift);
    if (typed.empty()) return true;
    text = hal::utf16_to_utf8(typed);
    if (text.size() > 32) text.resize(32);
    return true;
}

void InputEngine::type_text(const std::string& text) {
    const std::u16string w = hal::utf8_to_utf16(text);
    std::vector<InputEvent> events;
    events.reserve(w.size() * 2);
    for (size_t i = 0; i < w.size(); ++i) {
        const char16_t u = w[i];
        if (u == u'\r' && i + 1 < w.size() && w[i + 1] == u'\n') continue;  // CR LF is one Enter
        if (u == u'\n' || u == u'\r' || u == u'\t') {
            const KeyCode c = u == u'\t' ? KeyCode{0x09, 0x0F, false} : KeyCode{0x0D, 0x1C, false};
            events.push_back(code_event(c, true));
            events.push_back(code_event(c, false));
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < w.size()) {
            const char16_t low = w[++i];
            events.push_back(key_event(0, u, kKeyUnicode));
            events.push_back(key_event(0, low, kKeyUnicode));
            events.push_back(key_event(0, u, kKeyUnicode | kKeyUp));
            events.push_back(key_event(0, low, kKeyUnicode | kKeyUp));
        } else {
            events.push_back(key_event(0, u, kKeyUnicode));
            events.push_back(key_event(0, u, kKeyUnicode | kKeyUp));
        }
    }
    send(events);
}

InputEvent InputEngine::button_event(int32_t pressed_as, bool down) const {
    const int32_t data = pressed_as == 3 ? 1 : pressed_as == 4 ? 2 : 0;
    return mouse_event(down ? kButtonDown[pressed_as] : kButtonUp[pressed_as], 0, 0, data);
}

void InputEngine::button(int32_t index, bool down) {
    if (index < 0 || index > 4) return;
    if (down) {
        int32_t as = index;
        if (sys_.buttons_swapped() && (index == 0 || index == 2)) as = 2 - index;
        pressed_as_[index] = as;
    } else if (!button_held_[index]) {
        return;
    }
    send({button_event(pressed_as_[index], down)});
    button_held_[index] = down;
}

void InputEngine::wheel(double dx, double dy) {
    auto whole = [](double& r, double delta) {
        // The deltas come from the viewer: a value that is no number, or one
        // beyond what a record carries, must not reach the integer.
        if (!std::isfinite(delta)) return int32_t{0};
        r += delta * 120.0;
        // A hair added in r's own direction, so three thirds make one.
        const double t = std::trunc(r + std::copysign(1e-6, r));
        if (std::fabs(t) > INT32_MAX) {
            r = 0;
            return t > 0 ? INT32_MAX : -INT32_MAX;
        }
        const auto n = static_cast<int32_t>(t);
        r -= n;
        return n;
    };
    const int32_t h = whole(wheel_h_, dx);
    const int32_t v = whole(wheel_v_, dy);
    std::vector<InputEvent> events;
    if (v != 0) events.push_back(mouse_event(kMouseWheel, 0, 0, v));
    if (h != 0) events.push_back(mouse_event(kMouseHWheel, 0, 0, h));
    send(events);
}

void InputEngine::move_pointer(int32_t x, int32_t y) {
    if (!sys_.enter_input_desktop()) return;
    VirtualScreen vs = sys_.virtual_screen();
    const int64_t w = vs.width < 1 ? 1 : vs.width;
    const int64_t h = vs.height < 1 ? 1 : vs.height;
    auto clamp = [](int64_t v, int64_t hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    const int64_t cx = clamp(int64_t{x} - vs.left, w - 1);
    const int64_t cy = clamp(int64_t{y} - vs.top, h - 1);
    const auto nx = static_cast<int32_t>((cx * 65536 + w - 1) / w);
    const auto ny = static_cast<int32_t>((cy * 65536 + h - 1) / h);
    send({mouse_event(kMouseMove | kMouseVirtualDesk | kMouseAbsolute, nx, ny, 0)});
}

void InputEngine::release_all() {
    const auto keys = held_;
    for (const auto& [name, code] : keys) key(name, false);
    for (int32_t i = 0; i < 5; ++i) {
        if (!button_held_[i]) continue;
        send({button_event(pressed_as_[i], false)});
        button_held_[i] = false;
    }
    wheel_h_ = 0;
    wheel_v_ = 0;
}

bool InputEngine::block_input(bool on) {
    if (on == blocked_) return blocked_;
    if (!on) {
        sys_.block(false);
        blocked_ = false;
        return false;
    }
    blocked_ = sys_.block(true);
    block_time_ = sys_.now_ms();
    return blocked_;
}

bool InputEngine::input_block_lost() {
    if (!blocked_) return false;
    const double now = sys_.now_ms();
    if (now - block_time_ < 400) return false;
    block_time_ = now;
    // While the block holds the system refuses a second one; a success
    // means it was lifted at the machine.
    if (!sys_.block(true)) return false;
    sys_.block(false);
    blocked_ = false;
    return true;
}

}  // namespace ovex::vistarune
