// The GPU backend's start (loading the driver and the compiler, resolving
// their entry points, compiling the kernel text, loading the module) under
// the stand-in driver with the toolkit's own compiler library, beside the
// toolkit's offline compiler turning the same text into PTX.
//   bench_gpu_start [runs]      the figures and their ratio
//   bench_gpu_start --child     one start in this process; prints seconds
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/peer_run.h"
#include "tensor/gpu/gpu_context.h"

#ifndef FAKE_CUDA_DIR
#define FAKE_CUDA_DIR ""
#endif

using namespace ovex::userland::velth;

using bench::Clock;
using bench::median;
using bench::quote;
using bench::run_text;
using bench::seconds_since;

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
        std::string err;
        auto t0 = Clock::now();
        bool ok = ensure_gpu(err);
        double s = seconds_since(t0);
        if (!ok) {
            std::fprintf(stderr, "%s\n", err.c_str());
            return 1;
        }
        std::printf("%.6f\n", s);
        return 0;
    }
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const char* home = std::getenv("CUDA_HOME");
    std::string toolkit = home && *home ? home : "/usr/local/cuda";
    std::string dump = "/tmp/velth-gpu-start-" + std::to_string(::getpid()) + ".cu";
    std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
    std::string env = "env FAKE_CUDA_CC=8.6 VELTH_CUDA_DUMP=" + quote(dump) + " LD_LIBRARY_PATH=" +
                      quote(std::string(FAKE_CUDA_DIR) + ":" + toolkit + "/lib64");

    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
        std::string out = run_text(env + " " + quote(self) + " --child");
        if (out.empty()) {
            std::fprintf(stderr, "the backend did not start under the stand-in driver\n");
            return 1;
        }
        ours.push_back(std::atof(out.c_str()));
    }
    std::string nvcc = quote(toolkit + "/bin/nvcc") + " -ptx -arch=compute_86 -o /dev/null " + quote(dump);
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        if (std::system(nvcc.c_str()) != 0) {
            std::fprintf(stderr, "nvcc failed: %s\n", nvcc.c_str());
            return 1;
        }
        theirs.push_back(seconds_since(t0));
    }
    std::remove(dump.c_str());
    std::printf("backend start (load, resolve, compile, load module): best %.3f s, median %.3f s over %d runs\n",
                *std::min_element(ours.begin(), ours.end()), median(ours), runs);
    std::printf("nvcc -ptx -arch=compute_86 of the same text:          best %.3f s, median %.3f s over %d runs\n",
                *std::min_element(theirs.begin(), theirs.end()), median(theirs), runs);
    std::printf("ratio (ours / nvcc, medians): %.2fx\n", median(ours) / median(theirs));
    return 0;
}
