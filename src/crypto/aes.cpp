#include "crypto/aes.h"

#include <bit>
#include <cstring>

namespace ovex::crypto {
namespace {

using u64 = std::uint64_t;
using u32 = std::uint32_t;

constexpr u64 kLow = 0x0101010101010101ULL;

// Doubling of eight packed GF(2^8) elements.
inline u64 xtime8(u64 a) {
    const u64 hi = (a >> 7) & kLow;
    return ((a & 0x7f7f7f7f7f7f7f7fULL) << 1) ^ (hi * 0x1b);
}

// Product of eight packed pairs; the loop runs over bit positions, never
// over the values, and selects by masks.
inline u64 gmul8(u64 a, u64 b) {
    u64 r = 0;
    for (int i = 0; i < 8; ++i) {
        const u64 m = ((b >> i) & kLow) * 0xff;
        r ^= a & m;
        a = xtime8(a);
    }
    return r;
}

// x^254 = x^-1 in GF(2^8) (0 stays 0).
inline u64 ginv8(u64 x) {
    const u64 x2 = gmul8(x, x);
    const u64 x3 = gmul8(x2, x);
    const u64 x6 = gmul8(x3, x3);
    const u64 x12 = gmul8(x6, x6);
    const u64 x15 = gmul8(x12, x3);
    const u64 x30 = gmul8(x15, x15);
    const u64 x60 = gmul8(x30, x30);
    const u64 x120 = gmul8(x60, x60);
    const u64 x240 = gmul8(x120, x120);
    const u64 x252 = gmul8(x240, x12);
    return gmul8(x252, x2);
}

// Rotate every byte left by k bits.
template <int k>
inline u64 rotb(u64 x) {
    constexpr u64 left_mask = kLow * ((0xffu << k) & 0xffu);
    constexpr u64 right_mask = kLow * (0xffu >> (8 - k));
    return ((x << k) & left_mask) | ((x >> (8 - k)) & right_mask);
}

inline u64 sbox8(u64 x) {
    const u64 b = ginv8(x);
    return b ^ rotb<1>(b) ^ rotb<2>(b) ^ rotb<3>(b) ^ rotb<4>(b) ^ (kLow * 0x63);
}

inline u64 inv_sbox8(u64 s) {
    const u64 b = rotb<1>(s) ^ rotb<3>(s) ^ rotb<6>(s) ^ (kLow * 0x05);
    return ginv8(b);
}

inline u64 load64(const std::uint8_t* p) {
    u64 v;
    std::memcpy(&v, p, 8);
    return v;  // only byte positions matter; any host order works
}
inline void store64(std::uint8_t* p, u64 v) { std::memcpy(p, &v, 8); }

// The state as two words: columns 0-1 and columns 2-3, byte 4c+r at the
// same memory position as in the block.
struct State {
    u64 w[2];
};

inline State load_state(const std::uint8_t in[16]) { return {{load64(in), load64(in + 8)}}; }
inline void store_state(const State& s, std::uint8_t out[16]) {
    store64(out, s.w[0]);
    store64(out + 8, s.w[1]);
}

inline void add_round_key(State& s, const std::uint8_t* rk) {
    s.w[0] ^= load64(rk);
    s.w[1] ^= load64(rk + 8);
}

inline void sub_bytes(State& s) {
    s.w[0] = sbox8(s.w[0]);
    s.w[1] = sbox8(s.w[1]);
}
inline void inv_sub_bytes(State& s) {
    s.w[0] = inv_sbox8(s.w[0]);
    s.w[1] = inv_sbox8(s.w[1]);
}

// Byte permutations with fixed indices.
inline void shift_rows(State& s) {
    std::uint8_t a[16], b[16];
    store_state(s, a);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) b[4 * c + r] = a[4 * ((c + r) & 3) + r];
    s = load_state(b);
}
inline void inv_shift_rows(State& s) {
    std::uint8_t a[16], b[16];
    store_state(s, a);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) b[4 * ((c + r) & 3) + r] = a[4 * c + r];
    s = load_state(b);
}

// Rotation of every column by one byte position towards row 0, on words
// whose bytes are in memory order. Written through byte arrays to stay
// independent of the host byte order.
inline u64 rot_col(u64 x, int k) {
    if constexpr (std::endian::native == std::endian::little) {
        // Byte r of a column is bits 8r..8r+7 of its 32-bit lane.
        const int s = 8 * k;
        const u64 lo_mask = 0x00000001'00000001ULL * ((u64{1} << (32 - s)) - 1);
        return ((x >> s) & lo_mask) | ((x << (32 - s)) & ~lo_mask);
    } else {
        std::uint8_t a[8], b[8];
        store64(a, x);
        for (int c = 0; c < 2; ++c)
            for (int r = 0; r < 4; ++r) b[4 * c + r] = a[4 * c + ((r + k) & 3)];
        return load64(b);
    }
}

inline u64 mix_word(u64 a) {
    const u64 r1 = rot_col(a, 1), r2 = rot_col(a, 2), r3 = rot_col(a, 3);
    return xtime8(a ^ r1) ^ r1 ^ r2 ^ r3;
}
inline void mix_columns(State& s) {
    s.w[0] = mix_word(s.w[0]);
    s.w[1] = mix_word(s.w[1]);
}
// InvMixColumns as a pre-step by {04}(a_i + a_{i+2}) followed by MixColumns.
inline void inv_mix_columns(State& s) {
    for (u64& w : s.w) {
        const u64 t = xtime8(xtime8(w ^ rot_col(w, 2)));
        w = mix_word(w ^ t);
    }
}

void encrypt(const std::uint8_t* rk, int rounds, const std::uint8_t in[16], std::uint8_t out[16]) {
    State s = load_state(in);
    add_round_key(s, rk);
    for (int r = 1; r < rounds; ++r) {
        sub_bytes(s);
        shift_rows(s);
        mix_columns(s);
        add_round_key(s, rk + 16 * r);
    }
    sub_bytes(s);
    shift_rows(s);
    add_round_key(s, rk + 16 * rounds);
    store_state(s, out);
}

void decrypt(const std::uint8_t* rk, int rounds, const std::uint8_t in[16], std::uint8_t out[16]) {
    State s = load_state(in);
    add_round_key(s, rk + 16 * rounds);
    for (int r = rounds - 1; r >= 0; --r) {
        inv_shift_rows(s);
        inv_sub_bytes(s);
        add_round_key(s, rk + 16 * r);
        if (r > 0) inv_mix_columns(s);
    }
    store_state(s, out);
}

u32 sub_word_portable(u32 w) {
    std::uint8_t b[8] = {};
    std::memcpy(b, &w, 4);
    u64 x = load64(b);
    x = sbox8(x);
    store64(b, x);
    u32 r;
    std::memcpy(&r, b, 4);
    return r;
}

// FIPS 197 key expansion over words held in memory order; rotation and
// the round constant act on byte positions.
template <int Nk, int Rounds, class SubWord>
void expand(const std::uint8_t* key, std::uint8_t* rk, SubWord sub_word) {
    constexpr int total = 4 * (Rounds + 1);
    std::memcpy(rk, key, 4 * Nk);
    std::uint8_t rcon = 1;
    for (int i = Nk; i < total; ++i) {
        std::uint8_t t[4];
        std::memcpy(t, rk + 4 * (i - 1), 4);
        if (i % Nk == 0) {
            const std::uint8_t r[4] = {t[1], t[2], t[3], t[0]};
            u32 w;
            std::memcpy(&w, r, 4);
            w = sub_word(w);
            std::memcpy(t, &w, 4);
            t[0] ^= rcon;
            rcon = static_cast<std::uint8_t>((rcon << 1) ^ (0x1b & -(rcon >> 7)));
        } else if (Nk > 6 && i % Nk == 4) {
            u32 w;
            std::memcpy(&w, t, 4);
            w = sub_word(w);
            std::memcpy(t, &w, 4);
        }
        for (int j = 0; j < 4; ++j) rk[4 * i + j] = rk[4 * (i - Nk) + j] ^ t[j];
    }
}

}  // namespace

AesKey128 aes128_key_schedule(std::span<const std::uint8_t, 16> key) {
    AesKey128 k;
    expand<4, 10>(key.data(), k.rk, sub_word_portable);
    return k;
}
AesKey192 aes192_key_schedule(std::span<const std::uint8_t, 24> key) {
    AesKey192 k;
    expand<6, 12>(key.data(), k.rk, sub_word_portable);
    return k;
}
AesKey256 aes256_key_schedule(std::span<const std::uint8_t, 32> key) {
    AesKey256 k;
    expand<8, 14>(key.data(), k.rk, sub_word_portable);
    return k;
}

namespace detail {
AesKey128 aes128_key_schedule_aesni(std::span<const std::uint8_t, 16> key) {
    AesKey128 k;
    expand<4, 10>(key.data(), k.rk, aes_sub_word_aesni);
    return k;
}
AesKey256 aes256_key_schedule_aesni(std::span<const std::uint8_t, 32> key) {
    AesKey256 k;
    expand<8, 14>(key.data(), k.rk, aes_sub_word_aesni);
    return k;
}
}  // namespace detail

void aes128_encrypt_block(const AesKey128& key, const std::uint8_t in[16], std::uint8_t out[16]) {
    encrypt(key.rk, AesKey128::rounds, in, out);
}
void aes192_encrypt_block(const AesKey192& key, const std::uint8_t in[16], std::uint8_t out[16]) {
    encrypt(key.rk, AesKey192::rounds, in, out);
}
void aes256_encrypt_block(const AesKey256& key, const std::uint8_t in[16], std::uint8_t out[16]) {
    encrypt(key.rk, AesKey256::rounds, in, out);
}
void aes128_decrypt_block(const AesKey128& key, const std::uint8_t in[16], std::uint8_t out[16]) {
    decrypt(key.rk, AesKey128::rounds, in, out);
}
void aes192_decrypt_block(const AesKey192& key, const std::uint8_t in[16], std::uint8_t out[16]) {
    decrypt(key.rk, AesKey192::rounds, in, out);
}
void aes256_decrypt_block(const AesKey256& key, const std::uint8_t in[16], std::uint8_t out[16]) {
    decrypt(key.rk, AesKey256::rounds, in, out);
}

}  // namespace ovex::crypto
