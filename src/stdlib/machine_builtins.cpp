/*
 * Runs script source in a second Vm that is cut down to the pure builtins, has no file access and
 * works under a step budget. velth_try builds such a Vm for one call and drops it, while
 * machine_new keeps one behind a handle and machine_call enters it again with its globals intact.
 * Arguments and results travel as JSON text, and machine_set and machine_outputs copy plain values
 * to and from the names a program reaches through io_get and io_set. Wrong argument types set err;
 * a failed run in velth_try or machine_call comes back as a map with ok false.
 */
#include "stdlib/machine_builtins.h"

#include <map>
#include <memory>
#include <mutex>

#include "core/compiler/compile.h"
#include "core/vm/vm.h"
#include "stdlib/pure_builtin_names.h"
#include "stdlib/stdlib_builtins.h"

namespace ovex::userland::velth {

namespace {

// Budget used when the caller names no steps. velth_try spends it once, while a machine gets it
// afresh for its top level and for each machine_call.
constexpr std::int64_t kDefaultSteps = 1000000;

struct Machine {
    // First member, so it is destroyed last: the values below may hold
    // objects of this Vm.
    std::unique_ptr<Vm> vm;
    std::int64_t steps = kDefaultSteps;
    // Inputs and outputs persist between calls: setting a name again overwrites it, and nothing
    // here clears the maps.
    std::map<std::string, Value> inputs;
    std::map<std::string, Value> outputs;
    std::vector<std::string> printed;
};

// Finds the Machine that belongs to a running Vm, keyed by Vm id. The pointers are weak, so an
// entry does not keep a machine alive. The mutex guards the map, not the machines in it.
struct Registry {
    std::mutex mutex;
    std::map<std::uint64_t, std::weak_ptr<Machine>> machines;
};

Registry& machine_registry() {
    // Allocated once and not deleted, so a MachineHandle destroyed late in program exit still
    // finds a live mutex and map.
    static Registry* r = new Registry();
    return *r;
}

// The payload of a script's machine value. Its destructor takes the machine out of the registry,
// so io_get and io_set no longer find it, and then gives up its share of the ownership.
struct MachineHandle {
    std::shared_ptr<Machine> machine;
    std::uint64_t vm_id = 0;
    ~MachineHandle() {
        {
            Registry& reg = machine_registry();
            std::lock_guard<std::mutex> hold(reg.mutex);
            reg.machines.erase(vm_id);
        }
        // Done after the lock is released. Destroying a Vm destroys the values it holds, and if
        // one of them led to another MachineHandle, that destructor would lock the same
        // non-recursive mutex.
        machine.reset();
    }
};

// Returns null for a Vm without an entry, such as a velth_try sandbox. The shared pointer keeps
// the machine alive while the caller uses it.
std::shared_ptr<Machine> machine_of_vm(Vm& vm) {
    Registry& reg = machine_registry();
    std::lock_guard<std::mutex> hold(reg.mutex);
    auto it = reg.machines.find(vm.id());
    return it == reg.machines.end() ? nullptr : it->second.lock();
}

std::unique_ptr<Vm> make_sandbox(std::vector<std::string>* capture, std::int64_t steps) {
    auto vm = std::make_unique<Vm>();
    register_core_builtins(*vm);
    // Must follow the registration: retain_globals trims what is already there, so builtins
    // registered later are not filtered. machine_new relies on this to add io_get and io_set.
    vm->retain_globals(pure_builtin_names());
    vm->files = nullptr;
    // The Vm keeps this raw pointer, so the vector must stay at one address for as long as the
    // sandbox runs code.
    vm->capture_list = capture;
    vm->step_limit = static_cast<std::uint64_t>(steps);
    return vm;
}

// nil, bool, int, real or string, copied so no object is shared between Vms.
bool copy_io_value(const Value& v, Value& out) {
    switch (v.tag) {
        case ValueTag::Nil:
        case ValueTag::Bool:
        case ValueTag::Int:
        case ValueTag::Real: out = v; return true;
        case ValueTag::String: out = make_string(v.as_string()); return true;
        default: return false;
    }
}

// Leaves out untouched on failure. A real such as 5.0 is refused, as are 0 and negative numbers,
// so the later cast to unsigned keeps the value.
bool want_steps(const Value& v, std::int64_t& out) {
    if (v.tag != ValueTag::Int || v.as_int() < 1) return false;
    out = v.as_int();
    return true;
}

Value result_map(bool ok, Value value, const std::string& error, const std::vector<std::string>* printed) {
    auto map = new_map();
    map->set("ok", make_bool(ok));
    map->set("value", std::move(value));
    map->set("error", make_string(error));
    // A null printed leaves the key out of the map, as velth_try wants; an empty vector still
    // gives an empty list.
    if (printed) {
        std::vector<Value> lines;
        for (const auto& l : *printed) lines.push_back(make_string(l));
        map->set("printed", make_list(std::move(lines)));
    }
    return make_map_value(map);
}

// One JSON function of a Vm, called with one argument.
bool json_call(Vm& vm, const char* name, const Value& arg, Value& out, std::string& err) {
    Value* fn = vm.get_global(name);
    if (!fn) {
        err = std::string(name) + " is missing";
        return false;
    }
    // Copied before the call, because the script may rebind the global that fn points to while it
    // runs.
    const Value callee = *fn;
    out = vm.call(callee, {arg}, err);
    // Success is judged by an empty err, so callers must pass in a string that is still empty.
    return err.empty();
}

bool has_json(Vm& vm) { return vm.get_global("json_stringify") && vm.get_global("json_parse"); }

bool is_script_function(Vm& vm, const std::string& name, Value& fn) {
    Value* v = vm.get_global(name);
    // A name bound to something else, such as a number, counts as no function at all.
    if (!v || v->tag != ValueTag::Fn) return false;
    fn = *v;
    return true;
}

// Steps D and E: the sandbox's result as JSON, parsed again in the caller.
bool cross_result(Vm& caller, Vm& sandbox, const Value& result, Value& out, std::string& failure) {
    Value text;
    std::string err;
    // The tag is checked as well, since a script can rebind json_stringify to a function that
    // returns something other than a string.
    if (!json_call(sandbox, "json_stringify", result, text, err) || text.tag != ValueTag::String) {
        failure = "the result is not JSON data: " + err;
        return false;
    }
    if (!json_call(caller, "json_parse", text, out, err)) {
        failure = "the result did not cross: " + err;
        return false;
    }
    return true;
}

std::string compile_errors(const CompileResult& c) {
    std::string out;
    for (const auto& e : c.errors) out += "; line " + std::to_string(e.line) + ": " + e.message;
    return out;
}

std::shared_ptr<Machine> want_machine_arg(const Value& v, const char* name, std::string& err) {
    ExternObj* h = v.extern_obj();
    // kind_name is what justifies the cast below; the payload of another kind of extern object
    // must not be read as a MachineHandle.
    if (!h || h->kind_name != "machine" || !h->payload) {
        err = std::string(name) + "() wants a machine (machine_new)";
        return nullptr;
    }
    // Returns a shared owner, so the machine outlives the call even if the script drops its handle
    // meanwhile.
    return static_cast<MachineHandle*>(h->payload.get())->machine;
}

Value bi_velth_try(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::String) {
        err = std::string("velth_try() wants the source as a string, got a ") + type_name(args[0].tag);
        return make_nil();
    }
    if (args[1].tag != ValueTag::String) {
        err = "velth_try() wants the function's name as a string";
        return make_nil();
    }
    if (args[2].tag != ValueTag::List) {
        err = "velth_try() wants the arguments as a list";
        return make_nil();
    }
    std::int64_t steps = kDefaultSteps;
    if (args.size() > 3 && !want_steps(args[3], steps)) {
        err = "velth_try(): steps is a whole number above 0";
        return make_nil();
    }
    if (!has_json(vm)) {
        err = "velth_try(): json_stringify / json_parse are missing";
        return make_nil();
    }
    Value text;
    std::string why;
    if (!json_call(vm, "json_stringify", args[2], text, why) || text.tag != ValueTag::String)
        return result_map(false, make_nil(), "the arguments are not JSON data: " + why, nullptr);

    // Takes the sandbox's printed lines, which are then discarded. Declared before the sandbox so
    // that it outlives it.
    std::vector<std::string> thrown_away;
    std::unique_ptr<Vm> sandbox = make_sandbox(&thrown_away, steps);
    Value crossed;
    std::string failure;
    {
        auto compiled = compile(args[0].as_string(), "velth_try", false);
        if (!compiled.errors.empty() || !compiled.fn)
            return result_map(false, make_nil(), "did not compile" + compile_errors(compiled), nullptr);
        // The top level has to run first, because it is what defines the function looked up below.
        RunResult run = sandbox->run(compiled);
        if (!run.ok)
            return result_map(false, make_nil(), "line " + std::to_string(run.line) + ": " + run.error, nullptr);
        Value fn;
        if (!is_script_function(*sandbox, args[1].as_string(), fn))
            return result_map(false, make_nil(), "no function named " + args[1].as_string(), nullptr);
        if (!has_json(*sandbox)) return result_map(false, make_nil(), "the sandbox has no JSON", nullptr);
        // The top level, the argument parse, the call and the result's
        // stringify share the one budget.
        Value list;
        if (!json_call(*sandbox, "json_parse", text, list, why) || list.tag != ValueTag::List)
            return result_map(false, make_nil(), "the arguments did not cross: " + why, nullptr);
        Value result = sandbox->call(fn, list.as_list(), why);
        // call reports failure through why, which is still empty here because each earlier failure
        // has returned.
        if (!why.empty()) return result_map(false, make_nil(), why, nullptr);
        if (!cross_result(vm, *sandbox, result, crossed, failure))
            return result_map(false, make_nil(), failure, nullptr);
    }
    return result_map(true, crossed, "", nullptr);
}

Value bi_machine_new(Vm& vm, std::vector<Value>& args, std::string& err) {
    (void)vm;
    if (args[0].tag != ValueTag::String) {
        err = std::string("machine_new() wants the source as a string, got a ") + type_name(args[0].tag);
        return make_nil();
    }
    auto machine = std::make_shared<Machine>();
    if (args.size() > 1 && args[1].tag == ValueTag::Map)
        if (const Value* s = args[1].map_obj()->find("steps"); s && !want_steps(*s, machine->steps)) {
            err = "machine_new(): steps is a whole number above 0";
            return make_nil();
        }
    machine->vm = make_sandbox(&machine->printed, machine->steps);
    Vm& sandbox = *machine->vm;
    sandbox.register_native("io_get", 1, 1, [](Vm& self, std::vector<Value>& a, std::string& e) -> Value {
        if (a[0].tag != ValueTag::String) {
            e = "io_get() wants a name";
            return make_nil();
        }
        // The lambda captures nothing and finds its machine through the id of the Vm that runs it.
        auto m = machine_of_vm(self);
        if (!m) {
            e = "io_get(): only a program in a machine (machine_new) has inputs";
            return make_nil();
        }
        auto it = m->inputs.find(a[0].as_string());
        Value out;
        // A name that was never set yields a default-constructed Value and no error.
        if (it != m->inputs.end()) copy_io_value(it->second, out);
        return out;
    });
    sandbox.register_native("io_set", 2, 2, [](Vm& self, std::vector<Value>& a, std::string& e) -> Value {
        if (a[0].tag != ValueTag::String) {
            e = "io_set() wants a name";
            return make_nil();
        }
        auto m = machine_of_vm(self);
        if (!m) {
            e = "io_set(): only a program in a machine (machine_new) has outputs";
            return make_nil();
        }
        Value copy;
        if (!copy_io_value(a[1], copy)) {
            e = std::string("io_set(): an output is nil, a bool, a number or a string, not a ") + type_name(a[1].tag);
            return make_nil();
        }
        m->outputs[a[0].as_string()] = std::move(copy);
        return make_nil();
    });

    auto handle = std::make_shared<MachineHandle>();
    handle->machine = machine;
    handle->vm_id = sandbox.id();
    {
        Registry& reg = machine_registry();
        std::lock_guard<std::mutex> hold(reg.mutex);
        // Registered before the program runs, since its top level may already call io_get or
        // io_set. If compiling or running fails, the handle's destructor takes the entry out
        // again.
        reg.machines[handle->vm_id] = machine;
    }
    auto compiled = compile(args[0].as_string(), "machine", false);
    if (!compiled.errors.empty() || !compiled.fn) {
        err = "machine_new(): the program did not compile" + compile_errors(compiled);
        return make_nil();
    }
    sandbox.step_count = 0;
    RunResult run = sandbox.run(compiled);
    if (!run.ok) {
        err = "machine_new(): the program stopped at line " + std::to_string(run.line) + ": " + run.error;
        return make_nil();
    }
    return make_object_value(ValueTag::Handle, std::make_shared<ExternObj>("machine", std::move(handle)));
}

Value bi_machine_call(Vm& vm, std::vector<Value>& args, std::string& err) {
    std::shared_ptr<Machine> m = want_machine_arg(args[0], "machine_call", err);
    if (!m) return make_nil();
    if (args[1].tag != ValueTag::String) {
        err = "machine_call() wants the function's name as a string";
        return make_nil();
    }
    if (args[2].tag != ValueTag::List) {
        err = "machine_call() wants the arguments as a list";
        return make_nil();
    }
    std::int64_t steps = m->steps;
    if (args.size() > 3 && !want_steps(args[3], steps)) {
        err = "machine_call(): steps is a whole number above 0";
        return make_nil();
    }
    // Cleared for each call, so a result carries the lines of its own call and not those of the
    // top level or of an earlier call.
    m->printed.clear();
    if (!has_json(vm)) {
        err = "machine_call(): json_stringify / json_parse are missing";
        return make_nil();
    }
    // Used where the called function has not run yet, so "printed" is present but empty.
    static const std::vector<std::string> none;
    Vm& sandbox = *m->vm;
    Value text;
    std::string why;
    if (!json_call(vm, "json_stringify", args[2], text, why) || text.tag != ValueTag::String)
        return result_map(false, make_nil(), "the arguments are not JSON data: " + why, &none);
    Value fn;
    if (!is_script_function(sandbox, args[1].as_string(), fn))
        return result_map(false, make_nil(), "no function named " + args[1].as_string(), &none);
    if (!has_json(sandbox)) return result_map(false, make_nil(), "the machine has no JSON", &none);

    // The argument parse, the call and the result's stringify all run the
    // machine's own code (its json_parse and json_stringify may be
    // rebound), so all of it runs under the call's budget.
    struct Budget {
        Vm& vm;
        ~Budget() { vm.step_limit = 0; }
    } budget{sandbox};
    // The count goes back to 0 together with the new limit; otherwise steps spent in earlier calls
    // would count against this one.
    sandbox.step_count = 0;
    sandbox.step_limit = static_cast<std::uint64_t>(steps);
    Value list;
    if (!json_call(sandbox, "json_parse", text, list, why) || list.tag != ValueTag::List)
        return result_map(false, make_nil(), "the arguments did not cross: " + why, &none);
    Value result = sandbox.call(fn, list.as_list(), why);
    if (!why.empty()) {
        const int line = sandbox.last_error_line;
        if (line >= 1) why = "line " + std::to_string(line) + ": " + why;
        return result_map(false, make_nil(), why, &m->printed);
    }
    Value out_text;
    if (!json_call(sandbox, "json_stringify", result, out_text, why) || out_text.tag != ValueTag::String)
        return result_map(false, make_nil(), "the result is not JSON data: " + why, &m->printed);
    sandbox.step_limit = 0;
    Value crossed;
    if (!json_call(vm, "json_parse", out_text, crossed, why))
        return result_map(false, make_nil(), "the result did not cross: " + why, &m->printed);
    return result_map(true, crossed, "", &m->printed);
}

Value bi_machine_set(Vm&, std::vector<Value>& args, std::string& err) {
    std::shared_ptr<Machine> m = want_machine_arg(args[0], "machine_set", err);
    if (!m) return make_nil();
    if (args[1].tag != ValueTag::String) {
        err = "machine_set() wants a name";
        return make_nil();
    }
    Value copy;
    if (!copy_io_value(args[2], copy)) {
        err = std::string("machine_set(): an input is nil, a bool, a number or a string, not a ") +
              type_name(args[2].tag);
        return make_nil();
    }
    m->inputs[args[1].as_string()] = std::move(copy);
    return make_nil();
}

Value bi_machine_outputs(Vm&, std::vector<Value>& args, std::string& err) {
    std::shared_ptr<Machine> m = want_machine_arg(args[0], "machine_outputs", err);
    if (!m) return make_nil();
    auto map = new_map();
    for (const auto& [name, v] : m->outputs) {
        Value copy;
        // The result needs no check, because io_set stores a value only after the same copy has
        // succeeded.
        copy_io_value(v, copy);
        map->set(name, std::move(copy));
    }
    return make_map_value(map);
}

}  // namespace

void register_machine_builtins(Vm& vm) {
    vm.register_native("velth_try", 3, 4, bi_velth_try);
    vm.register_native("machine_new", 1, 2, bi_machine_new);
    vm.register_native("machine_call", 3, 4, bi_machine_call);
    vm.register_native("machine_set", 3, 3, bi_machine_set);
    vm.register_native("machine_outputs", 1, 1, bi_machine_outputs);
}

}  // namespace ovex::userland::velth
