// Pictures prepared for a PDF file: JPEGs pass through as DCT streams, all
// else becomes zlib-compressed 8-bit RGB with a grey soft mask for alpha.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ovex::userland::velth {

struct PdfImage {
    int32_t width = 0;
    int32_t height = 0;
    // Dictionary entries without "<<", ">>", /Type, /Subtype, /SMask, /Length.
    std::string dictionary;
    std::vector<uint8_t> data;
    // Empty for opaque pictures and for JPEGs passed through.
    std::vector<uint8_t> soft_mask;
    // The bytes received, kept so page pictures can decode them again.
    std::vector<uint8_t> source;
};

// False when the picture cannot be used; the caller then skips it.
bool make_pdf_image(std::span<const uint8_t> bytes, PdfImage& out);

// A zlib stream (header, raw DEFLATE at level 6, Adler-32).
std::vector<uint8_t> zlib_encode(std::span<const uint8_t> data);

}  // namespace ovex::userland::velth
