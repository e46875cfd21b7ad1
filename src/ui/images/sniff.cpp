// DecodedImage helpers, and decode_image that picks the decoder by the
// file's first bytes.
#include "ui/images/decoded_image.h"
#include "core/parallel/chunk_pool.h"
#include "ui/images/jpeg.h"
#include "ui/svg/svg_render.h"

#include <cstring>

namespace ovex::userland::velth {

// Takes over the pixel vector by move. Nothing here checks that it holds width * height entries,
// so that is up to the caller.
DecodedImage decoded_image_ok(std::uint32_t width, std::uint32_t height, std::vector<std::uint32_t> pixels) {
    DecodedImage d;
    d.width = width;
    d.height = height;
    d.pixels = std::move(pixels);
    d.ok = true;
    return d;
}

std::vector<std::uint32_t> zeroed_pixels(std::size_t n) {
    // The storage is written before the vector takes its size, so the
    // zeroing that follows runs on pages already mapped.
    std::vector<std::uint32_t> px;
    // The later resize stays within this capacity, so it does not reallocate and the pages touched
    // through p are the ones the vector keeps.
    px.reserve(n);
    std::uint32_t* p = px.data();
    constexpr std::size_t per_page = 4096 / sizeof(std::uint32_t);
    velth_for_chunks(n, 1 << 18, n, [p](std::uint64_t b, std::uint64_t e, std::uint64_t) {
        // One write per 4096 bytes, or 1024 pixels, is enough to touch each page; the resize does
        // the full zeroing.
        for (std::uint64_t i = b; i < e; i += per_page) p[i] = 0;
    });
    px.resize(n);
    return px;
}

DecodedImage decoded_image_fail(ErrorKind kind, std::string message) {
    DecodedImage d;
    d.error = Error(kind, std::move(message));
    return d;
}

// Digits are written from the end of the buffer backwards. The do-while makes 0 come out as "0",
// and the longest 64-bit value has 20 digits, so 24 bytes suffice.
std::string uint_to_text(std::uint64_t n) {
    char buf[24];
    int i = 24;
    do {
        buf[--i] = char('0' + n % 10);
        n /= 10;
    } while (n);
    return std::string(buf + i, buf + 24);
}

DecodedImage decode_image(std::span<const std::uint8_t> b) {
    // This check must stay first: the two-byte tests below read b[0] and b[1] with no length check
    // of their own.
    if (b.size() < 4) return decoded_image_fail(error_kind::invalid, "not enough bytes to be an image");
    if (b.size() >= 8 && b[0] == 0x89 && b[1] == 'P') return decode_png(b);
    if (b.size() >= 6 && std::memcmp(b.data(), "GIF", 3) == 0) return decode_gif(b);
    if (b[0] == 0xFF && b[1] == 0xD8) return decode_jpeg(b);
    if (b[0] == 'B' && b[1] == 'M') return decode_bmp(b);
    // Any data starting with '<' is handed over as SVG; leading white space would miss this test.
    // The view points into b and copies nothing.
    if (b[0] == '<') return decode_svg_markup(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    if (b.size() >= 12 && std::memcmp(b.data(), "RIF", 3) == 0)
        return decoded_image_fail(error_kind::unsupported, "svg or webp container not parsed here");
    return decoded_image_fail(error_kind::unsupported, "an image format this engine does not decode");
}

}  // namespace ovex::userland::velth
