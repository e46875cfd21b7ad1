// The colour tables and value noise.
#include "r3d/raster/srgb.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ovex::userland::velth;

namespace {

// Pins the sRGB lookup tables, the conversions built on them and the value noise function to known
// results. The encode test takes its inputs from the tables themselves, so the constants checked
// in the first test anchor the later ones. The tests change no shared state and need no order
// among themselves.
TEST(R3dSrgb, TablesHoldTheirTellingValues) {
    const SrgbTables& t = srgb_tables();
    EXPECT_NEAR(t.thresholds[0], 0.000151763, 1e-9);
    EXPECT_NEAR(t.thresholds[254], 0.995545, 1e-6);
    EXPECT_EQ(t.encode_index[0], 0);
    EXPECT_EQ(t.encode_index[1], 1);
    EXPECT_EQ(t.encode_index[2048], 188);
    EXPECT_EQ(t.encode_index[4095], 255);
    EXPECT_EQ(t.encode_index[4096], 255);
    EXPECT_EQ(t.byte_to_linear[0], 0.0f);
    EXPECT_EQ(t.byte_to_linear[255], 1.0f);
    // The four tables lie back to back: scanning code relies on it.
    EXPECT_EQ(static_cast<const void*>(&t.byte_to_linear[256]),
              static_cast<const void*>(&t.decode_steps[0]));
    EXPECT_EQ(static_cast<const void*>(&t.thresholds[255]),
              static_cast<const void*>(&t.encode_index[0]));
}

TEST(R3dSrgb, DecodeOfValuesInAndOutsideTheUnitRange) {
    // 0.5 x 1024 = 512 lands exactly on a step, so the result must equal the stored entry bit for
    // bit.
    EXPECT_EQ(srgb_to_linear(0.5), srgb_tables().decode_steps[512]);
    EXPECT_NEAR(srgb_to_linear(0.5), 0.2140411, 1e-7);
    EXPECT_EQ(srgb_to_linear(1.0), 1.0f);
    // Values above 1 are not clamped here: (2.055 / 1.055) ^ 2.4 is about 4.954.
    EXPECT_NEAR(srgb_to_linear(2.0), 4.9538, 1e-4);
    EXPECT_EQ(srgb_to_linear(-1.0), 0.0f);
    EXPECT_EQ(srgb_to_linear(std::nan("")), 0.0f);
    // Between steps the value is interpolated, not the power function.
    const double x = 307.5 / 1024;
    const float* d = srgb_tables().decode_steps;
    EXPECT_FLOAT_EQ(srgb_to_linear(x), d[307] + (d[308] - d[307]) * 0.5f);
}

TEST(R3dSrgb, EncodingRoundsToTheNearestCodeAndAThresholdGoesUp) {
    const SrgbTables& t = srgb_tables();
    EXPECT_EQ(linear_to_srgb_byte(0.5f), 188);
    EXPECT_EQ(linear_to_srgb_byte(1.0f), 255);
    EXPECT_EQ(linear_to_srgb_byte(7.0f), 255);
    EXPECT_EQ(linear_to_srgb_byte(0.0f), 0);
    EXPECT_EQ(linear_to_srgb_byte(-2.0f), 0);
    EXPECT_EQ(linear_to_srgb_byte(std::nanf("")), 0);
    // Threshold k is the smallest float that encodes to k + 1. The next float below it must still
    // give k, which catches an off-by-one in either direction.
    for (int k = 0; k < 255; ++k) {
        ASSERT_EQ(linear_to_srgb_byte(t.thresholds[k]), k + 1) << k;
        ASSERT_EQ(linear_to_srgb_byte(std::nextafter(t.thresholds[k], 0.0f)), k) << k;
    }
    for (int b = 0; b < 256; ++b) ASSERT_EQ(linear_to_srgb_byte(t.byte_to_linear[b]), b) << b;
}

TEST(R3dSrgb, ValueNoiseCorners) {
    EXPECT_EQ(value_noise3(0, 0, 0), 0.0);
    // An integer point is its corner's value alone: the hash of (1, 2, 3).
    const uint32_t c = 1u * 374761393u + 2u * 668265263u + 3u * 2147483647u;
    const uint32_t m = (c ^ (c >> 13)) * 1274126177u;
    // The low 24 bits over 2^24 - 1 give a value from 0 to 1, both ends included.
    EXPECT_DOUBLE_EQ(value_noise3(1, 2, 3), ((m ^ (m >> 16)) & 0xFFFFFFu) / 16777215.0);
    for (double x : {0.1, 3.7, -2.25, 100.5}) {
        const double v = value_noise3(x, x * 0.5, -x);
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 1.0);
    }
    // Continuous across a cell wall.
    EXPECT_NEAR(value_noise3(0.999999, 0.5, 0.5), value_noise3(1.000001, 0.5, 0.5), 1e-5);
}

}  // namespace
