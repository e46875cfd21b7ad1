// hrr_bind and fwht of 2^20 values called from a script: best milliseconds
// of each call, the list arguments read and the result list made included.
// run.sh gives numpy's figures for the same work (an np.fft circular
// convolution and an in-place FWHT) for the ratio column.
// Usage: bench_sketch_transforms                  our figures
//        bench_sketch_transforms --peer HRR FWHT  rows with numpy's ms and ratios
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../common/best_time.h"
#include "cli/families.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"

using namespace ovex::userland::velth;

int main(int argc, char** argv) {
    Vm vm;
    velth_cli::register_program_builtins(vm);
    auto run = [&](const std::string& src) {
        auto compiled = compile(src, "<bench>", false);
        if (!compiled.errors.empty() || !compiled.fn) {
            std::fprintf(stderr, "compile: %s\n", compiled.errors.empty() ? "?" : compiled.errors[0].message.c_str());
            std::exit(1);
        }
        auto r = vm.run(compiled);
        if (!r.ok) {
            std::fprintf(stderr, "%s\n", r.error.c_str());
            std::exit(1);
        }
    };
    // Globals carry over between runs: the inputs are made once.
    run("let n = 1048576\nlet a = []\nlet b = []\nfor i in range(n) {\n  push(a, ((i * 7919) % 1000) / 500.0 - 1.0)\n"
        "  push(b, ((i * 104729) % 1000) / 500.0 - 1.0)\n}\nlet r = nil\n");
    struct Op {
        const char* name;
        std::string src;
    } ops[] = {{"hrr_bind 2^20", "r = hrr_bind(a, b)\n"}, {"fwht 2^20", "r = fwht(a)\n"}};
    bool peer = argc > 1 && std::strcmp(argv[1], "--peer") == 0;
    if (peer && argc != 4) {
        std::fprintf(stderr, "--peer wants 2 figures\n");
        return 2;
    }
    std::printf("%-16s %10s%s\n", "operation", "ms", peer ? "   numpy ms   ratio" : "");
    for (size_t i = 0; i < 2; ++i) {
        double ms = bench::best_seconds([&] { run(ops[i].src); }, 3.0, 10) * 1e3;
        if (peer) {
            double p = std::atof(argv[2 + i]);
            std::printf("%-16s %10.2f %11.2f %7.2fx\n", ops[i].name, ms, p, ms / p);
        } else {
            std::printf("%-16s %10.2f\n", ops[i].name, ms);
        }
    }
    return 0;
}
