/*
 * Packs a frame of ARGB words into a PNG held in a string, and turns byte strings into base64
 * text. The pixels are filtered row by row, compressed in one go and wrapped in chunks. The chunk
 * and integer writers append to the caller's string, so the order of calls is the order of the
 * bytes.
 */
#include "ui/web/frame_png.h"

#include <span>

#include "bytes/checksums.h"
#include "bytes/deflate.h"
#include "crypto/base64.h"

namespace ovex::userland::velth {

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

void put_u32_be(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

void png_chunk_crc(std::string& out, std::string_view type, std::string_view data) {
    put_u32_be(out, static_cast<std::uint32_t>(data.size()));
    // Marks where the type starts, so that the CRC leaves out the length and the chunks already in
    // out.
    const std::size_t typed = out.size();
    out.append(type);
    out.append(data);
    put_u32_be(out, bytes::crc32_extend(as_bytes(std::string_view(out).substr(typed))));
}

std::string encode_frame_png(const std::vector<std::uint32_t>& pixels, std::int32_t width,
                             std::int32_t height) {
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    // A filter byte leads each row's RGB bytes: a width of 2 gives a stride of 7.
    const std::size_t stride = w * 3 + 1;
    std::vector<std::uint8_t> filtered(h * stride);
    for (std::size_t y = 0; y < h; ++y) {
        std::uint8_t* row = filtered.data() + y * stride;
        const std::uint32_t* src = pixels.data() + y * w;
        const std::uint32_t* above = y ? src - w : nullptr;
        row[0] = 2;  // "Up": each byte minus the one straight above
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint32_t p = src[x], q = above ? above[x] : 0;
            // The cast keeps the low 8 bits, so differences wrap: 0x10 below 0x20 is stored as
            // 0xF0, and the channels higher up in the shifted words fall away.
            row[1 + 3 * x] = static_cast<std::uint8_t>((p >> 16) - (q >> 16));
            row[2 + 3 * x] = static_cast<std::uint8_t>((p >> 8) - (q >> 8));
            row[3 + 3 * x] = static_cast<std::uint8_t>(p - q);
        }
    }

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put_u32_be(ihdr, static_cast<std::uint32_t>(width));
    put_u32_be(ihdr, static_cast<std::uint32_t>(height));
    // The length is given because the text holds zero bytes, where a C string would end.
    ihdr.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, truecolour, no interlace
    png_chunk_crc(png, "IHDR", ihdr);

    // zlib framing by hand: two header bytes, raw deflate data, then the Adler-32 of the
    // uncompressed bytes.
    std::vector<std::uint8_t> z = {0x78, 0x01};
    bytes::deflate_append(filtered, 3, z);
    std::string idat(reinterpret_cast<const char*>(z.data()), z.size());
    put_u32_be(idat, bytes::adler32_extend(filtered));
    png_chunk_crc(png, "IDAT", idat);
    png_chunk_crc(png, "IEND", {});
    return png;
}

std::string base64_text(std::string_view bytes) { return crypto::base64_encode(as_bytes(bytes)); }

}  // namespace ovex::userland::velth
