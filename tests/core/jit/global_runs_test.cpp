// While loops over globals in machine code: the loop's test and its body's
// statements run as one block with the globals' addresses checked once and
// kept in registers. Each program must give the interpreter's output,
// result, error, position, traceback and step count, with a roomy and a
// tight stack and under step limits that stop it inside its loops, while
// natives redefine, retype and delete the globals the block holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../vm/vm_fixture.h"
#include "core/compiler/compile.h"
#include "core/jit/jit.h"
#include "core/vm/vm.h"

namespace {

using namespace ovex::userland::velth;
using vmtest::show;
using vmtest::Trace;

// drop(name) deletes a global (the Vm's caches of globals go stale);
// put(name, v) sets one, defining it if new.
Value bi_drop(Vm& vm, std::vector<Value>& args, std::string&) {
    return make_bool(vm.erase_global(args[0].as_string()));
}

Value bi_put(Vm& vm, std::vector<Value>& args, std::string&) {
    vm.set_global(args[0].as_string(), args[1]);
    return Value{};
}

void add_natives(Vm& vm) {
    vm.register_native("drop", 1, 1, bi_drop);
    vm.register_native("put", 2, 2, bi_put);
}

Trace run_globals(const std::string& src, bool jit, uint64_t step_limit, bool tight_stack) {
    return vmtest::run_traced(src, "globals.vl", jit, step_limit, [&](Vm& vm) {
        add_natives(vm);
        if (tight_stack) vm.state->stack.shrink_to_fit();
    });
}

void expect_same(const char* src) { vmtest::expect_jit_same(src, "globals.vl", vmtest::kStepLimits, add_natives); }

const char* const kGlobalLoops[] = {
    // The plain shape, at the top level and in a function.
    "let s = 0\nlet i = 0\nwhile i < 3000 { s = s + i\n i = i + 1 }\nprint(s, i)",
    "let s = 0\nlet i = 0\nlet n = 2000\nfn f() { while i < n { s = s + i * 2\n i = i + 1 } }\nf()\n"
    "print(s, i)",
    // Kinds changing mid-loop: to a real, to a string (an error), to nil.
    "let s = 0\nlet i = 0\nwhile i < 300 { s = s + i\n i = i + 1\n if i == 150 { s = 0.5e0 } }\n"
    "print(s, i)",
    "let s = 0\nlet i = 0\nwhile i < 300 { s = s + i\n i = i + 1\n if i == 100 { i = 100.0e0 } }\n"
    "print(s, i)",
    "let s = 0\nlet i = 0\nfn f() { while i < 300 { s = s + i\n i = i + 1\n if i == 77 { s = \"x\" } } }\n"
    "fn g() { f() }\ng()",
    "let s = 0\nlet i = 0\nwhile i < 300 { s = s + i\n i = i + 1\n if i == 200 { i = nil } }\nprint(s)",
    // A native retypes, deletes or redefines a global between rounds.
    "let s = 0\nlet i = 0\nwhile i < 300 { s = s + i\n i = i + 1\n if i == 120 { put(\"s\", 2.5e0) } }\n"
    "print(s, i)",
    "let s = 0\nlet i = 0\nfn f() { while i < 300 { s = s + i\n i = i + 1\n if i == 90 { drop(\"s\") } } }\n"
    "fn g() { f() }\ng()",
    "let s = 0\nlet i = 0\nwhile i < 300 { s = s + i\n i = i + 1\n if i == 90 { drop(\"s\")\n put(\"s\", 7) } }\n"
    "print(s, i)",
    "let s = 0\nlet i = 0\nwhile i < 300 { s = s + i\n i = i + 1\n if i == 50 { put(\"i\", 250) } }\nprint(s, i)",
    // A global the loop reads before anything defines it, then defined by a call.
    "let i = 0\nlet c = 0\nwhile i < 100 { c = c + 1\n i = i + 1\n if i == 30 { put(\"late\", 1) } }\n"
    "while i < 200 { c = c + late\n i = i + 1 }\nprint(c, i)",
    "let i = 0\nlet c = 0\nwhile i < 100 { c = c + nope\n i = i + 1 }",
    // Overflow half-way sends the block to the instructions themselves.
    "let s = 9223372036854770000\nlet i = 0\nwhile i < 100 { s = s + i * 1000\n i = i + 1 }\nprint(s, i)",
    "let s = 0\nlet i = 9223372036854775800\nwhile i < 9223372036854775807 { s = s + 1\n i = i + 1 }\n"
    "print(s, i)",
    // Reals: infinities, NaN in each kind of test (an order test meeting NaN
    // holds for <= and >=), != and == tested on their register.
    "let x = 1.0e300\nlet i = 0\nwhile i < 10 { x = x * 1.0e10\n i = i + 1 }\nprint(x, i)",
    "let x = 0.0e0\nlet n = 1.0e300 * 1.0e300 - 1.0e300 * 1.0e300\nlet i = 0.0e0\n"
    "while i <= n { x = x + 1.5e0\n i = i + 1.0e0\n if x > 20.0e0 { break } }\nprint(x, i)",
    "let x = 0.0e0\nlet n = 1.0e300 * 1.0e300 - 1.0e300 * 1.0e300\nlet i = 0.0e0\n"
    "while i < n { x = x + 1.5e0\n i = i + 1.0e0 }\nprint(x, i)",
    "let x = 0.0e0\nlet i = 0.0e0\nwhile i <= 10.0e0 { x = x + i\n i = i + 1.0e0 }\nprint(x, i)",
    "let x = 0.0e0\nlet i = 10.0e0\nwhile i >= 0.0e0 { x = x + i\n i = i - 0.5e0 }\nprint(x, i)",
    "let x = 0.0e0\nlet i = 0.0e0\nwhile i != 10.0e0 { x = x - i\n i = i + 0.5e0 }\nprint(x, i)",
    "let x = 0.5e0\nlet y = 4.0e0\nwhile x != y { x = y }\nprint(x)",
    "let x = 1.0e0\nlet i = 0\nwhile x == x { x = x * 3.0e0 - x * 3.0e0\n i = i + 1\n if i > 40 { break } }\n"
    "print(x, i)",
    "let x = -0.0e0\nlet i = 0.0e0\nwhile i < 3.0e0 { x = x * -1.0e0\n i = i + 1.0e0 }\nprint(x, 1.0e0 / x)",
    // Int tests on their flags: <=, >, >=, ==, !=.
    "let s = 0\nlet i = 0\nwhile i <= 40 { s = s + i\n i = i + 3 }\nprint(s, i)",
    "let s = 0\nlet i = 90\nwhile i > -5 { s = s - i\n i = i - 7 }\nprint(s, i)",
    "let s = 0\nlet i = 90\nwhile i >= 0 { s = s + i % 7\n i = i - 1 }\nprint(s, i)",
    "let i = 0\nwhile i != 64 { i = i + i % 3 + 1 }\nprint(i)",
    "let s = 1\nlet i = 0\nwhile s == 1 { i = i + 1\n if i == 9 { s = 2 } }\nprint(i)",
    // Four globals (two addresses spilled), and locals beside globals.
    "let a = 0\nlet b = 0\nlet i = 0\nlet n = 500\nwhile i < n { a = a + i\n b = b + a\n i = i + 1 }\n"
    "print(a, b, i)",
    "let a = 0\nlet b = 2\nlet c = 0\nlet k = 0\nwhile k < 500 { a = a + k\n k = k + 1\n c = c + a\n"
    " if b > 3 { c = 0 }\n if k == 250 { b = 9 } }\nprint(a, b, c, k)",
    "let t = 0\nfn f(n) { let i = 0\n while i < n { t = t + i\n i = i + 1 }\n return i }\nprint(f(700), t)",
    // A body whose first statement does not read the test's variables.
    "let s = 0\nlet k = 0\nlet i = 0\nwhile i < 50 { k = k + 2\n s = s + i\n i = i + 1 }\nprint(s, k, i)",
    // Loop tests reached from `continue` and a body ending in a call.
    "let s = 0\nlet i = 0\nwhile i < 60 { i = i + 1\n if i % 4 == 0 { continue }\n s = s + i }\nprint(s)",
    "let s = 0\nlet i = 0\nwhile i < 60 { s = s + i\n i = i + 1\n print(s) }",
};

TEST(JitGlobalRuns, LoopsOverGlobalsBehaveAsInTheInterpreter) {
    for (const char* src : kGlobalLoops) expect_same(src);
}

// The block is really taken: a loop over number globals gives nothing back
// to the interpreter however often it runs.
TEST(JitGlobalRuns, LoopsOverGlobalsStayInMachineCode) {
    auto exits = [](int n) {
        const std::string src = "let s = 0\nlet i = 0\nwhile i < " + std::to_string(n) +
                                " { s = s + i\n i = i + 1 }\nlet x = 0.5e0\nlet j = 0.0e0\nwhile j < " +
                                std::to_string(n) + ".0e0 { x = x * 0.5e0 + j\n j = j + 1.0e0 }\nprint(s, x)";
        const uint64_t before = jit_fast_path_exits();
        Trace t = run_globals(src, true, 0, false);
        EXPECT_TRUE(t.ok) << t.error;
        return jit_fast_path_exits() - before;
    };
    EXPECT_EQ(exits(10), exits(5000));
}

}  // namespace
