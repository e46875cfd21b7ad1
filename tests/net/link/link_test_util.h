// An in-memory byte stream for node-link tests: what is written to one end
// is read from the other; reads never wait (a missing byte is a time-out).
#pragma once

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "hal/connection.h"

namespace link_test {

struct Pipe {
    std::deque<std::uint8_t> bytes;
};

class MemoryConnection final : public ovex::hal::Connection {
public:
    MemoryConnection(std::shared_ptr<Pipe> in, std::shared_ptr<Pipe> out) : in_(std::move(in)), out_(std::move(out)) {}
    bool write_all(ovex::hal::ByteSpan b) override {
        out_->bytes.insert(out_->bytes.end(), b.data, b.data + b.size);
        return true;
    }
    bool read_exact(ovex::hal::MutableByteSpan o, int) override {
        if (in_->bytes.size() < o.size) return false;
        for (std::size_t i = 0; i < o.size; ++i) {
            o.data[i] = in_->bytes.front();
            in_->bytes.pop_front();
        }
        return true;
    }
    std::string description() const override { return "memory"; }
    void close() override {}
    bool is_open() const override { return true; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return report_count ? std::int64_t(in_->bytes.size()) : -1; }
    int read_some(ovex::hal::MutableByteSpan, int) override { return 0; }
    bool report_count = false;

private:
    std::shared_ptr<Pipe> in_, out_;
};

// Two connected ends.
inline std::pair<std::shared_ptr<MemoryConnection>, std::shared_ptr<MemoryConnection>> memory_pair() {
    auto a = std::make_shared<Pipe>(), b = std::make_shared<Pipe>();
    return {std::make_shared<MemoryConnection>(a, b), std::make_shared<MemoryConnection>(b, a)};
}

}  // namespace link_test
