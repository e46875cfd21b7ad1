// parallel_map against the serial loop over the same CPU-bound function:
// each row prints the lanes it ran on, the parallel time, the serial time,
// the speed-up and that speed-up as a share of the ideal (one per lane).
// Each time is the best of three runs, and the load average is printed
// first: the figures mean little on a machine that is busy with other work.
// The last column is the processor time the parallel run took over the
// serial one's: lanes that fight over shared memory spend more of it, while
// lanes that only wait for a busy machine's processors do not, so it shows
// what the lanes share even when the wall times are noise.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>

#include "core/compiler/compile.h"
#include "core/parallel/tasks.h"
#include "core/vm/vm.h"
#include "stdlib/stdlib_builtins.h"

using namespace ovex::userland::velth;

namespace {

const char* kWork =
    "fn work(n) {\n let s = 0\n let i = 0\n while i < n { s = (s + i * i) % 1000003\n i = i + 1 }\n return s\n}\n";
// Builtin calls and small containers made and dropped on every step: what
// the lanes share (builtins, allocator, collector) shows here.
const char* kChurn =
    "fn work(n) {\n let s = 0\n let i = 0\n while i < n {\n let xs = [i, \"k\"]\n push(xs, i)\n"
    " s = (s + len(xs) + abs(i - 7)) % 1000003\n i = i + 1\n }\n return s\n}\n";
// Text taken apart into characters, one-character strings made and dropped.
const char* kChars =
    "fn work(n) {\n let s = \"lanes and lines\"\n let t = 0\n let i = 0\n while i < n {\n"
    " if s[i % 15] == \"l\" { t = t + 1 }\n i = i + 1\n }\n return t\n}\n";

struct Timing {
    double ms = 0;      // wall time
    double cpu_ms = 0;  // processor time of the whole process
};

Timing run_once(const std::string& source, std::string& error) {
    CompileResult c = compile(source, "bench.vl", false);
    if (!c.errors.empty()) {
        error = c.errors[0].message;
        return {};
    }
    Vm vm;
    register_core_builtins(vm);
    const std::clock_t c0 = std::clock();
    auto t0 = std::chrono::steady_clock::now();
    RunResult r = vm.run(c);
    Timing t;
    t.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    t.cpu_ms = 1000.0 * double(std::clock() - c0) / CLOCKS_PER_SEC;
    if (!r.ok) error = r.error;
    return t;
}

// The best wall time and, apart, the least processor time of three runs.
Timing best_of_three(const std::string& source, std::string& error) {
    Timing best;
    for (int i = 0; i < 3 && error.empty(); ++i) {
        Timing t = run_once(source, error);
        best.ms = i == 0 ? t.ms : std::min(best.ms, t.ms);
        best.cpu_ms = i == 0 ? t.cpu_ms : std::min(best.cpu_ms, t.cpu_ms);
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

int main(int argc, char** argv) {
    // An argument keeps only the rows whose names hold it (for a profiler).
    const std::string only = argc > 1 ? argv[1] : "";
    const uint64_t pool = task_pool().thread_count();
    print_load();
    std::printf("pool threads: %llu\n", static_cast<unsigned long long>(pool));
    std::printf("%-30s %5s %12s %12s %9s %7s %9s\n", "row", "lanes", "parallel", "serial", "speed-up", "/ideal",
                "cpu/ser");
    struct Row {
        const char* name;
        int items;
        int n;
        const char* work = kWork;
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
        {"churn 240 items x 20k steps", 240, 20000, kChurn},
        {"churn 4 items x 1M steps", 4, 1000000, kChurn},
        {"chars 240 items x 20k steps", 240, 20000, kChars},
        {"chars 4 items x 1M steps", 4, 1000000, kChars},
    };
    for (const Row& row : rows) {
        if (!only.empty() && std::string(row.name).find(only) == std::string::npos) continue;
        std::string items = "let xs = []\nfor k in range(0, " + std::to_string(row.items) + ") { push(xs, " +
                            std::to_string(row.n) + ") }\n";
        std::string e1, e2;
        Timing par = best_of_three(std::string(row.work) + items + "let r = parallel_map(xs, work)\n", e1);
        Timing ser =
            best_of_three(std::string(row.work) + items + "let r = []\nfor x in xs { push(r, work(x)) }\n", e2);
        if (!e1.empty() || !e2.empty()) {
            std::printf("%-30s error: %s%s\n", row.name, e1.c_str(), e2.c_str());
            continue;
        }
        const uint64_t lanes = std::min<uint64_t>(pool, uint64_t(row.items));
        const double speed = ser.ms / par.ms;
        std::printf("%-30s %5llu %9.1f ms %9.1f ms %8.2fx %7.2f %9.2f\n", row.name,
                    static_cast<unsigned long long>(lanes), par.ms, ser.ms, speed, speed / double(lanes),
                    par.cpu_ms / ser.cpu_ms);
    }
    print_load();
    return 0;
}
