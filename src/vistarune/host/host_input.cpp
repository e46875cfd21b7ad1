// What the host does with an admitted viewer's control lane: input with the
// viewer's layout winning, the control modes and the block of the machine's
// own input, the clipboard both ways, and the console.
#include <algorithm>
#include <cmath>

#include "vistarune/host/host_impl.h"
#include "vistarune/host/messages.h"

namespace ovex::vistarune {

namespace {
bool is_modifier(const std::string& n) {
    static const char* const names[] = {"left shift", "right shift", "left ctrl", "right ctrl",
                                        "left alt",   "right alt",   "left gui",  "right gui"};
    return std::any_of(std::begin(names), std::end(names), [&](const char* m) { return n == m; });
}
void remove_name(std::vector<std::string>& v, const std::string& n) { v.erase(std::remove(v.begin(), v.end(), n), v.end()); }
bool holds(const std::vector<std::string>& v, const std::string& n) { return std::find(v.begin(), v.end(), n) != v.end(); }
}  // namespace

void Host::Impl::pointer_move(Guest& g, std::span<const uint8_t> bytes) {
    if (!desktop || !control || store.view_only) return;
    View v;
    if (!view(g.monitor, v)) return;
    ByteReader r(bytes);
    const int32_t x = int32_t(r.get_u32()), y = int32_t(r.get_u32());
    if (!r.ok()) return;
    to_desktop(monitors, v, x, y, pointer_x, pointer_y);
    desktop->move_pointer(pointer_x, pointer_y);
}

void Host::Impl::handle_input(Guest& g, uint8_t letter, ByteReader& r) {
    switch (letter) {
    case '1': {
        const int32_t cols = r.get_u16(), rows = r.get_u16();
        if (!r.ok()) return;
        std::string reason;
        if (store.view_only) {
            reason = "this machine is view-only";
        } else {
            g.shell.reset();
            g.shell = parts.open_shell(cols, rows, reason);
        }
        if (g.shell) note(g.name + " opened a command line");
        else g.send_text('2', reason);
        return;
    }
    case '2':
        if (g.shell && !store.view_only) g.shell->write(std::span(r.current(), r.remaining()));
        return;
    case '3': {
        const int32_t cols = r.get_u16(), rows = r.get_u16();
        if (r.ok() && g.shell) g.shell->resize(cols, rows);
        return;
    }
    case '4':
        g.shell.reset();
        return;
    case 'D':
        g.acked = r.get_u32();
        return;
    case 'H':
        g.hands_off = true;
        return;
    case 'M': {
        const int32_t m = r.get_u8();
        if (!r.ok()) return;
        View v;
        const bool ok = (size_t(m) < monitors.size()) || (m == kAllMonitors && monitors.size() >= 2 && view(m, v));
        if (!ok) return;
        g.monitor = m;
        send_monitors(g);
        return;
    }
    case 'O': {
        int mode = r.get_u8();
        if (!r.ok() || store.view_only) return;
        mode = std::min(mode, 2);
        static const char* const texts[] = {" is watching: this machine's keyboard and mouse are its own",
                                            " took control",
                                            " shares control: this machine's keyboard and mouse work too"};
        set_control(mode, g.name + texts[mode]);
        return;
    }
    case 'Q': {
        const int32_t q = r.get_u8();
        if (r.ok() && q <= 2) g.quality = q;
        return;
    }
    case 'S':
        g.wants_sound = r.get_u8() != 0;
        return;
    default:
        break;
    }

    static const std::string input_letters = "BCIKLRTWXY";
    if (input_letters.find(char(letter)) == std::string::npos) return;
    if (!desktop || store.view_only || !control) return;
    View v;
    const bool valid = view(g.monitor, v);
    switch (letter) {
    case 'B': {
        const int32_t button = r.get_u8();
        const bool down = r.get_u8() != 0;
        const int32_t x = int32_t(r.get_u32()), y = int32_t(r.get_u32());
        if (!r.ok()) return;
        if (valid) {
            to_desktop(monitors, v, x, y, pointer_x, pointer_y);
            desktop->move_pointer(pointer_x, pointer_y);
        }
        desktop->button(button, down);
        return;
    }
    case 'C': {
        std::string text = r.get_string();
        if (!r.ok() || text.size() > kMaxClipboardBytes || text == clip_text) return;
        clip_text = std::move(text);
        desktop->set_clipboard_text(clip_text);
        return;
    }
    case 'I': {
        const size_t n = r.remaining();
        if (n < kMinClipboardImage || n > kMaxClipboardBytes) return;
        clip_image.assign(r.current(), r.current() + n);
        desktop->set_clipboard_image(clip_image);
        return;
    }
    case 'K': {
        const bool down = r.get_u8() != 0;
        const std::string name = r.get_string();
        if (r.ok()) key_input(g, name, down);
        return;
    }
    case 'L':
        last_lock_request = now();
        lock_requested = true;
        desktop->lock();
        return;
    case 'R':
        desktop->release_all();
        g.held_modifiers.clear();
        g.typed_keys.clear();
        g.altgr_pending = false;
        return;
    case 'T': {
        const std::string text = r.get_string();
        if (r.ok() && text.size() < 100000) desktop->type_text(text);
        return;
    }
    case 'W': {
        float dx = 0, dy = 0;
        r.get_bytes(&dx, 4);
        r.get_bytes(&dy, 4);
        const int32_t x = int32_t(r.get_u32()), y = int32_t(r.get_u32());
        // A NaN fails both tests and is dropped with the oversized ones.
        if (!r.ok() || !(std::fabs(dx) < 100) || !(std::fabs(dy) < 100)) return;
        if (valid) {
            to_desktop(monitors, v, x, y, pointer_x, pointer_y);
            desktop->move_pointer(pointer_x, pointer_y);
        }
        desktop->wheel(dx, dy);
        return;
    }
    case 'X':
        last_lock_request = now();
        lock_requested = true;
        desktop->secure_attention();
        return;
    case 'Y': {
        const std::string key = r.get_string();
        const std::string text = r.get_string();
        if (r.ok() && key.size() <= 4 && !text.empty() && text.size() <= 32) text_input(g, key, text);
        return;
    }
    default:
        return;
    }
}

void Host::Impl::key_input(Guest& g, const std::string& name, bool down) {
    if (name == "right alt" && down) {
        if (!holds(g.held_modifiers, "right alt")) {
            g.altgr_pending = true;
            g.altgr_used = false;
        }
        return;
    }
    if (name == "right alt" && !down && g.altgr_pending) {
        g.altgr_pending = false;
        if (g.altgr_used) return;
        desktop->key("right alt", true);
        // The release follows below.
    } else if (down && g.altgr_pending) {
        if (!is_modifier(name)) {
            g.altgr_pending = false;
            g.held_modifiers.push_back("right alt");
            desktop->key("right alt", true);
        }
    }
    if (!down) {
        if (holds(g.typed_keys, name)) {
            remove_name(g.typed_keys, name);
            return;
        }
        if (is_modifier(name)) remove_name(g.held_modifiers, name);
        desktop->key(name, false);
        return;
    }
    if (is_modifier(name)) {
        remove_name(g.held_modifiers, name);
        g.held_modifiers.push_back(name);
    }
    if (!desktop->key(name, true) && name.size() <= 4) desktop->type_text(name);
}

void Host::Impl::text_input(Guest& g, const std::string& key, const std::string& text) {
    const bool shift = holds(g.held_modifiers, "left shift") || holds(g.held_modifiers, "right shift");
    bool others = g.altgr_pending;
    for (const auto& m : g.held_modifiers)
        if (m.find("shift") == std::string::npos) others = true;
    std::string here;
    const bool known = desktop->key_text(key, shift, here);
    if (!others && (!known || here.empty() || here == text)) {
        if (desktop->key(key, true)) {
            remove_name(g.typed_keys, key);
            return;
        }
    }
    if (g.altgr_pending) g.altgr_used = true;
    std::vector<std::string> lifted;
    for (const auto& m : g.held_modifiers)
        if (m.find("shift") == std::string::npos) lifted.push_back(m);
    for (const auto& m : lifted) desktop->key(m, false);
    desktop->type_text(text);
    for (const auto& m : lifted) desktop->key(m, true);
    if (!holds(g.typed_keys, key)) g.typed_keys.push_back(key);
}

void Host::Impl::set_control(int mode, const std::string& text) {
    const bool c = mode != 0, s = mode == 2;
    if (c == control && s == shared) return;
    control = c;
    shared = s;
    viewer_controls = c;
    shared_mirror = s;
    if (mode == 0 && desktop) desktop->release_all();
    update_block();
    for (const auto& g : guests)
        if (g->admitted && !g->link) send_control(*g);
    note(text);
}

void Host::Impl::update_block() {
    bool someone = false;
    for (const auto& g : guests)
        if (g->admitted && !g->link && !g->hands_off) someone = true;
    const bool want = desktop && control && !shared && !store.view_only && someone;
    if (want != blocked && desktop) {
        blocked = desktop->block_input(want);
        shut_out = blocked;
        for (const auto& g : guests)
            if (g->admitted && !g->link) send_control(*g);
    } else if (!desktop) {
        blocked = false;
        shut_out = false;
    }
}

void Host::Impl::control_turn() {
    const int r = control_request.exchange(-1);
    if (r >= 0) {
        static const char* const texts[] = {"control taken back at this machine", "control given to the viewer",
                                            "control shared with the viewer"};
        set_control(r, texts[std::min(r, 2)]);
    }
    update_block();
    if (blocked && desktop && desktop->input_block_lost()) {
        blocked = false;
        shut_out = false;
        if (lock_requested && now() - last_lock_request < 5000000) update_block();
        else set_control(0, "control taken back at this machine (Ctrl+Alt+Del)");
    }
}

void Host::Impl::poll_clipboard() {
    const uint64_t t = now();
    if (t - last_clipboard_check <= 200000) return;
    last_clipboard_check = t;
    if (store.view_only || !desktop->clipboard_changed()) return;
    std::string text;
    if (desktop->clipboard_text(text)) {
        if (!text.empty() && text != clip_text && text.size() <= kMaxClipboardBytes) {
            clip_text = std::move(text);
            send_all(text_message('c', clip_text));
        }
        return;
    }
    std::vector<uint8_t> png;
    if (desktop->clipboard_image(png) && png != clip_image && png.size() <= kMaxClipboardBytes) {
        clip_image = std::move(png);
        std::vector<uint8_t> m{'i'};
        m.insert(m.end(), clip_image.begin(), clip_image.end());
        send_all(m);
    }
}

void Host::Impl::pump_console(Guest& g) {
    if (!g.shell) return;
    uint8_t buffer[16384];
    for (int i = 0; i < 8; ++i) {
        if (g.session->backlog(lane::control) > 524287) break;
        const size_t n = g.shell->read(buffer, sizeof buffer);
        if (n == 0) break;
        std::vector<uint8_t> m{'1'};
        m.insert(m.end(), buffer, buffer + n);
        g.send(m);
    }
    if (!g.shell->alive()) {
        g.send_text('2', "");
        g.shell.reset();
        note(g.name + " closed its command line");
    }
}

}  // namespace ovex::vistarune
