// Loops in machine code that rely on the stack depth known at each
// instruction (no room or slot tests inside), on counter steps and compares
// that branch on their own flags, and on number runs that keep a checked
// local's tag: each program must give the interpreter's output, result,
// error, position, traceback and step count, with a roomy and a tight stack
// and under step limits that stop it inside its loops.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "../vm/vm_fixture.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"

namespace {

using namespace ovex::userland::velth;
using vmtest::show;
using vmtest::Trace;

void expect_same(const char* src) { vmtest::expect_jit_same(src, "loop.vl", vmtest::kStepLimits); }

// Range loops: the counter step and its compare fused.
const char* const kRangeLoops[] = {
    // Real sums through NaN, infinities and -0.0; int/real mixes.
    "fn run() { let x = 0.0e0\n for i in 0..300 { x = x + 1.5e0 }\n let n = -0.0e0\n"
    " for i in 0..3 { n = n * 1.0e0 }\n let inf = 1.0e308 * 10.0e0\n let y = 0.0e0\n"
    " for i in 0..4 { y = y + inf }\n let z = inf\n for i in 0..2 { z = z - inf }\n"
    " return [x, n, y, z, z == z, 1.0e0 / n] }\nprint(run())",
    "fn run() { let x = 1\n for i in 0..20 { x = x + 0.5e0 }\n let y = 0.5e0\n"
    " for i in 0..20 { y = y + i }\n return [x, y] }\nprint(run())",
    // Int constants meeting reals, one past the doubles' exact range too.
    "fn run() { let y = 0.5e0\n for i in 0..10 { y = y * 3 - 1\n y = 2 * y + 9007199254740993 }\n"
    " return y }\nprint(run())",
    // The counter near the largest int: the step overflows into the
    // interpreter's wider numbers at the loop's end.
    "fn run(lo, hi) { let n = 0\n for i in lo..hi { n = n + 1 }\n return n }\n"
    "print(run(9223372036854775800, 9223372036854775807))\nprint(run(5, 2), run(-3, 3))",
    // Bounds that are not ints, and a bound changed by the body.
    "fn run(hi) { let n = 0\n for i in 0..hi { n = n + i }\n return n }\nprint(run(10.5e0))\n"
    "print(run(nil))",
    "fn run() { let s = 0\n for i in 0..\"7\" { s = s + i }\n return s }\nprint(run())",
    // Nested loops, break and continue, locals that become objects.
    "fn run() { let t = 0\n for a in 0..30 { for b in 0..a { if b % 3 == 0 { continue }\n"
    " if b > 20 { break }\n t = t + a * b } }\n return t }\nprint(run())",
    "fn run() { let x = 0\n for i in 0..50 { x = x + i\n if i == 25 { x = [x] }\n"
    " if i == 30 { x = 1 } }\n return x }\nprint(run())",
    "fn run() { let x = 0\n for i in 0..10 { x = x + 2.0e0\n if i == 6 { x = \"s\" } }\n"
    " return x }\nprint(run())",
    // An error inside a loop, with its line, two calls deep.
    "fn inner(n) { let s = 0\n for i in 0..n { s = s + i\n if i == 7 { s = s + nil } }\n"
    " return s }\nfn outer() { return inner(20) }\nprint(outer())",
};

TEST(LoopsInMachineCode, RangeLoopsBehaveAsInTheInterpreter) {
    for (const char* src : kRangeLoops) expect_same(src);
}

// While loops, globals, runs that read and assign the same locals, and
// loops over lists (whose ITERNEXT leaves one value or two).
const char* const kOtherLoops[] = {
    "let s = 0\nlet i = 0\nwhile i < 300 { s = s + i\n i = i + 1 }\nprint(s)",
    "let s = 0.0e0\nlet i = 0\nwhile i < 300 { s = s + 0.25e0\n i = i + 1 }\nprint(s, i)",
    "fn run() { let s = 0\n let i = 0\n while i < 400 { s = s + i % 7\n i = i + 1 }\n return s }\n"
    "print(run())",
    "fn run() { let zr = 0.0e0\n let zi = 0.0e0\n let i = 0\n"
    " while i < 50 and zr * zr + zi * zi < 4.0e0 { let t = zr * zr - zi * zi + 0.3e0\n"
    " zi = 2.0e0 * zr * zi + 0.5e0\n zr = t\n i = i + 1 }\n return [i, zr, zi] }\nprint(run())",
    "fn run() { let a = 0.0e0 / 0.0e0\n let n = 0\n let i = 0\n"
    " while i < 10 { if a < 1.0e0 { n = n + 1 }\n if a >= 1.0e0 { n = n + 10 }\n"
    " if a == a { n = n + 100 }\n i = i + 1 }\n return n }\nprint(run())",
    "fn run(xs) { let s = 0\n for x in xs { s = s + x }\n return s }\n"
    "print(run([1, 2, 3, 4]), run([]), run([1.5e0, 2]))\nprint(run([1, \"a\"]))",
    "fn run() { let out = []\n for w in [\"a\", \"bb\", \"\"] { for c in w { out = [...out, c] } }\n"
    " return out }\nprint(run())",
    // Variables a run reads and assigns change kind: a compare's result,
    // a real, a list, in locals and in globals.
    "fn run() { let b = 0\n let n = 0\n for i in 0..20 { b = b + 1\n b = b < 5\n"
    " if b { n = n + 1 }\n print(b)\n b = i }\n return [n, b] }\nprint(run())",
    "let g = 0\nlet i = 0\nwhile i < 60 { g = g + i\n if i == 30 { g = 2.5e0 }\n"
    " if i == 40 { g = [g]\n print(g)\n g = 0 }\n i = i + 1 }\nprint(g)",
    "let c = 1\nlet k = 0\nwhile k < 20 { c = c + 1\n c = c > 3\n print(c)\n c = k\n k = k + 1 }\n"
    "print(c, k)",
    // Int overflow half-way through a while loop.
    "fn run() { let x = 4611686018427387904\n let i = 0\n while i < 3 { x = x + x\n i = i + 1 }\n"
    " return x }\nprint(run())",
    // Deep recursion: each entry may find the stack too small.
    "fn deep(n, a, b) { if n == 0 { return a + b }\n let t = [n]\n return deep(n - 1, b, a + 1) }\n"
    "print(deep(900, 0, 0))",
};

TEST(LoopsInMachineCode, WhileAndListLoopsBehaveAsInTheInterpreter) {
    for (const char* src : kOtherLoops) expect_same(src);
}

}  // namespace
