// The JWT builtins: HS256 tokens over the script JSON writer and reader, so
// they live beside them rather than with the primitives they use.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

// jwt_sign and jwt_verify, registered right after the crypto family.
void register_jwt_builtins(Vm& vm);

// jwt_verify's checks at a given time (seconds since 1970 UTC): the result
// map {"ok": true, "payload": map} or {"ok": false, "error": text}. The
// secret must not be empty.
Value jwt_verify_at(std::string_view token, std::string_view secret, std::int64_t now);

}  // namespace ovex::userland::velth
