// known_hosts files: the host keys this user (or this machine) has trusted,
// one "[marker] hosts type base64" line each, with plain, wildcard, negated
// or hashed host fields.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hal/platform_host.h"
#include "hal/result.h"
#include "net/ssh/ssh_wire.h"

namespace ovex::net {

enum class KnownHostMarker : std::uint8_t { plain = 0, revoked = 1, cert_authority = 2 };

struct KnownHostEntry {
    KnownHostMarker marker = KnownHostMarker::plain;
    std::string hosts;
    std::string key_type;
    Bytes key_blob;
    int line = 0;
};

enum class HostKeyStatus : std::uint8_t { known = 0, changed = 1, unknown = 2, revoked = 3 };

struct HostKeyCheck {
    HostKeyStatus status = HostKeyStatus::unknown;
    std::string file;
    int line = 0;
    // Types of every plain line naming the host, each once, first seen first.
    std::vector<std::string> known_types;
};

// True for a good line; false with an empty reason for a blank or comment
// line, false with the reason for a bad one.
bool parse_known_hosts_line(std::string_view line, KnownHostEntry& entry, std::string& reason);
// A missing file gives nothing; an unreadable one and bad lines give notes.
std::vector<KnownHostEntry> read_known_hosts_file(hal::PlatformHost& host, const std::string& path,
                                                  std::vector<std::string>* notes);
bool host_field_matches(std::string_view hosts, std::string_view name);
// '*' any run, '?' one character, the rest without regard to ASCII case.
bool match_host_pattern(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t);
std::string hashed_host_name(std::string_view name, std::span<const std::uint8_t> salt);
// "host", or "[host]:port" off the standard port.
std::string known_hosts_name(const std::string& host, std::uint16_t port);
// A revoked line for the key wins over all, then a line with this key, then
// one with another key of the same type.
HostKeyCheck check_known_host(hal::PlatformHost& host, const std::vector<std::string>& files, std::string_view name,
                              const std::string& key_type, std::span<const std::uint8_t> key_blob,
                              std::vector<std::string>* notes);
std::vector<std::string> known_host_key_types(hal::PlatformHost& host, const std::vector<std::string>& files,
                                              std::string_view name);
// Appends one line (its folder made and kept private, a new file private too).
Error add_known_host(hal::PlatformHost& host, const std::string& path, const std::string& name, const std::string& key_type,
                     std::span<const std::uint8_t> key_blob, bool hash);
// Stores an accepted key in the first user file; the outcome is only a note,
// so a key that cannot be stored never stops a connection.
Error remember_host_key(hal::PlatformHost& host, const std::vector<std::string>& user_files, bool hash,
                        const std::string& name, const std::string& key_type, std::span<const std::uint8_t> key_blob,
                        const std::string& shown_name, const std::string& label, std::vector<std::string>* notes);
// "ED25519", "ECDSA", "RSA", ... as messages show a key type.
std::string key_type_label(const std::string& key_type);

}  // namespace ovex::net
