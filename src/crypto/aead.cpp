#include "crypto/aead.h"

#include "crypto/chacha20.h"
#include "crypto/poly1305.h"

namespace ovex::crypto {
namespace {

// Block 0 (the Poly1305 key) and, for data too short for the vector path,
// block 1 with it; apply_keystream() then starts at block 1 as if from counter 1.
struct Keystream {
    std::array<std::uint8_t, 32> poly_key;
    std::uint8_t pair[128];
    bool have_block1;
};

Keystream start(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                std::size_t length) {
    Keystream k;
    k.have_block1 = length < 512;
    if (k.have_block1) {
        detail::chacha20_block_pair(key, nonce, 0, k.pair);
    } else {
        chacha20_block(key, nonce, 0, k.pair);
    }
    for (int i = 0; i < 32; ++i) k.poly_key[i] = k.pair[i];
    return k;
}

void apply_keystream(const Keystream& k, const std::array<std::uint8_t, 32>& key,
                     const std::array<std::uint8_t, 12>& nonce, std::uint8_t* data, std::size_t length) {
    if (!k.have_block1) {
        chacha20_xor(key, nonce, 1, data, length);
        return;
    }
    const std::size_t n = length < 64 ? length : 64;
    for (std::size_t i = 0; i < n; ++i) data[i] ^= k.pair[64 + i];
    if (length > 64) chacha20_xor(key, nonce, 2, data + 64, length - 64);
}

std::array<std::uint8_t, 16> compute_tag(const std::array<std::uint8_t, 32>& pk,
                                         std::span<const std::uint8_t> ad,
                                         std::span<const std::uint8_t> ciphertext) {
    std::vector<std::uint8_t> mac;
    mac.reserve(ad.size() + ciphertext.size() + 48);
    mac.insert(mac.end(), ad.begin(), ad.end());
    aead_pad16(mac);
    mac.insert(mac.end(), ciphertext.begin(), ciphertext.end());
    aead_pad16(mac);
    append_u64le(mac, ad.size());
    append_u64le(mac, ciphertext.size());
    return poly1305(pk, mac);
}

}  // namespace

void aead_pad16(std::vector<std::uint8_t>& buffer) {
    const std::size_t rem = buffer.size() % 16;
    if (rem) buffer.resize(buffer.size() + (16 - rem), 0);
}

void append_u64le(std::vector<std::uint8_t>& buffer, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) buffer.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::vector<std::uint8_t> aead_seal(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                                    std::span<const std::uint8_t> associated_data,
                                    std::span<const std::uint8_t> plaintext) {
    const Keystream k = start(key, nonce, plaintext.size());
    std::vector<std::uint8_t> out;
    out.reserve(plaintext.size() + 16);
    out.assign(plaintext.begin(), plaintext.end());
    apply_keystream(k, key, nonce, out.data(), out.size());
    const std::array<std::uint8_t, 16> tag = compute_tag(k.poly_key, associated_data, out);
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
}

Result<std::vector<std::uint8_t>> aead_open(const std::array<std::uint8_t, 32>& key,
                                            const std::array<std::uint8_t, 12>& nonce,
                                            std::span<const std::uint8_t> associated_data,
                                            std::span<const std::uint8_t> sealed) {
    if (sealed.size() < 16) return Error(error_kind::corrupt, "ciphertext too short");
    const std::span<const std::uint8_t> ciphertext = sealed.first(sealed.size() - 16);
    const Keystream k = start(key, nonce, ciphertext.size());
    const std::array<std::uint8_t, 16> tag = compute_tag(k.poly_key, associated_data, ciphertext);
    std::uint8_t diff = 0;
    for (int i = 0; i < 16; ++i) diff |= tag[i] ^ sealed[ciphertext.size() + i];
    if (diff != 0) return Error(error_kind::denied, "authentication tag mismatch");
    std::vector<std::uint8_t> plain(ciphertext.begin(), ciphertext.end());
    apply_keystream(k, key, nonce, plain.data(), plain.size());
    return plain;
}

}  // namespace ovex::crypto
