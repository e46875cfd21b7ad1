#include "vistarune/builtins/remote_builtins.h"

#include <cmath>

#include "core/decimal/decimal.h"
#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"

namespace ovex::vistarune {

using namespace userland::velth;

namespace {

// The family's order.
constexpr BuiltinRow kRows[] = {
    {"remote_settings", 0, 1, bi_settings},
    {"remote_set", 1, 1, bi_set},
    {"remote_new_code", 0, 0, bi_new_code},
    {"remote_invitation", 1, 2, bi_invitation},
    {"remote_read_invitation", 1, 1, bi_read_invitation},
    {"remote_system_dir", 0, 0, bi_system_dir},
    {"remote_program", 0, 0, bi_program},
    {"remote_place_program", 0, 0, bi_place_program},
    {"remote_host", 0, 1, bi_host},
    {"remote_host_state", 1, 1, bi_host_state},
    {"remote_relay", 2, 3, bi_relay},
    {"remote_relay_state", 1, 1, bi_relay_state},
    {"remote_stop", 1, 1, bi_stop},
    {"remote_connect", 1, 1, bi_connect},
    {"remote_link", 1, 1, bi_link},
    {"remote_find", 1, 1, bi_find},
    {"remote_open_port", 1, 2, bi_open_port},
    {"remote_remember", 1, 1, bi_remember},
    {"remote_elevate", 1, 1, bi_elevate},
    {"remote_state", 1, 1, bi_state},
    {"remote_draw", 2, 8, bi_draw},
    {"remote_cursor", 2, 2, bi_cursor},
    {"remote_pointer", 1, 1, bi_pointer},
    {"remote_draw_pointer", 4, 4, bi_draw_pointer},
    {"remote_move", 3, 3, bi_move},
    {"remote_button", 5, 5, bi_button},
    {"remote_wheel", 5, 5, bi_wheel},
    {"remote_key", 3, 3, bi_key},
    {"remote_typed", 3, 3, bi_typed},
    {"remote_text", 2, 2, bi_text},
    {"remote_release", 1, 1, bi_release},
    {"remote_monitor", 2, 2, bi_monitor},
    {"remote_sound", 2, 2, bi_sound},
    {"remote_quality", 2, 2, bi_quality},
    {"remote_lock", 1, 1, bi_lock},
    {"remote_attention", 1, 1, bi_attention},
    {"remote_clipboard", 1, 2, bi_clipboard},
    {"remote_clipboard_image", 1, 2, bi_clipboard_image},
    {"remote_send_file", 2, 3, bi_send_file},
    {"remote_get_file", 2, 3, bi_get_file},
    {"remote_list", 2, 2, bi_list},
    {"remote_listing", 1, 1, bi_listing},
    {"remote_transfers", 1, 1, bi_transfers},
    {"remote_folder", 1, 1, bi_folder},
    {"remote_control", 2, 2, bi_control},
    {"remote_host_control", 2, 2, bi_host_control},
    {"remote_console", 1, 1, bi_console},
    {"remote_console_window", 1, 1, bi_console_window},
    {"remote_program_args", 0, 0, bi_program_args},
    {"remote_host_installed", 0, 0, bi_host_installed},
    {"remote_permissions", 0, 0, bi_permissions},
    {"remote_ask_permission", 1, 1, bi_ask_permission},
    {"remote_end", 1, 1, bi_end},
    {"remote_install", 1, 4, bi_install},
    {"remote_uninstall", 0, 0, bi_uninstall},
    {"remote_service", 1, 2, bi_service},
};

}  // namespace

VELTH_STARTUP_CODE void register_remote_builtins(Vm& vm) {
    register_rows(vm, kRows);
}

void* extern_handle(const Value& v, std::string_view kind, const char* maker, const char* builtin, std::string& err) {
    ExternObj* handle = v.tag == ValueTag::Handle ? v.extern_obj() : nullptr;
    if (handle && handle->kind_name == kind && handle->payload) return handle->payload.get();
    err = std::string(builtin) + "() wants what " + maker + "() gave";
    return nullptr;
}

bool want_text_arg(const std::vector<Value>& args, size_t i, const char* builtin,
                   std::string& err) {
    if (i < args.size() && args[i].tag == ValueTag::String) return true;
    err = std::string(builtin) + "() wants text";
    return false;
}

std::string option_text(const Value& options, const std::string& key, std::string_view fallback) {
    if (const MapObj* map = options.tag == ValueTag::Map ? options.map_obj() : nullptr) {
        const Value* v = map->find(key);
        if (v && v->tag == ValueTag::String) return v->as_string();
    }
    return std::string(fallback);
}

bool option_flag(const Value& options, const std::string& key, bool fallback) {
    if (const MapObj* map = options.tag == ValueTag::Map ? options.map_obj() : nullptr) {
        if (const Value* v = map->find(key)) return truthy(*v);
    }
    return fallback;
}

int64_t int_arg_or(const std::vector<Value>& args, size_t i, int64_t fallback) {
    if (i >= args.size()) return fallback;
    const Value& v = args[i];
    switch (v.tag) {
        case ValueTag::Int:
            return v.as_int();
        case ValueTag::Real: {
            const double r = v.as_real();
            if (std::isnan(r)) return fallback;
            // Saturated: a conversion out of range would be undefined.
            if (r >= 9.2233720368547758e18) return INT64_MAX;
            if (r <= -9.2233720368547758e18) return INT64_MIN;
            return static_cast<int64_t>(r);
        }
        case ValueTag::Decimal:
            return decimal_to_int(v);
        default:
            return fallback;
    }
}

int control_mode_arg(const Value& v) {
    if (v.tag == ValueTag::String) {
        const std::string& s = v.as_string();
        if (s == "shared") return 2;
        if (s == "watch") return 0;
        return 1;
    }
    return truthy(v) ? 1 : 0;
}

Value make_result_map(ResultEntries entries) {
    auto map = new_map();
    map->entries.reserve(entries.size());
    for (auto& [key, value] : entries) map->set(key, std::move(value));
    return make_map_value(std::move(map));
}

}  // namespace ovex::vistarune
