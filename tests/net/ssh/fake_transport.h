// A byte stream for the SSH tests: reads come from bytes queued beforehand,
// writes are kept, and reading past the queue ends the stream.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "hal/connection.h"
#include "net/ssh/ssh_packet.h"

namespace ssh_test {

struct FakeTransport : ovex::hal::Connection {
    std::vector<std::uint8_t> input;
    std::size_t position = 0;
    std::vector<std::uint8_t>* written = nullptr;
    bool open = true;

    void queue(std::string_view text) { input.insert(input.end(), text.begin(), text.end()); }
    void queue(const std::vector<std::uint8_t>& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }

    bool write_all(ovex::hal::ByteSpan bytes) override {
        if (!open) return false;
        if (written) written->insert(written->end(), bytes.data, bytes.data + bytes.size);
        return true;
    }
    bool read_exact(ovex::hal::MutableByteSpan out, int) override {
        if (!open || input.size() - position < out.size) {
            open = false;
            return false;
        }
        std::memcpy(out.data, input.data() + position, out.size);
        position += out.size;
        return true;
    }
    std::string description() const override { return "fake"; }
    void close() override { open = false; }
    bool is_open() const override { return open; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return std::int64_t(input.size() - position); }
    int read_some(ovex::hal::MutableByteSpan out, int) override {
        const std::size_t n = std::min(out.size, input.size() - position);
        std::memcpy(out.data, input.data() + position, n);
        position += n;
        return int(n);
    }
};

// A plaintext packet as a server sends it before the first NEWKEYS.
inline std::vector<std::uint8_t> plain_packet(const std::vector<std::uint8_t>& payload) {
    ovex::net::SshCipherState clear;
    return ovex::net::seal_packet(clear, payload, ovex::hal::platform_host());
}

}  // namespace ssh_test
