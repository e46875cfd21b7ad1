#include "net/ssh/forward.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "net/ssh/route.h"
#include "net/ssh/ssh_exec.h"

namespace ovex::net {

namespace {

constexpr int kOpenTimeoutMs = 20000;
constexpr int kRouteTimeoutMs = 20000;

class ChannelStream final : public hal::Connection {
public:
    ChannelStream(SshSession& session, std::string description)
        : session_(&session), description_(std::move(description)) {}

    bool write_all(hal::ByteSpan bytes) override {
        if (closed_) return false;
        return session_->write(std::span<const std::uint8_t>(bytes.data, bytes.size)).kind == 0;
    }

    bool read_exact(hal::MutableByteSpan out, int timeout_ms) override {
        if (out.size == 0) return true;
        while (buffer_.size() < out.size)
            if (!fill(timeout_ms)) return false;
        take(out.data, out.size);
        return true;
    }

    std::string description() const override { return description_; }

    void close() override {
        if (closed_) return;
        closed_ = true;
        if (session_->channel.open) (void)session_->send_eof();
    }

    bool is_open() const override {
        if (closed_) return false;
        return channel_live() || has_bytes();
    }

    int native_handle() const override { return -1; }

    std::int64_t buffered_bytes() const override {
        return std::int64_t(buffer_.size() + session_->channel.output.size());
    }

    int read_some(hal::MutableByteSpan out, int timeout_ms) override {
        if (out.size == 0) return 0;
        if (buffer_.empty() && !fill(timeout_ms)) {
            if (closed_) return -1;
            if (channel_live() || has_bytes()) return 0;
            return -1;
        }
        const std::size_t n = std::min(out.size, buffer_.size());
        take(out.data, n);
        return int(n);
    }

private:
    // The server sends EOF when the forwarded connection ends but CLOSE only
    // after our own EOF, so its EOF already ends the stream for the reader.
    bool channel_live() const {
        const SshChannelState& c = session_->channel;
        return c.open && !c.remote_eof && !c.remote_closed && !transport_dead_;
    }
    bool has_bytes() const { return !buffer_.empty() || !session_->channel.output.empty(); }

    void take(std::uint8_t* to, std::size_t n) {
        std::memcpy(to, buffer_.data(), n);
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(n));
    }

    bool fill(int timeout_ms) {
        if (closed_) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left < 1) return false;
            auto got = session_->read_output(int(left));
            if (!got.ok) {
                // Anything but a time-out means the session under the channel
                // is gone; without this the stream would look alive forever.
                if (got.error.kind != error_kind::busy) transport_dead_ = true;
                return false;
            }
            if (!got->empty()) {
                buffer_.insert(buffer_.end(), got->begin(), got->end());
                return true;
            }
            if (!channel_live() && session_->channel.output.empty()) return false;
        }
    }

    SshSession* session_;
    std::string description_;
    Bytes buffer_;
    bool closed_ = false;
    bool transport_dead_ = false;
};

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

private:
    std::unique_ptr<SshSession> session_;
    std::unique_ptr<hal::Connection> stream_;
};

}  // namespace

Result<std::unique_ptr<hal::Connection>> open_direct_tcpip(SshSession& session, const std::string& host,
                                                           std::uint16_t port) {
    Bytes extra;
    put_string(extra, host);
    put_u32(extra, port);
    put_string(extra, "127.0.0.1");
    put_u32(extra, 0);
    if (auto e = session.open_channel("direct-tcpip", extra, kOpenTimeoutMs); e.kind) return e;
    std::unique_ptr<hal::Connection> stream = std::make_unique<ChannelStream>(
        session, host + ":" + std::to_string(port) + " via " + session.server_identification);
    return stream;
}

std::unique_ptr<hal::Connection> ssh_forward(const std::string& destination, const std::string& host,
                                             std::uint16_t port, std::string& error) {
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
    auto stream = open_direct_tcpip(*session, host, port);
    if (!stream.ok) {
        error = destination + ": forwarding to " + host + ":" + std::to_string(port) + ": " + stream.error.message;
        return nullptr;
    }
    return std::make_unique<OwnedForward>(std::move(session), std::move(*stream));
}

}  // namespace ovex::net
