// A map field read straight from a local and a captured counter stepped in
// place, as method calls on closure objects use them: every way the fast
// path's conditions can fail (the map grows or loses the key, the field
// becomes a native or a plain value, the receiver is no map, the counter
// is no int or overflows, the capture is still open on its frame) must give
// the interpreter's output, result, error, traceback and step count. A
// field assigned as a statement moves its value into the entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "collections_both_ways.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"

namespace {

using namespace ovex::userland::velth;

void expect_same(const std::string& src, bool with_limits = true) {
    jit_both_ways::expect_same(src, "methods.vl", with_limits);
}

const std::string kCounter =
    "fn counter(start) { let n = start\n return {add: fn(k) { n = n + k\n return n },"
    " down: fn() { n = n - 1\n return n }, big: fn() { n = n + 4611686018427387904\n return n }} }\n";

const std::string kMethodPrograms[] = {
    // The plain case, a second receiver sharing nothing, and a decrement.
    kCounter + "fn run() { let c = counter(0)\n let d = counter(100)\n let s = 0\n"
               " for i in 0..50 { s = s + c.add(i) + d.down() }\n return [s, c.add(0), d.down()] }\nprint(run())",
    // The counter turns real, then text (the addition's error), mid-loop.
    kCounter + "fn run() { let c = counter(0)\n let s = 0\n for i in 0..30 { s = c.add(i == 10 ? 0.5 : 1) }\n"
               " return s }\nprint(run())",
    kCounter + "fn run() { let c = counter(\"x\")\n let s = 0\n for i in 0..5 { s = c.add(1) }\n return s }\n"
               "fn outer() { return run() }\nprint(outer())",
    // Overflow widens as the interpreter does.
    kCounter + "fn run() { let c = counter(0)\n let s = 0\n for i in 0..4 { s = c.big() }\n return s }\nprint(run())",
    // The capture still open on its frame: the closure runs while the
    // function that made it is live, and the local sees every step.
    "fn run() { let n = 0\n let m = {add: fn(k) { n = n + k\n return n }}\n let s = 0\n"
    " for i in 0..40 { s = s + m.add(2)\n if n % 7 == 0 { n = n + 1 } }\n return [s, n] }\nprint(run())",
    // The map grows, loses the key, gets it back as a native, then as a
    // plain value (calling it is the error, with its traceback).
    kCounter + "fn run() { let c = counter(0)\n let s = 0\n"
               " for i in 0..40 { if i == 5 { c[\"k\" + str(i)] = i }\n if i == 9 { del(c, \"add\") }\n"
               " if i >= 9 && i < 12 { s = s + (c.add == nil ? 1 : 0) }\n if i == 12 { c.add = len }\n"
               " if i == 20 { c.add = 3 }\n s = s + (i < 9 ? c.add(1) : i >= 12 ? c.add(\"abc\") : 0) }\n return s }\n"
               "fn outer() { return run() }\nprint(outer())",
    // The receiver is no map; a field name the map lacks.
    "fn run() { let l = [1]\n let s = 0\n for i in 0..10 { if i == 6 { s = l.add(1) } }\n return s }\n"
    "fn outer() { return run() }\nprint(outer())",
    "fn run() { let m = {a: 1}\n let s = 0\n for i in 0..10 { s = s + (m.b == nil ? m.a : 0) }\n"
    " if m.zz == nil { m = nil }\n return [s, m] }\nprint(run())",
    // An error inside the method keeps the frames above it.
    "fn counter() { let n = 0\n return {add: fn(k) { n = n + k\n if n > 30 { return n / (n - n) }\n"
    " return n }} }\nfn run() { let c = counter()\n let s = 0\n for i in 0..20 { s = c.add(i) }\n return s }\n"
    "fn outer() { return run() }\nprint(outer())",
    // Fields assigned as statements: ints, a string whose old text goes
    // with its last reference, a container (the collector must see it),
    // a key removed and set again, and a receiver that is no map.
    "fn run() { let p = {x: 0, s: \"a\", l: nil}\n let t = 0\n for i in 0..30 { p.x = p.x + i\n"
    " p.s = \"v\" + str(i)\n if i % 5 == 0 { p.l = [i, p] }\n if i == 12 { del(p, \"x\")\n p.x = 100 }\n"
    " t = t + len(p.s) }\n print([p.x, p.s, p.l[0], t])\n p = nil\n"
    " let n = 5\n for i in 0..10 { if i == 7 { n.x = 1 } }\n return t }\nfn outer() { return run() }\nprint(outer())",
    // The operand of the step is another local, and no int.
    "fn counter() { let n = 0\n return {add: fn(k) { let j = k * 2\n n = n + j\n n = n - k\n return n }} }\n"
    "fn run() { let c = counter()\n let s = 0\n for i in 0..20 { s = c.add(i == 15 ? 1.25 : i) }\n return s }\n"
    "print(run())",
};

TEST(MethodPathsInMachineCode, BehaveAsInTheInterpreter) {
    for (const std::string& src : kMethodPrograms) expect_same(src);
}

TEST(MethodPathsInMachineCode, SameWithAnotherThreadRunning) {
    vmtest::IdleThread idle;
    for (const std::string& src : kMethodPrograms) expect_same(src, false);
}

}  // namespace
