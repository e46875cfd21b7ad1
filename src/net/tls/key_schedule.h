// The hashes and key derivations of both TLS versions: transcript hashes,
// HMAC with SHA-256, SHA-384 and SHA-1, HKDF with the TLS 1.3 label form,
// and the TLS 1.2 PRF. One flag picks the hash: SHA-384 when set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ovex::net {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline std::size_t hash_length(bool sha384) { return sha384 ? 48 : 32; }

Bytes transcript_hash(bool sha384, ByteView bytes);
Bytes tls_hmac(bool sha384, ByteView key, ByteView message);
Bytes hmac_sha1(ByteView key, ByteView message);
inline Bytes hkdf_extract(bool sha384, ByteView salt, ByteView input) { return tls_hmac(sha384, salt, input); }
Bytes hkdf_expand(bool sha384, ByteView key, ByteView info, std::size_t length);
Bytes hkdf_expand_label(bool sha384, ByteView secret, std::string_view label, ByteView context,
                        std::size_t length);
Bytes tls12_prf(bool sha384, ByteView secret, std::string_view label, ByteView seed, std::size_t length);

// finished key = ExpandLabel(base, "finished", "", H); verify data = HMAC of the hash under it.
Bytes finished_verify_data(bool sha384, ByteView base_secret, ByteView transcript_digest);

// The TLS 1.3 secrets of one session, RFC 8446 section 7.1.
struct Tls13Schedule {
    bool sha384 = false;
    Bytes early_secret;
    Bytes handshake_secret;
    Bytes master_secret;

    // psk empty: an early secret from zeros.
    void start(ByteView psk);
    Bytes binder_key() const;
    void set_shared_secret(ByteView shared);
    Bytes derive(ByteView from, std::string_view label, ByteView transcript_digest) const {
        return hkdf_expand_label(sha384, from, label, transcript_digest, hash_length(sha384));
    }
};

}  // namespace ovex::net
