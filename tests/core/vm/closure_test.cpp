// Closures over captured variables and lists built from the stack: the
// upvalue bookkeeping (which capture shares which variable, when a variable
// is closed) and list construction, checked by output with and without
// machine code and under step limits.
#include <gtest/gtest.h>

#include <string>

#include "vm_fixture.h"

namespace {

using namespace vmtest;

struct Case {
    const char* name;
    const char* source;
    const char* output;  // lines joined by '\n'
};

const Case kCases[] = {
    // Captures made out of slot order within one frame (c, then a, then b,
    // then one closure taking c before a): every closure must find the one
    // variable the others share, open and after the frame has returned.
    {"out_of_order_captures",
     "fn run() {\n"
     "  let a = 1\n  let b = 2\n  let c = 3\n"
     "  let fc = fn() { return c }\n"
     "  let fa = fn() { return a }\n"
     "  let fca = fn() { c = c + 1000\n    return c + a }\n"
     "  let fb = fn() { b = b + 100\n    return b }\n"
     "  let fab = fn() { a = a + 10\n    return a + b + c }\n"
     "  print(fab(), fb(), fca(), a, b, c)\n"
     "  return [fa, fb, fc, fca, fab]\n"
     "}\n"
     "let fs = run()\n"
     "print(fs[4](), fs[1](), fs[3]())\n"
     "print(fs[0](), fs[2]())\n",
     "16 102 1014 11 102 1003\n"
     "1126 202 2024\n"
     "21 2003"},
    // Each iteration's own loop variables, closed as the iteration ends
    // (captured newest first), while a variable of the enclosing frame stays
    // shared by all of them.
    {"loop_iterations",
     "fn run() {\n"
     "  let total = 0\n  let fs = [nil, nil, nil, nil]\n"
     "  for i in 0..4 { let j = i * 10\n"
     "    fs[i] = fn() { let v = j + i\n      total = total + 1\n      return v + total } }\n"
     "  let out = [0, 0, 0, 0]\n"
     "  for k in 0..4 { out[k] = fs[k]() }\n"
     "  print(out, total)\n"
     "  return fs\n"
     "}\n"
     "let fs = run()\n"
     "print(fs[0](), fs[3]())\n",
     "[1, 13, 25, 37] 4\n"
     "5 39"},
    // Nested closures capturing captured variables, and a callee capturing
    // its own locals while its caller's captures stay open.
    {"nested_captures",
     "fn counter() {\n"
     "  let n = 0\n"
     "  let make = fn(step) { return fn() { n = n + step\n      return n } }\n"
     "  return [make(1), make(10), fn() { return n }]\n"
     "}\n"
     "fn inner(x) {\n"
     "  let y = x + 1\n"
     "  return fn() { y = y * 2\n    return x + y }\n"
     "}\n"
     "fn outer() {\n"
     "  let k = 5\n"
     "  let show = fn() { return k }\n"
     "  let g = inner(k)\n"
     "  k = 7\n"
     "  return [g(), g(), show()]\n"
     "}\n"
     "let c = counter()\n"
     "c[0]()\nc[1]()\nc[0]()\n"
     "print(c[2](), outer())\n",
     "12 [17, 29, 7]"},
    // A closure kept in a loop while another is dropped: only the kept one
    // sees its variable's last value after the loop.
    {"kept_and_dropped",
     "fn run() {\n"
     "  let keep = nil\n"
     "  for i in 0..6 { let f = fn() { return i * i }\n"
     "    if i == 3 { keep = f } }\n"
     "  return keep()\n"
     "}\n"
     "print(run())\n",
     "9"},
    // A loop variable assigned in its body, captured only from inside a
    // match arm's closure, shadowed before a capture, or left alone under
    // break, continue and a nested loop of the same name: each turn still
    // sees its own value and the count of turns is unchanged.
    {"loop_variable_kept_or_read_in_place",
     "fn run() {\n"
     "  let out = []\n"
     "  for i in 0..4 { i = i * 10\n    out = [...out, i] }\n"
     "  let fs = []\n"
     "  for i in 0..3 { let g = match i { 1 => fn() { return fn() { return i } }, _ => fn() { return fn() { return -1 } } }\n"
     "    fs = [...fs, g] }\n"
     "  let shadow = []\n"
     "  for i in 0..3 { let h = fn() { return 7 }\n"
     "    if i == 1 { continue }\n"
     "    let i = i + 100\n"
     "    shadow = [...shadow, fn() { return i }, h] }\n"
     "  let pairs = 0\n"
     "  for i in 0..5 { for i in 0..i { pairs = pairs + i }\n"
     "    if i == 3 { break } }\n"
     "  let last = 0\n"
     "  for i in 2..6 { last = last + i }\n"
     "  return [out, fs[1]()(), fs[2]()(), shadow[0](), shadow[2](), shadow[3](), pairs, last]\n"
     "}\n"
     "print(run())\n",
     "[[0, 10, 20, 30], 1, -1, 100, 102, 7, 4, 14]"},
    // Lists of plain values, of objects, empty and nested, made and dropped
    // in loops; a cycle through a closure is still collected.
    {"lists",
     "fn run() {\n"
     "  let n = 0\n"
     "  let last = nil\n"
     "  for i in 0..300 { let p = [i, i + 1.5, nil, true]\n"
     "    let q = [p, {k: i}, \"s\" + \"t\", [], [[i]]]\n"
     "    n = n + p[0] + q[4][0][0] + q[1].k\n"
     "    last = q }\n"
     "  let box = [nil]\n"
     "  box[0] = fn() { return box }\n"
     "  return [n, last, box[0]()[0] != nil, []]\n"
     "}\n"
     "print(run())\n",
     "[134550, [[299, 300.5, nil, true], {k: 299}, \"st\", [], [[299]]], true, []]"},
};

std::string expected(const Case& c) { return std::string(c.output) + "\n"; }

std::string joined(const Trace& t) {
    std::string s;
    for (const auto& l : t.out) s += l + "\n";
    return s;
}

TEST(Closures, CapturesAndListsAgreeEverywhere) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Trace interp = run_traced(c.source, "closures.vl", false, 0, [](Vm&) {});
        ASSERT_TRUE(interp.ok) << show(interp);
        EXPECT_EQ(joined(interp), expected(c));
        const Trace jit = run_traced(c.source, "closures.vl", true, 0, [](Vm&) {});
        EXPECT_EQ(show(jit), show(interp));
        // Under step limits both stop at the same instruction.
        for (uint64_t limit : {1ull, 57ull, 400ull, 3001ull}) {
            SCOPED_TRACE(limit);
            const Trace a = run_traced(c.source, "closures.vl", false, limit, [](Vm&) {});
            const Trace b = run_traced(c.source, "closures.vl", true, limit, [](Vm&) {});
            EXPECT_EQ(show(b), show(a));
        }
    }
}

}  // namespace
