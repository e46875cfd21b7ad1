// Calls of tiny closures (a captured counter stepped and read back, a
// captured value read, a sum of arguments, captures and constants) that
// machine code makes without pushing a frame:
// every way the stand-in can decline (the callee's last reference, an
// argument holding an object, a full frame list, a counter that is no int
// or overflows, another thread alive, a step limit) and every way the call
// site can change under it (the field replaced, removed, a native, another
// arity) must give the interpreter's output, result, error, traceback and
// step count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "collections_both_ways.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"
#include "script.h"

namespace {

using namespace ovex::userland::velth;

void expect_same(const std::string& src, bool with_limits = true) {
    jit_both_ways::expect_same(src, "leaf.vl", with_limits);
}

const std::string kObject =
    "fn counter(start) { let n = start\n let v = [start]\n return {add: fn(k) { n = n + k\n return n },"
    " sub: fn(k) { n = n - k\n return n }, inc: fn() { n = n + 1\n return n }, get: fn() { return n },"
    " list: fn() { return v }, two: fn(a, b) { n = n + b\n return n },"
    " set_list: fn(x) { v = x\n return v }} }\n";

const std::string kLeafPrograms[] = {
    // Every shape in a loop, on two receivers sharing nothing.
    kObject + "fn run() { let c = counter(0)\n let d = counter(100)\n let s = 0\n"
              " for i in 0..60 { s = s + c.add(i) + d.sub(2) + c.inc() + d.get() + len(c.list()) + c.two(nil, 3) }\n"
              " return [s, c.get(), d.get(), c.list()] }\nprint(run())",
    // The callee's last reference is the stack's: the receiver is a
    // temporary, so the closure goes with the call.
    kObject + "fn run() { let s = 0\n for i in 0..30 { s = s + counter(i).add(1) + counter(i).get() }\n"
              " return s }\nprint(run())",
    // Arguments holding objects (the error names them), and a value read
    // that holds an object shared with the caller.
    kObject + "fn run() { let c = counter(0)\n let s = 0\n for i in 0..20 { s = s + c.two([i], 1)\n"
              " if i == 15 { s = s + c.add([1]) } }\n return s }\nfn outer() { return run() }\nprint(outer())",
    kObject + "fn run() { let c = counter(0)\n let t = []\n for i in 0..20 { let l = c.list()\n"
              " t = [...t, len(l)]\n if i == 10 { c.set_list(\"text\") } }\n return t }\nprint(run())",
    // The counter turns real, text (the error's traceback), and overflows.
    kObject + "fn run(start) { let c = counter(start)\n let s = 0\n for i in 0..12 { s = c.add(i == 5 ? 0.5 : 1) }\n"
              " return s }\nprint(run(0))\nprint(run(9223372036854775800))\nfn outer() { return run(\"x\") }\n"
              "print(outer())",
    // The field is replaced by a native, by another closure of another
    // arity, by a plain value, and removed; the map grows meanwhile.
    kObject + "fn run() { let c = counter(0)\n let s = 0\n for i in 0..40 {\n"
              " if i == 4 { c[\"k\" + str(i)] = i }\n if i == 8 { c.add = str }\n"
              " if i == 12 { c.add = fn(a, b) { return 0 } }\n if i == 16 { c.add = counter(50).add }\n"
              " if i == 24 { del(c, \"add\") }\n"
              " if i < 8 || (i >= 16 && i < 24) { s = s + c.add(1) } else if i < 12 { s = s + len(c.add(i)) }"
              " else if i < 16 { s = s + try_call(c.add, 1)[0] } else { s = s + (c.add == nil ? 1 : 0) } }\n"
              " c.add = 5\n return [s, c.add(1)] }\nfn outer() { return run() }\nprint(outer())",
    // Wrong argument counts reach the arity error.
    kObject + "fn run() { let c = counter(0)\n let s = 0\n for i in 0..10 { s = s + c.inc() }\n"
              " return [s, try_call(fn() { return c.inc(1) }), c.add()] }\nprint(run())",
    // Called at the bottom of a recursion near and past the frame limit.
    kObject + "let c = counter(0)\nfn deep(n) { let r = c.add(1)\n if n == 0 { return r + c.get() }\n"
              " return deep(n - 1) }\n"
              "for k in [995, 996, 997, 998, 999, 1000] { print(k, try_call(deep, k)) }\nprint(deep(1200))",
    // Methods called straight from the map in a local with arguments from
    // constants and locals: a local holding an object, a real and a nil
    // constant, a method with a frame of its own, a native, a receiver that
    // is no map and a missing method.
    kObject + "fn run() { let c = counter(0)\n let l = [1, 2]\n let m = {f: str, g: fn(a, b) { let t = 0\n"
              " for j in 0..3 { t = t + a }\n return t + b }}\n let s = 0\n let k = 2\n for i in 0..30 {\n"
              " s = s + c.two(l, k) + c.two(nil, i) + c.add(k) + len(m.f(i)) + m.g(i, 1)\n"
              " if i == 10 { k = 0.5 }\n if i == 20 { k = 1 } }\n s = s + c.add(0.25)\n"
              " return [s, try_call(fn() { return l.two(1, 2) }), try_call(fn() { return c.nope(1) })] }\n"
              "print(run())",
    // A counter stepped by its argument in the caller's own code, result
    // assigned: the argument turns real, the counter text and then
    // overflows, the step by a constant subtracts; each gives the
    // interpreter's result or error.
    kObject + "fn run(start) { let c = counter(start)\n let s = 0\n let k = 1\n for i in 0..16 {\n"
              " if i == 5 { k = 0.5 }\n if i == 9 { k = 1 }\n s = c.add(k)\n s = c.sub(2) }\n return s }\n"
              "print(run(0))\nprint(run(-9223372036854775805))\nfn outer() { return run(\"x\") }\nprint(outer())",
    // The same at the bottom of a recursion near and past the frame limit,
    // with the receiver in a local and the result pushed.
    kObject + "fn deep(c, n) { let r = c.add(1)\n if n == 0 { return r + c.get() }\n return deep(c, n - 1) }\n"
              "let c = counter(0)\nfor k in [996, 997, 998, 999] { print(k, try_call(deep, c, k)) }\n"
              "print(deep(c, 1200))",
    // The result assigned to a local that held an object (its last
    // reference goes), a result that is an object, and back.
    kObject + "fn run() { let c = counter(0)\n let s = [\"held\"]\n let r = 0\n let t = 0\n for i in 0..20 {\n"
              " if i % 5 == 0 { s = [i] }\n s = c.add(1)\n r = c.list()\n t = t + s + len(r)\n r = c.get() }\n"
              " return [s, r, t] }\nprint(run())",
    // A global holding a native when the caller is translated becomes a
    // closure with a stand-in, another native, then a plain value.
    "let g = str\nfn run() { let s = 0\n for i in 0..30 { if i == 10 { g = fn(x) { return x + 1 } }\n"
    " if i == 20 { g = len }\n s = s + (i < 10 ? len(g(i)) : i < 20 ? g(i) : g(\"ab\")) }\n g = 5\n"
    " return [s, g(1)] }\nfn outer() { return run() }\nprint(outer())",
    // Sums and differences of arguments, captures and constants: a fresh
    // closure each round over the open loop variable, two captures, the
    // constant first; the capture turns real, then text; the sum overflows.
    "fn run() { let s = 0\n let base = 10\n for i in 0..40 { let f = fn(x) { return x + i }\n"
    " let g = fn() { return base - i }\n let h = fn(y) { return 1 - y }\n s = s + f(1) + g() + h(i)\n"
    " if i == 20 { base = 0.5 }\n if i == 30 { base = \"t\" } }\n return s }\nfn outer() { return run() }\n"
    "print(outer())\nfn big(v) { let f = fn(x) { return x + v }\n let t = 0\n for i in 0..5 { t = f(i) }\n"
    " return t }\nprint(big(9223372036854775806))",
    // The capture still open on the frame that made it, and a loopless
    // caller translated at its second call.
    "fn run() { let n = 0\n let m = {add: fn(k) { n = n + k\n return n }, get: fn() { return n }}\n"
    " let s = 0\n for i in 0..40 { s = s + m.add(2) + m.get()\n if n % 7 == 0 { n = n + 1 } }\n return [s, n] }\n"
    "print(run())\nlet o = {n: 0}\nfn mk() { let x = 0\n return fn() { x = x + 3\n return x } }\n"
    "let f = mk()\nfn call_it() { return f() + f() }\nlet t = 0\nfor i in 0..30 { t = t + call_it() }\nprint(t)",
};

TEST(LeafCallsInMachineCode, BehaveAsInTheInterpreter) {
    for (const std::string& src : kLeafPrograms) expect_same(src);
}

TEST(LeafCallsInMachineCode, SameWithAnotherThreadRunning) {
    vmtest::IdleThread idle;
    for (const std::string& src : kLeafPrograms) expect_same(src, false);
}

// Workers each running loops of such calls on closures of their own get
// what one thread gets.
TEST(LeafCallsInMachineCode, WorkersGetTheSerialResults) {
    const std::string src =
        kObject +
        "fn work(x) { let c = counter(x)\n let s = 0\n for i in 0..2000 { s = s + c.add(1) + c.get() }\n"
        " return s }\nlet serial = []\nfor x in range(0, 16) { serial = [...serial, work(x)] }\n"
        "print(parallel_map(range(0, 16), work) == serial, serial[15])";
    velth_test::ScriptVm vm;
    velth_test::ScriptRun r = vm.run(src);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "true 4062000\n");
}

}  // namespace
