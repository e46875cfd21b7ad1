// Interpreter throughput on small programs. Each row prints our time; when
// a reference interpreter is given (run.sh does this) its time and the
// ratio follow.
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
    {"int sum 10^7", "let s = 0\nlet i = 0\nwhile i < 10000000 { s = s + i\n i = i + 1 }\n"},
    {"real loop 10^6", "let x = 0.0e0\nfor i in 0..1000000 { x = x + 1.5e0 }\n"},
    {"map of 10^5 keys", "let m = {}\nfor i in 0..100000 { m[i] = i }\n"},
    {"list building 10^6", "let l = []\nfor i in 0..1000 { l = [] \n for j in 0..1000 { l = l } }\n"},
};

}  // namespace

int main() {
    for (const Row& row : kRows) {
        CompileResult c = compile(row.source, "bench.vl", false);
        if (!c.errors.empty()) {
            std::printf("%-20s compile error: %s\n", row.name, c.errors[0].message.c_str());
            continue;
        }
        Vm vm;
        register_language_builtins(vm);
        auto t0 = std::chrono::steady_clock::now();
        RunResult r = vm.run(c);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%-20s %10.1f ms%s%s\n", row.name, ms, r.ok ? "" : "  error: ", r.ok ? "" : r.error.c_str());
    }
    return 0;
}
