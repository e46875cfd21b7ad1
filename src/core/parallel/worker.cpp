// Worker Vms, the deep copy between Vms and prepared worker calls.
#include "core/parallel/worker.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/vm/bytecode.h"

namespace ovex::userland::velth {

WorkerHooks& worker_hooks() {
    static WorkerHooks hooks;
    return hooks;
}

namespace {

bool still_holds(const InheritedGlobals& t, const VmState& S) {
    if (t.cache_key != S.global_cache_key || t.count != S.globals.size() ||
        t.beneath != S.inherited)
        return false;
    // With no erasure and the same count the names are the same and every
    // slot is where it was; what remains is whether each shows what it did.
    for (const InheritedGlobals::Slot& slot : t.slots) {
        const bool native = slot.at->tag == ValueTag::Native;
        if (native != slot.is_native || (native && slot.at->object.get() != slot.native))
            return false;
    }
    return true;
}

// The natives of `S` (its own and those it inherited and has not replaced),
// taken again only when they may have changed since the last worker.
std::shared_ptr<const InheritedGlobals> natives_for_workers(VmState& S) {
    // The lanes of a parallel map make their workers at once.
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    if (S.handed_to_workers && still_holds(*S.handed_to_workers, S)) return S.handed_to_workers;
    auto t = std::make_shared<InheritedGlobals>();
    t->cache_key = S.global_cache_key;
    t->count = S.globals.size();
    t->beneath = S.inherited;
    t->slots.reserve(S.globals.size());
    t->values.reserve(S.globals.size() + (S.inherited ? S.inherited->values.size() : 0));
    for (const auto& [name, v] : S.globals) {
        const bool native = v.tag == ValueTag::Native;
        t->slots.push_back({&v, native ? v.object.get() : nullptr, native});
        if (native) t->values.emplace(name, v);
    }
    if (S.inherited) {
        for (const auto& [name, v] : S.inherited->values)
            if (!S.globals.count(name)) t->values.emplace(name, v);
    }
    S.handed_to_workers = t;
    return t;
}

}  // namespace

std::shared_ptr<const InheritedGlobals> worker_natives(Vm& parent) {
    return natives_for_workers(*parent.state);
}

std::unique_ptr<Vm> make_worker_vm(Vm& parent, std::vector<std::string>* capture) {
    return make_worker_vm(parent, capture, natives_for_workers(*parent.state));
}

std::unique_ptr<Vm> make_worker_vm(Vm& parent, std::vector<std::string>* capture,
                                   std::shared_ptr<const InheritedGlobals> natives) {
    auto worker = std::make_unique<Vm>();
    worker->is_worker = 1;
    worker->files = parent.files;
    worker->step_limit = parent.step_limit;
    worker->jit_enabled = parent.jit_enabled;
    worker->may_run_processes = parent.may_run_processes;
    worker->devices_enabled = parent.devices_enabled;
    worker->may_touch_environment = parent.may_touch_environment;
    worker->settings = parent.settings;
    worker->kv_store = parent.kv_store;
    worker->stop_flag = parent.stop_flag;
    worker->line_hook = parent.line_hook;
    worker->capture_list = capture;
    // A worker is made per request of a served program and the natives are
    // most of the globals: they are shared, not copied in.
    worker->state->inherited = std::move(natives);
    return worker;
}

namespace {

std::string refused(const char* what, const std::string& kind, const char* advice) {
    std::string s = "a ";
    s += kind;
    s += " cannot be sent to a worker";
    if (what) {
        s += ", which is a VM of its own; ";
        s += advice;
    }
    return s;
}

// Copying runs from an explicit work stack, not by recursion, so data of
// any depth copies without exhausting the thread's stack. A container is
// made empty and entered in `objects` first, then one step per element
// fills it, which keeps sharing and cycles.
struct CopyStep {
    Value src;            // what to copy; for a finishing step, the new container
    Value* dst = nullptr; // where the copy goes; null for a finishing step
};
using CopySteps = std::vector<CopyStep>;

bool holds_container(const Value& v) {
    if (const ListObj* l = v.list_obj()) {
        for (const Value& item : l->items)
            if (item.is_container()) return true;
    } else if (const MapObj* m = v.map_obj()) {
        for (const MapEntry& e : m->entries)
            if (e.value.is_container()) return true;
    }
    return false;
}

void start_list(WorkerCopy& cp, const Value& src, Value& dst, CopySteps& steps) {
    const ListObj* from = src.list_obj();
    auto to = std::make_shared<ListObj>();
    cp.objects.emplace(from, to);
    to->items.resize(from->items.size());
    dst = make_object_value(ValueTag::List, to);
    // Only a list that holds containers can be part of a cycle.
    steps.push_back({dst, nullptr});
    for (size_t i = from->items.size(); i-- > 0;) steps.push_back({from->items[i], &to->items[i]});
}

void start_map(WorkerCopy& cp, const Value& src, Value& dst, CopySteps& steps) {
    const MapObj* from = src.map_obj();
    auto to = new_map();
    cp.objects.emplace(from, to);
    // Keys first, in order, so the entries stay where the steps write.
    for (const MapEntry& e : from->entries) to->set(e.key, Value());
    dst = make_object_value(ValueTag::Map, to);
    steps.push_back({dst, nullptr});
    // A module map mirrors globals through its bindings; copy what it shows.
    for (size_t i = from->entries.size(); i-- > 0;) {
        const MapEntry& e = from->entries[i];
        const Value& shown =
            i < from->bindings.size() && from->bindings[i] ? *from->bindings[i] : e.value;
        steps.push_back({shown, &to->entries[i].value});
    }
}

bool start_closure(WorkerCopy& cp, const Value& src, Value& dst, CopySteps& steps,
                   std::string& err) {
    const ClosureObj* from = src.closure_obj();
    auto to = std::make_shared<ClosureObj>();
    cp.objects.emplace(from, to);
    if (from->function) {
        to->function = copy_function(cp, *from->function, err);
        if (!to->function) return false;
    }
    to->upvalues.reserve(from->upvalues.size());
    size_t first_step = steps.size();
    for (const auto& up : from->upvalues) {
        if (!up) {
            to->upvalues.push_back(std::make_shared<Upvalue>());
            to->upvalues.back()->is_closed = 1;
            continue;
        }
        auto it = cp.upvalues.find(up.get());
        if (it != cp.upvalues.end()) {
            to->upvalues.push_back(it->second);
            continue;
        }
        auto copy = std::make_shared<Upvalue>();
        copy->is_closed = 1;
        cp.upvalues.emplace(up.get(), copy);
        steps.push_back({cp.source->read_upvalue(*up), &copy->closed_value});
        to->upvalues.push_back(std::move(copy));
    }
    // The first upvalue is copied first.
    std::reverse(steps.begin() + static_cast<std::ptrdiff_t>(first_step), steps.end());
    dst = make_object_value(ValueTag::Fn, to);
    cp.target->track_object(dst.object);
    return true;
}

// Copies what needs no step of its own, or makes the container and pushes
// the steps that fill it.
bool copy_step(WorkerCopy& cp, const Value& src, Value& dst, CopySteps& steps, std::string& err) {
    if (!src.object) {
        dst = src;
        return true;
    }
    switch (src.tag) {
        case ValueTag::String:
        case ValueTag::Native:
        case ValueTag::Id128:
        case ValueTag::Decimal: dst = src; return true;
        case ValueTag::Handle: {
            const ExternObj* h = src.extern_obj();
            const WorkerHooks& hooks = worker_hooks();
            const uint32_t* pixels = nullptr;
            uint32_t w = 0, hgt = 0;
            if (hooks.canvas_pixels_of && hooks.make_canvas_value &&
                hooks.canvas_pixels_of(src, pixels, w, hgt)) {
                std::vector<uint32_t> px(pixels, pixels + static_cast<size_t>(w) * hgt);
                dst = hooks.make_canvas_value(w, hgt, std::move(px));
                return true;
            }
            err = refused("handle", h ? h->kind_name : std::string("handle"),
                          "open it inside the function");
            return false;
        }
        case ValueTag::Channel:
        case ValueTag::Memory:
        case ValueTag::Entity:
            err = refused("object", type_name(src.tag), "make it inside the function");
            return false;
        default: break;
    }

    auto seen = cp.objects.find(src.object.get());
    if (seen != cp.objects.end()) {
        dst = make_object_value(src.tag, seen->second);
        return true;
    }

    switch (src.tag) {
        case ValueTag::List: start_list(cp, src, dst, steps); return true;
        case ValueTag::Map: start_map(cp, src, dst, steps); return true;
        case ValueTag::Fn: {
            if (src.object->is_closure) return start_closure(cp, src, dst, steps, err);
            const FnObj* fn = src.fn_obj();
            if (!fn) break;
            std::shared_ptr<FnObj> copy = copy_function(cp, *fn, err);
            if (!copy) return false;
            dst = make_object_value(ValueTag::Fn, copy);
            return true;
        }
        case ValueTag::Capability: {
            const auto* from = static_cast<const CapObj*>(src.object.get());
            auto to = std::make_shared<CapObj>();
            to->id = from->id;
            to->resource = from->resource;
            to->rights = from->rights;
            to->expiry = from->expiry;
            to->parent = from->parent;
            to->holder = from->holder;
            cp.objects.emplace(from, to);
            dst = make_object_value(ValueTag::Capability, to);
            return true;
        }
        case ValueTag::Frame: {
            const auto* from = static_cast<const FrameObj*>(src.object.get());
            auto to = std::make_shared<FrameObj>();
            to->id = from->id;
            to->generation = from->generation;
            to->publisher = from->publisher;
            to->timestamp = from->timestamp;
            cp.objects.emplace(from, to);
            dst = make_object_value(ValueTag::Frame, to);
            steps.push_back({from->payload, &to->payload});
            return true;
        }
        case ValueTag::Method: {
            const BoundMethodObj* from = src.method_obj();
            auto to = std::make_shared<BoundMethodObj>();
            to->name = from->name;
            to->min_args = from->min_args;
            to->max_args = from->max_args;
            to->fn = from->fn;
            cp.objects.emplace(from, to);
            dst = make_object_value(ValueTag::Method, to);
            steps.push_back({from->receiver, &to->receiver});
            return true;
        }
        case ValueTag::Bytes: {
            const BytesObj* from = src.bytes_obj();
            auto to = std::make_shared<BytesObj>(from->data);
            cp.objects.emplace(from, to);
            dst = make_object_value(ValueTag::Bytes, to);
            return true;
        }
        case ValueTag::Tensor: {
            const WorkerHooks& hooks = worker_hooks();
            if (!hooks.copy_tensor) break;
            // A false answer without a reason: the object is not the
            // library's own, so it is refused like any other kind.
            if (!hooks.copy_tensor(src, dst, err)) {
                if (err.empty()) break;
                return false;
            }
            cp.objects.emplace(src.object.get(), dst.object);
            return true;
        }
        default: break;
    }
    err = refused(nullptr, type_name(src.tag), nullptr);
    return false;
}

}  // namespace

bool copy_to_worker(WorkerCopy& cp, const Value& src, Value& dst, std::string& err) {
    CopySteps steps;
    if (!copy_step(cp, src, dst, steps, err)) return false;
    while (!steps.empty()) {
        CopyStep step = std::move(steps.back());
        steps.pop_back();
        if (!step.dst) {
            if (holds_container(step.src)) cp.target->track_object(step.src.object);
            continue;
        }
        if (!copy_step(cp, step.src, *step.dst, steps, err)) return false;
    }
    return true;
}

std::shared_ptr<FnObj> copy_function(WorkerCopy& cp, const FnObj& from, std::string& err) {
    auto seen = cp.objects.find(&from);
    if (seen != cp.objects.end()) return std::static_pointer_cast<FnObj>(seen->second);
    auto to = std::make_shared<FnObj>();
    cp.objects.emplace(&from, to);
    to->name = from.name;
    to->source_name = from.source_name;
    to->param_count = from.param_count;
    to->slot_count = from.slot_count;
    from.read_positions();
    from.read_constants();
    to->code = from.code;
    to->lines = from.lines;
    to->upvalue_is_local = from.upvalue_is_local;
    to->upvalue_index = from.upvalue_index;
    to->constants.resize(from.constants.size());
    for (size_t i = 0; i < from.constants.size(); ++i) {
        if (!copy_to_worker(cp, from.constants[i], to->constants[i], err)) return nullptr;
        // Strings are shared, not copied, and every lane running this code
        // takes references to its string constants on every use.
        if (to->constants[i].tag == ValueTag::String)
            to->constants[i] = counted_apart(to->constants[i]);
    }
    const auto& code = from.code;
    for (size_t p = 0; p < code.size();) {
        const uint8_t op = code[p];
        if ((op == static_cast<uint8_t>(Opcode::GETGLOBAL) ||
             op == static_cast<uint8_t>(Opcode::SETGLOBAL)) &&
            p + 2 < code.size()) {
            uint16_t k = read_u16(code, p + 1);
            if (k < from.constants.size() && from.constants[k].tag == ValueTag::String) {
                const std::string& name = from.constants[k].as_string();
                if (cp.seen.insert(name).second) cp.pending.push_back(name);
            }
        }
        size_t len = from.instruction_length(p);
        p += len == 0 ? 1 : len;
    }
    return to;
}

bool copy_pending_globals(WorkerCopy& cp, std::string& err) {
    while (!cp.pending.empty()) {
        std::string name = std::move(cp.pending.back());
        cp.pending.pop_back();
        if (cp.target->get_global(name)) continue;
        const Value* v = cp.source->get_global(name);
        if (!v) continue;
        Value copy;
        if (!copy_to_worker(cp, *v, copy, err)) {
            err += " (the global '" + name + "')";
            return false;
        }
        cp.target->set_global(name, std::move(copy));
    }
    return true;
}

bool copy_value_over(WorkerCopy& cp, const Value& src, Value& dst, std::string& err) {
    return copy_to_worker(cp, src, dst, err) && copy_pending_globals(cp, err);
}

bool check_worker_panes(Vm& worker, std::string& err) {
    const WorkerHooks& hooks = worker_hooks();
    if (!hooks.shown_pane_count || hooks.shown_pane_count(worker) == 0) return true;
    if (hooks.drop_panes) hooks.drop_panes(worker);
    err = "a worker (parallel_map, spawn) cannot show a pane; make panes in the program itself";
    return false;
}

int64_t panes_version_before_worker() {
    const WorkerHooks& hooks = worker_hooks();
    return hooks.pane_list_version ? hooks.pane_list_version() : -1;
}

bool check_worker_panes(Vm& worker, int64_t version_before, std::string& err) {
    const WorkerHooks& hooks = worker_hooks();
    if (version_before >= 0 && hooks.pane_list_version && hooks.pane_list_version() == version_before)
        return true;
    return check_worker_panes(worker, err);
}

WorkerCall::~WorkerCall() {
    // The values may refer to objects of the worker; drop them first.
    fn = Value{};
    args.clear();
    worker.reset();
}

void WorkerCall::run() {
    if (!worker) return;
    error.clear();
    result = worker->call(fn, args, error);
    if (error.empty()) check_worker_panes(*worker, error);
    if (!error.empty()) result = Value{};
    fn = Value{};
    args.clear();
    worker.reset();
}

WorkerCall* make_worker_call(Vm& parent, const Value& fn, std::vector<Value> args,
                             std::string& err) {
    auto call = std::make_unique<WorkerCall>();
    call->worker = make_worker_vm(parent, &call->lines);
    WorkerCopy cp(parent, *call->worker);
    if (!copy_value_over(cp, fn, call->fn, err)) return nullptr;
    // The arguments are copied too: the call runs on another thread while
    // the parent may go on using the originals.
    call->args.resize(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        if (!copy_value_over(cp, args[i], call->args[i], err)) return nullptr;
    }
    return call.release();
}

}  // namespace ovex::userland::velth
