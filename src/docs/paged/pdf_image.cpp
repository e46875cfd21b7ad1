/*
 * Turns received picture bytes into the dictionary text and stream data that a PDF image object
 * needs. make_pdf_image first tries jpeg_frame, which reads the size and component count from the
 * header and copies the file through unchanged. When that refuses, the picture is decoded and its
 * pixels are split into an RGB stream and, if needed, an alpha stream. Both go through
 * zlib_encode, whose format is what /FlateDecode in the dictionary promises.
 */
#include "docs/paged/pdf_image.h"

#include "bytes/bytes_builtins.h"
#include "bytes/checksums.h"
#include "ui/images/decoded_image.h"

namespace ovex::userland::velth {

namespace {

uint32_t be16(std::span<const uint8_t> b, size_t at) {
    return (uint32_t(b[at]) << 8) | b[at + 1];
}

// The frame header of a JPEG with 1 or 3 components; false sends the
// picture to the decoder instead (CMYK, zero sizes, broken marker runs).
bool jpeg_frame(std::span<const uint8_t> b, PdfImage& out) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8 || b.size() <= 11) return false;
    size_t at = 2;
    // The furthest read below is the component count at at + 9, so this bound covers the whole
    // loop body.
    while (at + 9 < b.size()) {
        if (b[at] != 0xFF) return false;
        uint8_t marker = b[at + 1];
        // FF may be repeated as padding before a marker, so step one byte and look again.
        if (marker == 0xFF) {
            at += 1;
            continue;
        }
        uint32_t length = be16(b, at + 2);
        bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // A segment's length counts its own two bytes but not the marker: a length of 16 moves 18
        // bytes on.
        if (!frame) {
            at += 2 + length;
            continue;
        }
        uint32_t height = be16(b, at + 5), width = be16(b, at + 7);
        uint8_t components = b[at + 9];
        if (width == 0 || height == 0 || (components != 1 && components != 3)) return false;
        out.width = int32_t(width);
        out.height = int32_t(height);
        out.dictionary = "/Width " + std::to_string(width) + " /Height " + std::to_string(height) +
                         " /ColorSpace " + (components == 1 ? "/DeviceGray" : "/DeviceRGB") +
                         " /BitsPerComponent 8 /Filter /DCTDecode";
        out.data.assign(b.begin(), b.end());
        return true;
    }
    return false;
}

}  // namespace

std::vector<uint8_t> zlib_encode(std::span<const uint8_t> data) {
    std::vector<uint8_t> out{0x78, 0x9C};
    std::vector<uint8_t> raw = deflate_bytes(data, 6);
    out.insert(out.end(), raw.begin(), raw.end());
    // The checksum covers the uncompressed input and is stored high byte first, as zlib requires.
    uint32_t adler = bytes::adler32_extend(data, 1);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(adler >> shift));
    return out;
}

bool make_pdf_image(std::span<const uint8_t> bytes, PdfImage& out) {
    // Clears leftovers from an earlier use. A failure still leaves source filled.
    out = PdfImage{};
    out.source.assign(bytes.begin(), bytes.end());
    if (jpeg_frame(bytes, out)) return true;
    DecodedImage picture = decode_image(bytes);
    if (!picture.ok || picture.width < 1 || picture.height < 1 || picture.pixels.empty())
        return false;
    out.width = int32_t(picture.width);
    out.height = int32_t(picture.height);
    std::vector<uint8_t> rgb, alpha;
    rgb.reserve(picture.pixels.size() * 3);
    alpha.reserve(picture.pixels.size());
    bool translucent = false;
    for (uint32_t p : picture.pixels) {
        rgb.push_back(uint8_t(p >> 16));
        rgb.push_back(uint8_t(p >> 8));
        rgb.push_back(uint8_t(p));
        uint8_t a = uint8_t(p >> 24);
        alpha.push_back(a);
        if (a < 255) translucent = true;
    }
    out.dictionary = "/Width " + std::to_string(out.width) + " /Height " +
                     std::to_string(out.height) +
                     " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode";
    out.data = zlib_encode(rgb);
    if (translucent) out.soft_mask = zlib_encode(alpha);
    return true;
}

}  // namespace ovex::userland::velth
