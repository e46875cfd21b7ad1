// Changed 1280x800 pictures per second through the desktop's capture. A
// window of ours covers the screen and a thread keeps changing a band of its
// rows, so that the screen always has something new when capture looks.
//   bench_desktop              our figure
//   bench_desktop --peer R     beside a peer's R pictures per second
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>

#include "hal/native_desktop.h"
#include "hal/probe_window.h"
#include "vistarune/desktop/desktop.h"
#include "vistarune/desktop/mem_desktop.h"

using namespace ovex::vistarune;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int32_t kW = 1280, kH = 800, kBand = 40;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
    double peer = 0;
    if (argc == 3 && std::strcmp(argv[1], "--peer") == 0) peer = std::atof(argv[2]);

    std::string error;
    std::unique_ptr<Desktop> d;
    std::unique_ptr<ovex::hal::desk::ProbeWindow> probe;
    MemDesktop* mem = nullptr;
    const char* what = "GDI capture";
    if (ovex::hal::desk::available()) {
        d = make_win_desktop(error);
        if (!d) {
            std::printf("no desktop: %s\n", error.c_str());
            return 1;
        }
        probe = ovex::hal::desk::ProbeWindow::open(0, 0, kW, kH, std::vector<uint32_t>(kW * kH, 0xFF202020u), error);
        if (!probe) {
            std::printf("no window: %s\n", error.c_str());
            return 1;
        }
    } else {
        auto m = std::make_unique<MemDesktop>(std::vector<Monitor>{{"Screen", 0, 0, kW, kH, true, 1.0}});
        mem = m.get();
        d = std::move(m);
        what = "in-memory capture (this system has no desktop of its own)";
    }
    const auto mons = d->monitors();
    std::atomic<bool> stop{false};
    std::atomic<int> turns{0};
    std::thread painter([&] {
        for (int i = 0; !stop; ++i) {
            const int32_t top = (i * kBand) % kH;
            const uint32_t colour = 0xFF000000u | (static_cast<uint32_t>(i) * 2654435761u & 0xFFFFFFu);
            if (probe) probe->fill(0, top, kW, top + kBand, colour);
            else mem->paint(0, {0, top, kW, top + kBand}, colour);
            ++turns;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    Image img;
    // Where duplication cannot be opened (under Wine), each paced try to open
    // it stalls a capture for a while; measure once the pace has slowed to
    // one try in 8 s or more, as in any longer run.
    const auto warm = Clock::now();
    while (probe && seconds_since(warm) < 9.0) d->capture(0, img, 50, error);
    int pictures = 0;
    const auto start = Clock::now();
    while (seconds_since(start) < 5.0)
        if (d->capture(0, img, 50, error) == CaptureResult::picture) ++pictures;
    const double rate = pictures / seconds_since(start);
    stop = true;
    painter.join();
    std::printf("desktop: %s of %dx%d, %d changes drawn: %.1f changed pictures/s\n", what, mons[0].width,
                mons[0].height, turns.load(), rate);
    if (peer > 0) std::printf("desktop: xwd -root %.1f pictures/s; ratio %.2fx\n", peer, rate / peer);
    return 0;
}
