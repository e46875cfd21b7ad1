// Speed of the common tensor operations on a [4096, 4096] float32 matrix:
// best milliseconds per operation. run.sh gives the numpy figures of the
// same operations for the ratio column.
// Usage: bench_tensor_ops                    our figures
//        bench_tensor_ops --peer A B C D E F rows with the peer's ms and ratios
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../common/best_time.h"
#include "core/vm/vm.h"
#include "tensor/tensor_builtins.h"

using namespace ovex::userland::velth;

int main(int argc, char** argv) {
    const int64_t n = 4096;
    Vm vm;
    register_tensor_builtins(vm);
    std::string err;
    std::vector<Value> mk = {make_list({make_int(n), make_int(n)}), make_real(-2), make_real(2), make_int(1)};
    Value t = bi_tensor_uniform(vm, mk, err);
    mk[3] = make_int(2);
    Value u = bi_tensor_uniform(vm, mk, err);
    Value two = make_int(2);
    struct Op {
        const char* name;
        std::function<void()> run;
    };
    Value sink;
    std::vector<Op> ops = {
        {"t + u", [&] { tensor_arith('+', t, u, sink, err); }},
        {"t * 2", [&] { tensor_arith('*', t, two, sink, err); }},
        {"tensor_exp", [&] { std::vector<Value> a = {t}; sink = bi_tensor_exp(vm, a, err); }},
        {"tensor_gelu", [&] { std::vector<Value> a = {t}; sink = bi_tensor_gelu(vm, a, err); }},
        {"tensor_softmax", [&] { std::vector<Value> a = {t}; sink = bi_tensor_softmax(vm, a, err); }},
        {"tensor_sum(t, 1)", [&] { std::vector<Value> a = {t, make_int(1)}; sink = bi_tensor_sum(vm, a, err); }},
    };
    bool peer = argc > 1 && std::strcmp(argv[1], "--peer") == 0;
    if (peer && argc != 2 + int(ops.size())) {
        std::fprintf(stderr, "--peer wants %zu figures\n", ops.size());
        return 2;
    }
    double log_sum = 0;
    std::printf("%-18s %10s%s\n", "operation", "ms", peer ? "   numpy ms   ratio" : "");
    for (size_t i = 0; i < ops.size(); ++i) {
        double ms = bench::best_seconds(ops[i].run, 2.0, 20) * 1e3;
        if (!err.empty()) {
            std::fprintf(stderr, "%s: %s\n", ops[i].name, err.c_str());
            return 1;
        }
        if (peer) {
            double p = std::atof(argv[2 + i]);
            std::printf("%-18s %10.2f %11.2f %7.2fx\n", ops[i].name, ms, p, ms / p);
            log_sum += std::log(ms / p);
        } else {
            std::printf("%-18s %10.2f\n", ops[i].name, ms);
        }
    }
    if (peer) std::printf("geometric mean of the ratios: %.2fx (below 1 is faster than numpy)\n",
                          std::exp(log_sum / double(ops.size())));
    return 0;
}
