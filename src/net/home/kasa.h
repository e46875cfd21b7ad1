// Requests to Kasa plugs and bulbs: a big-endian length, then the text run
// through the devices' autokey XOR, over TCP port 9999 both ways.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hal/result.h"

namespace ovex::net::home {

inline constexpr int kKasaPort = 9999;
inline constexpr std::uint32_t kKasaMaxAnswer = 65536;

std::string kasa_encrypt(std::string_view plain);
std::string kasa_decrypt(std::string_view cipher);
Result<std::string> kasa_exchange(const std::string& address, std::string_view request, int timeout_ms);

}  // namespace ovex::net::home
