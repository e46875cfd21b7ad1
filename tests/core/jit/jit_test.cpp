// Machine code against the interpreter: every program must give the same
// output, result, error, position, traceback and step count both ways.
#include "core/jit/jit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../vm/vm_fixture.h"
#include "core/compiler/compile.h"
#include "core/lang/lang_builtins.h"
#include "core/vm/bytecode.h"
#include "core/vm/vm.h"

namespace {

using namespace ovex::userland::velth;
using vmtest::Asm;
using vmtest::capture;
using vmtest::show;
using vmtest::TestVm;
using vmtest::Trace;

// Probes: native objects whose destruction the test can see.
int g_live_probes = 0;

Value bi_probe(Vm&, std::vector<Value>&, std::string&) {
    ++g_live_probes;
    std::shared_ptr<void> payload(new int(0), [](void* p) {
        --g_live_probes;
        delete static_cast<int*>(p);
    });
    return make_object_value(ValueTag::Handle, std::make_shared<ExternObj>("probe", payload));
}

Value bi_probes(Vm&, std::vector<Value>&, std::string&) {
    return make_int(g_live_probes);
}

Value bi_bytes_of(Vm&, std::vector<Value>& args, std::string&) {
    std::vector<uint8_t> data;
    for (const Value& v : args[0].as_list()) data.push_back(static_cast<uint8_t>(v.as_int()));
    return make_bytes(std::move(data));
}

void add_test_natives(Vm& vm) {
    vm.register_native("probe", 0, 0, bi_probe);
    vm.register_native("probes", 0, 0, bi_probes);
    vm.register_native("bytes_of", 1, 1, bi_bytes_of);
}

// `tight_stack` starts the value stack without spare room, so that pushes
// in machine code keep meeting the end of the stack's memory.
Trace run_source(const std::string& src, bool jit, uint64_t step_limit = 0,
                 bool tight_stack = false) {
    return vmtest::run_traced(src, "prog.vl", jit, step_limit, [&](Vm& vm) {
        add_test_natives(vm);
        if (tight_stack) vm.state->stack.shrink_to_fit();
    });
}

// Programs that touch every fast path and every way back to the
// interpreter: int overflow, non-int operands, object values in locals,
// errors several calls deep, closures, spreads and natives.
const char* const kPrograms[] = {
    "let s = 0\nlet i = 0\nwhile i < 2000 { s = s + i * 3 - (i % 7); i = i + 1 }\nprint(s)\ns",
    "fn fib(n) { if n < 2 { return n }\n return fib(n - 1) + fib(n - 2) }\nprint(fib(18))",
    "let a = 9223372036854775807\nprint(a + 1)\nprint(a * 2)\nprint(-a - 2)",
    "print([1 < 2, 2 <= 2, 3 > 4, 4 >= 5, 1 == 1, 1 != 1, \"a\" == \"a\", 1.5 < 2])",
    "let xs = []\nfor i in 0..50 { xs = [...xs, i % 5] }\nprint(xs)\nprint(-7 % 3, 7 % -3, -7 % "
    "-1, 5 % 1)",
    "print(7 % 0)",
    "print(1.5 % 0.5, 10 / 4, -9 / 2, 9 / 3)",
    "fn a(x) { return b(x + 1) }\nfn b(x) { return c(x * 2) }\nfn c(x) { return x + nil "
    "}\nprint(a(1))",
    "fn f(n) { let s = \"x\"\n let l = [n, s]\n return l }\nlet t = 0\nfor i in 0..200 { t = t + "
    "f(i)[0] }\nprint(t)",
    "let s = \"\"\nfor w in [\"a\", \"b\", \"c\"] { s = s + w }\nprint(s)\nlet m = {k: 1}\nm.k = "
    "m.k + 1\nprint(m)",
    "fn mk() { let n = 0\n return fn() { n = n + 1; return n } }\nlet c = "
    "mk()\nc()\nc()\nprint(c())",
    "fn f(a, b, c) { return a + b * c }\nlet xs = [2, 3]\nprint(f(1, ...xs))\nprint(f(1, ...[1]))",
    "fn f(a) { return a }\nprint(f(1, 2))",
    "print(undefined_name + 1)",
    "let x = nil\nif x { print(1) } else { print(2) }\nif not x { print(3) }\nif 0 { print(4) "
    "}\nlet y = false or 5\nprint(y)",
    "fn deep(n) { if n == 0 { return 0 }\n return 1 + deep(n - 1) "
    "}\nprint(deep(500))\nprint(deep(5000))",
    "let v = [1, 2, 3]\nprint(v[1], v[5])",
    "fn g(x) { return x * x }\nprint(map([1, 2, 3], g))\nprint(sort([3, 1, 2], fn(a, b) { return b "
    "- a }))",
    "let t = 0\nlet i = 0\nwhile true { i = i + 1\n if i > 100 { break }\n if i % 2 == 0 { "
    "continue }\n t = t + i }\nprint(t)",
    "print([6 & 3, 6 | 3, 6 ^ 3, ~0, 1 << 4, 256 >> 4, -5, not 1])",
    // Operands from locals, so nothing is folded at compile time.
    "fn ops(a, b) { return [a & b, a | b, a ^ b, ~a, a << b, a >> b, -a, not a, not b] }\n"
    "for p in [[6, 3], [-9, 2], [1, 63], [-1, 64], [5, 0], [9223372036854775807, 1]] {\n"
    " print(ops(p[0], p[1])) }\nlet m = -9223372036854775807 - 1\nprint(-m, ~m, m >> 63, 3 << 62)\n"
    "print(ops(true, nil))",
    "fn sh(a, b) { return a << b }\nprint(sh(1, -1))",
    "fn f(x) { return [not x, -x] }\nprint(f(1.5))\nprint(f(\"s\"))",
    // Globals: cached reads and writes, with and without objects.
    "let g = \"a\"\nlet n = 0\nfn bump() { n = n + 1\n g = g + \"b\" }\nfor i in 0..40 { bump() }\n"
    "print(n, g)\nn = \"s\"\nbump()\nprint(n)",
    // Closures are called directly from machine code once compiled.
    "fn mk(k) { return fn(x, y) { return x * k + y } }\nlet c = mk(3)\nlet t = 0\n"
    "for i in 0..300 { t = c(t % 1000, i) }\nprint(t, c(1, 2))\nprint(c(1))\nprint(c(1, nil))",
    "fn mk() { let r = nil\n r = fn(n) { if n == 0 { return 0 }\n return 1 + r(n - 1) }\n return r "
    "}\n"
    "let f = mk()\nprint(f(200))\nprint(f(2000))",
    // Reals and int/real mixes: NaN compares unequal and unordered, -0.0
    // equals 0.0, an int meets a real as a double, division by a real zero
    // fails and an inexact int quotient is a decimal.
    "fn ops(a, b) { return [a + b, a - b, a * b, a < b, a <= b, a > b, a >= b, a == b, a != b, -a] }\n"
    "fn dv(a, b) { return a / b }\nlet inf = 1.0e308 * 10.0e0\nlet nan = inf - inf\n"
    "for p in [[1.5e0, 2], [2, 1.5e0], [nan, 1.0e0], [1.0e0, nan], [nan, nan], [inf, -inf],\n"
    " [3, 3.0e0], [9007199254740993, 9007199254740992.0e0], [1, 2], [7, 2], [-8, 4]] {\n"
    " print(ops(p[0], p[1]))\n print(dv(p[0], p[1])) }\n"
    "print(ops(-0.0e0, 0.0e0), ops(0.0e0, -0.0e0))\nprint(dv(1.0e0, -0.0e0))",
    // Upvalues shared by two closures, read and written while open and after
    // closing, holding ints and objects.
    "fn mk() { let n = 0\n let inc = fn(d) { n = n + d\n return n }\n let get = fn() { return n }\n"
    " let seen = [inc(1), inc(2), get()]\n return [inc, get, seen] }\nlet p = mk()\nlet inc = p[0]\n"
    "let get = p[1]\nfor i in 0..100 { inc(i) }\nprint(p[2], get())\ninc(0.5e0)\nprint(get())\n"
    "fn mks() { let s = \"\"\n let add = fn(w) { s = s + w\n return s }\n return [add, fn() { s = nil }] }\n"
    "let q = mks()\nfor w in [\"a\", \"b\", \"c\"] { q[0](w) }\nprint(q[0](\"d\"))\nq[1]()\nprint(q[0](\"e\"))",
    // Fields of maps read and written from machine code, a missing one, a
    // map shared by two names, and fields of other kinds.
    "fn f(m, n) { for i in 0..n { m.k = m.k + i\n m.l = [i] }\n return [m.k, m.l, m.nope] }\n"
    "let a = {k: 1}\nlet b = a\nprint(f(a, 50), b.k, b)\nlet o = {k: 1.5e0}\nprint(f(o, 3))\n"
    "fn g(x) { return x.k }\nprint(g({k: \"s\"}))\nprint(g(5))",
    "fn set(x) { x.k = 1\n return x }\nprint(set({}))\nprint(set([1]))",
    // A field of a map whose last reference is the read itself, fields of
    // fields, nil-valued and missing ones, and a field read that fails two
    // calls deep.
    "fn f(i) { return {k: i, l: [i]}.l }\nlet t = []\nfor i in 0..20 { t = f(i) }\nprint(t)\n"
    "fn g(m) { return [m.k.j, m.n, m.z] }\nprint(g({k: {j: \"deep\"}, n: nil}))\n"
    "fn h(m) { return g(m) }\nprint(h({k: 5}))",
    "fn a(x) { return b(x) + 1 }\nfn b(x) { return len(x) }\nprint(a([1, 2]))\nprint(a(5))",
    // Runs of local arithmetic, compares and range steps done as one block,
    // each meeting what it leaves to the instructions themselves: a target
    // that holds a string, int overflow, strings, decimals and nil.
    "fn f(n) { let s = \"x\"\n let t = 0\n let r = 0.5e0\n let big = 9223372036854775800\n"
    " for i in 0..n { s = i + 1\n t = t + i * 2\n r = r * 1.5e0 - i\n if r > 100.0e0 { r = 0.25e0 }\n"
    "  if i == 3 { big = big + i }\n if t >= 1.5 { t = t - 1 } }\n let u = big + 10\n"
    " return [s, t, r, u, big < 0.5e0, s == \"x\", u > big] }\nprint(f(20))\n"
    "fn g(n) { let w = \"a\"\n let k = nil\n for i in 0..n { w = w + \"b\"\n if k == nil { k = 0 } }\n"
    " return [w, k, w < \"b\"] }\nprint(g(3))\nfn h(x) { let y = x - 1\n return y * x }\nprint(h(3), h(2.5e0))\n"
    "print(h(\"s\"))",
    // Map reads by key (present, nil-valued, missing, by int) and equality
    // across kinds without numbers.
    "let m = {a: 1, b: nil, c: \"x\"}\nfn f(m, ks) { let out = []\n for k in ks { push(out, [m[k], "
    "m[k] == nil, m[k] != nil, k == nil, nil == nil, true == false, true != true, k == 1, m[k] == k]) }\n"
    " return out }\nprint(f(m, [\"a\", \"b\", \"c\", \"z\"]))\nprint(f(m, [1]))\nprint(f(m, [[1]]))",
    // Map reads by int keys, short and past the inline room of a text.
    "let m = {\"1\": \"one\", \"-5\": \"neg\", \"1234567890123456\": \"big\", "
    "\"-9223372036854775808\": \"min\"}\nfn get(m, k) { return m[k] }\nlet out = []\n"
    "for k in [1, -5, 1234567890123456, -9223372036854775807 - 1, 2, 0, 123456789012345] {\n"
    " push(out, get(m, k)) }\nprint(out, get({\"7\": [7]}, 7))",
    // Map reads whose key or map is the last reference to it.
    "fn f(m, a) { return [m[a + \"b\"], {ab: 2}[a + \"b\"], {ab: [3]}[\"ab\"], m[a], m[\"ab\"]] }\n"
    "let m = {ab: 1, a: nil}\nfor i in 0..30 { f(m, \"a\") }\nprint(f(m, \"a\"), m)",
    "fn eq(a, b) { return [a == b, a != b] }\nfn mk() { return [1] }\nlet l = [2]\n"
    "print(eq(1, 1.0), eq(1.0, 1), eq(2.5e0, 2.5), eq(l, nil), eq(nil, l), eq(l, l), eq(l, [2]),\n"
    " eq(\"a\", 1), eq(true, 1), eq(nil, false), eq(mk(), nil), mk() == nil, nil != mk())",
    "fn lt(a, b) { return a < b }\nprint(lt(1, 2.5e0), lt(\"a\", \"b\"))\nprint(lt(1, \"b\"))",
    "fn dv(a, b) { return a / b }\nprint(dv(-9223372036854775807 - 1, -1), dv(6, 0))",
    // What the fast paths give up on goes to the full instruction path:
    // real remainders with NaN, infinities and -0.0, int/real mixes, text
    // joined and compared, bit operations past their fast cases, and an
    // error there two calls deep.
    "fn md(a, b) { return [a % b, a < b, a >= b, a == b, a != b] }\nlet inf = 1.0e308 * 10.0e0\n"
    "let nan = inf - inf\nfor p in [[7.5e0, 2], [-7.5e0, 2], [7, -2.5e0], [nan, 2], [2, nan], [inf, 3],\n"
    " [3, inf], [-0.0e0, 1], [-3, 0.5e0], [5, -0.0e0], [5, 0], [\"a\", 1]] { print(try_call(md, p[0], p[1])) }\n"
    "fn cat(n) { let s = \"\"\n let t = 0\n for i in 0..n { s = s + \"ab\"\n if s < \"ac\" { t = t + 1 }\n"
    "  t = t + (i << 62) % 7 + (i >> 64) + (-1 >> i) } \n return [s, t] }\nprint(cat(5))\n"
    "fn outer(a) { return inner(a, 0.0e0) + 1 }\nfn inner(a, z) { return a % z }\nprint(outer(1.5e0))",
    // Builtins called straight from machine code: results, a wrong count,
    // errors two calls deep (also one raised by a script function the
    // builtin calls back), and a builtin value that is not an object.
    "fn g(x) { return x + nil }\nfn a(xs) { return map(xs, g) }\nfn b(xs) { let t = 0\n"
    " for i in 0..30 { t = t + len(str(i)) + abs(-i) }\n push(xs, t)\n print(xs)\n return a(xs) }\n"
    "print(b([1]))",
    "fn f(x) { return len(x, 1) }\nfn h() { return f(\"ab\") }\nprint(h())",
    "fn f(x) { return len(x) }\nfn h(v) { return f(v) + 1 }\nlet s = 0\nfor i in 0..50 { s = s + "
    "h([i, i]) }\nprint(s)\nprint(try_call(h, 5))\nprint(h(nil))",
};

TEST(JitDifferential, ProgramsBehaveAsInTheInterpreter) {
    for (const char* src : kPrograms) {
        Trace a = run_source(src, false);
        Trace b = run_source(src, true);
        EXPECT_EQ(show(a), show(b)) << src;
    }
}

TEST(JitDifferential, StepLimitsStopAtTheSameInstruction) {
    // Loop-free recursion as well as loops must count every instruction.
    const char* const progs[] = {
        "fn deep(n) { if n == 0 { return 0 }\n return 1 + deep(n - 1) }\nprint(deep(400))",
        "let i = 0\nwhile i < 100000 { i = i + 1 }\nprint(i)",
        "fn f(x) { return x + 1 }\nlet a = f(f(f(f(1))))\nprint(a)",
        "fn f(xs) { let t = 0\n for x in xs { t = t + x + xs[x % 3] }\n for k in {a: 1} { t = t + "
        "1 }\n"
        " return t }\nprint(f(0..300))",
        "fn f() { let s = \"a\"\n for i in 0..200 { s = \"b\"\n \"c\"\n [i] }\n return s "
        "}\nprint(f())",
        "fn f(n) { let t = 0.5e0\n let s = \"\"\n for i in 0..n { t = t + i % 2.5e0\n s = s + \"a\"\n"
        "  let p = [i]\n p = nil }\n return [t, s == \"aaa\"] }\nprint(f(300))",
        "fn f(n) { let xs = []\n for i in 0..n { push(xs, str(i))\n len(xs) }\n"
        " return len(join(xs, \",\")) }\nprint(f(200))",
    };
    for (const char* src : progs) {
        for (uint64_t limit : {1ull, 7ull, 50ull, 333ull, 2000ull, 100000000ull}) {
            Trace a = run_source(src, false, limit);
            Trace b = run_source(src, true, limit);
            EXPECT_EQ(show(a), show(b)) << src << " limit " << limit;
        }
    }
    Trace t = run_source(progs[0], true, 300);
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.error, "step limit of 300 reached");
}

// Indexing, iteration, object constants and dropped references: every
// kind the fast paths take and every kind they leave to the interpreter.
const char* const kFastPathPrograms[] = {
    // Indexing by kind of container and index; errors through try_call
    // carry their text and the failing function.
    "fn get(c, i) { return c[i] }\nlet xs = [10, \"s\", [1, 2], nil, 2.5, true]\n"
    "for i in [0, 1, 2, 3, 4, 5, -1, -6, 1.9, -0.5] { print(get(xs, i)) }\n"
    "for i in [6, -7, 9223372036854775807, -9223372036854775807 - 1, \"1\", nil, true, xs] {\n"
    " print(try_call(get, xs, i)) }\n"
    "let m = {a: 1, \"7\": \"seven\", b: [1]}\n"
    "for k in [\"a\", 7, \"7\", \"zz\", \"b\", 7.0, nil] { print(try_call(get, m, k)) }\n"
    "let b = bytes_of([0, 127, 128, 255])\n"
    "for i in [0, 1, 2, 3, -1, -4, 4, -5, 2.0, \"x\"] { print(try_call(get, b, i)) }\n"
    "for c in [\"abc\", nil, 5, true, get, {}] { print(try_call(get, c, 1)) }\n"
    "print(get([[1, 2], [3, 4]], 1)[0], get(get([[1, 2], [3, 4]], 0), -1))\n"
    "let self = [0]\nself = [self, 1]\nprint(get(get(self, 0), 0))",
    // An out-of-range index two compiled calls deep: error, position and
    // traceback as in the interpreter.
    "fn a(l) { return b(l, 7) }\nfn b(l, i) { let t = l[0] + l[1]\n return t + l[i] }\n"
    "print(a([1, 2, 3]))",
    "fn f(b) { let t = 0\n for i in 0..4 { t = t + b[i] }\n return t + b[-1] }\n"
    "print(f(bytes_of([1, 2, 3, 250])))\nprint(f(bytes_of([1, 2, 3])))",
    // Iteration over every kind the language walks.
    "fn walk(seq) { let out = []\n for x in seq { out = [...out, x] }\n return out }\n"
    "print(walk([1, 2, 3]), walk([]), walk(0..6), walk(10..0), walk(-3..-1))\n"
    "print(walk([\"a\", [1], nil, 2.5, true, {k: 1}, 4, false]))\n"
    "print(walk({a: 1, b: 2, c: 3}), walk({}))\nprint(walk(\"h\u00e9!\"), walk(\"\"))\n"
    "print(walk(bytes_of([1, 2, 255])))\nprint(try_call(walk, 5))\nprint(try_call(walk, nil))",
    "fn total(xs) { let t = 0\n for x in xs { t = t + x }\n return t }\n"
    "print(total(0..1000), total([1, 2.5, 3]), total([9223372036854775807, 1]))\n"
    "print(try_call(total, [1, \"a\"]))\nprint(total([1, \"a\"]))",
    "fn f() { let n = 0\n for i in 0..10 { for j in 0..10 { if j > i { break }\n"
    " if j % 2 == 1 { continue }\n n = n + j } }\n return n }\nprint(f())\n"
    "fn g(xs) { for x in xs { if x == 3 { return x * 10 } }\n return -1 }\n"
    "print(g([1, 2, 3, 4]), g([]), g(0..3))\n"
    "for x in [1, 2] { for y in [\"a\", \"b\"] { print(x, y) } }",
    // Object constants and dropped references in locals and globals.
    "fn names(n) { let s = \"x\"\n for i in 0..n { s = \"ab\"\n \"dropped\"\n s = s + \"cd\" }\n"
    " return [s, \"ab\", 1.5, 123456789012, nil, true, 99999999999999999999] }\n"
    "print(names(3), names(0))\nlet g = [1]\nlet h = g\nfor i in 0..5 { g = [i]\n h = g "
    "}\nprint(g, h)",
    // Last references given up by writes to globals and to upvalues, open
    // (the enclosing frame still runs) and closed, shared by two closures.
    "let g = nil\nfor i in 0..100 { g = probe()\n if probes() != 1 { print(\"kept\", i) } }\n"
    "print(probes())\ng = nil\nprint(probes())\n"
    "fn outer() { let u = nil\n let set = fn() { u = probe()\n return probes() }\n let get = fn() { return u }\n"
    " let t = 0\n for i in 0..60 { t = t + set() }\n let n = probes()\n u = nil\n return [t, n, probes(), get(), set]\n}\n"
    "let r = outer()\nprint(r[0], r[1], r[2], r[3], probes())\nlet set = r[4]\n"
    "for i in 0..60 { set() }\nprint(probes())\nr = nil\nset = nil\nprint(probes())",
    // Element stores into lists and maps: negative and real indexes, int
    // and string keys, containers stored, the last reference to an old
    // element, and errors (one two calls deep).
    "fn put(c, k, v) { c[k] = v\n return c }\nlet l = [1, 2, 3]\nlet m = {}\n"
    "for i in 0..20 { put(l, i % 3, [i])\n put(l, -1, \"s\")\n put(m, i, i)\n"
    " put(m, \"k\" + str(i % 2), l) }\nprint(l, m)\nput(l, 0, probe())\nprint(probes())\n"
    "put(l, 0, nil)\nprint(probes())\nprint(try_call(put, l, 3, 1), try_call(put, l, -4, 1),\n"
    " try_call(put, m, nil, 1), try_call(put, l, 1.5, 9), l)\nfn outer(c) { return put(c, 9, 0) }\n"
    "print(outer(l))",
    // Returns from frames whose locals hold objects: shared ones, the only
    // references (also twice over), and a callee kept only by its frame and
    // its own argument.
    "fn own() { let a = probe()\n let b = a\n return probes() }\nprint(own(), probes())\n"
    "fn pass(p, q) { let l = [p]\n let m = {k: q}\n return probes() }\nlet p = probe()\n"
    "for i in 0..50 { pass(p, p) }\nprint(pass(p, \"s\"), probes())\np = nil\nprint(probes())\n"
    "fn keep(x, y) { return x }\nlet l = [1]\nfor i in 0..50 { l = keep(l, [i]) }\nprint(l)\n"
    "let h = nil\nh = fn(s, p) { h = nil\n return probes() }\nprint(h(h, probe()), probes())",
    // Objects are destroyed at the instruction that drops their last
    // reference, not earlier and not later.
    "print(probes())\nprobe()\nprint(probes())\nlet p = probe()\nlet q = p\np = nil\n"
    "print(probes())\nq = 1\nprint(probes())\n"
    "fn local() { let a = probe()\n let b = a\n b = 2\n print(probes())\n a = 3\n"
    " print(probes())\n return 0 }\nlocal()\nprint(probes())\n"
    "fn keep() { let l = [probe(), probe()]\n let x = l[0]\n l = nil\n print(probes())\n return x "
    "}\n"
    "let k = keep()\nprint(probes())\nk = nil\nprint(probes())\n"
    "fn many() { for i in 0..100 { let t = probe()\n t = nil }\n return probes() }\nprint(many())\n"
    "fn iter() { let n = 0\n for x in [probe(), probe(), probe()] { n = n + probes() }\n return n "
    "}\n"
    "print(iter(), probes())\n"
    "fn idx() { return [probe(), 5][1] }\nprint(idx(), probes())\n"
    "fn idx2() { let l = [probe()]\n return l[0] }\nlet z = idx2()\nprint(probes())\nz = nil\n"
    "print(probes())\nfn same() { let a = probe()\n let b = a\n a = b\n b = a\n return probes() }\n"
    "print(same(), probes())",
};

TEST(JitFastPaths, IndexingIterationAndDropsBehaveAsInTheInterpreter) {
    for (bool tight : {false, true}) {
        for (const char* src : kFastPathPrograms) {
            Trace a = run_source(src, false, 0, tight);
            Trace b = run_source(src, true, 0, tight);
            EXPECT_EQ(show(a), show(b)) << src << (tight ? " (tight stack)" : "");
            EXPECT_EQ(g_live_probes, 0) << src;
        }
    }
}

TEST(JitFastPaths, ObjectsAreFreedWhereTheirLastReferenceGoes) {
    Trace t = run_source(kFastPathPrograms[std::size(kFastPathPrograms) - 1], true);
    ASSERT_TRUE(t.ok) << t.error;
    const std::vector<std::string> want = {"0", "0", "1", "0",   "1",   "0", "0", "1",
                                           "1", "0", "0", "9 0", "5 0", "1", "0", "1 0"};
    EXPECT_EQ(t.out, want);
    EXPECT_EQ(g_live_probes, 0);
    EXPECT_EQ(live_handle_count.load(), 0);
}

// Returns how often machine code gave an instruction back to the
// interpreter while running `src` with "{N}" replaced by n.
uint64_t exits_for(std::string src, int n) {
    src.replace(src.find("{N}"), 3, std::to_string(n));
    const uint64_t before = jit_fast_path_exits();
    Trace t = run_source(src, true);
    EXPECT_TRUE(t.ok) << t.error << "\n" << src;
    return jit_fast_path_exits() - before;
}

// The fast paths must really be taken: a loop over the kinds they handle
// gives nothing back to the interpreter however often it runs, while a loop
// over kinds they leave to it does so on every round.
TEST(JitFastPaths, CommonOperandsStayInMachineCode) {
    SKIP_WITHOUT_TRANSLATION();
    const char* const fast[] = {
        "fn f(n) { let xs = [1, 2, 3]\n let t = 0\n let i = 0\n"
        " while i < n { t = t + xs[i % 3]\n i = i + 1 }\n return t }\nprint(f({N}))",
        "fn f(n) { let xs = [[1, 2], [3, 4]]\n let t = 0\n let i = 0\n"
        " while i < n { t = t + xs[i % 2][1]\n i = i + 1 }\n return t }\nprint(f({N}))",
        "fn f(n, b) { let t = 0\n let i = 0\n while i < n { t = t + b[i % 3]\n i = i + 1 }\n"
        " return t }\nprint(f({N}, bytes_of([7, 8, 255])))",
        "fn f(n) { let t = 0\n for x in 0..n { t = t + x }\n return t }\nprint(f({N}))",
        "fn f(n) { let i = 0\n let s = \"\"\n while i < n { s = \"ab\"\n \"cd\"\n i = i + 1 }\n"
        " return s }\nprint(f({N}))",
        "fn f(n, l) { let a = nil\n let i = 0\n while i < n { a = l\n a = i\n l\n i = i + 1 }\n"
        " return a }\nprint(f({N}, [1]))",
        "fn f(n) { let x = 0.5e0\n let i = 0\n while i < n { x = -x * 1.0e0 + i / 2.0e0 - 0.25e0\n"
        " if x >= 1.0e9 or x == 0.1e0 or x != x { x = 0.0e0 }\n i = i + 1 }\n return x < 0.0e0 }\n"
        "print(f({N}))",
        "fn mk() { let n = 0\n return fn(k) { n = n + k\n return n } }\n"
        "fn f(n) { let c = mk()\n let t = 0\n let i = 0\n while i < n { t = c(1)\n i = i + 1 }\n"
        " return t }\nprint(f({N}))",
        "fn f(n) { let m = {k: 0}\n let i = 0\n while i < n { m.k = m.k + 1\n i = i + 1 }\n"
        " return m.k }\nprint(f({N}))",
        // Elements that are strings, map reads by key, and nil compares.
        "fn f(n) { let t = \"\"\n let w = [\"a\", \"b\"]\n let m = {a: 1}\n let c = 0\n let i = 0\n"
        " while i < n { for s in w { t = s\n if m[s] == nil { c = c + 1 } }\n i = i + 1 }\n"
        " return [t, c] }\nprint(f({N}))",
        // Last references given up by POP, SETLOCAL, SETGLOBAL and SETUPVAL.
        "let g = nil\nfn f(n) { for i in 0..n { g = [i] }\n return g }\nprint(f({N}))",
        "fn f(n) { let u = nil\n let set = fn(i) { u = [i] }\n for i in 0..n { set(i) }\n return u }\n"
        "print(f({N}))",
        "fn f(n) { let i = 0\n while i < n { [i]\n i = i + 1 }\n return i }\nprint(f({N}))",
        "fn f(n) { let p = nil\n let i = 0\n while i < n { p = [i]\n i = i + 1 }\n return p }\n"
        "print(f({N}))",
        // Real remainders, map reads by int key, element stores and builtins.
        "fn f(n) { let t = 0\n let xs = [1, 2, 3]\n let m = {\"1\": 2}\n let i = 0\n"
        " while i < n { t = t + xs[1] % 2.5e0 + m[1] + probes()\n xs[0] = i\n m[\"k\"] = t\n"
        " i = i + 1 }\n return t }\nprint(f({N}))",
    };
    for (const char* src : fast) {
        EXPECT_EQ(exits_for(src, 10), exits_for(src, 1000)) << src;
    }
    const char* const slow[] = {
        "fn f(n) { let t = \"b\"\n let i = 0\n let c = 0\n"
        " while i < n { if \"a\" < t { c = c + 1 }\n i = i + 1 }\n return c }\nprint(f({N}))",
        "fn f(n) { let t = \"\"\n let i = 0\n while i < n { for s in \"a\" { t = s }\n"
        " i = i + 1 }\n return t }\nprint(f({N}))",
    };
    for (const char* src : slow) {
        EXPECT_GE(exits_for(src, 1000), exits_for(src, 10) + 990) << src;
    }
}

// A loop that hands several instructions per round back to the interpreter
// stops using machine code: the hand-backs stop growing with the rounds, in
// the running frame (at a loop head) and in later calls, and every result,
// error and step count stays the interpreter's.
TEST(JitFastPaths, MachineCodeThatKeepsFallingBackIsSwitchedOff) {
    const char* const src =
        "fn f(n) { let t = 0.0e0\n let i = 0\n while i < n {\n"
        "  t = t + i % 2.5e0 + i % 3.5e0 + i % 4.5e0\n i = i + 1 }\n return t }\n"
        "let n = {N}\nlet a = f(n)\nlet b = f(n)\nprint(a, b)";
    EXPECT_LT(exits_for(src, 200000), 100000u);
    std::string prog = src;
    prog.replace(prog.find("{N}"), 3, "30000");
    EXPECT_EQ(show(run_source(prog, false)), show(run_source(prog, true)));
    const std::string failing = prog + "\nprint(f(nil))";
    EXPECT_EQ(show(run_source(failing, false)), show(run_source(failing, true)));
}

// Leaving machine code for whole instructions (elements stored, lists
// built, calls made) counts as falling back too, and an entry counts as a
// round for functions without loops. Each program hands one
// instruction per round back through a bail (a real remainder), which shows
// whether the machine code still runs: the hand-backs stop growing once it
// is off. Output, errors, tracebacks two calls deep and step counts stay
// the interpreter's, before and after the switch.
TEST(JitFastPaths, MachineCodeThatKeepsCallingOutIsSwitchedOff) {
    struct Case {
        const char* src;
        std::vector<const char*> tails;  // errors after the switch
    };
    const Case cases[] = {
        // A loop: two lists made besides the bail (element stores and
        // builtin calls stay in machine code); g(nil) fails inside the
        // switched-off f, under g.
        {"fn f(n) { let t = 0.0e0\n let xs = [0, 0]\n let i = 0\n while i < n { xs = [i, probes()]\n"
         "  [t]\n xs[1] = probes()\n t = t + i % 2.5e0\n i = i + 1 }\n return t + xs[0] }\n"
         "fn g(n) { return f(n) + 1 }\nlet n = {N}\nprint(g(n), f(n))",
         {"\nprint(g(nil))", "\nprint(g(\"x\"))", "\nprint(f(n - 1), g(1.5e0), g([]))"}},
        // A loop-free function called from a loop, switched off by its
        // entries; k fails in the switched-off h, under g and f.
        {"fn h(i) { let a = [i]\n let b = [a, a]\n return i % 2.5e0 }\n"
         "fn f(n, k) { let t = 0.0e0\n for i in 0..n { t = t + h(k(i)) }\n return t }\n"
         "fn g(n, k) { return f(n, k) + 1 }\nfn same(i) { return i }\nlet n = {N}\n"
         "print(g(n, same), f(n, same))",
         {"\nprint(g(3, fn(i) { if i == 2 { return nil }\n return i }))",
          "\nprint(g(nil, same))", "\nprint(h(\"s\"))"}},
    };
    for (const Case& c : cases) {
        const char* src = c.src;
        EXPECT_LT(exits_for(src, 200000), 100000u) << src;
        std::string prog = src;
        prog.replace(prog.find("{N}"), 3, "30000");
        EXPECT_EQ(show(run_source(prog, false)), show(run_source(prog, true))) << src;
        for (const char* tail : c.tails) {
            const std::string failing = prog + tail;
            Trace want = run_source(failing, false);
            EXPECT_FALSE(want.ok) << failing;
            EXPECT_EQ(show(want), show(run_source(failing, true))) << failing;
        }
        std::string small = src;
        small.replace(small.find("{N}"), 3, "9000");
        for (uint64_t limit : {5000ull, 150000ull, 400000ull, 100000000ull}) {
            EXPECT_EQ(show(run_source(small, false, limit)), show(run_source(small, true, limit)))
                << src << " limit " << limit;
        }
    }
}

// Copies made and dropped by machine code (locals, globals, calls and
// returns) must leave every object's reference count as the interpreter does.
TEST(JitDifferential, ReferenceCountsMatchTheInterpreter) {
    struct Case {
        const char* src;
        std::vector<const char*> names;
    };
    const Case cases[] = {
        {"fn mk(k) { return fn(x) { return x + k } }\nlet c = mk(1)\nlet s = \"text\"\nlet l = "
         "[1]\n"
         "fn use(f, v, w) { let a = v\n let b = w\n let t = 0\n for i in 0..50 { t = f(t) }\n "
         "return a }\n"
         "for i in 0..20 { use(c, s, l) }\nlet keep = use(c, s, l)\n",
         {"c", "s", "l"}},
        // Elements read by index and by iteration, object constants, and
        // locals overwritten while others hold the same objects.
        {"let s = \"text\"\nlet inner = [1]\nlet l = [s, inner, s, 5]\nlet m = {k: l}\n"
         "fn use(xs, mm) { let a = xs[0]\n let b = mm[\"k\"]\n for x in xs { a = x }\n"
         " for i in 0..10 { b = xs[1]\n \"lit\"\n xs\n a = \"lit\" }\n return b }\n"
         "for i in 0..20 { use(l, m) }\nlet keep = use(l, m)\n",
         {"s", "inner", "l", "m", "keep"}},
        // Upvalues and map fields holding strings, written and read back.
        {"let s = \"t\"\nlet m = {k: s}\nfn mk() { let u = s\n return [fn() { u = m.k\n return u }, "
         "fn() { return u }] }\nlet p = mk()\nfn use(q) { let r = nil\n for i in 0..30 { r = q[0]()\n"
         " m.j = s\n r = q[1]() }\n return r }\nfor i in 0..5 { use(p) }\nlet keep = use(p)\n",
         {"s", "m", "p", "keep"}},
    };
    for (const Case& c : cases) {
        std::vector<long> counts[2];
        for (int jit = 0; jit < 2; ++jit) {
            TestVm t;
            t.vm.jit_enabled = static_cast<uint8_t>(jit);
            CompileResult cr = compile(c.src, "rc.vl", true);
            ASSERT_TRUE(cr.errors.empty());
            RunResult r = t.vm.run(cr);
            ASSERT_TRUE(r.ok) << r.error;
            for (const char* name : c.names) {
                Value* v = t.vm.get_global(name);
                ASSERT_NE(v, nullptr) << name;
                counts[jit].push_back(v->object.use_count());
            }
        }
        EXPECT_EQ(counts[0], counts[1]) << c.src;
    }
}

// A compiled caller whose callee has no machine code (declined or never
// translated) must still see the whole call done, as must CALLLIST.
TEST(JitDifferential, CalleesWithoutMachineCodeRunToCompletion) {
    SKIP_WITHOUT_TRANSLATION();
    for (bool spread : {false, true}) {
        Trace results[2];
        for (int jit = 0; jit < 2; ++jit) {
            Asm callee;
            callee.op8(Opcode::GETLOCAL, 1).i(10).op(Opcode::MUL).ret();
            callee.fn->param_count = 1;
            callee.fn->name = "callee";
            callee.fn->jit_tried = true;  // no machine code for it
            Asm main;
            main.cnst(make_object_value(ValueTag::Fn, callee.fn));
            if (spread) {
                main.i(4).op16(Opcode::LIST, 1).op(Opcode::CALLLIST);
            } else {
                main.i(4).call(1);
            }
            main.i(1).op(Opcode::ADD).ret();
            TestVm t;
            t.vm.jit_enabled = static_cast<uint8_t>(jit);
            RunResult r = t.run_fn(main.fn);
            results[jit] = capture(t, r);
            EXPECT_EQ(jit != 0, main.fn->machine_code != nullptr);
        }
        EXPECT_TRUE(results[1].ok) << results[1].error;
        EXPECT_EQ(results[1].value, "41");
        EXPECT_EQ(show(results[0]), show(results[1]));
    }
}

// One-character strings are single objects shared by every Vm of the
// process, so Vms on other threads change their counts at the same time:
// the counts must come back exactly to where they were.
TEST(JitFastPaths, SharedCountsSurviveOtherThreads) {
    const Value shared = make_string("q");
    const long before = shared.object.use_count();
    const char* src =
        "fn f(n) { let s = \"q\"\n let l = [\"q\", s]\n let i = 0\n"
        " while i < n { s = \"q\"\n \"q\"\n s = l[i % 2]\n l[0]\n i = i + 1 }\n return s }\n"
        "print(f(20000))";
    std::vector<std::thread> threads;
    std::vector<std::string> results(4);
    for (size_t k = 0; k < results.size(); ++k) {
        threads.emplace_back([&, k] {
            Trace t = run_source(src, true);
            results[k] = t.ok && !t.out.empty() ? t.out[0] : t.error;
        });
    }
    for (auto& th : threads) th.join();
    for (const auto& r : results) EXPECT_EQ(r, "q");
    EXPECT_EQ(shared.object.use_count(), before);
}

// While the process has one thread, machine code changes counts without a
// lock. A thread started from inside a running loop (here by a native) must
// turn the locks on at once: it copies the shared one-character string
// while the loop keeps copying and dropping it.
std::thread g_other;

Value bi_start_thread(Vm&, std::vector<Value>&, std::string&) {
    if (!g_other.joinable())
        g_other = std::thread([] {
            const Value shared = make_string("q");
            for (int i = 0; i < 1000000; ++i) Value copy = shared;
        });
    return Value{};
}

TEST(JitFastPaths, CountsTakeLocksOnceASecondThreadStarts) {
    const Value shared = make_string("q");
    const long before = shared.object.use_count();
    {
        TestVm t;
        t.vm.register_native("start_thread", 0, 0, bi_start_thread);
        const char* src =
            "fn f(n) { let s = \"q\"\n let l = [\"q\", s]\n let i = 0\n"
            " while i < n { if i == 100 { start_thread() }\n s = \"q\"\n s = l[i % 2]\n"
            " l[0]\n i = i + 1 }\n return s }\nprint(f(1000000))";
        CompileResult c = compile(src, "prog.vl", true);
        ASSERT_TRUE(c.errors.empty());
        RunResult r = t.vm.run(c);
        EXPECT_TRUE(r.ok) << r.error;
        if (g_other.joinable()) g_other.join();
    }
    EXPECT_EQ(shared.object.use_count(), before);
}

// ITERNEXT on sequence and cursor states that compiled loops never make
// but hand-made bytecode can: each must leave the stack as the interpreter.
TEST(JitFastPaths, IterationStatesOutsideCompiledLoops) {
    struct Case {
        const char* name;
        Value seq;
        bool has_cursor;
        Value cursor;
        int pushed;
    };
    const Value mixed = make_list({make_int(1), make_string("a")});
    const Case cases[] = {
        {"int element", mixed, true, make_int(0), 2},
        {"string element", mixed, true, make_int(1), 2},
        {"exhausted", mixed, true, make_int(2), 1},
        {"negative cursor", mixed, true, make_int(-1), 1},
        {"huge cursor", mixed, true, make_int(std::numeric_limits<int64_t>::max()), 1},
        {"real cursor", mixed, true, make_real(0.5), 1},
        {"nil cursor", mixed, true, Value{}, 2},
        {"string sequence", make_string("ab"), true, make_int(1), 2},
        {"nil sequence", Value{}, true, make_int(0), 1},
        {"empty list", make_list({}), true, make_int(0), 1},
        {"no cursor slot", mixed, false, Value{}, 1},
    };
    for (const Case& c : cases) {
        Trace results[2];
        for (int jit = 0; jit < 2; ++jit) {
            Asm a;
            a.cnst(c.seq);
            if (c.has_cursor) a.cnst(c.cursor);
            a.op8(Opcode::ITERNEXT, 1);
            a.op16(Opcode::LIST, static_cast<uint16_t>((c.has_cursor ? 2 : 1) + c.pushed)).ret();
            TestVm t;
            t.vm.jit_enabled = static_cast<uint8_t>(jit);
            results[jit] = capture(t, t.run_fn(a.fn));
        }
        EXPECT_TRUE(results[0].ok) << c.name << " " << results[0].error;
        EXPECT_EQ(show(results[0]), show(results[1])) << c.name;
    }
}

TEST(JitCompile, DeclinesMalformedBytecodeAndRunsItInTheInterpreter) {
    SKIP_WITHOUT_TRANSLATION();
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        bool compiles;
    };
    auto op = [](Opcode o) { return static_cast<uint8_t>(o); };
    const Case cases[] = {
        {"jump to the end", {op(Opcode::NIL), op(Opcode::JUMP), 0, 1, op(Opcode::RET)}, true},
        {"jump exactly to the end offset",
         {op(Opcode::NIL), op(Opcode::RET), op(Opcode::JUMP), 0, 0},
         true},
        {"jump into an instruction",
         {op(Opcode::JUMP), 0, 1, op(Opcode::CONST), 0, 0, op(Opcode::RET)},
         false},
        {"loop before offset 0", {op(Opcode::NIL), op(Opcode::LOOP), 0, 9, op(Opcode::RET)}, false},
        {"truncated last instruction",
         {op(Opcode::NIL), op(Opcode::RET), op(Opcode::CONST), 0},
         false},
        {"unknown opcode", {op(Opcode::NIL), 200, op(Opcode::RET)}, false},
        {"empty code", {}, true},
    };
    for (const Case& c : cases) {
        Trace results[2];
        for (int jit = 0; jit < 2; ++jit) {
            Asm a;
            for (uint8_t b : c.code) a.byte(b);
            a.fn->constants.push_back(make_int(5));
            TestVm t;
            t.vm.jit_enabled = static_cast<uint8_t>(jit);
            RunResult r = t.run_fn(a.fn);
            results[jit] = capture(t, r);
            if (jit) {
                EXPECT_EQ(a.fn->machine_code != nullptr, c.compiles) << c.name;
            }
        }
        EXPECT_EQ(show(results[0]), show(results[1])) << c.name;
    }
}

// One function per divisor, x -> x op d; called with many dividends.
std::vector<std::string> divide_all(Opcode o, int64_t d, const std::vector<int64_t>& xs, bool jit) {
    Asm a;
    a.op8(Opcode::GETLOCAL, 1).i(d).op(o).ret();
    a.fn->param_count = 1;
    Vm vm;
    vm.jit_enabled = jit ? 1 : 0;
    Value f = make_object_value(ValueTag::Fn, a.fn);
    std::vector<std::string> out;
    for (int64_t x : xs) {
        std::string err;
        Value r = vm.call(f, {make_int(x)}, err);
        out.push_back(err.empty() ? r.repr() : "! " + err);
    }
    if (jit && d >= 2) {
        EXPECT_NE(a.fn->machine_code, nullptr);
    }
    return out;
}

TEST(JitArithmetic, DivisionAndModuloByConstantsMatchTheInterpreter) {
    SKIP_WITHOUT_TRANSLATION();
    std::mt19937_64 rng(20261221);
    const int64_t lo = std::numeric_limits<int64_t>::min(),
                  hi = std::numeric_limits<int64_t>::max();
    std::vector<int64_t> divisors = {2,          3,
                                     5,          6,
                                     7,          9,
                                     10,         11,
                                     12,         13,
                                     25,         60,
                                     100,        641,
                                     1000,       65537,
                                     1000000007, (1ll << 31) - 1,
                                     1ll << 32,  (1ll << 62) + 1,
                                     1ll << 62,  hi,
                                     hi - 1,     0,
                                     -1,         -2,
                                     -7,         lo};
    for (int s = 1; s < 63; ++s) divisors.push_back(1ll << s);
    for (int k = 0; k < 60; ++k) {
        divisors.push_back(static_cast<int64_t>(rng() >> (rng() % 62)) | 2);
    }
    std::vector<int64_t> xs = {0, 1, -1, 2, -2, lo, lo + 1, hi, hi - 1};
    for (int k = 0; k < 300; ++k) {
        int64_t v = static_cast<int64_t>(rng());
        xs.push_back(v);
        xs.push_back(v >> (rng() % 63));
    }
    for (int64_t d : divisors) {
        std::vector<int64_t> near = xs;
        for (int64_t k : {-3, -1, 0, 1, 3}) {
            // Wrapping products: multiples near the ends of the range too.
            const uint64_t m = static_cast<uint64_t>(d) * static_cast<uint64_t>(k);
            for (uint64_t off : {0ull, 1ull, ~0ull}) near.push_back(static_cast<int64_t>(m + off));
        }
        for (Opcode o : {Opcode::MOD, Opcode::DIV}) {
            auto a = divide_all(o, d, near, false);
            auto b = divide_all(o, d, near, true);
            ASSERT_EQ(a, b) << "divisor " << d << (o == Opcode::MOD ? " %" : " /");
        }
        if (d >= 2) {
            auto b = divide_all(Opcode::MOD, d, near, true);
            for (size_t i = 0; i < near.size(); ++i)
                ASSERT_EQ(b[i], std::to_string(near[i] % d)) << near[i] << " % " << d;
        }
    }
}

TEST(JitArithmetic, DivisionMagicGivesTruncatedQuotients) {
    std::mt19937_64 rng(7);
    for (int k = 0; k < 2000; ++k) {
        uint64_t d = (rng() >> (rng() % 62)) | 2;
        if (d > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) d >>= 1;
        DivMagic m = signed_div_magic(d);
        for (int j = 0; j < 20; ++j) {
            int64_t n = static_cast<int64_t>(rng()) >> (rng() % 63);
            __int128 p = static_cast<__int128>(static_cast<int64_t>(m.multiplier)) * n;
            int64_t q = static_cast<int64_t>(p >> 64);
            if (m.multiplier >= (1ull << 63)) q += n;
            q >>= m.shift;
            q += n < 0 ? 1 : 0;
            ASSERT_EQ(q, n / static_cast<int64_t>(d)) << n << " / " << d;
        }
    }
}

// ---- the built tool and the other test programs, run both ways ----

struct Ran {
    int rc = -1;
    std::string out;
};

Ran run_shell(const std::string& cmd) {
    Ran r;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.rc = pclose(p);
    return r;
}

namespace fs = std::filesystem;

// The build directory: the test runs from <build>/tests or <build>.
fs::path build_dir() {
    for (fs::path d : {fs::current_path(), fs::current_path().parent_path()}) {
        if (fs::exists(d / "velth") && fs::exists(d / "tests")) return d;
    }
    return {};
}

#define REQUIRE_TOOL(dir)       \
    fs::path dir = build_dir(); \
    if (dir.empty() || !velth_test_have_shell()) GTEST_SKIP() << "no velth tool here"

bool velth_test_have_shell() {
    return run_shell("true").rc == 0;
}

TEST(JitCorpusOracle, ScriptTestsGiveTheSameOutputWithAndWithoutMachineCode) {
    REQUIRE_TOOL(build);
    const fs::path tests = fs::path(VELTH_SOURCE_DIR) / "tests";
    int seen = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tests)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.size() < 8 ||
            name.substr(name.size() - 8) != "_test.vl")
            continue;
        const std::string cd = "cd '" + tests.string() + "' && ";
        const std::string tool = "'" + (build / "velth").string() + "'";
        const std::string file = " test '" + entry.path().string() + "'";
        Ran on = run_shell(cd + tool + file);
        Ran off = run_shell(cd + tool + " --no-jit" + file);
        Ran env_off = run_shell(cd + "VELTH_NOJIT=1 " + tool + file);
        EXPECT_EQ(on.rc, off.rc) << name;
        EXPECT_EQ(on.out, off.out) << name;
        EXPECT_EQ(env_off.out, off.out) << name;
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

TEST(JitCorpusOracle, VmAndEndToEndSuitesPassBothWays) {
    REQUIRE_TOOL(build);
    for (const char* suite : {"tests_core_vm", "tests_core_e2e"}) {
        fs::path exe = build / "tests" / suite;
        if (!fs::exists(exe)) continue;
        // Sanitizer builds of the interpreter need more than the default
        // stack for the thousand-frame recursion tests.
        const std::string stack = "ulimit -s 65536 2>/dev/null; ";
        Ran on = run_shell(stack + "'" + exe.string() + "' --gtest_brief=1");
        Ran off = run_shell(stack + "VELTH_NOJIT=1 '" + exe.string() + "' --gtest_brief=1");
        EXPECT_EQ(on.rc, 0) << suite << "\n" << on.out;
        EXPECT_EQ(off.rc, 0) << suite << "\n" << off.out;
    }
}

fs::path fresh_dir(const std::string& stem) {
    fs::path d = fs::temp_directory_path() / (stem + std::to_string(std::random_device{}()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

TEST(JitDumpOracle, DumpsDisassembleIntoTheFixedPrologue) {
    SKIP_WITHOUT_TRANSLATION();
    REQUIRE_TOOL(build);
    if (run_shell("objdump --version").rc != 0) GTEST_SKIP() << "objdump missing";
    fs::path dir = fresh_dir("velth-jit-dump-");
    fs::path prog = dir / "p.vl";
    std::ofstream(prog)
        << "fn twice(x) { return x * 2 }\nfn fn_b() { return 1 }\nprint(twice(fn_b()))\n";
    fs::path out = dir / "out";
    fs::create_directories(out);
    Ran r = run_shell("VELTH_JIT_DUMP='" + out.string() + "' '" + (build / "velth").string() +
                      "' run '" + prog.string() + "'");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.out, "2\n");
    std::vector<fs::path> dumps;
    for (const auto& e : fs::directory_iterator(out)) dumps.push_back(e.path());
    ASSERT_GE(dumps.size(), 2u);
    int named = 0;
    for (const auto& d : dumps) {
        if (d.filename().string().rfind("twice-", 0) == 0) ++named;
        Ran dis = run_shell("objdump -D -b binary -mi386:x86-64 '" + d.string() + "'");
        ASSERT_EQ(dis.rc, 0) << dis.out;
        // The instructions in order, without addresses and bytes.
        std::vector<std::string> ins;
        size_t at = 0;
        while ((at = dis.out.find('\n', at)) != std::string::npos) {
            size_t end = dis.out.find('\n', at + 1);
            std::string line =
                dis.out.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            at = at + 1;
            size_t tab = line.rfind('\t');
            if (line.find(":\t") == std::string::npos || tab == std::string::npos) continue;
            std::string text = line.substr(tab + 1);
            while (!text.empty() && text.back() == ' ') text.pop_back();
            std::string squeezed;
            for (char ch : text)
                if (!(ch == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += ch;
            ins.push_back(squeezed);
        }
        const std::vector<std::string> prologue = {
            "push %rbp",          "push %rbx",           "push %r12",          "push %r13",
            "push %r14",          "push %r15",           "push %rsi",          "push %rdi",
            "sub $0x28,%rsp",     "mov %rcx,%rbx",       "mov %rdx,%r13",      "mov 0x8(%rbx),%rbp",
            "mov %r13,%r12",      "shl $0x5,%r12",       "mov 0x0(%rbp),%rax", "add %rax,%r12",
            "mov 0x8(%rbp),%r14", "mov 0x10(%rbp),%r15",
        };
        ASSERT_GE(ins.size(), prologue.size()) << dis.out;
        for (size_t i = 0; i < prologue.size(); ++i)
            EXPECT_EQ(ins[i], prologue[i]) << d << " #" << i;
        EXPECT_EQ(ins.back(), "ret") << d;
    }
    EXPECT_EQ(named, 1);

    // VELTH_NOJIT, even empty, turns translation off.
    fs::path none = dir / "none";
    fs::create_directories(none);
    r = run_shell("VELTH_NOJIT= VELTH_JIT_DUMP='" + none.string() + "' '" +
                  (build / "velth").string() + "' run '" + prog.string() + "'");
    EXPECT_EQ(r.out, "2\n");
    EXPECT_TRUE(fs::is_empty(none));
    fs::remove_all(dir);
}

}  // namespace

// Runs of number arithmetic worked out in registers: globals, locals,
// constants and values already on the stack in; a value, an assignment or a
// test out. Each program makes the run meet what it leaves to the
// instructions themselves: kinds that change between rounds, ints mixed
// with reals, overflow half-way through, zero and NaN divisors, targets
// holding objects, and expressions deeper than the registers it uses.
const char* const kRunPrograms[] = {
    // Globals read, compared and assigned, then holding other kinds.
    "let s = 0\nlet i = 0\nwhile i < 300 { s = s + i\n i = i + 1 }\nprint(s, i)\n"
    "s = 0.5e0\ni = 0\nwhile i < 5 { s = s * 2 - i\n i = i + 1 }\nprint(s)\n"
    "s = \"a\"\ni = 0\nwhile i < 3 { s = s + \"b\"\n i = i + 1 }\nprint(s)\n"
    "let big = 9223372036854775800\nlet k = 0\nwhile k < 20 { big = big + k\n k = k + 1 }\nprint(big)\n"
    "let held = [1]\nfor j in 0..3 { held = j * 2 + k }\nprint(held)\n"
    "let r = 0\nwhile r < 2.5e0 { r = r + 1 }\nprint(r)",
    // Reals with NaN, infinities and -0.0 through every compare, divisions
    // by zero, -0.0 and NaN, and int constants meeting reals.
    "fn ops(a, b) { let t = a * b + a - b\n let q = a / b * 2\n"
    " return [t, q, a < b, a <= b, a > b, a >= b, a == b, a != b, a * 3 < b + 9007199254740993] }\n"
    "let inf = 1.0e308 * 10.0e0\nlet nan = inf - inf\n"
    "for p in [[1.5e0, 2.5e0], [nan, 1.0e0], [1.0e0, nan], [nan, nan], [inf, -inf], [inf, inf],\n"
    " [-0.0e0, 0.0e0], [0.0e0, -0.0e0], [2.0e0, 2.0e0], [1, 2], [7, 3], [1, 2.5e0], [2.5e0, 1]] {\n"
    " print(try_call(ops, p[0], p[1])) }\n"
    "fn dz(a, b) { return a * 1.0e0 / b }\nfor d in [0.0e0, -0.0e0, nan, 4.0e0] { print(try_call(dz, 1.0e0, d)) }",
    // A mandelbrot step, int and real loop counters side by side.
    "fn m(cr, ci) { let zr = 0.0e0\n let zi = 0.0e0\n let i = 0\n"
    " while i < 60 and zr * zr + zi * zi < 4.0e0 { let t = zr * zr - zi * zi + cr\n"
    "  zi = 2.0e0 * zr * zi + ci\n zr = t\n i = i + 1 }\n return [i, zr, zi] }\n"
    "print(m(-0.5e0, 0.5e0), m(0.3e0, 0.6e0), m(2, 1), m(-2.0e0, 0.0e0), m(0.25e0, -0.0e0))\n"
    "let inf = 1.0e308 * 10.0e0\nprint(m(inf, 0.0e0), m(inf - inf, 1.0e0))",
    // Ints: remainders of negative numbers, overflow in the middle of a run,
    // compare results kept as values and assigned, and kinds that change.
    "fn f(n) { let s = 0\n let b = false\n let c = nil\n for i in 0..n { s = s + (i - 7) % 5 * 3\n"
    "  b = s * 2 < i + 40\n c = s - i >= 0\n if b == c { s = s + 1 } }\n return [s, b, c] }\nprint(f(50))\n"
    "fn g(a, b) { let x = a * b + a * 2\n return x }\nprint(g(3, 4))\nprint(g(4611686018427387904, 1))\n"
    "print(g(3037000500, 3037000500), g(2, 4611686018427387903))\n"
    "fn h(n) { let x = 0\n for i in 0..n { if i == 3 { x = 0.5e0 }\n if i == 6 { x = \"s\" }\n"
    "  if i < 6 { x = x * 2 + 1 } }\n return x }\nprint(h(5), h(10))",
    // Values from below the run: call results, and call results of the
    // wrong kind; locals assigned while copies of them stay on the stack.
    "fn one(x) { return x }\nfn f(a, b) { let t = one(a) * 3 + b * 2\n let u = one(a) + one(b) * b - 1\n"
    " return [t, u] }\nprint(f(2, 5), f(1.5e0, 2.0e0), f(2, 0.5e0))\nprint(try_call(f, \"s\", 1))\n"
    "fn g(a) { let t = a * 2\n let u = a\n a = a + 1\n return [t, u, a] }\nprint(g(5), g(0.5e0))",
    // Expressions deeper than the registers a run keeps, and ones whose
    // parts are compared and joined by `and` and `or`.
    "fn d(a, b, c, e) { return (a + b) * ((c + e) * ((a - b) * ((c - e) * (a * e + 1)))) }\n"
    "print(d(1, 2, 3, 4), d(1.5e0, 2.5e0, 3.5e0, 4.5e0), d(1, 2, 3, 4.5e0))\n"
    "fn w(a, b) { let n = 0\n while n < 50 and (a + n) * 2 < b or n == 0 { n = n + 1 }\n return n }\n"
    "print(w(1, 40), w(100, 3), w(1.5e0, 70.0e0))",
    // Loop bodies whose loop variable is only copied and dropped, an
    // accumulator that starts as an int, and values computed and dropped
    // (overflow and a zero divisor among them).
    "fn f(n, x) { for i in 0..n { x = x + 1.5e0 }\n return x }\nprint(f(5, 0), f(3, 0.5e0), f(2, \"s\"))\n"
    "fn g(a, b) { a * b\n a + b * 2\n return a - b }\nprint(g(2, 3), g(9223372036854775807, 2), g(1.5e0, 2.0e0))\n"
    "fn h(a) { a / 0.0e0\n return a }\nprint(try_call(h, 2.0e0))\n"
    "let t = 0\nfor i in 0..10 { t = t + i * 2\n t - 1 }\nprint(t)",
    // Statements run together: a variable read after the run assigned it,
    // assigned twice, values reused by later statements, statements whose
    // kinds differ (a real beside int counters), globals assigned and read,
    // and overflow several statements in, ending in an error.
    "fn f(n) { let a = 1\n let b = 2\n let c = 0.5e0\n let i = 0\n while i < n { a = a + i\n"
    "  b = a * 2 - b\n a = a % 1000 + b % 7\n c = c + i\n i = i + 1 }\n return [a, b, c, i] }\n"
    "print(f(10), f(100))\n"
    "fn g(n, m) { let p = 3\n let q = 4\n let r = 5\n let s = 6\n for k in 0..n { p = q * r\n"
    "  q = p + p - s\n r = p - q + r * 2\n s = (p + q) * (r - s) % 1009\n p = p % m }\n"
    " return [p, q, r, s] }\nprint(g(3, 997), g(50, 997))\nprint(try_call(g, 50, 1000000000000))\n"
    "let ga = 1\nlet gb = 0\nlet j = 0\nwhile j < 30 { ga = ga + j\n gb = ga * 2 + gb\n"
    " gb = gb % 100000\n j = j + 1 }\nprint(ga, gb, j)\nj = 0.5e0\nwhile j < 5 { ga = ga + j\n"
    " j = j + 1 }\nprint(ga, j)\n"
    "fn h(n) { let x = 0\n let y = 0.5e0\n for i in 0..n { x = x + 1\n y = y * 2\n x = x + y }\n"
    " return [x, y] }\nprint(h(4))\n"
    "fn k(n) { let p = 3\n let q = 4\n for i in 0..n { p = q + 1\n q = p * 2 }\n return [p, q] }\n"
    "print(k(3), k(1))",
    // Loop tests on reals and ints branching straight on the compare:
    // NaN passes <= and >= and fails < and >, as in the interpreter.
    "let inf = 1.0e308 * 10.0e0\nlet nan = inf - inf\n"
    "fn lo(x, y) { let n = 0\n while x <= y and n < 3 { n = n + 1 }\n let m = 0\n"
    " while x < y { m = m + 1\n x = x + 1.0e0 }\n let k = 0\n while y >= x and k < 2 { k = k + 1 }\n"
    " while y > x { y = y - 1 }\n return [n, m, k, y] }\n"
    "for p in [[nan, 1.0e0], [1.0e0, nan], [0.5e0, 2.0e0], [3.0e0, 1.0e0], [2, 5], [5, 2]] {\n"
    " print(lo(p[0], p[1])) }\n"
    // Tests joined by `and`: the later tests' JUMPF is reached both from
    // the run before it and from the earlier test that failed.
    "fn f(a, b) { let n = 0\n let i = 0\n while i < 8 { if i < a and i * 2 > b { n = n + 1 }\n"
    "  if i > a and i - b < 3 and i != 5 { n = n + 10 }\n i = i + 1 }\n return n }\n"
    "print(f(3, 1), f(0, 0), f(10, -5), f(4.5e0, 2.0e0), f(2, 1.5e0), f(nan, 1), f(2, nan))",
};

TEST(JitRuns, ArithmeticRunsBehaveAsInTheInterpreter) {
    for (const char* src : kRunPrograms) {
        for (bool tight : {false, true}) {
            Trace a = run_source(src, false, 0, tight);
            Trace b = run_source(src, true, 0, tight);
            EXPECT_EQ(show(a), show(b)) << src << (tight ? " (tight stack)" : "");
        }
        for (uint64_t limit : {1ull, 40ull, 555ull, 100000000ull}) {
            Trace a = run_source(src, false, limit);
            Trace b = run_source(src, true, limit);
            EXPECT_EQ(show(a), show(b)) << src << " limit " << limit;
        }
    }
}
