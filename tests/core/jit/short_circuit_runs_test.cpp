// While loops whose test is an `and` or an `or` of compares, with bodies
// that declare a local and read it back (`let t = ...` then `zr = t`) and
// reals carried round the loop in registers. The slot in memory stays the
// truth: each program changes a carried local behind the loop's back (a
// call, a closure, another kind of value, -0.0 after 0.0, NaN) or makes one
// side of the test fail, and must give the interpreter's output, result,
// error, position, traceback and step count under every small step limit,
// with a roomy and a tight stack.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../vm/vm_fixture.h"
#include "core/vm/vm.h"

namespace {

using namespace ovex::userland::velth;
using vmtest::show;

std::vector<uint64_t> limits() {
    std::vector<uint64_t> l;
    for (uint64_t i = 0; i <= 40; ++i) l.push_back(i);
    for (uint64_t i : {97u, 1000u, 4099u, 65536u, 100000000u}) l.push_back(i);
    return l;
}

void expect_same(const std::string& src) { vmtest::expect_jit_same(src, "short.vl", limits()); }

const std::string kPrelude =
    "let inf = 1.0e308 * 10.0e0\nlet nan = inf - inf\n"
    "fn neg_zero() { return -0.0e0 }\nfn a_nan() { return nan }\n";

// The mandelbrot step as the benchmark writes it, over points inside, on
// the edge of and outside the set.
const std::string kMandel =
    "fn point(cr, ci, limit) { let zr = 0.0e0\n let zi = 0.0e0\n let i = 0\n"
    " while i < limit and zr * zr + zi * zi < 4.0e0 { let t = zr * zr - zi * zi + cr\n"
    " zi = 2.0e0 * zr * zi + ci\n zr = t\n i = i + 1 }\n return [i, zr, zi] }\n";

const char* const kPrograms[] = {
    "print(point(0.0e0, 0.0e0, 50))\nprint(point(-0.75e0, 0.1e0, 50))\nprint(point(0.3e0, 0.5e0, 50))\n"
    "print(point(1.0e0, 1.0e0, 50))\nprint(point(-2.0e0, 0.0e0, 30))",
    // NaN makes the second compare false at once; infinities a round later;
    // -0.0 keeps its sign through the carried registers.
    "print(point(nan, 0.0e0, 10))\nprint(point(inf, 0.0e0, 10))\nprint(point(-0.0e0, -0.0e0, 5))\n"
    "let r = point(-0.0e0, -0.0e0, 3)\nprint(str(r[1]) + \" \" + str(r[2]))",
    // Mixed ints and reals: an int start takes the other paths, an int c
    // meets the reals, and a limit that is a real compares with the int.
    "fn ints(cr) { let zr = 0\n let zi = 0\n let i = 0\n while i < 6 and zr * zr + zi * zi < 4 {"
    " let t = zr * zr - zi * zi + cr\n zi = 2 * zr * zi + 1\n zr = t\n i = i + 1 }\n return [i, zr, zi] }\n"
    "print(ints(0))\nprint(ints(0.5e0))\nprint(point(0, 1, 50))\nprint(point(0.25e0, 0.0e0, 7.5e0))",
    // One side of the test fails: a string limit, then a string in the
    // carried local (the error is raised by the second compare, two calls
    // deep, with its traceback).
    "fn bad() { let zr = 0.5e0\n let i = 0\n while i < 9 and zr * zr < 4.0e0 { let t = zr * 1.5e0\n"
    " zr = t\n i = i + 1\n if i == 4 { zr = \"s\" } }\n return zr }\nfn outer() { return bad() }\n"
    "print(point(0.1e0, 0.1e0, 3))\nprint(outer())",
    "fn run() { return point(0.1e0, 0.1e0, \"x\") }\nprint(run())",
    // `or`: the loop runs while either side holds; the second side runs
    // only when the first fails.
    "fn run() { let x = 0.0e0\n let i = 0\n while i < 3 or x < 10.0e0 { let t = x + 1.5e0\n x = t\n"
    " i = i + 1 }\n let y = 8.0e0\n let k = 0\n while y > 1.0e0 or k == 0 { y = y * 0.5e0\n k = k + 1 }\n"
    " return [x, i, y, k] }\nprint(run())",
    // The carried locals changed between rounds: by a call (to -0.0 after
    // 0.0, to NaN), through a closure's upvalue, and to another kind.
    "fn run() { let zr = 0.0e0\n let zi = 0.0e0\n let i = 0\n while i < 40 and zr * zr + zi * zi < 4.0e0 {"
    " let t = zr * zr - zi * zi + 0.01e0\n zi = 2.0e0 * zr * zi + 0.02e0\n zr = t\n i = i + 1\n"
    " if i == 5 { zr = neg_zero() }\n if i == 9 { zi = neg_zero() }\n if i == 6 { print(str(zr)) }\n"
    " if i == 30 { zi = a_nan() } }\n return [i, zr, zi == zi] }\nprint(run())",
    "fn run() { let zr = 0.5e0\n let zi = 0.0e0\n let bump = fn() { zr = zr - 0.25e0 }\n let i = 0\n"
    " while i < 30 and zr < 3.0e0 { let t = zr * 1.1e0 + zi\n zi = zi + 0.01e0\n zr = t\n i = i + 1\n"
    " if i % 4 == 0 { bump() } }\n return [i, zr, zi] }\nprint(run())",
    "fn run() { let x = 1.0e0\n let i = 0\n while i < 20 and x < 1000.0e0 { let t = x * 1.5e0\n x = t\n"
    " i = i + 1\n if i == 7 { x = 3 }\n if i == 9 { x = 2.5e0 } }\n return [i, x] }\nprint(run())",
    // A local declared in the body, assigned again and read after, and
    // values moved around: each read sees the latest assignment.
    "fn run() { let a = 1.0e0\n let b = 2.0e0\n let c = 0.0e0\n let i = 0\n while i < 12 and a < 1.0e9 {"
    " let t = a * b\n t = t + 1.0e0\n a = t\n c = a\n b = 1.0e0\n a = b + c\n i = i + 1 }\n"
    " return [a, b, c, i] }\nprint(run())",
    "fn run() { let a = 1.5e0\n let b = 2.0e0\n let i = 0\n while i < 6 and a < 1.0e6 { let t = a * b\n"
    " a = t + 1.0e0\n b = t\n i = i + 1 }\n return [a, b, i] }\nprint(run())",
    // Two locals given the same new value, both read before it is made.
    "fn run() { let a = 0.0e0\n let b = 1.0e0\n let c = 0.5e0\n let n = 0\n while a < b {"
    " let t = c + 1.0e0\n c = t\n a = t\n b = t\n n = n + 1 }\n return [a, b, c, n] }\nprint(run())",
    "fn run() { let a = 0.5e0\n let b = 4.0e0\n let i = 0\n while i < 10 and b > 0.0e0 { let t = a\n"
    " let u = t * b\n a = b\n b = u - 3.0e0\n i = i + 1 }\n return [a, b, i] }\nprint(run())",
    // Nested loops: the inner one carries reals, the outer changes them
    // between its rounds.
    "fn run() { let s = 0.0e0\n for y in 0..6 { let zr = y * 0.25e0\n let i = 0\n"
    " while i < 8 and zr < 5.0e0 { let t = zr * zr + 0.1e0\n zr = t\n i = i + 1 }\n s = s + zr }\n"
    " return s }\nprint(run())",
};

TEST(ShortCircuitRuns, AndOrLoopsGiveTheInterpretersResults) {
    for (const char* p : kPrograms) expect_same(kPrelude + kMandel + p);
}

// Loops over globals whose test and body are one run: its end counts the
// round and goes straight back past its global cache check. The programs
// leave that path by an overflow, a value of another kind, a test that
// turns false, a global defined meanwhile and a nested loop.
const char* const kGlobalLoops[] = {
    "let s = 9223372036854775000\nlet i = 0\nwhile i < 30 { s = s + 100\n i = i + 1 }\nprint([s, i])",
    "let x = 0.5e0\nlet n = 0.0e0\nwhile n < 20.0e0 { x = x * -1.5e0\n n = n + 1.0e0 }\nprint([x, n])\n"
    "let z = -0.0e0\nlet k = 0\nwhile k < 3 { z = z * 1.0e0\n k = k + 1 }\nprint(str(z))",
    "let s = 0.5e0\nlet i = 0\nwhile i < 10 { s = s + i\n i = i + 1 }\nprint([s, i])",
    "let a = 0\nlet b = 1\nfn f() { let j = 0\n while j < 25 { a = a + b\n j = j + 1 }\n b = \"x\"\n return a }\n"
    "print(f())\nlet c = 3\nprint(f())",
    "let t = 0\nlet y = 0\nwhile y < 6 { let x = 0\n while x < y { t = t + x\n x = x + 1 }\n y = y + 1 }\nprint(t)",
};

TEST(ShortCircuitRuns, GlobalLoopsComingBackPastTheirCacheCheck) {
    for (const char* p : kGlobalLoops) expect_same(p);
}

}  // namespace
