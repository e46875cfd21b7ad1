// Any bytes through the sniffing entry: a picture comes back whole or an
// error with a message, and a decoded picture survives a PNG round trip.
#include <cstdint>
#include <cstdlib>

#include "ui/images/decoded_image.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const DecodedImage d = decode_image(std::span<const std::uint8_t>(data, size));
    if (!d.ok) {
        if (d.error.message.empty() || !d.pixels.empty()) std::abort();
        return 0;
    }
    if (d.width == 0 || d.height == 0 || d.pixels.size() != std::size_t(d.width) * d.height) std::abort();
    if (d.pixels.size() <= 4096) {
        const auto png = encode_png(d.pixels.data(), int(d.width), int(d.height));
        const DecodedImage back = decode_png(png);
        if (!back.ok || back.pixels != d.pixels) std::abort();
    }
    return 0;
}
