// Machine code has two bodies per function, picked at each entry by the
// step limit then: one counting every step, one with no counting at all
// (the one the compiling run needed first, the other made when needed).
// Each case checks a way the wrong body could run or a jump could cross
// from one body into the other: a limit set by the host between two calls
// of the same compiled function, recursion whose direct self-calls meet
// the limit deep down, loops whose blocks exist only in the uncounted body,
// and a debugger switched on mid-run under a limit. Outputs, results,
// errors, positions, tracebacks and step counts must be the interpreter's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../vm/vm_fixture.h"
#include "core/vm/vm.h"

namespace {

using namespace ovex::userland::velth;

const std::string kRecursion =
    "fn fib(n) { if n < 2 { return n }\n return fib(n - 1) + fib(n - 2) }\n"
    "fn down(n) { if n == 0 { return 0 }\n return 1 + down(n - 1) }\n";

const std::string kLoops =
    "fn sum(n) { let s = 0\n let i = 0\n while i < n { s = s + i * 2\n i = i + 1 }\n return s }\n"
    "fn reals(n) { let x = 0.5e0\n for i in 0..n { x = x * 1.5e0 - 0.25e0\n if x > 100.0e0 { x = 0.5e0 } }\n"
    " return x }\n"
    "fn nest(n) { let s = 0\n for i in 0..n { for j in 0..i { if j % 3 == 0 { continue }\n s = s + j } }\n"
    " return s }\n";

// Dense limits near the start, then counts that stop a run at many depths.
std::vector<uint64_t> limits() {
    std::vector<uint64_t> l;
    for (uint64_t i = 0; i <= 30; ++i) l.push_back(i);
    for (uint64_t i = 31; i < 5000; i = i * 13 / 10 + 7) l.push_back(i);
    l.push_back(100000000);
    return l;
}

TEST(LimitFreeBodies, RecursionMeetsTheLimitAtAnyDepth) {
    vmtest::expect_jit_same(kRecursion + "print(fib(12))\nprint(down(150))\nprint(fib(3) + down(2))", "rec.vl",
                            limits());
}

TEST(LimitFreeBodies, LoopsCountEveryRoundUnderALimit) {
    vmtest::expect_jit_same(kLoops + "print(sum(40))\nprint(reals(70))\nprint(nest(25))\nprint(sum(2.5e0))",
                            "loops.vl", limits());
}

// What the host sees calling one function of a finished run several times,
// the step limit changed before each call: every entry must pick the body
// for the limit it finds, however the one before ran and whichever body the
// first run (under `first_limit`) had compiled with the function's code.
std::vector<std::string> host_calls(bool jit, uint64_t first_limit,
                                    const std::vector<std::pair<const char*, uint64_t>>& calls) {
    vmtest::TestVm t;
    t.vm.jit_enabled = jit ? 1 : 0;
    t.vm.step_limit = first_limit;
    CompileResult c = compile(kRecursion + kLoops + "print(fib(5) + sum(5) + nest(4))", "host.vl", true);
    EXPECT_TRUE(c.errors.empty());
    std::vector<std::string> seen;
    RunResult r = t.vm.run(c);
    seen.push_back(vmtest::show(vmtest::capture(t, r)));
    for (auto [name, limit] : calls) {
        t.vm.step_limit = limit;
        t.vm.step_count = 0;
        std::string err;
        Value v = t.vm.call(*t.vm.get_global(name), {make_int(14)}, err);
        seen.push_back(std::string(name) + " limit " + std::to_string(limit) + ": " +
                       (err.empty() ? v.repr() : "! " + err) + " steps=" + std::to_string(t.vm.step_count));
    }
    return seen;
}

TEST(LimitFreeBodies, TheHostsLimitBetweenCallsPicksTheBody) {
    std::vector<std::pair<const char*, uint64_t>> calls;
    for (const char* name : {"fib", "sum", "nest", "down"})
        for (uint64_t limit : {0u, 1u, 50u, 0u, 777u, 100000000u, 0u, 3u}) calls.emplace_back(name, limit);
    for (uint64_t first_limit : {0u, 100000000u}) {
        std::vector<std::string> plain = host_calls(false, first_limit, calls);
        EXPECT_EQ(plain, host_calls(true, first_limit, calls)) << "first run's limit " << first_limit;
    }
}

// Self-calls made from the body without a limit enter past the limit's
// test, also in a body made later in a region of its own (the first run
// under a limit): recursions the host starts under alternating limits must
// still fail at the frame limit and deep down with the interpreter's error
// and step count, and reach the limit itself at the same step.
std::vector<std::string> host_failures(bool jit, uint64_t first_limit) {
    const std::string src =
        "fn deep(n) { return deep(n + 1) }\n"
        "fn bad(n) { if n == 0 { return nil + 1 }\n return bad(n - 1) + 1 }\n"
        "fn fib(n) { if n < 2 { return n }\n return fib(n - 1) + fib(n - 2) }\n"
        "print(try_call(deep, 0), try_call(bad, 3), fib(8))";
    vmtest::TestVm t;
    t.vm.jit_enabled = jit ? 1 : 0;
    t.vm.step_limit = first_limit;
    CompileResult c = compile(src, "fail.vl", true);
    EXPECT_TRUE(c.errors.empty());
    std::vector<std::string> seen;
    RunResult r = t.vm.run(c);
    seen.push_back(vmtest::show(vmtest::capture(t, r)));
    for (const char* name : {"deep", "bad", "fib"}) {
        for (uint64_t limit : {0u, 100000000u, 0u, 300u, 0u, 2000u}) {
            t.vm.step_limit = limit;
            t.vm.step_count = 0;
            std::string err;
            Value v = t.vm.call(*t.vm.get_global(name), {make_int(std::string(name) == "fib" ? 15 : 200)}, err);
            seen.push_back(std::string(name) + " limit " + std::to_string(limit) + ": " +
                           (err.empty() ? v.repr() : "! " + err) + " steps=" + std::to_string(t.vm.step_count) +
                           " frames=" + std::to_string(t.vm.frame_count()));
        }
    }
    return seen;
}

TEST(LimitFreeBodies, SelfCallsOfEitherBodyFailAsTheInterpreterDoes) {
    for (uint64_t first_limit : {0u, 100000000u}) {
        std::vector<std::string> plain = host_failures(false, first_limit);
        EXPECT_EQ(plain, host_failures(true, first_limit)) << "first run's limit " << first_limit;
    }
}

// The stops a debugger switched on mid-run makes, under a step limit large
// enough to reach it and one that ends the run among the stops.
std::vector<std::string> limited_stops(const std::string& src, bool jit, uint64_t limit) {
    vmtest::TestVm t;
    t.vm.jit_enabled = jit ? 1 : 0;
    t.vm.step_limit = limit;
    std::vector<std::string> seen;
    t.vm.debug_state.debugger_hook = [&](Vm& vm, const std::string& name, const int32_t& line) {
        std::string s = name + ":" + std::to_string(line) + " depth=" + std::to_string(vm.frame_count()) +
                        " steps=" + std::to_string(vm.step_count);
        for (const auto& [n, v] : vm.frame_locals()) s += " " + n + "=" + v.repr();
        seen.push_back(s);
        if (seen.size() < 25) vm.debug_state.pause_request = 1;
    };
    CompileResult c = compile(src, "dbg.vl", true);
    EXPECT_TRUE(c.errors.empty());
    RunResult r = t.vm.run(c);
    seen.push_back(vmtest::show(vmtest::capture(t, r)));
    return seen;
}

TEST(LimitFreeBodies, ADebuggerSwitchedOnUnderALimitSeesTheInterpretersSteps) {
    const std::string src = kLoops +
                            "fn deep(n) { if n == 0 { debugger()\n return sum(6) }\n return 1 + deep(n - 1) }\n"
                            "print(sum(30))\nprint(deep(4))\nprint(nest(6))";
    for (uint64_t limit : {0u, 420u, 470u, 1000u, 1120u, 1200u, 100000000u}) {
        std::vector<std::string> plain = limited_stops(src, false, limit);
        EXPECT_EQ(plain, limited_stops(src, true, limit)) << "limit " << limit;
    }
}

}  // namespace
