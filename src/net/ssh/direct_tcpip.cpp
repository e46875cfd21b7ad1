// The direct-tcpip channel as a byte stream: reads pump the session until
// data, the peer's end or the time-out; writes go out as channel data.
#include "net/ssh/direct_tcpip.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace ovex::net {

namespace {

class ChannelStream final : public hal::Connection {
public:
    ChannelStream(SshSession& session, std::string description)
        : session_(&session), description_(std::move(description)), peak_window_(session.channel.remote_window) {}

    bool write_all(hal::ByteSpan bytes) override {
        if (closed_ || transport_dead_) return false;
        note_window();
        const Error e = session_->write(std::span<const std::uint8_t>(bytes.data, bytes.size), write_timeout_ms_);
        if (!e.kind) return true;
        // Part of the bytes may be out: the stream cannot go on after this.
        transport_dead_ = true;
        // A window that stayed shut is the stream's peer not reading; its
        // words are those of every other stream's stalled write.
        failure_ = e.message.starts_with(kSshNoCredit) ? hal::stalled_peer_text(write_timeout_ms_) : e.message;
        return false;
    }

    void set_write_timeout(int timeout_ms) override { write_timeout_ms_ = timeout_ms; }

    // The far side's window credit is what tells how much it has taken: it
    // gives back what it passed on. It reports in steps, holding back up to
    // three of its packets (as OpenSSH does), so what is still out within
    // that much counts as taken. An answer that has begun says the same,
    // and so does the channel's end, which the next read reports.
    bool wait_taken() override {
        if (closed_ || transport_dead_) return false;
        if (write_timeout_ms_ < 0) return true;
        SshSession& s = *session_;
        hal::PlatformHost& clock = s.host;
        const std::int64_t held_back = 3 * std::int64_t(s.channel.remote_max_packet);
        std::int64_t window = s.channel.remote_window;
        std::uint64_t last_credit = clock.monotonic_ns();
        const std::string late = hal::stalled_peer_text(write_timeout_ms_);
        for (;;) {
            note_window();
            if (peak_window_ - s.channel.remote_window <= held_back || has_bytes() || !channel_live()) return true;
            if (s.channel.remote_window > window) last_credit = clock.monotonic_ns();
            window = s.channel.remote_window;
            // Keepalives and other traffic are no credit: only credit moves
            // the deadline.
            ScopedReadDeadline bound(s, ssh_deadline_after(last_credit, write_timeout_ms_), late);
            if (const Error e = s.pump(write_timeout_ms_); e.kind) {
                transport_dead_ = true;
                failure_ = e.kind == error_kind::busy ? late : e.message;
                return false;
            }
        }
    }

    std::string failure_text() const override { return failure_; }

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
    // The widest the far side has opened its window: what it has taken is
    // what it gave back of that.
    void note_window() { peak_window_ = std::max(peak_window_, session_->channel.remote_window); }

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
    int write_timeout_ms_ = kSshCreditWaitMs;
    std::int64_t peak_window_ = 0;
    std::string failure_;
};

}  // namespace

Result<std::unique_ptr<hal::Connection>> open_direct_tcpip(SshSession& session, const std::string& host,
                                                           std::uint16_t port, int timeout_ms) {
    Bytes extra;
    put_string(extra, host);
    put_u32(extra, port);
    put_string(extra, "127.0.0.1");
    put_u32(extra, 0);
    if (auto e = session.open_channel("direct-tcpip", extra, timeout_ms); e.kind) return e;
    std::unique_ptr<hal::Connection> stream = std::make_unique<ChannelStream>(
        session, host + ":" + std::to_string(port) + " via " + session.server_identification);
    return stream;
}

}  // namespace ovex::net
