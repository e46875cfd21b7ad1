/*
 * Reads one tag-length-value element through a local cursor, so the caller's position and content
 * are written only after the last check.
 */
#include "crypto/der.h"

namespace ovex::crypto {

bool der_read(std::span<const std::uint8_t> in, std::size_t& pos, std::uint8_t tag,
              std::span<const std::uint8_t>& content) {
    std::size_t p = pos;
    if (p >= in.size() || in[p] != tag) return false;
    ++p;
    if (p >= in.size()) return false;
    std::size_t len = in[p++];
    if (len >= 0x80) {
        const std::size_t nbytes = len - 0x80;
        if (nbytes < 1 || nbytes > 4 || in.size() - p < nbytes) return false;
        len = 0;
        for (std::size_t i = 0; i < nbytes; ++i) len = (len << 8) | in[p++];
    }
    // Compared as bytes left, because p + len could wrap with a 32-bit size_t; p never exceeds
    // in.size() here.
    if (in.size() - p < len) return false;
    content = in.subspan(p, len);
    pos = p + len;
    return true;
}

}  // namespace ovex::crypto
