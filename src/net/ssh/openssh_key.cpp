#include "net/ssh/openssh_key.h"

#include <cstring>

#include "crypto/aes_modes.h"
#include "crypto/bcrypt.h"
#include "crypto/chacha20.h"
#include "crypto/ed25519.h"
#include "crypto/gcm.h"
#include "crypto/poly1305.h"

namespace ovex::net {

namespace {

constexpr char kMagic[] = "openssh-key-v1";  // and its terminating zero: 15 bytes

bool has_tag(const std::string& cipher) {
    return cipher == "aes256-gcm@openssh.com" || cipher == "aes128-gcm@openssh.com" ||
           cipher == "chacha20-poly1305@openssh.com";
}

struct CipherSizes {
    const char* name;
    std::size_t key;
    std::size_t iv;
};
constexpr CipherSizes kCiphers[] = {
    {"aes256-ctr", 32, 16}, {"aes192-ctr", 24, 16}, {"aes128-ctr", 16, 16},
    {"aes256-cbc", 32, 16}, {"aes192-cbc", 24, 16}, {"aes128-cbc", 16, 16},
    {"aes256-gcm@openssh.com", 32, 12}, {"aes128-gcm@openssh.com", 16, 12},
    {"chacha20-poly1305@openssh.com", 64, 0},
};

Error wrong_passphrase() {
    return Error(error_kind::denied, "incorrect passphrase (the private section does not authenticate)");
}

Bytes magnitude(std::span<const std::uint8_t> v) {
    const auto m = strip_leading_zeros(v);
    return Bytes(m.begin(), m.end());
}

}  // namespace

std::array<std::uint8_t, 32> poly1305_key_for(const std::array<std::uint8_t, 32>& key, std::uint32_t sequence) {
    std::array<std::uint8_t, 12> nonce{};
    nonce[8] = std::uint8_t(sequence >> 24);
    nonce[9] = std::uint8_t(sequence >> 16);
    nonce[10] = std::uint8_t(sequence >> 8);
    nonce[11] = std::uint8_t(sequence);
    std::uint8_t block[64];
    crypto::chacha20_block(key, nonce, 0, block);
    std::array<std::uint8_t, 32> out;
    std::memcpy(out.data(), block, 32);
    return out;
}

Result<OpensshKeyFile> parse_openssh_key_file(std::span<const std::uint8_t> body) {
    if (body.size() < 15 || std::memcmp(body.data(), kMagic, 15) != 0)
        return Error(error_kind::invalid, "bad openssh-key-v1 magic");
    SshReader r(body, 15);
    OpensshKeyFile file;
    file.cipher = read_string_text(r);
    file.kdf = read_string_text(r);
    file.kdf_options = r.read_string();
    const std::uint32_t count = r.read_u32();
    if (r.failed || count != 1) return Error(error_kind::corrupt, "an openssh-key-v1 file holds exactly one key");
    file.public_key = r.read_string();
    file.private_section = r.read_string();
    if (r.failed) return Error(error_kind::corrupt, "truncated private key body");
    if (has_tag(file.cipher)) {
        if (r.remaining() < 16) return Error(error_kind::corrupt, "the private section's authentication tag is missing");
        file.tag.assign(body.begin() + long(r.position), body.begin() + long(r.position + 16));
    }
    return file;
}

Result<Bytes> decrypt_openssh_private(const OpensshKeyFile& file, const std::string& passphrase) {
    if (file.cipher == "none" && file.kdf == "none") return Bytes(file.private_section.begin(), file.private_section.end());
    if (file.kdf != "bcrypt")
        return Error(error_kind::unsupported,
                     "private key is encrypted with " + file.cipher + "/" + file.kdf + ": an unknown KDF");
    const CipherSizes* sizes = nullptr;
    for (const auto& c : kCiphers)
        if (file.cipher == c.name) sizes = &c;
    if (!sizes)
        return Error(error_kind::unsupported, "private key is encrypted with " + file.cipher + ": an unknown cipher");
    SshReader options(file.kdf_options);
    const auto salt = options.read_string();
    const std::uint32_t rounds = options.read_u32();
    if (options.failed || salt.empty() || rounds < 1) return Error(error_kind::corrupt, "malformed bcrypt kdf options");
    if (passphrase.empty())
        return Error(error_kind::denied, "the key is encrypted (" + file.cipher + "); it needs its passphrase");
    Bytes derived(sizes->key + sizes->iv);
    if (crypto::bcrypt_pbkdf(passphrase.data(), passphrase.size(), salt.data(), salt.size(), derived.data(),
                             derived.size(), rounds) != 0)
        return Error(error_kind::corrupt, "bcrypt_pbkdf failed");
    const std::span<const std::uint8_t> key(derived.data(), sizes->key);
    const std::span<const std::uint8_t> iv(derived.data() + sizes->key, sizes->iv);
    const auto& section = file.private_section;
    Bytes plain(section.size());
    const std::string& name = file.cipher;
    if (name.find("-ctr") != std::string::npos) {
        if (!crypto::aes_ctr_xor(key, iv, section, plain))
            return Error(error_kind::corrupt, "the private section could not be decrypted");
    } else if (name.find("-cbc") != std::string::npos) {
        if (section.size() % 16 != 0 || !crypto::aes_cbc_decrypt(key, iv, section, plain))
            return Error(error_kind::corrupt, "the private section is not whole AES blocks");
    } else if (name.find("-gcm@") != std::string::npos) {
        Bytes sealed(section.begin(), section.end());
        sealed.insert(sealed.end(), file.tag.begin(), file.tag.end());
        const std::span<const std::uint8_t, 12> nonce(iv.data(), 12);
        const bool ok = key.size() == 16
                            ? crypto::aes128_gcm_open(std::span<const std::uint8_t, 16>(key.data(), 16), nonce, {},
                                                      sealed, plain)
                            : crypto::aes256_gcm_open(std::span<const std::uint8_t, 32>(key.data(), 32), nonce, {},
                                                      sealed, plain);
        if (!ok) return wrong_passphrase();
    } else {
        std::array<std::uint8_t, 32> k;
        std::memcpy(k.data(), derived.data(), 32);
        const auto mac = crypto::poly1305(poly1305_key_for(k, 0), section);
        std::uint8_t difference = 0;
        for (std::size_t i = 0; i < 16; ++i) difference |= std::uint8_t(mac[i] ^ file.tag[i]);
        if (difference != 0) return wrong_passphrase();
        plain.assign(section.begin(), section.end());
        crypto::chacha20_xor(k, std::array<std::uint8_t, 12>{}, 1, plain.data(), plain.size());
    }
    return plain;
}

Result<SshPrivateKey> parse_openssh_private(std::span<const std::uint8_t> plaintext) {
    SshReader r(plaintext);
    const std::uint32_t check1 = r.read_u32();
    const std::uint32_t check2 = r.read_u32();
    if (r.failed || check1 != check2)
        return Error(error_kind::denied, "incorrect passphrase or corrupted private key (check words differ)");
    const std::string type = read_string_text(r);
    if (type == "ssh-ed25519") {
        const auto pub = r.read_string();
        const auto priv = r.read_string();
        std::string comment = read_string_text(r);
        if (r.failed || pub.size() != 32 || priv.size() != 64)
            return Error(error_kind::corrupt, "malformed ed25519 key body");
        SshPrivateKey key;
        key.type = type;
        std::memcpy(key.ed25519_seed.data(), priv.data(), 32);
        std::memcpy(key.ed25519_public.data(), pub.data(), 32);
        key.comment = std::move(comment);
        key.usable = true;
        if (crypto::ed25519_keypair_from_seed(key.ed25519_seed) != key.ed25519_public)
            return Error(error_kind::corrupt, "the key's public half is not the one its seed derives");
        return key;
    }
    if (type == "ssh-rsa") {
        const auto n = r.read_string(), e = r.read_string(), d = r.read_string(), iqmp = r.read_string(),
                   p = r.read_string(), q = r.read_string();
        std::string comment = read_string_text(r);
        if (r.failed || n.empty() || e.empty() || d.empty()) return Error(error_kind::corrupt, "malformed rsa key body");
        crypto::RsaPrivateKey rsa;
        rsa.n = magnitude(n);
        rsa.e = magnitude(e);
        rsa.d = magnitude(d);
        rsa.p = magnitude(p);
        rsa.q = magnitude(q);
        rsa.qInv = magnitude(iqmp);
        auto key = make_rsa_key(std::move(rsa));
        if (!key.ok) return key;
        key->comment = std::move(comment);
        return key;
    }
    if (type.starts_with("ecdsa-sha2-")) {
        const std::string curve_name = read_string_text(r);
        const auto point = r.read_string();
        const auto scalar_field = r.read_string();
        std::string comment = read_string_text(r);
        crypto::EcCurve curve;
        if (r.failed || !curve_from_ssh_name(curve_name, curve) || type != "ecdsa-sha2-" + curve_name)
            return Error(error_kind::corrupt, "malformed " + type + " key body");
        auto scalar = strip_leading_zeros(scalar_field);
        if (scalar.empty() && !scalar_field.empty()) scalar = scalar_field.last(1);
        const std::size_t size = ec_scalar_size(curve);
        if (scalar.size() > size) return Error(error_kind::corrupt, "the " + type + " scalar is wider than its curve");
        Bytes padded(size - scalar.size(), 0);
        padded.insert(padded.end(), scalar.begin(), scalar.end());
        auto key = make_ecdsa_key(curve, padded);
        if (!key.ok) return key;
        if (!std::equal(key->ec_public.begin(), key->ec_public.end(), point.begin(), point.end()))
            return Error(error_kind::corrupt, "the key's public point is not the one its scalar derives");
        key->comment = std::move(comment);
        return key;
    }
    if (type.starts_with("sk-"))
        return Error(error_kind::unsupported,
                     type + " is a security-key (FIDO) key: it signs on the token itself; load it into ssh-agent and "
                            "the agent signs for this machine");
    return Error(error_kind::unsupported,
                 "key type " + type + ": this machine signs with ssh-ed25519, ssh-rsa and ecdsa-sha2-nistp*");
}

}  // namespace ovex::net
