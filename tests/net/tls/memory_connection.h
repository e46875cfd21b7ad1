// A connection over bytes held in memory: reads take from `input`, writes
// append to `output`. Reads past the input end the stream, unless
// `stay_open` makes them time out instead.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hal/connection.h"

namespace tls_test {

struct MemoryConnection : ovex::hal::Connection {
    std::vector<std::uint8_t> input;
    std::size_t position = 0;
    std::vector<std::uint8_t>* output = nullptr;  // optional, outlives the connection
    bool open = true;
    bool stay_open = false;
    bool refuse_writes = false;  // writes fail while reads go on
    int* closes = nullptr;

    bool write_all(ovex::hal::ByteSpan bytes) override {
        if (!open || refuse_writes) return false;
        if (output) output->insert(output->end(), bytes.data, bytes.data + bytes.size);
        return true;
    }
    // As a socket does, a read that runs short still takes what was there.
    bool read_exact(ovex::hal::MutableByteSpan out, int) override {
        if (!open) return false;
        const std::size_t n = std::min(out.size, input.size() - position);
        if (n > 0) std::memcpy(out.data, input.data() + position, n);
        position += n;
        if (n == out.size) return true;
        if (!stay_open) open = false;
        return false;
    }
    std::string description() const override { return "memory"; }
    void close() override {
        if (open && closes) ++*closes;
        open = false;
    }
    bool is_open() const override { return open; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return std::int64_t(input.size() - position); }
    int read_some(ovex::hal::MutableByteSpan out, int) override {
        if (!open) return -1;
        const std::size_t n = std::min(out.size, input.size() - position);
        if (n == 0 && out.size > 0 && !stay_open) open = false;
        if (n > 0) std::memcpy(out.data, input.data() + position, n);
        position += n;
        return int(n);
    }
};

}  // namespace tls_test
