/*
 * Checks the adaptive bit model and the range encoder and decoder against hand-worked values, a
 * second encoder and their own inverse. PlainEncoder codes the same bits with its own copies of
 * the models, so the two byte streams can be compared whole. The other tests encode a run of
 * symbols, flush, and decode in the same order with freshly built models. That order matters
 * because the models adapt with each bit, so both sides must step through identical states.
 */
#include "vistarune/codec/range_coder.h"

#include <gtest/gtest.h>

#include <random>

using namespace ovex::vistarune;

// PlainEncoder multiplies p0() by range >> 12, so it is the share of a zero bit out of 4096 and
// 2048 means even odds. After one zero, (0x87FF + 0x80FF) >> 5 gives 2119.
TEST(BitModel, AdaptsFromItsStartingPoint) {
    BitModel m;
    EXPECT_EQ(m.p0(), 2048u);
    m.update(false);
    EXPECT_EQ(m.p1, 0x87FF);
    EXPECT_EQ(m.p2, 0x80FF);
    EXPECT_EQ(m.p0(), 2119u);

    BitModel zeros, ones;
    for (int i = 0; i < 5000; ++i) {
        zeros.update(false);
        ones.update(true);
    }
    // Even 5000 equal bits leave the other value 32 parts in 4096. Neither half of the range can
    // therefore shrink to nothing, which normalise() relies on to finish.
    EXPECT_EQ(zeros.p0(), 4064u);
    EXPECT_EQ(ones.p0(), 32u);
}

namespace {

// A textbook range coder that keeps every byte and propagates a carry back
// through them as it happens: the held-byte scheme must produce the same
// stream.
struct PlainEncoder {
    std::vector<uint8_t> out;
    uint64_t low = 0;
    uint32_t range = 0xFFFFFFFFu;
    bool carried_through_ff = false;

    // low stays under 2^32 between calls, so bit 32 of the sum is the carry. With 12 FF FF already
    // written, a carry turns them into 13 00 00.
    void add(uint32_t v) {
        low += v;
        if (low >> 32) {
            low &= 0xFFFFFFFFu;
            size_t i = out.size();
            while (i > 0 && out[i - 1] == 0xFF) {
                out[--i] = 0;
                carried_through_ff = true;
            }
            // low + range starts below 2^32 and later bits only narrow that interval, so no carry
            // can arise before the first byte is out.
            if (i > 0) ++out[i - 1];
        }
    }
    void normalise() {
        while (range < (1u << 24)) {
            range <<= 8;
            out.push_back(uint8_t(low >> 24));
            low = (low << 8) & 0xFFFFFFFFu;
        }
    }
    // A zero keeps the lower part of the interval and a one the upper. With a new model the first
    // bound is 0xFFFFF * 2048 = 0x7FFFF800. The bound must be taken before update(), as a decoder
    // only knows the model's state from before the bit.
    void bit(BitModel& m, bool b) {
        uint32_t bound = (range >> 12) * m.p0();
        if (b) {
            add(bound);
            range -= bound;
        } else {
            range = bound;
        }
        m.update(b);
        normalise();
    }
    void flush() {
        for (int i = 0; i < 4; ++i) {
            out.push_back(uint8_t(low >> 24));
            low = (low << 8) & 0xFFFFFFFFu;
        }
    }
};

}  // namespace

TEST(RangeCoder, MatchesACarryPropagatingCoderAndRoundTrips) {
    std::mt19937 rng(7);
    bool saw_carry_through_ff = false;
    for (int trial = 0; trial < 400; ++trial) {
        // Skewed streams with long runs give many 0xFF bytes to carry through.
        double p_one = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        std::bernoulli_distribution bern(p_one);
        std::vector<bool> bits(2000);
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = bern(rng);

        std::vector<uint8_t> out;
        RangeEncoder enc(out);
        PlainEncoder plain;
        BitModel a[4], b[4];
        for (size_t i = 0; i < bits.size(); ++i) {
            enc.encode_bit(a[i % 4], bits[i]);
            plain.bit(b[i % 4], bits[i]);
        }
        enc.flush();
        plain.flush();
        ASSERT_EQ(out, plain.out) << "trial " << trial;
        saw_carry_through_ff |= plain.carried_through_ff;

        RangeDecoder dec(out.data(), out.size());
        BitModel c[4];
        for (size_t i = 0; i < bits.size(); ++i) ASSERT_EQ(dec.decode_bit(c[i % 4]), bits[i]);
        EXPECT_EQ(dec.overrun(), 0u);
    }
    // Without this the streams could agree while the hardest case, a carry running through 0xFF
    // bytes, never came up.
    EXPECT_TRUE(saw_carry_through_ff);
}

TEST(RangeCoder, EmptyStreamAndShortInput) {
    std::vector<uint8_t> out;
    RangeEncoder enc(out);
    enc.flush();
    EXPECT_EQ(out, std::vector<uint8_t>(4, 0));

    // A stream cut short reads zeros past its end and counts each one.
    out.clear();
    RangeEncoder enc2(out);
    BitModel m[2];
    std::mt19937 rng(3);
    std::vector<uint32_t> values;
    for (int i = 0; i < 300; ++i) {
        values.push_back(rng() & 0xFFFF);
        enc2.encode_direct(values.back(), 16);
        enc2.encode_bit(m[0], values.back() & 1);
    }
    enc2.flush();
    const size_t cut = 100;
    RangeDecoder dec(out.data(), cut);
    BitModel d[2];
    // The results are dropped, because past byte 100 they are built from filler zeros; only the
    // overrun count matters.
    for (int i = 0; i < 300; ++i) {
        dec.decode_direct(16);
        dec.decode_bit(d[0]);
    }
    // A decoder that takes every symbol consumes the whole stream, so the
    // overrun is exactly what was cut off.
    RangeDecoder whole(out.data(), out.size());
    BitModel e[2];
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(whole.decode_direct(16), values[size_t(i)]);
        EXPECT_EQ(whole.decode_bit(e[0]), bool(values[size_t(i)] & 1));
    }
    EXPECT_EQ(whole.overrun(), 0u);
    EXPECT_EQ(dec.overrun(), out.size() - cut);

    uint8_t two[2] = {0x12, 0x34};
    RangeDecoder tiny(two, 2);
    // Nothing has been decoded yet, so construction alone reads four bytes, as many as flush()
    // writes.
    EXPECT_EQ(tiny.overrun(), 2u);
}

namespace {
// With value + 1 = 2^k + rest, the code is k modelled ones, a zero, then rest in k direct bits.
// For 6, 7 = 4 + 3 gives 1, 1, 0 and then 3 in two bits.
struct GammaCase {
    uint32_t value;
    std::vector<int> modelled;  // bits coded with U[0], U[1], ...
    uint32_t direct;
    int direct_bits;
};
}  // namespace

TEST(RangeCoder, GammaCodeIsTheWorkedBitPattern) {
    const GammaCase cases[] = {
        {0, {0}, 0, 0},
        {1, {1, 0}, 0, 1},
        {2, {1, 0}, 1, 1},
        {3, {1, 1, 0}, 0, 2},
        {6, {1, 1, 0}, 3, 2},
        // 18 ones end the unary part without a terminating zero.
        {(1u << 18) - 1 + 12345, std::vector<int>(18, 1), 12345, 18},
        {(1u << 19) - 2, std::vector<int>(18, 1), (1u << 18) - 1, 18},
    };
    for (const GammaCase& c : cases) {
        std::vector<uint8_t> a, b;
        RangeEncoder ea(a), eb(b);
        BitModel ua[20], ub[20];
        ea.encode_gamma(ua, c.value);
        for (size_t j = 0; j < c.modelled.size(); ++j) eb.encode_bit(ub[j], c.modelled[j] != 0);
        eb.encode_direct(c.direct, c.direct_bits);
        ea.flush();
        eb.flush();
        EXPECT_EQ(a, b) << c.value;
        RangeDecoder d(a.data(), a.size());
        BitModel ud[20];
        EXPECT_EQ(d.decode_gamma(ud), c.value);
    }
}

TEST(RangeCoder, TreesSignedGammaAndDirectBitsRoundTrip) {
    std::mt19937 rng(11);
    std::vector<uint8_t> out;
    RangeEncoder enc(out);
    BitModel t5[32], t6[64], t8[256], g[20], s;
    std::vector<uint32_t> v5, v6, v8, dir;
    std::vector<int32_t> sg;
    for (int i = 0; i < 500; ++i) {
        v5.push_back(rng() & 31);
        v6.push_back(rng() & 63);
        v8.push_back(rng() & 255);
        // The remainder is 0 to 40000, so the values span -20000 to 20000, zero included.
        sg.push_back(int32_t(rng() % 40001) - 20000);
        dir.push_back(rng() & 0x3FFFF);
        enc.encode_tree5(t5, v5.back());
        enc.encode_tree6(t6, v6.back());
        enc.encode_tree8(t8, v8.back());
        enc.encode_signed_gamma(g, s, sg.back());
        enc.encode_direct(dir.back(), 18);
    }
    enc.flush();
    RangeDecoder dec(out.data(), out.size());
    BitModel d5[32], d6[64], d8[256], dg[20], ds;
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(dec.decode_tree5(d5), v5[size_t(i)]);
        ASSERT_EQ(dec.decode_tree6(d6), v6[size_t(i)]);
        ASSERT_EQ(dec.decode_tree8(d8), v8[size_t(i)]);
        ASSERT_EQ(dec.decode_signed_gamma(dg, ds), sg[size_t(i)]);
        ASSERT_EQ(dec.decode_direct(18), dir[size_t(i)]);
    }
    EXPECT_EQ(dec.overrun(), 0u);
}
