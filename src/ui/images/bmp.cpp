// BMP decoding into a DecodedImage.
#include <cstdlib>

#include "ui/images/decoded_image.h"

namespace ovex::userland::velth {

namespace {
// Turns the bytes of a BMP file into top-down pixels. decode_bmp reads the header through two
// little-endian helpers that do no bounds checks of their own, so its size tests have to come
// before the reads they cover. Dimensions, palette and the extent of the pixel data are settled
// first, then rows are copied one at a time. A refusal on the way returns a failed picture with a
// message.
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
DecodedImage bad(const char* m) { return decoded_image_fail(error_kind::invalid, m); }
}  // namespace

DecodedImage decode_bmp(std::span<const std::uint8_t> b) {
    if (b.size() < 54) return bad("bmp: header too short");
    if (b[0] != 'B' || b[1] != 'M') return bad("bmp: bad magic");
    const std::uint8_t* p = b.data();
    // The 54 bytes checked above cover every fixed field read below, whichever header form this
    // size selects.
    const std::uint32_t header = le32(p + 14);
    std::uint32_t width, bpp, compression;
    std::int64_t height;  // 64 bits so |INT32_MIN| is representable
    if (header == 12) {
        width = le16(p + 18);
        height = le16(p + 20);
        bpp = le16(p + 24);
        compression = 0;
    } else if (header >= 40) {
        width = le32(p + 18);
        // Read as signed, since a negative height marks rows stored top-down.
        height = std::int32_t(le32(p + 22));
        bpp = le16(p + 28);
        compression = le32(p + 30);
    } else {
        return bad("bmp: unsupported DIB header");
    }
    const std::uint64_t rows = std::uint64_t(height < 0 ? -height : height);
    if (width < 1 || width > max_image_side || rows == 0 || rows > max_image_side)
        return bad("bmp: invalid dimensions");
    if (std::uint64_t(width) * rows > max_image_pixels) return bad("bmp: image too large");
    if (compression != 0 && compression != 3)
        return decoded_image_fail(error_kind::unsupported, "bmp: compressed BMP not supported");
    std::uint32_t palette[256] = {};
    if (bpp == 8) {
        // All 256 entries must be present: with a 40-byte header that means at least 14 + 40 +
        // 1024 = 1078 bytes.
        if (std::uint64_t(b.size()) < 14 + std::uint64_t(header) + 1024) return bad("bmp: truncated palette");
        const std::uint8_t* q = p + 14 + header;
        for (int i = 0; i < 256; ++i, q += 4)
            palette[i] = 0xFF000000u | std::uint32_t(q[2]) << 16 | std::uint32_t(q[1]) << 8 | q[0];
    }
    const std::uint64_t offset = le32(p + 10);
    if (offset >= b.size()) return bad("bmp: data offset out of bounds");
    // Stored rows are padded to four bytes: 3 pixels at 24 bpp are 72 bits, and (72 + 31) / 32 * 4
    // gives 12 bytes, not 9.
    const std::uint64_t stride = ((std::uint64_t(bpp) * width + 31) / 32) * 4;
    // Done in 64 bits, so a large offset or bpp cannot wrap the sum and slip under the size.
    if (offset + rows * stride > b.size()) return bad("bmp: truncated pixel data");
    if (bpp != 8 && bpp != 24 && bpp != 32)
        return decoded_image_fail(error_kind::unsupported, "bmp: only 8, 24, and 32 bpp supported");
    std::vector<std::uint32_t> px(std::size_t(width) * rows);
    std::uint32_t alpha_seen = 0;  // every alpha byte ORed together
    for (std::uint64_t y = 0; y < rows; ++y) {
        // Bottom-up files are flipped here: with 3 rows, output row 0 comes from stored row 2.
        const std::uint64_t stored = height < 0 ? y : rows - 1 - y;
        const std::uint8_t* r = p + offset + stored * stride;
        std::uint32_t* o = px.data() + y * width;
        for (std::uint32_t x = 0; x < width; ++x) {
            if (bpp == 32) {
                const std::uint8_t* s = r + 4 * x;
                alpha_seen |= s[3];
                o[x] = std::uint32_t(s[3]) << 24 | std::uint32_t(s[2]) << 16 | std::uint32_t(s[1]) << 8 | s[0];
            } else if (bpp == 24) {
                const std::uint8_t* s = r + 3 * x;
                o[x] = 0xFF000000u | std::uint32_t(s[2]) << 16 | std::uint32_t(s[1]) << 8 | s[0];
            } else {
                // The index is one byte, so it stays inside the 256 palette entries.
                o[x] = palette[r[x]];
            }
        }
    }
    // Many writers leave the fourth byte of every pixel 0 as padding: such a
    // picture is opaque. One with any alpha at all means its zeros.
    if (bpp == 32 && alpha_seen == 0)
        for (std::uint32_t& v : px) v |= 0xFF000000u;
    return decoded_image_ok(width, std::uint32_t(rows), std::move(px));
}

}  // namespace ovex::userland::velth
