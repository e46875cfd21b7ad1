// Little-endian writers for the byte arrays of mesh maps.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace ovex::userland::velth {

inline void append_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline void append_float(std::vector<uint8_t>& out, float f) { append_u32(out, std::bit_cast<uint32_t>(f)); }

inline float read_float(const uint8_t* p) {
    return std::bit_cast<float>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

}  // namespace ovex::userland::velth
