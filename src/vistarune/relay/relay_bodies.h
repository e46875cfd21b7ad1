// The relay's reading of what a client sends first: the HTTP request of an
// upgrade, the proof in front of the first frame, and the body of each role.
// Pure functions, so the relay and its fuzz targets share them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vistarune/relay/relay_wire.h"

namespace ovex::vistarune {

// An upgrade request that the relay answers with 101: "GET " first and the
// token anywhere.
bool upgrade_request_accepted(std::string_view request);

// The body after a valid proof, or nothing when the payload is shorter than
// a proof or the proof is not the key's.
std::optional<std::span<const uint8_t>> checked_body(std::string_view key, std::span<const uint8_t> nonce,
                                                     uint8_t type, std::span<const uint8_t> payload);

struct HelloBody {
    std::array<uint8_t, 32> public_key{};
    std::array<uint8_t, 64> signature{};
};
std::optional<HelloBody> parse_hello_body(std::span<const uint8_t> body);

struct ViewerBody {
    std::string machine_id;  // 20 raw bytes
    std::vector<UdpAddress> addresses;
};
std::optional<ViewerBody> parse_viewer_body(std::span<const uint8_t> body);

// The questions the reader could read; a count larger than what follows is
// cut to the spans present.
std::vector<std::string> parse_lookup_body(std::span<const uint8_t> body);

struct JoinBody {
    std::array<uint8_t, kTagSize> tag{};
    uint8_t side = 0;
};
std::optional<JoinBody> parse_join_body(std::span<const uint8_t> body);

}  // namespace ovex::vistarune
