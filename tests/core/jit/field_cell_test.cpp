// Machine code keeps where a field read last found its entry beside the
// map's shape. Every way that place can go stale (an entry added before or
// after it, the array growing, an earlier key deleted so the entries move,
// the map past its small size, another map at the same call site, a map
// freed and a new one made where it was, the field removed or replaced)
// must give the interpreter's output, result, error, traceback and step
// count, for plain reads, fields stepped in place and method calls.
//
// The place is kept only while the process has one thread: ctest runs each
// test in a process of its own, so the first table runs with it in play.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "collections_both_ways.h"
#include "core/value/value.h"

namespace {

using namespace ovex::userland::velth;

void expect_same(const std::string& src, bool with_limits = true) {
    jit_both_ways::expect_same(src, "cells.vl", with_limits);
}

const std::string kCounter =
    "fn counter(start) { let n = start\n return {add: fn(k) { n = n + k\n return n }} }\n";

const std::string kCellPrograms[] = {
    // Keys added after the field until the map is no longer small, then
    // deleted again.
    "fn run() { let p = {x: 1}\n let s = 0\n for i in 0..40 { s = s + p.x\n p[\"k\" + str(i)] = i\n"
    " if i > 20 { del(p, \"k\" + str(i - 20)) } }\n return [s, len(keys(p))] }\nprint(run())",
    // An earlier key deleted: the entries after it move down one place.
    "fn run() { let p = {a: 1, b: 2, x: 3, y: 4}\n let s = 0\n for i in 0..30 { s = s * 3 % 1000003 + p.x + p.y\n"
    " if i == 7 { del(p, \"a\") }\n if i == 11 { del(p, \"b\") }\n if i == 15 { p.a = 9 } }\n return s }\n"
    "print(run())",
    // The field removed (a nil read, then nil + 1 and its traceback) and
    // made again; replaced by values of other kinds.
    "fn run() { let p = {y: 0, x: 5}\n let seen = []\n for i in 0..24 { push(seen, p.x)\n if i == 4 { del(p, \"x\") }\n"
    " if i == 8 { p.x = \"t\" }\n if i == 12 { p.x = [i] }\n if i == 16 { p.x = 2.5 } }\n return seen }\nprint(run())",
    "fn run() { let p = {x: 0}\n for i in 0..20 { p.y = p.x + 1\n if i == 9 { del(p, \"x\") } }\n return p }\n"
    "fn outer() { return run() }\nprint(outer())",
    // Two maps at one call site, the field at other places in each.
    "fn run() { let a = {x: 1, y: 2}\n let b = {q: 0, y: 20, x: 10}\n let s = 0\n"
    " for i in 0..40 { let m = i % 2 == 0 ? a : b\n s = s + m.x * 7 + m.y\n m.x = m.x + 1 }\n"
    " return [s, a, b] }\nprint(run())",
    // A map made each round where the last one was freed, its keys in
    // another order each time.
    "fn run() { let s = 0\n for i in 0..40 { let m = i % 2 == 0 ? {x: i, y: 1} : {y: 1, z: 2, x: 0 - i}\n"
    " s = s * 5 % 999983 + m.x + m.y }\n return s }\nprint(run())",
    "fn make(i) { if i % 3 == 0 { return {x: i} }\n if i % 3 == 1 { return {w: 0, x: i * 2} }\n return {v: 1} }\n"
    "fn run() { let s = []\n for i in 0..30 { let m = make(i)\n push(s, m.x) }\n return s }\nprint(run())",
    // Stepped in place while an earlier key goes and the map grows.
    "fn run() { let p = {a: 0, x: 0, y: 0}\n for i in 0..50 { p.x = p.x + 1\n p.y = p.x + i\n"
    " if i == 10 { del(p, \"a\") }\n if i % 4 == 0 { p[\"g\" + str(i)] = i }\n if i == 33 { del(p, \"g8\") } }\n"
    " return [p.x, p.y, len(keys(p))] }\nprint(run())",
    // A large map losing keys leaves holes that a later walk closes.
    "fn run() { let p = {}\n for j in 0..12 { p[\"f\" + str(j)] = j }\n p.x = 0\n let s = 0\n"
    " for i in 0..30 { p.x = p.x + 2\n s = s + p.f11\n if i < 10 { del(p, \"f\" + str(i)) }\n"
    " if i == 20 { s = s + len(keys(p)) } }\n return [s, p.x] }\nprint(run())",
    // Steps one after another on one map go on with what the first found:
    // on a large map (every look-up calls out), with the first step
    // leaving for the interpreter, and on another local that stops being
    // a map.
    "fn run() { let p = {}\n for j in 0..10 { p[\"f\" + str(j)] = j }\n p.x = 0\n p.y = 0\n"
    " for i in 0..30 { p.x = p.y + 1\n p.y = p.x + i\n p.f3 = p.f3 - 1 }\n return [p.x, p.y, p.f3] }\n"
    "print(run())",
    "fn run() { let p = {x: 0, y: 0}\n for i in 0..20 { if i == 7 { p.x = 0.5 }\n if i == 12 { p.x = 3 }\n"
    " p.x = p.x + 1\n p.y = p.y + i\n p.y = p.x - 2 }\n return p }\nprint(run())",
    "fn run(q) { let p = {x: 0}\n for i in 0..20 { p.x = p.x + 1\n q.x = q.x + 1\n if i == 10 { q = [1] } }\n"
    " return [p, q] }\nfn outer() { return run({x: 5}) }\nprint(outer())",
    // Method calls: the method replaced by another closure, removed (the
    // call's error), an earlier key deleted, two counters at one site.
    kCounter + "fn run() { let c = counter(0)\n let s = 0\n for i in 0..30 { s = c.add(1)\n"
               " if i == 10 { c.add = fn(k) { return k * 100 } }\n if i == 20 { c.add = counter(7).add } }\n"
               " return s }\nprint(run())",
    kCounter + "fn run() { let c = counter(0)\n let s = 0\n for i in 0..20 { s = c.add(1)\n"
               " if i == 12 { del(c, \"add\") } }\n return s }\nfn outer() { return run() }\nprint(outer())",
    kCounter + "fn run() { let c = counter(0)\n c.z = 1\n let d = {b: 0, add: counter(50).add}\n let s = 0\n"
               " for i in 0..30 { let m = i % 3 == 0 ? d : c\n s = s + m.add(2)\n if i == 9 { del(d, \"b\") }\n"
               " if i == 14 { c.w = 0 } }\n return s }\nprint(run())",
};

TEST(FieldCells, StalePlacesBehaveAsInTheInterpreter) {
    for (const std::string& src : kCellPrograms) expect_same(src);
}

TEST(FieldCells, SameWithAnotherThreadRunning) {
    vmtest::IdleThread idle;
    for (const std::string& src : kCellPrograms) expect_same(src, false);
}

// What machine code relies on: a map's shape is never zero, never one
// another map has had, and changes whenever an entry comes, goes or moves.
TEST(FieldCells, MapShapeChangesWheneverEntriesMove) {
    std::set<uint64_t> seen;
    auto fresh = [&](const MapObj& m) {
        EXPECT_NE(m.shape, 0u);
        return seen.insert(m.shape).second;
    };
    MapObj m;
    EXPECT_TRUE(fresh(m));
    {
        MapObj other;
        EXPECT_TRUE(fresh(other));
    }
    MapObj after;  // likely where `other` was
    EXPECT_TRUE(fresh(after));
    struct Step {
        const char* what;
        void (*run)(MapObj&);
    };
    const Step steps[] = {
        {"a new key", [](MapObj& p) { p.set("a", Value{}); }},
        {"another new key", [](MapObj& p) { p.set("b", Value{}); }},
        {"room for more", [](MapObj& p) { p.entries.reserve(p.entries.size() + 64); }},
        {"an earlier key deleted", [](MapObj& p) { p.erase("a"); }},
        {"past the small size",
         [](MapObj& p) {
             static const char* const keys[] = {"k0", "k1", "k2", "k3", "k4", "k5",
                                                "k6", "k7", "k8", "k9", "k10", "k11"};
             for (const char* k : keys) p.set(k, Value{});
         }},
        {"a key deleted from a large map", [](MapObj& p) { p.erase("k3"); }},
        {"the holes closed", [](MapObj& p) { p.close_holes(); }},
        {"emptied", [](MapObj& p) { p.clear(); }},
    };
    for (const Step& s : steps) {
        s.run(m);
        EXPECT_TRUE(fresh(m)) << s.what;
    }
    // A value replaced moves no entry: the kept place stays good.
    m.set("x", Value{});
    const uint64_t before = m.shape;
    Value v;
    v.tag = ValueTag::Int;
    v.payload.i = 5;
    m.set("x", v);
    EXPECT_EQ(m.shape, before);
    m.entries.reserve(1);
    EXPECT_EQ(m.shape, before);
}

}  // namespace
