/*
 * Puts the code editor into a pane and opens that pane for scripts and for the command line.
 * Display events enter through handle_event, which turns keys into editor codes and pointer
 * positions into logical pixels, then calls the shared CodeEditor; what a key asks for beyond the
 * editor goes on to perform and run_command. Each draw sets the scale, width and height that later
 * pointer events are measured with, so drawing and input must keep using the same fields. The
 * builtin resolves its target to a local or ssh path, prepares the editor and registers the pane,
 * and edit_command calls that same builtin before running the display loop.
 */
#include "cli/editor_pane.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/compiler/compile.h"
#include "core/decimal/decimal.h"
#include "core/lang/builtin_args.h"
#include "core/native_fs.h"
#include "core/vm/vm.h"
#include "editor/lsp_client.h"
#include "hal/editor_paths.h"
#include "hal/platform_host.h"
#include "hal/self.h"
#include "ui/pane_ui/face_pane.h"

namespace velth_cli {

namespace velth = ovex::userland::velth;
using ovex::userland::CodeEditor;
using ovex::userland::KeyAction;

namespace {

// A missing key and a value of another type both give an empty string, so callers test only for
// empty.
std::string map_string(const velth::MapObj& m, const char* key) {
    const velth::Value* v = m.find(key);
    return v && v->tag == velth::ValueTag::String ? v->as_string() : std::string();
}

// Accepts all three numeric tags because an event may carry whole or fractional amounts; anything
// else counts as 0.
double event_number(const velth::MapObj& m, const char* key) {
    const velth::Value* v = m.find(key);
    if (!v) return 0;
    if (v->tag == velth::ValueTag::Int) return static_cast<double>(v->as_int());
    if (v->tag == velth::ValueTag::Real) return v->as_real();
    if (v->tag == velth::ValueTag::Decimal) return velth::decimal_to_real(*v);
    return 0;
}

bool event_flag(const velth::MapObj& m, const char* key) {
    const velth::Value* v = m.find(key);
    return v && velth::truthy(*v);
}

constexpr std::uint32_t kGround = 0xFF171717;

}  // namespace

// Ctrl combinations are tried first, then the named keys, then f1 to f12. A plain letter matches
// none of these and gives -1, which makes handle_event leave it to the text event.
int key_code(const std::string& name, bool ctrl) {
    namespace k = ovex::userland::keys;
    // Ctrl with a letter becomes 1 to 26: "a" gives 1 and "s" gives 19. Only lowercase names
    // match.
    if (ctrl && name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return name[0] - 'a' + 1;
    if (ctrl && name == "space") return k::ctrl_space;
    struct Named {
        const char* name;
        int code;
    } static const names[] = {
        {"return", k::ret},   {"keypad enter", k::ret}, {"tab", k::tab},       {"backspace", k::backspace},
        {"delete", k::del},   {"escape", k::escape},    {"up", k::up},         {"down", k::down},
        {"left", k::left},    {"right", k::right},      {"home", k::home},     {"end", k::end},
        {"pageup", k::page_up}, {"pagedown", k::page_down},
    };
    for (const Named& n : names)
        if (name == n.name) return n.code;
    // The number is built digit by digit, so "f12" gives 12 and the code eleven above k::f1. This
    // relies on the function key codes being consecutive. "f13" parses but falls out of the range
    // and ends as -1.
    if ((name.size() == 2 || name.size() == 3) && name[0] == 'f') {
        int n = 0;
        for (std::size_t i = 1; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') return -1;
            n = n * 10 + (name[i] - '0');
        }
        if (n >= 1 && n <= 12) return k::f1 - 1 + n;
    }
    return -1;
}

std::shared_ptr<EditorPane> make_editor_pane(std::shared_ptr<CodeEditor> editor) {
    return std::make_shared<EditorPane>(std::move(editor));
}

// The scale is a whole number of at least 1: a ui_scale of 1.4 rounds to 1, and 1.5 rounds to 2.
// The editor lays itself out in w / scale by h / scale pixels, never less than one each way, which
// enlarge_view needs for its clamping.
bool EditorPane::draw(velth::Vm&, std::vector<uint32_t>& canvas, int w, int h, std::string&) {
    const long s = std::lround(ovex::userland::velth::ui_scale());
    scale = s < 2 ? 1 : static_cast<int>(s);
    width = std::max(1, w / scale);
    height = std::max(1, h / scale);
    editor->tick();
    const ovex::userland::PointerState pointer{focused, pointer_x, pointer_y};
    // Without enlargement the editor paints straight into the canvas and the pixels buffer is not
    // touched.
    if (scale == 1) {
        ovex::userland::PixelTarget target{canvas, w, h};
        editor->draw(target, pointer);
        return true;
    }
    // Drawn at the logical size, then enlarged pixel by pixel.
    ovex::userland::PixelTarget target{pixels, width, height};
    editor->draw(target, pointer);
    enlarge_view(pixels, width, height, scale, canvas, w, h);
    return true;
}

void enlarge_view(const std::vector<uint32_t>& view, int width, int height, int scale,
                  std::vector<uint32_t>& canvas, int w, int h) {
    // Negative sizes are raised to 0 before the cast, which would otherwise turn them into huge
    // counts. The fill also decides what shows if the next check returns early.
    canvas.assign(static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0)), kGround);
    if (view.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return;
    for (int i = 0; i < h; ++i) {
        // Rows and columns are clamped because the division in draw drops a remainder. With w 1001
        // and scale 2 the view is 500 wide, and canvas column 1000 maps to 500, which is pulled
        // back to 499.
        const std::uint32_t* src = view.data() + static_cast<std::size_t>(std::min(i / scale, height - 1)) * width;
        std::uint32_t* dst = canvas.data() + static_cast<std::size_t>(i) * w;
        for (int j = 0; j < w; ++j) dst[j] = src[std::min(j / scale, width - 1)];
    }
}

// Carries out what the editor could only ask for, in a fixed order: copy or message, then paste,
// then command. Later steps may replace the status set by earlier ones. Without a display the
// clipboard steps report it in the status, and a command still runs.
bool EditorPane::perform(const KeyAction& a) {
    if (!a.handled) return true;
    velth::Display* display = velth::current_display();
    // Text to copy takes precedence over a message, so the status tells how the copy went.
    if (!a.copy_text.empty()) {
        std::string err;
        if (!display)
            editor->status = "clipboard: no display";
        else if (display->set_clipboard_text(a.copy_text, err))
            editor->status = a.cut ? "cut" : "copied";
        else
            editor->status = "clipboard: " + err;
    } else if (!a.message.empty()) {
        editor->status = a.message;
    }
    if (a.paste) {
        std::string text, err;
        if (!display)
            editor->status = "clipboard: no display";
        else if (display->get_clipboard_text(text, err))
            editor->paste_text(text);
        else
            editor->status = "clipboard: " + err;
    }
    return a.command.empty() ? true : run_command(a.command);
}

// Knows only "build"; every outcome, failures included, is told through the editor's status, and
// the result is true in each case.
bool EditorPane::run_command(const std::string& command) {
    CodeEditor& e = *editor;
    if (command != "build") {
        e.status = "not a command this editor runs: " + command;
        return true;
    }
    if (e.language != ovex::userland::lang::Velth) {
        e.status = std::string("Build compiles a Velth file here; build ") +
                   ovex::userland::language_name(e.language) +
                   " from a terminal (the OVEX desktop's Build runs cmake --build build)";
        return true;
    }
    // An unmodified buffer is not saved again. If a needed save fails, nothing is compiled.
    if (e.modified && !e.save("", false)) return true;
    std::string source;
    // Joining the lines with one newline each keeps the compiler's line numbers equal to the
    // editor's.
    for (const auto& l : e.lines) source += l + "\n";
    velth::CompileResult r = velth::compile(source, e.path, false);
    if (r.errors.empty()) {
        e.status = "compiled: no errors";
        return true;
    }
    const velth::CompileError& first = r.errors.front();
    e.status = "line " + std::to_string(first.line) + ": " + first.message;
    if (r.errors.size() >= 2) e.status += " (" + std::to_string(r.errors.size()) + " errors)";
    if (first.line > 0 && !e.lines.empty()) {
        const auto n = static_cast<int>(e.lines.size());
        e.clear_selection();
        e.cursor_line = std::min(first.line, n) - 1;
        const int len = static_cast<int>(e.lines[e.cursor_line].size());
        e.cursor_col = first.line <= n ? std::min(std::max(first.column - 1, 0), len) : len;
    }
    return true;
}

bool EditorPane::handle_event(velth::Vm&, const velth::Value& event, std::string&) {
    const velth::MapObj* m = event.map_obj();
    if (!m) return true;
    const std::string type = map_string(*m, "type");
    const auto take_pointer = [&] {
        // Rounding down rather than toward zero keeps positions left of or above the pane
        // negative: at scale 2, x = -1 becomes -1 and not 0.
        pointer_x = static_cast<int>(std::floor(event_number(*m, "x") / scale));
        pointer_y = static_cast<int>(std::floor(event_number(*m, "y") / scale));
    };
    if (type == "focus") {
        focused = true;
    } else if (type == "blur") {
        // The release may go to another pane once focus is lost, so the drag ends here too.
        dragging = focused = false;
    } else if (type == "mouse_move") {
        take_pointer();
        if (dragging) editor->click_to(width, height, pointer_x, pointer_y);
    } else if (type == "mouse_down") {
        const std::string button = map_string(*m, "button");
        // An event that names no button is treated as a left press.
        if (!button.empty() && button != "left") return true;
        focused = true;
        take_pointer();
        if (editor->reviewing) {
            editor->review_press(pointer_x, pointer_y);
        } else {
            // The shift state comes from the latest key or key_up event, not from the mouse event
            // itself.
            const ovex::userland::ClickResult r = editor->click(width, height, pointer_x, pointer_y, shift_down);
            dragging = r.drag;
            if (!r.command.empty()) run_command(r.command);
        }
    } else if (type == "mouse_up") {
        dragging = false;
    } else if (type == "wheel") {
        // Fractions of a step are saved up until they make a whole one. Three events of 0.4 reach
        // 1.2, scroll by 1 and leave 0.2; truncation makes upward and downward movement behave
        // alike.
        wheel_rest += event_number(*m, "dy");
        const double n = std::trunc(wheel_rest);
        if (n != 0) {
            wheel_rest -= n;
            editor->scroll_wheel(static_cast<int>(n), width, height, pointer_x, pointer_y);
        }
    } else if (type == "text") {
        editor->on_text(map_string(*m, "text"));
    } else if (type == "drop") {
        const std::string p = map_string(*m, "path");
        std::error_code ec;
        // With the error code passed in, a path that cannot be examined counts as no folder and
        // goes to open_file instead of throwing.
        if (!p.empty() && std::filesystem::is_directory(velth::native_fs::to_path(p), ec))
            editor->show_folder(p);
        else if (!p.empty())
            editor->open_file(p);
    } else if (type == "key_up") {
        shift_down = event_flag(*m, "shift");
    } else if (type == "key") {
        shift_down = event_flag(*m, "shift");
        const bool alt = event_flag(*m, "alt");
        const int code = key_code(map_string(*m, "key"), event_flag(*m, "ctrl"));
        // Sending -1 on would hand the editor a key that it is meant to receive as text.
        if (code != -1) perform(editor->handle_key(code, shift_down, alt));
    }
    return true;
}

namespace {

// The folder part of a full path; Windows full paths use backslashes.
std::string parent_folder(std::string p) {
    const char* seps = ovex::hal::paths_have_drive_letters() ? "/\\" : "/";
    while (p.size() > 1 && std::strchr(seps, p.back())) p.pop_back();
    const std::size_t cut = p.find_last_of(seps);
    if (cut == std::string::npos) return p;
    // A separator at position 0 is the root and has to stay: "/x.vl" gives "/", while
    // "/home/a/x.vl" gives "/home/a".
    return cut == 0 ? p.substr(0, 1) : p.substr(0, cut);
}

velth::Value fail(std::string& err, const std::string& status) {
    err = "code_editor(): " + status;
    return velth::make_nil();
}

velth::Value open_editor_pane(velth::Vm& vm, const std::shared_ptr<CodeEditor>& editor, const std::string& title) {
    return velth::register_driver_pane(vm, "Editor - " + title, 1200, 800, make_editor_pane(editor));
}

// Opens the current folder when the argument is absent or nil. Failures set err and return nil,
// which is how edit_command recognises them.
velth::Value bi_code_editor(velth::Vm& vm, std::vector<velth::Value>& args, std::string& err) {
    std::string target = ".";
    if (!args.empty() && args[0].tag != velth::ValueTag::Nil) {
        if (!velth::want_string_arg(args[0], err, "code_editor")) return velth::make_nil();
        target = args[0].as_string();
    }
    ovex::hal::PlatformHost& host = ovex::hal::platform_host();
    // Velth files are served by this very executable's `lsp` command.
    const std::string self_path = ovex::hal::executable_path();
    if (!self_path.empty()) ovex::userland::set_server_command(ovex::userland::lang::Velth, self_path);
    if (target.starts_with("ssh:")) {
        auto editor = ovex::userland::make_code_editor({&host, ovex::hal::full_path("."), true});
        if (!editor->open_file(target)) return fail(err, editor->status);
        const std::size_t dslash = target.find("//");
        const std::size_t last = target.rfind('/');
        if (last != std::string::npos && (dslash == std::string::npos || last > dslash + 1))
            editor->show_folder(target.substr(0, last));
        return open_editor_pane(vm, editor, target);
    }
    std::string p = target;
    std::error_code ec;
    // A relative path is looked up from the current directory first; only if nothing is there does
    // it move under import_base_dir.
    const bool relative = !std::filesystem::path(velth::native_fs::to_path(p)).is_absolute();
    if (relative && !vm.import_base_dir.empty() &&
        !std::filesystem::exists(velth::native_fs::to_path(p), ec))
        p = vm.import_base_dir + "/" + p;
    const std::string text = ovex::hal::full_path(p);
    const auto native = velth::native_fs::to_path(text);
    const bool is_folder = std::filesystem::is_directory(native, ec);
    const bool exists = std::filesystem::exists(native, ec);
    std::string folder = is_folder ? text : parent_folder(text);
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    auto editor = ovex::userland::make_code_editor({&host, folder, true});
    editor->show_folder(folder);
    if (!is_folder) {
        // A path that does not exist is no error: it is passed to the editor's "new" command.
        if (!exists)
            editor->execute_command("new " + text);
        else if (!editor->open_file(text))
            return fail(err, editor->status);
    }
    return open_editor_pane(vm, editor, text);
}

}  // namespace

void register_code_editor_builtins(velth::Vm& vm) { vm.register_native("code_editor", 0, 1, bi_code_editor); }

// Returns 2 for too many words, 1 when opening or running fails, and 0 otherwise.
int edit_command(const Words& words) {
    if (words.size() >= 2) {
        std::fputs("velth edit [file | folder]\n", stderr);
        return 2;
    }
    auto vm = std::make_unique<velth::Vm>();
    setup_tool_vm_default(*vm, {});
    std::vector<velth::Value> args;
    if (!words.empty()) args.push_back(velth::make_string(words[0]));
    std::string err;
    velth::Value pane = bi_code_editor(*vm, args, err);
    if (!err.empty()) {
        std::fprintf(stderr, "velth edit: %s\n", err.c_str());
        return 1;
    }
    velth::Display* display = velth::current_display();
    if (!display) {
        std::fputs("velth edit: this velth has no display\n", stderr);
        vm->drop_panes();
        return 1;
    }
    // The result is kept aside so that the panes are dropped and the language servers stopped
    // whether or not the run succeeded.
    const bool ok = display->run_panes(*vm, velth::RunPanesOptions{}, err);
    vm->drop_panes();
    ovex::userland::lsp_registry().stop_all();
    if (!ok) {
        std::fprintf(stderr, "velth edit: %s\n", err.c_str());
        return 1;
    }
    return 0;
}

}  // namespace velth_cli
