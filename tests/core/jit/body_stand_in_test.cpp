// Method bodies of int work (arguments, own locals, captures, fields of
// captured maps, arithmetic, a remainder by a constant, compares and
// branches) that machine code calls without a frame, and range loops made
// only of such a call added to a local: every way their tests can fail (an
// argument, capture or field of another kind, an overflow inside the body
// or in the sum, a capture that is the caller's own local, a map that
// changes shape or loses the field, two captures of one map, a full frame
// list, results that are no int) must give the interpreter's output,
// result, error, traceback and step count.
#include <gtest/gtest.h>

#include <string>

#include "collections_both_ways.h"

namespace {

void expect_same(const std::string& src, bool with_limits = true) {
    jit_both_ways::expect_same(src, "bodies.vl", with_limits);
}

// Both branches taken, two captures, a local read after the branch.
const std::string kAccount =
    "fn account(b0) { let bal = b0\n let ops = 0\n return {step: fn(k) {\n let a = k * 3 + 1\n"
    " let b = a % 7\n if b > 3 { bal = bal + b } else { bal = bal - 1 }\n ops = ops + 1\n"
    " return bal + ops % 5 }} }\n";

// Three fields of a captured map, one branch or the other or neither.
const std::string kParticle =
    "fn particle() { let p = {x: 0, v: 3, hits: 0}\n p.step = fn(dt) {\n let nx = p.x + p.v * dt\n"
    " if nx > 1000 { p.v = 0 - p.v\n p.hits = p.hits + 1\n nx = 1000 }\n"
    " if nx < 0 { p.v = 0 - p.v\n p.hits = p.hits + 1\n nx = 0 }\n p.x = nx\n"
    " return nx + p.hits % 10 }\n return p }\n";

const std::string kBodyPrograms[] = {
    // The loop made only of the call, from negative arguments up, and the
    // same call inside a loop that does more.
    kAccount + "fn run() { let acc = account(0)\n let s = 0\n for i in -40..40 { s = s + acc.step(i) }\n"
               " let t = 0\n for i in 0..30 { t = t - acc.step(i)\n if i % 4 == 0 { t = t + 1 } }\n"
               " return [s, t, acc.step(0)] }\nprint(run())",
    // Overflow inside the body (k * 3) and in the loop's sum widen as the
    // interpreter does.
    kAccount + "fn run() { let acc = account(0)\n let s = 0\n"
               " for i in 0..6 { s = s + acc.step(i + 3074457345618258600) }\n return s }\nprint(run())",
    kAccount + "fn run() { let acc = account(9223372036854775000)\n let s = 9223372036854775000\n"
               " for i in 0..40 { s = s + acc.step(i) }\n return s }\nprint(run())",
    // Arguments of other kinds halfway: a real, then text (the error).
    kAccount + "fn run() { let acc = account(0)\n let s = 0\n"
               " for i in 0..20 { s = s + acc.step(i == 7 ? 2.5 : i == 15 ? \"x\" : i) }\n return s }\n"
               "fn outer() { return run() }\nprint(outer())",
    // A capture that turns real, and one holding text from the start.
    kAccount + "fn run() { let acc = account(0.5)\n let s = 0\n for i in 0..20 { s = s + acc.step(i) }\n"
               " return s }\nprint(run())",
    kAccount + "fn run() { let acc = account(\"b\")\n let s = 0\n for i in 0..20 { s = s + acc.step(i) }\n"
               " return s }\nfn outer() { return run() }\nprint(outer())",
    // The capture is the caller's own local, open on its frame, and the one
    // the loop adds to: the value added is the one read before the call.
    "fn run() { let s = 0\n let c = {m: fn(k) {\n s = s + 100\n let t = k - 1\n if t < 0 { return 0 }\n"
    " return t * 2 }}\n for i in 0..30 { s = s + c.m(i) }\n return s }\nprint(run())",
    // Results that are no int: nil, true, false; a real argument's real.
    "fn run() { let n = 0\n let o = {f: fn(k) {\n n = n + 1\n let d = k % 4\n if d == 0 { return nil }\n"
    " if d == 1 { return true }\n if d != 3 { return n * d }\n return false }}\n let out = []\n"
    " for i in -6..8 { push(out, o.f(i)) }\n print(out)\n let s = 0\n for i in 0..12 { s = s + o.f(i) }\n"
    " return [out, s] }\nfn outer() { return run() }\nprint(outer())",
    // Constants on either side, `||` and `&&`, a subtraction from the local.
    "fn run() { let n = 0\n let o = {f: fn(k) {\n n = n + k\n let x = n % 3\n if 1 < x || k == 5 { return 10 - x }\n"
    " if x == 1 && k > 2 { return n }\n return 7 - k * 2 }}\n let s = 0\n for i in 0..50 { s = s - o.f(i) }\n"
    " return [s, n] }\nprint(run())",
    // A full frame list reports the stack overflow from inside the body.
    kAccount + "let acc = account(0)\nfn deep(d) { if d == 0 { return 0 }\n return deep(d - 1) + acc.step(d) }\n"
               "print(deep(50))\nprint(deep(100000))",
    // The method replaced between loops, by a closure without a stand-in
    // and by a builtin.
    kAccount + "fn run() { let acc = account(0)\n let s = 0\n for i in 0..10 { s = s + acc.step(i) }\n"
               " acc.step = fn(k) { return [k] }\n for i in 0..3 { s = s + len(acc.step(i)) }\n acc.step = len\n"
               " for i in 0..3 { s = s + acc.step(\"ab\") }\n return s }\nprint(run())",
    // Fields of a captured map read and written, both branches; the map
    // grows, loses the field (the interpreter's error), gets it back as
    // text.
    kParticle + "fn run() { let p = particle()\n let s = 0\n for i in 0..300 { s = s + p.step(i % 7) }\n"
                " p.extra = 1\n for i in 0..20 { s = s + p.step(i) }\n del(p, \"extra\")\n"
                " for i in 0..20 { s = s + p.step(1) }\n print([s, p.x, p.v, p.hits])\n p.v = \"fast\"\n"
                " for i in 0..3 { s = s + p.step(1) }\n return s }\nfn outer() { return run() }\nprint(outer())",
    kParticle + "fn run() { let p = particle()\n let s = 0\n for i in 0..30 { s = s + p.step(3)\n"
                " if i == 20 { del(p, \"hits\") } }\n return s }\nfn outer() { return run() }\nprint(outer())",
    // One map through two captures: a write through one is read through the other.
    "fn run() { let p = {x: 1}\n let q = p\n let o = {f: fn(k) {\n p.x = p.x + k\n let y = q.x * 2\n"
    " return y - k }}\n let s = 0\n for i in 0..20 { s = s + o.f(i) }\n return [s, p.x] }\nprint(run())",
    // A field holding a real, and one that overflows.
    "fn run() { let p = {x: 0.5, y: 4611686018427387904}\n let o = {f: fn(k) {\n p.x = p.x + k\n"
    " let t = p.y + p.y\n return k }}\n let s = 0\n for i in 0..5 { s = s + o.f(i) }\n return [s, p.x] }\n"
    "print(run())",
    // Arguments worked out at the call (a remainder, a product that
    // overflows, a local that turns real) in loops made only of the call.
    kAccount + "fn run() { let acc = account(0)\n let s = 0\n for i in -20..20 { s = s + acc.step(i % 7) }\n"
               " for i in 0..10 { s = s - acc.step(i - 3) }\n"
               " for i in 9223372036854775800..9223372036854775806 { s = s + acc.step(i + 5) }\n let r = 0\n"
               " for j in 0..3 { r = r + 0.5\n for i in 0..4 { s = s + acc.step(r * 2) } }\n return s }\n"
               "print(run())",
};

TEST(BodyStandIns, BehaveAsInTheInterpreter) {
    for (const std::string& src : kBodyPrograms) expect_same(src);
}

TEST(BodyStandIns, SameWithAnotherThreadRunning) {
    vmtest::IdleThread idle;
    for (const std::string& src : kBodyPrograms) expect_same(src, false);
}

}  // namespace
