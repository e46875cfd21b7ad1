// render_svg over SVG files at several sizes: one line per file and size,
// "name size best_ms", the best of a few runs (parsing not timed).
// Usage: bench_svg [--size N] file...   (N alone instead of 64, 256, 1024)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../common/best_time.h"
#include "docs/markup/svg_tree.h"
#include "ui/svg/svg_render.h"

using namespace ovex::userland::velth;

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
            const double s = bench::best_seconds(
                [&] {
                    const DecodedImage d = render_svg(*doc.svg, size, size, 0xFF000000u);
                    if (!d.ok) std::abort();
                },
                0.3, 20);
            std::printf("%s %d %.3f\n", name.c_str(), size, s * 1000);
        }
    }
    return 0;
}
