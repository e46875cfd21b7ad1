// Objects made, read and released from machine code: list and map literals
// built by their own call-outs, field reads that scan a small map for an
// interned name, upvalues read through the running closure, and reference
// counts changed in place. Each program must give the interpreter's output,
// result, error, position, traceback and step count, with a roomy and a
// tight stack and under step limits that stop it inside its loops.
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

Trace run_objects(const std::string& src, bool jit, uint64_t step_limit, bool tight_stack) {
    return vmtest::run_traced(src, "objects.vl", jit, step_limit, [&](Vm& vm) {
        if (tight_stack) vm.state->stack.shrink_to_fit();
    });
}

void expect_same(const std::string& src, bool with_limits = true) {
    for (bool tight : {false, true}) {
        for (uint64_t limit : {uint64_t{0}, uint64_t{1}, uint64_t{9}, uint64_t{37}, uint64_t{555},
                               uint64_t{10007}, uint64_t{100000000}}) {
            if (!with_limits && limit != 0) continue;
            Trace a = run_objects(src, false, limit, tight);
            Trace b = run_objects(src, true, limit, tight);
            EXPECT_EQ(show(a), show(b)) << src << "\nlimit " << limit << (tight ? " (tight stack)" : "");
        }
    }
}

// A list literal of n items, alternately ints, strings and nested lists.
std::string long_literal(int n) {
    std::string s = "[";
    for (int k = 0; k < n; ++k) {
        if (k) s += ", ";
        s += k % 3 == 0 ? std::to_string(k) : k % 3 == 1 ? "\"s" + std::to_string(k) + "\"" : "[i, " + std::to_string(k) + "]";
    }
    return s + "]";
}

const std::string kLiteralPrograms[] = {
    // Empty, short and nested literals built and dropped every round.
    "fn run() { let t = 0\n for i in 0..60 { let e = []\n let p = [i, i + 1]\n"
    " let q = [p, [p, \"s\"], {a: i}, e, [[[]]]]\n t = t + len(q) + q[0][1] + len(e) + len(q[4][0]) }\n"
    " return t }\nprint(run())",
    // A literal of many items (more than a register run or a byte count).
    "fn run() { let t = 0\n for i in 0..20 { let l = " + long_literal(300) +
        "\n t = t + len(l) + l[299] + l[8][0] }\n return t }\nprint(run())",
    // Map literals: fields read by name, missing, set later, run-time keys,
    // and a map past the small size (its lookups use the table).
    "fn run() { let t = 0\n for i in 0..50 { let m = {a: i, b: [i], c: \"x\"}\n"
    " m.d = m.a + 1\n m[\"cou\" + \"nt\"] = 2\n t = t + m.a + m.b[0] + m.d + m.count\n"
    " if m.zz == nil { t = t + 1 } }\n return t }\nprint(run())",
    "fn run() { let m = {k1: 1, k2: 2, k3: 3, k4: 4, k5: 5, k6: 6, k7: 7, k8: 8, k9: 9, k10: 10}\n"
    " let t = 0\n for i in 0..40 { t = t + m.k1 + m.k10 + m.k5\n if i == 20 { m.k1 = 100 } }\n"
    " return t }\nprint(run())",
    // A field of a value that is not a map, and a map whose field holds a
    // list that the read keeps alive after the map is gone.
    "fn run() { let t = 0\n for i in 0..30 { let m = {v: [i, 7]}\n let v = m.v\n m = nil\n"
    " t = t + v[1] }\n let l = [1]\n return [t, l.v] }\nprint(run())",
    // An error inside a literal's elements, part of the way through a loop.
    "fn run() { let t = []\n for i in 0..30 { t = [i, t, \"a\"]\n if i == 17 { t = [1, [2, i + nil]] } }\n"
    " return t }\nfn outer() { return run() }\nprint(outer())",
    "fn run() { let t = 0\n for i in 0..30 { let m = {a: i, b: {c: i}}\n t = t + m.b.c\n"
    " if i == 11 { m = {a: m.b.c.d.e} } }\n return t }\nprint(run())",
    // One list stored in two places, then each place dropped in turn.
    "let g = nil\nfn run() { let t = 0\n for i in 0..40 { let a = [i, [i]]\n let h = {x: a}\n"
    " g = [a]\n a = nil\n t = t + h.x[0] + g[0][1][0]\n h = nil\n g = nil }\n return t }\nprint(run())",
    // A list built from itself: the old value is an item of the new one.
    "fn run() { let l = []\n for i in 0..50 { l = [l, i] }\n let d = 0\n while len(l) == 2 { l = l[0]\n"
    " d = d + 1 }\n return d }\nprint(run())",
    // Upvalues shared by two closures: read and written while open, then
    // after the frame that made them has returned.
    "fn mk() { let n = 0\n let inc = fn(k) { n = n + k\n return n }\n let get = fn() { return n }\n"
    " for i in 0..20 { inc(i) }\n return [inc, get, get()] }\nfn run() { let fs = mk()\n let t = 0\n"
    " for i in 0..30 { t = t + fs[0](1) }\n return [t, fs[1](), fs[2]] }\nprint(run())",
    // A counter object called through its field, its upvalue a list.
    "fn counter() { let n = [0]\n return {add: fn(k) { n = [n[0] + k]\n return n[0] }, peek: fn() { return n }} }\n"
    "fn run() { let c = counter()\n let s = 0\n for i in 0..40 { s = c.add(i) }\n return [s, c.peek()] }\n"
    "print(run())",
    // A closure made in a loop, reading the loop's local while it is open.
    "fn run() { let s = 0\n for i in 0..40 { let f = fn(x) { return x + i }\n s = s + f(1) }\n"
    " return s }\nprint(run())",
};

TEST(ObjectsInMachineCode, LiteralsFieldsAndUpvaluesBehaveAsInTheInterpreter) {
    for (const std::string& src : kLiteralPrograms) expect_same(src);
}

// With a second thread alive every count changes with locked instructions.
TEST(ObjectsInMachineCode, SameWithAnotherThreadRunning) {
    vmtest::IdleThread idle;
    for (const std::string& src : kLiteralPrograms) expect_same(src, false);
}

}  // namespace
