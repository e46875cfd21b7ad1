// Speed of the date builtins as scripts call them: nanoseconds per call of
// date_parts and date_format in a named zone and of date_parse of an ISO
// text with an offset (run.sh gives the peer the same work).
// Usage: bench_dates               our figures
//        bench_dates --peer P F D  rows with the peer's ns/call and ratios
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "stdlib/stdlib_builtins.h"

using namespace ovex::userland::velth;

namespace {

template <class F>
double ns_per_op(long n, F&& f) {
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < n; ++i) f(i);
        auto t1 = std::chrono::steady_clock::now();
        double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(n);
        if (ns < best) best = ns;
    }
    return best;
}

volatile size_t g_sink;

// The instants run.sh also uses: 2024 through 2027, every 37 hours.
std::vector<double> instants() {
    std::vector<double> out;
    for (int i = 0; i < 1024; ++i) out.push_back(1704067200.0 + i * 37.0 * 3600.0 + 0.25);
    return out;
}

double bench_builtin(Vm& vm, const char* name, const std::vector<std::vector<Value>>& arg_sets) {
    Value fn = *vm.get_global(name);
    std::string err;
    return ns_per_op(300000, [&](long i) {
        Value v = vm.call(fn, arg_sets[static_cast<size_t>(i) % arg_sets.size()], err);
        if (!err.empty()) {
            std::fprintf(stderr, "%s: %s\n", name, err.c_str());
            std::exit(1);
        }
        g_sink = g_sink + static_cast<size_t>(v.tag);
    });
}

}  // namespace

int main(int argc, char** argv) {
    Vm vm;
    register_core_builtins(vm);
    std::vector<std::vector<Value>> parts, format, parse;
    for (double t : instants()) {
        parts.push_back({make_real(t), make_string("Europe/Berlin")});
        format.push_back({make_real(t), make_string("%F %T %z"), make_string("Europe/Berlin")});
    }
    parse.push_back({make_string("2024-03-01T12:34:56.789+02:00")});
    double ours[3] = {bench_builtin(vm, "date_parts", parts), bench_builtin(vm, "date_format", format),
                      bench_builtin(vm, "date_parse", parse)};
    const char* names[] = {"date_parts", "date_format", "date_parse"};
    bool peer = argc == 5 && std::strcmp(argv[1], "--peer") == 0;
    std::printf("%-12s %12s", "builtin", "ours ns/call");
    if (peer) std::printf(" %12s %18s", "peer ns/call", "ratio (peer/ours)");
    std::printf("\n");
    for (int i = 0; i < 3; ++i) {
        std::printf("%-12s %12.1f", names[i], ours[i]);
        if (peer) {
            double p = std::atof(argv[2 + i]);
            std::printf(" %12.1f %18.2f", p, p / ours[i]);
        }
        std::printf("\n");
    }
    return 0;
}
