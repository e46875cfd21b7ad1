// Times kv_set on a journaled store: every set is one durable append.
// Prints "kv_set <count> <seconds>" for run.sh to set beside its peers.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/compiler/compile.h"
#include "core/vm/vm.h"
#include "hal/platform_host.h"
#include "stdlib/stdlib_builtins.h"
#include "stdlib/kv_store.h"

using namespace ovex::userland::velth;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_kv work-folder count\n");
        return 2;
    }
    const std::string journal = std::string(argv[1]) + "/kv.journal";
    const long count = std::atol(argv[2]);
    std::remove(journal.c_str());
    Vm vm;
    register_core_builtins(vm);
    vm.kv_store = kv_open(ovex::hal::platform_host(), journal);
    // 100 keys: compaction runs now and then, as it would for a live app.
    auto compiled = compile("for i in range(" + std::to_string(count) +
                                ") { kv_set(\"visits:\" + str(i % 100), {\"n\": i, \"by\": \"bench\"}) }",
                            "bench", false);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = vm.run(compiled);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r.ok) {
        std::fprintf(stderr, "%s\n", r.error.c_str());
        return 1;
    }
    std::printf("kv_set %ld %.6f\n", count, s);
    return 0;
}
