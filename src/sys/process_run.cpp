#include "sys/process_run.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/vm/vm.h"
#include "hal/process.h"
#include "core/lang/builtin_args.h"
#include "hal/startup_code.h"

namespace ovex::userland::velth {

namespace {

constexpr std::int64_t kDefaultTimeoutMs = 60000;
constexpr std::int64_t kMostTimeoutMs = 86400000;
constexpr std::int64_t kDefaultMaxOutput = 16777216;

Value fail(std::string& err, std::string text) {
    err = std::move(text);
    return make_nil();
}

bool is_env_name(const std::string& name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Sets or moves a variable to the end of the list, so a later pair overrides
// an earlier one of the same name.
void put_env(std::vector<std::pair<std::string, std::string>>& list, std::string name, std::string value) {
    std::erase_if(list, [&](const auto& e) { return e.first == name; });
    list.emplace_back(std::move(name), std::move(value));
}

// An option's value, or null when the key is missing or holds nil.
const Value* option(const MapObj& options, const char* key) {
    const Value* v = options.find(key);
    return v && !v->is_nil() ? v : nullptr;
}

Value bi_process_run(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!vm.may_run_processes) {
        return fail(err,
                    "process_run(): not allowed here - a hosted app needs the machine's operator to name it in "
                    "OVEX_APP_PROCESS_RUN (the app's own settings cannot)");
    }
    if (args[0].tag != ValueTag::List) {
        return fail(err, "process_run() wants the program and its arguments as a list of strings");
    }
    hal::ProcessSpec spec;
    for (const Value& item : args[0].as_list()) {
        if (item.tag != ValueTag::String) {
            return fail(err, std::string("process_run(): every argument is a string, found a ") + type_name(item.tag));
        }
        const std::string& text = item.as_string();
        if (text.find('\0') != std::string::npos) return fail(err, "process_run(): an argument holds a NUL byte");
        spec.argv.push_back(text);
    }
    if (spec.argv.empty() || spec.argv[0].empty()) return fail(err, "process_run(): name the program to run");

    bool inherit_env = true;
    std::vector<std::pair<std::string, std::string>> env_pairs;
    std::int64_t timeout_ms = kDefaultTimeoutMs;
    std::int64_t max_output = kDefaultMaxOutput;
    if (args.size() > 1 && !args[1].is_nil()) {
        const MapObj* options = args[1].map_obj();
        if (args[1].tag != ValueTag::Map || !options) return fail(err, "process_run(): options are a map");
        if (const Value* cwd = option(*options, "cwd")) {
            if (!want_string_arg(*cwd, err, "process_run")) return make_nil();
            spec.working_directory = cwd->as_string();
        }
        if (const Value* inherit = options->find("inherit_env")) inherit_env = truthy(*inherit);
        if (const Value* env = option(*options, "env")) {
            const MapObj* pairs = env->map_obj();
            if (env->tag != ValueTag::Map || !pairs) return fail(err, "process_run(): env is a map of name to value");
            for (const MapEntry& e : pairs->entries) {
                if (!is_env_name(e.key)) {
                    return fail(err, "process_run(): \"" + e.key + "\" is not an environment variable name");
                }
                env_pairs.emplace_back(e.key, e.value.tag == ValueTag::String ? e.value.as_string() : e.value.to_text());
            }
        }
        if (const Value* t = option(*options, "timeout_ms")) {
            if (!want_number_arg(*t, err, "process_run")) return make_nil();
            timeout_ms = t->to_int();
            if (timeout_ms < 1 || timeout_ms > kMostTimeoutMs) return fail(err, "process_run(): timeout_ms is 1 to 86400000");
        }
        if (const Value* m = option(*options, "max_output")) {
            if (!want_number_arg(*m, err, "process_run")) return make_nil();
            max_output = m->to_int();
            if (max_output < 1) return fail(err, "process_run(): max_output must be positive");
        }
    }

    if (!inherit_env) {
        // The child starts from these alone; they give it the system's own
        // search path (and on Windows what its programs need to start) and
        // a UTF-8 locale.
        spec.clear_environment = true;
        spec.env_set = hal::minimal_environment();
        spec.env_set.emplace_back("LANG", "C.UTF-8");
    }
    for (auto& [name, value] : env_pairs) put_env(spec.env_set, std::move(name), std::move(value));
    spec.max_output = static_cast<std::uint64_t>(max_output);

    auto done = hal::run_to_completion(spec, static_cast<std::int32_t>(timeout_ms));
    auto result = new_map();
    if (!done.ok) {
        if (done.error.kind != error_kind::busy) {
            return fail(err, "process_run(" + spec.argv[0] + "): " + done.error.message);
        }
        result->set("ok", make_bool(false));
        result->set("code", make_int(-1));
        result->set("output", make_string(std::string()));
        result->set("timed_out", make_bool(true));
        result->set("truncated", make_bool(false));
        return make_map_value(result);
    }
    hal::CommandOutput& out = done.value();
    bool truncated = out.truncated;
    if (out.output.size() > static_cast<std::uint64_t>(max_output)) {
        truncated = true;
        out.output.resize(static_cast<std::size_t>(max_output));
    }
    result->set("ok", make_bool(out.exit_code == 0));
    result->set("code", make_int(out.exit_code));
    result->set("output", make_string(std::move(out.output)));
    result->set("timed_out", make_bool(false));
    result->set("truncated", make_bool(truncated));
    return make_map_value(result);
}

}  // namespace

VELTH_STARTUP_CODE void install_process_run_builtin(Vm& vm) { vm.register_native("process_run", 1, 2, bi_process_run); }

}  // namespace ovex::userland::velth
