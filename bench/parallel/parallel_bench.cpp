// parallel_map against the serial loop over the same CPU-bound function:
// each row prints the lanes it ran on, the parallel time, the serial time,
// the speed-up and that speed-up as a share of the ideal (one per lane).
// Each time is the best of three runs, and the load average is printed
// first: the figures mean little on a machine that is busy with other work.
#include <algorithm>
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

double best_ms(const std::string& source, std::string& error) {
    double best = 0;
    for (int i = 0; i < 3 && error.empty(); ++i) {
        double ms = run_ms(source, error);
        best = i == 0 ? ms : std::min(best, ms);
    }
    return best;
}

void print_load() {
    double one = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1) one = -1;
        std::fclose(f);
    }
    if (one >= 0) std::printf("load average (1 min): %.2f\n", one);
    else std::printf("load average: not known here\n");
}

}  // namespace

int main() {
    const uint64_t pool = task_pool().thread_count();
    print_load();
    std::printf("pool threads: %llu\n", static_cast<unsigned long long>(pool));
    std::printf("%-30s %5s %12s %12s %9s %7s\n", "row", "lanes", "parallel", "serial", "speed-up", "/ideal");
    struct Row {
        const char* name;
        int items;
        int n;
    } rows[] = {
        // Few, short items: the fixed cost of a call and the rounding of
        // items to lanes show here.
        {"64 items x 200k steps", 64, 200000},
        {"256 items x 50k steps", 256, 50000},
        {"1024 items x 10k steps", 1024, 10000},
        // Enough work that the fixed cost is small beside it.
        {"1200 items x 100k steps", 1200, 100000},
        // One item per lane: a list as long as the lanes wanted.
        {"4 items x 10M steps", 4, 10000000},
    };
    for (const Row& row : rows) {
        std::string items = "let xs = []\nfor k in range(0, " + std::to_string(row.items) + ") { push(xs, " +
                            std::to_string(row.n) + ") }\n";
        std::string e1, e2;
        double par = best_ms(std::string(kWork) + items + "let r = parallel_map(xs, work)\n", e1);
        double ser = best_ms(std::string(kWork) + items + "let r = []\nfor x in xs { push(r, work(x)) }\n", e2);
        if (!e1.empty() || !e2.empty()) {
            std::printf("%-30s error: %s%s\n", row.name, e1.c_str(), e2.c_str());
            continue;
        }
        const uint64_t lanes = std::min<uint64_t>(pool, uint64_t(row.items));
        const double speed = ser / par;
        std::printf("%-30s %5llu %9.1f ms %9.1f ms %8.2fx %7.2f\n", row.name,
                    static_cast<unsigned long long>(lanes), par, ser, speed, speed / double(lanes));
    }
    print_load();
    return 0;
}
