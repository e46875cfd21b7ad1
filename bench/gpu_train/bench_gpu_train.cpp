// The host's cost of one training step with every tensor on the card: the
// two-layer transformer script of the tests (width 64, 4 heads, T 16,
// batch 2) under tensor_device("gpu"), against the stand-in driver with its
// kernels switched off, so the figure is what the program itself spends a
// step (argument checks, the pool, launches, result tensors, the script).
// Beside it, the same step in PyTorch on the CPU (one thread; at this size
// both are ruled by the cost of each operation, not by arithmetic).
//   bench_gpu_train [runs]   medians over runs of each run's median step
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../common/peer_run.h"

#ifndef FAKE_CUDA_DIR
#define FAKE_CUDA_DIR ""
#define FAKE_NVRTC_DIR ""
#define VELTH_EXE ""
#define VELTH_SOURCE ""
#endif

namespace {

using bench::median;
using bench::quote;
using bench::run_text;

constexpr int steps = 40;
const char* const config = "{layers: 2, width: 64, heads: 4, T: 16, batch: 2, vocab: 64, steps: 40, lr: 3e-3}";
const char* const peer_config =
    "{\"layers\": 2, \"width\": 64, \"heads\": 4, \"T\": 16, \"batch\": 2, \"vocab\": 64, \"lr\": 3e-3, "
    "\"threads\": 1}";

// Milliseconds of each step after the first, from the script's lines.
std::vector<double> step_ms(const std::string& out) {
    std::vector<double> ms;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word, loss;
        int step = 0;
        double us = 0;
        if (words >> word >> step >> loss >> us && word == "step" && step > 0) ms.push_back(us / 1e3);
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string source = std::string(VELTH_SOURCE) + "/tests/data/tensor/transformer.vl";
    std::ifstream f(source);
    std::string body((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (body.empty()) {
        std::fprintf(stderr, "no training script at %s\n", source.c_str());
        return 1;
    }
    std::string script = "/tmp/velth-gpu-train-" + std::to_string(::getpid()) + ".vl";
    std::ofstream(script) << "let cfg = " << config << "\ntensor_device(\"gpu\")\n"
                          << body << "print(\"fallbacks\", tensor_gpu_info().fallbacks)\n";
    std::string env = "env -u FAKE_CUDA_LOG -u VELTH_GPU_PROFILE FAKE_CUDA_NO_RUN=1 LD_LIBRARY_PATH=" +
                      quote(std::string(FAKE_CUDA_DIR) + ":" + FAKE_NVRTC_DIR);
    std::string port = std::string(VELTH_SOURCE) + "/tests/data/tensor/transformer_port.py";
    std::vector<double> ours, ours_best, torch_best;
    for (int r = 0; r < runs; ++r) {
        std::string out = run_text(env + " " + quote(VELTH_EXE) + " " + quote(script));
        std::vector<double> ms = step_ms(out);
        if (int(ms.size()) != steps - 1 || out.find("fallbacks {}") == std::string::npos) {
            std::fprintf(stderr, "the step did not run wholly on the stand-in card:\n%s\n", out.c_str());
            std::remove(script.c_str());
            return 1;
        }
        ours.push_back(median(ms));
        ours_best.push_back(*std::min_element(ms.begin(), ms.end()));
        double t = 0;
        std::string peer = run_text("OMP_NUM_THREADS=1 /usr/bin/python3 " + quote(port) + " " + quote(peer_config) +
                                    " time 20 2>/dev/null");
        if (std::sscanf(peer.c_str(), "%lf", &t) == 1) torch_best.push_back(t);
    }
    std::remove(script.c_str());
    double med = median(ours), best = median(ours_best);
    std::printf("one training step, 2 layers, width 64, 4 heads, T 16, batch 2, medians of %d runs\n", runs);
    std::printf("velth on the card (kernels off): median step %.3f ms, best step %.3f ms\n", med, best);
    if (torch_best.empty()) {
        std::printf("PyTorch: not found (/usr/bin/python3 with torch)\n");
        return 0;
    }
    double t = median(torch_best);
    std::printf("PyTorch CPU, 1 thread: best step %.3f ms\n", t);
    std::printf("ratio (velth best / PyTorch best) %.2fx, (velth median / PyTorch best) %.2fx\n", best / t, med / t);
    return 0;
}
