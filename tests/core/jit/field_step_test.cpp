// A field of a map in a local set from a field of the same map and an int
// (`p.x = p.x + 1`, `p.y = p.x - i`), done in place by machine code: every
// way it can decline (the field read is missing, no int, real, overflows;
// the field set is missing, holds an object or a real; the operand is no
// int; the receiver is no map; another thread alive) must give the
// interpreter's output, result, error, traceback and step count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "collections_both_ways.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"

namespace {

using namespace ovex::userland::velth;

void expect_same(const std::string& src, bool with_limits = true) {
    jit_both_ways::expect_same(src, "fields.vl", with_limits);
}

const std::string kFieldPrograms[] = {
    // The plain case, one field and two, with a constant and a local.
    "fn run() { let p = {x: 0, y: 0, name: \"p\"}\n for i in 0..50 { p.x = p.x + 1\n p.y = p.x - i\n"
    " p.x = p.x - 2 }\n return p }\nprint(run())",
    // The field set is missing (it is made), holds text, a list, a real,
    // then the field read is removed (nil + 1 is the error, with its
    // traceback).
    "fn run() { let p = {x: 0}\n for i in 0..40 { if i == 5 { p.y = \"t\" }\n if i == 9 { p.y = [i] }\n"
    " if i == 13 { p.y = 0.5 }\n if i == 17 { p.y = nil }\n p.y = p.x + i\n if i == 30 { del(p, \"x\") }\n"
    " if i < 30 { p.x = p.x + 1 } }\n return p }\nfn outer() { return run() }\nprint(outer())",
    "fn run() { let p = {x: 0}\n for i in 0..20 { p.x = p.x + 1\n if i == 12 { del(p, \"x\") } }\n return p }\n"
    "fn outer() { return run() }\nprint(outer())",
    // The field read turns real, then text; the step overflows.
    "fn run() { let p = {x: 0, y: 0}\n for i in 0..20 { if i == 6 { p.x = 1.5 }\n p.y = p.x + 1\n"
    " if i == 14 { p.x = \"s\" } }\n return p }\nfn outer() { return run() }\nprint(outer())",
    "fn run() { let p = {x: 9223372036854775800}\n for i in 0..12 { p.x = p.x + 1 }\n return p }\nprint(run())",
    // The operand local turns real; the map grows past a small one's size,
    // and loses keys.
    "fn run() { let p = {x: 0, y: 0}\n let k = 1\n for i in 0..40 { if i == 8 { k = 0.25 }\n if i == 16 { k = 3 }\n"
    " p.y = p.y + k\n if i % 3 == 0 { p[\"f\" + str(i)] = i }\n if i == 30 { del(p, \"f3\") } }\n"
    " return [p.y, len(keys(p))] }\nprint(run())",
    // The receiver is no map: a list, nil.
    "fn run(p) { for i in 0..10 { p.x = p.x + 1 }\n return p }\nprint(run({x: 1}))\nprint(try_call(run, [1]))\n"
    "fn outer() { return run(nil) }\nprint(outer())",
};

TEST(FieldStepInMachineCode, BehavesAsInTheInterpreter) {
    for (const std::string& src : kFieldPrograms) expect_same(src);
}

TEST(FieldStepInMachineCode, SameWithAnotherThreadRunning) {
    vmtest::IdleThread idle;
    for (const std::string& src : kFieldPrograms) expect_same(src, false);
}

}  // namespace
