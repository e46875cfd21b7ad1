#include "net/ssh/forward.h"

#include <memory>
#include <vector>

#include "net/ssh/route.h"
#include "net/ssh/ssh_exec.h"

namespace ovex::net {

namespace {

constexpr int kRouteTimeoutMs = 20000;

// The stream goes before the session it runs on.
class OwnedForward final : public hal::Connection {
public:
    OwnedForward(std::unique_ptr<SshSession> session, std::unique_ptr<hal::Connection> stream)
        : session_(std::move(session)), stream_(std::move(stream)) {}
    ~OwnedForward() override {
        stream_.reset();
        session_.reset();
    }
    bool write_all(hal::ByteSpan bytes) override { return stream_->write_all(bytes); }
    bool read_exact(hal::MutableByteSpan out, int timeout_ms) override { return stream_->read_exact(out, timeout_ms); }
    std::string description() const override { return stream_->description(); }
    void close() override { stream_->close(); }
    bool is_open() const override { return stream_->is_open(); }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return stream_->buffered_bytes(); }
    int read_some(hal::MutableByteSpan out, int timeout_ms) override { return stream_->read_some(out, timeout_ms); }
    std::string failure_text() const override { return stream_->failure_text(); }
    void set_write_timeout(int timeout_ms) override { stream_->set_write_timeout(timeout_ms); }
    bool wait_taken() override { return stream_->wait_taken(); }

private:
    std::unique_ptr<SshSession> session_;
    std::unique_ptr<hal::Connection> stream_;
};

}  // namespace

std::unique_ptr<hal::Connection> ssh_forward(const std::string& destination, const std::string& host,
                                             std::uint16_t port, std::string& error, int open_timeout_ms) {
    std::string user, name;
    std::uint16_t ssh_port = 0;
    if (!parse_destination(destination, user, name, ssh_port, error)) return nullptr;
    // The session keeps the route's host-key callback after this returns, so
    // what the callback writes to must outlive this call.
    auto notes = std::make_shared<std::vector<std::string>>();
    auto route = ssh_route(hal::platform_host(), name, user, ssh_port, kRouteTimeoutMs,
                           [notes](const std::string& note) { notes->push_back(note); }, true);
    if (!route.ok) {
        error = destination + ": " + route.error.message;
        return nullptr;
    }
    auto session = std::make_unique<SshSession>(hal::platform_host(), "");
    if (auto e = session->connect(route->destination, route->options); e.kind) {
        error = destination + ": " + e.message;
        for (const auto& note : *notes) error += "\n" + note;
        return nullptr;
    }
    auto stream = open_direct_tcpip(*session, host, port, open_timeout_ms);
    if (!stream.ok) {
        error = destination + ": forwarding to " + host + ":" + std::to_string(port) + ": " + stream.error.message;
        return nullptr;
    }
    return std::make_unique<OwnedForward>(std::move(session), std::move(*stream));
}

}  // namespace ovex::net
