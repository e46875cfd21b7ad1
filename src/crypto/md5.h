// MD5 (RFC 1321), one-shot only. Not for new security uses: kept for the
// formats and builtins that demand it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace ovex::crypto {

std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 16> md5(std::string_view data);

}  // namespace ovex::crypto
