// Calls from bytecode (invoke) and from native code (call), arity rules and
// the re-entry points machine code uses.
#include <algorithm>
#include <exception>
#include <new>

#include "core/vm/native_call.h"
#include "core/vm/vm.h"

namespace ovex::userland::velth {

namespace {

std::string accepted_count(int64_t min_args, int64_t max_args) {
    if (max_args == min_args) return std::to_string(min_args);
    if (max_args < 0) return std::to_string(min_args) + "-any";
    return std::to_string(min_args) + "-" + std::to_string(max_args);
}

std::string arity_error(const std::string& name, int64_t min_args, int64_t max_args, size_t n) {
    return name + "() takes " + accepted_count(min_args, max_args) + " argument(s), got " +
           std::to_string(n);
}

bool accepts(int64_t min_args, int64_t max_args, size_t n) {
    return static_cast<int64_t>(n) >= min_args &&
           (max_args < 0 || static_cast<int64_t>(n) <= max_args);
}

std::string not_callable(const Value& v) {
    return std::string("cannot call a ") + type_name(v.tag) +
           " -- only a function or a native is callable";
}

template <class Fn>
void guarded(Value& result, std::string& err, const std::string& name, Fn&& fn) {
    try {
        fn();
    } catch (...) {
        result = Value{};
        builtin_threw(name, err);
    }
}

void call_bound_method(Value& result, BoundMethodObj& method, Vm& vm, std::vector<Value>& args,
                       std::string& err) {
    guarded(result, err, "method", [&] { result = method.fn(vm, method, args, err); });
}

// Machine code uses the Windows x64 convention on every system.
using JitEntry = uint64_t(__attribute__((ms_abi)) *)(JitContext* context, uint64_t base);

}  // namespace

ClosureObj* Value::as_closure(std::shared_ptr<ClosureObj>& keep) const {
    if (tag != ValueTag::Fn || !object) return nullptr;
    if (object->is_closure) return static_cast<ClosureObj*>(object.get());
    keep = std::make_shared<ClosureObj>();
    keep->function = std::static_pointer_cast<FnObj>(object);
    return keep.get();
}

namespace {

// The native and bound-method halves of Vm::invoke and Vm::call, and the
// error paths, live out of line: script calls made through builtins nest
// the interpreter on the native stack, and each level should cost little.

[[gnu::noinline]] bool invoke_native(Vm& vm, uint64_t callee, uint8_t n, int32_t line,
                                     int32_t column) {
    NativeObj* nat = vm.state->stack[callee].native_obj();
    if (!native_accepts(*nat, n)) {
        vm.record_error(arity_error(nat->name, nat->min_args, nat->max_args, n), line, column);
        return false;
    }
    return run_native(vm, *nat, callee, n, line, column);
}

[[gnu::noinline]] bool invoke_method(Vm& vm, uint64_t callee, uint8_t n, int32_t line,
                                     int32_t column) {
    auto& st = vm.state->stack;
    BoundMethodObj* m = st[callee].method_obj();
    if (!accepts(m->min_args, m->max_args, n)) {
        vm.record_error(arity_error(m->name, m->min_args, m->max_args, n), line, column);
        return false;
    }
    std::shared_ptr<Obj> hold = st[callee].object;
    std::vector<Value> args(st.begin() + static_cast<std::ptrdiff_t>(callee + 1), st.end());
    std::string err;
    Value result;
    call_bound_method(result, *m, vm, args, err);
    st.resize(callee);
    if (!err.empty()) {
        vm.record_error(std::move(err), line, column);
        return false;
    }
    st.push_back(std::move(result));
    return true;
}

[[gnu::noinline]] std::string fn_arity_error(const FnObj& fn, size_t n) {
    return fn.name + "() takes " + std::to_string(fn.param_count) + " argument(s), got " +
           std::to_string(n);
}

[[gnu::noinline]] void record_fn_error(Vm& vm, std::string msg, int32_t line, int32_t column) {
    vm.record_error(std::move(msg), line, column);
}

[[gnu::noinline]] Value call_native_value(Vm& vm, NativeObj& nat, const Value& v,
                                          const std::vector<Value>& args, std::string& err) {
    if (!accepts(nat.min_args, nat.max_args, args.size())) {
        err = arity_error(nat.name, nat.min_args, nat.max_args, args.size());
        return Value{};
    }
    std::shared_ptr<Obj> hold = v.object;
    std::vector<Value> copy = args;
    Value result;
    call_native(result, nat, vm, copy, err);
    return result;
}

[[gnu::noinline]] Value call_method_value(Vm& vm, BoundMethodObj& m, const Value& v,
                                          const std::vector<Value>& args, std::string& err) {
    if (!accepts(m.min_args, m.max_args, args.size())) {
        err = m.name + "() takes " + std::to_string(m.min_args) + " argument(s), got " +
              std::to_string(args.size());
        return Value{};
    }
    std::shared_ptr<Obj> hold = v.object;
    std::vector<Value> copy = args;
    Value result;
    call_bound_method(result, m, vm, copy, err);
    return result;
}

// After a failed script call: the error text, where it lies (line, column,
// source and the frames the call is about to unwind, for the builtin that
// made the call to report) and the location of the failing function.
[[gnu::noinline]] void note_call_failure(Vm& vm, size_t depth, std::string& err) {
    VmState& S = *vm.state;
    err = S.error_message;
    if (err.empty()) err = "stopped";
    vm.last_error_line = S.error_line;
    vm.last_error_column = S.error_column;
    vm.last_error_trace = std::move(S.error_trace);
    vm.error_location.clear();
    if (S.frames.size() > depth) {
        const CallFrame& f = S.frames.back();
        if (!vm.last_error_trace) {
            // The error lies in this frame: what its record left out comes
            // from the frame's own position.
            vm.last_error_trace = std::make_unique<UnwoundFrames>();
            const size_t at = f.pc > 0 ? f.pc - 1 : 0;
            if (f.body) {
                if (vm.last_error_line < 1) vm.last_error_line = static_cast<int>(f.body->line_at(at));
                if (vm.last_error_column == 0) vm.last_error_column = static_cast<int>(f.body->column_at(at));
                vm.last_error_trace->source = f.body->source_name;
            }
        }
        for (size_t i = S.frames.size(); i-- > depth;)
            vm.last_error_trace->lines.push_back(traceback_line(S.frames[i]));
        std::string name = f.body ? f.body->name : std::string();
        if (name.empty()) name = "<fn>";
        int L = S.error_line;
        if (L < 1 && f.body) L = static_cast<int>(f.body->line_at(f.pc > 0 ? f.pc - 1 : 0));
        if (L > 0) name.append(" (line ").append(std::to_string(L)).append(")");
        vm.error_location = std::move(name);
    }
}

// Out of line: a call that neither finds nor leaves a trace only tests for one.
[[gnu::noinline, gnu::cold]] void put_back_trace(VmState& S, UnwoundFrames* trace) { S.error_trace.reset(trace); }
[[gnu::noinline, gnu::cold]] void drop_trace(std::unique_ptr<UnwoundFrames>& trace) { trace.reset(); }

}  // namespace

namespace {
// Where the outermost Vm call of this thread keeps its locals. Entering a
// Vm from another costs far more machine stack than a script frame (a
// sanitizer build, several times more), so such entries also stop once
// this much of the stack lies between them and the outermost call: less
// than any thread here is given (2 MB is the Windows toolchain's default).
thread_local uintptr_t t_stack_origin = 0;
constexpr uintptr_t kNestedVmStackBudget = 1u << 20;
}  // namespace

ThreadFrames::ThreadFrames(Vm& vm) : state_(vm.state.get()), saved_(vm.state->frame_limit) {
    Vm* outer = current_vm();
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (!outer) {
        if (t_stack_origin == 0) {
            t_stack_origin = here;
            owns_origin_ = true;
        }
        return;
    }
    if (outer == &vm) return;
    const VmState& O = *outer->state;
    uint64_t used = O.frames.size() + (kMaxCallDepth - O.frame_limit);
    state_->frame_limit = used >= kMaxCallDepth ? 0 : kMaxCallDepth - used;
    if (t_stack_origin > here && t_stack_origin - here > kNestedVmStackBudget) state_->frame_limit = 0;
}

ThreadFrames::~ThreadFrames() {
    state_->frame_limit = saved_;
    if (owns_origin_) t_stack_origin = 0;
}

bool Vm::invoke(uint64_t callee, uint8_t n, int32_t line, int32_t column) {
    VmState& S = *state;
    const Value& v = S.stack[callee];
    if (v.object) {
        switch (v.tag) {
            case ValueTag::Native: return invoke_native(*this, callee, n, line, column);
            case ValueTag::Method: return invoke_method(*this, callee, n, line, column);
            case ValueTag::Fn: {
                std::shared_ptr<ClosureObj> keep;
                ClosureObj* c = v.as_closure(keep);
                if (!c->function) break;
                FnObj* fn = c->function.get();
                if (n != fn->param_count) {
                    record_fn_error(*this, fn_arity_error(*fn, n), line, column);
                    return false;
                }
                if (S.frames.size() >= S.frame_limit) {
                    record_fn_error(*this, "call depth exceeded (runaway recursion?)", line, column);
                    return false;
                }
                S.frames.push_back(CallFrame{c, 0, callee, std::move(keep), fn});
                if (use_jit()) {
                    if (void* code = fn->jit_code()) return run_jit(code, callee);
                }
                return true;
            }
            default: break;
        }
    }
    record_fn_error(*this, not_callable(v), line, column);
    return false;
}

Value Vm::call(const Value& v, const std::vector<Value>& args, std::string& err) {
    VmState& S = *state;
    if (v.object && v.tag == ValueTag::Native)
        return call_native_value(*this, *v.native_obj(), v, args, err);
    if (v.object && v.tag == ValueTag::Method)
        return call_method_value(*this, *v.method_obj(), v, args, err);
    std::shared_ptr<ClosureObj> keep;
    ClosureObj* c = v.as_closure(keep);
    if (!c || !c->function) {
        err = not_callable(v);
        return Value{};
    }
    FnObj* fn = c->function.get();
    if (args.size() != fn->param_count) {
        err = fn_arity_error(*fn, args.size());
        return Value{};
    }
    ThreadFrames on_thread(*this);
    if (S.frames.size() >= S.frame_limit) {
        err = "call depth exceeded (runaway recursion?)";
        return Value{};
    }
    const size_t D = S.frames.size();
    const uint64_t s = S.stack.size();
    S.stack.push_back(v);
    for (const auto& a : args) S.stack.push_back(a);
    S.frames.push_back(CallFrame{c, 0, s, std::move(keep), fn});

    // The caller's error record is set aside for the call and put back on
    // every way out.
    struct Saved {
        Vm& vm;
        VmState& S;
        size_t D;
        uint64_t s;
        std::string msg;
        int line, column;
        UnwoundFrames* trace;
        ~Saved() {
            vm.close_upvalues(s);
            while (S.frames.size() > D) S.frames.pop_back();
            if (S.stack.size() > s) S.stack.resize(s);
            S.error_message = std::move(msg);
            S.error_line = line;
            S.error_column = column;
            if (trace || S.error_trace) [[unlikely]]
                put_back_trace(S, trace);
            --S.call_nesting;
        }
    } saved{*this, S, D, s, std::move(S.error_message), S.error_line, S.error_column, S.error_trace.release()};
    S.error_message.clear();
    S.error_line = 0;
    S.error_column = 0;
    ++S.call_nesting;

    void* code = use_jit() ? fn->jit_code() : nullptr;
    bool ok = code ? run_jit(code, s) : execute(D, false);
    if (!ok || !S.error_message.empty()) {
        note_call_failure(*this, D, err);
        return Value{};
    }
    last_error_line = 0;
    if (last_error_trace) [[unlikely]]
        drop_trace(last_error_trace);
    Value result;
    // Normally the callee's RET left its value just above the caller's
    // stack; a HALT inside it leaves its frames, which `saved` removes.
    if (S.stack.size() > s) result = std::move(S.stack.back());
    return result;
}

bool Vm::run_jit(void* code, uint64_t base) {
    struct CurrentVm {
        Vm* saved;
        explicit CurrentVm(Vm* vm) : saved(exchange_current_vm(vm)) {}
        ~CurrentVm() { exchange_current_vm(saved); }
    } current_guard(this);
    VmState& S = *state;
    // Machine code pushes frames only below this limit and leaves the rest
    // to invoke, so capping it by the frame list's capacity (which never
    // shrinks) spares it a second compare per call.
    const uint64_t frame_room = std::min<uint64_t>(S.frame_limit, S.frames.capacity());
    S.jit_context = JitContext{this,      &S,       &step_count,        &step_limit,
                               &S.frames, &S.open_upvalues, S.id,
                               frame_room * sizeof(CallFrame)};
    auto entry = reinterpret_cast<JitEntry>(code);
    uint64_t r = entry(&S.jit_context, base);
    return r != 0 && S.error_message.empty();
}

bool Vm::step_one(uint64_t pos) {
    if (state->frames.empty()) return false;
    state->frames.back().pc = pos;
    return execute(0, true);
}

bool Vm::jit_call(uint64_t pos) {
    VmState& S = *state;
    CallFrame& f = S.frames.back();
    FnObj* fn = f.body;
    f.pc = pos + 2;
    uint8_t n = pos + 1 < fn->code.size() ? fn->code[pos + 1] : 0;
    bool ok = invoke(S.stack.size() - 1 - n, n, static_cast<int32_t>(fn->line_at(pos)),
                     static_cast<int32_t>(fn->column_at(pos)));
    return ok && S.error_message.empty();
}

bool Vm::jit_get_global(uint64_t pos) {
    VmState& S = *state;
    CallFrame& f = S.frames.back();
    FnObj* fn = f.body;
    uint16_t k = pos + 2 < fn->code.size() ? read_u16(fn->code, pos + 1) : 0;
    Value* g = fn->global_slot(k, S.global_cache_key, S.globals, S.inherited.get());
    if (!g) {
        f.pc = pos + 3;
        std::string name = k < fn->constants.size() ? fn->constants[k].as_string() : std::string();
        record_error("'" + name + "' is not defined", static_cast<int>(fn->line_at(pos)),
                     static_cast<int>(fn->column_at(pos)));
        return false;
    }
    S.stack.push_back(*g);
    return true;
}

bool Vm::jit_return() {
    VmState& S = *state;
    Value v = std::move(S.stack.back());
    S.stack.pop_back();
    uint64_t base = S.frames.back().base;
    close_upvalues(base);
    if (S.stack.size() > base) S.stack.resize(base);
    S.frames.pop_back();
    S.stack.push_back(std::move(v));
    return true;
}

}  // namespace ovex::userland::velth
