// Bytes to lowercase hexadecimal text and back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovex::crypto {

// Two lowercase digits per byte, high nibble first.
std::string hex_encode(std::span<const std::uint8_t> data);

// Pairs of characters from the start; a character that is no hexadecimal
// digit counts as 0 and a trailing odd character is dropped. Never fails:
// callers that need strict input check it themselves.
std::vector<std::uint8_t> hex_decode(std::string_view text);

}  // namespace ovex::crypto
