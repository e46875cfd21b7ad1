// render_svg over SVG files at several sizes: one line per file and size,
// "name size wall_ms cpu_ms", each the best per render over five batches of
// renders (parsing not timed). CPU time is user+sys of the whole process, so
// the worker threads a render fans out to are counted.
// Usage: bench_svg [--size N] file...   (N alone instead of 64, 256, 1024)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "docs/markup/svg_tree.h"
#include "ui/svg/svg_render.h"

using namespace ovex::userland::velth;

namespace {

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Best {
    double wall = 1e30, cpu = 1e30;
};

// Batches long enough that the clock's grain does not matter (about 20 ms,
// at least one render), best of five, after a warm-up.
template <class F>
Best best_per_run(F&& f) {
    using Clock = std::chrono::steady_clock;
    int per_batch = 1;
    {
        const auto t0 = Clock::now();
        f();
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        per_batch = std::clamp(int(0.02 / std::max(t, 1e-6)), 1, 2000);
    }
    // A tenth of a second untimed first: a core that sat idle runs slowly
    // for a while, and each file is a fresh process.
    for (const auto w0 = Clock::now(); std::chrono::duration<double>(Clock::now() - w0).count() < 0.1;) f();
    Best best;
    for (int batch = 0; batch < 5; ++batch) {
        const double c0 = cpu_seconds();
        const auto t0 = Clock::now();
        for (int i = 0; i < per_batch; ++i) f();
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = cpu_seconds() - c0;
        best.wall = std::min(best.wall, wall / per_batch);
        best.cpu = std::min(best.cpu, cpu / per_batch);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    ovex::userland::web::install_svg_readers();
    std::vector<int> sizes = {64, 256, 1024};
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--size") {
        sizes = {std::atoi(argv[2])};
        first = 3;
    }
    for (int i = first; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const SvgDocument doc = read_svg_document(text);
        if (!doc.svg) {
            std::fprintf(stderr, "%s: no svg element\n", argv[i]);
            return 1;
        }
        std::string name = argv[i];
        name = name.substr(name.find_last_of('/') + 1);
        for (int size : sizes) {
            const Best b = best_per_run([&] {
                const DecodedImage d = render_svg(*doc.svg, size, size, 0xFF000000u);
                if (!d.ok) std::abort();
            });
            std::printf("%s %d %.3f %.3f\n", name.c_str(), size, b.wall * 1000, b.cpu * 1000);
        }
    }
    return 0;
}
