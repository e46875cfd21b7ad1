// A ui.pane whose view rebuilds 1,000 rows (a text, a badge and a button
// each) on every one of 300 headless frames: the mean and p99 frame time of
// the whole frame (view, widget trees, reload, layout and render).
// Usage: bench_ui_frame                      our times
//        bench_ui_frame --peer MEAN_MS P99_MS our times beside the peer's
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/families.h"
#include "cli/host_files.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"
#include "ui/pane_ui/face_pane.h"

using namespace ovex::userland::velth;

namespace {

constexpr int kFrames = 300, kW = 1280, kH = 800;

const char* kView = R"(
let frame = [0]
ui.pane({"title": "rows", "width": 1280, "height": 800, "view": fn() {
  frame[0] = frame[0] + 1
  let rows = []
  for i in range(1000) {
    push(rows, ui.row([ui.text("Row " + str(i) + " of frame " + str(frame[0])), ui.badge(str(i % 7)), ui.button("Open", fn() { 1 })]))
  }
  return ui.column(rows)
}})
)";

}  // namespace

int main(int argc, char** argv) {
    Vm vm;
    velth_cli::register_program_builtins(vm);
    vm.files = &velth_cli::host_files();
    auto compiled = compile(kView, "<ui_frame>", true);
    if (!compiled.errors.empty() || !compiled.fn) {
        std::fprintf(stderr, "bench_ui_frame: the view does not compile\n");
        return 1;
    }
    auto run = vm.run(compiled);
    auto pane = run.ok ? face_pane_of(vm, run.value) : nullptr;
    if (!pane) {
        std::fprintf(stderr, "bench_ui_frame: no pane: %s\n", run.error.c_str());
        return 1;
    }
    std::vector<uint32_t> pixels;
    std::vector<double> times;
    std::string first_error;
    for (int f = 0; f < kFrames + 5; ++f) {
        std::string err;
        const auto t0 = std::chrono::steady_clock::now();
        pane->draw(vm, pixels, kW, kH, err);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (!err.empty() && first_error.empty()) first_error = err;
        if (f >= 5) times.push_back(ms);  // the first frames warm the caches
    }
    if (!first_error.empty()) std::fprintf(stderr, "bench_ui_frame: note: %s\n", first_error.c_str());
    double sum = 0;
    for (double t : times) sum += t;
    const double mean = sum / static_cast<double>(times.size());
    std::sort(times.begin(), times.end());
    const double p99 = times[static_cast<size_t>(0.99 * static_cast<double>(times.size() - 1))];
    std::printf("ui_frame: %d frames of 1000 rows at %dx%d: mean %.2f ms, p99 %.2f ms\n", kFrames, kW, kH, mean, p99);
    if (argc == 4 && std::strcmp(argv[1], "--peer") == 0) {
        const double peer_mean = std::atof(argv[2]), peer_p99 = std::atof(argv[3]);
        std::printf("ui_frame: headless chromium: mean %.2f ms, p99 %.2f ms\n", peer_mean, peer_p99);
        std::printf("ui_frame: ratio (ours / chromium): mean %.2f, p99 %.2f (goal: at most 1.0)\n", mean / peer_mean,
                    p99 / peer_p99);
    }
    return 0;
}
