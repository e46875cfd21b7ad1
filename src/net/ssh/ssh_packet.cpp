#include "net/ssh/ssh_packet.h"

#include <array>
#include <cstring>

#include "crypto/chacha20.h"
#include "crypto/gcm.h"
#include "crypto/poly1305.h"

namespace ovex::net {

namespace {

constexpr std::size_t kTag = 16;

bool is_chacha(const SshCipherState& d) { return d.active && !is_gcm_cipher(d.cipher); }

std::array<std::uint8_t, 12> chacha_nonce(std::uint32_t sequence) {
    std::array<std::uint8_t, 12> nonce{};
    nonce[8] = std::uint8_t(sequence >> 24);
    nonce[9] = std::uint8_t(sequence >> 16);
    nonce[10] = std::uint8_t(sequence >> 8);
    nonce[11] = std::uint8_t(sequence);
    return nonce;
}

// K2 (the main key) is the first half of the 64 key bytes, K1 (the length's
// key) the second.
std::array<std::uint8_t, 32> chacha_key(const Bytes& key, std::size_t half) {
    std::array<std::uint8_t, 32> k{};
    if (key.size() >= 64) std::memcpy(k.data(), key.data() + 32 * half, 32);
    return k;
}

std::array<std::uint8_t, 32> chacha_poly_key(const std::array<std::uint8_t, 32>& k2,
                                             const std::array<std::uint8_t, 12>& nonce) {
    std::uint8_t block[64];
    crypto::chacha20_block(k2, nonce, 0, block);
    std::array<std::uint8_t, 32> poly{};
    std::memcpy(poly.data(), block, 32);
    return poly;
}

void increment_iv(Bytes& iv) {
    // RFC 5647: the last 8 bytes count as one big-endian number.
    for (std::size_t i = iv.size(); i > 4; --i)
        if (++iv[i - 1] != 0) break;
}

bool gcm_seal(const SshCipherState& d, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plain,
              Bytes& out) {
    if (d.iv.size() != 12) return false;
    std::span<const std::uint8_t, 12> nonce(d.iv.data(), 12);
    if (d.key.size() == 32)
        out = crypto::aes256_gcm_seal(std::span<const std::uint8_t, 32>(d.key.data(), 32), nonce, aad, plain);
    else if (d.key.size() == 16)
        out = crypto::aes128_gcm_seal(std::span<const std::uint8_t, 16>(d.key.data(), 16), nonce, aad, plain);
    else
        return false;
    return true;
}

bool gcm_open(const SshCipherState& d, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
              Bytes& out) {
    if (d.iv.size() != 12) return false;
    std::span<const std::uint8_t, 12> nonce(d.iv.data(), 12);
    if (d.key.size() == 32)
        return crypto::aes256_gcm_open(std::span<const std::uint8_t, 32>(d.key.data(), 32), nonce, aad, sealed, out);
    if (d.key.size() == 16)
        return crypto::aes128_gcm_open(std::span<const std::uint8_t, 16>(d.key.data(), 16), nonce, aad, sealed, out);
    return false;
}

}  // namespace

void SshCipherState::install(std::string name, Bytes new_key, Bytes new_iv) {
    cipher = std::move(name);
    key = std::move(new_key);
    iv = std::move(new_iv);
    active = true;
}

std::size_t cipher_key_size(std::string_view cipher) {
    if (cipher == "aes128-gcm@openssh.com") return 16;
    if (cipher == "aes256-gcm@openssh.com") return 32;
    return 64;
}

bool is_gcm_cipher(std::string_view cipher) {
    return cipher == "aes128-gcm@openssh.com" || cipher == "aes256-gcm@openssh.com";
}

Bytes seal_packet(SshCipherState& direction, std::span<const std::uint8_t> payload, hal::PlatformHost& host) {
    const std::size_t n = payload.size();
    std::size_t padding;
    if (!direction.active) padding = 11 - (n % 8);
    else if (is_gcm_cipher(direction.cipher)) padding = 19 - ((n + 4) % 16);
    else {
        padding = 8 - ((n + 1) % 8);
        if (padding <= 3) padding += 8;
    }
    const std::uint32_t packet_length = std::uint32_t(n + 1 + padding);
    Bytes length_bytes;
    put_u32(length_bytes, packet_length);
    Bytes body;
    body.reserve(packet_length + kTag);
    body.push_back(std::uint8_t(padding));
    body.insert(body.end(), payload.begin(), payload.end());
    body.resize(body.size() + padding);
    host.random_bytes(hal::MutableByteSpan(body.data() + 1 + n, padding));

    Bytes out;
    if (!direction.active) {
        out = std::move(length_bytes);
        out.insert(out.end(), body.begin(), body.end());
    } else if (is_gcm_cipher(direction.cipher)) {
        Bytes sealed;
        gcm_seal(direction, length_bytes, body, sealed);
        out = std::move(length_bytes);
        out.insert(out.end(), sealed.begin(), sealed.end());
        increment_iv(direction.iv);
    } else {
        const auto nonce = chacha_nonce(direction.sequence);
        const auto k1 = chacha_key(direction.key, 1);
        const auto k2 = chacha_key(direction.key, 0);
        crypto::chacha20_xor(k1, nonce, 0, length_bytes.data(), 4);
        crypto::chacha20_xor(k2, nonce, 1, body.data(), body.size());
        out = std::move(length_bytes);
        out.insert(out.end(), body.begin(), body.end());
        const auto tag = crypto::poly1305(chacha_poly_key(k2, nonce), out);
        out.insert(out.end(), tag.begin(), tag.end());
    }
    ++direction.sequence;
    return out;
}

Result<std::size_t> read_packet_length(const SshCipherState& direction, std::span<const std::uint8_t, 4> first) {
    std::uint8_t plain[4];
    std::memcpy(plain, first.data(), 4);
    if (is_chacha(direction))
        crypto::chacha20_xor(chacha_key(direction.key, 1), chacha_nonce(direction.sequence), 0, plain, 4);
    const std::uint32_t length = std::uint32_t(plain[0]) << 24 | std::uint32_t(plain[1]) << 16 |
                                 std::uint32_t(plain[2]) << 8 | std::uint32_t(plain[3]);
    bool plausible = length >= 8 && length <= kSshMaxPacketLength;
    if (direction.active) plausible = plausible && length % (is_gcm_cipher(direction.cipher) ? 16 : 8) == 0;
    if (!plausible) return Error(error_kind::corrupt, "implausible packet length");
    return std::size_t(length) + (direction.active ? kTag : 0);
}

Result<Bytes> open_packet(SshCipherState& direction, std::span<const std::uint8_t, 4> first,
                          std::span<const std::uint8_t> rest) {
    if (!direction.active) {
        ++direction.sequence;
        return strip_padding(rest);
    }
    if (rest.size() < kTag) return Error(error_kind::corrupt, "implausible packet length");
    Bytes body;
    if (is_gcm_cipher(direction.cipher)) {
        if (!gcm_open(direction, first, rest, body))
            return Error(error_kind::denied, "packet authentication tag mismatch");
        increment_iv(direction.iv);
    } else {
        const auto nonce = chacha_nonce(direction.sequence);
        const auto k2 = chacha_key(direction.key, 0);
        const auto cipher_text = rest.first(rest.size() - kTag);
        Bytes mac_input(first.begin(), first.end());
        mac_input.insert(mac_input.end(), cipher_text.begin(), cipher_text.end());
        const auto expected = crypto::poly1305(chacha_poly_key(k2, nonce), mac_input);
        std::uint8_t difference = 0;
        for (std::size_t i = 0; i < kTag; ++i) difference |= std::uint8_t(expected[i] ^ rest[cipher_text.size() + i]);
        if (difference != 0) return Error(error_kind::denied, "packet authentication tag mismatch");
        body.assign(cipher_text.begin(), cipher_text.end());
        crypto::chacha20_xor(k2, nonce, 1, body.data(), body.size());
    }
    ++direction.sequence;
    return strip_padding(body);
}

Result<Bytes> strip_padding(std::span<const std::uint8_t> body) {
    if (body.empty() || std::size_t(body[0]) + 1 > body.size())
        return Error(error_kind::corrupt, "padding longer than the packet");
    return Bytes(body.begin() + 1, body.end() - body[0]);
}

}  // namespace ovex::net
