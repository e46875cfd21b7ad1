// Canvas frames for the browser: one PNG per changed frame, written fast
// (one "Up" filter, compression level 3), and the base64 text that carries
// it inside pages and frames.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovex::userland::velth {

// ARGB words, `width` per row from the top; width and height at least 1.
// The alpha byte is dropped: the browser shows the frame opaque.
std::string encode_frame_png(const std::vector<std::uint32_t>& pixels, std::int32_t width,
                             std::int32_t height);
// One chunk: length, type, data and the CRC of type and data.
void png_chunk_crc(std::string& out, std::string_view type, std::string_view data);
void put_u32_be(std::string& out, std::uint32_t value);
// Standard alphabet, "=" padding.
std::string base64_text(std::string_view bytes);

}  // namespace ovex::userland::velth
