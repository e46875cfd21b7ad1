// Container reads and writes and builtin calls done by machine code without
// the interpreter: IDXGET by a key written in the source, IDXSET of a plain
// value by string key, FLDSET of an entry that is there, push of a plain
// value, and builtins that take their arguments in place.
// Each program must give the interpreter's output, result, error, position,
// traceback and step count, with a roomy and a tight stack and under step
// limits that stop it inside its loops.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "../vm/vm_fixture.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"
#include "stdlib/collections.h"
#include "stdlib/json.h"

namespace {

using namespace ovex::userland::velth;
using vmtest::show;
using vmtest::Trace;

void add_builtins(Vm& vm) {
    register_list_builtins(vm);
    register_map_builtins(vm);
    register_string_builtins(vm);
    register_json_builtins(vm);
}

void expect_same(const std::string& src, bool with_limits = true) {
    vmtest::expect_jit_same(src, "paths.vl", with_limits ? vmtest::kStepLimits : std::vector<uint64_t>{0},
                            add_builtins);
}

const std::string kMapPrograms[] = {
    // Keys written in the source: present, missing, overwritten, on a map
    // built by a literal and on one parsed from text (names met by text).
    "fn run() { let t = 0\n let p = json_parse(\"{\\\"a\\\": 5, \\\"name\\\": \\\"xy\\\"}\")\n"
    " for i in 0..60 { let m = {a: i, b: \"s\" + str(i)}\n m[\"c\"] = m[\"a\"] + 1\n"
    " t = t + m[\"a\"] + m[\"c\"] + len(m[\"b\"]) + p[\"a\"] + len(p[\"name\"])\n"
    " if m[\"zz\"] == nil { t = t + 1 }\n if p[\"missing\"] == nil { t = t + 2 } }\n"
    " return t }\nprint(run())",
    // Run-time string keys on a map past the small size (its table), keys
    // replaced and added while reading, as a word count does.
    "fn run() { let words = split(\"a bb a ccc dd a bb e f g h i j k a l\", \" \")\n let c = {}\n"
    " for r in 0..30 { for w in words { let n = c[w]\n if n == nil { c[w] = 1 } else { c[w] = n + 1 } } }\n"
    " return [c[\"a\"], c[\"bb\"], c[\"l\"], len(keys(c))] }\nprint(run())",
    // Int keys, real and bool keys, and a nil key (an error) on a map.
    "fn run() { let m = {}\n for i in 0..40 { m[i] = i * 2\n m[i % 7] = m[i] + 1\n m[-1] = \"v\" + str(i)\n"
    " m[i + 100] = [i, m] }\n let t = m[3] + m[39] + m[\"3\"] + len(m[-1]) + m[120][0]\n m = nil\n"
    " t = t + gc()\n m = {}\n m[2.5] = 1\n m[true] = 2\n"
    " return [t, m[2.5], m[true]] }\nprint(run())",
    "fn f(m) { return m[nil] }\nfn run() { let m = {a: 1}\n let t = 0\n"
    " for i in 0..20 { t = t + m[\"a\"]\n if i == 13 { t = t + f(m) } }\n return t }\n"
    "fn outer() { return run() }\nprint(outer())",
    "fn run() { let m = {a: 1}\n for i in 0..20 { m[\"k\" + str(i)] = i\n if i == 9 { m[[1]] = 2 } }\n"
    " return m }\nprint(run())",
    // A constant key reached by two ways (the IDXGET is a jump's target),
    // and constant keys on values that are not maps.
    "fn run() { let m = {a: 1, b: 20}\n let t = 0\n for i in 0..30 { t = t + m[i % 2 == 0 ? \"a\" : \"b\"] }\n"
    " return t }\nprint(run())",
    "fn g(l) { return l[\"x\"] }\nfn run() { let l = [1, 2]\n let t = 0\n"
    " for i in 0..25 { t = t + l[1]\n if i == 17 { t = t + g(l) } }\n return t }\n"
    "fn outer() { return run() }\nprint(outer())",
    "fn run() { let s = \"abc\"\n let t = 0\n for i in 0..10 { if i == 6 { t = t + s[\"x\"] } }\n"
    " return t }\nprint(run())",
    // Values that hold objects: strings stored and read back, and
    // containers stored by string key, which the collector must see: the
    // cycles they make are found once dropped.
    "fn run() { let m = {}\n let t = 0\n for i in 0..40 { m[\"s\"] = \"v\" + str(i)\n"
    " m[\"l\"] = [i, m[\"s\"]]\n let a = {}\n let b = {}\n a[\"o\"] = b\n b[\"o\"] = a\n"
    " a[\"self\"] = a\n t = t + len(m[\"l\"][1]) + len(m[\"s\"]) }\n"
    " m = nil\n return [t, gc() > 0] }\nprint(run())",
    // Fields set through their names: entries that are there already (a
    // number, a string whose old text goes with its last reference, a
    // container the collector must see), a new entry, a map seen through
    // two variables, a map that is a call's only result, and a value that
    // is not a map.
    "fn run() { let p = {x: 0, s: \"a\", l: nil}\n let q = p\n let t = 0\n"
    " for i in 0..60 { p.x = p.x + i\n p.s = \"v\" + str(i)\n p.s = p.s + \"!\"\n"
    " if i % 7 == 0 { p.l = [i, p] }\n if i == 33 { p.n = i }\n t = t + q.x + len(q.s) }\n"
    " let n = p.n\n p = nil\n q = nil\n return [t, n, gc() > 0] }\nprint(run())",
    "fn mk(i) { return {v: i} }\nfn run() { let t = 0\n for i in 0..30 { let m = mk(i)\n m.v = m.v + 1\n"
    " t = t + m.v + (mk(i).v = 2) }\n return t }\nprint(run())",
    "fn run() { let p = {x: 1}\n for i in 0..30 { p.x = i\n if i == 23 { p = [1] } }\n return p }\n"
    "fn outer() { return run() }\nprint(outer())",
    // A map dropped from the stack while its value is read: the read keeps
    // the value alive, the map's last reference goes.
    "fn mk(i) { return {v: [i], w: \"x\" + str(i)} }\nfn run() { let t = 0\n"
    " for i in 0..30 { t = t + mk(i)[\"v\"][0] + len(mk(i)[\"w\"])\n let m = mk(i)\n m[\"v\"] = i\n"
    " t = t + m[\"v\"] }\n return t }\nprint(run())",
};

const std::string kListAndBuiltinPrograms[] = {
    // Lists read and written inside, at negative indexes and outside.
    "fn run() { let l = [0, 0, 0, 0]\n let t = 0\n for i in 0..40 { l[i % 4] = i\n l[-1] = l[0] + 1\n"
    " t = t + l[i % 4] + l[-2] }\n return [t, l] }\nprint(run())",
    "fn set(l, i) { l[i] = 1\n return l }\nfn run() { let l = [1, 2, 3]\n"
    " for i in 0..20 { set(l, i % 3)\n if i == 12 { set(l, 3) } }\n return l }\n"
    "fn outer() { return run() }\nprint(outer())",
    "fn get(l, i) { return l[i] }\nfn run() { let l = [1, 2, 3]\n let t = 0\n"
    " for i in 0..20 { t = t + get(l, i % 3)\n if i == 15 { t = t + get(l, -4) } }\n return t }\n"
    "fn outer() { return run() }\nprint(outer())",
    // Builtins that take their arguments in place, and ones that do not,
    // with results that hold objects.
    "fn run() { let l = []\n let t = 0\n for i in 0..50 { push(l, str(i))\n t = t + len(l) + len(l[i])\n"
    " let parts = split(\"a,b,\" + str(i), \",\")\n t = t + len(parts[2]) }\n"
    " return [t, json_stringify(l[49])] }\nprint(run())",
    // Builtin failures two calls deep: an in-place one, one that is not,
    // and a wrong argument count.
    "fn f(x) { return len(x) }\nfn g(x) { return f(x) }\nfn run() { let t = 0\n"
    " for i in 0..30 { t = t + g(\"ab\")\n if i == 21 { t = t + g(5) } }\n return t }\nprint(run())",
    "fn f(x) { return json_parse(x) }\nfn g(x) { return f(x) }\nfn run() { let t = 0\n"
    " for i in 0..30 { t = t + g(\"1\")\n if i == 8 { t = t + g(\"{\") } }\n return t }\nprint(run())",
    "fn f(l) { return push() }\nfn g(l) { return f(l) }\nfn run() { let l = []\n"
    " for i in 0..30 { push(l, i)\n if i == 4 { g(l) } }\n return l }\nprint(run())",
    // push of numbers, strings and lists (a list pushed into itself makes a
    // cycle the collector must find), through another name, on a value
    // that is not a list, and a script function of that name.
    "fn run() { let l = []\n let t = 0\n let p = push\n for i in 0..60 { push(l, i)\n p(l, \"s\" + str(i))\n"
    " push(l, i * 0.5)\n if i % 10 == 0 { push(l, [i, l]) }\n t = t + len(push([], nil)) }\n"
    " let n = len(l)\n l = nil\n return [n, t, gc() > 0] }\nprint(run())",
    "fn run() { let l = [1]\n for i in 0..30 { push(l, i)\n if i == 19 { push(\"ab\", 1) } }\n return l }\n"
    "fn outer() { return run() }\nprint(outer())",
    "fn push(l, x) { return x + 1 }\nfn run() { let l = []\n let t = 0\n"
    " for i in 0..30 { t = t + push(l, i) }\n return [t, len(l)] }\nprint(run())",
    // A builtin read from a map and called, and a callee that is not callable.
    "fn run() { let m = {f: len}\n let t = 0\n for i in 0..20 { t = t + m[\"f\"](\"abc\")\n"
    " if i == 11 { t = t + m[\"g\"](1) } }\n return t }\nprint(run())",
};

TEST(ContainerPathsInMachineCode, MapReadsAndWritesBehaveAsInTheInterpreter) {
    for (const std::string& src : kMapPrograms) expect_same(src);
}

TEST(ContainerPathsInMachineCode, ListsAndBuiltinCallsBehaveAsInTheInterpreter) {
    for (const std::string& src : kListAndBuiltinPrograms) expect_same(src);
}

// With a second thread alive the one-thread shortcuts are off.
TEST(ContainerPathsInMachineCode, SameWithAnotherThreadRunning) {
    vmtest::IdleThread idle;
    for (const std::string& src : kMapPrograms) expect_same(src, false);
    for (const std::string& src : kListAndBuiltinPrograms) expect_same(src, false);
}

}  // namespace
