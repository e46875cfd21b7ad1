#include "crypto/aead.h"

#include <cstring>

#include "crypto/chacha20.h"
#include "crypto/poly1305.h"
#include "crypto/poly1305_powers.h"
#include "crypto/poly1305_step.h"

namespace ovex::crypto {
namespace {

// Block 0 (the Poly1305 key) and, where it is cheap, the keystream of the
// message's tail. Two shapes:
// - one vector pass (`lanes`): the tail after the last whole 1024-byte
//   chunk (at most 16 blocks) in the vector lanes and block 0 beside them
//   in scalar registers; the chunks before it run through chacha20_xor from
//   counter 1. A message of whole chunks (`fused`) makes block 0 inside the
//   first chunk's pass instead, so the key is known only once the keystream
//   has been applied.
// - with 256-bit vectors and at least 512 bytes (`fused` as well), block 0
//   in scalar registers inside the first eight-block pass;
// - otherwise block 0 alone or, for data too short for the vector path,
//   with block 1 (`pair`).
struct Keystream {
    // Block 0, whose first 32 bytes key Poly1305, and (have_block1) block 1.
    // The MAC reads the key where the cipher wrote it: a copy would be read
    // back before its stores could forward, on the critical path.
    std::uint8_t pair[128];
    bool lanes_used = false;
    bool fused = false;  // block 0 comes with apply_keystream
    bool have_block1 = false;
    std::size_t bulk = 0;  // bytes before the tail (lanes shape)
    std::uint8_t lanes[1024];
    // With `fused`, the cipher's pass also makes the MAC key's powers.
    bool have_powers = false;
    detail::Poly1305Powers powers;
};

// out = in ^ stream over n bytes, eight at a time (a byte loop here cost as
// much as the cipher pass that made the stream).
void xor_into(std::uint8_t* out, const std::uint8_t* in, const std::uint8_t* stream, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, in + i, 8);
        std::memcpy(&b, stream + i, 8);
        a ^= b;
        std::memcpy(out + i, &a, 8);
    }
    for (; i < n; ++i) out[i] = in[i] ^ stream[i];
}

Keystream start(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                std::size_t length) {
    Keystream k;
    // One block of text: block 0 and block 1 side by side in 256-bit rows
    // beat the 512-bit lanes, whose scalar block 0 is the longer chain.
    if (length <= 64 && detail::chacha20_pair_is_fast()) {
        k.have_block1 = true;
        detail::chacha20_block_pair(key, nonce, 0, k.pair);
        return k;
    }
    if (detail::chacha20_blocks_at_is_fast()) {
        k.lanes_used = true;
        if (length >= 1024 && length % 1024 == 0) {
            k.fused = true;
            return k;
        }
        k.bulk = length / 1024 * 1024;
        const std::size_t tail_blocks = (length - k.bulk + 63) / 64;
        std::uint32_t counters[16] = {0};
        const std::uint32_t first = 1 + static_cast<std::uint32_t>(k.bulk / 64);
        for (std::size_t i = 0; i < tail_blocks; ++i) counters[i] = first + static_cast<std::uint32_t>(i);
        detail::chacha20_blocks_at(key, nonce, counters, tail_blocks, k.lanes, 0, k.pair);
        return k;
    }
    if (detail::chacha20_xor_rides_block(length)) {
        k.fused = true;
        return k;
    }
    k.have_block1 = length < 512;
    if (k.have_block1) {
        detail::chacha20_block_pair(key, nonce, 0, k.pair);
    } else {
        chacha20_block(key, nonce, 0, k.pair);
    }
    return k;
}

// out = in ^ keystream from block 1 on; in and out are the same buffer or
// do not overlap.
void apply_keystream(Keystream& k, const std::array<std::uint8_t, 32>& key,
                     const std::array<std::uint8_t, 12>& nonce, const std::uint8_t* in, std::uint8_t* out,
                     std::size_t length) {
    if (k.fused) {
        k.have_powers = detail::chacha20_xor_with_block(key, nonce, 1, in, out, length, 0, k.pair, &k.powers);
        return;
    }
    if (k.lanes_used) {
        if (k.bulk > 0) detail::chacha20_xor_to(key, nonce, 1, in, out, k.bulk);
        xor_into(out + k.bulk, in + k.bulk, k.lanes, length - k.bulk);
        return;
    }
    if (!k.have_block1) {
        detail::chacha20_xor_to(key, nonce, 1, in, out, length);
        return;
    }
    const std::size_t n = length < 64 ? length : 64;
    xor_into(out, in, k.pair + 64, n);
    if (length > 64) detail::chacha20_xor_to(key, nonce, 2, in + 64, out + 64, length - 64);
}

std::array<std::uint8_t, 16> compute_tag(const Keystream& k, std::span<const std::uint8_t> ad,
                                         std::span<const std::uint8_t> ciphertext) {
    return detail::poly1305_aead(k.pair, ad, ciphertext, k.have_powers ? &k.powers : nullptr);
}

// With 256-bit vectors only and a second pass (over 512 bytes): the first
// pass makes block 0 beside its lanes, and each later pass absorbs the
// ciphertext of the one before it into the MAC between its vector rounds,
// so only the last pass's MAC input (or a short tail's) is left after the
// cipher. Returns false, having done nothing, when the shape does not apply.
bool seal_absorbing(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                    std::span<const std::uint8_t> ad, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    if (n <= 512 || detail::chacha20_blocks_at_is_fast() || !detail::chacha20_xor_rides_block(n)) return false;
    std::uint8_t block0[64];
    detail::chacha20_xor_with_block(key, nonce, 1, in, out, 512, 0, block0);
    detail::Poly1305Scalar mac = detail::poly1305_scalar_start(block0);
    detail::poly1305_absorb_padded(mac, block0, ad);
    std::size_t absorbed = 0;
    detail::chacha20_xor_absorbing(key, nonce, 9, in + 512, out + 512, n - 512, mac, out, absorbed);
    detail::poly1305_absorb_padded(mac, block0, std::span<const std::uint8_t>(out + absorbed, n - absorbed));
    const std::array<std::uint8_t, 16> tag = detail::poly1305_aead_close(mac, block0, ad.size(), n);
    std::memcpy(out + n, tag.data(), 16);
    return true;
}

}  // namespace

void aead_pad16(std::vector<std::uint8_t>& buffer) {
    const std::size_t rem = buffer.size() % 16;
    if (rem) buffer.resize(buffer.size() + (16 - rem), 0);
}

void append_u64le(std::vector<std::uint8_t>& buffer, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) buffer.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void aead_seal_into(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                    std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> plaintext,
                    std::uint8_t* sealed) {
    const std::size_t n = plaintext.size();
    if (seal_absorbing(key, nonce, associated_data, plaintext.data(), sealed, n)) return;
    Keystream k = start(key, nonce, n);
    apply_keystream(k, key, nonce, plaintext.data(), sealed, n);
    const std::array<std::uint8_t, 16> tag = compute_tag(k, associated_data, std::span<const std::uint8_t>(sealed, n));
    std::memcpy(sealed + n, tag.data(), 16);
}

std::vector<std::uint8_t> aead_seal(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                                    std::span<const std::uint8_t> associated_data,
                                    std::span<const std::uint8_t> plaintext) {
    std::vector<std::uint8_t> out(plaintext.size() + 16);
    aead_seal_into(key, nonce, associated_data, plaintext, out.data());
    return out;
}

Result<std::vector<std::uint8_t>> aead_open(const std::array<std::uint8_t, 32>& key,
                                            const std::array<std::uint8_t, 12>& nonce,
                                            std::span<const std::uint8_t> associated_data,
                                            std::span<const std::uint8_t> sealed) {
    if (sealed.size() < 16) return Error(error_kind::corrupt, "ciphertext too short");
    const std::span<const std::uint8_t> ciphertext = sealed.first(sealed.size() - 16);
    Keystream k = start(key, nonce, ciphertext.size());
    std::vector<std::uint8_t> plain;
    if (k.fused) {  // the key comes with the keystream: decrypt first, drop the text on a mismatch
        plain.resize(ciphertext.size());
        apply_keystream(k, key, nonce, ciphertext.data(), plain.data(), plain.size());
    }
    const std::array<std::uint8_t, 16> tag = compute_tag(k, associated_data, ciphertext);
    std::uint8_t diff = 0;
    for (int i = 0; i < 16; ++i) diff |= tag[i] ^ sealed[ciphertext.size() + i];
    if (diff != 0) {
        // Through a volatile pointer, so the wipe of a buffer about to be
        // freed is not dropped as a dead store.
        volatile std::uint8_t* p = plain.data();
        for (std::size_t i = 0; i < plain.size(); ++i) p[i] = 0;
        return Error(error_kind::denied, "authentication tag mismatch");
    }
    if (!k.fused) {
        plain.resize(ciphertext.size());
        apply_keystream(k, key, nonce, ciphertext.data(), plain.data(), plain.size());
    }
    return plain;
}

}  // namespace ovex::crypto
