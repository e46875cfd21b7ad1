// The relay: machines register with it, viewers ask it for a machine by id,
// clients look ids and numbers up, and both ends of a session pass their
// datagrams through it, over its UDP port or joined TCP pipes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hal/result.h"

namespace ovex::vistarune {

class RelayServer {
public:
    struct Counts {
        uint64_t machines = 0;
        uint64_t sessions = 0;
        uint64_t relayed = 0;  // bytes passed between session ends, TCP and UDP
    };

    // Starts nothing; quiet drops the log lines.
    RelayServer(std::string key, bool quiet);
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    // TCP on every address and UDP on the same port number; port 0 lets the
    // system choose (see port()).
    Result<void> start(uint16_t port);
    // Only the first call does anything. Connection threads are not waited
    // for: their connections are shut and they end on their own.
    void stop();
    Counts counts() const;
    // The bound port once started, else 0.
    uint16_t port() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace ovex::vistarune
