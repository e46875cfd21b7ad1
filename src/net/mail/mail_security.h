// How a mail client protects its connection, and the one reading of the
// "security" option both the sending and the fetching builtin accept.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ovex::net {

// Plain numbers, as the clients' open() takes them.
namespace mail_security {
inline constexpr std::uint8_t none = 0;      // plain TCP, never upgraded
inline constexpr std::uint8_t tls = 1;       // TLS from the first byte
inline constexpr std::uint8_t starttls = 2;  // plain TCP, then the protocol's STARTTLS
}  // namespace mail_security

// "tls", "starttls" or "none"; an empty text is `when_empty` (the caller's
// choice by port). Anything else has no reading.
inline std::optional<std::uint8_t> read_mail_security(std::string_view text, std::uint8_t when_empty) {
    if (text == "tls") return mail_security::tls;
    if (text == "starttls") return mail_security::starttls;
    if (text == "none") return mail_security::none;
    if (text.empty()) return when_empty;
    return std::nullopt;
}

}  // namespace ovex::net
