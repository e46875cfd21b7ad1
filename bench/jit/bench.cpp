// Machine code against the interpreter on small programs: each row prints
// the time with the JIT, the time interpreted and the ratio (jit / interp).
#include <chrono>
#include <cstdio>
#include <string>

#include "core/compiler/compile.h"
#include "core/lang/lang_builtins.h"
#include "core/vm/vm.h"

using namespace ovex::userland::velth;

namespace {

struct Row {
    const char* name;
    const char* source;
};

const Row kRows[] = {
    {"fib(27)", "fn fib(n) { if n < 2 { return n }\n return fib(n - 1) + fib(n - 2) }\nfib(27)\n"},
    {"closure calls 10^6",
     "fn mk(k) { return fn(x) { return x + k } }\nfn run() { let f = mk(1)\n let s = 0\n let i = 0\n"
     " while i < 1000000 { s = f(s)\n i = i + 1 }\n return s }\nrun()\n"},
    {"local int loop 10^7",
     "fn run() { let s = 0\n let i = 0\n while i < 10000000 { s = s + i % 7\n i = i + 1 }\n return s }\nrun()\n"},
    {"global int sum 10^7", "let s = 0\nlet i = 0\nwhile i < 10000000 { s = s + i\n i = i + 1 }\n"},
    {"real loop 10^6", "let x = 0.0e0\nfor i in 0..1000000 { x = x + 1.5e0 }\n"},
    {"list index sum 10^7",
     "fn run() { let xs = [1, 2, 3, 4, 5, 6, 7, 8]\n let s = 0\n let i = 0\n"
     " while i < 10000000 { s = s + xs[i % 8]\n i = i + 1 }\n return s }\nrun()\n"},
    {"for-in list 10^7",
     "fn run() { let xs = 0..1000\n let s = 0\n let r = 0\n"
     " while r < 10000 { for x in xs { s = s + x }\n r = r + 1 }\n return s }\nrun()\n"},
    {"for-in strings 10^6",
     "fn run() { let xs = [\"a\", \"b\", \"c\", \"d\"]\n let n = 0\n let r = 0\n"
     " while r < 250000 { for x in xs { n = n + 1 }\n r = r + 1 }\n return n }\nrun()\n"},
    {"map lookup 10^6",
     "fn run() { let m = {a: 1, b: 2, c: 3}\n let s = 0\n let i = 0\n"
     " while i < 1000000 { s = s + m[\"b\"]\n i = i + 1 }\n return s }\nrun()\n"},
};

double time_run(const CompileResult& c, bool jit, std::string& err) {
    Vm vm;
    vm.jit_enabled = jit ? 1 : 0;
    register_language_builtins(vm);
    auto t0 = std::chrono::steady_clock::now();
    RunResult r = vm.run(c);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!r.ok) err = r.error;
    return ms;
}

}  // namespace

int main() {
    for (const Row& row : kRows) {
        CompileResult c = compile(row.source, "bench.vl", false);
        if (!c.errors.empty()) {
            std::printf("%-22s compile error: %s\n", row.name, c.errors[0].message.c_str());
            continue;
        }
        std::string err;
        double jit = time_run(c, true, err);
        double interp = time_run(c, false, err);
        std::printf("%-22s jit %9.1f ms   interp %9.1f ms   ratio %.2f%s%s\n", row.name, jit, interp,
                    interp > 0 ? jit / interp : 0.0, err.empty() ? "" : "  error: ", err.c_str());
    }
    return 0;
}
