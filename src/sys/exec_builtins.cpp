#include "sys/exec_builtins.h"

#include "core/vm/vm.h"
#include "hal/process.h"
#include "hal/self.h"
#include "hal/startup_code.h"

namespace ovex::userland::velth {

namespace {

Value run_to_map(const char* name, const std::vector<std::string>& argv, std::string& err, bool shell_line = false) {
    hal::ProcessSpec spec;
    spec.argv = argv;
    spec.shell_line = shell_line;
    auto done = hal::run_to_completion(spec, -1);
    if (!done.ok) {
        err = std::string(name) + "(): " + done.error.message;
        return make_nil();
    }
    const hal::CommandOutput& out = done.value();
    auto map = new_map();
    map->set("ok", make_bool(out.exit_code == 0));
    map->set("code", make_int(out.exit_code));
    map->set("output", make_string(out.output));
    return make_map_value(map);
}

Value bi_exec(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!vm.may_run_processes) {
        err = "exec(): this host does not allow running programs";
        return make_nil();
    }
    if (args[0].tag != ValueTag::List) {
        err = std::string("exec() wants a list, got a ") + type_name(args[0].tag);
        return make_nil();
    }
    std::vector<std::string> argv;
    for (const auto& v : args[0].as_list()) {
        if (v.tag != ValueTag::String) {
            err = std::string("exec() wants a list of strings, found a ") + type_name(v.tag);
            return make_nil();
        }
        argv.push_back(v.as_string());
    }
    if (argv.empty()) {
        err = "exec() wants the program to run";
        return make_nil();
    }
    return run_to_map("exec", argv, err);
}

Value bi_sys_exec(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!vm.may_run_processes) {
        err = "sys_exec(): this host does not allow running programs";
        return make_nil();
    }
    if (args[0].tag != ValueTag::String) {
        err = std::string("sys_exec() wants a string, got a ") + type_name(args[0].tag);
        return make_nil();
    }
    // The line reaches the interpreter as written, so its own quoting works.
    return run_to_map("sys_exec", hal::shell_command(args[0].as_string()), err, true);
}

}  // namespace

VELTH_STARTUP_CODE void install_exec_builtins(Vm& vm) {
    vm.register_native("sys_exec", 1, 1, bi_sys_exec);
    vm.register_native("exec", 1, 1, bi_exec);
}

}  // namespace ovex::userland::velth
