// Helpers shared by the Vm tests: a small assembler for hand-made functions
// and a runner for source programs with captured output.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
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
