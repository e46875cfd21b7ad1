// The short ways through a call and a return against the interpreter: a
// recursive call tested for the function's own closure first, returns that
// look at a fixed run of locals, frames without closures that skip the
// open-upvalue scan, and frames the Vm starts itself. Output, result, error,
// traceback and step count must match under step limits and a tight stack.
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
    return vmtest::run_traced(src, "paths.vl", jit, step_limit, [&](Vm& vm) {
        if (tight_stack) {
            vm.state->stack.shrink_to_fit();
            vm.state->frames.shrink_to_fit();
        }
    });
}

const char* const kPathPrograms[] = {
    // Returns from frames with no locals up to more than the unrolled run,
    // with an object in the first, a middle or the last local, and a result
    // that is an object itself.
    "fn z(n) { if n == 0 { return 0 }\n return z(n - 1) + 1 }\n"
    "fn one(n) { let a = n * 2\n if n == 0 { return a }\n return one(n - 1) + a }\n"
    "fn first(n) { let a = [n]\n let b = n\n let c = n + 1\n if n == 0 { return b }\n"
    " return first(n - 1) + a[0] + c }\n"
    "fn mid(n) { let a = n\n let b = \"s\" + str(n)\n let c = n\n if n == 0 { return c }\n"
    " return mid(n - 1) + a + len(b) }\n"
    "fn last(n) { let a = n\n let b = n\n let c = {k: n}\n if n == 0 { return [a] }\n"
    " let r = last(n - 1)\n return [...r, c.k + b] }\n"
    "fn wide(n) { let a = n\n let b = a + 1\n let c = b + 1\n let d = c + 1\n let e = d + 1\n"
    " let f = e + 1\n let g = f + 1\n let h = g + 1\n let i = h + 1\n let j = [i]\n let k = j[0] + 1\n"
    " if n == 0 { return k }\n return wide(n - 1) + k }\n"
    "print(z(60), one(40), first(30), mid(30), last(12), wide(25))",
    // A recursive call site whose global is rebound between calls: to a
    // builtin, to closures of the same and of another arity, to a plain
    // value and back to the function itself.
    "fn f(n) { if n < 1 { return 0 }\n return f(n - 1) + 1 }\nlet keep = f\n"
    "let t = 0\nfor i in 0..40 { t = t + f(i) }\nprint(t)\n"
    "f = str\nprint(try_call(keep, 3))\nf = len\nprint(try_call(keep, 3))\nf = fn(m) { return m * 100 }\nprint(keep(3))\n"
    "f = fn(a, b) { return 1 }\nprint(try_call(keep, 3))\nf = 7\nprint(try_call(keep, 3))\n"
    "f = nil\nprint(try_call(keep, 2))\nf = keep\nprint(keep(20))\nprint(try_call(keep, 0))",
    // Frames that make closures keep their scan for open upvalues; a
    // recursion below a frame whose upvalue is still open, and frames the
    // Vm starts itself (try_call, spread arguments).
    "fn cap(n) { let v = n\n let g = fn() { return v + 1 }\n if n == 0 { return g() }\n"
    " return cap(n - 1) + g() }\n"
    "fn plain(n) { if n == 0 { return 0 }\n return plain(n - 1) + n }\n"
    "fn outer(n) { let acc = 0\n let add = fn(k) { acc = acc + k\n return acc }\n"
    " for i in 0..n { add(plain(i)) }\n return acc }\n"
    "fn mk(n) { let v = n * 2\n let f = fn() { v = v + 1\n return v }\n return f }\n"
    "let fs = []\nfor i in 0..40 { fs = [...fs, mk(i)] }\nlet s = 0\nfor f in fs { s = s + f() + f() }\n"
    "let xs = [25]\nprint(s, cap(30), plain(...xs), outer(30), try_call(plain, 30), try_call(cap, 5))",
    // An error two recursive calls deep, after many calls ran directly.
    "fn r(n, bad) { if n == 0 { return bad + 1 }\n return r(n - 1, bad) * 2 }\n"
    "let t = 0\nfor i in 0..60 { t = t + r(i % 5, 1) }\nprint(t)\nprint(try_call(r, 2, \"x\"))\nprint(r(2, nil))",
    // Recursion with locals up to and past the frame limit.
    "fn deep(n) { let a = n\n let b = [a]\n if n == 0 { return 0 }\n return 1 + deep(n - 1) }\n"
    "for k in [996, 997, 998, 999, 1000] { print(k, try_call(deep, k)) }\nprint(deep(1500))",
};

TEST(JitCallPaths, ShortPathsBehaveAsInTheInterpreter) {
    for (const char* src : kPathPrograms) {
        for (bool tight : {false, true}) {
            for (uint64_t limit : {0ull, 1ull, 7ull, 50ull, 500ull, 5000ull, 100000ull}) {
                Trace a = run_source(src, false, limit, tight);
                Trace b = run_source(src, true, limit, tight);
                EXPECT_EQ(show(a), show(b)) << src << "\nlimit " << limit << " tight " << tight;
            }
        }
    }
}

// With a second thread alive every return takes its general path.
TEST(JitCallPaths, ShortPathsWithAnotherThreadRunning) {
    vmtest::IdleThread idle;
    for (const char* src : kPathPrograms) {
        Trace a = run_source(src, false, 0, false);
        Trace b = run_source(src, true, 0, false);
        EXPECT_EQ(show(a), show(b)) << src;
    }
}

// A debugger switched on deep inside a recursion hands every recursive
// frame above it to the interpreter: the hook sees what it sees when
// everything is interpreted.
TEST(JitCallPaths, DebuggerInsideARecursionTakesOverItsCallers) {
    const char* src =
        "fn down(n, stop) { let here = n * 3\n if n == stop { debugger() }\n if n == 0 { return here }\n"
        " let r = down(n - 1, stop)\n return r + here }\n"
        "let t = 0\nfor i in 0..30 { t = t + down(8, -1) }\nprint(t, down(8, 5))";
    auto events = [&](bool jit) { return vmtest::debugger_stops(src, jit, 60); };
    std::vector<std::string> plain = events(false);
    std::vector<std::string> machine = events(true);
    ASSERT_GE(plain.size(), 2u);
    EXPECT_EQ(plain, machine);
}

}  // namespace
