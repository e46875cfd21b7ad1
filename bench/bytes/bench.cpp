// Times f32_pack/f32_unpack, q8_topk and gptq_prep on the files run.sh
// makes, printing one "name seconds [bytes]" line each for run.sh to set
// beside python's zlib and numpy.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bytes/bytes_builtins.h"
#include "core/vm/vm.h"

using namespace ovex::userland::velth;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector here, not
// an error.
std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string s = ss.str();
    return {s.begin(), s.end()};
}

// Keeps the fastest of the runs, since other work on the machine can only add time. With runs at 0
// it would return the 1e30 start value.
template <class F>
double best_of(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

// Every builtin goes through this one Vm, built on the first call, so that first timed run also
// pays for building it. Text in err ends the process with status 1, so a failed call never prints
// a time.
Value run(NativeFn fn, std::vector<Value> args) {
    static Vm vm;
    std::string err;
    Value v = fn(vm, args, err);
    if (!err.empty()) {
        std::fprintf(stderr, "%s\n", err.c_str());
        std::exit(1);
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_bytes work-folder level\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int level = std::atoi(argv[2]);
    Value floats = make_bytes(slurp(dir + "/floats.f32"));
    Value packed;
    // packed keeps the last run's result, which gives the size printed below and the input of
    // f32_unpack, so this step must come first.
    double t = best_of(3, [&] { packed = run(bi_f32_pack, {floats, make_int(level)}); });
    std::printf("f32_pack %.4f %zu\n", t, packed.as_bytes().size());
    t = best_of(3, [&] { run(bi_f32_unpack, {packed}); });
    std::printf("f32_unpack %.4f\n", t);

    Value codes = make_bytes(slurp(dir + "/codes.i8"));
    Value mean = make_bytes(slurp(dir + "/mean.f32")), step = make_bytes(slurp(dir + "/step.f32")),
          query = make_bytes(slurp(dir + "/query.f32"));
    t = best_of(3, [&] { run(bi_q8_topk, {codes, make_int(128), mean, step, query, make_int(10)}); });
    std::printf("q8_topk %.4f\n", t);

    Value h = make_bytes(slurp(dir + "/hessian.f32"));
    // Timed once, so unlike the rows above this figure has no faster run to fall back on.
    t = best_of(1, [&] { run(bi_gptq_prep, {h, make_int(2048), make_int(128), make_real(0.01)}); });
    std::printf("gptq_prep %.4f\n", t);
    return 0;
}
