// Loop-carried numbers that machine code may keep in registers across a
// loop's back edge: the slot in memory must stay the truth. Each program
// changes such a local behind the loop's back (a call, a closure, a slow
// path, another kind of value, a value equal as a number but not in bits)
// and must give the interpreter's output, result, error, position,
// traceback and step count, with a roomy and a tight stack and under step
// limits that stop it inside its loops.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../vm/vm_fixture.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"

namespace {

using namespace ovex::userland::velth;
using vmtest::show;
using vmtest::Trace;

void expect_same(const std::string& src) {
    vmtest::expect_jit_same(src, "regs.vl", {0, 1, 13, 222, 4099, 100000000});
}

// Helpers the programs share: values made where machine code cannot see
// them (a call returns them), among them the reals a register compared
// as a number would take for the slot's.
const std::string kPrelude =
    "let inf = 1.0e308 * 10.0e0\nlet nan = inf - inf\n"
    "fn neg_zero() { return -0.0e0 }\nfn pos_zero() { return 0.0e0 }\nfn a_nan() { return nan }\n"
    "fn half(v) { return v / 2.0e0 }\n";

const char* const kPrograms[] = {
    // Sums through NaN, infinities and -0.0 in range and while loops.
    "fn run() { let x = 0.0e0\n for i in 0..200 { x = x + 1.5e0 }\n let n = -0.0e0\n"
    " for i in 0..5 { n = n * 1.0e0 }\n let y = 1.0e0\n for i in 0..9 { y = y + inf }\n"
    " let z = nan\n let k = 0\n while k < 4 { z = z * 2.0e0\n k = k + 1 }\n"
    " return [x, n, y, z == z, z] }\nprint(run())",
    // The slot changed by a call to a value equal as a number but not in
    // bits (-0.0 after 0.0, and back), then to NaN, then to a plain real.
    "fn run() { let x = 0.0e0\n for i in 0..40 { x = x * 1.0e0\n if i == 7 { x = neg_zero() }\n"
    " if i == 19 { x = pos_zero() }\n if i == 23 { x = a_nan() }\n if i == 31 { x = 4.0e0 }\n"
    " if i == 8 or i == 20 { print(x) } }\n return x }\nprint(run())",
    "fn run() { let x = 0.0e0\n let s = \"\"\n for i in 0..30 { x = x * -1.0e0\n"
    " if i % 5 == 0 { x = neg_zero() }\n s = s + str(x) + \" \" }\n return s }\nprint(run())",
    // Another kind of value on some iterations, then a real again; and a
    // local assigned from a call on every third one.
    "fn run() { let x = 0.0e0\n for i in 0..30 { if i == 10 or i == 22 { x = 2.5e0 }\n x = x + 1.5e0\n"
    " if i == 9 { x = \"s\" }\n if i == 14 { x = 7 }\n if i == 21 { x = nil }\n if i == 27 { print(x) } }\n"
    " return x }\nprint(run())",
    "fn run() { let x = 1.0e0\n let i = 0\n while i < 60 { x = x + 3.0e0\n"
    " if i % 3 == 0 { x = half(x) }\n i = i + 1 }\n return [x, i] }\nprint(run())",
    // Written through a closure's upvalue while the loop runs; two
    // closures share it.
    "fn run() { let x = 0.5e0\n let bump = fn() { x = x + 100.0e0 }\n let read = fn() { return x }\n"
    " let seen = 0.0e0\n for i in 0..25 { x = x + 1.0e0\n if i % 4 == 1 { bump() }\n"
    " seen = seen + read() }\n return [x, seen] }\nprint(run())",
    // A call in the body runs loops of its own (the same registers), and
    // nested loops carry reals at every level.
    "fn inner(n) { let t = 0.0e0\n for j in 0..n { t = t + 0.5e0 }\n return t }\n"
    "fn run() { let x = 0.0e0\n for i in 0..30 { x = x + 2.0e0\n x = x + inner(i % 4) } \n return x }\n"
    "print(run())",
    "fn run() { let a = 0.0e0\n for i in 0..12 { let b = 1.0e0\n for j in 0..i { b = b * 1.5e0\n"
    " let c = 0.0e0\n for k in 0..3 { c = c + b } \n a = a + c } }\n return a }\nprint(run())",
    // break and continue leave and re-enter loops with the values current.
    "fn run() { let x = 0.0e0\n let t = 0.0e0\n for i in 0..50 { x = x + 1.25e0\n"
    " if i % 3 == 0 { continue }\n if x > 40.0e0 { break }\n t = t + x }\n"
    " for i in 0..10 { x = x - 0.5e0 }\n return [x, t] }\nprint(run())",
    "fn run() { let x = 0.0e0\n let n = 0\n while true { x = x + 0.75e0\n n = n + 1\n"
    " if n < 10 { continue }\n if x > 20.0e0 { break } }\n return [x, n] }\nprint(run())",
    // Bodies that are one straight run: each real it assigns is left in a
    // register for the next round, while later statements of the run reuse
    // registers, read what earlier ones assigned, swap values, and the first
    // round starts from an int, from -0.0 and from NaN.
    "fn run() { let x = 0\n for i in 0..40 { x = x + 1.5e0 }\n let y = -0.0e0\n"
    " for i in 0..7 { y = y * -1.0e0 }\n let z = nan\n for i in 0..5 { z = z + 1.0e0 }\n"
    " return [x, y, z == z, str(z)] }\nprint(run())",
    "fn run() { let a = 1.0e0\n let b = 2.0e0\n for i in 0..30 { a = b + 1.0e0\n b = a * 0.5e0 }\n"
    " let x = 0.5e0\n let y = 0.25e0\n for i in 0..30 { let t = x\n x = y\n y = t + 0.5e0 }\n"
    " return [a, b, x, y] }\nprint(run())",
    "fn run() { let x = 1.0e0\n let y = 3.0e0\n let s = 0.0e0\n for i in 0..50 {"
    " x = x * 1.001e0 + y\n y = y - x * 0.01e0\n s = s + x * y - s * 0.5e0 }\n"
    " return [x, y, s] }\nprint(run())",
    "fn run() { let x = 0.0e0\n let y = 1.0e0\n let k = 0\n while k < 64 { k = k + 1 }\n"
    " while x < 90.0e0 { x = x + y\n y = y * 1.25e0 }\n return [x, y, k] }\nprint(run())",
    "fn run() { let zr = 0.0e0\n let zi = 0.0e0\n let t = 0.0e0\n for i in 0..20 {"
    " t = zr * zr - zi * zi + 0.25e0\n zi = 2.0e0 * zr * zi + 0.5e0\n zr = t }\n"
    " return [zr, zi, t] }\nprint(run())",
    // A register left at 0.0 by one loop meets a slot holding -0.0 (equal
    // as numbers, not in bits) at the next loop's first round.
    "fn run() { let y = 1.0e0\n for i in 0..3 { y = y * 0.0e0 }\n let x = -0.0e0\n"
    " for i in 0..3 { x = x * 1.0e0 }\n return [y, x] }\nprint(run())",
    // Ints beside reals: a counter near the largest int, an overflow
    // inside the loop into the wider numbers, and an error with its line.
    "fn run(lo, hi) { let x = 0.0e0\n let s = 9223372036854775000\n for i in lo..hi { x = x + 1.0e0\n"
    " s = s + 1000 }\n return [x, s] }\nprint(run(9223372036854775800, 9223372036854775807))\n"
    "print(run(0, 3))",
    "fn run() { let x = 0.0e0\n for i in 0..20 { x = x + 1.0e0\n if i == 13 { x = x + nil } }\n"
    " return x }\nfn outer() { return run() }\nprint(outer())",
};

TEST(LoopRegisters, LocalsChangedBehindTheLoopGiveTheInterpretersResults) {
    for (const char* p : kPrograms) expect_same(kPrelude + p);
}

// A debugger switched on in the middle of a loop takes the frame over:
// its hook sees the same lines and locals as when everything is
// interpreted, and the loop's values are current when it stops stepping.
TEST(LoopRegisters, DebuggerTakingOverMidLoopSeesCurrentLocals) {
    const char* src =
        "fn run() { let x = 0.0e0\n let n = 0\n for i in 0..60 { x = x + 1.5e0\n n = n + 2\n"
        " if i == 41 { debugger() } }\n return [x, n] }\nprint(run())";
    auto events = [&](bool jit) { return vmtest::debugger_stops(src, jit, 30); };
    std::vector<std::string> plain = events(false);
    ASSERT_GE(plain.size(), 10u);
    EXPECT_EQ(plain, events(true));
}

}  // namespace
