// Vm construction and teardown, globals, builtin registration and output.
#include "core/vm/vm.h"

#include "core/parallel/tasks.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <new>
#include "hal/console_text.h"

namespace ovex::userland::velth {

namespace {
std::atomic<uint64_t> g_next_vm_id{1};

// Cache keys carry an erasure epoch above the Vm id, so a key never repeats
// within a Vm and never equals another Vm's id.
constexpr int kCacheEpochShift = 40;

// A worker's first use of an inherited native takes a copy of its own.
Value* take_inherited(std::unordered_map<std::string, Value>& globals,
                      const InheritedGlobals* inherited, const std::string& name) {
    if (!inherited) return nullptr;
    auto it = inherited->values.find(name);
    if (it == inherited->values.end()) return nullptr;
    // The workers of one machine share its builtins; each counts its own
    // references, or every call of a builtin in every lane would write one
    // shared count.
    return &globals.emplace(name, counted_apart(it->second)).first->second;
}

// Erasing must see every global, so the inherited ones become the Vm's own.
void own_inherited(VmState& S) {
    if (!S.inherited) return;
    for (const auto& [name, v] : S.inherited->values) S.globals.emplace(name, v);
    S.inherited.reset();
}
}  // namespace

VmState::VmState() {
    id = g_next_vm_id.fetch_add(1);
    global_cache_key = id;
    young_threshold = 2048;
    full_threshold = 16384;
}

Vm::Vm() : state(std::make_unique<VmState>()) {
    state->stack.reserve(1024);
    state->frames.reserve(1024);
}

Vm::~Vm() {
    // Spawned tasks run in worker Vms of their own but may still call this
    // Vm's line hook; every one finishes before anything here goes away.
    if (task_set) task_set->finish_all();
    if (state && !detached_) {
        timers.clear();
        type_name_cache.clear();
        unbind_module_maps();
        invalidate_global_cache();
        state->globals.clear();
        state->stack.clear();
        state->frames.clear();
        state->open_upvalues.clear();
        // A pass needs room for its lists; with none to be had, the one
        // that needs none takes what it can find, and the end goes on.
        try {
            collect_cycles(true);
        } catch (...) {
            collect_without_memory();
        }
        // What survives lives on in values handed out (a worker's results);
        // the Vm that receives them may take them into its own collector.
        for (auto* list : {&state->young, &state->old}) {
            for (auto& weak : *list) {
                if (std::shared_ptr<Obj> obj = weak.lock()) obj->tracked = 0;
            }
        }
    }
    if (detached_) {
        // The process is ending: the state block is left for the OS to
        // reclaim, still reachable so leak checkers do not report it.
        static std::mutex detached_lock;
        VmState* kept = state.release();
        try {
            static auto* detached_states = new std::vector<VmState*>();
            std::lock_guard<std::mutex> hold(detached_lock);
            detached_states->push_back(kept);
        } catch (...) {
            // No room to list it: it is only left unreachable.
        }
    }
}

void Vm::invalidate_global_cache() {
    if (!state) return;
    uint64_t epoch = (state->global_cache_key >> kCacheEpochShift) + 1;
    state->global_cache_key = state->id | (epoch << kCacheEpochShift);
}

Value* FnObj::global_slot(uint16_t index, uint64_t vm_key,
                          std::unordered_map<std::string, Value>& globals,
                          const InheritedGlobals* inherited) {
    if (global_slots_owner == vm_key) {
        if (global_slots.size() < constants.size()) global_slots.resize(constants.size(), nullptr);
    } else {
        global_slots.assign(constants.size(), nullptr);
        global_slots_owner = vm_key;
    }
    if (index < global_slots.size() && global_slots[index]) return global_slots[index];
    static const std::string empty;
    const std::string& name = index < constants.size() ? constants[index].as_string() : empty;
    auto it = globals.find(name);
    Value* slot = it != globals.end() ? &it->second : take_inherited(globals, inherited, name);
    if (!slot) return nullptr;
    if (index < global_slots.size()) global_slots[index] = slot;
    return slot;
}

// Some six hundred builtins register before any script runs: each name is
// copied once into each place that keeps it, with no temporary between.
void Vm::register_native(std::string_view name, int32_t min_args, int32_t max_args,
                         NativeFn fn, NativeInPlaceFn in_place) {
    constexpr std::string_view kAliasPrefix = "__native::";
    std::string alias;
    alias.reserve(kAliasPrefix.size() + name.size());
    alias.append(kAliasPrefix).append(name);
    Value v = make_object_value(ValueTag::Native,
                                std::make_shared<NativeObj>(std::string(name), min_args, max_args, fn, in_place));
    state->globals.insert_or_assign(std::move(alias), v);
    state->globals.insert_or_assign(std::string(name), std::move(v));
}

Value* Vm::get_global(const std::string& name) {
    auto it = state->globals.find(name);
    if (it != state->globals.end()) return &it->second;
    return take_inherited(state->globals, state->inherited.get(), name);
}

void Vm::set_global(const std::string& name, Value v) { state->globals[name] = std::move(v); }

bool Vm::erase_global(const std::string& name) {
    own_inherited(*state);
    auto it = state->globals.find(name);
    if (it == state->globals.end()) return false;
    unbind_module_maps();
    invalidate_global_cache();
    state->globals.erase(it);
    return true;
}

std::vector<std::string> Vm::global_names() const {
    std::vector<std::string> names;
    names.reserve(state->globals.size());
    for (const auto& [k, v] : state->globals) names.push_back(k);
    if (state->inherited) {
        for (const auto& [k, v] : state->inherited->values)
            if (!state->globals.count(k)) names.push_back(k);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void Vm::retain_globals(const std::vector<std::string>& names) {
    unbind_module_maps();
    own_inherited(*state);
    std::unordered_set<std::string> keep(names.begin(), names.end());
    bool erased = false;
    for (auto it = state->globals.begin(); it != state->globals.end();) {
        if (!keep.count(it->first)) {
            it = state->globals.erase(it);
            erased = true;
        } else {
            ++it;
        }
    }
    if (erased) invalidate_global_cache();
}

void Vm::print_line(const std::string& line) {
    std::string full;
    const std::string* out = &line;
    if (!pending_text.empty()) {
        full = pending_text + line;
        pending_text.clear();
        out = &full;
    }
    if (line_hook) {
        line_hook(*out);
    } else if (capture_list) {
        capture_list->push_back(*out);
    } else {
        hal::write_console_text(stdout, *out);
        hal::write_console_text(stdout, "\n");
        std::fflush(stdout);
    }
}

void Vm::write_text(const std::string& text) {
    if (text_hook) {
        text_hook(text);
    } else if (line_hook || capture_list) {
        pending_text += text;
    } else {
        hal::write_console_text(stdout, text);
        std::fflush(stdout);
    }
}

void Vm::register_module_map(const std::shared_ptr<MapObj>& map) {
    if (map && !map->bindings.empty()) state->module_maps.push_back(map);
}

void Vm::unbind_module_maps() {
    if (!state) return;
    for (auto& weak : state->module_maps) {
        std::shared_ptr<MapObj> m = weak.lock();
        if (!m) continue;
        size_t n = std::min(m->entries.size(), m->bindings.size());
        for (size_t i = 0; i < n; ++i) {
            if (m->bindings[i]) m->entries[i].value = *m->bindings[i];
        }
        m->bindings.clear();
    }
    state->module_maps.clear();
}

Files* Vm::need_files(const std::string& builtin_name, std::string& err) {
    if (!files) err = builtin_name + "(): this machine has no file storage attached";
    return files;
}

bool Vm::detach_for_exit() {
    // The process ends next: let tasks still running finish first rather
    // than have them torn down under their feet.
    if (task_set) task_set->finish_all();
    task_set.reset();
    if (live_handle_count.load() == 0) {
        detached_ = true;
        return true;
    }
    return false;
}

void call_native(Value& result, NativeObj& native, Vm& vm, std::vector<Value>& args,
                 std::string& err) {
    try {
        result = native.fn(vm, args, err);
    } catch (const std::bad_alloc&) {
        result = Value{};
        err = native.name + "(): out of memory for what it was asked to make";
    } catch (const std::exception& e) {
        result = Value{};
        err = native.name + "(): " + e.what();
    } catch (...) {
        result = Value{};
        err = native.name + "(): failed";
    }
}

}  // namespace ovex::userland::velth
