// The records the parts of the barcode reader hand to one another: the grey
// picture both readers scan, one scan line's runs and reads, the tally of
// line reads, the QR reader's thresholded picture and mapping, and the final
// read of a symbol.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ovex::userland::velth {

// 8-bit grey, rows from the top, 0 black and 255 white; stride == width.
struct GreyImage {
    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    uint8_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(stride) + size_t(x)]; }
};

struct BarcodePoint {
    float x = 0;
    float y = 0;
};

struct BarcodeRead {
    std::string format;  // "qr", "code128", "code39", "ean13", "ean8", "upca"
    std::string text;    // bytes
    std::vector<BarcodePoint> corners;  // four for QR, two for a line symbol
};

// Alternating dark and light runs of one scan profile.
struct RunProfile {
    std::vector<float> widths;
    std::vector<float> starts;
    bool first_is_bar = false;
    size_t count() const { return widths.size(); }
    bool dark(size_t g) const { return ((g % 2) == 0) == first_is_bar; }
};

// One symbol read on one profile; start and end are positions in samples.
struct LineRead {
    std::string format;
    std::string text;
    float start = 0;
    float end = 0;
};

struct ReadTally {
    int32_t count = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Keyed by (format, text); std::string compares bytes as unsigned, so the
// map's order is the byte-wise order the results are sorted by.
using TallyKey = std::pair<std::string, std::string>;
using TallyMap = std::map<TallyKey, ReadTally>;

// The QR reader's thresholded picture: 1 dark, 0 light.
struct BitImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bits;
    // A pixel outside the picture is light.
    uint8_t at(int32_t x, int32_t y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        return bits[size_t(y) * size_t(width) + size_t(x)];
    }
};

// Row-major 3 x 3: (u, v) -> ((m0 u + m1 v + m2) / s, (m3 u + m4 v + m5) / s),
// s = m6 u + m7 v + m8.
using QrMapping = std::array<double, 9>;

}  // namespace ovex::userland::velth
