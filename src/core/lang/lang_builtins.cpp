#include "core/lang/lang_builtins.h"

#include <cstdio>
#include <cstdlib>

#include "core/lang/builtin_args.h"
#include "core/lang/objects.h"
#include "core/value/large_growth.h"
#include "core/parallel/tasks.h"
#include "core/vm/vm.h"
#include "core/decimal/decimal.h"
#include "hal/console_text.h"
#include "hal/startup_code.h"

namespace ovex::userland::velth {

namespace {

Value bi_try_call(Vm& vm, std::vector<Value>& args, std::string&) {
    std::vector<Value> call_args;
    if (args.size() == 2 && args[1].tag == ValueTag::List) {
        call_args = args[1].as_list();
    } else {
        call_args.assign(args.begin() + 1, args.end());
    }
    // A native that fails directly leaves no location of its own; clearing
    // it first keeps an older failure's location out of this result.
    vm.error_location.clear();
    std::string err;
    Value result = vm.call(args[0], call_args, err);
    auto m = new_map();
    if (err.empty()) {
        m->set("ok", make_bool(true));
        m->set("value", std::move(result));
    } else {
        m->set("ok", make_bool(false));
        m->set("error", make_string(err));
        m->set("where", vm.error_location.empty() ? Value{} : make_string(vm.error_location));
    }
    bool holds_container = err.empty() && m->find("value")->is_container();
    Value out = make_map_value(std::move(m));
    if (holds_container) vm.track_object(out.object);
    return out;
}

Value bi_error(Vm&, std::vector<Value>& args, std::string& err) {
    err = args.empty() ? std::string("error") : args[0].to_text();
    // An empty message would read as success; raise the plain text instead.
    if (err.empty()) err = "error";
    return Value{};
}

[[noreturn]] void end_process(Vm& vm, int status) {
    // Tasks this Vm spawned run on pool threads; they finish before the
    // process's teardown starts under them.
    if (vm.task_set) vm.task_set->finish_all();
    if (vm.capture_list) {
        for (const auto& line : *vm.capture_list) {
            hal::write_console_text(stdout, line + "\n");
        }
        vm.capture_list->clear();
    }
    std::fflush(stdout);
    std::exit(status);
}

Value bi_exit(Vm& vm, std::vector<Value>& args, std::string& err) {
    // A worker runs beside other threads of the program; ending the process
    // from it would pull their Vms away mid-instruction. It fails the
    // worker's call instead, and the program decides.
    if (vm.is_worker) {
        err = "exit(): a worker (parallel_map, spawn) cannot end the program; return from the "
              "function instead";
        return Value{};
    }
    int status = 0;
    if (!args.empty()) {
        if (args[0].tag == ValueTag::String) {
            vm.print_line(args[0].as_string());
        } else {
            status = static_cast<int>(args[0].to_int());
        }
    }
    end_process(vm, status);
}

Value bi_velth_defer(Vm&, std::vector<Value>& args, std::string& err) {
    ListObj* list = args[0].list_obj();
    if (!list) {
        err = "__velth_defer() is what `defer` compiles to; it is not called directly";
        return Value{};
    }
    list->items.push_back(args[1]);
    return Value{};
}

Value bi_velth_run_deferred(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (args[1].tag != ValueTag::List || !args[1].object) {
        err = "__velth_run_deferred() is what `defer` compiles to; it is not called directly";
        return Value{};
    }
    Value hold = args[1];
    ListObj* list = hold.list_obj();
    std::string body_err;
    Value result = vm.call(args[0], {}, body_err);
    std::string deferred_err;
    // Cleanups run from the last to the first, each exactly once. Entries a
    // cleanup appends run right after it, again last first.
    struct Span {
        size_t begin, next;
    };
    std::vector<Span> spans{{0, list->items.size()}};
    size_t known = list->items.size();
    while (!spans.empty()) {
        Span& span = spans.back();
        if (span.next == span.begin) {
            spans.pop_back();
            continue;
        }
        size_t i = --span.next;
        if (i < list->items.size()) {
            Value fn = list->items[i];
            std::string e;
            vm.call(fn, {}, e);
            if (!e.empty() && deferred_err.empty()) deferred_err = "in a deferred cleanup: " + e;
        }
        if (list->items.size() > known) {
            spans.push_back({known, list->items.size()});
            known = list->items.size();
        } else if (list->items.size() < known) {
            known = list->items.size();
        }
    }
    if (!body_err.empty()) {
        err = std::move(body_err);
        return Value{};
    }
    if (!deferred_err.empty()) {
        err = std::move(deferred_err);
        return Value{};
    }
    return result;
}

Value bi_assert(Vm&, std::vector<Value>& args, std::string& err) {
    if (truthy(args[0])) return args[0];
    err = args.size() > 1 ? "assertion failed: " + args[1].to_text() : "assertion failed";
    return Value{};
}

Value bi_assert_eq(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].equals(args[1])) return make_bool(true);
    std::string got = args[0].repr(), expected = args[1].repr();
    if (args.size() > 2 && args[2].tag == ValueTag::String) {
        err = args[2].as_string() + " (got " + got + ", expected " + expected + ")";
    } else {
        err = "assert_eq failed: got " + got + ", expected " + expected;
    }
    return Value{};
}

Value bi_assert_ne(Vm&, std::vector<Value>& args, std::string& err) {
    if (!args[0].equals(args[1])) return make_bool(true);
    std::string a = args[0].repr();
    if (args.size() > 2 && args[2].tag == ValueTag::String) {
        err = args[2].as_string() + " (values are equal: " + a + ")";
    } else {
        err = "assert_ne failed: values are equal (" + a + ")";
    }
    return Value{};
}

Value bi_assert_true(Vm&, std::vector<Value>& args, std::string& err) {
    if (truthy(args[0])) return make_bool(true);
    err = args.size() > 1 && args[1].tag == ValueTag::String
              ? args[1].as_string()
              : std::string("assert_true failed: condition is not true");
    return Value{};
}

Value bi_assert_false(Vm&, std::vector<Value>& args, std::string& err) {
    if (!truthy(args[0])) return make_bool(true);
    err = args.size() > 1 && args[1].tag == ValueTag::String
              ? args[1].as_string()
              : std::string("assert_false failed: condition is not false");
    return Value{};
}

Value bi_type(Vm& vm, std::vector<Value>& args, std::string&) {
    if (vm.type_name_cache.empty()) {
        vm.type_name_cache.reserve(19);
        for (uint8_t t = 0; t < 19; ++t) vm.type_name_cache.push_back(make_string(type_name(t)));
    }
    uint8_t tag = static_cast<uint8_t>(args[0].tag);
    if (tag < vm.type_name_cache.size()) return vm.type_name_cache[tag];
    return make_string(type_name(tag));
}

Value bi_repr(Vm&, std::vector<Value>& args, std::string&) { return make_string(args[0].repr()); }

// Called from bytecode with its argument in place.
Value str_in_place(Vm&, Value* args, size_t, std::string&) {
    const Value& v = args[0];
    // The argument is dropped after the call: moving spares a count.
    if (v.tag == ValueTag::String) return std::move(args[0]);
    // Numbers are the common case: their text directly, as to_text gives it.
    if (v.tag == ValueTag::Int || v.tag == ValueTag::Real) return make_string(number_text(v));
    if (v.tag == ValueTag::Bytes) {
        const auto& d = v.as_bytes();
        return make_string(std::string(d.begin(), d.end()));
    }
    return make_string(v.to_text());
}

// The "ok" entry of a result map, or null.
const Value* ok_entry(const Value& v) {
    MapObj* m = v.map_obj();
    return m ? m->find("ok") : nullptr;
}

Value bi_is_ok(Vm&, std::vector<Value>& args, std::string&) {
    const Value* ok = ok_entry(args[0]);
    return make_bool(ok && truthy(*ok));
}

Value bi_is_err(Vm&, std::vector<Value>& args, std::string&) {
    const Value* ok = ok_entry(args[0]);
    return make_bool(ok && !truthy(*ok));
}

Value bi_is_main(Vm& vm, std::vector<Value>&, std::string&) {
    return make_bool(vm.import_depth == 0);
}

Value bi_is_stopping(Vm& vm, std::vector<Value>&, std::string&) {
    return make_bool(vm.stop_flag && *vm.stop_flag != 0);
}

Value bi_debugger(Vm& vm, std::vector<Value>&, std::string&) {
    if (vm.debug_state.debugger_hook) {
        vm.debug_state.debug_mode = 1;
        vm.debug_state.pause_request = 1;
    }
    return Value{};
}

// True when `f` is the builtin registered under `name` (by its function).
bool is_builtin(Vm& vm, const Value& f, const char* name) {
    NativeObj* n = f.native_obj();
    if (!n) return false;
    Value* reg = vm.get_global(std::string("__native::") + name);
    NativeObj* r = reg ? reg->native_obj() : nullptr;
    return r && r->fn == n->fn;
}

Value bi_div_then(Vm& vm, std::vector<Value>& args, std::string& err) {
    const Value& f = args[0];
    const Value& a = args[1];
    const Value& b = args[2];
    if (both_int(a, b) && b.payload.i != 0 && !(a.payload.i == INT64_MIN && b.payload.i == -1)) {
        int64_t x = a.payload.i, y = b.payload.i;
        if (is_builtin(vm, f, "int")) return make_int(x / y);
        if (is_builtin(vm, f, "floor")) {
            int64_t q = x / y;
            if ((x % y != 0) && ((x < 0) != (y < 0))) --q;
            return make_int(q);
        }
    }
    Value quotient;
    if (!divide_values(a, b, quotient, err)) return Value{};
    return vm.call(f, {quotient}, err);
}

Value bi_iter_chars(Vm& vm, std::vector<Value>& args, std::string& err) {
    const Value& f = args[0];
    const Value& x = args[1];
    if (x.tag == ValueTag::String && is_builtin(vm, f, "chars")) {
        Value out = x;
        if (!out.object) out = make_string(std::string());
        out.payload.u = 1;
        return out;
    }
    return vm.call(f, {x}, err);
}

// A range bound as an int: reals truncate, decimals are made whole.
bool bound_of(const Value& v, int64_t& out, std::string& err) {
    if (!v.is_number()) {
        err = std::string("range() wants a number, got a ") + type_name(v.tag);
        return false;
    }
    out = v.to_int();
    return true;
}

Value bi_range_bound(Vm&, std::vector<Value>& args, std::string& err) {
    int64_t v;
    if (!bound_of(args[0], v, err)) return Value{};
    return make_int(v);
}

Value bi_range(Vm&, std::vector<Value>& args, std::string& err) {
    int64_t start = 0, stop = 0, step = 1;
    if (args.size() == 1) {
        if (!bound_of(args[0], stop, err)) return Value{};
    } else {
        if (!bound_of(args[0], start, err) || !bound_of(args[1], stop, err)) return Value{};
        if (args.size() > 2 && !bound_of(args[2], step, err)) return Value{};
    }
    if (step == 0) {
        err = "range() step cannot be zero";
        return Value{};
    }
    __int128 span = static_cast<__int128>(stop) - start;
    __int128 count = 0;
    if (step > 0 && span > 0) count = (span + step - 1) / step;
    if (step < 0 && span < 0) count = (-span + (-static_cast<__int128>(step)) - 1) / -static_cast<__int128>(step);
    if (count > 10000000) {
        err = "range() of " + std::to_string(static_cast<long long>(count)) + " is too large";
        return Value{};
    }
    std::vector<Value> items;
    items.reserve(static_cast<size_t>(count));
    __int128 v = start;
    for (__int128 i = 0; i < count; ++i, v += step) items.push_back(make_int(static_cast<int64_t>(v)));
    return make_list(std::move(items));
}

Value bi_alloc_count(Vm&, std::vector<Value>&, std::string&) {
    return make_int(static_cast<int64_t>(thread_alloc_counts().first));
}

Value bi_gc(Vm& vm, std::vector<Value>&, std::string&) {
    return make_int(static_cast<int64_t>(vm.collect_garbage()));
}

Value bi_mem_stats(Vm& vm, std::vector<Value>& args, std::string&) {
    Value out = !args.empty() && args[0].map_obj() ? args[0] : make_map_value();
    MapObj* m = out.map_obj();
    auto counts = thread_alloc_counts();
    GcStats s = vm.gc_stats();
    auto i = [](uint64_t v) { return make_int(static_cast<int64_t>(v)); };
    m->set("allocs", i(counts.first));
    m->set("alloc_bytes", i(counts.second));
    m->set("gc_young_runs", i(s.young_runs));
    m->set("gc_full_runs", i(s.full_runs));
    m->set("gc_young_last_ms", make_real(s.young_last_ms));
    m->set("gc_young_max_ms", make_real(s.young_max_ms));
    m->set("gc_full_last_ms", make_real(s.full_last_ms));
    m->set("gc_full_max_ms", make_real(s.full_max_ms));
    m->set("gc_collected", i(s.collected));
    m->set("tracked_young", i(s.tracked_young));
    m->set("tracked_old", i(s.tracked_old));
    return out;
}

}  // namespace

VELTH_STARTUP_CODE void register_language_builtins(Vm& vm) {
    vm.register_native("try_call", 1, -1, bi_try_call);
    vm.register_native("pcall", 1, -1, bi_try_call);
    vm.register_native("error", 0, 1, bi_error);
    vm.register_native("panic", 0, 1, bi_error);
    vm.register_native("exit", 0, 1, bi_exit);
    vm.register_native("die", 0, 1, bi_exit);
    vm.register_native("__velth_defer", 2, 2, bi_velth_defer);
    vm.register_native("__velth_run_deferred", 2, 2, bi_velth_run_deferred);
    vm.register_native("assert", 1, 2, bi_assert);
    vm.register_native("assert_eq", 2, 3, bi_assert_eq);
    vm.register_native("assert_ne", 2, 3, bi_assert_ne);
    vm.register_native("assert_true", 1, 2, bi_assert_true);
    vm.register_native("assert_false", 1, 2, bi_assert_false);
    vm.register_native("type", 1, 1, bi_type);
    vm.register_native("repr", 1, 1, bi_repr);
    vm.register_in_place<str_in_place>("str", 1, 1);
    vm.register_native("is_ok", 1, 1, bi_is_ok);
    vm.register_native("is_err", 1, 1, bi_is_err);
    vm.register_native("is_main", 0, 0, bi_is_main);
    vm.register_native("is_stopping", 0, 0, bi_is_stopping);
    vm.register_native("should_stop", 0, 0, bi_is_stopping);
    vm.register_native("debugger", 0, 0, bi_debugger);
    vm.register_native("__div_then", 3, 3, bi_div_then);
    vm.register_native("__iter_chars", 2, 2, bi_iter_chars);
    vm.register_native("__range_bound", 1, 1, bi_range_bound);
    vm.register_native("range", 1, 3, bi_range);
    vm.register_native("alloc_count", 0, 0, bi_alloc_count);
    vm.register_native("gc", 0, 0, bi_gc);
    vm.register_native("mem_stats", 0, 1, bi_mem_stats);
    register_object_builtins(vm);
}

Value list_push(Vm& vm, Value* args, size_t n, std::string& err) {
    if (!want_list_arg(args[0], err, "push")) return Value{};
    ListObj* l = args[0].list_obj();
    grow_if_large(l->items);
    // The arguments are dropped after the call: moving spares a count.
    bool container = false;
    for (size_t i = 1; i < n; ++i) {
        container = container || args[i].is_container();
        l->items.push_back(std::move(args[i]));
    }
    if (container) vm.track_object(args[0].object);
    return std::move(args[0]);
}

}  // namespace ovex::userland::velth
