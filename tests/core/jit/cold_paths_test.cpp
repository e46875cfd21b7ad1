// Machine code keeps each instruction's fast path in line and places its
// slow ways (call-outs, a block's own instructions, a call's general case)
// after the body, each jumping back to where its fast path goes on. These
// cases give up a fast path part way through a loop or a recursion, at
// some rounds and not others, so that a slow way coming back to the wrong
// place, or with the wrong debugger check, shows in the results, the steps
// counted or the stops a debugger sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../vm/vm_fixture.h"

namespace {

const char* const kColdPrograms[] = {
    // A number run that widens to a decimal, meets a real and then ints
    // again, round after round.
    "fn mix(xs) { let s = 0\n let i = 0\n for x in xs { s = s + x * 2\n i = i + 1 }\n return [s, i] }\n"
    "print(mix([1, 2, 4611686018427387904, 3, 2.5e0, 7]))\nprint(mix([5, 6]))\n"
    "let t = 0\nfor k in 0..40 { t = t + mix([k, 1.5e0, k])[1] }\nprint(t)",
    // A loop's test and body giving up on a value of another kind midway,
    // the loop going on with ints.
    "fn walk(xs) { let n = 0\n let i = 0\n let s = 0\n while i < len(xs) { let v = xs[i]\n"
    " if v < 10 { n = n + 1 }\n s = s + v\n i = i + 1 }\n return [n, s, i] }\n"
    "print(walk([1, 20, 3.5e0, 4, 9223372036854775807, 2]))\nprint(walk([]))",
    // A recursion whose callee global is another function at some depths
    // (the push with its reference), with builtins called on the way.
    "fn r(n) { if n < 1 { return len(str(n)) }\n return r(n - 1) + n % 3 }\nlet r0 = r\n"
    "fn alt(n) { r = r0\n return 100 + n }\nlet t = 0\n"
    "for i in 0..20 { if i % 4 == 1 { r = alt }\n t = t + r0(i % 6) }\nprint(t)",
};

TEST(JitColdPaths, SlowWaysGoOnWhereTheFastPathWould) {
    for (const char* src : kColdPrograms) vmtest::expect_jit_same(src, "cold.vl", vmtest::kStepLimits);
}

// A debugger switched on by a call made from inside a loop's run and from
// a recursion: the instruction after the call is where the interpreter
// takes over.
TEST(JitColdPaths, DebuggerTurnedOnFromAnOutOfLineCall) {
    const char* src =
        "fn deep(n, stop) { let s = 0\n for i in 0..3 { s = s + i * n\n if n == stop && i == 1 { debugger() } }\n"
        " if n == 0 { return s }\n return deep(n - 1, stop) + s }\n"
        "let t = 0\nfor k in 0..20 { t = t + deep(5, -1) }\nprint(t, deep(5, 2))";
    std::vector<std::string> plain = vmtest::debugger_stops(src, false, 50);
    ASSERT_GE(plain.size(), 2u);
    EXPECT_EQ(plain, vmtest::debugger_stops(src, true, 50));
}

}  // namespace
