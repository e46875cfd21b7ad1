// parallel_map against the serial loop over the same CPU-bound function:
// each row prints the parallel time, the serial time and the speed-up.
#include <chrono>
#include <cstdio>
#include <string>

#include "core/compiler/compile.h"
#include "core/parallel/tasks.h"
#include "core/vm/vm.h"
#include "stdlib/core_builtins.h"

using namespace ovex::userland::velth;

namespace {

const char* kWork =
    "fn work(n) {\n let s = 0\n let i = 0\n while i < n { s = (s + i * i) % 1000003\n i = i + 1 }\n return s\n}\n";

double run_ms(const std::string& source, std::string& error) {
    CompileResult c = compile(source, "bench.vl", false);
    if (!c.errors.empty()) {
        error = c.errors[0].message;
        return 0;
    }
    Vm vm;
    register_core_builtins(vm);
    auto t0 = std::chrono::steady_clock::now();
    RunResult r = vm.run(c);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!r.ok) error = r.error;
    return ms;
}

}  // namespace

int main() {
    std::printf("lanes: %lld\n", static_cast<long long>(task_pool().thread_count()));
    std::printf("%-28s %12s %12s %9s\n", "row", "parallel", "serial", "speed-up");
    struct Row {
        const char* name;
        int items;
        int n;
    } rows[] = {{"64 items x 200k steps", 64, 200000}, {"256 items x 50k steps", 256, 50000},
                {"1024 items x 10k steps", 1024, 10000}};
    for (const Row& row : rows) {
        std::string items = "let xs = []\nfor k in range(0, " + std::to_string(row.items) + ") { push(xs, " +
                            std::to_string(row.n) + ") }\n";
        std::string e1, e2;
        double par = run_ms(std::string(kWork) + items + "let r = parallel_map(xs, work)\n", e1);
        double ser = run_ms(std::string(kWork) + items + "let r = []\nfor x in xs { push(r, work(x)) }\n", e2);
        if (!e1.empty() || !e2.empty()) {
            std::printf("%-28s error: %s%s\n", row.name, e1.c_str(), e2.c_str());
            continue;
        }
        std::printf("%-28s %9.1f ms %9.1f ms %8.2fx\n", row.name, par, ser, ser / par);
    }
    return 0;
}
