// Base64 (RFC 4648 section 4) and its unpadded URL-safe form (section 5).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hal/result.h"

namespace ovex::crypto {

// Padded standard base64.
std::string base64_encode(std::span<const std::uint8_t> data);
// The same text written at `out`, which has room for (size + 2) / 3 * 4
// characters; returns how many were written.
std::size_t base64_encode_to(std::span<const std::uint8_t> data, char* out);

// Lenient decoder: '=', space, CR and LF are skipped wherever they stand and
// leftover bits are dropped, so wrapped and unpadded text decode too. Any
// other character outside the alphabet fails with kind invalid and the
// message "not a base64 character".
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// URL-safe alphabet ('-' and '_'), no padding.
std::string base64url_encode(std::span<const std::uint8_t> data);

// Accepts the URL-safe and the standard alphabet, padded or not. On failure
// ok is false and the result is empty.
std::string base64url_decode(std::string_view text, bool& ok);

}  // namespace ovex::crypto
