// 600 headless frames of a 1920 x 1080 pane whose driver moves a 64 x 64
// square: the frame period against 16.667 ms (mean and p99), and the loop's
// CPU time per frame over a bare monotonic-sleep loop with the same pacing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "core/vm/vm.h"
#include "hal/clock.h"
#include "hal/env.h"
#include "ui/panes/memory_display.h"

using namespace ovex::userland::velth;

namespace {

constexpr int kW = 1920, kH = 1080, kSide = 64, kFrames = 600;
constexpr double kPeriodMs = 16.667;

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class MovingSquare final : public PaneDriver {
  public:
    std::vector<double> starts;
    int x = 0, px = 0;
    int x0 = 0, x1 = 0;
    bool draw(Vm&, std::vector<uint32_t>& pixels, int w, int h, std::string&) override {
        starts.push_back(now_ms());
        int y = (h - kSide) / 2;
        for (int r = y; r < y + kSide; ++r) {
            std::fill_n(pixels.begin() + r * w + px, kSide, 0xFF000000u);
            std::fill_n(pixels.begin() + r * w + x, kSide, 0xFFFFFFFFu);
        }
        x0 = std::min(px, x), x1 = std::max(px, x) + kSide;
        px = x;
        x = (x + 7) % (w - kSide);
        return true;
    }
    bool handle_event(Vm&, const Value&, std::string&) override { return true; }
    bool has_changes() override { return true; }
    void dirty_rect(int, int h, int& a, int& b, int& c, int& d) override {
        a = x0, b = (h - kSide) / 2, c = x1, d = b + kSide;
    }
    void invalidate() override {}
    bool show_notice(const std::string&) override { return false; }
};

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
