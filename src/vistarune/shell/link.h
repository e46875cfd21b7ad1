// An SSH link through a session: bytes of a local stream pumped both ways
// on lane 0 with at most 4 MiB unacknowledged in each direction, and the
// machine's half that joins a link guest to its own SSH server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace ovex::hal {
class Connection;
}

namespace ovex::vistarune {

class Session;

struct LinkEnds {
    // 1..size bytes read, 0 on time-out, negative at the end or on error.
    std::function<int(uint8_t* buffer, size_t size, int timeout_ms)> read;
    std::function<bool(std::span<const uint8_t> bytes)> write;
    std::function<void()> close;
};

inline constexpr uint64_t kLinkWindow = 4194304;
inline constexpr uint64_t kLinkAckEvery = 262143;  // acknowledged once passed
inline constexpr size_t kLinkRead = 32768;

// Runs until either side ends; gives the peer's reason (empty for a normal
// end) or the session's close reason.
std::string link_run(Session& session, const LinkEnds& ends);

LinkEnds standard_handle_ends();
LinkEnds connection_ends(hal::Connection& connection);

// The machine's side for a guest that asked only for a link: port -1 when
// the machine is view-only, 0 when it gives no SSH. Notes go to `note`.
// Closes the session when done.
void serve_link(Session& session, int port, const std::string& guest_name, const std::string& machine_name,
                const std::function<void(const std::string&)>& note);

}  // namespace ovex::vistarune
