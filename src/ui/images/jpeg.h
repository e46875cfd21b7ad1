// Baseline JPEG writing, and the tables the decoder shares with it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ui/images/decoded_image.h"

namespace ovex::userland::velth {

// Natural position of zig-zag index i.
extern const std::uint8_t jpeg_zigzag[64];

// A baseline JFIF file; empty for a null pointer or a side outside 1..65535.
// Chroma is halved both ways below quality 90.
std::vector<std::uint8_t> encode_jpeg(const std::uint32_t* pixels, int width, int height, int quality);

// The luminance (0) or chrominance (1) table at a quality, natural order.
void jpeg_quant_table(int which, int quality, std::uint8_t out[64]);

DecodedImage decode_jpeg(std::span<const std::uint8_t> bytes);

}  // namespace ovex::userland::velth
