// Translation at the second call: with it on, a function without a loop runs
// its first call in the interpreter and is translated when called again; one
// with a loop is translated at once (nothing would take a running loop into
// machine code later). Results are the interpreter's either way.
#include <gtest/gtest.h>

#include <string>

#include "../vm/vm_fixture.h"
#include "core/jit/jit.h"
#include "core/vm/vm.h"

namespace {

using namespace ovex::userland::velth;

struct SecondCallOn {
    SecondCallOn() { translate_loopless_at_second_call(true); }
    ~SecondCallOn() { translate_loopless_at_second_call(false); }
};

FnObj* fn_of(Vm& vm, const char* name) {
    Value* v = vm.get_global(name);
    ClosureObj* c = v ? v->closure_obj() : nullptr;
    return c ? c->function.get() : nullptr;
}

TEST(JitSecondCall, LooplessWaitsForItsSecondCallAndLoopsDoNot) {
    SKIP_WITHOUT_TRANSLATION();
    SecondCallOn on;
    const char* src =
        "fn straight(x) { return x * 3 + 1 }\n"
        "fn looping(n) { let s = 0\n for i in 0..n { s = s + i }\n return s }\n";
    vmtest::TestVm t;
    Vm& vm = t.vm;
    vm.jit_enabled = 1;
    ASSERT_TRUE(t.run(src, "second.vl").ok);
    FnObj* straight = fn_of(vm, "straight");
    FnObj* looping = fn_of(vm, "looping");
    ASSERT_TRUE(straight && looping);

    std::string err;
    Value f = *vm.get_global("straight");
    EXPECT_EQ(vm.call(f, {make_int(4)}, err).repr(), "13");
    EXPECT_EQ(straight->machine_code, nullptr) << "translated at its first call";
    EXPECT_EQ(vm.call(f, {make_int(5)}, err).repr(), "16");
    EXPECT_NE(straight->machine_code, nullptr) << "not translated at its second call";
    EXPECT_EQ(vm.call(f, {make_int(6)}, err).repr(), "19");

    Value g = *vm.get_global("looping");
    EXPECT_EQ(vm.call(g, {make_int(100)}, err).repr(), "4950");
    EXPECT_NE(looping->machine_code, nullptr) << "a loop waited for a second call";
    EXPECT_TRUE(err.empty()) << err;
}

// Calls made from a script: the interpreter's CALL and machine code's own
// call both reach a callee still waiting, which then gets its machine code
// and gives the same answers.
TEST(JitSecondCall, ScriptCallsGiveTheInterpretersResults) {
    SKIP_WITHOUT_TRANSLATION();
    const char* src =
        "fn sq(x) { return x * x }\n"
        "fn sum(n) { let s = 0\n for i in 0..n { s = s + sq(i) }\n return s }\n"
        "print(sq(3), sum(50), sum(10), sq(4))\n";
    std::vector<std::string> out[2];
    for (int jit = 0; jit < 2; ++jit) {
        SecondCallOn on;
        vmtest::TestVm t;
        t.vm.jit_enabled = static_cast<uint8_t>(jit);
        RunResult r = t.run(src, "calls.vl");
        ASSERT_TRUE(r.ok) << r.error;
        out[jit] = t.out;
        if (jit) {
            EXPECT_NE(fn_of(t.vm, "sq")->machine_code, nullptr);
        }
    }
    EXPECT_EQ(out[1], out[0]);
    ASSERT_EQ(out[1].size(), 1u);
    EXPECT_EQ(out[1][0], "9 40425 285 16");
}

}  // namespace
