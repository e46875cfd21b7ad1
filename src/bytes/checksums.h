// CRC-32 (the reflected 0xEDB88320 polynomial of gzip and PNG) and Adler-32
// (zlib). Both extend across pieces: feed the value of what came before.
#pragma once

#include <cstdint>
#include <span>

namespace ovex::bytes {

// CRC-32 of everything so far; start from 0.
std::uint32_t crc32_extend(std::span<const std::uint8_t> data, std::uint32_t crc = 0);

// Adler-32 of everything so far; start from 1.
std::uint32_t adler32_extend(std::span<const std::uint8_t> data, std::uint32_t adler = 1);

}  // namespace ovex::bytes
