// Datagram sockets over IPv4, opened with broadcast permitted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hal/platform_host.h"
#include "hal/result.h"

namespace ovex::hal {

struct Datagram {
    std::string data;  // the datagram's bytes, exactly as received
    std::string from;  // sender's dotted IPv4 address
    std::uint16_t from_port = 0;
};

class UdpSocket {
public:
    virtual ~UdpSocket() = default;
    // Host texts: "" and "0.0.0.0" are the any-address, "255.255.255.255"
    // broadcast, dotted addresses as they are, anything else resolved.
    virtual bool send_to(const std::string& host, std::uint16_t port, ByteSpan data, std::string& error) = 0;
    // One datagram of at most max_bytes (0 is taken as 1). A longer one is
    // an error, never a truncated datagram, unless `cut` is set: then its
    // first max_bytes come back and the rest of it is dropped.
    virtual Result<Datagram> receive(std::size_t max_bytes, int timeout_ms, bool cut = false) = 0;
    // The datagram's length (cut to size); -1 when nothing arrived in time;
    // -2 on error, with the error text written.
    virtual int receive_into(std::uint8_t* buffer, int size, int timeout_ms, std::string& error) = 0;
    virtual std::uint16_t port() const = 0;
    virtual void close() = 0;
};

Result<std::unique_ptr<UdpSocket>> udp_open(const std::string& bind_address, std::uint16_t port);

}  // namespace ovex::hal
