// Speed of training: a 1024 x 1024 x 1024 tensor_matmul, and one training
// step of a 4-layer transformer (width 256, T 128, batch 16) run by the
// training script. run.sh gives the peers' figures (numpy's float32 matmul
// and the same step in PyTorch, both on as many threads as our pool).
// Usage: bench_tensor_train SCRIPT LANES                      our figures
//        bench_tensor_train SCRIPT LANES --peer MATMUL_MS STEP_MS
// LANES caps the pool's threads (0: all), to meet the peers on equal terms.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../common/best_time.h"
#include "cli/families.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"
#include "tensor/tensor_builtins.h"

using namespace ovex::userland::velth;

namespace {

// Best microseconds of a step after the first, from the script's own lines.
double best_step_ms(const std::string& path, int steps) {
    std::ifstream f(path);
    std::string body((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (body.empty()) return -1;
    std::string source = "let cfg = {layers: 4, width: 256, heads: 4, T: 128, batch: 16, vocab: 64, steps: " +
                         std::to_string(steps) + ", lr: 1e-3}\n" + body;
    Vm vm;
    velth_cli::register_program_builtins(vm);
    std::vector<std::string> lines;
    vm.capture_list = &lines;
    auto compiled = compile(source, path, false);
    if (!compiled.errors.empty() || !compiled.fn) return -1;
    auto result = vm.run(compiled);
    if (!result.ok) {
        std::fprintf(stderr, "%s\n", result.error.c_str());
        return -1;
    }
    double best = 1e30;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        std::string word;
        int step;
        double loss, us;
        if (in >> word >> step >> loss >> us) best = std::min(best, us / 1e3);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_tensor_train SCRIPT LANES [--peer MATMUL_MS STEP_MS]\n");
        return 2;
    }
    bool peer = argc == 6 && std::strcmp(argv[3], "--peer") == 0;
    set_tensor_pool_lanes_for_test(unsigned(std::atoi(argv[2])));
    Vm vm;
    register_tensor_builtins(vm);
    std::string err;
    std::vector<Value> mk = {make_list({make_int(1024), make_int(1024)}), make_real(-1), make_real(1), make_int(1)};
    Value a = bi_tensor_uniform(vm, mk, err);
    mk[3] = make_int(2);
    Value b = bi_tensor_uniform(vm, mk, err);
    Value sink;
    double mm = bench::best_seconds(
                    [&] {
                        std::vector<Value> args = {a, b};
                        sink = bi_tensor_matmul(vm, args, err);
                    },
                    3.0, 30) *
                1e3;
    double step = best_step_ms(argv[1], 6);
    if (step < 0) {
        std::fprintf(stderr, "the training script did not run\n");
        return 1;
    }
    std::printf("%-36s %10s%s\n", "operation", "ms", peer ? "    peer ms   ratio" : "");
    struct Row {
        const char* name;
        double ms;
    } rows[] = {{"tensor_matmul 1024^3 (numpy)", mm}, {"training step, 4 layers (PyTorch)", step}};
    double log_sum = 0;
    for (int i = 0; i < 2; ++i) {
        if (peer) {
            double p = std::atof(argv[4 + i]);
            std::printf("%-36s %10.2f %10.2f %7.2fx\n", rows[i].name, rows[i].ms, p, rows[i].ms / p);
            log_sum += std::log(rows[i].ms / p);
        } else {
            std::printf("%-36s %10.2f\n", rows[i].name, rows[i].ms);
        }
    }
    if (peer) std::printf("geometric mean of the ratios: %.2fx (below 1 is faster than the peer)\n", std::exp(log_sum / 2));
    return 0;
}
