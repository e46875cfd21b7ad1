// A screen picture: what the desktop captures, the codec encodes and the
// viewer shows.
#pragma once

#include <cstdint>
#include <vector>

namespace ovex::vistarune {

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    // width x height pixels, row-major, top row first, each 0xAARRGGBB.
    std::vector<uint32_t> pixels;

    // Sets the size and paints every pixel opaque black.
    void reset(int32_t w, int32_t h) {
        width = w;
        height = h;
        pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0xFF000000u);
    }
};

}  // namespace ovex::vistarune
