// Keccak-256 with the original 0x01 padding (not SHA3-256), one-shot only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace ovex::crypto {

std::array<std::uint8_t, 32> keccak256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> keccak256(std::string_view data);

}  // namespace ovex::crypto
