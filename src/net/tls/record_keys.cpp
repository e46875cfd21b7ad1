#include "net/tls/record_keys.h"

#include "crypto/aead.h"
#include "crypto/aes_modes.h"
#include "crypto/chacha20.h"
#include "crypto/gcm.h"
#include "crypto/poly1305.h"

namespace ovex::net {

std::size_t mac_length(std::uint8_t kind) {
    return kind == mac_kind::sha1 ? 20 : kind == mac_kind::sha384 ? 48 : 32;
}

std::array<std::uint8_t, 12> RecordKeys::record_nonce() const {
    std::array<std::uint8_t, 12> nonce = iv;
    for (int i = 0; i < 8; ++i) nonce[4 + i] ^= std::uint8_t(sequence >> (56 - 8 * i));
    return nonce;
}

Result<Bytes> RecordKeys::open(ByteView associated_data, ByteView sealed) const {
    return aead_open_record(*this, record_nonce(), associated_data, sealed);
}

Bytes RecordKeys::seal(ByteView associated_data, ByteView plaintext) const {
    return aead_seal_record(*this, record_nonce(), associated_data, plaintext);
}

void RecordKeys::install_traffic_secret(ByteView traffic_secret) {
    const std::size_t key_length = aes_gcm && !aes256 ? 16 : 32;
    const Bytes k = hkdf_expand_label(sha384, traffic_secret, "key", {}, key_length);
    const Bytes v = hkdf_expand_label(sha384, traffic_secret, "iv", {}, 12);
    secret.assign(traffic_secret.begin(), traffic_secret.end());
    key.fill(0);
    std::copy(k.begin(), k.end(), key.begin());
    std::copy(v.begin(), v.end(), iv.begin());
    sequence = 0;
    active = true;
}

namespace {

const Error kAuthFailed() { return Error(error_kind::denied, "record authentication failed"); }

Bytes chacha_tag(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                 ByteView associated_data, ByteView ciphertext) {
    std::uint8_t block[64] = {};
    crypto::chacha20_xor(key, nonce, 0, block, sizeof block);
    std::array<std::uint8_t, 32> one_time;
    std::copy(block, block + 32, one_time.begin());
    Bytes input(associated_data.begin(), associated_data.end());
    crypto::aead_pad16(input);
    input.insert(input.end(), ciphertext.begin(), ciphertext.end());
    crypto::aead_pad16(input);
    crypto::append_u64le(input, associated_data.size());
    crypto::append_u64le(input, ciphertext.size());
    const auto tag = crypto::poly1305(one_time, input);
    return Bytes(tag.begin(), tag.end());
}

}  // namespace

Result<Bytes> aead_open_record(const RecordKeys& keys, const std::array<std::uint8_t, 12>& nonce,
                               ByteView associated_data, ByteView sealed) {
    if (sealed.size() < 16) return Error(error_kind::corrupt, "record too short to hold a tag");
    Bytes out;
    if (keys.aes_gcm) {
        const bool ok = keys.aes256
                            ? crypto::aes256_gcm_open(std::span<const std::uint8_t, 32>(keys.key), nonce,
                                                      associated_data, sealed, out)
                            : crypto::aes128_gcm_open(std::span<const std::uint8_t, 16>(keys.key.data(), 16), nonce,
                                                      associated_data, sealed, out);
        if (!ok) return kAuthFailed();
        return out;
    }
    const ByteView ciphertext = sealed.first(sealed.size() - 16);
    const Bytes tag = chacha_tag(keys.key, nonce, associated_data, ciphertext);
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < 16; ++i) diff |= std::uint8_t(tag[i] ^ sealed[ciphertext.size() + i]);
    if (diff != 0) return kAuthFailed();
    out.assign(ciphertext.begin(), ciphertext.end());
    crypto::chacha20_xor(keys.key, nonce, 1, out.data(), out.size());
    return out;
}

Bytes aead_seal_record(const RecordKeys& keys, const std::array<std::uint8_t, 12>& nonce,
                       ByteView associated_data, ByteView plaintext) {
    if (keys.aes_gcm) {
        if (keys.aes256)
            return crypto::aes256_gcm_seal(std::span<const std::uint8_t, 32>(keys.key), nonce, associated_data,
                                           plaintext);
        return crypto::aes128_gcm_seal(std::span<const std::uint8_t, 16>(keys.key.data(), 16), nonce,
                                       associated_data, plaintext);
    }
    Bytes out(plaintext.begin(), plaintext.end());
    crypto::chacha20_xor(keys.key, nonce, 1, out.data(), out.size());
    const Bytes tag = chacha_tag(keys.key, nonce, associated_data, out);
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
}

Bytes record_mac(const RecordKeys& keys, std::uint8_t content_type, ByteView content) {
    Bytes input;
    input.reserve(13 + content.size());
    for (int i = 0; i < 8; ++i) input.push_back(std::uint8_t(keys.sequence >> (56 - 8 * i)));
    input.push_back(content_type);
    input.push_back(3);
    input.push_back(3);
    input.push_back(std::uint8_t(content.size() >> 8));
    input.push_back(std::uint8_t(content.size()));
    input.insert(input.end(), content.begin(), content.end());
    const std::size_t m = mac_length(keys.mac_kind);
    const ByteView mac_key(keys.mac_key.data(), m);
    if (keys.mac_kind == mac_kind::sha1) return hmac_sha1(mac_key, input);
    return tls_hmac(keys.mac_kind == mac_kind::sha384, mac_key, input);
}

Result<Bytes> cbc_open_record(const RecordKeys& keys, std::uint8_t content_type, ByteView body) {
    const std::size_t m = mac_length(keys.mac_kind);
    const std::size_t d = body.size();
    if (d < 32 || d % 16 != 0 || d - 16 < m + 1)
        return Error(error_kind::corrupt, "a CBC record of an impossible length");
    Bytes plain(d - 16);
    const ByteView key(keys.key.data(), keys.aes256 ? 32 : 16);
    if (!crypto::aes_cbc_decrypt(key, body.first(16), body.subspan(16), plain))
        return Error(error_kind::corrupt, "record decryption failed");
    const std::size_t length = plain.size();
    const std::size_t p = plain.back();
    // Every check runs to its end whatever the earlier ones found.
    std::uint8_t bad = length < m + p + 1 ? 1 : 0;
    const std::size_t pad_start = bad ? length - 1 : length - p - 1;
    for (std::size_t i = pad_start; i < length; ++i) bad |= std::uint8_t(plain[i] ^ p);
    const std::size_t n = pad_start < m ? 0 : pad_start - m;
    RecordKeys mac_keys = keys;
    const Bytes mac = record_mac(mac_keys, content_type, ByteView(plain.data(), n));
    for (std::size_t i = 0; i < m && n + i < length; ++i) bad |= std::uint8_t(mac[i] ^ plain[n + i]);
    if (bad != 0) return kAuthFailed();
    plain.resize(n);
    return plain;
}

Bytes cbc_seal_record(hal::PlatformHost& host, const RecordKeys& keys, std::uint8_t content_type, ByteView plaintext) {
    Bytes data(plaintext.begin(), plaintext.end());
    const Bytes mac = record_mac(keys, content_type, plaintext);
    data.insert(data.end(), mac.begin(), mac.end());
    const std::uint8_t p = std::uint8_t(15 - data.size() % 16);
    data.insert(data.end(), std::size_t(p) + 1, p);
    Bytes out(16 + data.size());
    host.random_bytes(hal::MutableByteSpan(out.data(), 16));
    const ByteView key(keys.key.data(), keys.aes256 ? 32 : 16);
    if (!crypto::aes_cbc_encrypt(key, ByteView(out.data(), 16), data, std::span<std::uint8_t>(out).subspan(16)))
        out.clear();
    return out;
}

}  // namespace ovex::net
