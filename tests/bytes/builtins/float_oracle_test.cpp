// The float formats: the plane container round-trips every input exactly
// and refuses damage before it allocates; bf16 and fp8 match a numpy
// reference bit for bit.
#include <gtest/gtest.h>

#include <random>

#include "builtin_call.h"

using namespace bytes_test;
using namespace ovex::userland::velth;

namespace {

// The packed float container is tested by round trips, by reading its layout directly and by
// damaging chosen bytes; the bf16 and fp8 conversions are compared with numpy. The layout the
// tests rely on is a 17-byte header, with the length at byte 5 and the CRC at byte 13, followed by
// four planes, one for each byte position of a float. A plane is a mode byte, an 8-byte
// little-endian size and its payload. Results are compared as bytes or hex, so NaN patterns count
// too.
Bytes normal_floats(std::mt19937_64& rng, size_t count) {
    std::normal_distribution<float> dist(0.0f, 0.02f);
    std::vector<float> v(count);
    for (auto& x : v) x = dist(rng);
    return floats(v);
}

void put_u64(Bytes& b, size_t at, uint64_t v) {
    // The lowest byte goes first: 1 << 40 sets the byte at at + 5 to 1 and the other seven to 0.
    // All eight bytes must already exist in b.
    for (int k = 0; k < 8; ++k) b[at + size_t(k)] = uint8_t(v >> (8 * k));
}

}  // namespace

TEST(FloatPack, RoundTripsEveryLengthAndLevel) {
    std::mt19937_64 rng(3);
    for (size_t base : {size_t(0), size_t(40), size_t(20000)}) {
        for (size_t extra = 0; extra < 4; ++extra) {
            Bytes data = normal_floats(rng, base);
            // One to three odd bytes after the last whole float must survive the round trip as
            // well.
            for (size_t k = 0; k < extra; ++k) data.push_back(uint8_t(rng()));
            for (int level = 1; level <= 9; ++level) {
                Call p = call(bi_f32_pack, {B(data), I(level)});
                ASSERT_EQ(p.error, "");
                Call u = call(bi_f32_unpack, {p.value});
                ASSERT_EQ(u.error, "") << base << "+" << extra << " at " << level;
                EXPECT_EQ(u.value.as_bytes(), data) << base << "+" << extra << " at " << level;
                if (base == 0 && extra == 0) {
                    // Empty input still has its full frame: 17 header bytes and four planes of 9
                    // bytes with no payload, 17 + 36 = 53.
                    EXPECT_EQ(p.value.as_bytes().size(), 53u);
                }
            }
        }
    }
}

TEST(FloatPack, PlanesChooseTheirModes) {
    std::mt19937_64 rng(4);
    // Random low bytes cannot shrink and are stored; the sign and exponent
    // plane of small normal values compresses.
    Bytes data = normal_floats(rng, 65536);
    Call p = call(bi_f32_pack, {B(data)});
    ASSERT_EQ(p.error, "");
    const Bytes& c = p.value.as_bytes();
    // The first plane starts right after the 17-byte header.
    size_t at = 17;
    uint8_t modes[4];
    for (int k = 0; k < 4; ++k) {
        modes[k] = c[at];
        uint64_t size = 0;
        // The size is little-endian, so it is built from its highest byte down.
        for (int j = 7; j >= 0; --j) size = (size << 8) | c[at + 1 + size_t(j)];
        // 9 is the mode byte and the 8 size bytes; adding the payload leads to the next plane's
        // mode.
        at += 9 + size_t(size);
    }
    // Mode 0 is a stored plane and mode 1 a deflated one. Plane 0 holds the lowest byte of each
    // float, plane 3 the sign and most of the exponent.
    EXPECT_EQ(modes[0], 0);
    EXPECT_EQ(modes[3], 1);
    EXPECT_LT(c.size(), data.size());
}

TEST(FloatPack, DamageIsReportedWithItsMessage) {
    std::mt19937_64 rng(5);
    Bytes data(8192 * 4, 0);
    // Only byte 1 of each float varies, from 0 to 3. Planes 0, 2 and 3 are all zeros, so plane 0
    // is sure to deflate, as the damage below needs.
    for (size_t i = 0; i < data.size(); i += 4) data[i + 1] = uint8_t(rng() % 4);
    Call p = call(bi_f32_pack, {B(data)});
    const Bytes packed = p.value.as_bytes();
    ASSERT_EQ(packed[17], 1);  // plane 0 of equal bytes deflates

    Bytes bad_stream = packed;
    // Byte 26 is the first of plane 0's deflate stream. Its bit 0 marks the last block and bits 1
    // and 2 give the block type, so 0x06 changes the type alone.
    bad_stream[17 + 9] ^= 0x06;  // the block type bits of plane 0
    EXPECT_EQ(call(bi_f32_unpack, {B(bad_stream)}).error, "f32_unpack(): plane 0 did not inflate");

    Bytes bad_crc = packed;
    // One bit of the stored CRC changes and the planes stay whole, so they all decode and the
    // mismatch is found afterwards.
    bad_crc[13] ^= 1;
    EXPECT_EQ(call(bi_f32_unpack, {B(bad_crc)}).error, "f32_unpack(): the CRC does not match");

    Bytes long_payload = packed;
    // Offset 18 is plane 0's size. A payload as long as the whole container, starting at byte 26,
    // would run past its end.
    put_u64(long_payload, 18, packed.size());
    EXPECT_EQ(call(bi_f32_unpack, {B(long_payload)}).error, "f32_unpack(): a damaged plane");

    // Two floats make planes of two bytes each, too short to gain from deflate, so plane 0 is
    // stored.
    Bytes stored_short = call(bi_f32_pack, {B(Bytes(8, 1))}).value.as_bytes();
    ASSERT_EQ(stored_short[17], 0);
    // A stored plane must be exactly as long as its share of the output: 1 byte is claimed where 8
    // / 4 = 2 are due.
    put_u64(stored_short, 18, 1);
    EXPECT_EQ(call(bi_f32_unpack, {B(stored_short)}).error, "f32_unpack(): a damaged plane");
}

TEST(FloatPack, AHugeClaimedLengthFailsBeforeItsOutputIsMade) {
    // 2^40 bytes claimed, four tiny deflated planes: the planes cannot make
    // 2^38 bytes each, so the answer comes without a terabyte allocation.
    Bytes c = {'F', '3', '2', 'P', 1};
    // The CRC stays zero. The expected error comes from plane 0, before a checksum could matter.
    c.resize(17, 0);
    put_u64(c, 5, uint64_t(1) << 40);
    // A complete deflate stream with no output: a final block with fixed codes that holds just the
    // end mark.
    const Bytes empty_stream = {0x03, 0x00};
    for (int k = 0; k < 4; ++k) {
        c.push_back(1);
        c.resize(c.size() + 8, 0);
        // The size field was appended just above as zeros, so it is the last 8 bytes.
        put_u64(c, c.size() - 8, empty_stream.size());
        c.insert(c.end(), empty_stream.begin(), empty_stream.end());
    }
    EXPECT_EQ(call(bi_f32_unpack, {B(c)}).error, "f32_unpack(): plane 0 did not inflate");
}

TEST(FloatOracle, Bf16RoundingMatchesNumpy) {
    REQUIRE_NUMPY();
    std::mt19937_64 rng(6);
    std::vector<uint32_t> patterns;
    // Every upper half, which is every bf16 value, is paired with a random lower half, so all
    // signs, exponents and special values occur.
    for (uint32_t h = 0; h < 65536; ++h) patterns.push_back(h << 16 | uint32_t(rng() & 0xFFFF));
    // A lower half of 0x8000 is exactly midway between two bf16 values. 0x3F808000 goes down to
    // 0x3F80 and 0x3F818000 up to 0x3F82, the even one each time.
    for (uint32_t h = 0; h < 65536; ++h) patterns.push_back(h << 16 | 0x8000);  // every tie
    for (int i = 0; i < 400000; ++i) patterns.push_back(uint32_t(rng()));
    Bytes in(4 * patterns.size());
    std::memcpy(in.data(), patterns.data(), in.size());
    std::string path = velth_test::temp_path("velth-bf16");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size()));
    // Nearest of the two bf16 neighbours measured in float64, ties to the
    // even one, infinity standing at 2^128; NaNs kept quiet with their sign.
    auto out = python(R"PY(
import numpy as np, sys
x = np.fromfile(')PY" + path + R"PY(', dtype='<u4')
lo = x & np.uint32(0xFFFF0000)
hi = lo + np.uint32(0x10000)
v = x.view(np.float32).astype(np.float64)
lov = lo.view(np.float32).astype(np.float64)
hiv = hi.view(np.float32).astype(np.float64)
hiv = np.where((hi & 0x7FFFFFFF) == 0x7F800000, np.copysign(2.0 ** 128, v), hiv)
dl, dh = np.abs(v - lov), np.abs(hiv - v)
even = ((lo >> 16) & 1) == 0
r = np.where((dl < dh) | ((dl == dh) & even), lo >> 16, hi >> 16)
r = np.where(np.isinf(v), x >> 16, r)
nan = ((x & 0x7F800000) == 0x7F800000) & ((x & 0x7FFFFF) != 0)
r = np.where(nan, (x >> 16) | 0x40, r).astype('<u2')
sys.stdout.write(r.tobytes().hex())
)PY");
    std::remove(path.c_str());
    ASSERT_TRUE(out.has_value());
    Call r = call(bi_f32_to_bf16, {B(in)});
    ASSERT_EQ(r.error, "");
    const std::string got = hex(r.value.as_bytes());
    // Equal lengths are required first, since substr throws when its start lies past the end.
    ASSERT_EQ(got.size(), out->size());
    // Each bf16 value is four hex digits. The loop stops at the first difference and prints the
    // float pattern that caused it, where comparing whole strings would print megabytes.
    for (size_t i = 0; i < patterns.size(); ++i)
        ASSERT_EQ(got.substr(4 * i, 4), out->substr(4 * i, 4)) << std::hex << patterns[i];
}

TEST(FloatOracle, Bf16AndFp8WidenAsNumpyReadsThem) {
    REQUIRE_NUMPY();
    // Every possible input is covered: 65536 bf16 values of two bytes each and all 256 fp8 codes.
    Bytes halves(131072), codes(256);
    for (uint32_t h = 0; h < 65536; ++h) {
        // The low byte goes first, matching the little-endian output the script writes.
        halves[2 * h] = uint8_t(h);
        halves[2 * h + 1] = uint8_t(h >> 8);
    }
    // The script rebuilds each code from 1 sign, 4 exponent and 3 fraction bits. 0x38 has exponent
    // 7 and fraction 0, so it is 1.0; 0x01 is 2^-9; 0x7E is 448, the largest; 0x7F is NaN.
    for (int b = 0; b < 256; ++b) codes[size_t(b)] = uint8_t(b);
    auto out = python(R"PY(
import numpy as np, sys
h = np.arange(65536, dtype=np.uint32)
print((h << 16).astype('<u4').tobytes().hex())
b = np.arange(256)
s, e, m = b >> 7, (b >> 3) & 15, b & 7
v = np.where(e == 0, np.ldexp(m / 8.0, -6), np.ldexp(1 + m / 8.0, e - 7))
v = np.where(s == 1, -v, v).astype(np.float32)
u = v.view(np.uint32).copy()
u[(e == 15) & (m == 7)] = np.where(s[(e == 15) & (m == 7)] == 1, 0xFFC00000, 0x7FC00000)
print(u.astype('<u4').tobytes().hex())
)PY");
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    std::string bf, fp;
    // Each result is one unbroken run of hex digits on its own line, so reading by whitespace
    // separates the two.
    lines >> bf >> fp;
    // The hex text compares bit patterns; as floats, a NaN would not equal itself.
    EXPECT_EQ(hex(call(bi_bf16_to_f32, {B(halves)}).value.as_bytes()), bf);
    EXPECT_EQ(hex(call(bi_fp8e4m3_to_f32, {B(codes)}).value.as_bytes()), fp);
}
