// The crypto builtins scripts call: digests, HMAC, random bytes, password
// hashes, AES-CBC and AES-GCM, the openssl-style cipher pair and HS256 web
// tokens. Raw byte results come back as strings; digests and MACs as
// lowercase hexadecimal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

// Registers the whole family on the Vm (the cipher builtins and their two
// option globals, then digests, HMAC, random bytes and passwords, then the
// web tokens).
void install_crypto_builtins(Vm& vm);

// A string or bytes value gives a read-only view of its bytes (valid while
// the value lives); anything else fills err with
// "<name>() wants a string or bytes, got a <type>" and gives false.
bool data_arg_view(const Value& v, std::span<const std::uint8_t>& out, std::string& err, const char* name);
// As data_arg_view, but copies the bytes into out.
bool data_arg_copy(const Value& v, std::string& out, std::string& err, const char* name);

// Fills the bytes from the process-wide platform host's generator.
void host_random_bytes(void* data, std::size_t length);

// Key bytes of the openssl pair's method (case-insensitive): 16, 24 or 32
// for AES-128-CBC, AES-192-CBC and AES-256-CBC; 0 for anything else.
std::size_t cipher_key_size(std::string_view method);

// Part of the registration, in the family's order.
void register_cipher_builtins(Vm& vm);

}  // namespace ovex::userland::velth
