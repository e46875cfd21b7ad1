/*
 * Encrypts and authenticates messages with AES in Galois/Counter Mode, taking the hardware
 * routines when cpu_features() reports them and portable code otherwise. A key is expanded first
 * and the GHASH subkey is then made from it; AesGcmKey keeps both, while the one-shot functions
 * build them for a single message. Sealing encrypts and then computes the tag over the ciphertext;
 * opening checks the tag before it decrypts. Both halves start from the block J0: its encryption
 * masks the tag, and the keystream begins one count later.
 */
#include "crypto/gcm.h"

#include <cstring>

#include "crypto/cpu.h"

namespace ovex::crypto {
namespace {

std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}
void store_be64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
}

// Counts in the last four bytes only, big-endian. ffffffff wraps to 0 with no carry into byte 11,
// so the nonce part stays unchanged.
void inc32(std::uint8_t c[16]) {
    std::uint32_t v = (std::uint32_t{c[12]} << 24) | (std::uint32_t{c[13]} << 16) |
                      (std::uint32_t{c[14]} << 8) | c[15];
    ++v;
    c[12] = static_cast<std::uint8_t>(v >> 24);
    c[13] = static_cast<std::uint8_t>(v >> 16);
    c[14] = static_cast<std::uint8_t>(v >> 8);
    c[15] = static_cast<std::uint8_t>(v);
}

// Whole blocks go to the hardware routine, and the loop finishes the rest, or does everything
// without AES-NI. The loop continues from ctr, so it relies on aes_ctr32_aesni leaving there the
// last counter it used. With len 40 the hardware takes 2 blocks and the loop the last 8 bytes.
template <class Key, class Encrypt>
void ctr_common(const Key& key, const std::uint8_t j0[16], const std::uint8_t* in, std::uint8_t* out,
                std::size_t len, Encrypt encrypt_block) {
    std::uint8_t ctr[16];
    std::memcpy(ctr, j0, 16);
    std::size_t done = 0;
    if (cpu_features().aes_clmul && len >= 16) {
        const std::size_t blocks = len / 16;
        aes_ctr32_aesni(key.rk, Key::rounds, ctr, in, out, blocks);
        done = blocks * 16;
    }
    std::uint8_t ks[16];
    while (done < len) {
        // Stepping before encrypting keeps E(K, J0) out of the keystream; it is reserved for
        // masking the tag.
        inc32(ctr);
        encrypt_block(key, ctr, ks);
        const std::size_t n = len - done < 16 ? len - done : 16;
        for (std::size_t i = 0; i < n; ++i) out[done + i] = in[done + i] ^ ks[i];
        done += n;
    }
}

// H and E(K, J0) are single blocks: with AES-NI present the hardware gives
// the same bytes as the portable code, only faster.
template <class Key>
void encrypt_one(const Key& key, const std::uint8_t in[16], std::uint8_t out[16]) {
    if (cpu_features().aes_clmul) {
        detail::aes_encrypt_block_aesni(key.rk, Key::rounds, in, out);
    } else if constexpr (Key::rounds == 10) {
        aes128_encrypt_block(key, in, out);
    } else {
        aes256_encrypt_block(key, in, out);
    }
}

using Subkey = AesGcmKey::Subkey;

// H is the encryption of the all-zero block. Without carry-less multiplication just powers[0] is
// filled, which is all the portable path reads.
template <class Key>
Subkey make_subkey(const Key& key) {
    const std::uint8_t zero[16] = {};
    std::uint8_t hb[16];
    encrypt_one(key, zero, hb);
    Subkey s;
    s.powers[0][0] = load_be64(hb);
    s.powers[0][1] = load_be64(hb + 8);
    if (cpu_features().aes_clmul) {
        // H is passed in from the first slot of the output array, so the routine has to cope with
        // the two overlapping.
        detail::ghash_powers_clmul(s.powers[0], s.powers);
        s.have_powers = true;
    }
    return s;
}

// Absorbs data into y, a final partial block padded with zeros.
void absorb(const Subkey& s, std::uint64_t y[2], const std::uint8_t* data, std::size_t len) {
    const std::size_t blocks = len / 16, rest = len % 16;
    std::uint8_t last[16] = {};
    // The test also keeps memcpy away from the possibly null pointer of an empty span.
    if (rest > 0) std::memcpy(last, data + 16 * blocks, rest);
    // Unfilled powers are zero and would give a wrong hash, so the flag has a say as well as the
    // processor.
    if (s.have_powers && cpu_features().aes_clmul) {
        if (blocks > 0) detail::ghash_clmul_powers(s.powers, y, data, blocks);
        if (rest > 0) detail::ghash_clmul_powers(s.powers, y, last, 1);
        return;
    }
    Ghash g;
    g.h[0] = s.powers[0][0];
    g.h[1] = s.powers[0][1];
    g.y[0] = y[0];
    g.y[1] = y[1];
    for (std::size_t i = 0; i < blocks; ++i) ghash_block(g, data + 16 * i);
    if (rest > 0) ghash_block(g, last);
    y[0] = g.y[0];
    y[1] = g.y[1];
}

// Each absorb call pads its own tail, so the additional data and the ciphertext must each go in
// whole: a split off a 16-byte boundary would change the tag. With 20 bytes of aad and 32 of
// ciphertext, GHASH takes 2 + 2 + 1 blocks.
template <class Key>
void tag_common(const Key& key, const Subkey& h, const std::uint8_t j0[16], std::span<const std::uint8_t> aad,
                std::span<const std::uint8_t> ct, std::uint8_t tag[16]) {
    std::uint64_t y[2] = {0, 0};
    absorb(h, y, aad.data(), aad.size());
    absorb(h, y, ct.data(), ct.size());
    std::uint8_t lengths[16];
    // Lengths are in bits and leave out the padding, so 20 bytes count as 160. This separates
    // inputs that differ only in trailing zeros.
    store_be64(lengths, static_cast<std::uint64_t>(aad.size()) * 8);
    store_be64(lengths + 8, static_cast<std::uint64_t>(ct.size()) * 8);
    absorb(h, y, lengths, 16);
    std::uint8_t ej0[16];
    encrypt_one(key, j0, ej0);
    store_be64(tag, y[0]);
    store_be64(tag + 8, y[1]);
    for (int i = 0; i < 16; ++i) tag[i] ^= ej0[i];
}

AesKey128 expand128(std::span<const std::uint8_t, 16> key) {
    return cpu_features().aes_clmul ? detail::aes128_key_schedule_aesni(key) : aes128_key_schedule(key);
}
AesKey256 expand256(std::span<const std::uint8_t, 32> key) {
    return cpu_features().aes_clmul ? detail::aes256_key_schedule_aesni(key) : aes256_key_schedule(key);
}

// With a 12-byte nonce, J0 is the nonce followed by the 32-bit number 1, so the message blocks use
// counters from 2 up.
void make_j0(std::span<const std::uint8_t, 12> nonce, std::uint8_t j0[16]) {
    std::memcpy(j0, nonce.data(), 12);
    j0[12] = 0;
    j0[13] = 0;
    j0[14] = 0;
    j0[15] = 1;
}

template <class Key>
void ctr(const Key& k, const std::uint8_t j0[16], const std::uint8_t* in, std::uint8_t* out, std::size_t len) {
    if constexpr (Key::rounds == 10)
        ctr_common(k, j0, in, out, len, aes128_encrypt_block);
    else
        ctr_common(k, j0, in, out, len, aes256_encrypt_block);
}

// The tag covers the ciphertext already written to out, so ctr must run first. An empty plaintext
// gives the tag alone. The caller must use a fresh nonce for each message under a key, because the
// same pair repeats the keystream.
template <class Key>
std::vector<std::uint8_t> seal(const Key& k, const Subkey& h, std::span<const std::uint8_t, 12> nonce,
                               std::span<const std::uint8_t> aad, std::span<const std::uint8_t> pt) {
    std::uint8_t j0[16];
    make_j0(nonce, j0);
    std::vector<std::uint8_t> out(pt.size() + 16);
    ctr(k, j0, pt.data(), out.data(), pt.size());
    tag_common(k, h, j0, aad, std::span<const std::uint8_t>(out.data(), pt.size()), out.data() + pt.size());
    return out;
}

template <class Key>
bool open(const Key& k, const Subkey& h, std::span<const std::uint8_t, 12> nonce, std::span<const std::uint8_t> aad,
          std::span<const std::uint8_t> sealed, std::vector<std::uint8_t>& out) {
    if (sealed.size() < 16) return false;
    // The size check above keeps this from wrapping. Exactly 16 bytes means a tag over an empty
    // ciphertext, with n = 0.
    const std::size_t n = sealed.size() - 16;
    std::uint8_t j0[16];
    make_j0(nonce, j0);
    std::uint8_t tag[16];
    tag_common(k, h, j0, aad, sealed.first(n), tag);
    std::uint8_t diff = 0;
    // OR gathers the differences of all 16 bytes instead of stopping at the first, so the time
    // taken does not tell how many matched.
    for (int i = 0; i < 16; ++i) diff |= static_cast<std::uint8_t>(tag[i] ^ sealed[n + i]);
    if (diff != 0) return false;
    out.resize(n);
    ctr(k, j0, sealed.data(), out.data(), n);
    return true;
}

}  // namespace

// Shift-and-add in GCM's bit order, where the top bit of the first half is the coefficient of x^0.
// In round i, v holds H times x^i and is added when bit i of x is set. If x is {1 << 63, 0}, the
// element 1, only round 0 adds and the result is H.
void gf128_mul(std::uint64_t x[2], const Ghash& state) {
    std::uint64_t z0 = 0, z1 = 0;
    std::uint64_t v0 = state.h[0], v1 = state.h[1];
    for (int i = 0; i < 128; ++i) {
        const std::uint64_t word = i < 64 ? x[0] : x[1];
        const std::uint64_t bit = (word >> (63 - (i & 63))) & 1;
        const std::uint64_t m = 0 - bit;
        z0 ^= v0 & m;
        z1 ^= v1 & m;
        const std::uint64_t out = v1 & 1;
        // v1 takes in the low bit of v0, so it must be shifted before v0 changes.
        v1 = (v1 >> 1) | (v0 << 63);
        // The bit shifted out stands for x^128, which reduces to x^7 + x^2 + x + 1; in this bit
        // order that is e1 in the top byte.
        v0 = (v0 >> 1) ^ (0xe100000000000000ULL & (0 - out));
    }
    x[0] = z0;
    x[1] = z1;
}

void ghash_block(Ghash& state, const std::uint8_t block[16]) {
    std::uint64_t x[2] = {state.y[0] ^ load_be64(block), state.y[1] ^ load_be64(block + 8)};
    gf128_mul(x, state);
    state.y[0] = x[0];
    state.y[1] = x[1];
}

// The accumulator carries over between calls, but a partial tail is padded at once, so only the
// last span of an input may have a length that is not a multiple of 16.
void ghash(Ghash& state, std::span<const std::uint8_t> data) {
    const std::size_t blocks = data.size() / 16;
    if (blocks > 0 && cpu_features().aes_clmul) {
        detail::ghash_clmul(state.h, state.y, data.data(), blocks);
    } else {
        for (std::size_t i = 0; i < blocks; ++i) ghash_block(state, data.data() + 16 * i);
    }
    const std::size_t rest = data.size() - 16 * blocks;
    if (rest > 0) {
        std::uint8_t last[16] = {};
        std::memcpy(last, data.data() + 16 * blocks, rest);
        ghash_block(state, last);
    }
}

void gcm_ctr_aes128(const AesKey128& key, const std::uint8_t j0[16], const std::uint8_t* in,
                    std::uint8_t* out, std::size_t len) {
    ctr(key, j0, in, out, len);
}
void gcm_ctr_aes256(const AesKey256& key, const std::uint8_t j0[16], const std::uint8_t* in,
                    std::uint8_t* out, std::size_t len) {
    ctr(key, j0, in, out, len);
}
// Only the round keys are passed in, so H is derived again on each call.
void gcm_tag_aes128(const AesKey128& key, const std::uint8_t j0[16], std::span<const std::uint8_t> aad,
                    std::span<const std::uint8_t> ciphertext, std::uint8_t tag[16]) {
    tag_common(key, make_subkey(key), j0, aad, ciphertext, tag);
}
void gcm_tag_aes256(const AesKey256& key, const std::uint8_t j0[16], std::span<const std::uint8_t> aad,
                    std::span<const std::uint8_t> ciphertext, std::uint8_t tag[16]) {
    tag_common(key, make_subkey(key), j0, aad, ciphertext, tag);
}

AesGcmKey AesGcmKey::aes128(std::span<const std::uint8_t, 16> key) {
    AesGcmKey g;
    g.k128_ = expand128(key);
    g.h_ = make_subkey(g.k128_);
    return g;
}
AesGcmKey AesGcmKey::aes256(std::span<const std::uint8_t, 32> key) {
    AesGcmKey g;
    g.k256_ = expand256(key);
    // seal and open choose the key by this flag; k128_ stays zero and unused.
    g.wide_ = true;
    g.h_ = make_subkey(g.k256_);
    return g;
}
std::vector<std::uint8_t> AesGcmKey::seal(std::span<const std::uint8_t, 12> nonce, std::span<const std::uint8_t> aad,
                                          std::span<const std::uint8_t> plaintext) const {
    // The qualified name is needed because the member seal hides the template of that name inside
    // the class.
    return wide_ ? ovex::crypto::seal(k256_, h_, nonce, aad, plaintext)
                 : ovex::crypto::seal(k128_, h_, nonce, aad, plaintext);
}
bool AesGcmKey::open(std::span<const std::uint8_t, 12> nonce, std::span<const std::uint8_t> aad,
                     std::span<const std::uint8_t> sealed, std::vector<std::uint8_t>& out) const {
    return wide_ ? ovex::crypto::open(k256_, h_, nonce, aad, sealed, out)
                 : ovex::crypto::open(k128_, h_, nonce, aad, sealed, out);
}

// Key expansion and subkey are redone per call; for many messages under one key, an AesGcmKey
// saves that work.
std::vector<std::uint8_t> aes128_gcm_seal(std::span<const std::uint8_t, 16> key,
                                          std::span<const std::uint8_t, 12> nonce,
                                          std::span<const std::uint8_t> aad,
                                          std::span<const std::uint8_t> plaintext) {
    return AesGcmKey::aes128(key).seal(nonce, aad, plaintext);
}
std::vector<std::uint8_t> aes256_gcm_seal(std::span<const std::uint8_t, 32> key,
                                          std::span<const std::uint8_t, 12> nonce,
                                          std::span<const std::uint8_t> aad,
                                          std::span<const std::uint8_t> plaintext) {
    return AesGcmKey::aes256(key).seal(nonce, aad, plaintext);
}
bool aes128_gcm_open(std::span<const std::uint8_t, 16> key, std::span<const std::uint8_t, 12> nonce,
                     std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                     std::vector<std::uint8_t>& out) {
    return AesGcmKey::aes128(key).open(nonce, aad, sealed, out);
}
bool aes256_gcm_open(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                     std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                     std::vector<std::uint8_t>& out) {
    return AesGcmKey::aes256(key).open(nonce, aad, sealed, out);
}

}  // namespace ovex::crypto
