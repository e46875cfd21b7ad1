// Helpers shared by the Vm tests: a small assembler for hand-made functions
// and a runner for source programs with captured output.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/compiler/compile.h"
#include "core/lang/lang_builtins.h"
#include "core/vm/bytecode.h"
#include "core/vm/vm.h"

namespace vmtest {

using namespace ovex::userland::velth;

// Builds one FnObj instruction by instruction. Every byte of an instruction
// gets the line and column given to it.
struct Asm {
    std::shared_ptr<FnObj> fn = std::make_shared<FnObj>();
    uint32_t line = 1;
    uint32_t column = 1;

    Asm& at(uint32_t l, uint32_t c) {
        line = l;
        column = c;
        return *this;
    }
    Asm& byte(uint8_t b) {
        fn->code.push_back(b);
        fn->lines.push_back(line);
        fn->columns.push_back(column);
        return *this;
    }
    Asm& op(Opcode o) { return byte(static_cast<uint8_t>(o)); }
    Asm& op8(Opcode o, uint8_t a) { return op(o).byte(a); }
    Asm& op16(Opcode o, uint16_t a) {
        return op(o).byte(static_cast<uint8_t>(a >> 8)).byte(static_cast<uint8_t>(a));
    }
    uint16_t k(const Value& v) { return static_cast<uint16_t>(add_constant(*fn, v)); }
    Asm& cnst(const Value& v) { return op16(Opcode::CONST, k(v)); }
    Asm& str(const std::string& s) { return cnst(make_string(s)); }
    Asm& i(int64_t v) { return cnst(make_int(v)); }
    Asm& r(double v) { return cnst(make_real(v)); }
    Asm& global(Opcode o, const std::string& name) { return op16(o, k(make_string(name))); }
    Asm& call(uint8_t n) { return op8(Opcode::CALL, n); }
    Asm& ret() { return op(Opcode::RET); }
    size_t here() const { return fn->code.size(); }
};

// Test-only print: joins the display texts with spaces.
inline Value test_print(Vm& vm, std::vector<Value>& args, std::string&) {
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) line += " ";
        line += args[i].to_text();
    }
    vm.print_line(line);
    return Value{};
}

// A Vm with the language builtins, a print and captured output.
struct TestVm {
    Vm vm;
    std::vector<std::string> out;
    TestVm() {
        register_language_builtins(vm);
        vm.register_native("print", 0, -1, test_print);
        vm.capture_list = &out;
    }
    RunResult run_fn(const std::shared_ptr<FnObj>& fn) { return vm.run_function(fn); }
    // Compiles and runs; a compile error fails the test.
    RunResult run(const std::string& source, const std::string& name = "test.vl") {
        CompileResult c = compile(source, name, false);
        if (!c.errors.empty()) {
            ADD_FAILURE() << "compile error: " << format_compile_error(c.errors[0], source, name);
            return RunResult{};
        }
        return vm.run(c);
    }
    std::string joined() const {
        std::string s;
        for (const auto& l : out) s += l + "\n";
        return s;
    }
};

// Everything a run shows: result, error, position, traceback, output and
// step count. Two ways of running one program must give equal traces.
struct Trace {
    bool ok = false;
    std::string value, error, source;
    int32_t line = 0, column = 0;
    std::vector<std::string> traceback, out;
    uint64_t steps = 0;
};

inline std::string show(const Trace& t) {
    std::string s = (t.ok ? "ok " : "error ") + t.value + " | " + t.error + " @" +
                    std::to_string(t.line) + ":" + std::to_string(t.column) + " " + t.source +
                    " steps=" + std::to_string(t.steps) + "\n";
    for (const auto& l : t.traceback) s += "  tb " + l + "\n";
    for (const auto& l : t.out) s += "  out " + l + "\n";
    return s;
}

inline Trace capture(TestVm& t, const RunResult& r) {
    Trace tr;
    tr.ok = r.ok;
    tr.value = r.value.repr();
    tr.error = r.error;
    tr.source = r.source;
    tr.line = r.line;
    tr.column = r.column;
    tr.traceback = r.traceback;
    tr.out = t.out;
    tr.steps = t.vm.step_count;
    return tr;
}

// Compiles and runs one program with or without machine code and captures
// its trace; `prepare` may add natives or trim the stacks first.
template <class Prepare>
Trace run_traced(const std::string& src, const char* name, bool jit, uint64_t step_limit, Prepare&& prepare) {
    TestVm t;
    prepare(t.vm);
    t.vm.jit_enabled = jit ? 1 : 0;
    t.vm.step_limit = step_limit;
    CompileResult c = compile(src, name, true);
    if (!c.errors.empty()) {
        ADD_FAILURE() << "compile error: " << format_compile_error(c.errors[0], src, name);
        return {};
    }
    RunResult r = t.vm.run(c);
    return capture(t, r);
}

// For a test about the machine code itself: with VELTH_NOJIT set (even
// empty) nothing is translated, so there is nothing to look at.
#define SKIP_WITHOUT_TRANSLATION() \
    if (std::getenv("VELTH_NOJIT")) GTEST_SKIP() << "VELTH_NOJIT switches translation off"

// Step limits an equivalence test runs a program under: none, the first
// instructions, and counts that stop it at many different places.
inline const std::vector<uint64_t> kStepLimits = {0, 1, 9, 37, 555, 10007, 100000000};

// Runs a program with and without machine code under each step limit, with
// a roomy and a tight stack, and expects the same trace; `prepare` may add
// natives first.
template <class Prepare>
void expect_jit_same(const std::string& src, const char* name, const std::vector<uint64_t>& limits,
                     Prepare&& prepare) {
    for (bool tight : {false, true}) {
        for (uint64_t limit : limits) {
            auto run = [&](bool jit) {
                return run_traced(src, name, jit, limit, [&](Vm& vm) {
                    prepare(vm);
                    if (tight) vm.state->stack.shrink_to_fit();
                });
            };
            EXPECT_EQ(show(run(false)), show(run(true)))
                << src << "\nlimit " << limit << (tight ? " (tight stack)" : "");
        }
    }
}

inline void expect_jit_same(const std::string& src, const char* name, const std::vector<uint64_t>& limits) {
    expect_jit_same(src, name, limits, [](Vm&) {});
}

// What a debugger hook sees while a program runs: each stop's line, frame
// depth, locals and traceback, stepping on line by line for `stops` stops,
// then the run's trace. Machine code handing over to the interpreter must
// show the same as the interpreter alone.
inline std::vector<std::string> debugger_stops(const std::string& src, bool jit, size_t stops) {
    TestVm t;
    t.vm.jit_enabled = jit ? 1 : 0;
    std::vector<std::string> seen;
    t.vm.debug_state.debugger_hook = [&](Vm& vm, const std::string& name, const int32_t& line) {
        std::string s = name + ":" + std::to_string(line) + " depth=" + std::to_string(vm.frame_count());
        for (const auto& [n, v] : vm.frame_locals()) s += " " + n + "=" + v.repr();
        for (const auto& l : vm.traceback()) s += " | " + l;
        seen.push_back(s);
        if (seen.size() < stops) vm.debug_state.pause_request = 1;
    };
    CompileResult c = compile(src, "dbg.vl", true);
    EXPECT_TRUE(c.errors.empty());
    RunResult r = t.vm.run(c);
    seen.push_back(show(capture(t, r)));
    return seen;
}

// A second thread that only waits while it lives: with it alive, reference
// counts change with locked instructions and the one-thread shortcuts stay off.
class IdleThread {
public:
    IdleThread()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(m_);
              cv_.wait(lock, [this] { return done_; });
          }) {}
    ~IdleThread() {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace vmtest
