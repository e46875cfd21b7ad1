// A photo the benchmark scripts wrote as packed RGB bytes, read as opaque
// canvas pixels.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

// False, with a message on stderr, when `path` does not hold w x h pixels.
inline bool read_rgb_photo(const char* path, int32_t w, int32_t h, std::vector<uint32_t>& px) {
    std::ifstream f(path, std::ios::binary);
    const std::string rgb((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (rgb.size() != size_t(w) * size_t(h) * 3) {
        std::fprintf(stderr, "%s is not %d x %d RGB bytes\n", path, int(w), int(h));
        return false;
    }
    px.assign(size_t(w) * size_t(h), 0);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = 0xFF000000u | uint32_t(uint8_t(rgb[3 * i])) << 16 | uint32_t(uint8_t(rgb[3 * i + 1])) << 8 |
                uint8_t(rgb[3 * i + 2]);
    return true;
}

}  // namespace bench
