// The record reader with keys installed, over arbitrary transport bytes:
// the first byte picks the protection (TLS 1.3 or 1.2, AEAD or CBC with each
// MAC), the rest is what the server sent. Reading must fail or give a
// plaintext no longer than the body, and never touch the keys on failure.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hal/platform_host.h"
#include "net/tls/tls_state.h"

using namespace ovex;

namespace {

struct Feed : hal::Connection {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    Feed(const std::uint8_t* d, std::size_t n) : data(d), size(n) {}
    bool write_all(hal::ByteSpan) override { return true; }
    bool read_exact(hal::MutableByteSpan out, int) override {
        if (size - at < out.size) return false;
        std::memcpy(out.data, data + at, out.size);
        at += out.size;
        return true;
    }
    std::string description() const override { return "fuzz"; }
    void close() override {}
    bool is_open() const override { return false; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }
    // The record layer reads in pieces; the end of the input ends the stream.
    int read_some(hal::MutableByteSpan out, int) override {
        const std::size_t n = std::min(out.size, size - at);
        if (n == 0) return -1;
        std::memcpy(out.data, data + at, n);
        at += n;
        return int(n);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t pick = data[0];
    net::TlsState state(hal::platform_host(), "");
    state.transport = std::make_unique<Feed>(data + 1, size - 1);
    state.tls12 = pick & 1;
    for (net::RecordKeys* k : {&state.read_keys, &state.write_keys}) {
        k->aes_gcm = pick & 2;
        k->aes256 = pick & 4;
        k->cbc = state.tls12 && (pick & 8);
        k->mac_kind = std::uint8_t(1 + (pick >> 4) % 3);
        k->key.fill(0x11);
        k->iv.fill(0x22);
        k->mac_key.fill(0x33);
        k->active = true;
    }
    state.explicit_nonce = state.tls12 && (pick & 2);
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t before = state.read_keys.sequence;
        std::uint8_t type = 0;
        auto got = state.read_record(10, type);
        if (!got.ok) {
            if (state.read_keys.sequence != before) std::abort();
            break;
        }
        if (got.value().size() > 65535) std::abort();
    }
    return 0;
}
