// The interpreter runs common instruction sequences in one dispatch. These
// tests hold that to running the same instructions one at a time: the
// debugger's mode (with no breakpoints and no hook) takes the one-at-a-time
// path, so every program runs both ways and must agree on output, result,
// error, position, traceback and step count, also when a step limit stops
// it at any instruction.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/vm/fuse.h"
#include "vm_fixture.h"

namespace {

using namespace vmtest;

Trace run_once(const std::string& source, bool one_at_a_time, uint64_t limit) {
    TestVm t;
    t.vm.jit_enabled = 0;
    t.vm.debug_state.debug_mode = one_at_a_time ? 1 : 0;
    t.vm.step_limit = limit;
    RunResult r = t.run(source);
    return capture(t, r);
}

// Each program exercises groups on their fast path and on every way off
// it: other operand kinds, overflow, errors inside a group, jumps taken and
// not taken.
const char* const kPrograms[] = {
    // while loops over locals: compare-and-jump, arithmetic into a local
    "fn run() { let s = 0\n let i = 0\n while i < 25 { s = s + i % 7\n i = i + 1 }\n return s }\n"
    "print(run())\n",
    // counting loops with int and real bounds, empty and reversed ranges
    "fn run() { let x = 0.0e0\n for i in 0..20 { x = x + 1.5e0 }\n let n = 0\n"
    " for j in 0..2.5e0 { n = n + j }\n for k in 5..5 { n = n + 100 }\n"
    " for k in 5..2 { n = n + 1000 }\n return [x, n] }\nprint(run())\n",
    // overflow inside a group leaves it for the full instruction
    "fn run() { let x = 9223372036854775800\n let i = 0\n while i < 12 { x = x + 1\n i = i + 1 }\n"
    " return x }\nprint(run())\n",
    "fn run() { let x = -9223372036854775800\n let y = 3\n let z = x * y\n let w = x - 9\n"
    " return [z, w] }\nprint(run())\n",
    // mixed kinds: int local with real constant, strings, decimals
    "fn run() { let s = 0\n for i in 0..6 { s = s + 0.5e0 }\n let t = \"\"\n"
    " for i in 0..4 { t = t + \"ab\" }\n let d = 1.25\n d = d + 1\n return [s, t, d] }\n"
    "print(run())\n",
    // modulo: signs, minus one, reals
    "fn run() { let a = -7\n let b = 3\n let c = -1\n let r = 7.5e0\n let q = 2.0e0\n"
    " return [a % b, 7 % c, a % c, r % q, a % 3, (0 - 9223372036854775807 - 1) % c] }\n"
    "print(run())\n",
    // errors raised by the first or a later instruction of a group
    "fn run() { let a = 5\n let z = 0\n return a % z }\nprint(run())\n",
    "fn run() { let a = 5\n let z = 0.0e0\n let r = 2.5e0\n a = r % z\n return a }\nprint(run())\n",
    "fn run() { let i = 0\n while i < \"x\" { i = i + 1 }\n return i }\nprint(run())\n",
    "fn run() { let s = nil\n s = s + 1\n return s }\nprint(run())\n",
    // comparisons of every kind, reals ordered, strings and mixed numbers
    "fn run() { let a = 2\n let b = 3\n let x = 2.5e0\n let y = 2.5e0\n let n = 0\n"
    " if a < b { n = n + 1 }\n if a >= b { n = n + 10 }\n if x <= y { n = n + 100 }\n"
    " if x > y { n = n + 1000 }\n if a == 2 { n = n + 10000 }\n if a != 2 { n = n + 100000 }\n"
    " if \"a\" < \"b\" { n = n + 1000000 }\n if a < x { n = n + 10000000 }\n"
    " if x == y { n = n + 100000000 }\n return n }\nprint(run())\n",
    // locals holding objects overwritten by numbers, and the other way round
    "fn run() { let a = [1, 2]\n let b = 4\n a = b + 1\n let c = 0\n c = [a]\n c = b * 2\n"
    " return [a, c] }\nprint(run())\n",
    // recursion, calls of natives and closures, list and map reads
    "fn fib(n) { if n < 2 { return n }\n return fib(n - 1) + fib(n - 2) }\nprint(fib(12))\n",
    "fn mk(k) { return fn(x) { return x + k } }\nfn run() { let f = mk(3)\n let s = 0\n"
    " for i in 0..10 { s = f(s) }\n return s }\nprint(run())\n",
    "fn run() { let l = [10, 20, 30]\n let m = {a: 1, b: [2]}\n let s = l[0] + l[-1] + m[\"a\"]\n"
    " let k = \"b\"\n return [s, m[k], m.a, m.zz, m[\"zz\"]] }\nprint(run())\n",
    "fn run() { let l = [4, 5, 6]\n let m = {}\n let s = 0\n for i in 0..3 { s = s + l[i]\n m[i] = "
    "i }\n"
    " let j = -1\n let t = \"x\"\n return [s, l[j], m[2], m[j], \"abc\"[1], t[0]] "
    "}\nprint(run())\n",
    "fn run() { let l = [1]\n let i = 5\n return l[i] }\nprint(run())\n",
    "fn run() { let m = {a: 1}\n let k = nil\n return m[k] }\nprint(run())\n",
    "fn run() { let l = [1]\n return l[3] }\nprint(run())\n",
    "fn run() { let l = [1]\n return l[-2] }\nprint(run())\n",
    "fn run() { let n = 5\n return n.field }\nprint(run())\n",
    "fn counter() { let n = 0\n return {add: fn(k) { n = n + k\n return n }} }\n"
    "fn run() { let c = counter()\n let s = 0\n for i in 0..5 { s = c.add(i) }\n return s }\n"
    "print(run())\n",
    // captured variables stepped in place, open and closed, by locals and
    // constants, a real, an overflow, a string and a nil among them; sums
    // that end a loop body; calls whose last argument is a constant or a
    // local, of closures, natives and a value that cannot be called
    "fn acc() { let n = 0\n let r = 0.5e0\n let t = \"a\"\n let big = 9223372036854775806\n"
    " let f = fn(k) { n = n + k\n n = n * 3\n r = r - k\n big = big + 1\n t = t + \"b\"\n return n }\n"
    " f(1)\n n = n + 1\n return {f: f, g: fn() { return [n, r, t, big] }} }\n"
    "fn run() { let a = acc()\n let s = 0\n let i = 0\n while i < 4 { s = s + a.f(i)\n"
    " i = i + 1\n s = s * a.f(2) }\n let x = 1\n for j in 0..3 { x = x + len(str(j)) }\n"
    " return [s, a.g(), x, abs(-3)] }\nprint(run())\n",
    "fn mk() { let n = nil\n return fn(k) { n = n + k\n return n } }\nprint(mk()(1))\n",
    "fn mk() { let n = 1\n return fn() { n = n + 1\n n = n % 0\n return n } }\nprint(mk()())\n",
    "fn run() { let s = 0\n for i in 0..4 { s = s + i * i }\n let t = 5\n t(2)\n return s }\n"
    "print(run())\n",
    // real expressions folded into the value on top: a mandelbrot step,
    // with NaN, infinities and -0.0 passing through and an escape test
    "fn run() { let zr = 0.0e0\n let zi = 0.0e0\n let cr = -0.5e0\n let ci = 0.25e0\n"
    " let i = 0\n while i < 40 and zr * zr + zi * zi < 4.0e0 { let t = zr * zr - zi * zi + cr\n"
    " zi = 2.0e0 * zr * zi + ci\n zr = t\n i = i + 1 }\n"
    " let n = 0.0e0 / 1.0e0 - 0.0e0\n let inf = 1.0e308 * 10.0e0\n let nan = inf - inf\n"
    " let m = -0.0e0\n let q = m * 2.0e0 + m\n"
    " return [i, zr, zi, n, inf, nan, q, nan < 1.0e0, inf > 1.0e0, m == 0.0e0] }\n"
    "print(run())\n",
    // the same shapes with ints, overflow, mixed kinds and errors at each
    // instruction of a group
    "fn run() { let a = 3\n let b = 4\n let c = 9223372036854775807\n let s = 1\n"
    " s = s * a + b\n s = 2 * a - b\n let t = a * b + c\n let u = c + a * b\n"
    " let v = 2 * c\n let w = 1.5e0 * a\n let x = a\n x = b\n let y = a * b + 0.5e0\n"
    " return [s, t, u, v, w, x, y, a < 5, 5 < a, a * 2 > 5] }\nprint(run())\n",
    "fn run() { let a = 3\n let b = \"x\"\n return a * a + b }\nprint(run())\n",
    "fn run() { let a = 3\n let b = \"x\"\n let c = a + b * a\n return c }\nprint(run())\n",
    "fn run() { let a = [1]\n let b = 2\n let c = 0\n c = b + a\n return c }\nprint(run())\n",
    "fn run() { let a = 2\n if a * 3 < \"s\" { return 1 }\n return 0 }\nprint(run())\n",
    "fn run() { let a = 7\n let z = 0\n let r = 1 + a % z\n return r }\nprint(run())\n",
    // conditions made by calls and tests, returns of locals and of sums
    "fn f(n) { if n { return n }\n return 0 }\nfn g(a, b) { return a * b + a }\n"
    "fn h(a) { let s = \"x\"\n return s + a }\n"
    "fn run() { let s = 0\n let l = [3, nil, false, 0]\n for v in l { if v { s = s + 1 } }\n"
    " return [f(5), f(nil), g(3, 4), g(1.5e0, 2.0e0), g(9223372036854775807, 2), s] }\n"
    "print(run())\nprint(h(1))\n",
    // locals copied into locals: numbers, objects, and a list released
    // by the copy
    "fn run() { let a = [1, 2]\n let b = 5\n let c = 0\n c = a\n a = b\n b = c\n"
    " let d = \"s\"\n d = b\n return [a, b, c, d] }\nprint(run())\n",
    // while loops whose counter steps last: strings through the same
    // group, an overflow at the loop's last step, and an error there
    "fn run() { let s = \"a\"\n let n = 0\n while n < 3 { n = n + 1\n s = s + \"b\" }\n"
    " let i = 9223372036854775805\n let k = 0\n while k < 5 { k = k + 1\n i = i + 1 }\n"
    " return [s, i] }\nprint(run())\n",
    "fn run() { let s = 1\n let n = 0\n while n < 3 { n = n + 1\n s = s + \"b\" }\n return s }\n"
    "print(run())\n",
    // stores by string key (new, overwritten, past the small-map size) and
    // by list index, and the stores the full instruction keeps: int keys,
    // real indexes, containers, errors
    "fn run() { let m = {}\n for w in split(\"a bb a ccc bb a d e f g h i j\", \" \") { let c = m[w]\n"
    " if c == nil { m[w] = 1 } else { m[w] = c + 1 } }\n m[3] = \"three\"\n let l = [1, 2, 3]\n"
    " l[0] = 10\n l[-1] = \"z\"\n l[1.0e0] = 7\n let inner = [5]\n l[1] = inner\n inner[0] = l\n"
    " m[\"l\"] = [l[0]]\n return [m, l[0], l[2], len(l[1])] }\nprint(run())\n",
    "fn run() { let l = [1]\n l[1] = 2\n return l }\nprint(run())\n",
    "fn run() { let l = [1]\n l[\"a\"] = 2\n return l }\nprint(run())\n",
    "fn run() { let s = \"ab\"\n s[0] = \"c\"\n return s }\nprint(run())\n",
    // walks over lists that grow and shrink while they are walked, over
    // strings, map keys and an empty list
    "fn run() { let l = [1, 2, 3]\n let s = 0\n for v in l { s = s + v\n if v == 2 { push(l, 4) } }\n"
    " let q = [1, 2, 3, 4]\n for v in q { s = s + 10 * v\n pop(q) }\n let t = \"\"\n"
    " for ch in \"h\\u{e9}!\" { t = t + ch + \"-\" }\n for k in {a: 1, b: 2} { t = t + k }\n"
    " for v in [] { t = t + \"never\" }\n return [s, t, l] }\nprint(run())\n",
    // a local set to a local and a local-with-constant term: ints, reals,
    // overflow in either operator, a zero divisor, a string operand
    "fn run() { let s = 0\n let i = 3\n let x = 9223372036854775807\n let r = 1.5e0\n s = s + i * 2\n"
    " s = s - i % 2\n r = r * i - 0.5e0\n let y = x\n y = y + i * 1\n let w = 4\n w = w + x * 2\n"
    " return [s, r, y, w] }\nprint(run())\n",
    "fn run() { let s = 1\n let i = 3\n s = s + i % 0\n return s }\nprint(run())\n",
    "fn run() { let s = \"a\"\n let i = 3\n s = s + i * 2\n return s }\nprint(run())\n",
    // field sets as statements: new and existing names, strings, a
    // container (the full instruction), a set on a list (an error)
    "fn run() { let p = {x: 1}\n let s = \"t\"\n for i in 0..3 { p.x = p.x + i\n p.y = s\n p.z = [i] }\n"
    " p.x = nil\n return p }\nprint(run())\n",
    "fn run() { let l = [1]\n l.x = 2\n return l }\nprint(run())\n",
    // push(list, v) statements of locals: numbers, strings, a container (the
    // full call), then `push` itself replaced by a script function
    "let seen = []\nfn run() { let l = []\n let s = \"x\"\n let inner = [1]\n"
    " for i in 0..4 { push(l, i)\n push(l, s) }\n push(l, inner)\n return l }\n"
    "print(run())\npush = fn(l, v) { seen = seen + [v]\n return l }\nprint(run())\nprint(seen)\n",
    "fn run() { let m = {}\n let i = 1\n push(m, i)\n return m }\nprint(run())\n",
    // each operator and comparison in each shape that has a handler of its
    // own per operator: ints, reals, an overflow and a string among them
    "fn run() { let a = 7\n let b = 2\n let s = 5\n let x = 1.5e0\n let y = -0.5e0\n"
    " let big = 9223372036854775807\n let n = 0\n"
    " let t = [s + a * b, s - a * b, s * (a - b), s + (a - b), s - (a + b), s * (a * b), x * (x - y),"
    " x + x * y, x - (y + y), big - (a - b), s + big * b, a * b - s, a - b * s]\n"
    " if a + b < 10 { n = n + 1 }\n if a + b <= 9 { n = n + 2 }\n if a * b > 13 { n = n + 4 }\n"
    " if a - b >= 5 { n = n + 8 }\n if a + b == 9 { n = n + 16 }\n if a + b != 9 { n = n + 32 }\n"
    " if x + y > 1.0e0 { n = n + 64 }\n if x * y == -0.75e0 { n = n + 128 }\n"
    " if a * 2 > b + 9 { n = n + 256 }\n if x * 2.0e0 <= y - 1.0e0 { n = n + 512 }\n"
    " while a * 2 > b + 9 { b = b + 1 }\n let c = [a + b < 3, a + b >= 3, x + y == 1.0e0, a + b != 3, a - b > x]\n"
    " return [t, n, b, c] }\nprint(run())\n",
    "fn run() { let a = \"s\"\n let b = 2\n let c = 0\n c = c + a * b\n return c }\nprint(run())\n",
    "fn run() { let a = 3\n let b = 1\n return a - b <= \"s\" }\nprint(run())\n",
    // functions with nothing the least-depth walk stops at, so their groups
    // get the variants that skip the local checks: a counting loop with and
    // without its variable, bounds of another kind, MOD by a constant
    // (signs, minus one, the least int, reals, zero, a string) into a new
    // local and into an old one
    "fn run() { let n = 0\n for i in 0..7 { n = n + i }\n for j in 0..3 { n = n + 1 }\n"
    " for k in 0..2.5e0 { n = n + k }\n for k in 4..1 { n = n + 100 }\n let m = 5\n"
    " for k in 0..m { n = n * 2 }\n return n }\nprint(run())\n",
    "fn run() { let a = -7\n let r = 7.5e0\n let least = 0 - 9223372036854775807 - 1\n"
    " let s = a % 3\n let t = r % 2\n let u = least % -1\n let v = least % 10\n let w = 1\n"
    " w = a % 4\n print(s, t, u, v, w)\n w = r % 2.0e0\n print(w)\n let q = 0\n"
    " for i in 0..9 { let k = i % 3\n q = q + k\n q = q % 5 }\n return q }\nprint(run())\n",
    "fn run() { let a = 5\n let b = a % 0\n return b }\nprint(run())\n",
    "fn run() { let a = 5\n a = a % 0\n return a }\nprint(run())\n",
    "fn run() { let a = \"x\"\n let b = a % 2\n return b }\nprint(run())\n",
    // top-level code: globals and the loops around them
    "let s = 0\nlet i = 0\nwhile i < 10 { s = s + i\n i = i + 1 }\nprint(s)\n",
};

TEST(Groups, ProgramsAgreeWithOneInstructionAtATime) {
    for (const char* src : kPrograms) {
        EXPECT_EQ(show(run_once(src, false, 0)), show(run_once(src, true, 0))) << src;
    }
}

TEST(Groups, EveryStepLimitStopsAtTheSameInstruction) {
    for (const char* src : kPrograms) {
        // Count the steps of the whole run first.
        Trace full = run_once(src, true, UINT64_MAX);
        ASSERT_GT(full.steps, 0u) << src;
        for (uint64_t limit = 1; limit <= full.steps + 1; ++limit) {
            ASSERT_EQ(show(run_once(src, false, limit)), show(run_once(src, true, limit)))
                << "limit " << limit << "\n"
                << src;
        }
    }
}

// Machine code hands single instructions back through single steps: driven
// one step at a time, each program must end as a whole run ends, after
// exactly as many steps as the whole run counts.
TEST(Groups, SingleStepsRunOneInstructionEach) {
    for (const char* src : kPrograms) {
        TestVm whole;
        whole.vm.jit_enabled = 0;
        whole.vm.step_limit = UINT64_MAX;
        Trace expect = capture(whole, whole.run(src));

        TestVm t;
        t.vm.jit_enabled = 0;
        CompileResult c = compile(src, "test.vl", false);
        ASSERT_TRUE(c.errors.empty()) << src;
        VmState& S = *t.vm.state;
        auto closure = std::make_shared<ClosureObj>();
        closure->function = c.fn;
        ClosureObj* raw = closure.get();
        S.stack.push_back(make_object_value(ValueTag::Fn, std::move(closure)));
        S.frames.push_back(CallFrame{raw, 0, 0, nullptr, c.fn.get()});
        uint64_t steps = 0;
        bool ok = true;
        while (!S.frames.empty() && ok) {
            ok = t.vm.execute(0, true);
            ++steps;
        }
        EXPECT_EQ(steps, expect.steps) << src;
        EXPECT_EQ(ok, expect.ok) << src;
        EXPECT_EQ(S.error_message, expect.error) << src;
        EXPECT_EQ(t.out, expect.out) << src;
    }
}

// The programs above are only a check of a group if the group table uses
// it: every kind must start somewhere in their compiled functions.
void collect_kinds(FnObj& fn, std::set<uint8_t>& kinds) {
    for (uint8_t b : build_group_table(fn))
        if (b >= uint8_t(Group::LocConstArith)) kinds.insert(b);
    for (const Value& c : fn.constants)
        if (FnObj* inner = c.fn_obj()) collect_kinds(*inner, kinds);
}

TEST(Groups, ProgramsUseEveryKind) {
    std::set<uint8_t> kinds;
    for (const char* src : kPrograms) {
        CompileResult c = compile(src, "test.vl", false);
        ASSERT_TRUE(c.errors.empty()) << src;
        collect_kinds(*c.fn, kinds);
    }
    // The compiler always reads the loop variable after the step, so only
    // hand-made code has RangeStep without it.
    kinds.insert(uint8_t(Group::RangeStep));
    for (uint8_t k = uint8_t(Group::LocConstArith); k <= uint8_t(Group::Last); ++k)
        EXPECT_TRUE(kinds.count(k)) << "no program uses group kind " << int(k);
}

// Long code finds its groups through an index of the patterns by their
// first instruction, short code by trying them all: code repeated until it
// is long (its jumps are relative, so each copy jumps within itself) must
// group every copy as the short code is grouped.
void expect_long_code_groups_alike(const FnObj& fn) {
    std::vector<size_t> starts;
    for (size_t p = 0; p < fn.code.size(); p += fn.instruction_length(p)) starts.push_back(p);
    ASSERT_FALSE(starts.empty());
    const std::vector<uint8_t> short_table = build_group_table(fn);
    FnObj long_fn;
    long_fn.constants = fn.constants;
    const size_t copies = 300 / starts.size() + 2;
    for (size_t k = 0; k < copies; k++) long_fn.code.insert(long_fn.code.end(), fn.code.begin(), fn.code.end());
    const std::vector<uint8_t> long_table = build_group_table(long_fn);
    for (size_t k = 0; k < copies; k++)
        for (size_t p : starts)
            ASSERT_EQ(int(long_table[k * fn.code.size() + p]), int(short_table[p])) << fn.name << " copy " << k << " at " << p;
    for (const Value& c : fn.constants)
        if (const FnObj* inner = c.fn_obj()) expect_long_code_groups_alike(*inner);
}

TEST(Groups, LongCodeIsGroupedAsShortCode) {
    for (const char* src : kPrograms) {
        CompileResult c = compile(src, "test.vl", false);
        ASSERT_TRUE(c.errors.empty()) << src;
        expect_long_code_groups_alike(*c.fn);
    }
}

// A hand-made function whose jump lands inside what would be a group: the
// table must not group across the landing place, and the run must agree.
TEST(Groups, NoGroupSpansAJumpTarget) {
    auto program = [] {
        Asm m;
        m.i(0);                           // slot 1: i = 0
        m.op8(Opcode::GETLOCAL, 1).i(1);  // i + 1 ...
        size_t mid = m.here();
        m.op(Opcode::ADD).op8(Opcode::SETLOCAL, 1).op(Opcode::POP);
        m.op8(Opcode::GETLOCAL, 1).i(4).op(Opcode::LT);
        m.op16(Opcode::JUMPF, 0);
        size_t patch = m.here() - 2;
        m.op(Opcode::POP);
        // Jump back into the middle: re-enters at ADD with i and 1 pushed.
        m.op8(Opcode::GETLOCAL, 1).i(1);
        uint16_t back = static_cast<uint16_t>(m.here() + 3 - mid);
        m.op16(Opcode::LOOP, back);
        size_t end = m.here();
        m.fn->code[patch] = static_cast<uint8_t>((end - (patch + 2)) >> 8);
        m.fn->code[patch + 1] = static_cast<uint8_t>(end - (patch + 2));
        m.op(Opcode::POP).op8(Opcode::GETLOCAL, 1).ret();
        return m.fn;
    };
    std::vector<uint8_t> table = build_group_table(*program());
    // GETLOCAL at 3 would start GETLOCAL, CONST, ADD, SETLOCAL, POP; the
    // loop lands on the ADD, so no group starts there.
    EXPECT_EQ(table[3], uint8_t(Opcode::GETLOCAL));
    // ADD, SETLOCAL, POP from the landing place is one group.
    EXPECT_EQ(table[8], uint8_t(Group::ArithSet));

    for (uint64_t limit : {0, 5, 17, 23, 1000}) {
        TestVm plain, grouped;
        plain.vm.jit_enabled = grouped.vm.jit_enabled = 0;
        plain.vm.debug_state.debug_mode = 1;
        plain.vm.step_limit = grouped.vm.step_limit = limit;
        RunResult a = plain.run_fn(program());
        RunResult b = grouped.run_fn(program());
        EXPECT_EQ(a.ok, b.ok) << limit;
        EXPECT_EQ(a.value.repr(), b.value.repr()) << limit;
        EXPECT_EQ(a.error, b.error) << limit;
        EXPECT_EQ(plain.vm.step_count, grouped.vm.step_count) << limit;
    }
}

// The interpreter counts steps and skips bytes by the two tables; they must
// say what the patterns say.
TEST(Groups, StepAndByteTablesMatchThePatterns) {
    for (uint8_t k = uint8_t(Group::LocConstArith); k <= uint8_t(Group::Last); ++k) {
        GroupShape shape = pattern_shape(Group(k));
        EXPECT_EQ(shape.steps, kGroupSteps[k - uint8_t(Group::LocConstArith)]) << int(k);
        EXPECT_EQ(shape.bytes, kGroupBytes[k - uint8_t(Group::LocConstArith)]) << int(k);
    }
}

// Bytes that are not opcodes stay no-ops, and a group is never built from
// a sequence that runs past the end of the code.
TEST(Groups, TableOfOddCode) {
    Asm m;
    m.byte(200).op8(Opcode::GETLOCAL, 0).byte(0x00).byte(0x00);  // CONST cut short
    std::vector<uint8_t> table = build_group_table(*m.fn);
    ASSERT_EQ(table.size(), m.fn->code.size());
    EXPECT_EQ(table[0], uint8_t(Group::None));
    EXPECT_EQ(table[1], uint8_t(Opcode::GETLOCAL));
}

// A group's variants for the direct table skip checking its constant
// indexes, and some its local slots too: they are put in a function's table
// only where its builder found every constant index in range and every
// local below the fewest values the stack can hold there. A group naming a
// constant past the function's list, or a local past the stack (also where
// only one of the paths into it leaves the stack short), runs as its
// instructions do one at a time; one in range runs as before. Each case is
// built with the index of the constant it uses and local slot 1, then with
// an index past the end of the constants, then with a slot past the stack.
TEST(Groups, OperandsPastTheirEndRunAsOneAtATime) {
    using Build = void (*)(Asm&, uint16_t k, uint8_t slot);
    struct Case {
        const char* name;
        Value constant;
        Build body;
        const char* value;  // with both in range
    };
    const Case cases[] = {
        {"local and constant arithmetic", make_int(4),
         [](Asm& m, uint16_t k, uint8_t slot) {
             m.i(5).op8(Opcode::GETLOCAL, slot).op16(Opcode::CONST, k).op(Opcode::ADD).ret();
         },
         "9"},
        {"local and constant arithmetic into a local", make_int(4),
         [](Asm& m, uint16_t k, uint8_t slot) {
             m.i(5).op8(Opcode::GETLOCAL, 1).op16(Opcode::CONST, k).op(Opcode::SUB);
             m.op8(Opcode::SETLOCAL, slot).op(Opcode::POP).op8(Opcode::GETLOCAL, 1).ret();
         },
         "1"},
        {"two locals", make_int(4),
         [](Asm& m, uint16_t k, uint8_t slot) {
             m.i(5).op16(Opcode::CONST, k).op8(Opcode::GETLOCAL, 1).op8(Opcode::GETLOCAL, slot);
             m.op(Opcode::MUL).ret();
         },
         "25"},
        {"local and constant compare and jump", make_int(5),
         [](Asm& m, uint16_t k, uint8_t slot) {
             m.i(5).op8(Opcode::GETLOCAL, slot).op16(Opcode::CONST, k).op(Opcode::EQ);
             m.op16(Opcode::JUMPF, 5).op(Opcode::POP).i(1).ret().op(Opcode::POP).i(2).ret();
         },
         "1"},
        {"a local short on one path only", make_int(6),
         [](Asm& m, uint16_t k, uint8_t slot) {
             // A JUMPF over two POPs that take its test and slot 1: taken
             // (FALSE) with the slot in range, not taken (TRUE) past it.
             m.i(5).op(slot == 1 ? Opcode::FALSE : Opcode::TRUE).op16(Opcode::JUMPF, 2);
             m.op(Opcode::POP).op(Opcode::POP);
             m.op8(Opcode::GETLOCAL, 1).op16(Opcode::CONST, k).op(Opcode::ADD).ret();
         },
         "11"},
        {"constant argument of a call", make_int(7),
         [](Asm& m, uint16_t k, uint8_t) {
             m.global(Opcode::GETGLOBAL, "str").op16(Opcode::CONST, k).call(1).ret();
         },
         "\"7\""},
        {"local argument of a call", make_int(7),
         [](Asm& m, uint16_t k, uint8_t slot) {
             m.op16(Opcode::CONST, k).global(Opcode::GETGLOBAL, "str");
             m.op8(Opcode::GETLOCAL, slot).call(1).ret();
         },
         "\"7\""},
        {"field of a local", make_string("x"),
         [](Asm& m, uint16_t k, uint8_t slot) {
             m.str("x").i(3).op16(Opcode::MAP, 1);
             m.op8(Opcode::GETLOCAL, slot).op16(Opcode::FLDGET, k).ret();
         },
         "3"},
        {"return of a local", make_int(8),
         [](Asm& m, uint16_t k, uint8_t slot) {
             m.op16(Opcode::CONST, k).op8(Opcode::GETLOCAL, slot).ret();
         },
         "8"},
        {"top compared with a constant", make_int(2),
         [](Asm& m, uint16_t k, uint8_t) {
             m.i(1).i(1).op(Opcode::ADD).op16(Opcode::CONST, k).op(Opcode::LT).ret();
         },
         "false"},
        {"top compared with a constant and a jump", make_int(2),
         [](Asm& m, uint16_t k, uint8_t) {
             m.i(1).i(1).op(Opcode::ADD).op16(Opcode::CONST, k).op(Opcode::EQ);
             m.op16(Opcode::JUMPF, 5).op(Opcode::POP).i(1).ret().op(Opcode::POP).i(2).ret();
         },
         "1"},
        {"constant and local arithmetic", make_int(10),
         [](Asm& m, uint16_t k, uint8_t slot) {
             m.i(3).i(1).op16(Opcode::CONST, k).op8(Opcode::GETLOCAL, slot).op(Opcode::SUB);
             m.op(Opcode::ADD).ret();
         },
         "8"},
        {"constant arithmetic on the top", make_int(6),
         [](Asm& m, uint16_t k, uint8_t) {
             m.i(1).i(1).op(Opcode::ADD).op16(Opcode::CONST, k).op(Opcode::MUL).ret();
         },
         "12"},
    };
    for (const Case& c : cases) {
        for (int bad = 0; bad < 3; ++bad) {
            // The case's constant goes in first, so its index is 0.
            Asm sizing;
            sizing.k(c.constant);
            c.body(sizing, 0, 1);
            const uint16_t k = bad == 1 ? static_cast<uint16_t>(sizing.fn->constants.size()) : 0;
            const uint8_t slot = bad == 2 ? 40 : 1;
            Asm m;
            m.k(c.constant);
            c.body(m, k, slot);
            const std::string name = std::string(c.name) + " #" + std::to_string(bad);
            Trace direct, one;
            {
                TestVm t;
                t.vm.jit_enabled = 0;
                direct = capture(t, t.run_fn(m.fn));
            }
            {
                TestVm t;
                t.vm.jit_enabled = 0;
                t.vm.debug_state.debug_mode = 1;
                one = capture(t, t.run_fn(m.fn));
            }
            EXPECT_EQ(show(direct), show(one)) << name;
            if (bad == 0) {
                EXPECT_TRUE(direct.ok) << name << " " << direct.error;
                EXPECT_EQ(direct.value, c.value) << name;
            }
            for (uint64_t limit = 1; limit <= 12; ++limit) {
                TestVm x, y;
                x.vm.jit_enabled = y.vm.jit_enabled = 0;
                x.vm.debug_state.debug_mode = 1;
                x.vm.step_limit = y.vm.step_limit = limit;
                EXPECT_EQ(show(capture(x, x.run_fn(m.fn))), show(capture(y, y.run_fn(m.fn))))
                    << name << " limit " << limit;
            }
        }
    }
}

// Outside the slow modes each function dispatches through its own table of
// handler addresses, made for the code it was built from: code put in its
// place (here the same loop counting further) must run as itself, and a
// table made while stepping one instruction at a time must not be reused.
TEST(Groups, HandlerTableFollowsTheCode) {
    auto counting_to = [](int64_t end, bool extra_pop) {
        Asm m;
        m.i(0);  // slot 1
        size_t top = m.here();
        m.op8(Opcode::GETLOCAL, 1).i(end).op(Opcode::LT);
        m.op16(Opcode::JUMPF, 0);
        size_t patch = m.here() - 2;
        m.op(Opcode::POP).op8(Opcode::GETLOCAL, 1).i(1).op(Opcode::ADD);
        m.op8(Opcode::SETLOCAL, 1).op(Opcode::POP);
        if (extra_pop) m.op(Opcode::NIL).op(Opcode::POP);
        m.op16(Opcode::LOOP, static_cast<uint16_t>(m.here() + 3 - top));
        size_t out = m.here();
        m.fn->code[patch] = static_cast<uint8_t>((out - (patch + 2)) >> 8);
        m.fn->code[patch + 1] = static_cast<uint8_t>(out - (patch + 2));
        m.op(Opcode::POP).op8(Opcode::GETLOCAL, 1).ret();
        return m.fn;
    };
    std::shared_ptr<FnObj> fn = counting_to(7, false);
    for (int round = 0; round < 2; ++round) {
        TestVm t;
        t.vm.jit_enabled = 0;
        t.vm.debug_state.debug_mode = round;
        RunResult r = t.run_fn(fn);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.value.repr(), "7");
    }
    // Longer code with other jump offsets in a new buffer.
    std::shared_ptr<FnObj> other = counting_to(11, true);
    std::vector<uint8_t> code = other->code;
    fn->code.swap(code);
    fn->constants = other->constants;
    fn->lines = other->lines;
    fn->columns = other->columns;
    for (uint64_t limit : {0, 40}) {
        TestVm plain, grouped;
        plain.vm.jit_enabled = grouped.vm.jit_enabled = 0;
        plain.vm.debug_state.debug_mode = 1;
        plain.vm.step_limit = grouped.vm.step_limit = limit;
        RunResult a = plain.run_fn(fn);
        RunResult b = grouped.run_fn(fn);
        EXPECT_EQ(b.ok, limit == 0) << b.error;
        if (limit == 0) {
            EXPECT_EQ(b.value.repr(), "11");
        }
        EXPECT_EQ(a.ok, b.ok) << limit;
        EXPECT_EQ(a.error, b.error) << limit;
        EXPECT_EQ(plain.vm.step_count, grouped.vm.step_count) << limit;
    }
    // Constants added and an operand rewritten where the code stays put, as
    // a module's renaming does: once retired, the table is made again.
    Asm m;
    m.i(5).i(6).op(Opcode::ADD).ret();
    TestVm first;
    first.vm.jit_enabled = 0;
    EXPECT_EQ(first.run_fn(m.fn).value.repr(), "11");
    m.fn->constants.shrink_to_fit();
    const uint16_t k = m.k(make_int(30));
    m.fn->code[4] = static_cast<uint8_t>(k >> 8);
    m.fn->code[5] = static_cast<uint8_t>(k);
    m.fn->handlers.retire();
    for (int round = 0; round < 2; ++round) {
        TestVm t;
        t.vm.jit_enabled = 0;
        t.vm.debug_state.debug_mode = round;
        RunResult r = t.run_fn(m.fn);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.value.repr(), "35");
    }
}

// Threads that start one function at the same moment each make or find its
// handler table; every run must see a whole one.
TEST(Groups, ThreadsStartingOneFunctionShareItsHandlerTable) {
    for (int trial = 0; trial < 20; ++trial) {
        CompileResult c = compile(
            "fn run() { let s = 0\n let i = 0\n while i < 300 { s = s + i % 7\n i = i + 1 }\n"
            " return s }\n",
            "t.vl", false);
        ASSERT_TRUE(c.errors.empty());
        std::shared_ptr<FnObj> run;
        for (const Value& k : c.fn->constants)
            if (k.tag == ValueTag::Fn && k.object) run = std::static_pointer_cast<FnObj>(k.object);
        ASSERT_TRUE(run);
        std::vector<std::string> got(4);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < got.size(); ++i) {
            threads.emplace_back([&, i] {
                TestVm t;
                t.vm.jit_enabled = 0;
                RunResult r = t.run_fn(run);
                got[i] = r.ok ? r.value.repr() : r.error;
            });
        }
        for (auto& th : threads) th.join();
        for (const std::string& g : got) EXPECT_EQ(g, "897");
    }
}

}  // namespace
