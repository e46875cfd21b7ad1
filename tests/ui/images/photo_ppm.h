// A smooth picture with some texture, as a binary PPM: what the JPEG tests
// hand to the reference encoder.
#pragma once

#include <cmath>
#include <string>

namespace velth_test {

inline std::string photo_ppm(int w, int h) {
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Through an int: a double past 127 does not convert to char.
            s += char(static_cast<int>(128 + 100 * std::sin(x * 0.11) * std::cos(y * 0.07)));
            s += char((x * 3 + y * 2) & 0xFF);
            s += char(((x ^ y) & 0x1F) + 100);
        }
    return s;
}

}  // namespace velth_test
