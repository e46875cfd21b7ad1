// Calls between machine-code functions against the interpreter: the frame
// push, the inner entry, the fast return and their ways back to the Vm must
// give the same output, result, error, traceback and step count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../vm/vm_fixture.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"

namespace {

using namespace ovex::userland::velth;
using vmtest::capture;
using vmtest::show;
using vmtest::TestVm;
using vmtest::Trace;

Trace run_source(const std::string& src, bool jit, uint64_t step_limit, bool tight_stack) {
    return vmtest::run_traced(src, "calls.vl", jit, step_limit, [&](Vm& vm) {
        // Tight: the value stack and the frame list start without spare room.
        if (tight_stack) {
            vm.state->stack.shrink_to_fit();
            vm.state->frames.shrink_to_fit();
        }
    });
}

// Each program calls its functions often enough to have them compiled and
// called directly before the case that matters.
const char* const kCallPrograms[] = {
    // Recursion, mutual recursion, and results that are objects.
    "fn fib(n) { if n < 2 { return n }\n return fib(n - 1) + fib(n - 2) }\n"
    "fn ev(n) { if n == 0 { return true }\n return od(n - 1) }\n"
    "fn od(n) { if n == 0 { return false }\n return ev(n - 1) }\nprint(fib(15), ev(101), od(77))\n"
    "fn digits(n) { if n == 0 { return \"\" }\n return digits(n - 1) + str(n % 10) }\nprint(digits(40))\n"
    // The function's own name bound to other functions between calls.
    "fn walk(n) { if n == 0 { return 0 }\n return walk(n - 1) + 1 }\nlet saved = walk\n"
    "for i in 0..30 { walk(i) }\nwalk = fn(a, b) { return 1000 }\nprint(try_call(saved, 5))\n"
    "walk = fn(a) { return -1 }\nprint(saved(5))\nwalk = saved\nprint(saved(5))\nwalk = 7\nprint(saved(3))",
    // Closures sharing upvalues, called as methods and made inside a loop
    // (an open upvalue of the caller stays open across the callee's return).
    "fn counter() { let n = 0\n return {add: fn(k) { n = n + k\n return n }, get: fn() { return n }} }\n"
    "let c = counter()\nlet d = counter()\nlet s = 0\nfor i in 0..300 { s = s + c.add(1) - d.add(2) }\n"
    "print(s, c.get(), d.get())\nfn run() { let t = 0\n for i in 0..200 { let f = fn(x) { return x + i }\n"
    "  t = t + f(1) }\n return t }\nprint(run())\n"
    "fn inner() { let v = 1\n let up = fn() { v = v + 1\n return v }\n let w = up() + up()\n return [w, v] }\n"
    "for i in 0..30 { inner() }\nprint(inner())\n"
    // Closures made in a loop that outlive it: each round's variables are
    // closed with their values when the round ends.
    "fn keep() { let fs = []\n for i in 0..40 { let j = i * 2\n let g = fn() { j = j + 1\n return i + j }\n"
    "  fs = [...fs, g]\n g() }\n let out = []\n for f in fs { out = [...out, f()] }\n return out }\nprint(keep())",
    // An error two compiled calls deep, after the calls ran directly.
    "fn a(x) { return b(x) + 1 }\nfn b(x) { return c(x) * 2 }\nfn c(x) { return x - 1 }\n"
    "let t = 0\nfor i in 0..100 { t = t + a(i) }\nprint(t)\nprint(a(\"s\"))",
    // A call site that met the right argument count, then a wrong one.
    "fn f(a, b) { return a + b }\nfn h(x) { return x }\nfn call2(g) { return g(1, 2) }\n"
    "let t = 0\nfor i in 0..50 { t = t + call2(f) }\nprint(t)\nprint(try_call(call2, h))\nprint(call2(h))",
    // The global callee reassigned while it runs: the stack's reference keeps
    // it alive, and the next call finds the new value.
    "fn f(n) { f = fn(m) { return m * 100 }\n return n + 1 }\nprint(f(1), f(2))\n"
    "fn g(n) { g = nil\n return n }\nprint(g(5))\n"
    "fn r(n) { if n == 3 { r = fn(m) { return -100 } }\n if n == 0 { return 0 }\n return 1 + r(n - 1) }\n"
    "print(r(6), r(6))\nlet h = nil\nh = fn(n) { h = nil\n return n * 2 }\nprint(h(4))\nprint(h(4))",
    // Recursion up to and past the frame limit, also inside a nested call.
    "fn deep(n) { if n == 0 { return 0 }\n return 1 + deep(n - 1) }\n"
    "for k in [990, 995, 996, 997, 998, 999, 1000] { print(k, try_call(deep, k)) }\nprint(deep(2000))",
    // Returns from frames whose locals hold objects, a callee passed as its
    // own argument, and a callee whose only other reference is a local.
    "fn mk(n) { let l = [n]\n let s = \"x\" + str(n)\n return l[0] }\nlet t = 0\n"
    "for i in 0..100 { t = t + mk(i) }\nprint(t)\n"
    "fn me(f, n) { if n == 0 { return 0 }\n return 1 + f(f, n - 1) }\nprint(me(me, 50))\n"
    "fn hold() { let k = fn(x) { return x + 1 }\n let u = 0\n for i in 0..40 { u = k(u) }\n return u }\n"
    "print(hold(), hold())",
};

TEST(JitCalls, CallsAndReturnsBehaveAsInTheInterpreter) {
    for (const char* src : kCallPrograms) {
        for (bool tight : {false, true}) {
            for (uint64_t limit : {0ull, 1ull, 9ull, 100ull, 1000ull, 30000ull}) {
                Trace a = run_source(src, false, limit, tight);
                Trace b = run_source(src, true, limit, tight);
                EXPECT_EQ(show(a), show(b)) << src << "\nlimit " << limit << " tight " << tight;
            }
        }
    }
}

// With a second thread alive, reference counts change with locked
// instructions and returns take their general path.
TEST(JitCalls, ReturnsWithAnotherThreadRunning) {
    vmtest::IdleThread idle;
    for (const char* src : kCallPrograms) {
        Trace a = run_source(src, false, 0, false);
        Trace b = run_source(src, true, 0, false);
        EXPECT_EQ(show(a), show(b)) << src;
    }
}

// A debugger switched on two compiled calls deep takes over the callee and
// every machine-code caller above it: the hook sees the same lines, depths,
// locals and tracebacks as when everything is interpreted.
TEST(JitCalls, DebuggerTurnedOnDeepTakesOverEveryCaller) {
    const char* src =
        "fn c(x) { if x == 40 { debugger() }\n let q = x + 1\n return q }\n"
        "fn b(x) { let y = c(x)\n return y * 2 }\nfn a(x) { let z = b(x)\n let w = z - 1\n return w }\n"
        "let t = 0\nfor i in 0..50 { t = t + a(i) }\nprint(t)";
    auto events = [&](bool jit) { return vmtest::debugger_stops(src, jit, 40); };
    std::vector<std::string> plain = events(false);
    std::vector<std::string> machine = events(true);
    ASSERT_GE(plain.size(), 2u);
    EXPECT_EQ(plain, machine);
}

}  // namespace
