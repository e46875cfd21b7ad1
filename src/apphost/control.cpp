#include "apphost/control.h"

#include <chrono>
#include <cstring>
#include <new>

#include "apphost/app_host.h"
#include "apphost/store.h"
#include "net/link/node_hello.h"
#include "net/link/node_link.h"
#include "sys/status_board.h"
#include "ui/web/serve.h"

namespace ovex::apps {

namespace {

void random_values(hal::PlatformHost& host, std::uint64_t (&values)[2]) {
    std::uint8_t bytes[16];
    host.random_bytes(hal::MutableByteSpan(bytes, sizeof bytes));
    std::memcpy(values, bytes, sizeof bytes);
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string address_text(const std::string& address, std::uint16_t port) {
    return address + ":" + std::to_string(port);
}

// Before the key is proved a peer may send only a hello: a frame header
// claiming a quarter gigabyte must not make this read and keep one.
constexpr std::size_t kMaxHelloBytes = 65536;

// And it has hello_ms from the connection's start for all of it.
class HelloGuard final : public hal::ForwardingConnection {
public:
    HelloGuard(std::shared_ptr<hal::Connection> inner, int hello_ms)
        : ForwardingConnection(std::move(inner)),
          deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(hello_ms)) {}
    bool read_exact(hal::MutableByteSpan out, int timeout_ms) override {
        const int wait = within(timeout_ms);
        if (wait < 0 || !take(out.size)) return false;
        return ForwardingConnection::read_exact(out, wait);
    }
    int read_some(hal::MutableByteSpan out, int timeout_ms) override {
        const int wait = within(timeout_ms);
        if (wait < 0 || !take(out.size)) return -1;
        return ForwardingConnection::read_some(out, wait);
    }

private:
    // The wait a read may take before the deadline; -1 once it is past.
    int within(int timeout_ms) const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now()).count();
        if (left <= 0) return -1;
        return timeout_ms > 0 && timeout_ms < left ? timeout_ms : static_cast<int>(left);
    }
    const std::chrono::steady_clock::time_point deadline_;
    // Counts what a read may take at most, so a refused read takes nothing.
    bool take(std::size_t n) {
        if (n > kMaxHelloBytes - taken_) return false;
        taken_ += n;
        return true;
    }
    std::size_t taken_ = 0;
};

}  // namespace

void serve_control_connection(ControlState& state, const std::shared_ptr<hal::Connection>& connection, int hello_ms) {
    std::unique_ptr<Link> plain = make_plain_link(std::make_shared<HelloGuard>(connection, hello_ms));
    std::uint64_t own[2], peer[2];
    random_values(state.host, own);
    std::vector<std::uint8_t> peer_extra;
    auto session = node_hello_respond(*plain, state.key, state.host, own, peer, peer_extra, {});
    if (!session.ok) {
        connection->close();
        return;
    }
    std::unique_ptr<Link> link = make_secure_link(connection, *session, false);
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload;
    while (!state.stop.load()) {
        if (!link->receive(type, payload, kControlIdleMs) || type != kControlMessageType) break;
        {
            std::lock_guard<std::mutex> hold(state.lock);
            if (state.stop.load()) break;
            ++state.busy;
        }
        std::string answer;
        try {
            answer = state.handler(std::string(payload.begin(), payload.end()));
        } catch (...) {
            answer = "{\"ok\":false,\"error\":\"the request could not be handled\"}";
        }
        {
            std::lock_guard<std::mutex> hold(state.lock);
            --state.busy;
        }
        state.idle.notify_all();
        if (!link->send(kControlMessageType, bytes_of(answer))) break;
    }
    connection->close();
}

ControlServer::ControlServer(hal::PlatformHost& host, AppHost& apps, std::string key)
    : ControlServer(host, [&apps](const std::string& request) { return apps.handle_control(request); },
                    std::move(key)) {}

ControlServer::ControlServer(hal::PlatformHost& host, ControlHandler handler, std::string key, int hello_ms)
    : state_(std::make_shared<ControlState>(host, std::move(key), std::move(handler))) {
    std::shared_ptr<ControlState> state = state_;
    const auto serve = [state, hello_ms](const std::shared_ptr<hal::Connection>& connection) {
        serve_control_connection(*state, connection, hello_ms);
    };
    pool_ = std::make_unique<userland::velth::ConnectionPool>(
        kControlMaxConnections, serve, userland::velth::ConnectionPool::kEndAfterMs, kControlMaxPerAddress);
    local_pool_ = std::make_unique<userland::velth::ConnectionPool>(
        kControlMaxConnections, serve, userland::velth::ConnectionPool::kEndAfterMs, 0);
}

ControlServer::~ControlServer() {
    if (!state_->stop.exchange(true) && listener_) {
        listener_->close();
        accept_thread_.join();
        hal::StatusBoard::remove_port(port_);
    }
    {
        std::unique_lock<std::mutex> hold(state_->lock);
        state_->idle.wait(hold, [this] { return state_->busy == 0; });
    }
    // Idle connections end at their own wait and call the handler no more.
    userland::velth::let_pool_go(std::move(pool_));
    userland::velth::let_pool_go(std::move(local_pool_));
}

int ControlServer::threads() {
    return (pool_ ? pool_->counts().threads : 0) + (local_pool_ ? local_pool_->counts().threads : 0);
}

int ControlServer::connections() {
    return (pool_ ? pool_->counts().busy : 0) + (local_pool_ ? local_pool_->counts().busy : 0);
}

Result<std::uint16_t> ControlServer::listen(std::uint16_t port, bool local_only) {
    auto listener = hal::tcp_listen(port, local_only);
    if (!listener.ok) return listener.error;
    listener_ = std::move(listener.value());
    port_ = listener_->port();
    hal::StatusBoard::add_port(port_, "control");
    accept_thread_ = hal::Thread([this] { accept_loop(); });
    return port_;
}

namespace {

bool own_machine(const std::string& description) {
    const std::string address = peer_host(description);
    return address == "127.0.0.1" || address == "::1";
}

// The words a client refused for want of room is given, as a hello refusal.
std::vector<std::uint8_t> busy_refusal(const std::string& words) {
    std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(error_kind::busy)};
    std::uint64_t length = words.size();
    for (int i = 0; i < 8; ++i, length >>= 8) payload.push_back(static_cast<std::uint8_t>(length & 0xFF));
    payload.insert(payload.end(), words.begin(), words.end());
    return payload;
}

struct Refused {
    std::shared_ptr<hal::Connection> connection;
    std::chrono::steady_clock::time_point until;
};

}  // namespace

void ControlServer::accept_loop() {
    using userland::velth::ConnectionPool;
    // Told why, their sending side shut; what they send meanwhile is read
    // and dropped, so closing does not reset the refusal away.
    std::vector<Refused> refused;
    std::uint8_t piece[4096];
    while (!state_->stop.load()) {
        for (std::size_t i = refused.size(); i-- > 0;) {
            Refused& r = refused[i];
            int n = 0;
            while ((n = r.connection->read_some(hal::MutableByteSpan(piece, sizeof piece), 0)) > 0) {
            }
            if (n < 0 || !r.connection->is_open() || std::chrono::steady_clock::now() >= r.until) {
                r.connection->close();
                refused.erase(refused.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        auto accepted = listener_->accept(refused.empty() ? 500 : 50);
        if (!accepted.ok) continue;
        std::shared_ptr<hal::Connection> connection;
        try {
            connection = std::shared_ptr<hal::Connection>(std::move(accepted.value()));
            const bool own = own_machine(connection->description());
            const ConnectionPool::Take took = (own ? local_pool_ : pool_)->take(connection);
            if (took == ConnectionPool::Take::taken) continue;
            // Past the cap or its address's share: told so now, not kept waiting.
            std::string words = "busy: " + std::to_string(kControlMaxConnections) + " connections at once";
            if (took == ConnectionPool::Take::crowded)
                words = "busy: " + std::to_string(kControlMaxPerAddress) + " connections at once from " +
                        peer_host(connection->description());
            else if (took == ConnectionPool::Take::no_thread)
                words = "busy: it could not start a thread for another connection";
            // A short frame on a connection sent nothing yet: it fits the socket's buffer.
            if (write_frame(*connection, kHelloRefusalType, busy_refusal(words)) && refused.size() < kControlRefusedMost) {
                connection->shutdown_write();
                refused.push_back({connection, std::chrono::steady_clock::now() + std::chrono::milliseconds(kControlRefusedMs)});
                continue;
            }
        } catch (const std::bad_alloc&) {
        }
        if (connection) connection->close();
    }
    for (Refused& r : refused) r.connection->close();
}

Result<std::string> load_or_make_host_key(hal::PlatformHost& host, const std::string& folder, std::string* note) {
    make_dirs(host, folder);
    const std::string path = join_path(folder, "host.key");
    auto bytes = host.read_file(path);
    if (bytes.ok && bytes->size() >= 32) {
        std::string key(bytes->begin(), bytes->end());
        while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' ')) key.pop_back();
        return key;
    }
    // Other machines hold this key: one that is there but cannot be read is
    // no reason to shut them all out with a new one.
    if (!bytes.ok && host.exists(path))
        return Error(error_kind::io_error,
                     "the host key " + path + " cannot be read: " + reason_of(path, bytes.error) +
                         " (it is kept as it is: run the host as the account it belongs to, or let this one read it)");
    // Too short to be a key: a new one is made, and the old file is kept.
    std::string aside;
    if (bytes.ok) {
        auto kept = keep_aside(host, path);
        if (!kept.ok) return kept.error;
        aside = *kept;
    }
    std::uint8_t raw[24];
    host.random_bytes(hal::MutableByteSpan(raw, sizeof raw));
    static const char kHex[] = "0123456789abcdef";
    std::string key;
    for (std::uint8_t b : raw) {
        key += kHex[b >> 4];
        key += kHex[b & 15];
    }
    // Owner-only from creation: the key controls every app of this host.
    Result<void> w = write_owner_only(host, path, hal::ByteSpan(key + "\n"));
    if (w.kind) return Error(w.kind, w.message);
    if (!aside.empty() && note)
        *note = "the host key " + path + " held " + std::to_string(bytes->size()) +
                " bytes, too few for a key: it is kept as " + aside +
                ", and a new key is made; give the new one (`velth host key`) to the machines that reach this host";
    return key;
}

Result<std::string> send_control_request(hal::PlatformHost& host, const std::string& address, std::uint16_t port,
                                         const std::string& key, const std::string& request,
                                         std::int32_t answer_timeout_ms) {
    auto connected = hal::tcp_connect(address, port, 10000);
    if (!connected.ok)
        return Error(error_kind::io_error, "cannot reach the app host at " + address_text(address, port) + ": " +
                                               connected.error.message);
    std::shared_ptr<hal::Connection> connection(std::move(connected.value()));
    std::unique_ptr<Link> plain = make_plain_link(connection);
    std::uint64_t own[2], peer[2];
    random_values(host, own);
    std::vector<std::uint8_t> peer_extra;
    auto session = node_hello_initiate(*plain, key, host, own, peer, peer_extra, {});
    if (!session.ok) {
        connection->close();
        // Turned away for want of room says so; the key was never tried.
        if (session.error.kind == error_kind::busy) {
            std::string why = session.error.message;
            if (why.rfind("node: ", 0) == 0) why.erase(0, 6);
            return Error(error_kind::busy, "the app host at " + address_text(address, port) + " is " + why);
        }
        return Error(error_kind::denied, "the app host at " + address_text(address, port) +
                                             " refused the key: " + session.error.message);
    }
    std::unique_ptr<Link> link = make_secure_link(connection, *session, true);
    if (!link->send(kControlMessageType, bytes_of(request))) {
        connection->close();
        return Error(error_kind::io_error, "the request was not sent");
    }
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload;
    const bool got = link->receive(type, payload, static_cast<std::uint32_t>(answer_timeout_ms < 0 ? 0 : answer_timeout_ms));
    connection->close();
    if (!got || type != kControlMessageType) return Error(error_kind::io_error, "no answer from the app host");
    return std::string(payload.begin(), payload.end());
}

std::string control_error_answer(hal::JsonValue& answer, const std::string& message) {
    answer.set("ok", [] {
        hal::JsonValue v;
        v.kind = hal::JsonValue::kBool;
        return v;
    }());
    answer.set("error", hal::JsonValue::from_string(message));
    return answer.write();
}

hal::JsonValue json_string_array(const std::vector<std::string>& list) {
    hal::JsonValue array;
    array.kind = hal::JsonValue::kArray;
    for (const std::string& s : list) array.push(hal::JsonValue::from_string(s));
    return array;
}

}  // namespace ovex::apps
