// bcrypt password hashing ("$2b$" texts) and the bcrypt_pbkdf key derivation,
// both on one Blowfish core.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovex::crypto {

// Four S-boxes, then the P-array. A fresh state starts from the standard
// table (hexadecimal digits of pi) for every hash.
struct BlowfishState {
    std::uint32_t S[4][256];
    std::uint32_t P[18];
};

// The standard initial Blowfish state.
void blowfish_init_state(BlowfishState& state);

// Sixteen Blowfish rounds on one 64-bit block, in place.
void blowfish_encipher(const BlowfishState& state, std::uint32_t& left, std::uint32_t& right);

// Key schedule steps of the expensive key setup. Key and data bytes are read
// as big-endian words, cyclically.
void blowfish_expand0_state(BlowfishState& state, const std::uint8_t* key, std::size_t key_length);
void blowfish_expand_state(BlowfishState& state, const std::uint8_t* data, std::size_t data_length,
                           const std::uint8_t* key, std::size_t key_length);

// Writes the 60-character "$2b$" text and a terminating zero to out (at least
// 61 bytes). Only the first 72 bytes of the password count. False when cost
// is outside 4..31 or password is null.
bool bcrypt_hash(const void* password, std::size_t password_length, const std::uint8_t salt[16],
                 unsigned cost, char* out);

// True only when the password matches the zero-terminated "$2a$", "$2b$" or
// "$2y$" text; any malformed text gives false.
bool bcrypt_verify(const void* password, std::size_t password_length, const char* hash);

// Key derivation for passphrase-protected private key files. 0 on success,
// -1 when rounds is 0, password or salt is empty, the output is empty or
// over 1024 bytes, or the salt is over 1 MiB.
int bcrypt_pbkdf(const void* password, std::size_t password_length, const void* salt,
                 std::size_t salt_length, std::uint8_t* out, std::size_t out_length, unsigned rounds);

// bcrypt's own base64 alphabet, no padding. encode writes a terminating zero.
void bcrypt_b64_encode(char* out, const std::uint8_t* data, std::size_t count);
// Decodes exactly count bytes from the start of text; false on a character
// outside the alphabet (or the text ending early).
bool bcrypt_b64_decode(std::uint8_t* out, std::size_t count, const char* text);

}  // namespace ovex::crypto
