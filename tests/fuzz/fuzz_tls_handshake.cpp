// The TLS client's parsers of server messages over arbitrary bytes: the
// ServerHello and the TLS 1.2 flight (both in the clear) through a whole
// handshake, and the messages that follow a TLS 1.3 handshake (tickets,
// key updates, alerts) sealed under known keys and read by read().
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>

#include "hal/platform_host.h"
#include "net/tls/tls_client.h"

using namespace ovex;

namespace {

struct Feed : hal::Connection {
    std::vector<std::uint8_t> data;
    std::size_t at = 0;
    bool write_all(hal::ByteSpan) override { return true; }
    bool read_exact(hal::MutableByteSpan out, int) override {
        if (data.size() - at < out.size) return false;
        std::memcpy(out.data, data.data() + at, out.size);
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
        const std::size_t n = std::min(out.size, data.size() - at);
        if (n == 0) return -1;
        std::memcpy(out.data, data.data() + at, n);
        at += n;
        return int(n);
    }
};

// Any bundle of this machine serves: the handshake needs roots to start.
std::string bundle() {
    for (const char* p : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"})
        if (std::filesystem::exists(p)) return p;
    return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const std::string roots = bundle();
    if (data[0] & 1) {
        if (roots.empty()) return 0;
        net::TlsClient client(hal::platform_host(), roots);
        auto feed = std::make_unique<Feed>();
        feed->data.assign(data + 1, data + size);
        (void)client.handshake(std::move(feed), "localhost", 443, 10);
        return 0;
    }
    // Post-handshake records: the input is cut into records of at most 255
    // bytes, each led by its content type byte and its length byte.
    net::TlsClient client(hal::platform_host(), "");
    auto feed = std::make_unique<Feed>();
    Feed& f = *feed;
    client.state->transport = std::move(feed);
    client.state->read_keys.install_traffic_secret(std::vector<std::uint8_t>(32, 5));
    client.state->write_keys.install_traffic_secret(std::vector<std::uint8_t>(32, 6));
    client.state->resumption_secret.assign(32, 7);
    client.state->cache_key = "fuzz";
    net::RecordKeys server = client.state->read_keys;
    std::size_t at = 1;
    while (at + 2 <= size) {
        const std::uint8_t type = data[at];
        const std::size_t n = std::min<std::size_t>(data[at + 1], size - at - 2);
        std::vector<std::uint8_t> inner(data + at + 2, data + at + 2 + n);
        inner.push_back(type);
        const std::vector<std::uint8_t> header = {23, 3, 3, std::uint8_t((inner.size() + 16) >> 8),
                                                  std::uint8_t(inner.size() + 16)};
        const auto sealed = server.seal(header, inner);
        ++server.sequence;
        f.data.insert(f.data.end(), header.begin(), header.end());
        f.data.insert(f.data.end(), sealed.begin(), sealed.end());
        at += 2 + n;
    }
    for (int i = 0; i < 16; ++i) {
        auto got = client.read(10);
        if (!got.ok || got.value().empty()) break;
    }
    net::TicketCache::clear();
    return 0;
}
