// Montgomery products on the BMI2/ADX instructions (MULX with two carry
// chains, one on CF and one on OF): the RSA powers of processors without
// 52-bit multiply-adds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovex::crypto {

// True where this build has the ADX products (x86-64); the caller still checks
// cpu_features().adx.
bool mont_adx_built();

// r = a b R^-1 mod m with R = 2^(64k), for k a multiple of 4 and at most
// kMontAdxMaxLimbs; a, b < m; m odd; n0 = -m^-1 mod 2^64. r may alias a or b.
inline constexpr std::size_t kMontAdxMaxLimbs = 64;
void mont_mul_adx(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* m,
                  std::uint64_t n0, std::size_t k);

}  // namespace ovex::crypto
