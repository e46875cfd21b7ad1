// `return x` of a local, in the body without a step limit, moves the local
// into slot 0 straight away while no local holds an object and the callee
// needs no release; every other case must take GETLOCAL's and RET's own
// code: a local holding an object, a callee whose reference is the last one
// (a function only the stack holds), a callee with other references, a
// kept closure, the frame's own closure returned, and a debugger turned on
// below such a return.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../vm/vm_fixture.h"

namespace {

const char* const kLocalReturnPrograms[] = {
    // Plain numbers, through a global and through other references.
    "fn id(n) { return n }\nfn pick(a, b, c) { if a < b { return c }\n return b }\n"
    "let t = 0\nfor i in 0..60 { t = t + id(i) + pick(i % 3, 1, i) }\nlet f = id\nlet g = pick\n"
    "for i in 0..40 { t = t + f(i) + g(i, 20, 2.5e0) }\nprint(t, id(nil), id(true), pick(0, 1, \"s\"))",
    // Locals holding objects: the returned one and another beside it.
    "fn first(xs, n) { return n }\nfn same(xs) { return xs }\nlet s = 0\n"
    "for i in 0..40 { let l = [i, i]\n s = s + first(l, i) + same(l)[1] }\nprint(s, same({a: 1}).a)",
    // A function value only the stack holds, called at once: its last
    // reference goes at its return.
    "let u = 0\nfor i in 0..40 { u = u + (fn(n) { return n })(i) }\n"
    "fn make() { return fn(n, m) { return m } }\nfor i in 0..40 { u = u + make()(i, 2) }\nprint(u)",
    // A closure returning its own parameter, its upvalue read elsewhere.
    "fn adder(k) { return fn(n) { let r = n + k\n return r } }\nlet a = adder(3)\nlet v = 0\n"
    "for i in 0..50 { v = v + a(i) }\nprint(v)",
    // A function that calls itself, entered also through other references
    // (slot 0 then holds one) and with objects in its locals at some
    // depths: returns of a local and of a sum both sort these out.
    "fn walk(n, xs) { if n == 0 { return xs }\n if n % 3 == 0 { let l = [n]\n return walk(n - 1, l) }\n"
    " return walk(n - 1, n) }\nfn sum(n) { if n < 2 { return n }\n let s = sum(n - 1) + n\n return s }\n"
    "let w = walk\nlet su = sum\nlet acc = []\nfor i in 0..30 { acc = [...acc, w(i % 7, i), walk(i % 5, nil), su(i % 9), sum(i)] }\n"
    "print(acc)",
    // Deep recursion ending in such returns, at and past the frame limit.
    "fn d(n, z) { if n == 0 { return z }\n return d(n - 1, z) }\n"
    "for k in [10, 996, 997, 998, 999, 1000] { print(k, try_call(d, k, k)) }",
};

TEST(JitLocalReturns, ReturnsOfALocalBehaveAsInTheInterpreter) {
    for (const char* src : kLocalReturnPrograms) vmtest::expect_jit_same(src, "lret.vl", vmtest::kStepLimits);
}

TEST(JitLocalReturns, ReturnsOfALocalWithAnotherThreadRunning) {
    vmtest::IdleThread idle;
    for (const char* src : kLocalReturnPrograms) vmtest::expect_jit_same(src, "lret.vl", {0, 555});
}

// A debugger turned on in a callee: its callers, about to return a local,
// are the interpreter's from then on.
TEST(JitLocalReturns, DebuggerBelowAReturnOfALocal) {
    const char* src =
        "fn leaf(n) { if n == 3 { debugger() }\n return n }\n"
        "fn mid(n) { let r = leaf(n)\n return r }\nlet t = 0\nfor i in 0..8 { t = t + mid(i) }\nprint(t)";
    std::vector<std::string> plain = vmtest::debugger_stops(src, false, 30);
    std::vector<std::string> machine = vmtest::debugger_stops(src, true, 30);
    ASSERT_GE(plain.size(), 2u);
    EXPECT_EQ(plain, machine);
}

}  // namespace
