#include "sys/plugins.h"

#include <cstdint>
#include <cstring>

#include "core/vm/vm.h"
#include "hal/platform_host.h"
#include "hal/plugin_library.h"
#include "hal/startup_code.h"

namespace ovex::userland::velth {

namespace {

static_assert(sizeof(velth_plugin_api) == 152, "the service table is part of the plug-in interface");

const Value* argument(PluginCall* call, std::int32_t i) {
    if (!call || !call->arguments || i < 0 || static_cast<std::size_t>(i) >= call->arguments->size()) return nullptr;
    return &(*call->arguments)[static_cast<std::size_t>(i)];
}

const Value* list_item(PluginCall* call, std::int32_t i, std::int64_t j) {
    const Value* list = argument(call, i);
    if (!list || list->tag != ValueTag::List || j < 0) return nullptr;
    const auto& items = list->as_list();
    if (static_cast<std::uint64_t>(j) >= items.size()) return nullptr;
    return &items[static_cast<std::size_t>(j)];
}

std::int32_t type_code(const Value* v) {
    if (!v) return 0;
    switch (v->tag) {
        case ValueTag::Nil: return 0;
        case ValueTag::Bool: return 1;
        case ValueTag::Int: return 2;
        case ValueTag::Real: return 3;
        case ValueTag::String: return 4;
        case ValueTag::Bytes: return 5;
        case ValueTag::List: return 6;
        case ValueTag::Map: return 7;
        default: return 8;
    }
}

// Int, real (truncated, INT64_MIN when it has no int64 form) and decimal.
std::int64_t number_as_int(const Value* v) {
    if (!v || !v->is_number()) return 0;
    return v->to_int();
}

double number_as_real(const Value* v) { return v && v->is_number() ? v->to_real() : 0.0; }

// Copies `length` bytes; a null pointer or a negative length gives none.
std::string copied(const void* data, std::int64_t length) {
    if (!data || length <= 0) return std::string();
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(length));
}

std::int32_t svc_arg_count(PluginCall* call) {
    return call && call->arguments ? static_cast<std::int32_t>(call->arguments->size()) : 0;
}
std::int32_t svc_arg_type(PluginCall* call, std::int32_t i) { return type_code(argument(call, i)); }
std::int64_t svc_arg_int(PluginCall* call, std::int32_t i) {
    const Value* v = argument(call, i);
    if (v && v->tag == ValueTag::Bool) return v->as_bool() ? 1 : 0;
    return number_as_int(v);
}
double svc_arg_real(PluginCall* call, std::int32_t i) { return number_as_real(argument(call, i)); }
const char* svc_arg_string(PluginCall* call, std::int32_t i, std::int64_t* length) {
    const Value* v = argument(call, i);
    if (!v || v->tag != ValueTag::String) {
        if (length) *length = 0;
        return nullptr;
    }
    const std::string& s = v->as_string();
    if (length) *length = static_cast<std::int64_t>(s.size());
    return s.c_str();
}
const std::uint8_t* svc_arg_bytes(PluginCall* call, std::int32_t i, std::int64_t* length) {
    const Value* v = argument(call, i);
    if (!v || v->tag != ValueTag::Bytes) {
        if (length) *length = 0;
        return nullptr;
    }
    const auto& b = v->as_bytes();
    if (length) *length = static_cast<std::int64_t>(b.size());
    return b.data();
}
std::int64_t svc_arg_list_len(PluginCall* call, std::int32_t i) {
    const Value* v = argument(call, i);
    return v && v->tag == ValueTag::List ? static_cast<std::int64_t>(v->as_list().size()) : 0;
}
std::int32_t svc_list_item_type(PluginCall* call, std::int32_t i, std::int64_t j) {
    return type_code(list_item(call, i, j));
}
std::int64_t svc_list_item_int(PluginCall* call, std::int32_t i, std::int64_t j) {
    return number_as_int(list_item(call, i, j));
}
double svc_list_item_real(PluginCall* call, std::int32_t i, std::int64_t j) {
    return number_as_real(list_item(call, i, j));
}
void svc_return_nil(PluginCall* call) {
    if (call) call->result = make_nil();
}
void svc_return_bool(PluginCall* call, std::int32_t value) {
    if (call) call->result = make_bool(value != 0);
}
void svc_return_int(PluginCall* call, std::int64_t value) {
    if (call) call->result = make_int(value);
}
void svc_return_real(PluginCall* call, double value) {
    if (call) call->result = make_real(value);
}
void svc_return_string(PluginCall* call, const char* text, std::int64_t length) {
    if (call) call->result = make_string(copied(text, length));
}
void svc_return_bytes(PluginCall* call, const std::uint8_t* data, std::int64_t length) {
    if (!call) return;
    const std::string s = copied(data, length);
    call->result = make_bytes(std::vector<std::uint8_t>(s.begin(), s.end()));
}
void svc_set_error(PluginCall* call, const char* text) {
    if (call) call->error = text && *text ? text : "plugin error";
}

Value plugin_call(Vm& vm, BoundMethodObj& self, std::vector<Value>& args, std::string& err) {
    const MapObj* bound = self.receiver.map_obj();
    const Value* fn = bound ? bound->find("fn") : nullptr;
    if (!fn || fn->tag != ValueTag::Int || fn->as_int() == 0) {
        err = self.name + "(): not a plug-in function";
        return make_nil();
    }
    auto function = reinterpret_cast<velth_plugin_fn>(static_cast<std::uintptr_t>(fn->as_int()));
    PluginCall call;
    call.vm = &vm;
    call.arguments = &args;
    function(&call);
    if (!call.error.empty()) {
        err = self.name + "(): " + call.error;
        return make_nil();
    }
    return call.result;
}

std::int32_t svc_define(PluginRegistration* registration, const char* name, std::int32_t least,
                        std::int32_t greatest, velth_plugin_fn fn) {
    if (!registration || !registration->vm || !name || !*name || !fn) return 1;
    auto bound = new_map();
    bound->set("fn", make_int(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(fn))));
    const std::string function_name = name;
    Value method = make_bound_method(make_map_value(bound), function_name,
                                     static_cast<std::uint32_t>(least < 0 ? 0 : least), greatest < 0 ? -1 : greatest,
                                     plugin_call);
    registration->vm->set_global(function_name, method);
    registration->names.push_back(function_name);
    return 0;
}

const velth_plugin_api kApi = {
    1,
    static_cast<std::uint32_t>(sizeof(velth_plugin_api)),
    svc_arg_count,
    svc_arg_type,
    svc_arg_int,
    svc_arg_real,
    svc_arg_string,
    svc_arg_bytes,
    svc_arg_list_len,
    svc_list_item_type,
    svc_list_item_int,
    svc_list_item_real,
    svc_return_nil,
    svc_return_bool,
    svc_return_int,
    svc_return_real,
    svc_return_string,
    svc_return_bytes,
    svc_set_error,
    svc_define,
};

Value bi_load_plugin(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::String) {
        err = "load_plugin() wants a path";
        return make_nil();
    }
    const std::string& path = args[0].as_string();
    const std::string shown = "load_plugin(\"" + path + "\"): ";
    std::int64_t code = 0;
    // Never closed: the functions it defines may outlive this call.
    void* library = hal::open_plugin_library(path, code);
    if (!library) {
        err = shown + "cannot open the library (error " + std::to_string(code) + ")";
        return make_nil();
    }
    auto init = reinterpret_cast<velth_plugin_init_fn>(hal::load_symbol(library, "velth_plugin_init"));
    if (!init) {
        err = shown + "the library has no velth_plugin_init (see include/velth_plugin)";
        return make_nil();
    }
    PluginRegistration registration;
    registration.vm = &vm;
    registration.path = path;
    const std::int32_t answer = init(&kApi, &registration);
    if (answer != 0) {
        err = shown + "the plugin refused to load (returned " + std::to_string(answer) + ")";
        return make_nil();
    }
    std::vector<Value> names;
    for (const auto& n : registration.names) names.push_back(make_string(n));
    return make_list(std::move(names));
}

}  // namespace

const velth_plugin_api& plugin_api() { return kApi; }

VELTH_STARTUP_CODE void install_plugin_builtins(Vm& vm) { vm.register_native("load_plugin", 1, 1, bi_load_plugin); }

}  // namespace ovex::userland::velth
