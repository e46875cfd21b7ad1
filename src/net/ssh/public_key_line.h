// Public key lines ("type base64 comment", the content of a .pub file), the
// key type named at the start of a key blob, and SHA-256 fingerprints.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hal/result.h"
#include "net/ssh/ssh_wire.h"

namespace ovex::net {

struct PublicKeyLine {
    std::string key_type;
    Bytes blob;
};

Result<PublicKeyLine> parse_public_key_line(std::string_view line);
// The empty text for a blob too short to hold its first string.
std::string key_blob_type(std::span<const std::uint8_t> blob);
// "SHA256:" and the unpadded base64 of the blob's SHA-256.
std::string ssh_fingerprint(std::span<const std::uint8_t> blob);
std::string fingerprint_of_blob(const Bytes& blob);

}  // namespace ovex::net
