#include "net/ssh/ssh_session.h"

#include <algorithm>

#include "net/ssh/authenticate.h"
#include "net/ssh/direct_tcpip.h"

namespace ovex::net {

namespace {
constexpr std::size_t kMaxVersionLine = 512;
constexpr int kMaxSkippedLines = 64;

std::string setup_late(const char* stage, int timeout_ms) {
    return std::string("the server did not finish the ") + stage + " within the connect time-out (" +
           std::to_string(timeout_ms) + " ms)";
}

Error no_host_key_decision() {
    return Error(error_kind::invalid,
                 "a session needs something to decide its host key (SshConnectOptions::verify_host_key)");
}
}  // namespace

SshConnectOptions::~SshConnectOptions() {
    while (!hops.empty()) hops.pop_back();
}

std::string filter_algorithms(const std::vector<std::string>& configured, std::string_view implemented) {
    if (configured.empty()) return std::string(implemented);
    std::vector<std::string_view> known;
    for (std::size_t start = 0; start <= implemented.size();) {
        std::size_t comma = implemented.find(',', start);
        if (comma == std::string_view::npos) comma = implemented.size();
        known.push_back(implemented.substr(start, comma - start));
        start = comma + 1;
    }
    std::vector<std::string> taken;
    std::string result;
    for (const std::string& name : configured) {
        bool implemented_here = false;
        for (auto k : known) implemented_here = implemented_here || k == name;
        bool already = false;
        for (const auto& t : taken) already = already || t == name;
        if (!implemented_here || already) continue;
        if (!result.empty()) result += ',';
        result += name;
        taken.push_back(name);
    }
    return result;
}

SshSession::SshSession(hal::PlatformHost& platform, std::string known_hosts)
    : host(platform), known_hosts_path(std::move(known_hosts)) {}

SshSession::~SshSession() {
    disconnect();
    while (!hops.empty()) hops.pop_back();
}

Error SshSession::connect(const SshAddress& destination, SshConnectOptions& options) {
    if (!options.verify_host_key) return no_host_key_decision();
    if (destination.user.empty()) return Error(error_kind::invalid, "no user to log in as on " + destination.host);
    // Reaching the server counts against the same time as the exchanges after.
    const std::uint64_t deadline = ssh_deadline_after(host.monotonic_ns(), options.connect_timeout_ms);
    if (!options.hops.empty()) {
        // The hops go with this session, which runs over the last one's channel.
        disconnect();
        while (!hops.empty()) hops.pop_back();
        hops = std::move(options.hops);
        options.hops.clear();
        // The hop's answer to the open is one of the set-up's answers: it comes
        // within the connect time-out, whatever else the hop sends meanwhile.
        auto stream = open_direct_tcpip(*hops.back(), destination.host, destination.port, options.connect_timeout_ms);
        if (!stream.ok) return Error(stream.error.kind, "through the ProxyJump hop: " + stream.error.message);
        return set_up(std::move(*stream), destination, options, deadline);
    }
    auto tcp = hal::tcp_connect(destination.host, destination.port, options.connect_timeout_ms);
    if (!tcp.ok)
        return Error(tcp.error.kind, "ssh: connect to host " + destination.host + " port " +
                                         port_text(destination.port) + ": " + tcp.error.message);
    return set_up(std::move(*tcp), destination, options, deadline);
}

Error SshSession::connect_over(std::unique_ptr<hal::Connection> connection, const SshAddress& destination,
                               SshConnectOptions& options) {
    return set_up(std::move(connection), destination, options,
                  ssh_deadline_after(host.monotonic_ns(), options.connect_timeout_ms));
}

Error SshSession::set_up(std::unique_ptr<hal::Connection> connection, const SshAddress& destination,
                         SshConnectOptions& options, std::uint64_t deadline_ns) {
    if (!options.verify_host_key) {
        if (connection) connection->close();
        return no_host_key_decision();
    }
    apply_options(options);
    attach_transport(std::move(connection));
    Error exchanged;
    {
        ScopedReadDeadline bound(*this, deadline_ns, setup_late("version exchange", options.connect_timeout_ms), true);
        exchanged = exchange_versions(destination, options.connect_timeout_ms);
    }
    if (exchanged.kind) {
        disconnect();
        return exchanged;
    }
    if (auto e = authenticate(*this, destination, options, options.connect_timeout_ms); e.kind) {
        disconnect();
        return e;
    }
    return {};
}

Error SshSession::connect_with_key(const SshAddress& destination, const SshPrivateKey& key, int timeout_ms) {
    const std::uint64_t deadline = ssh_deadline_after(host.monotonic_ns(), timeout_ms);
    auto tcp = hal::tcp_connect(destination.host, destination.port, timeout_ms);
    if (!tcp.ok) return tcp.error;
    attach_transport(std::move(*tcp));
    Error exchanged;
    {
        ScopedReadDeadline bound(*this, deadline, setup_late("version exchange", timeout_ms), true);
        exchanged = exchange_versions(destination, timeout_ms);
    }
    if (exchanged.kind) {
        disconnect();
        return exchanged;
    }
    if (auto e = authenticate_with_key(*this, destination, key, timeout_ms); e.kind) {
        disconnect();
        return e;
    }
    return {};
}

void SshSession::apply_options(const SshConnectOptions& options) {
    offered_kex = filter_algorithms(options.kex_algorithms, kDefaultKexList);
    offered_host_keys = filter_algorithms(options.host_key_algorithms, kDefaultHostKeyList);
    offered_ciphers = filter_algorithms(options.ciphers, kDefaultCipherList);
    verify_host_key = options.verify_host_key;
}

void SshSession::attach_transport(std::unique_ptr<hal::Connection> connection) {
    if (transport) transport->close();
    transport = std::move(connection);
}

void SshSession::disconnect() {
    if (!transport) {
        established = false;
        return;
    }
    if (established) {
        Bytes payload{1};
        put_u32(payload, 11);
        put_string(payload, "done");
        put_string(payload, "");
        const Bytes sealed = seal_packet(send_direction, payload, host);
        bytes_sent += sealed.size();
        (void)transport->write_all(hal::ByteSpan(sealed));
    }
    transport->close();
    transport.reset();
    established = false;
}

Error SshSession::exchange_versions(const SshAddress& destination, int timeout_ms) {
    if (!transport) return Error(error_kind::io_error, "not connected");
    // One time for all of it: a server that trickles its lines or its key
    // exchange must not hold the caller a read time-out per byte.
    ScopedReadDeadline bound(*this, ssh_deadline_after(host.monotonic_ns(), timeout_ms),
                             setup_late("version exchange", timeout_ms), true);
    client_identification = kSshClientIdentification;
    if (!transport->write_all(hal::ByteSpan(client_identification + "\r\n")))
        return Error(error_kind::io_error, "could not send the version string");
    std::string identification;
    for (int skipped = 0; skipped < kMaxSkippedLines;) {
        std::string line;
        for (;;) {
            auto byte = read_exact(1, timeout_ms);
            if (!byte.ok) return byte.error;
            const char c = char((*byte)[0]);
            if (c == '\n') break;
            if (c == '\r') continue;
            line += c;
            if (line.size() > kMaxVersionLine) return Error(error_kind::corrupt, "version line too long");
        }
        if (line.size() >= 4 && line.starts_with("SSH-")) {
            identification = std::move(line);
            break;
        }
        ++skipped;
    }
    // RFC 4253 section 5.1: a server announcing 1.99 speaks 2.0 as well.
    const bool two = identification.starts_with("SSH-2.0") || identification.starts_with("SSH-1.99");
    if (identification.size() < 7 || !two)
        return Error(error_kind::unsupported, "the peer is not an SSH-2.0 server: " + identification);
    server_identification = std::move(identification);
    read_deadline.late = setup_late("key exchange", timeout_ms);
    return key_exchange(&destination, nullptr, timeout_ms);
}

Result<Bytes> SshSession::read_exact(std::size_t count, int timeout_ms) {
    if (!transport) return Error(error_kind::io_error, "not connected");
    Bytes out(count);
    if (count == 0) return out;
    // The wait for the next bytes: the time-out, or what is left of the
    // deadline when that comes first (cut).
    auto next_wait = [&](int& wait, bool& cut) {
        wait = timeout_ms;
        cut = false;
        if (read_deadline.at_ns == 0) return true;
        const std::uint64_t now = host.monotonic_ns();
        if (now >= read_deadline.at_ns) return false;
        const std::uint64_t left = (read_deadline.at_ns - now + 999999u) / 1000000u;
        if (timeout_ms < 0 || left <= std::uint64_t(timeout_ms)) {
            wait = int(std::min<std::uint64_t>(left, 0x7FFFFFFF));
            cut = true;
        }
        return true;
    };
    int wait = 0;
    bool cut = false;
    if (!next_wait(wait, cut)) return Error(error_kind::busy, read_deadline.late);
    if (!read_deadline.whole) {
        if (transport->read_exact(hal::MutableByteSpan(out), wait)) return out;
        if (transport->is_open()) return Error(error_kind::busy, cut ? read_deadline.late : "no data from the peer");
        return Error(error_kind::io_error, "the peer closed the connection");
    }
    // Piece by piece, so that bytes trickling in cannot carry the read past
    // the deadline.
    for (std::size_t done = 0; done < count;) {
        const int n = transport->read_some(hal::MutableByteSpan(out.data() + done, count - done), wait);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 || !transport->is_open()) {
            return Error(error_kind::io_error, "the peer closed the connection");
        } else if (!cut) {
            return Error(error_kind::busy, "no data from the peer");
        }
        if (done < count && !next_wait(wait, cut)) return Error(error_kind::busy, read_deadline.late);
    }
    return out;
}

Result<Bytes> SshSession::receive_packet(int timeout_ms) {
    if (!transport) return Error(error_kind::io_error, "not connected");
    auto first = read_exact(4, timeout_ms);
    if (!first.ok) return first.error;
    std::span<const std::uint8_t, 4> head(first->data(), 4);
    auto length = read_packet_length(receive_direction, head);
    if (!length.ok) return length.error;
    auto rest = read_exact(*length, timeout_ms);
    if (!rest.ok) return rest.error;
    bytes_received += *length + 4;
    ++packets_received;
    return open_packet(receive_direction, head, *rest);
}

Error SshSession::send_packet(std::span<const std::uint8_t> payload) {
    if (!transport) return Error(error_kind::io_error, "not connected");
    const Bytes sealed = seal_packet(send_direction, payload, host);
    bytes_sent += sealed.size();
    if (!transport->write_all(hal::ByteSpan(sealed)))
        return Error(error_kind::io_error, "the connection dropped while sending");
    return {};
}

bool SshSession::rekey_due() const {
    return established && bytes_sent + bytes_received - traffic_at_last_kex > kSshRekeyBytes;
}

}  // namespace ovex::net
