// A connection that gives a request's bytes once, then the end of the stream,
// and keeps what was written: a server's handler driven without a socket.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "hal/connection.h"

namespace velth_test {

class Recorded final : public ovex::hal::Connection {
  public:
    explicit Recorded(std::string request) : in_(std::move(request)) {}
    bool write_all(ovex::hal::ByteSpan b) override {
        out.append(reinterpret_cast<const char*>(b.data), b.size);
        return true;
    }
    bool read_exact(ovex::hal::MutableByteSpan, int) override { return false; }
    std::string description() const override { return "127.0.0.9:5555"; }
    void close() override { closed = true; }
    bool is_open() const override { return !closed; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }
    int read_some(ovex::hal::MutableByteSpan o, int) override {
        const std::size_t n = std::min(o.size, in_.size());
        std::memcpy(o.data, in_.data(), n);
        in_.erase(0, n);
        return static_cast<int>(n);
    }
    std::string out;
    bool closed = false;

  private:
    std::string in_;
};

}  // namespace velth_test
