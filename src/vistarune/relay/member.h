// The client side of the relay: a shared machine's membership, which keeps
// it registered and turns each viewer request into a session setup; the
// viewer's connection by machine id; lookups; and the UDP socket of a
// session with the addresses a peer may reach it at.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hal/connection.h"
#include "hal/thread.h"
#include "vistarune/relay/relay_wire.h"
#include "vistarune/session/identity.h"
#include "vistarune/session/session.h"
#include "vistarune/session/udp.h"

namespace ovex::vistarune {

class RelayMember {
public:
    // Starts registering at once, on a thread of its own.
    RelayMember(RelayAt relay, Identity identity, std::function<void(SessionSetup)> on_setup);
    // Can take as long as a dial in progress.
    ~RelayMember();
    RelayMember(const RelayMember&) = delete;
    RelayMember& operator=(const RelayMember&) = delete;

    // Why the machine is not registered; empty while it is.
    std::string trouble() const;
    bool connected() const { return connected_.load(); }

private:
    void run();
    void set_trouble(const std::string& text);

    RelayAt relay_;
    Identity identity_;
    std::function<void(SessionSetup)> on_setup_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    mutable hal::Mutex lock_;
    std::string trouble_;
    hal::Thread thread_;
};

struct ReachableUdp {
    std::shared_ptr<Udp> udp;
    std::vector<UdpAddress> candidates;  // best first
    UdpAddress relay_udp;                // all zero: the relay is not reached over UDP
};

// A session's socket, its own addresses, the one the relay sees and the
// router's mapping of it (a refusing router is not asked again for 600 s).
Result<ReachableUdp> open_reachable_udp(const RelayAt& relay);

// Makes fresh relay connections joined to one session's pipe.
std::function<std::unique_ptr<hal::Connection>()> pipe_to(const RelayAt& relay, const std::array<uint8_t, 8>& tag,
                                                          bool viewer);

// Asks the relay for the machine and gives the viewer's session setup.
Result<SessionSetup> connect_via_relay(const RelayAt& relay, const Identity& identity, const std::string& machine_id);

// One answer per question sent (at most 100): the machine id when that id
// or number is registered, else empty.
Result<std::vector<std::string>> relay_lookup(const RelayAt& relay, const std::vector<std::string>& texts);

}  // namespace ovex::vistarune
