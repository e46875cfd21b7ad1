// The pieces the session benchmarks run in the bed's hosts: a relay and a
// shared machine registered with it, from the words of their command lines.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "hal/thread.h"
#include "vistarune/host/host.h"
#include "vistarune/relay/relay_server.h"

namespace bench_session {

using namespace ovex;
using namespace ovex::vistarune;

inline const char* const kPassword = "a benchmark password";

inline std::array<uint8_t, 32> secret_of(const std::string& hex) {
    std::array<uint8_t, 32> s{};
    for (size_t i = 0; i < 32 && 2 * i + 1 < hex.size(); ++i) s[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return s;
}

// HOST PORT KEY
inline RelayAt relay_at(char** w) {
    RelayAt at;
    at.host = w[0];
    at.port = uint16_t(std::atoi(w[1]));
    at.key = w[2];
    return at;
}

// PORT KEY SECONDS
inline int relay(char** w) {
    RelayServer server(w[1], true);
    const auto r = server.start(uint16_t(std::atoi(w[0])));
    if (r.kind != error_kind::ok) return std::fprintf(stderr, "relay: %s\n", r.message.c_str()), 1;
    hal::sleep_ms(std::atoi(w[2]) * 1000);
    return 0;
}

// SECRET_HEX FOLDER RELAY_HOST PORT KEY SECONDS: the machine, its settings
// in FOLDER, registered with the relay; prints "registered" (or the trouble)
// and serves for SECONDS.
inline int machine(char** w, std::function<std::unique_ptr<Desktop>()> desktop, int ssh_port = 0) {
    Store store(w[1]);
    std::string err;
    if (!store.load(err)) return std::fprintf(stderr, "%s\n", err.c_str()), 1;
    store.identity = Identity::from_secret(secret_of(w[0]));
    store.name = "bench machine";
    store.relay = relay_at(w + 2);
    if (ssh_port != 0) store.ssh_port = ssh_port;
    store.set_secret(kPassword);
    if (!store.save(err)) return std::fprintf(stderr, "%s\n", err.c_str()), 1;
    HostParts parts;
    parts.open_desktop = [desktop](std::string&, std::string*) -> std::unique_ptr<Desktop> { return desktop(); };
    Host host(store, [](const std::string& n) { std::fprintf(stderr, "note: %s\n", n.c_str()); }, std::move(parts));
    for (int i = 0; i < 100 && !host.state().relay; ++i) hal::sleep_ms(100);
    std::printf("%s\n", host.state().relay ? "registered" : host.state().trouble.c_str());
    std::fflush(stdout);
    hal::sleep_ms(std::atoi(w[5]) * 1000);
    return 0;
}

}  // namespace bench_session
