// One encrypted, paced, reliable conversation between a viewer and a
// machine, over direct UDP, the relay's UDP port or a TCP pipe through the
// relay. Four reliable lanes carry whole messages in order; unreliable
// channels carry small messages of which only the newest counts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "hal/connection.h"
#include "vistarune/session/identity.h"
#include "vistarune/session/udp.h"
#include "vistarune/session/wire.h"

namespace ovex::vistarune {

struct SessionSetup {
    bool viewer = false;
    std::array<uint8_t, 8> session_id{};
    Identity identity;
    std::string peer_id;  // the viewer's wanted machine id; empty on the machine
    std::shared_ptr<Udp> udp;
    std::vector<UdpAddress> peer_addresses;
    UdpAddress relay_udp;  // port 0: no relay over UDP
    std::function<std::unique_ptr<hal::Connection>()> relay_pipe;
    uint32_t path_only = 0;  // 0 any, 1 direct, 2 relay over UDP, 3 relay over TCP
};

struct SessionStats {
    double rtt = 0;   // ms
    double mbit = 0;  // the bandwidth estimate
    double loss = 0;
    std::string path;  // "direct <address>", "relay (UDP)", "relay (TCP)" or ""
    uint64_t sent = 0, received = 0;
};

struct SessionMessage {
    uint8_t lane = 0;
    bool unreliable = false;
    uint8_t channel = 0;
    std::vector<uint8_t> bytes;
};

class Session {
public:
    class Impl;

    explicit Session(SessionSetup setup);
    // Closes with "closed" and joins the threads.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sends the reason (at most 400 bytes of it) to a connected peer, then ends.
    void close(const std::string& reason);
    std::string close_reason() const;
    bool ended() const;
    bool connected() const;
    SessionStats stats() const;
    std::array<uint8_t, 32> hello_data() const;

    // False when longer than 64 MiB or ended. An empty message goes as one 0 byte.
    bool send(uint8_t lane, std::span<const uint8_t> bytes);
    // Dropped silently above 1000 bytes or once ended.
    void send_unreliable(uint8_t channel, std::span<const uint8_t> bytes);
    // The oldest received message, waiting up to timeout_ms for one.
    bool receive(int timeout_ms, SessionMessage& out);
    uint64_t backlog(uint8_t lane) const;
    // True once every reliable message sent so far has left and been
    // acknowledged by the peer (nothing queued, nothing in flight).
    bool all_acknowledged() const;
    double rate() const;
    bool mark_admitted();
    // Runs on the transport thread with the session lock held: only signal.
    void set_receiver(std::function<void()> receiver);

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace ovex::vistarune
