// The builtins that reach another machine: connecting and following the
// viewing, drawing its screen and pointer, sending input and requests,
// the clipboard both ways, its command line, and its files.
#include "vistarune/builtins/viewer_builtins.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/decimal/decimal.h"
#include "core/vm/vm.h"
#include "hal/self.h"
#include "ui/canvas/canvas.h"
#include "ui/panes/pane.h"
#include "vistarune/shell/console_window.h"
#include "vistarune/viewer/link_client.h"

namespace ovex::vistarune {

using namespace userland::velth;


static Value text(std::string s) { return make_string(std::move(s)); }

static Viewer* viewer_arg(const std::vector<Value>& args, const char* builtin, std::string& err) {
    return extern_handle_as<Viewer>(args[0], kViewerKind, "remote_connect", builtin, err);
}

// Script numbers as 32-bit pixel and wire values: saturated, so a huge
// number stays huge instead of wrapping into a small one.
static int32_t int32_arg_or(const std::vector<Value>& args, size_t i, int32_t fallback) {
    const int64_t v = int_arg_or(args, i, fallback);
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A number given, or 0.
static int32_t number_arg(const std::vector<Value>& args, size_t i) {
    return args[i].is_number() ? int32_arg_or(args, i, 0) : 0;
}

static double real_arg(const Value& v) {
    switch (v.tag) {
        case ValueTag::Int:
            return double(v.as_int());
        case ValueTag::Real:
            return v.as_real();
        case ValueTag::Decimal:
            return decimal_to_real(v);
        default:
            return 0.0;
    }
}

// The display's clipboard and pointer calls; err set when there is none.
static Display* display_for(const char* builtin, std::string& err) {
    Display* d = current_display();
    if (!d) err = std::string(builtin) + "(): this velth has no display";
    return d;
}

static Value monitor_list(const std::vector<Monitor>& monitors) {
    std::vector<Value> out;
    out.reserve(monitors.size());
    for (const Monitor& m : monitors)
        out.push_back(make_result_map({{"name", text(m.name)},
                                       {"x", make_int(m.x)},
                                       {"y", make_int(m.y)},
                                       {"width", make_int(m.width)},
                                       {"height", make_int(m.height)},
                                       {"primary", make_bool(m.primary)}}));
    return make_list(std::move(out));
}

// ---- connect, state, end, link ----

Value bi_connect(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& arg = args[0];
    Store store(option_text(arg, "dir", ""));
    Viewer::Ask ask;
    if (!parse_computer_arg(args, "remote_connect", store, ask, err)) return make_nil();
    ask.remember = option_flag(arg, "remember", true);
    ask.sound = option_flag(arg, "sound", true);
    ask.downloads = option_text(arg, "downloads", "");
    ask.hands_off = option_flag(arg, "hands_off", false);
    // A decoded frame wakes the windows, so they redraw without waiting
    // for their next tick.
    ask.on_picture = [] { wake_display(); };
    return viewer_handle(std::make_shared<Viewer>(store, std::move(ask)));
}

Value bi_state(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_state", err);
    if (!v) return make_nil();
    const ViewerState s = v->state();
    return make_result_map({{"phase", text(s.phase)},
                            {"text", text(s.text)},
                            {"id", text(s.id.empty() ? std::string() : format_machine_id(s.id))},
                            {"machine", text(s.machine)},
                            {"system", text(s.system)},
                            {"monitors", monitor_list(s.monitors)},
                            {"monitor", make_int(s.monitor)},
                            {"view_only", make_bool(s.view_only)},
                            {"frame", make_int(int64_t(s.frame))},
                            {"cursor", make_int(int64_t(s.cursor))},
                            {"clipboard", make_int(int64_t(s.clipboard))},
                            {"clip_image", make_int(int64_t(s.clip_image))},
                            {"fps", make_real(double(s.fps))},
                            {"rtt", make_real(s.rtt)},
                            {"mbit", make_real(s.mbit)},
                            {"loss", make_real(s.loss)},
                            {"path", text(s.path)},
                            {"received", make_int(int64_t(s.received))},
                            {"sent", make_int(int64_t(s.sent))},
                            {"transfer", text(s.transfer)},
                            {"exact", make_bool(s.exact)},
                            {"width", make_int(s.width)},
                            {"height", make_int(s.height)},
                            {"in_control", make_bool(s.in_control)},
                            {"shared", make_bool(s.shared)},
                            {"shut_out", make_bool(s.shut_out)}});
}

Value bi_end(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_end", err);
    if (!v) return make_nil();
    v->end();
    return make_bool(true);
}

// Always into this account's folder, whatever folder the viewer was made
// for, with the name and system the machine told about itself.
Value bi_remember(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_remember", err);
    if (!v) return make_nil();
    Store store("");
    if (!store.load_to_change_for_builtin("remote_remember", err)) return make_nil();
    store.remember(v->machine());
    if (!store.save_for_builtin("remote_remember", err)) return make_nil();
    return make_bool(true);
}

Value bi_link(Vm&, std::vector<Value>& args, std::string& err) {
    Store store(option_text(args[0], "dir", ""));
    Viewer::Ask ask;
    if (!parse_computer_arg(args, "remote_link", store, ask, err)) return make_nil();
    // Blocks while standard input and output are piped to the machine's
    // SSH server.
    std::string why;
    if (run_link(store, ask.machine, ask.code, ask.path, why) != 0) {
        err = "remote_link(): " + why;
        return make_nil();
    }
    return make_bool(true);
}

// ---- drawing ----

Value bi_draw(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_draw", err);
    if (!v) return make_nil();
    int32_t cw = 0, ch = 0;
    uint32_t* pixels = canvas_pixels_for_write(args[1], cw, ch, err, "remote_draw");
    if (!pixels) return make_nil();
    int32_t x = int32_arg_or(args, 2, 0), y = int32_arg_or(args, 3, 0);
    int32_t w = int32_arg_or(args, 4, cw), h = int32_arg_or(args, 5, ch);
    if (args.size() >= 7) {
        int32_t sx = int32_arg_or(args, 6, 0), sy = int32_arg_or(args, 7, 0);
        if (!v->draw_unscaled(pixels, cw, ch, x, y, w, h, sx, sy)) return make_nil();
        return make_result_map({{"x", make_int(x)},
                                {"y", make_int(y)},
                                {"w", make_int(w)},
                                {"h", make_int(h)},
                                {"sx", make_int(sx)},
                                {"sy", make_int(sy)}});
    }
    if (!v->draw(pixels, cw, ch, x, y, w, h)) return make_nil();
    return make_result_map({{"x", make_int(x)}, {"y", make_int(y)}, {"w", make_int(w)}, {"h", make_int(h)}});
}

Value bi_cursor(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_cursor", err);
    if (!v) return make_nil();
    Display* d = display_for("remote_cursor", err);
    if (!d) return make_nil();
    const Value* pane = &args[1];
    if (pane->tag == ValueTag::Map) pane = pane->map_obj() ? pane->map_obj()->find("id") : nullptr;
    if (!pane || !pane->is_number()) {
        err = "remote_cursor() wants a pane";
        return make_nil();
    }
    const uint64_t id = uint64_t(pane->to_int());
    const CursorShape c = v->cursor();
    const bool shown = c.visible && c.width > 0 && c.height > 0 &&
                       c.pixels.size() >= size_t(c.width) * size_t(c.height);
    // An empty picture hides the pane's pointer.
    const bool ok = shown ? d->set_cursor(id, c.pixels.data(), c.width, c.height, c.hot_x, c.hot_y, err)
                          : d->set_cursor(id, nullptr, 0, 0, 0, 0, err);
    return ok ? make_bool(true) : make_nil();
}

Value bi_pointer(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_pointer", err);
    if (!v) return make_nil();
    int32_t x = -1, y = -1;
    if (!v->pointer(x, y) || x < 0) return make_nil();
    return make_result_map({{"x", make_int(x)}, {"y", make_int(y)}});
}


bool blend_pointer(const CursorShape& c, uint32_t* pixels, int32_t cw, int32_t ch, int64_t x, int64_t y) {
    if (!c.visible || c.width <= 0 || c.height <= 0 || c.pixels.size() < size_t(c.width) * size_t(c.height))
        return false;
    const int64_t left = x - c.hot_x, top = y - c.hot_y;
    for (int32_t r = 0; r < c.height; ++r) {
        const int64_t cy = top + r;
        if (cy < 0 || cy >= ch) continue;
        const uint32_t* from = &c.pixels[size_t(r) * size_t(c.width)];
        uint32_t* row = pixels + size_t(cy) * size_t(cw);
        for (int32_t col = 0; col < c.width; ++col) {
            const int64_t cx = left + col;
            const uint32_t p = from[col];
            const uint32_t a = p >> 24;
            if (a == 0 || cx < 0 || cx >= cw) continue;
            const uint32_t q = row[cx];
            auto mix = [&](int shift) {
                return (((q >> shift) & 0xFF) * (255 - a) + ((p >> shift) & 0xFF) * a) / 255;
            };
            row[cx] = 0xFF000000u | (mix(16) << 16) | (mix(8) << 8) | mix(0);
        }
    }
    return true;
}


Value bi_draw_pointer(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_draw_pointer", err);
    if (!v) return make_nil();
    int32_t cw = 0, ch = 0;
    uint32_t* pixels = canvas_pixels_for_write(args[1], cw, ch, err, "remote_draw_pointer");
    if (!pixels) return make_nil();
    return make_bool(blend_pointer(v->cursor(), pixels, cw, ch, int_arg_or(args, 2, 0), int_arg_or(args, 3, 0)));
}

// ---- input and requests ----

Value bi_move(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_move", err);
    if (!v) return make_nil();
    v->move(number_arg(args, 1), number_arg(args, 2));
    return make_bool(true);
}

static int button_number(const std::string& name) {
    static const char* const names[] = {"left", "middle", "right", "back", "forward"};
    for (int i = 0; i < 5; ++i)
        if (name == names[i]) return i;
    return -1;
}

Value bi_button(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_button", err);
    if (!v || !want_text_arg(args, 1, "remote_button", err)) return make_nil();
    const int b = button_number(args[1].as_string());
    if (b < 0) return make_bool(false);
    v->press_button(b, truthy(args[2]), number_arg(args, 3), number_arg(args, 4));
    return make_bool(true);
}

Value bi_wheel(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_wheel", err);
    if (!v) return make_nil();
    v->wheel(real_arg(args[1]), real_arg(args[2]), number_arg(args, 3), number_arg(args, 4));
    return make_bool(true);
}

Value bi_key(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_key", err);
    if (!v || !want_text_arg(args, 1, "remote_key", err)) return make_nil();
    v->key(args[1].as_string(), truthy(args[2]) ? 1 : 0);
    return make_bool(true);
}

Value bi_typed(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_typed", err);
    if (!v || !want_text_arg(args, 1, "remote_typed", err) || !want_text_arg(args, 2, "remote_typed", err))
        return make_nil();
    v->typed(args[1].as_string(), args[2].as_string());
    return make_bool(true);
}

Value bi_text(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_text", err);
    if (!v || !want_text_arg(args, 1, "remote_text", err)) return make_nil();
    v->text(args[1].as_string());
    return make_bool(true);
}

template <void (Viewer::*Call)()>
static Value plain_request(std::vector<Value>& args, const char* builtin, std::string& err) {
    Viewer* v = viewer_arg(args, builtin, err);
    if (!v) return make_nil();
    (v->*Call)();
    return make_bool(true);
}

Value bi_release(Vm&, std::vector<Value>& args, std::string& err) {
    return plain_request<&Viewer::release>(args, "remote_release", err);
}
Value bi_lock(Vm&, std::vector<Value>& args, std::string& err) {
    return plain_request<&Viewer::lock>(args, "remote_lock", err);
}
Value bi_attention(Vm&, std::vector<Value>& args, std::string& err) {
    return plain_request<&Viewer::attention>(args, "remote_attention", err);
}

Value bi_monitor(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_monitor", err);
    if (!v) return make_nil();
    // The low 8 bits: -1 asks for 255, all monitors joined.
    v->set_monitor(int32_t(int_arg_or(args, 1, 0) & 0xFF));
    return make_bool(true);
}

Value bi_sound(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_sound", err);
    if (!v) return make_nil();
    v->set_sound(truthy(args[1]) ? 1 : 0);
    return make_bool(true);
}

Value bi_quality(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_quality", err);
    if (!v) return make_nil();
    const std::string word = args[1].tag == ValueTag::String ? args[1].as_string() : std::string();
    int q = -1;
    if (word == "auto") q = 0;
    else if (word == "quality") q = 1;
    else if (word == "speed") q = 2;
    if (q < 0) {
        err = "remote_quality(): auto, quality or speed";
        return make_nil();
    }
    v->set_quality(q);
    return make_bool(true);
}

Value bi_control(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_control", err);
    if (!v) return make_nil();
    v->set_control(control_mode_arg(args[1]));
    return make_bool(true);
}

// ---- clipboard ----

static constexpr size_t kClipboardLimit = 8388608;

Value bi_clipboard(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_clipboard", err);
    if (!v) return make_nil();
    if (args.size() < 2) return text(v->clipboard());
    if (!want_text_arg(args, 1, "remote_clipboard", err)) return make_nil();
    if (args[1].as_string().size() <= kClipboardLimit) v->set_clipboard(args[1].as_string());
    return make_bool(true);
}

Value bi_clipboard_image(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_clipboard_image", err);
    if (!v) return make_nil();
    Display* d = display_for("remote_clipboard_image", err);
    if (!d) return make_nil();
    std::string why;
    if (args.size() >= 2 && truthy(args[1])) {
        std::string png;
        if (!d->get_clipboard_picture(png, why)) {
            err = "remote_clipboard_image(): " + why;
            return make_nil();
        }
        if (png.empty()) return make_bool(false);
        return make_bool(v->set_clipboard_image(std::vector<uint8_t>(png.begin(), png.end())));
    }
    const std::vector<uint8_t> last = v->clipboard_image();
    if (last.empty()) return make_bool(false);
    if (!d->put_clipboard_picture(std::string(last.begin(), last.end()), why)) {
        err = "remote_clipboard_image(): " + why;
        return make_nil();
    }
    return make_bool(true);
}

// ---- the machine's command line ----

namespace {

// The console loop's view of a viewer.
class ViewerConsole final : public ConsoleViewer {
public:
    explicit ViewerConsole(Viewer& v) : v_(v) {}
    ConsolePhase state(std::string& text) override {
        const ViewerState s = v_.state();
        text = s.text;
        if (s.phase == "shown") return ConsolePhase::shown;
        if (s.phase == "ended") return ConsolePhase::ended;
        return ConsolePhase::waiting;
    }
    void open_console(int cols, int rows) override { v_.open_console(cols, rows); }
    void resize_console(int cols, int rows) override { v_.resize_console(cols, rows); }
    void console_input(std::span<const uint8_t> bytes) override {
        v_.console_input(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    bool take_console_output(std::vector<uint8_t>& bytes, std::string& close_reason) override {
        return v_.take_console_output(bytes, close_reason);
    }

private:
    Viewer& v_;
};

}  // namespace

Value bi_console(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_console", err);
    if (!v) return make_nil();
    ViewerConsole console(*v);
    std::string why;
    if (run_console_window(console, why)) {
        err = "remote_console(): " + why;
        return make_nil();
    }
    return make_bool(true);
}

Value bi_console_window(Vm&, std::vector<Value>& args, std::string& err) {
    std::string id;
    if (args[0].tag == ValueTag::String) {
        id = args[0].as_string();
    } else {
        Viewer* v = viewer_arg(args, "remote_console_window", err);
        if (!v) return make_nil();
        const Store::Machine m = v->machine();
        id = m.id.size() == 20 ? format_machine_id(m.id) : m.id;
    }
    // Only id and number symbols: the word goes on another program's
    // command line.
    if (id.empty() || id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos) {
        err = "remote_console_window(): this machine has no number to reach it by yet";
        return make_nil();
    }
    const std::string self = hal::executable_path();
    if (self.empty() || self.size() > 1024) {
        err = "remote_console_window(): this program's own file could not be found";
        return make_nil();
    }
    if (!hal::start_in_new_console(self, {"shell", id})) {
        err = "remote_console_window(): the command line window could not be opened";
        return make_nil();
    }
    return make_bool(true);
}

// ---- files ----

Value bi_send_file(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_send_file", err);
    if (!v || !want_text_arg(args, 1, "remote_send_file", err)) return make_nil();
    const std::string there = args.size() > 2 && args[2].tag == ValueTag::String ? args[2].as_string() : "";
    std::string remark;
    if (!v->send_file(args[1].as_string(), remark, there)) {
        err = "remote_send_file(): " + remark;
        return make_nil();
    }
    return remark.empty() ? make_bool(true) : text(remark);
}

Value bi_get_file(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_get_file", err);
    if (!v || !want_text_arg(args, 1, "remote_get_file", err)) return make_nil();
    const std::string here = args.size() > 2 && args[2].tag == ValueTag::String ? args[2].as_string() : "";
    v->get_file(args[1].as_string(), here);
    return make_bool(true);
}

Value bi_list(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_list", err);
    if (!v || !want_text_arg(args, 1, "remote_list", err)) return make_nil();
    v->list(args[1].as_string());
    return make_bool(true);
}

Value bi_listing(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_listing", err);
    if (!v) return make_nil();
    return listing_to_value(v->listing());
}

Value bi_transfers(Vm&, std::vector<Value>& args, std::string& err) {
    Viewer* v = viewer_arg(args, "remote_transfers", err);
    if (!v) return make_nil();
    Viewer::Transfers t = v->transfers();
    std::vector<Value> done;
    done.reserve(t.done.size());
    for (const TransferOutcome& o : t.done)
        done.push_back(make_result_map({{"name", text(o.name)},
                                        {"path", text(o.path)},
                                        {"line", text(o.line)},
                                        {"failed", make_bool(o.failed)},
                                        {"confirmed", make_bool(o.confirmed)}}));
    return make_result_map({{"done", make_list(std::move(done))},
                            {"queued", make_int(int64_t(t.queued))},
                            {"awaiting", make_int(int64_t(t.awaiting))},
                            {"moved", make_int(int64_t(t.moved))},
                            {"tells_end", make_bool(t.tells_end)},
                            {"offering", make_int(int64_t(t.offering))},
                            {"receiving", make_bool(t.receiving)}});
}

Value bi_folder(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_text_arg(args, 0, "remote_folder", err)) return make_nil();
    return listing_to_value(list_folder(args[0].as_string()));
}


Value viewer_handle(std::shared_ptr<Viewer> viewer) {
    return make_object_value(ValueTag::Handle, std::make_shared<ExternObj>(kViewerKind, std::move(viewer)));
}

Value listing_to_value(const Listing& l) {
    std::vector<Value> entries;
    entries.reserve(l.entries.size());
    for (const ListingEntry& e : l.entries)
        entries.push_back(make_result_map({{"name", text(e.name)},
                                           {"path", text(e.path)},
                                           {"dir", make_bool(e.dir)},
                                           {"size", make_int(int64_t(e.size))},
                                           {"when", make_int(e.when)}}));
    return make_result_map({{"serial", make_int(int64_t(l.serial))},
                            {"path", text(l.path)},
                            {"parent", text(l.parent)},
                            {"error", text(l.error)},
                            {"entries", make_list(std::move(entries))}});
}

bool parse_computer_arg(const std::vector<Value>& args, const char* builtin, Store& store, Viewer::Ask& ask,
                        std::string& err) {
    if (!store.load_for_builtin(builtin, err)) return false;
    const Value& arg = args.empty() ? Value() : args[0];
    const std::string to = option_text(arg, "to", "");
    const std::string code = option_text(arg, "code", "");
    const bool has_relay = !store.relay.host.empty();

    Store::Machine invited;
    std::string invited_code;
    if (read_invitation(to, invited, invited_code)) {
        ask.machine = invited;
        ask.code = invited_code;
        if (!has_relay) {
            // The invitation is how a fresh store learns its relay.
            store.relay = invited.relay;
            // Saved from a fresh load under the lock, so a change another
            // process made meanwhile stays.
            Store changed(store.folder);
            if (!changed.load_to_change_for_builtin(builtin, err)) return false;
            if (changed.relay.host.empty()) {
                changed.relay = invited.relay;
                if (!changed.save_for_builtin(builtin, err)) return false;
            }
        }
    } else if (auto known = store.find_machine(to)) {
        ask.machine = *known;
    } else {
        const std::string id = parse_machine_id(to);
        const std::string digits = number_digits(to);
        if (!id.empty() && has_relay) {
            ask.machine = Store::Machine{id, format_machine_id(id), store.relay, "", false};
        } else if (digits.size() == 10 && digits[0] != '0' && has_relay) {
            ask.machine = Store::Machine{digits, format_machine_number(digits), store.relay, "", false};
            // A remembered machine reached by its number keeps its name
            // and relay.
            for (const Store::Machine& m : store.machines)
                if (machine_number(m.id) == digits) ask.machine = m;
        } else if (!has_relay && (!id.empty() || (digits.size() == 10 && digits[0] != '0'))) {
            // Typed rightly: only the relay to look it up at is missing.
            err = std::string(builtin) + "(): no relay is set to reach \"" + to + "\" through";
            return false;
        } else {
            err = std::string(builtin) + "(): \"" + to + "\" is not a computer number";
            return false;
        }
    }
    if (!code.empty()) ask.code = code;
    const std::string path = option_text(arg, "path", "");
    ask.path = path == "direct" ? 1 : path == "relay" ? 2 : path == "tcp" ? 3 : 0;
    return true;
}

}  // namespace ovex::vistarune
