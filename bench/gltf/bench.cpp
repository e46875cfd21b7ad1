// gltf_read of the benchmark's .glb and gltf_accessor of every accessor,
// called as scripts call them, after one warm-up: "ms accessors values",
// the best of RUNS runs.
//   bench_gltf FILE.glb
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/vm/vm.h"
#include "r3d/scene/gltf.h"

using namespace ovex::userland::velth;

// Reads the whole file into memory once, then repeats one timed pass: parse the bytes, walk the
// accessor list found in the parsed JSON, and decode each accessor through the model value that
// the parse returned. Each pass parses afresh, so its time covers both steps. The first nil result
// ends the program with the error text and code 1.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_gltf FILE.glb\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string s = ss.str();
    const Value file = make_bytes(std::vector<uint8_t>(s.begin(), s.end()));
    const char* r = std::getenv("RUNS");
    const int runs = r ? std::atoi(r) : 3;
    Vm vm;
    register_gltf_builtins(vm);
    // The native functions are taken out of the globals and called directly, which keeps script
    // execution out of the timing; the registration above must come first.
    NativeFn read_fn = vm.get_global("gltf_read")->native_obj()->fn;
    NativeFn accessor_fn = vm.get_global("gltf_accessor")->native_obj()->fn;
    double best = 1e18;
    int64_t accessors = 0, values = 0;
    // Pass 0 is the warm-up, so the loop runs up to and including runs: RUNS=3 makes four passes,
    // and the last three count.
    for (int run = 0; run <= runs; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        std::string err;
        std::vector<Value> args{file};
        Value g = read_fn(vm, args, err);
        if (g.is_nil()) {
            std::fprintf(stderr, "%s\n", err.c_str());
            return 1;
        }
        const Value model = *g.map_obj()->find("model");
        const Value* list = gltf_field(*g.map_obj()->find("json"), "accessors");
        const int64_t n = list ? static_cast<int64_t>(list->as_list().size()) : 0;
        accessors = n;
        values = 0;
        for (int64_t i = 0; i < n; ++i) {
            std::vector<Value> a{model, make_int(i)};
            Value out = accessor_fn(vm, a, err);
            if (out.is_nil()) {
                std::fprintf(stderr, "%s\n", err.c_str());
                return 1;
            }
            // The data is counted in units of four bytes, so 36 bytes add 9 values.
            values += static_cast<int64_t>(out.map_obj()->find("data")->as_bytes().size() / 4);
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        if (run > 0) best = std::min(best, ms);
    }
    std::printf("%.2f %lld %lld\n", best, static_cast<long long>(accessors),
                static_cast<long long>(values));
    return 0;
}
