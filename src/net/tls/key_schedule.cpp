/*
 * Derives the secrets and check values of TLS 1.2 and 1.3 from HMAC, with SHA-384 or SHA-256
 * picked by a flag that must stay the same through a connection. The TLS 1.3 path builds labelled
 * expansion on hkdf_expand, while TLS 1.2 uses its own PRF loop over the same tls_hmac.
 * Tls13Schedule chains its secrets, so start() must run before binder_key() or
 * set_shared_secret(), which both read early_secret.
 */
#include "net/tls/key_schedule.h"

#include <cstring>

#include "crypto/hmac.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"

namespace ovex::net {

Bytes transcript_hash(bool sha384, ByteView bytes) {
    if (sha384) {
        const auto d = crypto::sha384(bytes);
        return Bytes(d.begin(), d.end());
    }
    const auto d = crypto::sha256(bytes);
    return Bytes(d.begin(), d.end());
}

namespace {

// HMAC over a 128-byte block hash (SHA-384) or a 64-byte one (SHA-1).
template <class Hash, std::size_t Block, std::size_t Out>
Bytes hmac_generic(ByteView key, ByteView message, Hash make) {
    // Keys shorter than the block stay padded with zeros, and longer ones are replaced by their
    // digest. An empty key leaves the whole block zero and skips the copy from a possibly null
    // pointer.
    std::uint8_t k[Block] = {};
    if (key.size() > Block) {
        Hash h = make;
        h.init();
        h.update(key.data(), key.size());
        std::uint8_t d[64];
        h.final(d);
        std::memcpy(k, d, Out);
    } else if (!key.empty()) {
        std::memcpy(k, key.data(), key.size());
    }
    std::uint8_t pad[Block];
    for (std::size_t i = 0; i < Block; ++i) pad[i] = k[i] ^ 0x36;
    // Each pass starts from a fresh copy of make, which carries settings such as is384 into the
    // new context.
    Hash inner = make;
    inner.init();
    inner.update(pad, Block);
    inner.update(message.data(), message.size());
    std::uint8_t inner_digest[64];
    inner.final(inner_digest);
    for (std::size_t i = 0; i < Block; ++i) pad[i] = k[i] ^ 0x5C;
    Hash outer = make;
    outer.init();
    outer.update(pad, Block);
    // Only Out bytes of the 64-byte buffer are the digest: 48 for SHA-384, 20 for SHA-1.
    outer.update(inner_digest, Out);
    std::uint8_t d[64];
    outer.final(d);
    return Bytes(d, d + Out);
}

crypto::Sha512 sha384_context() {
    crypto::Sha512 h;
    h.is384 = 1;
    return h;
}

}  // namespace

Bytes tls_hmac(bool sha384, ByteView key, ByteView message) {
    if (sha384) return hmac_generic<crypto::Sha512, 128, 48>(key, message, sha384_context());
    const auto t = crypto::hmac_sha256(key, message);
    return Bytes(t.begin(), t.end());
}

Bytes hmac_sha1(ByteView key, ByteView message) {
    return hmac_generic<crypto::Sha1, 64, 20>(key, message, crypto::Sha1{});
}

// Each block is the HMAC of the previous block, info and a counter from 1; the first has no
// previous block. The counter is a single byte, so length must stay within 255 blocks, which is
// 8160 bytes for SHA-256. A length of 12 computes one block and keeps its first 12 bytes.
Bytes hkdf_expand(bool sha384, ByteView key, ByteView info, std::size_t length) {
    Bytes out;
    Bytes block;
    Bytes input;
    for (std::uint32_t i = 1; out.size() < length; ++i) {
        input.assign(block.begin(), block.end());
        input.insert(input.end(), info.begin(), info.end());
        input.push_back(std::uint8_t(i));
        block = tls_hmac(sha384, key, input);
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(length);
    return out;
}

Bytes hkdf_expand_label(bool sha384, ByteView secret, std::string_view label, ByteView context,
                        std::size_t length) {
    // The info is a two-byte length, then the label and the context, each behind a one-byte
    // length; the 6 counts the "tls13 " prefix. For "finished", no context and 32 bytes it is 00
    // 20 0E, the 14 characters of "tls13 finished", then 00. The one-byte lengths limit label to
    // 249 bytes and context to 255.
    Bytes info{std::uint8_t(length >> 8), std::uint8_t(length), std::uint8_t(6 + label.size())};
    const std::string_view prefix = "tls13 ";
    info.insert(info.end(), prefix.begin(), prefix.end());
    info.insert(info.end(), label.begin(), label.end());
    info.push_back(std::uint8_t(context.size()));
    info.insert(info.end(), context.begin(), context.end());
    return hkdf_expand(sha384, secret, info, length);
}

Bytes tls12_prf(bool sha384, ByteView secret, std::string_view label, ByteView seed, std::size_t length) {
    Bytes label_seed(label.begin(), label.end());
    label_seed.insert(label_seed.end(), seed.begin(), seed.end());
    // a begins as label and seed and is hashed again at the top of each round, so the first chunk
    // already uses HMAC(secret, label + seed). With SHA-256, 48 bytes take two rounds, and the 64
    // bytes made are cut to 48.
    Bytes a = label_seed;
    Bytes out;
    Bytes input;
    while (out.size() < length) {
        a = tls_hmac(sha384, secret, a);
        input.assign(a.begin(), a.end());
        input.insert(input.end(), label_seed.begin(), label_seed.end());
        const Bytes chunk = tls_hmac(sha384, secret, input);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    out.resize(length);
    return out;
}

Bytes finished_verify_data(bool sha384, ByteView base_secret, ByteView transcript_digest) {
    // The finished key is as long as the hash output and depends on base_secret, so each side's
    // traffic secret gives a different value for the same transcript.
    const Bytes key = hkdf_expand_label(sha384, base_secret, "finished", {}, hash_length(sha384));
    return tls_hmac(sha384, key, transcript_digest);
}

void Tls13Schedule::start(ByteView psk) {
    const Bytes zeros(hash_length(sha384), 0);
    // Without a PSK, TLS 1.3 feeds in a hash-length run of zeros instead, so the later steps are
    // the same either way.
    early_secret = hkdf_extract(sha384, zeros, psk.empty() ? ByteView(zeros) : psk);
}

Bytes Tls13Schedule::binder_key() const {
    // "res binder" is the label for resumption PSKs; external ones use another in TLS 1.3.
    return derive(early_secret, "res binder", transcript_hash(sha384, {}));
}

void Tls13Schedule::set_shared_secret(ByteView shared) {
    // Both "derived" steps bind to the hash of an empty transcript, not to the handshake messages
    // so far.
    const Bytes empty_hash = transcript_hash(sha384, {});
    const Bytes derived = derive(early_secret, "derived", empty_hash);
    handshake_secret = hkdf_extract(sha384, derived, shared);
    const Bytes derived2 = derive(handshake_secret, "derived", empty_hash);
    // No new secret enters at this stage, so the input is zeros and the master secret rests on the
    // handshake secret alone.
    master_secret = hkdf_extract(sha384, derived2, Bytes(hash_length(sha384), 0));
}

}  // namespace ovex::net
