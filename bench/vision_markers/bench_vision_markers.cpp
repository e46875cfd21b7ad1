// markers_find on a 1600 x 1200 photo of raw RGB bytes.
//   bench_vision_markers --codes            the marker codes, for the peer's dictionary
//   bench_vision_markers PHOTO [--peer MS]  our best time, beside the peer's with the ratio
// run.sh makes the photo and times the peer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "learn/vision/marker_builtins.h"
#include "learn/vision/marker_code.h"
#include "ui/canvas/canvas.h"

#include "../common/best_time.h"
#include "../common/rgb_photo.h"

using namespace ovex::userland::velth;

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--codes") == 0) {
        std::string out;
        for (uint16_t c : marker_codes()) out.append(out.empty() ? "" : ",").append(std::to_string(c));
        std::printf("%s\n", out.c_str());
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_vision_markers PHOTO.rgb [--peer MS]\n");
        return 2;
    }
    const int32_t w = 1600, h = 1200;
    std::vector<uint32_t> px;
    if (!bench::read_rgb_photo(argv[1], w, h, px)) return 2;
    auto vm = std::make_unique<Vm>();
    std::vector<Value> args = {make_canvas_value(w, h, std::move(px))};
    std::string err;
    size_t found = 0;
    const double ours = bench::best_seconds(
                            [&] {
                                Value v = markers_find_builtin(*vm, args, err);
                                found = v.list_obj() ? v.list_obj()->items.size() : 0;
                            },
                            2.0, 20) *
                        1000;
    std::printf("markers_find 1600x1200, %zu markers: %.2f ms\n", found, ours);
    if (argc == 4 && std::strcmp(argv[2], "--peer") == 0) {
        const double peer = std::atof(argv[3]);
        std::printf("peer: %.2f ms   ratio ours/peer: %.2f\n", peer, ours / peer);
    }
    return 0;
}
