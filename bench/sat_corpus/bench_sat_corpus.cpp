// The test corpus of SATLIB-family formulas through sat_solve, each call
// timed inside its script, beside minisat on the same CNF files in the same
// run (its time includes starting the process, about a millisecond).
// Usage: bench_sat_corpus [work-folder]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "../../tests/learn/sat/sat_corpus.h"
#include "cli/families.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"

using namespace ovex::userland::velth;

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    Vm vm;
    velth_cli::register_program_builtins(vm);
    std::vector<std::string> captured;
    vm.capture_list = &captured;
    std::map<std::string, std::pair<double, double>> by_family;  // ours, minisat (ms)
    double ours_total = 0, peer_total = 0;
    int index = 0;
    for (const auto& f : sat_corpus::make_corpus(2026)) {
        std::ostringstream src;
        src << "let f = [";
        for (size_t i = 0; i < f.cnf.size(); ++i) {
            src << (i ? "," : "") << "[";
            for (size_t k = 0; k < f.cnf[i].size(); ++k) src << (k ? "," : "") << f.cnf[i][k];
            src << "]";
        }
        src << "]\nlet t0 = time_us()\nlet r = sat_solve(f)\nprint(time_us() - t0)\n";
        auto compiled = compile(src.str(), "<bench>", false);
        captured.clear();
        auto run = vm.run(compiled);
        if (!run.ok || captured.empty()) {
            std::fprintf(stderr, "%s: %s\n", f.family.c_str(), run.error.c_str());
            return 1;
        }
        const double ours = std::atof(captured.back().c_str()) / 1000.0;
        const std::string path = dir + "/velth-bench-" + std::to_string(index++) + ".cnf";
        {
            std::ofstream out(path);
            out << sat_corpus::dimacs(f.cnf);
        }
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = std::system(("minisat '" + path + "' >/dev/null 2>&1").c_str());
        const double peer = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::remove(path.c_str());
        if (rc == -1) {
            std::fprintf(stderr, "minisat did not run\n");
            return 1;
        }
        std::string family = f.family;
        while (!family.empty() && family.back() >= '0' && family.back() <= '9') family.pop_back();
        by_family[family].first += ours;
        by_family[family].second += peer;
        ours_total += ours;
        peer_total += peer;
    }
    std::printf("%-10s %12s %12s %8s\n", "family", "sat_solve ms", "minisat ms", "ratio");
    for (const auto& [family, t] : by_family)
        std::printf("%-10s %12.2f %12.2f %7.2fx\n", family.c_str(), t.first, t.second, t.first / t.second);
    std::printf("%-10s %12.2f %12.2f %7.2fx\n", "total", ours_total, peer_total, ours_total / peer_total);
    return 0;
}
