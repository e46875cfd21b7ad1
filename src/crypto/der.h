// Reading one DER element, as the EC and RSA key readers need it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ovex::crypto {

// The byte at `pos` must be `tag`; the length is one byte below 0x80, or
// 0x81..0x84 followed by that many big-endian length bytes (0x80 and longer
// length fields are refused); header and content must fit in `in`. On
// success: true, `content` is the element's content and `pos` moves past it.
// On failure `pos` and `content` are unchanged.
bool der_read(std::span<const std::uint8_t> in, std::size_t& pos, std::uint8_t tag,
              std::span<const std::uint8_t>& content);

}  // namespace ovex::crypto
