// Builtins called from bytecode: the interpreter's CALL, Vm::invoke (after a
// spread) and machine code share one path, which hands builtins that take
// their arguments in place the stack itself and the rest a list of their
// own. These tests hold both forms, and all three ways in, to the same
// results, errors, positions, tracebacks and step counts.
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "stdlib/collections.h"
#include "vm_fixture.h"

namespace {

using namespace vmtest;

std::weak_ptr<Obj> g_seen;

// Keeps only a weak view of its argument, so the test can tell whether the
// call let go of it.
Value sink_in_place(Vm&, Value* args, size_t, std::string&) {
    g_seen = args[0].object;
    return Value{};
}
Value sink_list(Vm&, std::vector<Value>& args, std::string&) {
    g_seen = args[0].object;
    return Value{};
}
Value bi_released(Vm&, std::vector<Value>&, std::string&) { return make_bool(g_seen.expired()); }

// What an in-place builtin sees: its count and its arguments, in order.
Value echo_in_place(Vm&, Value* args, size_t n, std::string&) {
    std::vector<Value> seen{make_int(static_cast<int64_t>(n))};
    for (size_t i = 0; i < n; ++i) seen.push_back(std::move(args[i]));
    return make_list(std::move(seen));
}
Value echo_list(Vm& vm, std::vector<Value>& args, std::string& err) {
    return echo_in_place(vm, args.data(), args.size(), err);
}

Value throws_in_place(Vm&, Value*, size_t, std::string&) { throw std::runtime_error("in place"); }
Value throws_list(Vm&, std::vector<Value>&, std::string&) { throw std::runtime_error("in place"); }
Value fails_in_place(Vm&, Value* args, size_t, std::string& err) {
    err = "refused " + args[0].repr();
    return Value{};
}
Value fails_list(Vm& vm, std::vector<Value>& args, std::string& err) {
    return fails_in_place(vm, args.data(), args.size(), err);
}

// Calls its first argument with the rest through Vm::call, which gives a
// builtin its list form.
Value bi_via_list(Vm& vm, std::vector<Value>& args, std::string& err) {
    std::vector<Value> rest(args.begin() + 1, args.end());
    return vm.call(args[0], rest, err);
}

// Runs its callback, then answers its own arguments: they must be as given
// even though the callback ran builtins at this depth and deeper and grew
// the stack.
Value bi_around(Vm& vm, std::vector<Value>& args, std::string& err) {
    Value r = vm.call(args[0], {args[1]}, err);
    if (!err.empty()) return Value{};
    return make_list({r, args[1], args[2]});
}

void add_natives(Vm& vm) {
    register_list_builtins(vm);
    vm.register_native("sink", 1, 1, sink_list, sink_in_place);
    vm.register_native("sink_list", 1, 1, sink_list);
    vm.register_native("released", 0, 0, bi_released);
    vm.register_native("echo", 0, 3, echo_list, echo_in_place);
    vm.register_native("boom", 0, 0, throws_list, throws_in_place);
    vm.register_native("refuse", 1, 1, fails_list, fails_in_place);
    vm.register_native("via_list", 1, -1, bi_via_list);
    vm.register_native("around", 3, 3, bi_around);
}

enum class Way { Interpreter, MachineCode };

Trace run_way(const std::string& src, Way way, uint64_t step_limit = 0, bool tight_stack = false) {
    TestVm t;
    add_natives(t.vm);
    if (tight_stack) t.vm.state->stack.shrink_to_fit();
    t.vm.jit_enabled = way == Way::MachineCode ? 1 : 0;
    t.vm.step_limit = step_limit;
    RunResult r = t.run(src, "prog.vl");
    return capture(t, r);
}

}  // namespace

TEST(NativeCall, InPlaceAndListFormsGiveTheSameAnswers) {
    // Each call runs straight from bytecode (the in-place form where there
    // is one), after a spread (through Vm::invoke) and through Vm::call (the
    // list form); all must print the same.
    struct Case {
        const char* call;  // the builtin and its arguments
        const char* want;  // what print shows, or the error text
    } cases[] = {
        {"push(l, 4)", "[1, 2, 3, 4]"},
        {"push(l, 4, [5], \"s\")", "[1, 2, 3, 4, [5], \"s\"]"},
        {"push(l)", "[1, 2, 3]"},
        {"push(l, l)", "4"},
        {"push(5, 1)", "push() wants a list, got a int"},
        {"push(nil)", "push() wants a list, got a nil"},
        {"len(l)", "3"},
        {"len(s)", "2"},
        {"len({a: 1, b: 2})", "2"},
        {"len(7.5e0)", "len() wants a string, list, map, bytes or tensor, got a real"},
        {"str(s)", "ab"},
        {"str(12)", "12"},
        {"str(l)", "[1, 2, 3]"},
        {"str(nil)", "nil"},
        {"echo()", "[0]"},
        {"echo(1, s, l)", "[3, 1, \"ab\", [1, 2, 3]]"},
        {"boom()", "boom(): in place"},
        {"refuse(l)", "refused [1, 2, 3]"},
    };
    for (const auto& c : cases) {
        const std::string call = c.call;
        const std::string name = call.substr(0, call.find('('));
        std::string args = call.substr(call.find('(') + 1);
        args.pop_back();
        // The caller's own values stay as they were after a call that moved
        // its copies of them; `push(l, l)` prints the length, as the list
        // then holds itself.
        const std::string prelude = "let l = [1, 2, 3]\nlet s = \"ab\"\n";
        const std::string show_it = name == "push" && args == "l, l" ? "len(r)" : "r";
        const std::string tail = "print(" + show_it + ")\nprint(s, len(l) >= 3)\n";
        const std::string forms[] = {
            prelude + "let r = " + call + "\n" + tail,
            prelude + "let r = " + name + "(...[" + args + "])\n" + tail,
            prelude + "let r = via_list(" + name + (args.empty() ? "" : ", ") + args + ")\n" + tail,
        };
        std::string first;
        for (const std::string& src : forms) {
            for (Way way : {Way::Interpreter, Way::MachineCode}) {
                Trace tr = run_way("fn main() {\n" + src + "}\nmain()\n", way);
                std::string got = tr.ok ? (tr.out.empty() ? "" : tr.out[0]) : tr.error;
                EXPECT_EQ(got, c.want) << src;
                if (tr.ok) {
                    EXPECT_EQ(tr.out.size() > 1 ? tr.out[1] : "", "ab true") << src;
                }
            }
        }
    }
}

TEST(NativeCall, ArgumentsAreLetGoWhenTheCallReturns) {
    // A stack place left holding an argument would keep it alive past the
    // call; either form must drop it before the next instruction.
    for (const char* sink : {"sink", "sink_list"}) {
        for (Way way : {Way::Interpreter, Way::MachineCode}) {
            const std::string src = std::string("fn f() {\n for i in 0..3 {\n  ") + sink +
                                    "([i, \"x\"])\n  print(released())\n }\n"
                                    " let keep = [1]\n " + sink + "(keep)\n print(released())\n}\nf()\n";
            Trace tr = run_way(src, way);
            ASSERT_TRUE(tr.ok) << tr.error;
            EXPECT_EQ(tr.out, (std::vector<std::string>{"true", "true", "true", "false"})) << sink;
        }
    }
}

TEST(NativeCall, FailuresKeepTheirPositionsAndTracebacks) {
    // Every way a builtin call fails, at the top and two calls deep; the
    // interpreter's and machine code's runs must agree on everything.
    struct Case {
        const char* src;
        const char* error;
        int32_t line, column;
    } cases[] = {
        {"fn a(x) { return b(x) }\nfn b(x) {\n  return  push(x, 1)\n}\nprint(a(3))\n",
         "push() wants a list, got a int", 3, 11},
        {"fn a(x) { return b(x) }\nfn b(x) {\n  return  len(x, x)\n}\nprint(a(3))\n",
         "len() takes 1 argument(s), got 2", 3, 11},
        {"fn a() { return b() }\nfn b() {\n  return push()\n}\nprint(a())\n",
         "push() takes 1-any argument(s), got 0", 3, 10},
        {"fn a() { return b() }\nfn b() {\n let x = 1\n return   boom()\n}\nprint(a())\n",
         "boom(): in place", 4, 11},
        {"fn a() { return b() }\nfn b() { return refuse(\"no\") }\nprint(a())\n",
         "refused \"no\"", 2, 17},
        {"fn a() { return b() }\nfn b() { return sink_list(1, 2) }\nprint(a())\n",
         "sink_list() takes 1 argument(s), got 2", 2, 17},
        // A callback failing inside a builtin: the callback's own line and
        // column.
        {"fn cb(v) {\n  return v + nil\n}\nfn a() { return    around(cb, 1, 2) }\nprint(a())\n",
         "cannot add int and nil", 2, 12},
        // Through a spread (Vm::invoke) as well.
        {"fn a() {\n  return  push(...[7, 1])\n}\nprint(a())\n", "push() wants a list, got a int", 2,
         11},
    };
    for (const auto& c : cases) {
        Trace in = run_way(c.src, Way::Interpreter);
        Trace mc = run_way(c.src, Way::MachineCode);
        EXPECT_FALSE(in.ok) << c.src;
        EXPECT_EQ(in.error, c.error) << c.src;
        EXPECT_EQ(in.line, c.line) << c.src;
        EXPECT_EQ(in.column, c.column) << c.src;
        EXPECT_GE(in.traceback.size(), 2u) << c.src;
        EXPECT_EQ(show(in), show(mc)) << c.src;
    }
}

TEST(NativeCall, StepLimitsAndTightStacksAgreeWithTheInterpreter) {
    const char* const progs[] = {
        // Builtins in a loop, results used and dropped.
        "fn f(n) { let xs = []\n for i in 0..n { push(xs, str(i), i)\n len(xs)\n echo(i) }\n"
        " return [len(xs), xs[5], len(str(xs))] }\nprint(f(120))\n",
        // A builtin that calls back into script code that calls builtins at
        // its own depth and deeper, recursing far enough to move the stack.
        "fn deep(n) { if n == 0 { return len([1, 2]) }\n"
        " return len(push([], n)) + via_list(len, [n]) + deep(n - 1) }\n"
        "fn g(v) { return around(deep, v, push([v], str(v))) }\n"
        "let t = []\nfor i in 0..4 { push(t, g(60 + i)) }\nprint(t)\n",
        // A failure after many calls.
        "fn f(n) { let xs = []\n for i in 0..n { push(xs, i) }\n return push(n, xs) }\nprint(f(90))\n",
    };
    for (const char* src : progs) {
        const Trace whole = run_way(src, Way::Interpreter, UINT64_MAX);
        EXPECT_NE(whole.steps, 0u);
        for (uint64_t limit : {uint64_t{1}, uint64_t{9}, uint64_t{77}, uint64_t{500}, whole.steps - 1,
                               whole.steps, uint64_t{0}}) {
            for (bool tight : {false, true}) {
                Trace in = run_way(src, Way::Interpreter, limit, tight);
                Trace mc = run_way(src, Way::MachineCode, limit, tight);
                EXPECT_EQ(show(in), show(mc)) << src << " limit " << limit << " tight " << tight;
            }
        }
    }
    // The nested program's outer builtins kept their own arguments.
    Trace t = run_way(progs[1], Way::MachineCode, 0, true);
    ASSERT_TRUE(t.ok) << t.error;
    ASSERT_EQ(t.out.size(), 1u);
    EXPECT_EQ(t.out[0].substr(0, 25), "[[122, 60, [60, \"60\"]], [") << t.out[0];
}

TEST(NativeCall, StrOfANumberIsItsText) {
    // str takes a short way for numbers; it must read as print shows them.
    constexpr double kInf = std::numeric_limits<double>::infinity();
    TestVm t;
    const Value values[] = {make_int(0), make_int(-7), make_int(INT64_MIN), make_int(INT64_MAX),
                            make_real(0.1 + 0.2), make_real(-0.0), make_real(1e20), make_real(2.5e-7),
                            make_real(kInf), make_real(-kInf), make_real(std::nan("")),
                            make_real(3.0)};
    for (const Value& v : values) {
        std::string err;
        Value s = t.vm.call(*t.vm.get_global("str"), {v}, err);
        EXPECT_EQ(err, "");
        EXPECT_EQ(s.as_string(), v.to_text());
    }
}
