// The 52-bit multiply-add powers and the MULX/ADX products give exactly what
// the portable Montgomery code gives, over the edges of the digit form (zero,
// one, m - 1, moduli with all top bits set or only the top bit, exponents of
// every length) and over limb counts the ADX rows take and do not take.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "crypto/aes/pk_test_util.h"
#include "crypto/bignum.h"
#include "crypto/cpu.h"
#include "crypto/rsa.h"

using namespace ovex::crypto;

namespace {

// A xorshift generator with a fixed seed: each test creates its own, so its operands are the same
// on each run and a failure can be repeated. The state must not be zero, or it would stay zero.
struct Rng {
    std::uint64_t s = 0x9e3779b97f4a7c15ull;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// limbs[0] is the lowest limb. top_bits_cleared must be below 64, the width of the limb it shifts;
// random_bits(rng, 16, 1) has at most 1023 bits. trim() then removes high zero limbs.
BigUint random_bits(Rng& rng, std::size_t limbs, std::size_t top_bits_cleared = 0) {
    BigUint x;
    for (std::size_t i = 0; i < limbs; ++i) x.limbs.push_back(rng.next());
    if (top_bits_cleared) x.limbs.back() >>= top_bits_cleared;
    x.trim();
    return x;
}

BigUint odd_modulus(Rng& rng, std::size_t limbs, int shape) {
    BigUint m = random_bits(rng, limbs);
    if (shape == 1) m.limbs.back() = ~std::uint64_t{0};      // all top bits set
    if (shape == 2) m.limbs.back() = std::uint64_t{1} << 63;  // only the top bit of the top limb
    // Sets the top bit for the random shape too, so the modulus fills its limbs exactly: 16 limbs
    // give 1024 bits.
    m.limbs.back() |= std::uint64_t{1} << 63;
    // Montgomery reduction needs an odd modulus.
    m.limbs[0] |= 1;
    return m;
}

// The largest reduced value. It is congruent to -1, so its powers are 1 or m - 1, depending on
// whether the exponent is even.
BigUint minus_one(const BigUint& m) { return big_sub(m, BigUint::from_u64(1)); }

// Runs f on the portable products, on the ADX products alone, then on every
// path the processor has, and compares.
template <class F>
void same_both_ways(F f) {
    // f runs three times, so it must compute from the same inputs at each call; only these two
    // flags change between the first two runs.
    CpuFeatures off = cpu_features_detected();
    off.ifma = false;
    off.adx = false;
    cpu_features_force(off);
    const auto portable = f();
    off.adx = true;
    cpu_features_force(off);
    const auto adx = f();
    cpu_features_reset();
    const auto fast = f();
    // Both results are held against the portable one, so the failing line tells which path
    // differs.
    EXPECT_EQ(adx, portable);
    EXPECT_EQ(fast, portable);
}

// One signature by the test key on every path.
void rsa2048_signatures_match() {
    auto key = parse_rsa_private_key(pktest::read_bytes(pktest::data_path("rsa2048.der")));
    ASSERT_TRUE(key.ok) << key.error.message;
    const std::vector<std::uint8_t> msg = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    // PKCS#1 v1.5 signatures contain no random part, so the bytes can be compared directly.
    same_both_ways([&] {
        auto sig = rsa_pkcs1_sign(*key, kSha256, msg);
        EXPECT_TRUE(sig.ok);
        // A failed signature becomes an empty vector, which keeps the comparison in
        // same_both_ways() possible.
        return sig.ok ? *sig : std::vector<std::uint8_t>{};
    });
}

class IfmaPowers : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp() keeps the test body from running; without the instructions the
        // comparison would say nothing about this path.
        if (!cpu_features_detected().ifma) GTEST_SKIP() << "this processor has no 52-bit multiply-add";
    }
    // Runs after an early exit from the body as well, so a forced feature set does not reach the
    // next test.
    void TearDown() override { cpu_features_reset(); }
};

class AdxPowers : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!cpu_features_detected().adx) GTEST_SKIP() << "this processor has no ADX";
    }
    void TearDown() override { cpu_features_reset(); }
};

}  // namespace

TEST_F(IfmaPowers, SecretPowersOf1024BitModuli) {
    Rng rng;
    for (int shape = 0; shape < 3; ++shape)
        for (int trial = 0; trial < 3; ++trial) {
            const BigUint m = odd_modulus(rng, 16, shape);
            // Besides the edge values, the 16-limb base may lie above m, and the 40-limb one is
            // far wider and has to be reduced first.
            const std::vector<BigUint> bases = {BigUint(), BigUint::from_u64(1), BigUint::from_u64(2), minus_one(m),
                                                random_bits(rng, 16), random_bits(rng, 40)};
            const std::vector<BigUint> exps = {BigUint(),           BigUint::from_u64(1), BigUint::from_u64(2),
                                               BigUint::from_u64(65537), random_bits(rng, 16),
                                               random_bits(rng, 16, 1), random_bits(rng, 3)};
            for (const BigUint& b : bases)
                for (const BigUint& e : exps) same_both_ways([&] { return big_pow_mod(b, e, m).limbs; });
        }
}

TEST_F(IfmaPowers, PairsOfUnequalExponents) {
    Rng rng;
    for (int trial = 0; trial < 6; ++trial) {
        const BigUint m1 = odd_modulus(rng, 16, trial % 3), m2 = odd_modulus(rng, 16, (trial + 1) % 3);
        const BigUint b1 = trial == 0 ? BigUint() : random_bits(rng, 16), b2 = random_bits(rng, 17);
        // e2 grows from 1 to 6 limbs while e1 has 16, so the two exponents of a pair differ in
        // length; at trial 3, e2 has 4 limbs with 3 bits cleared, at most 253 bits.
        const BigUint e1 = random_bits(rng, 16), e2 = random_bits(rng, 1 + trial % 16, trial % 5);
        same_both_ways([&] {
            BigUint r1, r2;
            big_pow_mod_pair(b1, e1, m1, b2, e2, m2, r1, r2);
            // The pair is also checked against two single powers on the same path, which catches
            // an error that the pair code makes on each path alike.
            EXPECT_EQ(r1.limbs, big_pow_mod(b1, e1, m1).limbs);
            EXPECT_EQ(r2.limbs, big_pow_mod(b2, e2, m2).limbs);
            return std::vector<std::vector<std::uint64_t>>{r1.limbs, r2.limbs};
        });
    }
}

TEST_F(IfmaPowers, PublicPowersOf2048BitModuli) {
    Rng rng;
    for (int shape = 0; shape < 3; ++shape) {
        const BigUint m = odd_modulus(rng, 32, shape);
        // Bases and exponents here include 3 and 65537, the usual public exponents, and one of
        // full length.
        const std::vector<BigUint> bases = {BigUint(), BigUint::from_u64(1), minus_one(m), random_bits(rng, 32)};
        const std::vector<BigUint> exps = {BigUint(), BigUint::from_u64(1), BigUint::from_u64(3),
                                           BigUint::from_u64(65537), random_bits(rng, 32)};
        for (const BigUint& b : bases)
            for (const BigUint& e : exps) same_both_ways([&] { return big_pow_mod_public(b, e, m).limbs; });
    }
}

TEST_F(IfmaPowers, Rsa2048SignaturesMatch) { rsa2048_signatures_match(); }

TEST_F(AdxPowers, PowersOfEveryLimbCount) {
    Rng rng;
    // 4 to 64 limbs take the ADX rows; 5, 17 and 65 keep the portable ones.
    for (std::size_t limbs : {4u, 5u, 8u, 17u, 24u, 32u, 48u, 64u, 65u})
        for (int shape = 0; shape < 3; ++shape) {
            const BigUint m = odd_modulus(rng, limbs, shape);
            const std::vector<BigUint> bases = {BigUint(), BigUint::from_u64(1), minus_one(m),
                                                random_bits(rng, limbs), random_bits(rng, 2 * limbs + 1)};
            // Above 16 limbs the random exponent has only 4 limbs, 256 bits, which limits the work
            // for the wide moduli; the base still has more than twice the limbs of m.
            const std::vector<BigUint> exps = {BigUint(), BigUint::from_u64(1), BigUint::from_u64(65537),
                                               random_bits(rng, limbs > 16 ? 4 : limbs)};
            for (const BigUint& b : bases)
                for (const BigUint& e : exps) {
                    same_both_ways([&] { return big_pow_mod(b, e, m).limbs; });
                    same_both_ways([&] { return big_pow_mod_public(b, e, m).limbs; });
                }
            const BigUint x = random_bits(rng, limbs), y = minus_one(m);
            // A single product, tested apart from the power loops, with the largest reduced value
            // as one factor.
            same_both_ways([&] { return big_mul_mod(x, y, m).limbs; });
        }
}

TEST_F(AdxPowers, Rsa2048SignaturesMatch) { rsa2048_signatures_match(); }
