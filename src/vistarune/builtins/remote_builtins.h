// The remote_* builtins: their registrar, the handles they give out and
// take back, and the argument readers and result maps they share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {
class Vm;
}

namespace ovex::vistarune {

using userland::velth::Value;
using userland::velth::Vm;

// Every remote_* builtin built so far, in the family's fixed order.
void register_remote_builtins(Vm& vm);

// The object behind a handle of that kind, or null with err set to
// "<builtin>() wants what <maker>() gave", maker being the builtin that
// makes such handles (a kind's name is no builtin a script can call).
void* extern_handle(const Value& v, std::string_view kind, const char* maker, const char* builtin, std::string& err);
template <class T>
T* extern_handle_as(const Value& v, std::string_view kind, const char* maker, const char* builtin, std::string& err) {
    return static_cast<T*>(extern_handle(v, kind, maker, builtin, err));
}

// Argument i is text; otherwise err is "<builtin>() wants text".
bool want_text_arg(const std::vector<Value>& args, size_t i, const char* builtin, std::string& err);
// The text under key when options is a map holding a string there.
std::string option_text(const Value& options, const std::string& key, std::string_view fallback);
// The truth of the value under key (present with nil is false), else fallback.
bool option_flag(const Value& options, const std::string& key, bool fallback);
// Argument i as an integer (ints, reals toward zero, decimals); otherwise fallback.
int64_t int_arg_or(const std::vector<Value>& args, size_t i, int64_t fallback);
// 0 watch, 1 control, 2 shared, from the script's word or truth.
int control_mode_arg(const Value& v);

using ResultEntries = std::vector<std::pair<std::string, Value>>;
// A map keeping the entries' order; a repeated key keeps its first place.
Value make_result_map(ResultEntries entries);

// The settings builtins' rows, for the registrar.
Value bi_settings(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_set(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_new_code(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_invitation(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_read_invitation(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_system_dir(Vm& vm, std::vector<Value>& args, std::string& err);

// The viewer, host and relay builtins' rows.
Value bi_connect(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_state(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_end(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_link(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_remember(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_draw(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_cursor(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_pointer(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_draw_pointer(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_move(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_button(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_wheel(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_key(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_typed(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_text(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_release(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_monitor(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_sound(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_quality(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_lock(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_attention(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_clipboard(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_clipboard_image(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_send_file(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_get_file(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_list(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_listing(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_transfers(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_folder(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_control(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_console(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_console_window(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_host(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_host_state(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_host_control(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_stop(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_permissions(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_ask_permission(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_relay(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_relay_state(Vm& vm, std::vector<Value>& args, std::string& err);
// The installation, service and elevation builtins' rows.
Value bi_program(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_place_program(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_program_args(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_host_installed(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_elevate(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_install(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_uninstall(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_service(Vm& vm, std::vector<Value>& args, std::string& err);
// The words that start this same script again: ["run", absolute path]
// after "PROGRAM run PATH ...", else none.
std::vector<std::string> program_args_list();
// The elevated copy's words after the program: each quoted so that it
// reads back as the same word.
std::u16string elevated_arguments(const std::vector<Value>& args);
// The pack's icon file, written beside the installed program.
void set_install_icon(std::vector<std::uint8_t> icon);

Value bi_find(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_open_port(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::vistarune
