// A view function building 2,000 widgets (rows of a text, a badge, a button
// and a field) run 500 times, beside python3 building the same nested dicts
// with one function per widget; each side reports its best of three.
//   bench_ui_build            our time, python3's and the ratio
//   bench_ui_build --no-peer  our time only
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/families.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"

using namespace ovex::userland::velth;

namespace {

// The literal 500s in both scripts below repeat kRows and kRuns, so all of them must change
// together. Otherwise the result check in main fails, or the two sides do different work.
constexpr int kRows = 500;  // 4 widgets a row
constexpr int kRuns = 500;

// The last line, n, is the program's value. A view's direct children are its 500 rows, so 500
// views add up to 250,000, which main checks.
const char* kScript = R"(let pressed = fn() { 1 }
let view = fn() {
  let rows = []
  for i in range(500) {
    push(rows, ui.row([ui.text("item " + str(i)), ui.badge("new"), ui.button("Open", pressed), ui.field("f" + str(i))]))
  }
  return ui.column(rows)
}
let n = 0
for k in range(500) {
  n = n + len(view().children)
}
n
)";

// Takes its own best of three and prints "seconds count" on one line, the form main scans for.
const char* kPython = R"(import time
def column(children, opts=None): return {"widget": "column", "opts": opts or {}, "children": children}
def row(children, opts=None): return {"widget": "row", "opts": opts or {}, "children": children}
def text(label, opts=None): return {"widget": "text", "opts": opts or {}, "label": str(label)}
def badge(label, opts=None): return {"widget": "badge", "opts": opts or {}, "label": str(label)}
def button(label, fn, opts=None): return {"widget": "button", "opts": opts or {}, "label": label, "on_click": fn}
def field(id, opts=None): return {"widget": "field", "opts": opts or {}, "id": id}
def pressed(): return 1
def view():
    rows = []
    for i in range(500):
        rows.append(row([text("item " + str(i)), badge("new"), button("Open", pressed), field("f" + str(i))]))
    return column(rows)
best = 1e30
for attempt in range(3):
    t0 = time.perf_counter()
    n = 0
    for k in range(500):
        n += len(view()["children"])
    best = min(best, time.perf_counter() - t0)
print(best, n)
)";

}  // namespace

// Times our side first, then python3. A peer that can't be run or read costs only the ratio and
// still exits with 0, while a failure on our side exits with 1. The flag counts only as the first
// argument.
int main(int argc, char** argv) {
    const bool peer = !(argc > 1 && std::strcmp(argv[1], "--no-peer") == 0);
    Vm vm;
    velth_cli::register_program_builtins(vm);
    // Compiled once, outside the clock, so the timed runs cover execution alone.
    auto compiled = compile(kScript, "ui_build", true);
    if (!compiled.fn || !compiled.errors.empty()) {
        std::printf("compile failed: %s\n", compiled.errors.empty() ? "?" : compiled.errors[0].message.c_str());
        return 1;
    }
    // The best of three runs on each side: the machine is shared.
    double ours = 1e30;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto t0 = std::chrono::steady_clock::now();
        auto result = vm.run(compiled);
        ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        // Checked after the clock has been read, so that a run that stops early or builds too few
        // rows can't pass as a fast one.
        if (!result.ok || result.value.to_int() != kRows * kRuns) {
            std::printf("velth run failed: %s\n", result.error.c_str());
            return 1;
        }
    }
    std::printf("velth: %d views of %d widgets in %.3f s (%.1f us a view)\n", kRuns, kRows * 4, ours,
                ours / kRuns * 1e6);
    if (!peer) return 0;
    // A writable array, because mkstemp puts the real name in place of the X's.
    char path[] = "/tmp/bench_ui_build_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    // Only the name is needed, since the shell's redirection opens the file again.
    close(fd);
    // popen gives one direction only: the pipe carries the program to python3's standard input, so
    // the figures come back through the file.
    const std::string cmd = std::string("/usr/bin/python3 - > ") + path;
    std::FILE* py = popen(cmd.c_str(), "w");
    if (!py) {
        std::printf("python3: not available, no ratio\n");
        return 0;
    }
    std::fputs(kPython, py);
    // pclose ends python3's input and waits for it to exit, so the file is complete before it is
    // read.
    if (pclose(py) != 0) {
        std::printf("python3: failed, no ratio\n");
        unlink(path);
        return 0;
    }
    double theirs = 0;
    long n = 0;
    std::FILE* f = std::fopen(path, "r");
    // The time must be above zero because it is the divisor of the ratio.
    const bool read = f && std::fscanf(f, "%lf %ld", &theirs, &n) == 2 && theirs > 0;
    if (f) std::fclose(f);
    unlink(path);
    if (!read) {
        std::printf("python3: no figures, no ratio\n");
        return 0;
    }
    std::printf("python3: %.3f s\nratio velth/python3: %.3f (goal <= 1.0)\n", theirs, ours / theirs);
    return 0;
}
