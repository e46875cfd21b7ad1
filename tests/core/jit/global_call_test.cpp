// A recursive call through a global: machine code pushes the running
// frame's own closure as the callee without a reference and proves the call
// by one compare with that closure. The global rebound or cleared while the
// recursion runs (even between the callee's push and the call), a builtin or
// a plain value met at a later call, the frame limit, errors deep down and
// debugger hand-overs must all look as they do in the interpreter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../vm/vm_fixture.h"

namespace {

const char* const kGlobalCallPrograms[] = {
    // Rebound to another function while it runs: the frames already
    // running finish with the closure they started with, later calls take
    // the new one. Then called again after being put back.
    "fn f(n) { if n == 3 { f = fn(m) { return m * 100 } }\n if n == 0 { return 0 }\n"
    " return f(n - 1) + 1 }\nlet keep = f\nfor i in 0..30 { f = keep\n print(f(i % 7)) }\n"
    "f = keep\nprint(f(2), keep(5))",
    // Rebound to a function that only the global holds, which clears the
    // global while it runs: the callee's slot must hold it.
    "fn p(n) { if n == 2 { let base = [n, n]\n p = fn(m) { p = nil\n let qs = []\n"
    " for j in 0..8 { qs = [...qs, fn() { return m + j }] }\n let s = [qs[7](), 1, 2]\n"
    " return s[1] + s[0] + base[0] + base[1] } }\n if n == 0 { return 0 }\n return p(n - 1) + 1 }\nlet p0 = p\n"
    "for i in 0..30 { p = p0\n print(p(i % 5)) }",
    // Cleared while it runs, with nothing else holding the function: the
    // running frames keep it alive and the next call fails with its
    // traceback; a later run after rebinding starts afresh.
    "fn g(n) { if n == 0 { g = nil\n let junk = [1, 2, 3]\n return junk[2] }\n return g(n - 1) + 1 }\n"
    "print(g(6))\nprint(g)\nfn g2(n) { if n == 1 { g2 = nil }\n if n == 0 { return 0 }\n"
    " return g2(n - 1) + 1 }\nlet hold = g2\nfor i in 0..20 { g2 = hold\n print(try_call(g2, 3), try_call(g2, 1)) }\n"
    "g2 = hold\nprint(g2(4))",
    // The global changes between the push of the callee and the call: the
    // argument itself rebinds it, so the call still takes the old closure.
    "fn other(n) { return -n }\nfn swap(n) { h = other\n return n }\n"
    "fn h(n) { if n == 0 { return 0 }\n return h(swap(n) - 1) + 1 }\nlet orig = h\n"
    "for i in 0..25 { h = orig\n print(h(i % 4)) }\nfn k(n) { if n == 0 { return 0 }\n"
    " return k(drop(n) - 1) + 1 }\nfn drop(n) { k = nil\n return n }\nlet kk = k\n"
    "for i in 0..25 { k = kk\n print(try_call(k, i % 3)) }",
    // At the second call the global holds a builtin, a plain value or a
    // function of another arity.
    "fn b(n) { if n == 1 { b = str }\n if n == 0 { return 0 }\n return b(n - 1) }\nlet b0 = b\n"
    "for i in 0..20 { b = b0\n print(b(i % 3)) }\nfn v(n) { if n == 1 { v = 7 }\n if n == 0 { return 0 }\n"
    " return v(n - 1) }\nlet v0 = v\nfor i in 0..20 { v = v0\n print(try_call(v, i % 3)) }\n"
    "fn a(n) { if n == 1 { a = fn(x, y) { return 1 } }\n if n == 0 { return 0 }\n return a(n - 1) }\n"
    "let a0 = a\nfor i in 0..20 { a = a0\n print(try_call(a, i % 3)) }\nv = v0\nprint(v(3))",
    // Recursion up to, at and past the frame limit, and an error two
    // recursive calls deep: its traceback names each frame.
    "fn d(n) { if n == 0 { return 0 }\n return d(n - 1) + 1 }\n"
    "for k in [990, 996, 997, 998, 999, 1000, 1001] { print(k, try_call(d, k)) }\n"
    "fn e(n, x) { if n == 0 { return x + 1 }\n return e(n - 1, x) * 2 }\n"
    "let t = 0\nfor i in 0..50 { t = t + e(i % 4, 1) }\nprint(t, try_call(e, 2, \"s\"))\nprint(e(2, nil))",
    // Fails at the frame limit with nothing caught.
    "fn deep(n) { return deep(n + 1) }\nprint(deep(0))",
};

TEST(JitGlobalCalls, RecursionThroughAGlobalBehavesAsInTheInterpreter) {
    for (const char* src : kGlobalCallPrograms) vmtest::expect_jit_same(src, "gcall.vl", vmtest::kStepLimits);
}

// With a second thread alive reference counts take their locked paths; the
// callee pushed without a reference must not be released by any of them.
TEST(JitGlobalCalls, RecursionThroughAGlobalWithAnotherThreadRunning) {
    vmtest::IdleThread idle;
    for (const char* src : kGlobalCallPrograms) vmtest::expect_jit_same(src, "gcall.vl", {0, 555});
}

// A debugger switched on inside a recursion whose global was cleared: the
// interpreter takes over frames whose callee slot holds no reference and
// returns from them.
TEST(JitGlobalCalls, DebuggerInsideARecursionWhoseGlobalWasCleared) {
    const char* src =
        "fn r(n, stop) { let here = n + 1\n if n == stop { r = nil\n debugger()\n return here }\n"
        " if n == 0 { return here }\n return r(n - 1, stop) + here }\nlet r0 = r\n"
        "let t = 0\nfor i in 0..30 { t = t + r(6, -1) }\nprint(t, r(6, 3))\nprint(r)\n"
        "r = r0\nprint(r(4, -1))";
    std::vector<std::string> plain = vmtest::debugger_stops(src, false, 40);
    std::vector<std::string> machine = vmtest::debugger_stops(src, true, 40);
    ASSERT_GE(plain.size(), 2u);
    EXPECT_EQ(plain, machine);
}

}  // namespace
