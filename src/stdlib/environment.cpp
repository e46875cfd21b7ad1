// Environment variables and secrets.
//
// A Vm reads and changes either the real process environment (when it may
// touch process-wide state) or its own overrides in VmSettings, which are
// never written to the process, so embedded programs keep their variables
// to themselves.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/vm/vm.h"
#include "hal/env.h"
#include "hal/platform_host.h"
#include "hal/startup_code.h"
#include "stdlib/stdlib_builtins.h"
#include "stdlib/system_builtins.h"

namespace ovex::userland::velth {

namespace {

// The process environment takes names and values up to this many bytes.
constexpr size_t kEnvLimit = 32766;

bool usable_env_name(const std::string& name) {
    return !name.empty() && name.size() <= kEnvLimit && name.find('=') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The variable's value when it exists (an empty value included).
bool read_process_env(const std::string& name, std::string& out) {
    if (!usable_env_name(name)) return false;
    std::lock_guard<std::recursive_mutex> hold(process_environment_mutex());
    // The host reads the value in full (wide on Windows) but cannot tell an
    // empty variable from a missing one; the C library can.
    std::string value = hal::platform_host().get_env(name.c_str());
    if (value.empty() && std::getenv(name.c_str()) == nullptr) return false;
    out = std::move(value);
    return true;
}

// Sets (value given) or removes (null) a variable of the real environment;
// false when the change is refused.
bool write_process_env(const std::string& name, const std::string* value) {
    if (!usable_env_name(name) || (value && value->size() > kEnvLimit)) return false;
    std::lock_guard<std::recursive_mutex> hold(process_environment_mutex());
    return value ? hal::set_env(name, *value) : hal::unset_env(name);
}

// getenv's lookup: the overrides first, then the process when allowed.
bool lookup_env(Vm& vm, const std::string& name, std::string& out) {
    if (std::shared_ptr<VmSettings> s = vm.settings) {
        std::lock_guard<std::mutex> hold(s->lock);
        auto it = s->env.find(name);
        if (it != s->env.end()) {
            out = it->second;
            return true;
        }
    }
    return vm.may_touch_environment && read_process_env(name, out);
}

Value bi_getenv(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "getenv")) return make_nil();
    std::string value;
    if (lookup_env(vm, args[0].as_string(), value)) return make_string(std::move(value));
    return args.size() > 1 ? args[1] : make_nil();
}

// env: like getenv, but an empty value counts as unset.
Value bi_env(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "getenv")) return make_nil();
    std::string value;
    if (lookup_env(vm, args[0].as_string(), value) && !value.empty()) return make_string(std::move(value));
    return args.size() > 1 ? args[1] : make_nil();
}

bool is_secret_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

Value bi_secret(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "secret")) return make_nil();
    Value fallback = args.size() > 1 ? args[1] : make_string("");
    const std::string& name = args[0].as_string();
    std::string value;
    if (lookup_env(vm, name, value) && !value.empty()) return make_string(std::move(value));
    std::string path;
    if (!lookup_env(vm, name + "_FILE", path) || path.empty()) return fallback;
    Files* files = vm.need_files("secret", err);
    if (!files) return make_nil();
    std::string content, reason;
    if (!files->read(path, content, reason)) {
        err = file_error_text("secret", path, reason);
        return make_nil();
    }
    size_t b = 0, e = content.size();
    while (b < e && is_secret_blank(content[b])) ++b;
    while (e > b && is_secret_blank(content[e - 1])) --e;
    if (b == e) return fallback;
    return make_string(content.substr(b, e - b));
}

Value bi_setenv(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "setenv") || !want_string_arg(args[1], err, "setenv")) return make_nil();
    const std::string& name = args[0].as_string();
    const std::string& value = args[1].as_string();
    if (!vm.settings && vm.may_touch_environment) return make_bool(write_process_env(name, &value));
    if (!vm.settings) vm.settings = std::make_shared<VmSettings>();
    std::shared_ptr<VmSettings> s = vm.settings;
    std::lock_guard<std::mutex> hold(s->lock);
    s->env[name] = value;
    return make_bool(true);
}

Value bi_unsetenv(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "unsetenv")) return make_nil();
    const std::string& name = args[0].as_string();
    if (std::shared_ptr<VmSettings> s = vm.settings) {
        std::lock_guard<std::mutex> hold(s->lock);
        s->env.erase(name);
        return make_bool(true);
    }
    if (vm.may_touch_environment) return make_bool(write_process_env(name, nullptr));
    return make_bool(true);
}

}  // namespace

std::recursive_mutex& process_environment_mutex() { return hal::environment_mutex(); }

VELTH_STARTUP_CODE void register_environment_builtins(Vm& vm) {
    vm.register_native("getenv", 1, 2, bi_getenv);
    vm.register_native("env", 1, 2, bi_env);
    vm.register_native("secret", 1, 2, bi_secret);
    vm.register_native("setenv", 2, 2, bi_setenv);
    vm.register_native("unsetenv", 1, 1, bi_unsetenv);
}

}  // namespace ovex::userland::velth
