// Pictures in and out of bytes: the decoded form every codec gives, the
// sniffing entry, and the PNG encoder's building blocks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hal/result.h"

namespace ovex::userland::velth {

// A decoded picture: width × height 0xAARRGGBB values, rows top-down,
// straight alpha. A failure carries no picture.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> pixels;
    bool ok = false;
    Error error;
};

DecodedImage decoded_image_ok(std::uint32_t width, std::uint32_t height, std::vector<std::uint32_t> pixels);
DecodedImage decoded_image_fail(ErrorKind kind, std::string message);

// n zero pixels, their pages touched first by the chunk workers. One
// thread's first touch of a large picture is one page fault after another,
// and on some machines that alone outlasts the decode (64 MB: 55-70 ms on
// one thread, 6-9 ms shared out).
std::vector<std::uint32_t> zeroed_pixels(std::size_t n);

// Decimal text of n, for the codecs' messages.
std::string uint_to_text(std::uint64_t n);

// Picks the decoder from the first bytes; its result comes back unchanged.
DecodedImage decode_image(std::span<const std::uint8_t> bytes);
DecodedImage decode_bmp(std::span<const std::uint8_t> bytes);
DecodedImage decode_gif(std::span<const std::uint8_t> bytes);
DecodedImage decode_png(std::span<const std::uint8_t> bytes);

// The decoders refuse pictures beyond these before allocating pixels.
inline constexpr std::uint32_t max_image_side = 8192;
inline constexpr std::uint64_t max_image_pixels = 25165824;

// A complete 8-bit RGBA PNG file; empty for a null pointer or a size <= 0.
std::vector<std::uint8_t> encode_png(const std::uint32_t* pixels, int width, int height);

// Samples per pixel of a PNG colour type; 0 for a type that does not exist.
int png_channels(int colour_type);

// Appends each row's cheapest filter type byte and filtered bytes.
void png_filter_rows(std::span<const std::uint8_t> raw, int width, int height, int bytes_per_pixel,
                     std::vector<std::uint8_t>& out);

// Appends one fixed-Huffman raw DEFLATE block holding data.
void deflate_fixed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);

// Appends a chunk: length, type, data and the CRC-32 of type and data.
void png_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data);

}  // namespace ovex::userland::velth
