// Compares fused with their JUMPF: a false test whose target is the POP
// that drops it goes past that POP and pushes nothing. Each program takes
// that path with ints, reals, NaN, values that cannot be compared (an
// error with its traceback), a callee rebound while it runs, loops whose
// exit is such a POP and tests whose target is not one (`and`, `or`), and
// must give the interpreter's output, result, error, position, traceback
// and step count under every small step limit, with a roomy and a tight
// stack.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../vm/vm_fixture.h"
#include "core/vm/vm.h"

namespace {

using namespace ovex::userland::velth;

std::vector<uint64_t> limits() {
    std::vector<uint64_t> l;
    for (uint64_t i = 0; i <= 40; ++i) l.push_back(i);
    for (uint64_t i : {97u, 1000u, 4099u, 100000000u}) l.push_back(i);
    return l;
}

const std::string kFib =
    "fn fib(n) { if n < 2 { return n }\n return fib(n - 1) + fib(n - 2) }\n";

const char* const kPrograms[] = {
    "print(fib(15))\nprint(fib(1))\nprint(fib(-3))",
    "print(fib(10.5e0))\nprint(fib(1.5e0))\nprint(fib(2.0e0))",
    // NaN compares false both ways: the else side every time.
    "let inf = 1.0e308 * 10.0e0\nlet nan = inf - inf\nfn f(x) { if x < 2 { return 1 }\n return 2 }\n"
    "fn g(x) { if x >= 2 { return 1 }\n return 2 }\nprint([f(nan), g(nan), f(inf), g(-inf)])",
    // A string cannot be compared with an int: the error three calls deep.
    "fn h(n) { if n < 2 { return n }\n if n == 3 { return h(\"x\") }\n return h(n - 1) }\nprint(h(6))",
    // The callee rebound while the first call runs: the second call of the
    // sum goes to the new function.
    "let calls = 0\nfn other(n) { return 100 }\n"
    "fn fib2(n) { calls = calls + 1\n if n < 2 { return n }\n if calls == 5 { fib2 = other }\n"
    " return fib2(n - 1) + fib2(n - 2) }\nprint(fib2(8))\nprint(calls)",
    // if/else, both sides and no else, locals declared after the test.
    "fn k(a, b) { let r = 0\n if a <= b { r = 1 } else { r = 2 }\n if a != b { let t = a - b\n r = r + t }\n"
    " return r }\nprint([k(1, 2), k(2, 1), k(3, 3), k(1.5e0, 1), k(-0.0e0, 0.0e0)])",
    // Loops whose exit is the POP after the test, and tests whose target is
    // not a POP.
    "fn w(n) { let i = 0\n let s = 0\n while i < n { s = s + i\n i = i + 1 }\n"
    " for j in 0..n { if j > 2 and j < 5 { s = s + 100 }\n if j == 1 or j > n - 2 { s = s + 1000 } }\n"
    " return s }\nprint([w(0), w(1), w(7), w(2.5e0)])",
    "fn cnt(n) { let s = 0\n let i = 0\n while i < n { i = i + 1\n if i > 3 { continue }\n s = s + i }\n"
    " return s }\nprint(cnt(10))\nprint(cnt(\"a\"))",
};

TEST(FibBody, CompareJumpsGiveTheInterpretersResults) {
    for (const char* p : kPrograms) vmtest::expect_jit_same(kFib + p, "fib.vl", limits());
}

// A debugger switched on three calls deep, after the recursion has run in
// machine code, sees the same stops either way.
TEST(FibBody, DebuggerStopsInsideTheRecursion) {
    const std::string src = kFib +
                            "fn deep(n, stop) { if n < 1 { return 0 }\n if n == stop { debugger() }\n"
                            " return deep(n - 1, stop) + fib(n) }\n"
                            "let t = 0\nfor i in 0..20 { t = t + deep(6, -1) }\nprint(t, deep(6, 3))";
    EXPECT_EQ(vmtest::debugger_stops(src, false, 40), vmtest::debugger_stops(src, true, 40));
}

}  // namespace
