// The browser HTML of a 2,000-row, 6-column table with badges, per render,
// beside a python3 function writing the same markup with html.escape (run
// in the same go, its markup compared with ours); and a page of 50 icons.
// Usage: bench_widget_html [path of peer.py]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/families.h"
#include "cli/host_files.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"
#include "ui/icons/icon_names.h"
#include "ui/painters/paint_icon.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/web/widget_html.h"

using namespace ovex::userland::velth;

namespace {

constexpr int kRounds = 5, kRuns = 20;
const char* const kIconNames[] = {"check", "play", "stop", "search", "gear", "user", "mail", "trash", "copy", "sun"};

const char* kScript = R"(
let states = ["up", "down", "idle"]
let rows = []
for i in range(2000) {
  push(rows, {"id": i, "name": "item " + str(i), "host": "h" + str(i % 37) + ".example & co", "state": states[i % 3], "size": (i * 7919) % 100000, "owner": "<team " + str(i % 5) + ">"})
}
let names = ["check", "play", "stop", "search", "gear", "user", "mail", "trash", "copy", "sun"]
let icons = []
for i in range(50) {
  push(icons, ui.icon(names[i % 10], {"size": 20, "color": "#3080f0"}))
}
let pane = ui.pane({"view": fn() { return ui.text("x") }})
[pane, ui.table(rows, {"columns": "id,name:Name,host:Host,state:State:badge,size:Size:right,owner:Owner", "badges": {"up": "ok", "down": "bad", "idle": "warn"}}), ui.column(icons)]
)";

// The best of `runs` renders (the machine is shared; the best is the least
// disturbed) into one buffer, kept between them as a
// server keeps its page buffer, so the allocator is not what is timed.
double best_ms(FacePane& pane, const Value& w, int runs, std::string& out) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        std::string err;
        out.clear();
        const auto t0 = std::chrono::steady_clock::now();
        if (!render_widget_html(pane, w, out, err, 0)) {
            std::fprintf(stderr, "bench_widget_html: %s\n", err.c_str());
            return -1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return *std::min_element(times.begin(), times.end());
}

// One round of the python3 peer: the best of its renders in milliseconds,
// its markup written to `markup` when that is not empty; 0 when it failed.
double peer_round(const std::string& peer, const std::string& markup, std::string& error) {
    std::string line;
    if (FILE* p = ::popen(("python3 " + peer + " " + std::to_string(kRuns) + " " + markup + " 2>&1").c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) line += buf;
        ::pclose(p);
    }
    const double ms = std::atof(line.c_str());
    if (!(ms > 0)) error = line;
    return ms > 0 ? ms : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Vm vm;
    velth_cli::register_program_builtins(vm);
    vm.files = &velth_cli::host_files();
    auto compiled = compile(kScript, "<widget_html>", true);
    if (!compiled.errors.empty() || !compiled.fn) {
        std::fprintf(stderr, "bench_widget_html: the script does not compile\n");
        return 1;
    }
    auto run = vm.run(compiled);
    const auto& parts = run.value.as_list();
    auto pane = run.ok && parts.size() == 3 ? face_pane_of(vm, parts[0]) : nullptr;
    if (!pane) {
        std::fprintf(stderr, "bench_widget_html: no pane: %s\n", run.error.c_str());
        return 1;
    }
    pane->vm = &vm;
    pane->web = true;

    // Rounds of ours and the peer's in turn, so a busy spell of the
    // shared machine falls on both; the best of each side counts.
    const std::string peer = argc > 1 ? argv[1] : std::string("bench/widget_html/peer.py");
    const std::string markup = "/tmp/bench_widget_html_peer_" + std::to_string(::getpid()) + ".html";
    std::string table, icons;
    double table_ms = 1e9, peer_ms = 1e9;
    std::string peer_error;
    for (int round = 0; round < kRounds; ++round) {
        table_ms = std::min(table_ms, best_ms(*pane, parts[1], kRuns, table));
        const double t = peer_round(peer, round == 0 ? markup : std::string(), peer_error);
        if (t > 0) peer_ms = std::min(peer_ms, t);
        if (table_ms < 0) return 1;
    }
    const double icons_ms = best_ms(*pane, parts[2], kRuns, icons);
    if (icons_ms < 0) return 1;
    std::printf("widget_html: table of 2000 rows x 6 columns with badges: %.3f ms per render (%zu bytes)\n", table_ms,
                table.size());
    std::printf("widget_html: page of 50 icons: %.3f ms per render (goal: under 2 ms)\n", icons_ms);
    // The floor under the icons: painting them alone, without the picture.
    std::vector<double> paint;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < 50; ++k) {
            painters::IconPixels pixels(40 * 40, 0);
            painters::paint_icon(pixels, 40, 40, 20, 20, icon_id(kIconNames[k % 10]), 40, 0xFFFFFFFFu);
        }
        paint.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("widget_html: of which painting the 50 icons alone: %.3f ms\n",
                *std::min_element(paint.begin(), paint.end()));
    if (!(peer_ms < 1e9)) {
        std::printf("widget_html: no python3 peer (%s); our side only\n", peer_error.c_str());
        return 0;
    }
    std::ifstream in(markup, std::ios::binary);
    std::stringstream theirs;
    theirs << in.rdbuf();
    std::remove(markup.c_str());
    const bool same = theirs.str() == table;
    std::printf("widget_html: python3 with html.escape: %.3f ms per render; the markup is %s\n", peer_ms,
                same ? "the same" : "DIFFERENT");
    std::printf("widget_html: ratio (python3 / ours): %.1fx faster (goal: at least 20x)\n", peer_ms / table_ms);
    return same ? 0 : 1;
}
