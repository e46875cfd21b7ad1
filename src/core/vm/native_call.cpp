#include "core/vm/native_call.h"

#include <exception>
#include <new>

namespace ovex::userland::velth {

namespace {

// The record of nesting depth d, made the first time that depth is reached
// (records never move, so a builtin's argument list stays put while it runs
// script code that calls builtins of its own).
[[gnu::noinline]] void add_record(VmState& S) {
    NativeArgs& rec = S.native_arg_records.emplace_back();
    rec.args.reserve(8);
    S.native_args.push_back(&rec);
}

}  // namespace

[[gnu::noinline, gnu::cold]] void builtin_threw(const std::string& name, std::string& err) {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        err = name + "(): out of memory for what it was asked to make";
    } catch (const std::exception& e) {
        err = name + "(): " + e.what();
    } catch (...) {
        err = name + "(): failed";
    }
}

namespace {

[[gnu::always_inline]] inline Value call_guarded(Vm& vm, NativeObj& nat, NativeArgs& rec) {
    try {
        return nat.fn(vm, rec.args, rec.err);
    } catch (...) {
        builtin_threw(nat.name, rec.err);
        return Value{};
    }
}

[[gnu::always_inline]] inline Value call_guarded_in_place(Vm& vm, NativeObj& nat, Value* args, uint8_t n,
                                                         std::string& err) {
    try {
        return nat.in_place(vm, args, n, err);
    } catch (...) {
        builtin_threw(nat.name, err);
        return Value{};
    }
}

[[gnu::noinline, gnu::cold]] bool builtin_failed(Vm& vm, NativeArgs& rec, int32_t line, int32_t column) {
    std::string msg = std::move(rec.err);
    rec.err.clear();
    // A failure of a script function it called lies where that function
    // failed, with the frames the call unwound.
    const bool inside_callback = vm.last_error_line >= 1;
    vm.record_error(std::move(msg), inside_callback ? vm.last_error_line : line,
                    inside_callback ? vm.last_error_column : column);
    VmState& S = *vm.state;
    if (inside_callback) S.error_trace = std::move(vm.last_error_trace);
    else S.error_trace.reset();
    vm.last_error_line = 0;
    vm.last_error_column = 0;
    vm.last_error_trace.reset();
    return false;
}

// Where a failure is recorded: a position given, or a CALL's offset looked
// up only then.
struct GivenPosition {
    int32_t line, column;
    int32_t line_of() const { return line; }
    int32_t column_of() const { return column; }
};
struct CallPosition {
    const FnObj& fn;
    uint32_t pos;
    int32_t line_of() const { return static_cast<int32_t>(fn.line_at(pos)); }
    int32_t column_of() const { return static_cast<int32_t>(fn.column_at(pos)); }
};

template <class Where>
[[gnu::always_inline]] inline bool run(Vm& vm, NativeObj& nat, uint64_t callee, uint8_t n, Where where) {
    VmState& S = *vm.state;
    ValueStack& st = S.stack;
    const uint64_t d = S.native_depth;
    if (S.native_args.size() <= d) [[unlikely]]
        add_record(S);
    NativeArgs& rec = *S.native_args[d];
    vm.last_error_line = 0;
    Value* from = st.data() + callee + 1;
    if (nat.in_place) {
        // It takes its arguments where they lie and runs no script code, so
        // neither the record's list nor the nesting depth is needed. They go
        // in the order the list would drop them.
        Value result = call_guarded_in_place(vm, nat, from, n, rec.err);
        for (uint8_t i = 0; i < n; ++i) from[i].object.reset();
        st.drop_numbers(n);
        if (!rec.err.empty()) [[unlikely]] {
            st.pop_back();
            return builtin_failed(vm, rec, where.line_of(), where.column_of());
        }
        st[callee] = std::move(result);
        return true;
    }
    // The arguments move: their stack places hold no object afterwards. The
    // callee slot keeps the builtin alive until the result replaces it.
    for (uint8_t i = 0; i < n; ++i) rec.args.push_back(std::move(from[i]));
    S.native_depth = d + 1;
    Value result = call_guarded(vm, nat, rec);
    S.native_depth = d;
    rec.args.clear();
    // A builtin leaves the stack as it found it (one that calls script code
    // may have moved it), so this drops n emptied places.
    Value* keep = st.data() + callee + 1;
    while (st.end() > keep) st.pop_back();
    if (!rec.err.empty()) [[unlikely]] {
        st.pop_back();
        return builtin_failed(vm, rec, where.line_of(), where.column_of());
    }
    st[callee] = std::move(result);
    return true;
}

}  // namespace

bool run_native(Vm& vm, NativeObj& nat, uint64_t callee, uint8_t n, int32_t line, int32_t column) {
    return run(vm, nat, callee, n, GivenPosition{line, column});
}

bool run_native_at(Vm& vm, NativeObj& nat, uint64_t callee, uint8_t n, const FnObj& fn, uint32_t pos) {
    return run(vm, nat, callee, n, CallPosition{fn, pos});
}

}  // namespace ovex::userland::velth
