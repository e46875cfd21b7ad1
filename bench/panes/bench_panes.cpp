// 600 headless frames of a 1920 x 1080 pane whose driver moves a 64 x 64
// square: the frame period against 16.667 ms (mean and p99), and the loop's
// CPU time per frame over a bare monotonic-sleep loop with the same pacing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "../common/moving_square.h"
#include "core/vm/vm.h"
#include "hal/clock.h"
#include "hal/env.h"
#include "ui/panes/memory_display.h"

using namespace ovex::userland::velth;
using bench_panes::MovingSquare;
using bench_panes::now_ms;

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 600;
constexpr double kPeriodMs = 16.667;

double cpu_ms() {
    return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

}  // namespace

int main() {
    ovex::hal::set_env("VELTH_VIDEO", "dummy");
    Vm vm;
    auto square = std::make_shared<MovingSquare>();
    register_driver_pane(vm, "bench", kW, kH, square);
    MemoryDisplay display;
    RunPanesOptions opts;
    opts.frames = kFrames;
    std::string err;
    double c0 = cpu_ms();
    if (!display.run_panes(vm, opts, err)) {
        std::fprintf(stderr, "run_panes failed: %s\n", err.c_str());
        return 1;
    }
    double loop_cpu = (cpu_ms() - c0) / kFrames;

    std::vector<double> periods;
    for (size_t i = 1; i < square->starts.size(); ++i)
        periods.push_back(square->starts[i] - square->starts[i - 1]);
    double mean = 0;
    for (double p : periods) mean += p;
    mean /= static_cast<double>(periods.size());
    std::sort(periods.begin(), periods.end());
    double p99 = periods[periods.size() * 99 / 100];

    // The bare loop: sleep to the same deadlines and do nothing else.
    c0 = cpu_ms();
    double next = now_ms();
    for (int i = 0; i < kFrames; ++i) {
        next += kPeriodMs;
        double left = next - now_ms();
        if (left > 0) ovex::hal::sleep_us(static_cast<uint64_t>(left * 1000.0));
    }
    double bare_cpu = (cpu_ms() - c0) / kFrames;

    std::printf(
        "frame period: mean %.3f ms (%.4f of 16.667, goal <= 1.01), p99 %.3f ms (%.3f, "
        "goal <= 1.2)\n",
        mean, mean / kPeriodMs, p99, p99 / kPeriodMs);
    std::printf("CPU per frame: loop %.3f ms, bare sleep loop %.3f ms, %.3f ms more (goal < 0.3)\n",
                loop_cpu, bare_cpu, loop_cpu - bare_cpu);
    return 0;
}
