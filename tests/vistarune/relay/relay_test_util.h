// Loopback helpers shared by the relay tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hal/connection.h"
#include "vistarune/relay/relay_wire.h"

namespace relay_test {

inline const std::string kKey = "a relay key of the tests, 32 byte";

struct Pair {
    std::unique_ptr<ovex::hal::Connection> client, server;
};

// Two ends of one TCP connection on 127.0.0.1.
inline Pair tcp_pair() {
    Pair p;
    auto listener = ovex::hal::tcp_listen(0, true);
    if (!listener.ok) return p;
    auto client = ovex::hal::tcp_connect("127.0.0.1", listener.value()->port(), 2000);
    auto server = listener.value()->accept(2000);
    if (client.ok) p.client = std::move(client.value());
    if (server.ok) p.server = std::move(server.value());
    return p;
}

inline std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
inline std::string text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

inline ovex::vistarune::RelayAt loopback_relay(uint16_t port, const std::string& key = kKey) {
    ovex::vistarune::RelayAt at;
    at.host = "127.0.0.1";
    at.port = port;
    at.key = key;
    return at;
}

}  // namespace relay_test
