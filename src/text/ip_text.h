// Strict readers of IP address texts: dotted decimal IPv4, and IPv6 in
// any of its spellings (hex digits in either case, leading zeros, one "::",
// a dotted IPv4 tail), each to the address's bytes in network order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ovex::text {

// Four decimal numbers of at most 255, without leading zeros.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text);
// No zone ("%eth0") and no brackets: the caller takes those off.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text);

}  // namespace ovex::text
