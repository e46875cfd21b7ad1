/*
 * Tests arithmetic modulo p = 2^255 - 19 and the X25519 function built on it. The field tests
 * compare encoded bytes rather than limbs, because one value can have several limb forms. The
 * X25519 tests use published vectors, algebraic facts such as ignored input bits and small-order
 * points, and a comparison between the CPU-specific builds. Random inputs come from generators
 * with fixed seeds, so a failure repeats on the next run. The last test changes the forced CPU
 * features, which other code reads too, and has to reset them before it asserts anything.
 */
#include "crypto/cpu.h"
#include "crypto/field25519.h"
#include "crypto/x25519.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "curve_test_util.h"

using namespace ovex::crypto;
using curve_test::hex;
using curve_test::unhex_n;
using Bytes32 = std::array<std::uint8_t, 32>;

namespace {

// Returns the output whatever the verdict, so that tests can look at the all-zero results that
// x25519 reports as false. Callers who care about the verdict pass a pointer.
Bytes32 mul(const Bytes32& k, const Bytes32& u, bool* nonzero = nullptr) {
    Bytes32 out;
    bool ok = x25519(out, k, u);
    if (nonzero) *nonzero = ok;
    return out;
}

// Limbs in radix 2^51, lowest first: the value is a + b*2^51 + c*2^102 + d*2^153 + e*2^204.
// Nothing is reduced, which lets a test build p itself or limbs above 2^51.
Fe25519 limbs(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d, std::uint64_t e) {
    return Fe25519{{a, b, c, d, e}};
}

}  // namespace

TEST(Field25519, EncodingReducesFully) {
    // m is a full 51-bit limb. The lowest limb of p is 2^51 - 19 = m - 18 and the other four are
    // m, which is where the limb values below come from.
    const std::uint64_t m = (std::uint64_t{1} << 51) - 1;
    // p itself and p + 5 in limbs
    EXPECT_EQ(hex(fe_to_bytes(limbs(m - 18, m, m, m, m))), std::string(64, '0'));
    // m - 13 is five more than p's lowest limb, so full reduction must leave 5. An encoder that
    // only carried, without the final subtraction of p, would print p + 5.
    EXPECT_EQ(hex(fe_to_bytes(limbs(m - 13, m, m, m, m))), "05" + std::string(62, '0'));
    // 2p - 1 (limbs above 2^51 before carrying) is p - 1
    EXPECT_EQ(hex(fe_to_bytes(limbs(2 * (m - 18) - 1, 2 * m, 2 * m, 2 * m, 2 * m))),
              hex(fe_to_bytes(limbs(m - 19, m, m, m, m))));
    // Non-canonical input p + 1 decodes to 1; bit 255 is dropped.
    Bytes32 p1 = unhex_n<32>("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    EXPECT_EQ(hex(fe_to_bytes(fe_from_bytes(p1))), "01" + std::string(62, '0'));
    // The encoding is little-endian, so the 80 in the last byte is bit 255 and the value below it
    // is 9.
    Bytes32 top = unhex_n<32>("0900000000000000000000000000000000000000000000000000000000000080");
    EXPECT_EQ(hex(fe_to_bytes(fe_from_bytes(top))), "09" + std::string(62, '0'));
}

TEST(Field25519, InvertAndPowers) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 50; ++i) {
        Bytes32 b = curve_test::random_array<32>(rng);
        Fe25519 x = fe_from_bytes(b);
        // The product is encoded before comparing, since fe_mul may leave 1 in an unreduced form.
        EXPECT_EQ(hex(fe_to_bytes(fe_mul(x, fe_invert(x)))), "01" + std::string(62, '0'));
        // (z^((p-5)/8))^8 * z^4 = z^(p-1) = 1
        Fe25519 t = fe_pow22523(x);
        // Each of these three lines squares t, which raises it to the 8th power in total.
        t = fe_mul(t, t);
        t = fe_mul(t, t);
        t = fe_mul(t, t);
        Fe25519 z4 = fe_mul(fe_mul(x, x), fe_mul(x, x));
        EXPECT_EQ(hex(fe_to_bytes(fe_mul(t, z4))), "01" + std::string(62, '0'));
    }
    // Zero has no inverse; the value required here is 0, which is also what the power z^(p-2)
    // gives.
    EXPECT_EQ(hex(fe_to_bytes(fe_invert(fe_zero()))), std::string(64, '0'));
    // Subtraction wraps through the 2p offset: 0 - 1 = p - 1.
    EXPECT_EQ(hex(fe_to_bytes(fe_sub(fe_zero(), fe_one()))),
              "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
}

// The second u ends in 93, so its bit 255 is set: that vector also fails if the bit is not masked
// off.
TEST(X25519, Rfc7748Vectors) {
    struct Case {
        const char* k;
        const char* u;
        const char* out;
    } cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(mul(unhex_n<32>(c.k), unhex_n<32>(c.u))), c.out);
    }
}

TEST(X25519, Rfc7748Iterated) {
    Bytes32 k{}, u{};
    k[0] = 9;
    u[0] = 9;
    for (int i = 1; i <= 1000; ++i) {
        // The result must be held in r, because u takes the old k before k is replaced.
        Bytes32 r = mul(k, u);
        u = k;
        k = r;
        // The value after one round separates a plainly wrong multiplication from one that goes
        // wrong only on some later input.
        if (i == 1) {
            EXPECT_EQ(hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// Each side combines its own private key with the other's public key, and both must reach the
// published secret. The public keys are checked first, so a bad one is not mistaken for a bad
// agreement.
TEST(X25519, Rfc7748KeyAgreement) {
    Bytes32 a = unhex_n<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    Bytes32 b = unhex_n<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    Bytes32 pa = x25519_public_key(a), pb = x25519_public_key(b);
    EXPECT_EQ(hex(pa), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex(pb), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    EXPECT_EQ(hex(mul(a, pb)), shared);
    EXPECT_EQ(hex(mul(b, pa)), shared);
}

TEST(X25519, InputBitsThatDoNotMatter) {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 20; ++i) {
        Bytes32 k = curve_test::random_array<32>(rng), u = curve_test::random_array<32>(rng);
        // Clears bit 255 so that u and u_top are sure to differ in exactly that bit.
        u[31] &= 127;
        Bytes32 ref = mul(k, u);
        Bytes32 u_top = u;
        u_top[31] |= 128;
        EXPECT_EQ(mul(k, u_top), ref);
        Bytes32 k2 = k;
        k2[0] ^= 7;      // bits 0-2 are cleared by clamping
        k2[31] ^= 0xc0;  // bit 255 cleared, bit 254 always set
        EXPECT_EQ(mul(k2, u), ref);
        // The public key is the scalar times the base point, whose u-coordinate is 9.
        EXPECT_EQ(x25519_public_key(k), mul(k, unhex_n<32>("09")));
    }
}

// Clamping makes every scalar a multiple of 8, so a point whose order divides 8 is sent to the
// neutral element, which is encoded as zero. The scalar can therefore be random.
TEST(X25519, SmallOrderPointsGiveZeroAndFalse) {
    const char* small_order[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",  // 0
        "0100000000000000000000000000000000000000000000000000000000000000",  // 1
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",  // order 8
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1
    };
    std::mt19937_64 rng(3);
    Bytes32 k = curve_test::random_array<32>(rng);
    for (const char* u : small_order) {
        // Starts at the opposite of the expected verdict, so a verdict that was never written
        // would fail the test. The control with u = 9 below starts at false for the same reason.
        bool nonzero = true;
        EXPECT_EQ(hex(mul(k, unhex_n<32>(u), &nonzero)), std::string(64, '0')) << u;
        EXPECT_FALSE(nonzero) << u;
    }
    bool nonzero = false;
    mul(k, unhex_n<32>("09"), &nonzero);
    EXPECT_TRUE(nonzero);
}

// Every build (portable five limbs, its BMI2 compile, the four-limb ADX ladder)
// gives the same bytes and the same verdict, for random points and for the
// encodings that take the reductions' rarer paths: values from p up to 2^255 - 1,
// bit 255 set, all-ones limbs, zero and points of small order.
TEST(X25519, EveryBuildAgrees) {
    struct Build {
        const char* name;
        bool bmi2, adx;
    };
    // Index 0 is the reference the other rows are compared with. The adx row keeps bmi2 on as
    // well.
    const Build builds[] = {{"portable", false, false}, {"bmi2", true, false}, {"adx", true, true}};
    std::vector<Bytes32> points;
    for (const char* u : {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
                          "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p
                          "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1
                          "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // 2^255 - 1
                          "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // 2^256 - 1
                          "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // p, bit 255 set
                          "0900000000000000000000000000000000000000000000000000000000000080",  // 9, bit 255 set
                          "0000000000000000000000000000000000000000000000000000000000000000",
                          "0100000000000000000000000000000000000000000000000000000000000000",
                          "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
                          "ffffffffffffffff00000000000000000000000000000000ffffffffffffffff"})
        points.push_back(unhex_n<32>(u));
    std::mt19937_64 rng(17);
    for (int i = 0; i < 40; ++i) {
        Bytes32 u = curve_test::random_array<32>(rng);
        // Ten of the 40 points get bit 255 set, and ten keep only their low 8 random bytes below a
        // run of ff; the other twenty stay as drawn.
        if (i % 4 == 1) u[31] |= 0x80;
        if (i % 4 == 2) std::fill(u.begin() + 8, u.end(), 0xff);  // near 2^256 and p
        points.push_back(u);
    }
    for (const Bytes32& u : points) {
        // Drawn once per point, outside the loop over builds, so the three results are for the
        // same input.
        const Bytes32 k = curve_test::random_array<32>(rng);
        Bytes32 got[3];
        bool nonzero[3];
        for (int b = 0; b < 3; ++b) {
            // Starting from the detected set leaves the features other than these two as they are.
            CpuFeatures only = cpu_features_detected();
            only.bmi2 = builds[b].bmi2;
            only.adx = builds[b].adx;
            cpu_features_force(only);
            got[b] = mul(k, u, &nonzero[b]);
        }
        cpu_features_reset();  // before any assertion can leave the test
        for (int b = 1; b < 3; ++b) {
            EXPECT_EQ(hex(got[b]), hex(got[0])) << builds[b].name << " u=" << hex(u) << " k=" << hex(k);
            EXPECT_EQ(nonzero[b], nonzero[0]) << builds[b].name << " u=" << hex(u);
        }
    }
}
