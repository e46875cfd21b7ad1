// The session's one channel: open, exec, the pump, standard input and the end.
#include <algorithm>

#include "net/ssh/ssh_messages.h"
#include "net/ssh/ssh_session.h"

namespace ovex::net {

namespace {

constexpr std::int64_t kWindowFull = 2097152;
constexpr std::int64_t kWindowLow = 524288;
constexpr std::uint32_t kMaxPacketAnnounced = 32768;
constexpr std::uint32_t kDefaultPeerPacket = 32768;
constexpr std::uint32_t kLargestPeerPacket = 262144;
constexpr std::uint32_t kDataOverhead = 64;
constexpr int kRekeyTimeoutMs = 20000;

std::string unanswered(const char* what, int timeout_ms) {
    return std::string("the server did not answer the ") + what + " within " + std::to_string(timeout_ms) + " ms";
}

Error answer_global_request(SshSession& s, const Bytes& payload) {
    SshReader r(payload, 1);
    r.read_string();
    const std::uint8_t want_reply = r.read_u8();
    if (r.failed || want_reply == 0) return {};
    return s.send_packet(Bytes{kRequestFailure});
}

}  // namespace

Error SshSession::take_channel_data(Bytes& into, std::span<const std::uint8_t> data) {
    into.insert(into.end(), data.begin(), data.end());
    channel.local_window = std::max<std::int64_t>(0, channel.local_window - std::int64_t(data.size()));
    if (channel.local_window < kWindowLow) {
        Bytes adjust{kWindowAdjust};
        put_u32(adjust, channel.remote_channel);
        put_u32(adjust, std::uint32_t(kWindowFull - channel.local_window));
        if (auto e = send_packet(adjust); e.kind) return e;
        channel.local_window = kWindowFull;
    }
    return {};
}

Result<bool> SshSession::apply_channel_message(const Bytes& p) {
    SshReader r(p, 1);
    switch (p[0]) {
    case kWindowAdjust:
        r.read_u32();
        if (const std::uint32_t add = r.read_u32(); !r.failed) channel.remote_window += add;
        return true;
    case kChannelData: {
        r.read_u32();
        const auto data = r.read_string();
        if (auto e = take_channel_data(channel.output, data); e.kind) return e;
        return true;
    }
    case kChannelExtendedData: {
        r.read_u32();
        r.read_u32();
        const auto data = r.read_string();
        if (auto e = take_channel_data(channel.error_output, data); e.kind) return e;
        return true;
    }
    case kChannelEof:
        channel.remote_eof = true;
        return true;
    case kChannelClose:
        channel.remote_eof = channel.remote_closed = true;
        return true;
    case kChannelRequest: {
        r.read_u32();
        const std::string name = read_string_text(r);
        const std::uint8_t want_reply = r.read_u8();
        if (name == "exit-status") {
            const std::uint32_t status = r.read_u32();
            channel.exit_status = r.failed ? 0 : std::int32_t(status);
        }
        if (want_reply != 0) {
            Bytes failure{kChannelFailure};
            put_u32(failure, channel.remote_channel);
            (void)send_packet(failure);
        }
        return true;
    }
    default:
        return false;
    }
}

Error SshSession::open_channel(const std::string& type, std::span<const std::uint8_t> extra, int timeout_ms) {
    if (channel.open) return Error(error_kind::invalid, "this session's channel is already open");
    channel.local_channel = 0;
    channel.local_window = kWindowFull;
    Bytes open{kChannelOpen};
    put_string(open, type);
    put_u32(open, channel.local_channel);
    put_u32(open, std::uint32_t(kWindowFull));
    put_u32(open, kMaxPacketAnnounced);
    open.insert(open.end(), extra.begin(), extra.end());
    if (auto e = send_packet(open); e.kind) return e;
    // Keepalives and IGNORE messages are no answer: only the deadline ends
    // a server that keeps sending them.
    ScopedReadDeadline bound(*this, ssh_deadline_after(host.monotonic_ns(), timeout_ms),
                             unanswered("channel open", timeout_ms), true);
    for (;;) {
        auto packet = receive_packet(timeout_ms);
        if (!packet.ok) return packet.error;
        const Bytes& p = *packet;
        if (p.empty() || p[0] == kIgnore || p[0] == kDebug) continue;
        SshReader r(p, 1);
        if (p[0] == kChannelOpenConfirmation) {
            r.read_u32();
            auto field = [&r] {
                const std::uint32_t v = r.read_u32();
                return r.failed ? 0u : v;
            };
            channel.remote_channel = field();
            channel.remote_window = field();
            std::uint32_t max_packet = field();
            if (max_packet == 0 || max_packet > kLargestPeerPacket) max_packet = kDefaultPeerPacket;
            channel.remote_max_packet = max_packet;
            channel.open = true;
            return {};
        }
        if (p[0] == kChannelOpenFailure) {
            r.read_u32();
            const std::uint32_t reason = r.read_u32();
            const std::string description = read_string_text(r);
            return Error(error_kind::denied, "the server refused a " + type + " channel (" + std::to_string(reason) +
                                                 "): " + description);
        }
        if (p[0] == kGlobalRequest) {
            if (auto e = answer_global_request(*this, p); e.kind) return e;
            continue;
        }
        if (p[0] == kKexinit) {
            if (auto e = key_exchange(nullptr, &p, timeout_ms); e.kind) return e;
            continue;
        }
        return Error(error_kind::corrupt, "expected a channel confirmation");
    }
}

Error SshSession::exec(const std::string& command, const std::vector<std::pair<std::string, std::string>>& env,
                       int timeout_ms) {
    if (auto e = open_channel("session", {}, timeout_ms); e.kind) return e;
    for (const auto& [name, value] : env) {
        Bytes request{kChannelRequest};
        put_u32(request, channel.remote_channel);
        put_string(request, "env");
        request.push_back(0);
        put_string(request, name);
        put_string(request, value);
        if (auto e = send_packet(request); e.kind) return e;
    }
    Bytes request{kChannelRequest};
    put_u32(request, channel.remote_channel);
    put_string(request, "exec");
    request.push_back(1);
    put_string(request, command);
    if (auto e = send_packet(request); e.kind) return e;
    ScopedReadDeadline bound(*this, ssh_deadline_after(host.monotonic_ns(), timeout_ms),
                             unanswered("exec request", timeout_ms), true);
    for (;;) {
        auto packet = receive_packet(timeout_ms);
        if (!packet.ok) return packet.error;
        const Bytes& p = *packet;
        if (p.empty() || p[0] == kIgnore || p[0] == kDebug) continue;
        if (p[0] == kChannelSuccess) return {};
        if (p[0] == kChannelFailure) return Error(error_kind::denied, "the server refused to run: " + command);
        if (p[0] == kChannelClose) {
            channel.remote_eof = channel.remote_closed = true;
            return {};
        }
        if (p[0] == kGlobalRequest) {
            if (auto e = answer_global_request(*this, p); e.kind) return e;
            continue;
        }
        if (p[0] == kKexinit) {
            if (auto e = key_exchange(nullptr, &p, timeout_ms); e.kind) return e;
            continue;
        }
        auto applied = apply_channel_message(p);
        if (!applied.ok) return applied.error;
        if (!*applied) return Error(error_kind::corrupt, "unexpected reply to the exec request");
    }
}

Error SshSession::pump(int timeout_ms) {
    auto packet = receive_packet(timeout_ms);
    if (!packet.ok) return packet.error;
    const Bytes& p = *packet;
    if (p.empty()) return {};
    if (p[0] == kDisconnect) {
        channel.remote_eof = channel.remote_closed = true;
        SshReader r(p, 5);
        return Error(error_kind::io_error, "the server disconnected: " + read_string_text(r));
    }
    if (p[0] == kKexinit) return key_exchange(nullptr, &p, timeout_ms);
    if (p[0] == kGlobalRequest) return answer_global_request(*this, p);
    auto applied = apply_channel_message(p);
    if (!applied.ok) return applied.error;
    return {};
}

Result<Bytes> SshSession::read_output(int timeout_ms) {
    if (channel.output.empty() && !channel.remote_eof && !channel.remote_closed) {
        if (auto e = pump(timeout_ms); e.kind) return e;
    }
    Bytes out = std::move(channel.output);
    channel.output.clear();
    return out;
}

Error SshSession::write(std::span<const std::uint8_t> data, int credit_wait_ms) {
    if (!channel.open) return Error(error_kind::invalid, "no channel is open");
    if (rekey_due()) {
        if (!transport) return Error(error_kind::invalid, "not connected or not encrypted");
        if (auto e = key_exchange(nullptr, nullptr, kRekeyTimeoutMs); e.kind) return e;
    }
    std::size_t sent = 0;
    while (sent < data.size()) {
        if (channel.remote_window <= 0) {
            // Only credit ends the wait: a server that sends keepalives or the
            // command's output while taking no input must not hold the writer
            // past its time.
            const std::string late = std::string(kSshNoCredit) + " for " + std::to_string(credit_wait_ms) + " ms";
            ScopedReadDeadline bound(*this, ssh_deadline_after(host.monotonic_ns(), credit_wait_ms), late);
            while (channel.remote_window <= 0) {
                if (channel.remote_closed) return Error(error_kind::io_error, "the remote closed the channel");
                if (auto e = pump(credit_wait_ms); e.kind) return e;
            }
        }
        // A peer packet of 64 bytes or less still gets one byte at a time.
        const std::size_t room = channel.remote_max_packet > kDataOverhead ? channel.remote_max_packet - kDataOverhead : 1;
        const std::size_t n = std::min({std::size_t(channel.remote_window), room, data.size() - sent});
        Bytes message{kChannelData};
        put_u32(message, channel.remote_channel);
        put_bytes(message, data.subspan(sent, n));
        if (auto e = send_packet(message); e.kind) return e;
        channel.remote_window -= std::int64_t(n);
        sent += n;
    }
    return {};
}

Error SshSession::send_eof() {
    if (!channel.open) return {};
    Bytes eof{kChannelEof};
    put_u32(eof, channel.remote_channel);
    return send_packet(eof);
}

Error SshSession::wait_closed(int timeout_ms) {
    while (!channel.remote_closed)
        if (auto e = pump(timeout_ms); e.kind) return e;
    return {};
}

Error SshSession::close_channel(int timeout_ms) {
    if (!channel.open) return {};
    if (auto e = wait_closed(timeout_ms); e.kind) return e;
    Bytes close{kChannelClose};
    put_u32(close, channel.remote_channel);
    if (auto e = send_packet(close); e.kind) return e;
    channel.open = channel.remote_eof = channel.remote_closed = false;
    channel.exit_status = -1;
    channel.output.clear();
    channel.error_output.clear();
    return {};
}

}  // namespace ovex::net
