// A connection that hands out the fuzzer's bytes, at most `piece` at a
// time, and is closed once they are used up.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "hal/connection.h"

// Reads copy from in_ and move at_ towards its end, while writes are accepted and dropped.
// read_exact refuses at once, so a caller gets the input through read_some alone.
class FuzzBytes final : public ovex::hal::Connection {
public:
    FuzzBytes(const std::uint8_t* d, std::size_t n, std::size_t piece)
        : in_(reinterpret_cast<const char*>(d), n), piece_(piece) {}
    bool write_all(ovex::hal::ByteSpan) override { return true; }
    bool read_exact(ovex::hal::MutableByteSpan, int) override { return false; }
    std::string description() const override { return "fuzz"; }
    void close() override { open_ = false; }
    bool is_open() const override { return open_ && at_ < in_.size(); }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }
    int read_some(ovex::hal::MutableByteSpan out, int) override {
        if (!open_) return -1;
        // Taking the least of the three keeps at_ from passing the end: 10 bytes with a piece of 4
        // come out as 4, 4, 2 and then 0. The -1 above is kept for a connection that was closed.
        const std::size_t n = std::min({out.size, in_.size() - at_, piece_});
        std::memcpy(out.data, in_.data() + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }

private:
    std::string in_;
    std::size_t at_ = 0;
    std::size_t piece_;
    bool open_ = true;
};
