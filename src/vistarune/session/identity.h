// A machine's long-term key pair and the names derived from its public half:
// the 20-symbol machine id that is trusted, registered and looked up, and the
// 10-digit machine number a person types.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovex::vistarune {

struct Identity {
    std::array<uint8_t, 32> secret{};  // the Ed25519 seed, what settings store
    std::array<uint8_t, 32> public_key{};

    static Identity generate();
    static Identity from_secret(const std::array<uint8_t, 32>& secret);
};

// The compact id: 20 symbols of "abcdefghjkmnpqrstuvwxyz23456789".
std::string machine_id(const std::array<uint8_t, 32>& public_key);
// '-' before every fifth symbol: "abcde-fghjk-...".
std::string format_machine_id(std::string_view id);
// The compact id in typed text (any case, spaces and dashes skipped), or "".
std::string parse_machine_id(std::string_view typed);
// 10 digits, 1000000000 to 9999999999.
std::string machine_number(std::string_view compact_id);
// The 10 digits in typed text (spaces and dashes skipped), or "".
std::string number_digits(std::string_view typed);
// "123 456 7890"; any text not 10 long comes back unchanged.
std::string format_machine_number(std::string_view number);

}  // namespace ovex::vistarune
