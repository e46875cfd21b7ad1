// The platform-neutral side of the pane windows: names, text units, the
// key-hold decision and the icon pick.
#include "hal/pane_window.h"

#include <cwctype>

namespace ovex::hal::panewin {

std::vector<WindowIcon>& window_icons() {
    static std::vector<WindowIcon> icons;
    return icons;
}

int pick_icon(const std::vector<WindowIcon>& icons, int size) {
    if (icons.empty()) return -1;
    int best = -1;
    for (size_t i = 0; i < icons.size(); ++i)
        if (icons[i].width >= size && (best < 0 || icons[i].width < icons[best].width))
            best = static_cast<int>(i);
    return best >= 0 ? best : static_cast<int>(icons.size()) - 1;
}

std::string utf8_of(uint32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

std::string key_name(uint32_t vk, uint64_t flags, uint32_t vsc_to_vk_ex, uint32_t vk_to_char) {
    const bool extended = (flags >> 24) & 1;
    if (vk >= 'A' && vk <= 'Z') return std::string(1, static_cast<char>(vk - 'A' + 'a'));
    if (vk >= '0' && vk <= '9') return std::string(1, static_cast<char>(vk));
    if (vk >= 0x70 && vk <= 0x87) {
        std::string name = std::to_string(vk - 0x70 + 1);
        name.insert(name.begin(), 'f');
        return name;
    }
    if (vk >= 0x60 && vk <= 0x69) {
        std::string name = "keypad 0";
        name.back() = static_cast<char>('0' + vk - 0x60);
        return name;
    }
    switch (vk) {
        case 0x08: return "backspace";
        case 0x09: return "tab";
        case 0x0D: return extended ? "keypad enter" : "return";
        case 0x10: return vsc_to_vk_ex == 0xA1 ? "right shift" : "left shift";
        case 0x11: return extended ? "right ctrl" : "left ctrl";
        case 0x12: return extended ? "right alt" : "left alt";
        case 0x13: return "pause";
        case 0x14: return "capslock";
        case 0x1B: return "escape";
        case 0x20: return "space";
        case 0x21: return "pageup";
        case 0x22: return "pagedown";
        case 0x23: return "end";
        case 0x24: return "home";
        case 0x25: return "left";
        case 0x26: return "up";
        case 0x27: return "right";
        case 0x28: return "down";
        case 0x2C: return "printscreen";
        case 0x2D: return "insert";
        case 0x2E: return "delete";
        case 0x5B: return "left gui";
        case 0x5C: return "right gui";
        case 0x5D: return "menu";
        case 0x6A: return "keypad *";
        case 0x6B: return "keypad +";
        case 0x6D: return "keypad -";
        case 0x6E: return "keypad .";
        case 0x6F: return "keypad /";
        case 0x90: return "numlock";
        case 0x91: return "scrolllock";
        case 0xA0: return "left shift";
        case 0xA1: return "right shift";
        case 0xA2: return "left ctrl";
        case 0xA3: return "right ctrl";
        case 0xA4: return "left alt";
        case 0xA5: return "right alt";
        default: break;
    }
    uint32_t c = vk_to_char & 0x7FFF;
    if (c <= 32) return "unknown";
    return utf8_of(static_cast<uint32_t>(std::towlower(static_cast<wint_t>(c))));
}

std::string mouse_button_name(int kind, uint16_t xbutton) {
    switch (kind) {
        case 0: return "left";
        case 1: return "right";
        case 2: return "middle";
        default: return xbutton == 1 ? "back" : "forward";
    }
}

uint32_t take_char_unit(uint16_t& pending_high, uint16_t c) {
    if (c >= 0xD800 && c <= 0xDBFF) {
        pending_high = c;
        return 0;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) {
        if (!pending_high) return 0;  // a lone low half
        uint32_t cp = 0x10000 + ((static_cast<uint32_t>(pending_high) - 0xD800) << 10) +
                      (static_cast<uint32_t>(c) - 0xDC00);
        pending_high = 0;
        return cp;
    }
    return c;
}

std::u16string clipboard_text_in(const std::u16string& t) {
    std::u16string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i)
        if (!(t[i] == u'\r' && i + 1 < t.size() && t[i + 1] == u'\n')) out += t[i];
    return out;
}

std::u16string clipboard_text_out(const std::u16string& t) {
    std::u16string out;
    out.reserve(t.size() + t.size() / 8);
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == u'\n' && (i == 0 || t[i - 1] != u'\r')) out += u'\r';
        out += t[i];
    }
    return out;
}

bool hold_decision(HoldState& s, uint32_t vk, uint32_t scan, bool extended, bool alt_down,
                   bool down, bool shift_down, bool ctrl_down, uint64_t passed, HeldKey& out) {
    constexpr uint32_t kLWin = 0x5B, kRWin = 0x5C, kSnapshot = 0x2C, kTab = 0x09, kEscape = 0x1B;
    const uint8_t i = static_cast<uint8_t>(vk & 0xFF);
    const bool win_held = s.swallowed[kLWin] || s.swallowed[kRWin];
    if (!down) {
        if (!s.swallowed[i]) return false;
        s.swallowed[i] = 0;
    } else if (!s.swallowed[i]) {
        bool keep = vk == kLWin || vk == kRWin || win_held || vk == kSnapshot ||
                    (vk == kTab && alt_down) || (vk == kEscape && (alt_down || ctrl_down));
        if (!keep) return false;
        s.swallowed[i] = 1;
    }
    out.vk = vk;
    out.flags = 1 | (static_cast<uint64_t>(scan & 0xFF) << 16) | (static_cast<uint64_t>(extended) << 24);
    out.down = down;
    out.shift = shift_down || s.swallowed[0xA0] || s.swallowed[0xA1];
    out.ctrl = ctrl_down || s.swallowed[0xA2] || s.swallowed[0xA3];
    out.alt = alt_down || s.swallowed[0xA4] || s.swallowed[0xA5];
    out.meta = s.swallowed[kLWin] || s.swallowed[kRWin];
    out.sequence = passed;
    return true;
}

}  // namespace ovex::hal::panewin
