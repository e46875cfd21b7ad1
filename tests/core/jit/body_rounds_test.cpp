// A range loop whose whole body is one counter method call assigned to a
// local (`for i in a..b { s = c.add(k) }`, or added to one first), or field steps on one map
// (`p.x = p.x + 1; p.y = p.x + i`), runs its later rounds in a short loop
// of machine code that tests again only what a round can change. Every way
// out (a counter or field overflowing, the argument or the capture changed
// through an open capture, the result local or a field first holding an
// object, a map too large for its entries to be kept, the loop ending,
// nested, empty or stopped by a debugger) must give the interpreter's
// output, result, error, traceback and step count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections_both_ways.h"
#include "../vm/vm_fixture.h"

namespace {

void expect_same(const std::string& src, bool with_limits = true) {
    jit_both_ways::expect_same(src, "rounds.vl", with_limits);
}

const std::string kCounter =
    "fn counter(start) { let n = start\n return {add: fn(k) { n = n + k\n return n },"
    " down: fn(k) { n = n - k\n return n }} }\n";

const std::string kRoundPrograms[] = {
    // Plain, by a constant, a local and down; an empty range and one round.
    kCounter + "fn run(k) { let c = counter(0)\n let s = 0\n for i in 0..40 { s = c.add(3) }\n"
               " for i in 0..25 { s = c.add(k) }\n for i in 5..5 { s = c.add(1) }\n for i in 2..3 { s = c.down(k) }\n"
               " for i in 0..17 { s = c.down(2) }\n return [s, c.add(0)] }\nprint(run(7))",
    // The counter overflows mid-loop, up and down.
    kCounter + "fn run() { let c = counter(9223372036854775800)\n let s = 0\n for i in 0..20 { s = c.add(1) }\n"
               " return s }\nfn outer() { return run() }\nprint(outer())",
    kCounter + "fn run() { let c = counter(0 - 9223372036854775800)\n let s = 0\n"
               " for i in 0..20 { s = c.down(1) }\n return s }\nfn outer() { return run() }\nprint(outer())",
    // The counter is the argument's own local, captured open: the argument
    // doubles each round until it overflows.
    "fn run() { let k = 1\n let c = {add: fn(d) { k = k + d\n return k }}\n let s = 0\n"
    " for i in 0..70 { s = c.add(k) }\n return [s, k] }\nfn outer() { return run() }\nprint(outer())",
    // The counter is the result's local, captured open.
    "fn run() { let s = 5\n let c = {add: fn(d) { s = s + d\n return s }}\n for i in 0..30 { s = c.add(2) }\n"
    " return s }\nprint(run())",
    // The result local holds text, then a list, before the first round.
    kCounter + "fn run() { let c = counter(0)\n let s = \"text\"\n for i in 0..10 { s = c.add(1) }\n let t = [1]\n"
               " for i in 0..10 { t = c.add(1) }\n return [s, t] }\nprint(run())",
    // The counter turns real before the loop and text inside a later call.
    kCounter + "fn run() { let c = counter(0.5)\n let s = 0\n for i in 0..10 { s = c.add(1) }\n return s }\n"
               "print(run())",
    // Nested: the inner loop ends and starts again each outer round, and
    // the loop variable is read after it.
    kCounter + "fn run() { let c = counter(0)\n let s = 0\n let t = 0\n for j in 0..6 {\n"
               " for i in 0..j { s = c.add(j) }\n t = t + s }\n return [s, t] }\nprint(run())",
};

// The result taken at once by an addition or subtraction with the value
// below it (`s = s + c.add(k)`), assigned or left on the stack.
const std::string kSumPrograms[] = {
    // Added and subtracted, into the same local and another, from the loop
    // variable; by a constant and a local; empty and one round.
    kCounter + "fn run(k) { let c = counter(0)\n let s = 0\n let t = 0\n for i in 0..40 { s = s + c.add(3) }\n"
               " for i in 0..25 { s = s - c.down(k) }\n for i in 0..30 { t = i + c.add(k) }\n"
               " for i in 5..5 { s = s + c.add(1) }\n for i in 2..3 { t = s - c.add(2) }\n"
               " return [s, t, c.add(0)] }\nprint(run(7))",
    // Left on the stack: in a list, returned, as an argument.
    kCounter + "fn run() { let c = counter(10)\n let s = 1\n let l = []\n for i in 0..5 { push(l, s + c.add(i)) }\n"
               " let m = s - c.down(2)\n return [l, m, s + c.add(1)] }\nprint(run())",
    // The value added to is real, text, nil, a list: its own instruction
    // does it, or reports it with its traceback.
    kCounter + "fn run(s) { let c = counter(0)\n for i in 0..20 { s = s + c.add(1) }\n return s }\n"
               "print(run(0.5))\nfn outer(v) { return run(v) }\nprint(outer(nil))",
    kCounter + "fn run(s) { let c = counter(0)\n for i in 0..20 { s = s + c.add(1) }\n return s }\n"
               "fn outer() { return run(\"t\") }\nprint(outer())",
    kCounter + "fn run() { let c = counter(0)\n let s = [1]\n for i in 0..3 { s = s - c.add(1) }\n return s }\n"
               "fn outer() { return run() }\nprint(outer())",
    // The sum overflows while the counter does not, in the first round and
    // a later one, up and down; then the counter itself.
    kCounter + "fn run(s) { let c = counter(0)\n for i in 0..30 { s = s + c.add(1) }\n return s }\n"
               "fn outer() { return [run(9223372036854775807), run(9223372036854775300)] }\nprint(outer())",
    kCounter + "fn run() { let c = counter(5)\n let s = 0 - 9223372036854775300\n"
               " for i in 0..40 { s = s - c.add(1) }\n return s }\nprint(run())",
    kCounter + "fn run() { let c = counter(9223372036854775790)\n let s = 0 - 9223372036854775790\n"
               " for i in 0..40 { s = s + c.add(1) }\n return s }\nprint(run())",
    // The loop's counter runs up to the largest int, and the bound turns
    // real between two loops.
    kCounter + "fn run(lo, hi) { let c = counter(0)\n let s = 0\n let p = {x: 0, y: 0, z: 0}\n"
               " for i in lo..hi { s = s + c.add(1) }\n for i in lo..hi { p.x = p.x + 1\n p.y = p.x + i\n"
               " p.z = p.z - 1 }\n return [s, p] }\nprint(run(9223372036854775790, 9223372036854775807))\n"
               "print(run(0, 30))\nprint(run(0, 30.5))",
    // The counter is the local added to, captured open; and also the one
    // assigned: the old value is what is added.
    "fn run() { let k = 1\n let c = {add: fn(d) { k = k + d\n return k }}\n let s = 0\n"
    " for i in 0..30 { s = k + c.add(2) }\n let t = 0\n for i in 0..30 { k = k + c.add(1) }\n return [s, k] }\n"
    "fn outer() { return run() }\nprint(outer())",
    // The result local holds text, then a list, before the first round.
    kCounter + "fn run() { let c = counter(0)\n let s = \"text\"\n let n = 2\n for i in 0..10 { s = n + c.add(1) }\n"
               " let t = [1]\n for i in 0..10 { t = n - c.add(1) }\n return [s, t] }\nprint(run())",
    // Other stand-ins: a sum of an argument and a capture, a capture read;
    // their results turning real or text.
    "fn maker(b) { return {get: fn(v) { return v + b }, val: fn(v) { return b }} }\n"
    "fn run(b) { let m = maker(b)\n let s = 0\n for i in 0..30 { s = s + m.get(i) }\n"
    " for i in 0..10 { s = s - m.val(i) }\n let r = s / 2.0e0\n for i in 0..10 { r = r + m.get(i) }\n"
    " let u = \"t\"\n for i in 0..5 { u = i - m.get(i) }\n return [s, r, u] }\n"
    "print(run(3))\nprint(run(0.5))\nprint(run(9223372036854775800))\nfn outer() { return run(\"x\") }\n"
    "print(outer())",
};

const std::string kFieldRoundPrograms[] = {
    // Two names over three steps, by constants and the loop variable; an
    // empty range, one round, nested.
    "fn run() { let p = {x: 0, y: 0, name: \"p\"}\n for i in 0..50 { p.x = p.x + 1\n p.y = p.x - i\n"
    " p.x = p.x - 2 }\n for i in 3..3 { p.x = p.x + 1 }\n for i in 0..1 { p.y = p.y + 7 }\n"
    " for j in 0..5 { for i in 0..j { p.x = p.x + j\n p.y = p.y - i } }\n return p }\nprint(run())",
    // A field overflows mid-loop (the interpreter widens it), up and down.
    "fn run() { let p = {x: 9223372036854775790, y: 0}\n for i in 0..30 { p.x = p.x + 1\n p.y = p.x + i }\n"
    " return p }\nprint(run())",
    "fn run() { let p = {y: 0, x: 0 - 9223372036854775790}\n for i in 0..30 { p.x = p.x - 1 }\n return p }\n"
    "print(run())",
    // The set field first holds text, the operand is real, then a list.
    "fn run(k) { let p = {x: 1, y: \"t\"}\n for i in 0..20 { p.y = p.x + k }\n return p }\nprint(run(2))\n"
    "print(run(0.5))\nfn outer() { return run([1]) }\nprint(outer())",
    // The read field missing (nil + 1, with its traceback); a map too
    // large for its entries to be kept.
    "fn run() { let p = {y: 0}\n for i in 0..20 { p.y = p.x + 1 }\n return p }\nfn outer() { return run() }\n"
    "print(outer())",
    "fn run() { let p = {}\n for j in 0..12 { p[\"f\" + str(j)] = j }\n p.x = 0\n"
    " for i in 0..30 { p.x = p.x + 3\n p.f2 = p.x + i }\n return [p.x, p.f2, len(keys(p))] }\nprint(run())",
    // Three, five and six names (one more than the rounds keep); the last
    // field overflows while the others go on.
    "fn run() { let p = {x: 0, y: 0, z: 9223372036854775780, name: \"p\"}\n for i in 0..40 { p.x = p.x + 1\n"
    " p.y = p.x + i\n p.z = p.z + 2 }\n return p }\nprint(run())",
    "fn run() { let p = {a: 1, b: 2, c: 3, d: 4, e: 5, f: 6}\n for i in 0..30 { p.a = p.b + 1\n p.b = p.c - i\n"
    " p.c = p.d + 2\n p.d = p.e + i\n p.e = p.a - 1 }\n for i in 0..30 { p.a = p.b + 1\n p.b = p.c - i\n"
    " p.c = p.d + 2\n p.d = p.e + i\n p.e = p.f - 1\n p.f = p.a + 1 }\n return p }\nprint(run())",
    // A field read first as a real, or a local operand real: that step is
    // left to its own instructions, which set its field to a real while a
    // later step makes the field read an int again; with the entries kept
    // from an earlier call, the rounds must not take the set one for an int.
    "fn run(p, r) { for i in 0..20 { p.y = p.x + r\n p.x = p.z + 1\n p.z = p.z + 1 }\n return p }\n"
    "let p = {x: 0, y: 0, z: 0}\nprint(run(p, 1))\np.x = 2.5\nprint(run(p, 1))\nprint(run(p, 0.5))\n"
    "print(run({x: 2.5, y: 0, z: 0}, 2))",
};

TEST(BodyRounds, BehaveAsInTheInterpreter) {
    for (const std::string& src : kRoundPrograms) expect_same(src);
    for (const std::string& src : kSumPrograms) expect_same(src);
    for (const std::string& src : kFieldRoundPrograms) expect_same(src);
}

TEST(BodyRounds, SameWithAnotherThreadRunning) {
    vmtest::IdleThread idle;
    for (const std::string& src : kRoundPrograms) expect_same(src, false);
    for (const std::string& src : kSumPrograms) expect_same(src, false);
    for (const std::string& src : kFieldRoundPrograms) expect_same(src, false);
}

// A debugger stepping through the loops' rounds, then letting them run on.
TEST(BodyRounds, DebuggerSeesTheSameRounds) {
    const std::string src = kCounter +
                            "fn run() { let c = counter(0)\n let p = {x: 0, y: 0, z: 0}\n let s = 0\n debugger()\n"
                            " for i in 0..60 { s = c.add(1) }\n for i in 0..60 { p.x = p.x + 1\n p.y = p.x + i }\n"
                            " for i in 0..30 { s = s + c.add(2) }\n"
                            " for i in 0..30 { p.x = p.x + 1\n p.y = p.x + i\n p.z = p.z - 1 }\n"
                            " return [s, p] }\nprint(run())";
    for (size_t stops : {30u, 70u, 90u, 200u, 300u}) {
        auto events = [&](bool jit) { return vmtest::debugger_stops(src, jit, stops); };
        std::vector<std::string> plain = events(false);
        ASSERT_GE(plain.size(), 10u);
        EXPECT_EQ(plain, events(true)) << stops << " stops";
    }
}

}  // namespace
