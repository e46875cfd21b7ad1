// Powers r^1..r^16 of a Poly1305 key in the 44-bit limbs of the eight-lane
// multiply-add path, made with plain 64-bit multiplies in small steps so the
// AEAD can make them beside the cipher's vector rounds instead of after them.
#pragma once

#include <cstdint>
#include <cstring>

namespace ovex::crypto::detail {

// f8[i][j]: limb i of r^(8-j); f16[i][j]: limb i of r^(16-j). Laid out as
// the vector path loads them.
struct Poly1305Powers {
    alignas(64) std::uint64_t f8[3][8];
    alignas(64) std::uint64_t f16[3][8];
};

namespace poly1305_limbs {

using u128 = unsigned __int128;

// h r for r clamped (r1 a multiple of 4, so r1 2^128 = 5 r1 / 4 = s1), h2
// at most 4 after: h < 2p, not necessarily fully reduced.
inline void mul_by_r(std::uint64_t h[3], std::uint64_t r0, std::uint64_t r1, std::uint64_t s1) {
    const u128 d0 = static_cast<u128>(h[0]) * r0 + static_cast<u128>(h[1]) * s1;
    u128 d1 = static_cast<u128>(h[0]) * r1 + static_cast<u128>(h[1]) * r0 + h[2] * s1;
    std::uint64_t d2 = h[2] * r0;
    d1 += static_cast<std::uint64_t>(d0 >> 64);
    d2 += static_cast<std::uint64_t>(d1 >> 64);
    const std::uint64_t c = (d2 & ~std::uint64_t{3}) + (d2 >> 2);
    u128 t = static_cast<u128>(static_cast<std::uint64_t>(d0)) + c;
    h[0] = static_cast<std::uint64_t>(t);
    t = static_cast<u128>(static_cast<std::uint64_t>(d1)) + static_cast<std::uint64_t>(t >> 64);
    h[1] = static_cast<std::uint64_t>(t);
    h[2] = (d2 & 3) + static_cast<std::uint64_t>(t >> 64);
}

// Base 2^64 (h2 small) to limbs of 44, 44 and 42+ bits.
inline void to44(const std::uint64_t h[3], std::uint64_t out[3]) {
    out[0] = h[0] & 0xfffffffffffull;
    out[1] = ((h[0] >> 44) | (h[1] << 20)) & 0xfffffffffffull;
    out[2] = (h[1] >> 24) | (h[2] << 40);
}

}  // namespace poly1305_limbs

// The powers one multiply at a time: begin() with the key, then step()
// fifteen times (each is one product by r).
struct Poly1305PowerSteps {
    std::uint64_t r0 = 0, r1 = 0, s1 = 0;
    std::uint64_t x[3] = {0, 0, 0};
    int k = 0;  // the power in x

    void begin(const std::uint8_t key[16], Poly1305Powers& p) {
        std::uint64_t lo, hi;
        std::memcpy(&lo, key, 8);  // little-endian targets only
        std::memcpy(&hi, key + 8, 8);
        r0 = lo & 0x0ffffffc0fffffffull;
        r1 = hi & 0x0ffffffc0ffffffcull;
        s1 = r1 + (r1 >> 2);
        x[0] = r0;
        x[1] = r1;
        x[2] = 0;
        k = 1;
        store(p);
    }
    void step(Poly1305Powers& p) {
        poly1305_limbs::mul_by_r(x, r0, r1, s1);
        ++k;
        store(p);
    }

  private:
    void store(Poly1305Powers& p) const {
        std::uint64_t l[3];
        poly1305_limbs::to44(x, l);
        std::uint64_t(*f)[8] = k <= 8 ? p.f8 : p.f16;
        const int lane = (k <= 8 ? 8 : 16) - k;
        for (int i = 0; i < 3; ++i) f[i][lane] = l[i];
    }
};

}  // namespace ovex::crypto::detail
