// Loops whose whole body is one run of number arithmetic: machine code takes
// the loop's round at the run's end (a range loop's step included) and comes
// back past the run's checks of kinds and home registers. Each program must
// give the interpreter's output, result, error, position, traceback and step
// count, with a roomy and a tight stack and under step limits that stop it
// inside its loops, wherever the checks would no longer hold or the loop
// counter's slot is read.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../vm/vm_fixture.h"
#include "core/jit/jit.h"
#include "core/vm/vm.h"

namespace {

using namespace ovex::userland::velth;
using vmtest::show;

void expect_same(const std::string& src) { vmtest::expect_jit_same(src, "rounds.vl", vmtest::kStepLimits); }

const char* const kRangeLoops[] = {
    // The body reads the loop variable, as an int and as the bound of a
    // nested loop; the counter's slot is what it reads.
    "fn run() { let s = 0\n for i in 3..400 { s = s + i * i - i % 7 }\n return s }\nprint(run())",
    "fn run() { let s = 0\n for i in 0..40 { for j in i..60 { s = s + j } }\n return s }\nprint(run())",
    "fn run() { let x = 0.0e0\n for i in 0..30 { for j in 0..i { x = x + 0.5e0 }\n"
    " for j in 0..3 { x = x * 1.01e0 } }\n return x }\nprint(run())",
    // A body that writes the loop variable's copy: later rounds still count
    // from the hidden counter.
    "fn run() { let s = 0\n for i in 0..20 { i = i * 3\n s = s + i }\n return s }\nprint(run())",
    // Empty ranges, one round, and bounds that are not ints.
    "fn run() { let x = 1.0e0\n for i in 5..5 { x = x + 1.0e0 }\n for i in 9..2 { x = x * 2.0e0 }\n"
    " for i in 0..1 { x = x + 0.25e0 }\n for i in -3..-1 { x = x + 2.0e0 }\n return x }\nprint(run())",
    "fn run(hi) { let x = 0.0e0\n for i in 0..hi { x = x + 1.5e0 }\n return x }\n"
    "print(run(4))\nprint(run(4.5e0))",
    "fn run(hi) { let x = 0.0e0\n for i in 0..hi { x = x + 1.5e0 }\n return x }\n"
    "fn outer() { return run(nil) }\nprint(outer())",
    // Counters at the ends of the ints: the last step up to the largest
    // int, and a start whose counter begins below the smallest.
    "fn run(lo, hi) { let s = 0\n for i in lo..hi { s = s + i % 10 }\n return s }\n"
    "print(run(9223372036854775800, 9223372036854775807))\n"
    "print(run(-9223372036854775807, -9223372036854775800))\n"
    "print(run(-9223372036854775807 - 1, -9223372036854775805))",
    // A bail in a later round: an int sum that overflows into the wider
    // numbers, a real division by zero, a real that meets nil.
    "fn run() { let s = 0\n for i in 0..60 { s = s + 200000000000000000 }\n return s }\nprint(run())",
    "fn run() { let x = 10.0e0\n let y = 0.0e0\n for i in 0..20 { x = x - 1.0e0\n y = y + 6.0e0 / x }\n"
    " return [x, y] }\nprint(run())",
    "fn run(z) { let x = 0.0e0\n for i in 0..30 { x = x + 1.5e0 }\n x = z\n"
    " for i in 0..30 { x = x + 1.5e0 }\n return x }\nfn outer() { return run(nil) }\n"
    "print(run(\"s\" + \"\"))\nprint(run(2))\nprint(outer())",
    // Locals declared inside the body, and two carried reals.
    "fn run() { let x = 0.5e0\n let y = 0.25e0\n for i in 0..50 { let t = x * 0.5e0\n x = y + t\n"
    " y = t + 1.0e0 }\n return [x, y] }\nprint(run())",
    // return and break mid-loop, then the counter's next use.
    "fn find(n) { let s = 0\n for i in 0..n { s = s + i\n if s > 300 { return [i, s] } }\n return s }\n"
    "print(find(10), find(100))",
    "fn run() { let s = 0\n let last = 0\n for i in 0..100 { s = s + i\n if s > 200 { break }\n"
    " last = i }\n for i in 0..10 { s = s + 1 }\n return [s, last] }\nprint(run())",
};

const char* const kWhileLoops[] = {
    // The int sum of the benchmarks, and one that overflows mid-loop.
    "fn run() { let s = 0\n let i = 0\n while i < 3000 { s = s + i % 7\n i = i + 1 }\n return s }\n"
    "print(run())",
    "fn run() { let s = 9223372036854775000\n let i = 0\n while i < 100 { s = s + i\n i = i + 1 }\n"
    " return [s, i] }\nprint(run())",
    // A variable the run reads is assigned another kind (an int constant
    // in the real variant, a real in the int one): the next round must not
    // take it for the first kind.
    "fn run() { let n = 0.0e0\n let x = 0.5e0\n while n < 100.0e0 { n = n + x\n x = 3 }\n"
    " return [n, x] }\nprint(run())",
    "fn run() { let n = 0\n let x = 2\n while n < 100 { n = n + x\n x = 0.5e0 }\n return [n, x] }\n"
    "print(run())",
    // The loop's test changes kind with what the body assigns.
    "fn run() { let i = 0\n while i < 10 { i = i + 1 }\n let r = 0.0e0\n while r < 10 { r = r + 1.5e0 }\n"
    " return [i, r] }\nprint(run())",
    // Two tests joined by `and`, the second reached from the first's jump.
    "fn run() { let s = 0\n let i = 0\n while i < 500 and s < 9000 { s = s + i\n i = i + 1 }\n"
    " return [s, i] }\nprint(run())",
    // Globals, at the top level and in a function.
    "let s = 0\nlet i = 0\nwhile i < 2000 { s = s + i\n i = i + 1 }\nprint(s, i)",
    "let x = 1.0e0\nlet k = 0.0e0\nfn f() { while k < 300.0e0 { x = x * 1.001e0\n k = k + 1.0e0 } }\nf()\n"
    "print(x, k)",
};

TEST(JitRangeRounds, RangeLoopsGiveTheInterpretersResults) {
    for (const char* p : kRangeLoops) expect_same(p);
}

TEST(JitRangeRounds, WhileLoopsGiveTheInterpretersResults) {
    for (const char* p : kWhileLoops) expect_same(p);
}

// Hand-made bytecode of a range loop whose counter or bound is a real: the
// head's step leaves those to its own instructions, and the body's run must
// not take the round with them as ints.
TEST(JitRangeRounds, CounterOrBoundOfAnotherKindIsLeftToTheInstructions) {
    SKIP_WITHOUT_TRANSLATION();
    const std::pair<Value, Value> cases[] = {
        {make_real(0.5), make_int(10)}, {make_int(0), make_real(10.5)}, {make_real(-2.0), make_real(3.0)}};
    for (const auto& [counter, bound] : cases) {
        vmtest::Trace results[2];
        for (int jit = 0; jit < 2; ++jit) {
            vmtest::Asm a;
            a.r(0.0).cnst(counter).cnst(bound);  // slots 1 (the sum), 2 and 3
            const size_t head = a.here();
            a.op8(Opcode::GETLOCAL, 2).i(1).op(Opcode::ADD).op8(Opcode::SETLOCAL, 2);
            a.op8(Opcode::GETLOCAL, 3).op(Opcode::LT).op16(Opcode::JUMPF, 16).op(Opcode::POP);
            a.op8(Opcode::GETLOCAL, 2).op8(Opcode::GETLOCAL, 1).r(1.5).op(Opcode::ADD);
            a.op8(Opcode::SETLOCAL, 1).op(Opcode::POP).op(Opcode::POP);
            a.op16(Opcode::LOOP, static_cast<uint16_t>(a.here() + 3 - head));
            a.op(Opcode::POP).op8(Opcode::GETLOCAL, 1).op8(Opcode::GETLOCAL, 2).op16(Opcode::LIST, 2).ret();
            vmtest::TestVm t;
            t.vm.jit_enabled = static_cast<uint8_t>(jit);
            results[jit] = vmtest::capture(t, t.run_fn(a.fn));
            if (jit) {
                EXPECT_NE(a.fn->machine_code, nullptr);
            }
        }
        EXPECT_TRUE(results[0].ok) << results[0].error;
        EXPECT_EQ(show(results[0]), show(results[1]));
    }
}

// A debugger switched on between such loops, and inside a loop around
// them, takes the frame over with the counters and sums current.
TEST(JitRangeRounds, DebuggerSeesTheCountersCurrent) {
    const char* const srcs[] = {
        "fn run() { let x = 0.0e0\n for i in 0..60 { x = x + 1.5e0 }\n debugger()\n"
        " for i in 0..5 { x = x + 1.0e0 }\n return x }\nprint(run())",
        "fn run() { let s = 0\n for i in 0..8 { for j in 0..40 { s = s + j }\n"
        " if i == 5 { debugger() } }\n return s }\nprint(run())",
    };
    for (const char* src : srcs) {
        std::vector<std::string> plain = vmtest::debugger_stops(src, false, 25);
        ASSERT_GE(plain.size(), 5u) << src;
        EXPECT_EQ(plain, vmtest::debugger_stops(src, true, 25)) << src;
    }
}

// An outer loop that keeps handing instructions back switches the
// function's machine code off although its inner range loops count rounds
// of their own; results and errors before and after stay the interpreter's.
TEST(JitRangeRounds, FunctionSwitchedOffAroundAnInnerRangeLoop) {
    std::string mods;
    for (int k = 0; k < 12; ++k) mods += " + i % " + std::to_string(k + 2) + ".5e0";
    auto program = [&](int n) {
        return "fn f(n) { let t = 0.0e0\n let x = 0.0e0\n for i in 0..n { t = t" + mods +
               "\n for j in 0..3 { x = x + 1.5e0 } }\n return [t, x] }\nprint(f(" + std::to_string(n) +
               "), f(7))";
    };
    auto exits = [&](int n) {
        const uint64_t before = jit_fast_path_exits();
        vmtest::Trace t = vmtest::run_traced(program(n), "off.vl", true, 0, [](Vm&) {});
        EXPECT_TRUE(t.ok) << t.error;
        return jit_fast_path_exits() - before;
    };
    EXPECT_LT(exits(100000), 100000u);
    for (const std::string& src : {program(3000), program(3000) + "\nprint(f(nil))"}) {
        EXPECT_EQ(show(vmtest::run_traced(src, "off.vl", false, 0, [](Vm&) {})),
                  show(vmtest::run_traced(src, "off.vl", true, 0, [](Vm&) {})));
    }
}

}  // namespace
