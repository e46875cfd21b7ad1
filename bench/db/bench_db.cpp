// db_query of a large result set, as a script calls it: the best wall time
// of three runs in seconds, with the default options (rows and records)
// and with rows alone.
// Usage: bench_db PORT USER PASSWORD SQL ROWS [MODE] (bench/db/run.sh starts
// the server); MODE rows_records or rows_only runs that one alone, so its
// peak memory can be read from outside.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cli/families.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"
#include "net/db/db_builtins.h"

using namespace ovex::userland::velth;

namespace {

// Resident memory in MiB, 0 where /proc/self/status does not exist.
double resident_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: bench_db PORT USER PASSWORD SQL ROWS\n");
        return 64;
    }
    Vm vm;
    velth_cli::register_program_builtins(vm);
    register_db_builtins(vm);
    const std::string connect = std::string("let c = db_connect({\"host\": \"127.0.0.1\", \"port\": ") + argv[1] +
                                ", \"user\": \"" + argv[2] + "\", \"password\": \"" + argv[3] +
                                "\", \"db\": \"b\"})\nif !c.ok { die(c.error) }\n";
    auto setup = compile(connect, "<bench>", false);
    if (!setup.fn || !vm.run(setup).ok) {
        std::fprintf(stderr, "bench_db: cannot connect\n");
        return 1;
    }
    vm.set_global("r", make_nil());
    const struct {
        const char* row;
        const char* options;
    } modes[] = {{"rows_records", "{}"}, {"rows_only", "{\"records\": false}"}};
    const std::string only = argc > 6 ? argv[6] : "";
    const double baseline = resident_mib();
    for (const auto& m : modes) {
        if (!only.empty() && only != m.row) continue;
        const std::string source = std::string("r = db_query(c, \"") + argv[4] + "\", nil, " + m.options +
                                   ")\nif len(r.rows) != " + argv[5] + " { die(\"short: \" + r.error) }\n";
        auto compiled = compile(source, "<bench>", false);
        // The last run's result is let go before the clock starts, not inside the next run.
        auto release = compile("r = nil\n", "<bench>", false);
        if (!compiled.fn || !release.fn) return 1;
        double best = 1e9;
        for (int i = 0; i < 3; i++) {
            const auto t0 = std::chrono::steady_clock::now();
            auto result = vm.run(compiled);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (!result.ok) {
                std::fprintf(stderr, "bench_db: %s\n", result.error.c_str());
                return 1;
            }
            if (s < best) best = s;
            vm.run(release);
            vm.collect_garbage();
        }
        if (only.empty()) {
            std::printf("%s %.3f\n", m.row, best);
            continue;
        }
        // Run alone: what one result holds while it is alive, from the
        // resident size before any query and with this one's result in
        // hand (where the system reports it), beside the peak GNU time
        // reads from outside.
        if (!vm.run(compiled).ok) return 1;
        std::printf("%s %.3f held %.1f\n", m.row, best, resident_mib() - baseline);
    }
    return 0;
}
