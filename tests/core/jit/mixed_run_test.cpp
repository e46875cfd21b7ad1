// Runs that mix an int counter with real arithmetic (a loop's `i < n and
// x < c` test beside real updates and `i = i + 1`) are done as one run with
// each input's kind fixed by the constants it meets. Each program makes the
// kinds go wrong somewhere (an int turned real, a real turned int or a
// string, an int overflow, a real that meets an int) or feeds NaN,
// infinities and -0.0, and must give the interpreter's output, error,
// traceback and step count under every step limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../vm/vm_fixture.h"

namespace {

const std::string kPrelude =
    "let inf = 1.0e308 * 10.0e0\nlet nan = inf - inf\n"
    "fn neg_zero() { return -0.0e0 }\n";

void expect_same(const std::string& src) {
    vmtest::expect_jit_same(kPrelude + src, "mixed.vl", vmtest::kStepLimits);
}

const char* const kPrograms[] = {
    // An int counter and real accumulators in one loop, over many points.
    "fn point(cr, ci) { let zr = 0.0e0\n let zi = 0.0e0\n let i = 0\n"
    " while i < 40 and zr * zr + zi * zi < 4.0e0 { let t = zr * zr - zi * zi + cr\n"
    " zi = 2.0e0 * zr * zi + ci\n zr = t\n i = i + 1 }\n return [i, zr, zi] }\n"
    "let n = 0\nfor y in 0..12 { for x in 0..12 { let p = point(x * 0.25e0 - 2.0e0, y * 0.2e0 - 1.2e0)\n"
    " n = n + p[0] } }\nprint(n, point(0.0e0, 0.0e0), point(1.0e0, 1.0e0))",
    // Three tests in an `and`, an `or`, and a count that runs down.
    "fn run(n) { let s = 0.0e0\n let p = 1.0e0\n let i = 0\n"
    " while i < n and s < 50.0e0 and p < 1.0e6 { s = s + 0.75e0\n p = p * 1.5e0\n i = i + 1 }\n"
    " let k = 10\n let x = 0.0e0\n while k > 0 or x < 3.0e0 { x = x + 0.5e0\n k = k - 2 }\n"
    " return [s, p, i, k, x] }\nprint(run(5), run(100), run(0))",
    // Kinds that change between rounds: an int counter becomes a real, a
    // real accumulator an int, then a string (an error two calls deep).
    "fn run(stop) { let x = 1.0e0\n let i = 0\n while i < 12 and x < 1.0e9 { x = x * 2.0e0\n i = i + 1\n"
    " if i == 4 { i = 4.5e0 }\n if i == 7.5e0 { x = 3 }\n if i == stop { x = \"s\" } } \n return [i, x] }\n"
    "fn outer() { return run(10.5e0) }\nprint(run(-1))\nprint(outer())",
    // The caller's kinds: ints where reals were planned, reals where ints.
    "fn f(x, i) { while i < 20 and x < 100.0e0 { x = x * 1.5e0 + 1.0e0\n i = i + 2 }\n return [x, i] }\n"
    "print(f(1.0e0, 0), f(1, 0), f(1.0e0, 0.5e0), f(2, 1.0e0), f(nan, 0), f(inf, 0))",
    // An int counter that overflows mid-run leaves the round to the
    // interpreter (a number too large for an int).
    "fn run(i) { let x = 1.0e0\n let n = 0\n while n < 6 and x < 1.0e300 { x = x * 3.5e0\n"
    " i = i + 2000000000000000000\n n = n + 1 }\n return [x, i, n] }\n"
    "print(run(0))\nprint(run(5223372036854775807))",
    // NaN, infinities and -0.0 through the real side; an int constant
    // meeting reals is converted as the interpreter converts it.
    "fn run(x, c) { let i = 0\n while i < 5 and x == x { x = x * -1.0e0 + c * 2\n i = i + 1 }\n"
    " return [i, x, str(x)] }\nprint(run(-0.0e0, 0.0e0), run(neg_zero(), -0.0e0), run(inf, 1.0e0), run(nan, 1.0e0))\n"
    "print(run(0.0e0, inf), run(1.0e0, nan), run(9007199254740993.0e0, 0.5e0))",
    // A real division by zero is the interpreter's error; an int quotient
    // or a real remainder keeps the statements apart.
    "fn run(d) { let x = 8.0e0\n let i = 0\n while i < 4 and x > 0.001e0 { x = x / d\n i = i + 1 }\n return [x, i] }\n"
    "fn halves() { let x = 1.0e0\n let j = 64\n let i = 0\n while i < 6 and x < 1.0e9 { x = x * 2.5e0\n"
    " j = j / 2\n i = i + 1 }\n let m = 0\n while m < 3 and x > 1.0e0 { x = x % 7.0e0\n m = m + 1 }\n return [x, j, m] }\n"
    "print(run(2.0e0), run(-0.5e0), halves())\nprint(run(0.0e0))",
    // An int that meets reals with no constant naming its kind, and reals
    // that meet only each other: the runs stay apart and still agree.
    "fn run() { let s = 0.5e0\n let r = 0.25e0\n let i = 0\n while i < 9 { s = s + r\n r = r * s\n i = i + 1 }\n"
    " let x = 0.0e0\n let k = 0\n while k < 7 and x < 90.0e0 { x = x + k * 0.5e0\n k = k + 1 }\n"
    " return [s, r, x, k] }\nprint(run())",
    // A range loop's whole body: its step is taken by the run's end.
    "fn run(n, c) { let x = 1.0e0\n for k in 0..n { x = x * 1.25e0 - 0.5e0\n c = c + 3 }\n return [x, c] }\n"
    "print(run(10, 0), run(0, 0), run(20, 1.5e0), run(5, 9223372036854775800))",
    // Globals in the run: a real step and an int count, both globals.
    "let g = 0.5e0\nlet count = 0\nlet limit = 30\n"
    "fn run() { let x = 1.0e0\n while count < limit and x < 1.0e7 { x = x * 1.75e0 + g\n count = count + 1 }\n"
    " return x }\nprint(run(), count)\ncount = 2.5e0\nprint(run(), count)\ng = 2\ncount = 0\nprint(run(), count)\n"
    "limit = \"z\"\nprint(run())",
};

TEST(JitMixedRuns, IntCountersBesideRealsBehaveAsInTheInterpreter) {
    for (const char* p : kPrograms) {
        SCOPED_TRACE(p);
        expect_same(p);
    }
}

TEST(JitMixedRuns, DebuggerStopsInsideAMixedLoop) {
    const std::string src =
        "fn point(cr, stop) { let zr = 0.0e0\n let i = 0\n while i < 30 and zr * zr < 4.0e0 {\n"
        " zr = zr * zr + cr\n i = i + 1\n if i == stop { debugger() } }\n return i }\n"
        "let t = 0\nfor k in 0..40 { t = t + point(k * 0.01e0, -1) }\nprint(t, point(0.2e0, 3))";
    const std::vector<std::string> plain = vmtest::debugger_stops(src, false, 60);
    ASSERT_GE(plain.size(), 2u);
    EXPECT_EQ(plain, vmtest::debugger_stops(src, true, 60));
}

}  // namespace
