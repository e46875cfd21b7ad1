// Modular powers for 1024-bit odd moduli on the 52-bit multiply-add
// instructions: the half-size powers of RSA-2048's private key.
#pragma once

#include <cstdint>

namespace ovex::crypto {

struct BigUint;

// r = base^e mod m, with m odd and exactly 16 limbs, base < m and rr =
// 2^2080 mod m. The result may equal m (for a base of 0); the caller
// reduces it once more. Fixed 4-bit windows over all of e's bits, tables
// read by full scans: only e's length shows. Needs cpu_features().ifma.
void pow_mod_1024_ifma(std::uint64_t r[16], const std::uint64_t base[16], const BigUint& e,
                       const std::uint64_t m[16], const std::uint64_t rr[16]);

// Two such powers at once (the two halves of a CRT power), each as above.
void pow_mod_1024_ifma_x2(std::uint64_t r1[16], const std::uint64_t base1[16], const BigUint& e1,
                          const std::uint64_t m1[16], const std::uint64_t rr1[16], std::uint64_t r2[16],
                          const std::uint64_t base2[16], const BigUint& e2, const std::uint64_t m2[16],
                          const std::uint64_t rr2[16]);

// r = base^e mod m for a public e and a 2048-bit odd m (32 limbs), base < m
// and rr = 2^4160 mod m; its time follows e's bits. The result may equal m.
void pow_mod_2048_public_ifma(std::uint64_t r[32], const std::uint64_t base[32], const BigUint& e,
                              const std::uint64_t m[32], const std::uint64_t rr[32]);

}  // namespace ovex::crypto
