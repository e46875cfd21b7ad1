// read_barcodes on small grey pictures: any bytes give a list of complete
// reads, never a crash or a read outside the picture.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "learn/vision/barcode_reader.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int32_t w = 1 + data[0] % 96, h = 1 + data[1] % 96;
    std::vector<uint32_t> px(size_t(w) * size_t(h), 0xFFFFFFFFu);
    // The bytes as greys (and every fourth as an alpha), repeated to fill.
    for (size_t i = 0; i < px.size() && size > 2; ++i) {
        const uint8_t g = data[2 + i % (size - 2)];
        const uint8_t a = (i % 4 == 3) ? uint8_t(g ^ 0x5A) : 255;
        px[i] = (uint32_t(a) << 24) | (uint32_t(g) << 16) | (uint32_t(g) << 8) | g;
    }
    const std::vector<BarcodeRead> reads = read_barcodes(px.data(), w, h, {});
    for (const BarcodeRead& r : reads) {
        if (r.format.empty() || (r.format == "qr" ? r.corners.size() != 4 : r.corners.size() != 2)) std::abort();
        if (r.format != "qr" && r.text.empty()) std::abort();
    }
    return 0;
}
