// http_get of large bodies from a loopback server, as a script calls it:
// one row per framing with the best wall time of three runs in seconds.
// Usage: bench_http BASE_URL SIZE (bench/http/run.sh starts the server).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/families.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"
#include "net/http_builtins.h"

using namespace ovex::userland::velth;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_http BASE_URL SIZE\n");
        return 64;
    }
    const std::string base = argv[1];
    const std::string size = argv[2];
    Vm vm;
    velth_cli::register_program_builtins(vm);
    ovex::net::register_http_builtins(vm);
    for (const char* mode : {"cl", "chunked", "eof"}) {
        const std::string url = base + "/big/" + mode + "/" + size;
        const std::string source = "let r = http_get(\"" + url +
                                   "\", {\"max_bytes\": 1000000000})\nif len(r.body) != " + size +
                                   " { die(\"short body\") }\n";
        auto compiled = compile(source, "<bench>", false);
        if (!compiled.fn) return 1;
        double best = 1e9;
        for (int i = 0; i < 3; i++) {
            const auto t0 = std::chrono::steady_clock::now();
            auto result = vm.run(compiled);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (!result.ok) {
                std::fprintf(stderr, "bench_http: %s\n", result.error.c_str());
                return 1;
            }
            best = std::min(best, s);
        }
        std::printf("%s_s %.3f\n", mode, best);
    }
    return 0;
}
