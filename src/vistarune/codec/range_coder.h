// The adaptive binary range coder every symbol of a screen frame goes
// through. Encoder and decoder must agree bit for bit, so all arithmetic is
// spelled out in fixed-width unsigned integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ovex::vistarune {

// P(0) in 1/4096 units for each (p1 + p2) / 32, 0..4095, held in [32, 4064]
// so no bit costs more than about 7 bits. A table, so that each decision
// loads it in place of two compares and selects.
constexpr uint32_t clamped_p0(uint32_t sum_over_32) {
    return sum_over_32 < 32 ? 32 : (sum_over_32 > 4064 ? 4064 : sum_over_32);
}
struct ClampedP0 {
    uint16_t p[4096];
};
inline constexpr ClampedP0 kClampedP0 = [] {
    ClampedP0 t{};
    for (uint32_t s = 0; s < 4096; ++s) t.p[s] = uint16_t(clamped_p0(s));
    return t;
}();

// Two estimates of P(bit = 0) in 1/65536 units, one fast (rate 1/16) and one
// slow (rate 1/128); their average follows short runs and keeps a stable
// long-run figure.
struct BitModel {
    uint16_t p1 = 0x8000;
    uint16_t p2 = 0x8000;

    // P(0) in 1/4096 units, kept away from 0 and 1 so no bit costs more
    // than about 7 bits.
    uint32_t p0() const { return p0_of(both()); }
    void update(bool bit) { set_both(updated(both(), bit)); }

    // The two estimates as one word, p1 in the low half, so the coders load,
    // update and store them together.
    uint32_t both() const {
        uint32_t x;
        std::memcpy(&x, this, 4);
        return x;
    }
    void set_both(uint32_t x) { std::memcpy(this, &x, 4); }
    static uint32_t p0_of(uint32_t x) { return kClampedP0.p[((x & 0xFFFFu) + (x >> 16)) >> 5]; }
    // Both halves step at once: a one moves each down by its own shift of
    // itself, a zero up by the same shift of its distance to 65535 (the
    // complement), and neither step can cross into the other half.
    static uint32_t updated(uint32_t x, bool bit) {
        const uint32_t y = bit ? x : ~x;
        const uint32_t d = ((y >> 4) & 0x0FFFu) | ((y >> 7) & 0x01FF0000u);
        return bit ? x - d : x + d;
    }
};
static_assert(sizeof(BitModel) == 4);


class RangeEncoder {
public:
    explicit RangeEncoder(std::vector<uint8_t>& out) : out_(out) {}

    // Either side of the split keeps at least 1/128 of a range of 2^24 or
    // more, so one byte of renormalisation always suffices.
    __attribute__((always_inline)) void encode_bit(BitModel& m, bool bit) {
        const uint32_t x = m.both();
        const uint32_t bound = (range_ >> 12) * BitModel::p0_of(x);
        low_ += bit ? bound : 0;
        range_ = bit ? range_ - bound : bound;
        m.set_both(BitModel::updated(x, bit));
        if (range_ < (1u << 24)) {
            range_ <<= 8;
            shift_low();
        }
    }

    // The n low bits of value, most significant first, at probability 1/2.
    __attribute__((always_inline)) void encode_direct(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            range_ >>= 1;
            if ((value >> i) & 1) low_ += range_;
            if (range_ < (1u << 24)) {
                range_ <<= 8;
                shift_low();
            }
        }
    }

    // A value of `bits` bits over a group of 2^bits models (models[0] unused).
    void encode_tree(BitModel* models, int bits, uint32_t value) {
        uint32_t node = 1;
        for (int i = bits - 1; i >= 0; --i) {
            bool b = (value >> i) & 1;
            encode_bit(models[node], b);
            node = 2 * node + (b ? 1 : 0);
        }
    }
    void encode_tree5(BitModel* m, uint32_t v) { encode_tree(m, 5, v); }
    void encode_tree6(BitModel* m, uint32_t v) { encode_tree(m, 6, v); }
    void encode_tree8(BitModel* m, uint32_t v) { encode_tree(m, 8, v); }

    // Elias-gamma-like code over 20 models: len = floor(log2(v + 1)) ones
    // (at most 18, then no terminating zero), then len direct bits.
    __attribute__((always_inline)) void encode_gamma(BitModel* models, uint32_t v) {
        const uint32_t w = v + 1;
        const uint32_t top = w == 0 ? 0 : uint32_t(31 - __builtin_clz(w));
        const uint32_t len = top < 18 ? top : 18;
        for (uint32_t j = 0; j < len; ++j) encode_bit(models[j], true);
        if (len < 18) encode_bit(models[len], false);
        encode_direct(v + 1 - (1u << len), int(len));
    }
    void encode_signed_gamma(BitModel* gamma, BitModel& sign, int32_t d) {
        uint32_t mag = d < 0 ? uint32_t(-int64_t(d)) : uint32_t(d);
        encode_gamma(gamma, mag);
        if (d != 0) encode_bit(sign, d < 0);
    }

    void flush() {
        for (int i = 0; i < 5; ++i) shift_low();
    }

    // Takes up the state of a copy made of this coder (same output) that
    // has coded on since. A hot loop codes through such a local copy: the
    // compiler keeps its state in registers, where the output's byte stores
    // and the models' stores would otherwise make it reload this one's.
    void resume_from(const RangeEncoder& copy) {
        low_ = copy.low_;
        range_ = copy.range_;
        cache_ = copy.cache_;
        has_cache_ = copy.has_cache_;
        pending_ = copy.pending_;
    }

private:
    void shift_low() {
        if (uint32_t(low_) < 0xFF000000u || low_ >= (uint64_t(1) << 32)) {
            uint8_t carry = uint8_t(low_ >> 32);
            if (has_cache_) out_.push_back(uint8_t(cache_ + carry));
            for (; pending_ > 0; --pending_) out_.push_back(uint8_t(0xFF + carry));
            has_cache_ = true;
            cache_ = uint8_t(low_ >> 24);
        } else {
            ++pending_;
        }
        low_ = (low_ & 0xFFFFFFu) << 8;
    }

    std::vector<uint8_t>& out_;
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint8_t cache_ = 0;
    bool has_cache_ = false;
    uint64_t pending_ = 0;
};

// Never fails: past the end of its input it reads zero bytes and counts them
// in overrun(), which the band decoder checks.
class RangeDecoder {
public:
    RangeDecoder(const uint8_t* data, size_t size) : data_(data), size_(size) {
        for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | next_byte();
    }

    __attribute__((always_inline)) bool decode_bit(BitModel& m) {
        const uint32_t x = m.both();
        const uint32_t bound = (range_ >> 12) * BitModel::p0_of(x);
        const bool bit = code_ >= bound;
        code_ -= bit ? bound : 0;
        range_ = bit ? range_ - bound : bound;
        m.set_both(BitModel::updated(x, bit));
        if (range_ < (1u << 24)) {
            range_ <<= 8;
            code_ = (code_ << 8) | next_byte();
        }
        return bit;
    }

    __attribute__((always_inline)) uint32_t decode_direct(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            range_ >>= 1;
            const uint32_t bit = code_ >= range_ ? 1 : 0;
            code_ -= bit ? range_ : 0;
            v = (v << 1) | bit;
            if (range_ < (1u << 24)) {
                range_ <<= 8;
                code_ = (code_ << 8) | next_byte();
            }
        }
        return v;
    }

    uint32_t decode_tree(BitModel* models, int bits) {
        uint32_t node = 1;
        for (int i = 0; i < bits; ++i) node = 2 * node + (decode_bit(models[node]) ? 1 : 0);
        return node - (1u << bits);
    }
    uint32_t decode_tree5(BitModel* m) { return decode_tree(m, 5); }
    uint32_t decode_tree6(BitModel* m) { return decode_tree(m, 6); }
    uint32_t decode_tree8(BitModel* m) { return decode_tree(m, 8); }

    __attribute__((always_inline)) uint32_t decode_gamma(BitModel* models) {
        uint32_t len = 0;
        while (len < 18 && decode_bit(models[len])) ++len;
        return (1u << len) - 1 + decode_direct(int(len));
    }
    int32_t decode_signed_gamma(BitModel* gamma, BitModel& sign) {
        int32_t v = int32_t(decode_gamma(gamma));
        if (v != 0 && decode_bit(sign)) v = -v;
        return v;
    }

    uint64_t overrun() const { return overrun_; }

    // Takes up the state of a copy made of this decoder that has decoded on
    // since; hot loops decode through such a local copy, as the encoder's do.
    void resume_from(const RangeDecoder& copy) {
        pos_ = copy.pos_;
        range_ = copy.range_;
        code_ = copy.code_;
        overrun_ = copy.overrun_;
    }

private:
    uint32_t next_byte() {
        if (pos_ < size_) return data_[pos_++];
        ++overrun_;
        return 0;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint32_t code_ = 0;
    uint64_t overrun_ = 0;
};

}  // namespace ovex::vistarune
