// token_count over the text file, called as scripts call it, after one
// warm-up call (which also builds the vocabulary): "ms count", the best of
// RUNS runs.
//   bench_tokens TEXT
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/vm/vm.h"
#include "learn/tokenizer/tokenizer_builtins.h"

using namespace ovex::userland::velth;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_tokens TEXT\n");
        return 2;
    }
    std::ifstream tf(argv[1], std::ios::binary);
    std::stringstream ts;
    ts << tf.rdbuf();
    const Value text = make_string(ts.str());
    const char* r = std::getenv("RUNS");
    const int runs = r ? std::atoi(r) : 3;
    Vm vm;
    register_tokenizer_builtins(vm);
    NativeFn count_fn = vm.get_global("token_count")->native_obj()->fn;
    std::string err;
    std::vector<Value> args{text};
    Value out = count_fn(vm, args, err);
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        out = count_fn(vm, args, err);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    if (!err.empty()) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    std::printf("%.1f %lld\n", best, static_cast<long long>(out.as_int()));
    return 0;
}
