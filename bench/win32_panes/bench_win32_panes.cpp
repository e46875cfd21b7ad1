// 600 windowed frames of a 1280 x 720 pane whose driver moves a 64 x 64
// square, on the Windows build: the mean frame period against 16.667 ms,
// and the time per frame spent presenting against a bare program making
// the same SetDIBitsToDevice calls (its figure comes in as --peer <ms>).
// run.sh runs both under Wine on a virtual X display.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../common/moving_square.h"
#include "core/vm/vm.h"
#include "hal/pane_window.h"
#include "ui/panes/win32_display.h"

using namespace ovex::userland::velth;
using bench_panes::MovingSquare;
using bench_panes::now_ms;

namespace {

constexpr int kW = 1280, kH = 720, kFrames = 600;
constexpr double kPeriodMs = 16.667;

}  // namespace

int main(int argc, char** argv) {
    double peer_ms = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--peer") == 0) peer_ms = std::atof(argv[i + 1]);
    Win32Display* display = Win32Display::instance();
    if (!display) {
        std::printf("skipped: this build shows no system windows\n");
        return 0;
    }
    // Once with the high-resolution timer, once with the ordinary one that
    // stands in where the system refuses it.
    for (bool ordinary : {false, true}) {
        ovex::hal::panewin::skip_high_resolution_timer(ordinary);
        Vm vm;
        auto square = std::make_shared<MovingSquare>();
        register_driver_pane(vm, "bench", kW, kH, square);
        RunPanesOptions opts;
        opts.frames = kFrames;
        std::string err;
        auto before = ovex::hal::panewin::present_stats();
        if (!display->run_panes(vm, opts, err)) {
            std::fprintf(stderr, "run_panes failed: %s\n", err.c_str());
            return 1;
        }
        auto after = ovex::hal::panewin::present_stats();
        // The first frames open and show the window; pacing is measured after them.
        std::vector<double> periods;
        for (size_t i = 11; i < square->starts.size(); ++i)
            periods.push_back(square->starts[i] - square->starts[i - 1]);
        double mean = 0;
        for (double p : periods) mean += p;
        mean /= static_cast<double>(std::max<size_t>(periods.size(), 1));
        uint64_t calls = after.calls - before.calls;
        double present_ms = calls ? static_cast<double>(after.ns - before.ns) / 1e6 / calls : 0.0;
        std::printf("%s:\n", ovex::hal::panewin::frame_wait_kind().c_str());
        std::printf("  frame period: mean %.3f ms (%.4f of 16.667, goal <= 1.02) over %zu frames\n",
                    mean, mean / kPeriodMs, periods.size());
        if (peer_ms > 0)
            std::printf("  present per frame: %.4f ms, bare SetDIBitsToDevice program %.4f ms, "
                        "%.3fx (goal <= 1.1)\n",
                        present_ms, peer_ms, present_ms / peer_ms);
        else
            std::printf("  present per frame: %.4f ms (%llu presents)\n", present_ms,
                        static_cast<unsigned long long>(calls));
    }
    return 0;
}
