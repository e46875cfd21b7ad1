/*
 * Turns the bytes of a private key file into an SshPrivateKey. parse_private_key is the entry: it
 * takes the PEM armour off, picks a path by the block's label, decrypts where the format calls for
 * it, and hands the plain bytes to the parser for that format. DerReader walks DER as nested
 * readers, whose errors are gathered and tested after a group of reads. The two key derivations,
 * PBKDF2 and an MD5 chain, feed AES-CBC, where bad padding is the first sign of a wrong
 * passphrase. No state is kept between calls.
 */
#include "net/ssh/key_file.h"

#include <algorithm>
#include <cstring>

#include "crypto/aes_modes.h"
#include "crypto/base64.h"
#include "crypto/ec.h"
#include "crypto/ed25519.h"
#include "crypto/md5.h"
#include "crypto/rsa.h"
#include "crypto/sha1.h"
#include "crypto/digest_id.h"
#include "net/ssh/openssh_key.h"

namespace ovex::net {

namespace {

constexpr std::uint8_t kSequence = 0x30, kInteger = 0x02, kOctetString = 0x04, kOid = 0x06;

using Oid = std::vector<std::uint8_t>;
// These hold only the OID's content bytes, because DerReader::read strips the tag and length
// before the comparison.
const Oid kPbes2 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0D};
const Oid kPbkdf2 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0C};
const Oid kHmacPrefix = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02};  // then 7, 9, 10 or 11
const Oid kAesCbcPrefix = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01};  // then 2, 22 or 42
const Oid kRsaEncryption = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const Oid kEcPublicKey = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const Oid kEd25519 = {0x2B, 0x65, 0x70};

bool same(std::span<const std::uint8_t> a, const Oid& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// An OID that is `prefix` followed by one last arc byte; -1 otherwise.
int last_arc(std::span<const std::uint8_t> oid, const Oid& prefix) {
    if (oid.size() != prefix.size() + 1 || !std::equal(prefix.begin(), prefix.end(), oid.begin())) return -1;
    return oid.back();
}

// Reads the content as an unsigned big-endian number: 08 00 gives 2048. Empty content, which is
// also what a failed DerReader::read returns, and content over 8 bytes are refused with `value`
// left as it was, so callers must test the result first.
bool small_integer(std::span<const std::uint8_t> content, std::uint64_t& value) {
    if (content.empty() || content.size() > 8) return false;
    value = 0;
    for (auto b : content) value = value << 8 | b;
    return true;
}

Error incorrect_passphrase() { return Error(error_kind::denied, "incorrect passphrase"); }
Error bad_padding() { return Error(error_kind::denied, "incorrect passphrase (the decrypted key's padding is wrong)"); }

std::size_t block_size(Prf prf) { return prf == Prf::sha384 || prf == Prf::sha512 ? 128 : 64; }

Result<SshPrivateKey> read_openssh(const PemBlock& block, const std::string& passphrase) {
    auto file = parse_openssh_key_file(block.body);
    if (!file.ok) return file.error;
    auto plain = decrypt_openssh_private(*file, passphrase);
    if (!plain.ok) return plain.error;
    auto key = parse_openssh_private(*plain);
    if (!key.ok) return key;
    // The public key is stored a second time outside the encrypted part. Comparing it with the one
    // the decrypted key yields catches a file whose halves belong to different keys.
    const Bytes blob = key->public_key_blob();
    if (!std::equal(blob.begin(), blob.end(), file->public_key.begin(), file->public_key.end()))
        return Error(error_kind::corrupt, "the private key does not match the public key stored with it");
    return key;
}

}  // namespace

// Returns the content of the next element if it has this tag, and steps past it. `pos` moves only
// on success, and nothing here clears `error`. The span points into the caller's buffer, which has
// to outlive it. An optional element must be probed with next_is first, since a mismatched tag
// counts as an error.
std::span<const std::uint8_t> DerReader::read(std::uint8_t tag) {
    if (size - pos < 2 || data[pos] != tag) {
        error = true;
        return {};
    }
    std::size_t at = pos + 1;
    std::size_t length = data[at++];
    // A length byte of 0x80 or more gives the number of length bytes that follow: 82 01 00 means
    // two bytes and a length of 256. 0x80 itself, the indefinite form that DER forbids, gives a
    // count of 0 and is refused; the limit of four keeps the value within 32 bits.
    if (length >= 0x80) {
        const std::size_t count = length - 0x80;
        if (count < 1 || count > 4 || size - at < count) {
            error = true;
            return {};
        }
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = length << 8 | data[at++];
    }
    // Comparing with the bytes left, rather than adding `length` to `at`, cannot overflow.
    if (length > size - at) {
        error = true;
        return {};
    }
    pos = at + length;
    return {data + at, length};
}

Bytes digest_with(Prf prf, std::span<const std::uint8_t> data) {
    switch (prf) {
    case Prf::sha1: {
        const auto d = crypto::sha1(data);
        return Bytes(d.begin(), d.end());
    }
    case Prf::sha256: return crypto::digest_by_id(crypto::kSha256, data);
    case Prf::sha384: return crypto::digest_by_id(crypto::kSha384, data);
    case Prf::sha512: return crypto::digest_by_id(crypto::kSha512, data);
    }
    return {};
}

Bytes hmac_with(Prf prf, std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    const std::size_t block = block_size(prf);
    Bytes k(key.begin(), key.end());
    // Keys longer than a block are replaced by their digest and shorter ones are filled with
    // zeros, so `k` ends up exactly one block long and the XOR loop stays in range.
    if (k.size() > block) k = digest_with(prf, k);
    k.resize(block, 0);
    Bytes inner(block), outer(block);
    for (std::size_t i = 0; i < block; ++i) {
        inner[i] = k[i] ^ 0x36;
        outer[i] = k[i] ^ 0x5C;
    }
    inner.insert(inner.end(), message.begin(), message.end());
    const Bytes inner_digest = digest_with(prf, inner);
    outer.insert(outer.end(), inner_digest.begin(), inner_digest.end());
    return digest_with(prf, outer);
}

// Output is built in digest-sized blocks, each seeded by the salt followed by its own block
// number, counted from 1. A 32-byte key with SHA-1 takes all 20 bytes of block 1 and the first 12
// of block 2. An `iterations` of 0 gives the same as 1; decrypt_pkcs8 refuses 0 before calling.
Bytes pbkdf2_hmac(Prf prf, std::string_view password, std::span<const std::uint8_t> salt, std::uint64_t iterations,
                  std::size_t length) {
    const std::span<const std::uint8_t> pw(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    Bytes out(length);
    std::size_t filled = 0;
    for (std::uint32_t i = 1; filled < length; ++i) {
        Bytes first(salt.begin(), salt.end());
        put_u32(first, i);
        Bytes u = hmac_with(prf, pw, first);
        Bytes t = u;
        // `u` is the running HMAC chain and `t` the XOR of all its links; the first link is
        // already in `t`, so the loop starts at 1.
        for (std::uint64_t j = 1; j < iterations; ++j) {
            u = hmac_with(prf, pw, u);
            for (std::size_t b = 0; b < t.size(); ++b) t[b] ^= u[b];
        }
        const std::size_t take = std::min(t.size(), length - filled);
        std::memcpy(out.data() + filled, t.data(), take);
        filled += take;
    }
    return out;
}

// One character that is not a hex digit makes the whole result empty, which decrypt_legacy_pem
// then refuses by its 16-byte check.
Bytes parse_hex_bytes(std::string_view text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (char c : text)
        if (digit(c) < 0) return {};
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(std::uint8_t(digit(text[i]) << 4 | digit(text[i + 1])));
    return out;
}

// The last byte p tells how many bytes to drop, and each of them has to equal p. Forty-eight bytes
// ending in five 05s become 43; a final block of sixteen bytes of 0x10 goes entirely. When the
// result is false, `data` is unchanged.
bool strip_pkcs7_padding(Bytes& data) {
    if (data.empty() || data.size() % 16 != 0) return false;
    const std::uint8_t p = data.back();
    if (p == 0 || p > 16) return false;
    for (std::size_t i = data.size() - p; i < data.size(); ++i)
        if (data[i] != p) return false;
    data.resize(data.size() - p);
    return true;
}

Result<PemBlock> read_pem_block(std::string_view text) {
    PemBlock block;
    const auto begin = text.find("-----BEGIN ");
    // Text without a BEGIN line is not an error here: the block comes back with `found` false, and
    // parse_private_key turns that into its own message.
    if (begin == std::string_view::npos) return block;
    const auto label_start = begin + 11;
    const auto dashes = text.find("-----", label_start);
    if (dashes == std::string_view::npos) return Error(error_kind::corrupt, "a PEM BEGIN line without its closing dashes");
    block.label = std::string(text.substr(label_start, dashes - label_start));
    const auto newline = text.find('\n', dashes + 5);
    const std::string end_line = "-----END " + block.label + "-----";
    const auto end = newline == std::string_view::npos ? newline : text.find(end_line, newline);
    if (end == std::string_view::npos) return Error(error_kind::corrupt, "the " + block.label + " block has no END line");
    std::string body_text;
    for (std::size_t at = newline + 1; at < end;) {
        std::size_t line_end = text.find('\n', at);
        if (line_end == std::string_view::npos || line_end > end) line_end = end;
        std::string_view line = text.substr(at, line_end - at);
        at = line_end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        const auto colon = line.find(": ");
        // Header lines are taken only before any body text. `DEK-Info: AES-128-CBC,...` splits at
        // the first colon and space; base64 has no colon, so a body line cannot be mistaken for a
        // header. The blank line after the headers adds nothing to the body.
        if (body_text.empty() && line.size() >= 2 && colon != std::string_view::npos) {
            block.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
            continue;
        }
        for (char c : line)
            if (c != ' ' && c != '\t') body_text += c;
    }
    auto body = crypto::base64_decode(body_text);
    if (!body.ok) return Error(error_kind::corrupt, "the " + block.label + " block is not valid base64");
    block.body = std::move(*body);
    block.found = true;
    return block;
}

Result<Bytes> decrypt_legacy_pem(const PemBlock& block, const std::string& passphrase) {
    const std::string* dek = nullptr;
    for (const auto& [name, value] : block.headers)
        if (name == "DEK-Info") {
            dek = &value;
            break;
        }
    const auto comma = dek ? dek->find(',') : std::string::npos;
    if (comma == std::string::npos)
        return Error(error_kind::corrupt, "an encrypted PEM key without a usable DEK-Info line");
    const std::string cipher = dek->substr(0, comma);
    std::size_t key_size = 0;
    if (cipher == "AES-128-CBC") key_size = 16;
    else if (cipher == "AES-192-CBC") key_size = 24;
    else if (cipher == "AES-256-CBC") key_size = 32;
    else
        return Error(error_kind::unsupported, "this PEM key is encrypted with " + cipher +
                                                  "; rewrite it with `ssh-keygen -p -f <key>`, which uses the OpenSSH format");
    const Bytes iv = parse_hex_bytes(std::string_view(*dek).substr(comma + 1));
    if (iv.size() != 16) return Error(error_kind::corrupt, "the DEK-Info IV is not 16 bytes");
    if (passphrase.empty())
        return Error(error_kind::denied, "the key is encrypted (" + cipher + "); it needs its passphrase");
    Bytes key;
    Bytes previous;
    // OpenSSL's legacy derivation: each round is MD5 over the previous digest, the passphrase and
    // the first 8 bytes of the IV as salt, and adds 16 bytes. AES-128 needs one round; AES-192
    // needs two, whose 32 bytes are cut to 24 below.
    while (key.size() < key_size) {
        Bytes input = previous;
        input.insert(input.end(), passphrase.begin(), passphrase.end());
        input.insert(input.end(), iv.begin(), iv.begin() + 8);
        const auto d = crypto::md5(input);
        previous.assign(d.begin(), d.end());
        key.insert(key.end(), d.begin(), d.end());
    }
    key.resize(key_size);
    Bytes plain(block.body.size());
    if (!crypto::aes_cbc_decrypt(key, iv, block.body, plain) || !strip_pkcs7_padding(plain)) return bad_padding();
    return plain;
}

Result<Bytes> decrypt_pkcs8(std::span<const std::uint8_t> der, const std::string& passphrase) {
    // A failed read yields an empty span, and a reader over an empty span fails at its own first
    // read, so a break at an outer level also shows further in and the errors can be tested in
    // groups.
    DerReader outer_file(der);
    DerReader outer(outer_file.read(kSequence));
    DerReader algorithm(outer.read(kSequence));
    const auto scheme_oid = algorithm.read(kOid);
    if (outer_file.error || outer.error || algorithm.error)
        return Error(error_kind::corrupt, "malformed PKCS#8 EncryptedPrivateKeyInfo");
    if (!same(scheme_oid, kPbes2))
        return Error(error_kind::unsupported,
                     "this PKCS#8 key is encrypted with a scheme other than PBES2; rewrite it with `ssh-keygen -p -f <key>`");
    DerReader params(algorithm.read(kSequence));
    DerReader kdf(params.read(kSequence));
    const auto kdf_oid = kdf.read(kOid);
    // The OID is judged only if the reads leading to it worked; otherwise the joint test further
    // down reports the file as malformed instead of unsupported.
    if (!algorithm.error && !params.error && !kdf.error && !same(kdf_oid, kPbkdf2))
        return Error(error_kind::unsupported, "PBES2 with a key derivation other than PBKDF2");
    DerReader pbkdf2(kdf.read(kSequence));
    const auto salt = pbkdf2.read(kOctetString);
    std::uint64_t iterations = 0;
    const bool count_ok = small_integer(pbkdf2.read(kInteger), iterations);
    bool length_ok = true;
    // The key length is optional and has to be read to reach the PRF behind it. Its value is not
    // used: the cipher sets the size of the key.
    if (pbkdf2.next_is(kInteger)) {
        std::uint64_t unused;
        length_ok = small_integer(pbkdf2.read(kInteger), unused);
    }
    // PBKDF2 parameters without a PRF mean HMAC-SHA-1, the standard's default.
    Prf prf = Prf::sha1;
    if (pbkdf2.next_is(kSequence)) {
        DerReader prf_id(pbkdf2.read(kSequence));
        const int arc = last_arc(prf_id.read(kOid), kHmacPrefix);
        if (!prf_id.error) {
            if (arc == 7) prf = Prf::sha1;
            else if (arc == 9) prf = Prf::sha256;
            else if (arc == 10) prf = Prf::sha384;
            else if (arc == 11) prf = Prf::sha512;
            else return Error(error_kind::unsupported, "PBKDF2 with an unknown PRF");
        } else {
            pbkdf2.error = true;
        }
    }
    DerReader scheme(params.read(kSequence));
    const auto cipher_oid = scheme.read(kOid);
    const auto iv = scheme.read(kOctetString);
    const auto encrypted = outer.read(kOctetString);
    if (params.error || kdf.error || pbkdf2.error || scheme.error || outer.error || !count_ok || !length_ok ||
        iterations < 1 || iterations > 10000000)
        return Error(error_kind::corrupt, "malformed PBES2 parameters");
    const int arc = last_arc(cipher_oid, kAesCbcPrefix);
    const std::size_t key_size = arc == 2 ? 16 : arc == 22 ? 24 : arc == 42 ? 32 : 0;
    if (key_size == 0) return Error(error_kind::unsupported, "PBES2 with a cipher other than AES-CBC");
    if (passphrase.empty()) return Error(error_kind::denied, "the key is encrypted (PKCS#8); it needs its passphrase");
    const Bytes key = pbkdf2_hmac(prf, passphrase, salt, iterations, key_size);
    Bytes plain(encrypted.size());
    if (!crypto::aes_cbc_decrypt(key, iv, encrypted, plain) || !strip_pkcs7_padding(plain)) return bad_padding();
    return plain;
}

Result<SshPrivateKey> parse_pkcs8_key(std::span<const std::uint8_t> der) {
    DerReader file(der);
    DerReader info(file.read(kSequence));
    std::uint64_t version;
    const bool version_ok = small_integer(info.read(kInteger), version);
    DerReader algorithm(info.read(kSequence));
    const auto oid = algorithm.read(kOid);
    const auto private_key = info.read(kOctetString);
    if (file.error || info.error || algorithm.error || !version_ok)
        return Error(error_kind::corrupt, "malformed PKCS#8 PrivateKeyInfo");
    if (same(oid, kRsaEncryption)) {
        auto rsa = crypto::parse_rsa_private_key(private_key);
        if (!rsa.ok) return rsa.error;
        return make_rsa_key(std::move(*rsa));
    }
    if (same(oid, kEcPublicKey)) {
        const Error other_curve(error_kind::unsupported, "an EC key on a curve other than P-256, P-384 or P-521");
        crypto::EcCurve curve;
        // The curve is either named by an OID or spelled out in full; the second form is accepted
        // only if curve_from_parameters recognises it.
        if (algorithm.next_is(kOid)) {
            if (!crypto::curve_from_oid(algorithm.read(kOid), curve)) return other_curve;
        } else if (algorithm.next_is(kSequence)) {
            DerReader parameters(algorithm.read(kSequence));
            std::uint64_t unused;
            const bool v = small_integer(parameters.read(kInteger), unused);
            DerReader field(parameters.read(kSequence));
            field.read(kOid);
            const auto prime = field.read(kInteger);
            DerReader coefficients(parameters.read(kSequence));
            coefficients.read(kOctetString);
            const auto b = coefficients.read(kOctetString);
            const auto base = parameters.read(kOctetString);
            const auto order = parameters.read(kInteger);
            if (!v || parameters.error || field.error || coefficients.error ||
                !crypto::curve_from_parameters(prime, b, base, order, curve))
                return other_curve;
        } else {
            return other_curve;
        }
        return make_ec_key_from_der(private_key, curve);
    }
    if (same(oid, kEd25519)) {
        // The seed sits in an OCTET STRING of its own inside the private key's: 04 20 and then 32
        // bytes. The public half is computed from it and not taken from the file.
        DerReader inner(private_key);
        const auto seed = inner.read(kOctetString);
        if (inner.error || seed.size() != 32) return Error(error_kind::corrupt, "malformed Ed25519 PKCS#8 key");
        SshPrivateKey key;
        key.type = "ssh-ed25519";
        std::memcpy(key.ed25519_seed.data(), seed.data(), 32);
        key.ed25519_public = crypto::ed25519_keypair_from_seed(key.ed25519_seed);
        key.usable = true;
        return key;
    }
    return Error(error_kind::unsupported, "a PKCS#8 key of a type this machine does not sign with");
}

Result<SshPrivateKey> parse_private_key(std::span<const std::uint8_t> file, const std::string& passphrase) {
    auto block = read_pem_block(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
    if (!block.ok) return block.error;
    if (!block->found) return Error(error_kind::invalid, "not a private key file (no PEM block)");
    bool encrypted = false;
    // Proc-Type matters only for the RSA and EC labels; the OpenSSH format and PKCS#8 mark
    // encryption in their own way.
    for (const auto& [name, value] : block->headers)
        if (name == "Proc-Type") {
            encrypted = value.find("ENCRYPTED") != std::string::npos;
            break;
        }
    const std::string& label = block->label;
    if (label == "OPENSSH PRIVATE KEY") return read_openssh(*block, passphrase);
    if (label == "RSA PRIVATE KEY" || label == "EC PRIVATE KEY") {
        Bytes der = block->body;
        if (encrypted) {
            auto plain = decrypt_legacy_pem(*block, passphrase);
            if (!plain.ok) return plain.error;
            der = std::move(*plain);
        }
        if (label == "RSA PRIVATE KEY") {
            auto rsa = crypto::parse_rsa_private_key(der);
            // A wrong passphrase can still produce valid padding by chance, about once in 256
            // tries, and then shows up as DER that does not parse. That is why a parse failure
            // after decryption is reported as a wrong passphrase.
            if (!rsa.ok) return encrypted ? incorrect_passphrase() : rsa.error;
            return make_rsa_key(std::move(*rsa));
        }
        auto key = make_ec_key_from_der(der, std::nullopt);
        if (!key.ok && encrypted) return incorrect_passphrase();
        return key;
    }
    if (label == "PRIVATE KEY") return parse_pkcs8_key(block->body);
    if (label == "ENCRYPTED PRIVATE KEY") {
        auto plain = decrypt_pkcs8(block->body, passphrase);
        if (!plain.ok) return plain.error;
        auto key = parse_pkcs8_key(*plain);
        if (!key.ok) return incorrect_passphrase();
        return key;
    }
    if (label == "DSA PRIVATE KEY")
        return Error(error_kind::unsupported, "a DSA key: OpenSSH removed DSA, and so does this machine");
    return Error(error_kind::invalid, "not a private key this machine reads (" + label + ")");
}

}  // namespace ovex::net
