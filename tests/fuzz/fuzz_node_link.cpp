// Node-link input from a peer that proved nothing: frames on a plain link,
// sealed frames on a secure link, and hello answers and refusals, all read
// from the fuzzer's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "hal/platform_host.h"
#include "net/link/node_hello.h"
#include "net/link/node_link.h"

using namespace ovex;

namespace {

class Bytes final : public hal::Connection {
public:
    Bytes(const std::uint8_t* d, std::size_t n) : data_(d), size_(n) {}
    bool write_all(hal::ByteSpan) override { return true; }
    bool read_exact(hal::MutableByteSpan out, int) override {
        if (size_ - at_ < out.size) return false;
        if (out.size) std::memcpy(out.data, data_ + at_, out.size);
        at_ += out.size;
        return true;
    }
    std::string description() const override { return "fuzz"; }
    void close() override {}
    bool is_open() const override { return true; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return std::int64_t(size_ - at_); }
    int read_some(hal::MutableByteSpan, int) override { return 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t type;
    std::vector<std::uint8_t> payload;
    {
        auto link = make_plain_link(std::make_shared<Bytes>(data, size));
        for (int i = 0; i < 8 && link->receive(type, payload, i % 2 ? 0 : 10); ++i) {
        }
    }
    {
        // A fixed key, so sealed frames built by the fuzzer's mutations of a
        // corpus entry can open.
        SessionKey key{};
        auto link = make_secure_link(std::make_shared<Bytes>(data, size), key, false);
        for (int i = 0; i < 8; ++i) link->receive(type, payload, 10);
    }
    {
        auto link = make_plain_link(std::make_shared<Bytes>(data, size));
        const std::uint64_t values[2] = {1, 2};
        std::uint64_t peer[2];
        std::vector<std::uint8_t> extra;
        auto r = node_hello_initiate(*link, "", hal::platform_host(), values, peer, extra, {});
        if (!r.ok && r.error.kind == error_kind::ok) __builtin_trap();
    }
    return 0;
}
