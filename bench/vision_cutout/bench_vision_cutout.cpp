// image_cutout on a 1024 x 768 photo of raw RGB bytes at the default
// max_side (a 512 x 384 working picture).
//   bench_vision_cutout PHOTO [--peer MS]  our best time, beside the peer's with the ratio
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
#include "learn/vision/cutout.h"
#include "ui/canvas/canvas.h"

#include "../common/best_time.h"

using namespace ovex::userland::velth;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_vision_cutout PHOTO.rgb [--peer MS]\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    const std::string rgb((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const int32_t w = 1024, h = 768;
    // Exactly 1024 * 768 * 3 = 2,359,296 bytes are wanted. A file that can't be opened reads as
    // empty and is turned away here too.
    if (rgb.size() != size_t(w) * size_t(h) * 3) {
        std::fprintf(stderr, "bench_vision_cutout: %s is not 1024 x 768 RGB bytes\n", argv[1]);
        return 2;
    }
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    // Packs each pixel as opaque 0xAARRGGBB: bytes 10, 20, 30 give 0xFF0A141E. The uint8_t casts
    // matter where char is signed, as a byte of 0x80 or more would otherwise extend its sign into
    // the other channels.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = 0xFF000000u | uint32_t(uint8_t(rgb[3 * i])) << 16 | uint32_t(uint8_t(rgb[3 * i + 1])) << 8 |
                uint8_t(rgb[3 * i + 2]);
    auto vm = std::make_unique<Vm>();
    // The picture is the only argument, which leaves the options at their defaults. px is moved
    // from here and must not be read afterwards.
    std::vector<Value> args = {make_canvas_value(w, h, std::move(px))};
    std::string err;
    double coverage = 0;
    const double ours = bench::best_seconds(
                                [&] {
                                    Value v = bi_image_cutout(*vm, args, err);
                                    // A result without a map or a "coverage" entry gives -1, so
                                    // the lambda never follows a null pointer.
                                    const Value* c = v.map_obj() ? v.map_obj()->find("coverage") : nullptr;
                                    coverage = c ? c->to_real() : -1;
                                },
                                3.0, 10) *
                        1000;
    // err is shared by all the timed calls and looked at once they are over, before any figure is
    // printed.
    if (!err.empty()) {
        std::fprintf(stderr, "bench_vision_cutout: %s\n", err.c_str());
        return 1;
    }
    std::printf("image_cutout 1024x768 (working 512x384), coverage %.3f: %.1f ms\n", coverage, ours);
    // A ratio above 1 means ours is slower: 30 ms against a peer's 20 ms prints 1.50.
    if (argc == 4 && std::strcmp(argv[2], "--peer") == 0) {
        const double peer = std::atof(argv[3]);
        std::printf("peer: %.1f ms   ratio ours/peer: %.2f\n", peer, ours / peer);
    }
    return 0;
}
