// The four-limb field operations against the five-limb ones, on the values
// where their carry folds take their rarer second rounds: near 0, p and 2^256.
#include "crypto/cpu.h"
#include "crypto/field25519.h"
#include "crypto/x25519_adx.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "curve_test_util.h"

using namespace ovex::crypto;
using curve_test::hex;

namespace {

using W4 = std::array<std::uint64_t, 4>;

// Words and bytes both run from least significant up: byte 10 is word 1 shifted right by 16.
std::array<std::uint8_t, 32> bytes_of(const W4& w) {
    std::array<std::uint8_t, 32> b;
    for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(w[i / 8] >> (8 * (i % 8)));
    return b;
}

// The five-limb value of any 256-bit number: bit 255 stands for 2^255 = 19.
Fe25519 five(const W4& w) {
    // With all 256 bits set, the low 255 bits are 2^255 - 1, or 18 mod p; adding 19 for the top
    // bit gives 37, which is 2^256 - 1 mod p.
    const Fe25519 low = fe_from_bytes(bytes_of(w));
    return fe_add(low, fe_small(19 * (w[3] >> 63)));
}

// Tests compare encodings rather than limbs, because the same field element can be held as
// different limb values, such as 0 and p.
std::string four_hex(const W4& w) {
    std::array<std::uint8_t, 32> out;
    fe4::to_bytes(out.data(), w.data());
    return hex(out);
}

std::string five_hex(const Fe25519& f) { return hex(fe_to_bytes(f)); }

// With h = 2^63 - 1, {f - 18, f, f, h} is p itself and its neighbours are p - 1 and p + 1. {f -
// 37, f, f, f} is 2^256 - 38 = 2p, again with both neighbours. These inputs are deliberately not
// reduced.
std::vector<W4> edge_values() {
    const std::uint64_t f = ~std::uint64_t{0}, h = f >> 1;
    std::vector<W4> v = {
        {0, 0, 0, 0},          {1, 0, 0, 0},          {19, 0, 0, 0},     {37, 0, 0, 0},  {38, 0, 0, 0},
        {f - 19, f, f, h},     {f - 18, f, f, h},     {f - 17, f, f, h}, {f, f, f, h},   {0, 0, 0, h + 1},
        {f - 37, f, f, f},     {f - 38, f, f, f},     {f - 18, f, f, f}, {f, f, f, f},   {f - 36, f, f, f},
        {0, 0, 0, f},          {f, 0, 0, 0},          {f, f, 0, 0},      {0, f, 0, f},
    };
    // The fixed seed gives the same twelve extra values on each run, so a failure can be repeated.
    std::mt19937_64 rng(23);
    for (int i = 0; i < 12; ++i) v.push_back({rng(), rng(), rng(), rng()});
    return v;
}

}  // namespace

TEST(FourLimbField, AgreesWithFiveLimbsOnEdgeValues) {
    // Must come before the first fe4 call: the code has to be both built in and supported by the
    // processor running the test.
    if (!x25519_adx_built() || !cpu_features_detected().adx) GTEST_SKIP() << "no four-limb field here";
    const std::vector<W4> values = edge_values();
    for (const W4& a : values) {
        W4 r;
        // Encodes the raw input with no arithmetic first, so the final reduction alone must cope
        // with values of p and above.
        EXPECT_EQ(four_hex(a), five_hex(five(a))) << "encode " << hex(bytes_of(a));
        fe4::sq(r.data(), a.data());
        EXPECT_EQ(four_hex(r), five_hex(fe_sq(five(a)))) << "sq " << hex(bytes_of(a));
        // Runs over ordered pairs, including a value with itself, so subtraction meets a zero
        // result and borrows in both directions.
        for (const W4& b : values) {
            const std::string at = hex(bytes_of(a)) + " " + hex(bytes_of(b));
            fe4::mul(r.data(), a.data(), b.data());
            EXPECT_EQ(four_hex(r), five_hex(fe_mul(five(a), five(b)))) << "mul " << at;
            W4 s, d;
            fe4::add_sub(s.data(), d.data(), a.data(), b.data());
            EXPECT_EQ(four_hex(s), five_hex(fe_add(five(a), five(b)))) << "add " << at;
            EXPECT_EQ(four_hex(d), five_hex(fe_sub(five(a), five(b)))) << "sub " << at;
            fe4::sub(r.data(), a.data(), b.data());
            // d has just been compared with the five-limb result, so it serves as the reference
            // for the separate subtraction.
            EXPECT_EQ(four_hex(r), four_hex(d)) << "sub alone " << at;
            // Computes a * 121666 + b in one call; the five-limb side builds the same value from a
            // multiplication and an addition.
            fe4::mul121666_add(r.data(), a.data(), b.data());
            EXPECT_EQ(four_hex(r), five_hex(fe_add(fe_mul(five(a), fe_small(121666)), five(b)))) << "a24 " << at;
        }
    }
}
