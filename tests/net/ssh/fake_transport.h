// A byte stream for the SSH tests: reads come from bytes queued beforehand,
// writes are kept, and reading past the queue ends the stream.
#pragma once

#include <string_view>
#include <vector>

#include "hal/platform_host.h"
#include "net/ssh/ssh_packet.h"
#include "net/tls/memory_connection.h"

namespace ssh_test {

struct FakeTransport : tls_test::MemoryConnection {
    void queue(std::string_view text) { input.insert(input.end(), text.begin(), text.end()); }
    void queue(const std::vector<std::uint8_t>& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
};

// A plaintext packet as a server sends it before the first NEWKEYS.
inline std::vector<std::uint8_t> plain_packet(const std::vector<std::uint8_t>& payload) {
    ovex::net::SshCipherState clear;
    return ovex::net::seal_packet(clear, payload, ovex::hal::platform_host());
}

}  // namespace ssh_test
