// The cost of one call on a small tensor on the card, measured as the host
// sees it: the stand-in driver records launches without running them, so
// the figure is the argument checks, the pool, the launch and the result
// tensor. 200,000 calls each of tensor_exp, t + u and tensor_get on [8, 8]
// tensors, from a script (exp, +) and through the dispatcher (all three),
// beside PyTorch on the CPU doing torch.exp, + and indexing on 8 x 8
// tensors in a Python loop.
//   bench_gpu_calls [runs]     the figures and the ratios
//   bench_gpu_calls --child    one run in this process; prints seconds a call
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/peer_run.h"
#include "core/vm/vm.h"
#include "tensor/tensor_builtins.h"

#ifndef FAKE_CUDA_DIR
// The parent process times no calls itself: for each run it starts this same program again with
// --child, then the script, then Python, and reads seconds per call from what each prints. The
// child builds two tensors on the card, times three loops and prints three numbers in the order
// the parent scans them. The parent gathers the figures per operation and prints medians in
// microseconds. Only the child's figures are required; a run whose script or Python output does
// not parse adds nothing to those columns.
#define FAKE_CUDA_DIR ""
#define FAKE_NVRTC_DIR ""
#define VELTH_EXE ""
#endif

using namespace ovex::userland::velth;

namespace {

using bench::Clock;
using bench::median;
using bench::quote;
using bench::run_text;
using bench::seconds_since;

// The Python text in main has its own n = 200000 and the printed heading spells the count out, so
// both must change with this.
constexpr int calls = 200000;


// Passed as the CPU version of tensor_get: if the dispatcher falls back to it, err is set and the
// child ends with code 1 rather than report a CPU time.
Value never_cpu(Vm&, std::vector<Value>&, std::string& err) {
    err = "ran on the CPU";
    return Value{};
}

int child() {
    Vm vm;
    std::string err;
    std::vector<float> values(64);
    for (int i = 0; i < 64; ++i) values[size_t(i)] = float(i) / 64;
    Value t = tensor_to_gpu(tensor_value({8, 8}, std::vector<float>(values)), err);
    Value u = tensor_to_gpu(tensor_value({8, 8}, std::vector<float>(values)), err);
    if (!err.empty()) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    auto time = [&](auto&& body) {
        auto t0 = Clock::now();
        for (int i = 0; i < calls; ++i) body(i);
        return seconds_since(t0) / calls;
    };
    std::vector<Value> args{t};
    double exp_s = time([&](int) {
        // The arguments are copied afresh for each call, so the copy is part of the measured time.
        std::vector<Value> a = args;
        Value r = dispatch_tensor_builtin("tensor_exp", bi_tensor_exp, vm, a, err);
    });
    double add_s = time([&](int) {
        Value r;
        tensor_arith('+', t, u, r, err);
    });
    double get_s = time([&](int i) {
        // The low three bits of i pick one index and the next three the other: i = 13 gives 5 and
        // 1, so 64 calls in a row visit all 64 elements.
        std::vector<Value> a{t, make_int(i & 7), make_int((i >> 3) & 7)};
        Value r = dispatch_tensor_builtin("tensor_get", never_cpu, vm, a, err);
    });
    // Errors are looked at once, after the loops, which keeps the check out of the timed calls.
    if (!err.empty()) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    std::printf("%.9f %.9f %.9f\n", exp_s, add_s, get_s);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return child();
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string env = "env -u FAKE_CUDA_LOG FAKE_CUDA_NO_RUN=1 LD_LIBRARY_PATH=" +
                      quote(std::string(FAKE_CUDA_DIR) + ":" + FAKE_NVRTC_DIR);
    // The parent's pid is spelled out because /proc/self would name whichever process opens the
    // path, such as env.
    std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
    std::string script = "/tmp/velth-gpu-calls-" + std::to_string(::getpid()) + ".vl";
    if (FILE* f = std::fopen(script.c_str(), "w")) {
        // The four %d are two loop counts, then two divisors: 400,000 microseconds over 200,000
        // calls comes to 0.000002 seconds a call.
        std::fprintf(f,
                     "let t = tensor_gpu(tensor_uniform([8, 8], 0, 1, 1))\n"
                     "let u = tensor_gpu(tensor_uniform([8, 8], 0, 1, 2))\n"
                     "let t0 = time_us()\n"
                     "let i = 0\n"
                     "while i < %d {\n  tensor_exp(t)\n  i = i + 1\n}\n"
                     "let t1 = time_us()\n"
                     "i = 0\n"
                     "while i < %d {\n  t + u\n  i = i + 1\n}\n"
                     "let t2 = time_us()\n"
                     "print((t1 - t0) / 1000000.0 / %d, (t2 - t1) / 1000000.0 / %d)\n",
                     calls, calls, calls, calls);
        std::fclose(f);
    }
    const char* python =
        "import time, torch\n"
        "torch.set_num_threads(1)\n"
        "t = torch.rand(8, 8); u = torch.rand(8, 8)\n"
        "n = 200000\n"
        "a = time.perf_counter()\n"
        "for i in range(n): torch.exp(t)\n"
        "b = time.perf_counter()\n"
        "for i in range(n): t + u\n"
        "c = time.perf_counter()\n"
        "for i in range(n): t[i & 7, (i >> 3) & 7]\n"
        "d = time.perf_counter()\n"
        "print((b - a) / n, (c - b) / n, (d - c) / n)\n";
    std::vector<double> ours[3], script_s[2], torch_s[3];
    for (int r = 0; r < runs; ++r) {
        double e = 0, a = 0, g = 0;
        if (std::sscanf(run_text(env + " " + quote(self) + " --child").c_str(), "%lf %lf %lf", &e, &a, &g) != 3) {
            std::fprintf(stderr, "the calls did not run under the stand-in driver\n");
            return 1;
        }
        ours[0].push_back(e);
        ours[1].push_back(a);
        ours[2].push_back(g);
        if (std::sscanf(run_text(env + " " + quote(VELTH_EXE) + " " + quote(script)).c_str(), "%lf %lf", &e, &a) == 2) {
            script_s[0].push_back(e);
            script_s[1].push_back(a);
        }
        if (std::sscanf(run_text("/usr/bin/python3 -c " + quote(python)).c_str(), "%lf %lf %lf", &e, &a, &g) == 3) {
            torch_s[0].push_back(e);
            torch_s[1].push_back(a);
            torch_s[2].push_back(g);
        }
    }
    std::remove(script.c_str());
    const char* names[] = {"tensor_exp(t)", "t + u", "tensor_get(t, i, j)"};
    std::printf("200,000 calls each on [8, 8] tensors, medians of %d runs, microseconds a call\n", runs);
    for (int k = 0; k < 3; ++k) {
        double ours_us = median(ours[k]) * 1e6;
        std::printf("%-20s dispatcher %.3f", names[k], ours_us);
        // The script times only the first two operations, so script_s has no entry for k = 2.
        if (k < 2 && !script_s[k].empty()) std::printf("  script %.3f", median(script_s[k]) * 1e6);
        if (!torch_s[k].empty()) {
            double t = median(torch_s[k]) * 1e6;
            std::printf("  PyTorch %.3f  ratio (dispatcher / PyTorch) %.2fx", t, ours_us / t);
            if (k < 2 && !script_s[k].empty()) std::printf(", (script / PyTorch) %.2fx", median(script_s[k]) * 1e6 / t);
        } else {
            std::printf("  PyTorch: not found (/usr/bin/python3 with torch)");
        }
        std::printf("\n");
    }
    return 0;
}
