#include "vistarune/relay/relay_server.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

#include "crypto/ed25519.h"
#include "hal/connection.h"
#include "hal/thread.h"
#include "vistarune/relay/relay_bodies.h"
#include "vistarune/relay/relay_link.h"
#include "vistarune/relay/relay_wire.h"
#include "vistarune/session/identity.h"
#include "vistarune/session/udp.h"

namespace ovex::vistarune {

namespace {

constexpr size_t kMinKey = 16;
constexpr int kAcceptWaitMs = 500;
constexpr int kMaxConnections = 4000;
constexpr size_t kMaxSessions = 5000;
constexpr int kMaxFailures = 20;
constexpr int kHttpSniffMs = 60;
constexpr int kHttpByteMs = 3000;
constexpr size_t kHttpLimit = 8192;
constexpr int kFirstFrameMs = 10000;
constexpr int kRegistrationSilenceMs = 45000;
constexpr int kViewerWaitMs = 15000;
constexpr int kPipeSilenceMs = 60000;
constexpr uint64_t kExpiryEveryUs = 5'000'000;
constexpr uint64_t kSessionUnusedUs = 120'000'000;
constexpr uint64_t kFailureForgetUs = 600'000'000;

using Tag = std::array<uint8_t, kTagSize>;

std::string peer_host(const std::string& description) {
    const size_t colon = description.rfind(':');
    return colon == std::string::npos ? description : description.substr(0, colon);
}

std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string utc_stamp() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss hms{now - day};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                  int(hms.seconds().count()));
    return buf;
}

}  // namespace

struct RelayServer::Impl : std::enable_shared_from_this<RelayServer::Impl> {
    struct MachineEntry {
        std::shared_ptr<RelayLink> link;
        uint64_t serial = 0;
        std::string number;
    };
    struct RelaySession {
        UdpAddress address[2];
        std::shared_ptr<RelayLink> pipe[2];
        std::shared_ptr<RelayLink> waiting;
        uint64_t last_use = 0;
        std::string machine_id;
    };
    struct FailureRecord {
        int count = 0;
        uint64_t last = 0;
    };

    std::string key;
    bool quiet = false;
    std::unique_ptr<hal::Listener> listener;
    std::unique_ptr<Udp> udp;
    hal::Thread udp_thread, accept_thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> started{false};
    std::atomic<int> connections{0};
    std::atomic<uint64_t> relayed{0};
    std::atomic<uint16_t> bound_port{0};

    mutable hal::Mutex lock;
    std::map<std::string, MachineEntry> machines;
    // Registration refuses a second id with a taken number, so each number
    // names at most one registered machine.
    std::map<std::string, std::string> numbers;
    std::map<Tag, RelaySession> sessions;
    std::map<std::string, FailureRecord> failures;
    uint64_t registrations = 0;

    void log(const std::string& text) const {
        if (quiet) return;
        std::printf("%s %s\n", utc_stamp().c_str(), text.c_str());
        std::fflush(stdout);
    }

    void accept_loop();
    void serve_connection(std::shared_ptr<hal::Connection> conn);
    bool relay_side_opening(hal::Connection& conn, std::array<uint8_t, kNonceSize>& nonce, uint8_t& type,
                            std::vector<uint8_t>& payload);
    void answer_lookup(RelayLink& link, std::span<const uint8_t> body);
    void register_machine(const std::shared_ptr<RelayLink>& link, std::span<const uint8_t> nonce,
                          std::span<const uint8_t> body);
    void route_viewer(const std::shared_ptr<RelayLink>& link, std::span<const uint8_t> body);
    void join_session(const std::shared_ptr<RelayLink>& link, std::span<const uint8_t> body);
    void run_udp();
    void expire_sessions(uint64_t now);
};

RelayServer::RelayServer(std::string key, bool quiet) : impl_(std::make_shared<Impl>()) {
    impl_->key = std::move(key);
    impl_->quiet = quiet;
}

RelayServer::~RelayServer() { stop(); }

Result<void> RelayServer::start(uint16_t port) {
    if (impl_->key.size() < kMinKey) return Error(error_kind::invalid, "a relay key is at least 16 characters");
    if (impl_->started.exchange(true)) return Error(error_kind::busy, "the relay is already running");
    // One port number for both: with port 0 the system picks a free TCP
    // port, whose UDP twin may be another program's, so a few picks are
    // tried before giving up.
    auto listener = hal::tcp_listen(port, false);
    auto udp = listener.ok ? Udp::open(listener.value()->port()) : Result<std::unique_ptr<Udp>>(listener.error);
    for (int pick = 1; port == 0 && listener.ok && !udp.ok && pick < 8; ++pick) {
        listener = hal::tcp_listen(port, false);
        if (listener.ok) udp = Udp::open(listener.value()->port());
    }
    if (!listener.ok) {
        impl_->started = false;
        return listener.error;
    }
    if (!udp.ok) {
        impl_->started = false;
        return udp.error;
    }
    impl_->listener = std::move(listener.value());
    impl_->udp = std::move(udp.value());
    impl_->bound_port = impl_->listener->port();
    std::shared_ptr<Impl> self = impl_;
    impl_->udp_thread = hal::Thread([self] { self->run_udp(); });
    impl_->accept_thread = hal::Thread([self] { self->accept_loop(); });
    return {};
}

void RelayServer::stop() {
    Impl& s = *impl_;
    if (s.stopping.exchange(true)) return;
    // The accept thread ends within one accept wait; the listener is closed
    // after it so that no thread is inside it meanwhile.
    if (s.accept_thread.joinable()) s.accept_thread.join();
    if (s.listener) s.listener->close();
    s.lock.lock();
    for (auto& [id, m] : s.machines)
        if (m.link) m.link->shut();
    for (auto& [tag, session] : s.sessions) {
        for (auto& pipe : session.pipe)
            if (pipe) pipe->shut();
        if (session.waiting) session.waiting->shut();
    }
    s.lock.unlock();
    if (s.udp_thread.joinable()) s.udp_thread.join();
    s.udp.reset();
    s.bound_port = 0;
}

RelayServer::Counts RelayServer::counts() const {
    Counts c;
    impl_->lock.lock();
    c.machines = impl_->machines.size();
    c.sessions = impl_->sessions.size();
    c.relayed = impl_->relayed.load();
    impl_->lock.unlock();
    return c;
}

uint16_t RelayServer::port() const { return impl_->bound_port.load(); }

void RelayServer::Impl::accept_loop() {
    while (!stopping.load()) {
        auto got = listener->accept(kAcceptWaitMs);
        if (!got.ok) {
            // Anything but a quiet wait (the system out of descriptors, say):
            // do not spin on it.
            if (got.error.kind != error_kind::busy) hal::sleep_ms(10);
            continue;
        }
        if (connections.load() >= kMaxConnections) continue;  // closed as it goes out of scope
        connections.fetch_add(1);
        std::shared_ptr<hal::Connection> conn(std::move(got.value()));
        std::shared_ptr<Impl> self = shared_from_this();
        hal::Thread t([self, conn] {
            self->serve_connection(conn);
            conn->close();
            self->connections.fetch_sub(1);
        });
        if (t.joinable()) {
            t.detach();
        } else {
            connections.fetch_sub(1);
        }
    }
}

bool RelayServer::Impl::relay_side_opening(hal::Connection& conn, std::array<uint8_t, kNonceSize>& nonce,
                                           uint8_t& type, std::vector<uint8_t>& payload) {
    // A plain client waits for the nonce; anything said first is HTTP.
    uint8_t first = 0;
    const int n = conn.read_some(hal::MutableByteSpan(&first, 1), kHttpSniffMs);
    if (n < 0 || (n == 0 && !conn.is_open())) return false;
    if (n == 1) {
        std::string request(1, static_cast<char>(first));
        while (request.size() < kHttpLimit &&
               !(request.size() >= 4 && request.compare(request.size() - 4, 4, "\r\n\r\n") == 0)) {
            uint8_t byte;
            if (!conn.read_exact(hal::MutableByteSpan(&byte, 1), kHttpByteMs)) return false;
            request.push_back(static_cast<char>(byte));
        }
        if (!upgrade_request_accepted(request)) {
            conn.write_all(hal::ByteSpan(kUpgradeRefused));
            return false;
        }
        if (!conn.write_all(hal::ByteSpan(kUpgradeAccepted))) return false;
    }
    random_bytes(nonce);
    if (!relay_send_frame(conn, 'N', nonce)) return false;
    return relay_read_frame(conn, type, payload, kFirstFrameMs);
}

void RelayServer::Impl::serve_connection(std::shared_ptr<hal::Connection> conn) {
    const std::string host = peer_host(conn->description());
    lock.lock();
    auto blocked = failures.find(host);
    const bool refused = blocked != failures.end() && blocked->second.count >= kMaxFailures;
    lock.unlock();
    if (refused) return;

    std::array<uint8_t, kNonceSize> nonce{};
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    if (!relay_side_opening(*conn, nonce, type, payload)) return;
    if (payload.size() < kProofSize) return;
    const auto body = checked_body(key, nonce, type, payload);
    if (!body) {
        lock.lock();
        FailureRecord& f = failures[host];
        f.count += 1;
        f.last = monotonic_us();
        lock.unlock();
        log("refused " + host + ": wrong relay key");
        relay_send_frame(*conn, 'E', bytes_of("Wrong relay key"));
        return;
    }
    auto link = std::make_shared<RelayLink>(conn);
    switch (type) {
    case 'H':
        register_machine(link, nonce, *body);
        break;
    case 'V':
        route_viewer(link, *body);
        break;
    case 'Q':
        answer_lookup(*link, *body);
        break;
    case 'T':
        join_session(link, *body);
        break;
    default:
        break;
    }
    link->close();
}

void RelayServer::Impl::answer_lookup(RelayLink& link, std::span<const uint8_t> body) {
    const uint8_t n = body.empty() ? 0 : body[0];
    const std::vector<std::string> questions = parse_lookup_body(body);
    std::vector<uint8_t> answer;
    ByteWriter w(answer);
    w.put_u8(n);
    lock.lock();
    for (const std::string& q : questions) {
        std::string id;
        if (q.size() == 20) {
            if (machines.count(q)) id = q;
        } else if (auto it = numbers.find(q); it != numbers.end()) {
            id = it->second;
        }
        w.put_string(id);
    }
    link.send_frame('Q', answer);
    lock.unlock();
}

void RelayServer::Impl::register_machine(const std::shared_ptr<RelayLink>& link, std::span<const uint8_t> nonce,
                                         std::span<const uint8_t> body) {
    const auto hello = parse_hello_body(body);
    if (!hello) return;
    if (!crypto::ed25519_verify(relay_statement(nonce), hello->signature, hello->public_key)) {
        link->send_frame('E', bytes_of("that signature is not this machine's"));
        return;
    }
    const std::string id = machine_id(hello->public_key);
    const std::string shown = format_machine_id(id);
    lock.lock();
    const std::string number = machine_number(id);
    if (auto taken = numbers.find(number); taken != numbers.end() && taken->second != id) {
        log("refused " + shown + ": its number is another machine's");
        link->send_frame('E', bytes_of("Number in use"));
        lock.unlock();
        return;
    }
    MachineEntry& entry = machines[id];
    if (entry.link) entry.link->shut();  // the same machine again: the newer registration wins
    entry.link = link;
    entry.serial = ++registrations;
    entry.number = number;
    numbers[number] = id;
    const uint64_t serial = entry.serial;
    lock.unlock();

    log("machine " + shown + " from " + link->description());
    if (link->send_frame('K', {})) {
        uint8_t type = 0;
        std::vector<uint8_t> frame;
        while (!stopping.load()) {
            if (link->read_frame(type, frame, kRegistrationSilenceMs) != RelayLink::Read::frame) break;
            if (type == 'P') {
                if (!link->send_frame('P', {})) break;
            } else if (type == 'A' && frame.size() > kTagSize) {
                Tag tag;
                std::memcpy(tag.data(), frame.data(), kTagSize);
                std::shared_ptr<RelayLink> viewer;
                lock.lock();
                if (auto it = sessions.find(tag); it != sessions.end() && it->second.machine_id == id)
                    viewer = std::move(it->second.waiting);
                lock.unlock();
                if (viewer) viewer->send_frame('A', frame);
            }
        }
    }

    lock.lock();
    if (auto it = machines.find(id); it != machines.end() && it->second.serial == serial) {
        machines.erase(it);
        numbers.erase(number);
        log("machine " + shown + " left");
    }
    lock.unlock();
}

void RelayServer::Impl::route_viewer(const std::shared_ptr<RelayLink>& link, std::span<const uint8_t> body) {
    const auto request = parse_viewer_body(body);
    if (!request) return;
    Tag tag;
    random_bytes(tag);
    std::shared_ptr<RelayLink> machine;
    lock.lock();
    if (auto m = machines.find(request->machine_id); m != machines.end() && sessions.size() < kMaxSessions) {
        RelaySession& session = sessions[tag];
        session.last_use = monotonic_us();
        session.waiting = link;
        session.machine_id = request->machine_id;
        machine = m->second.link;
    }
    lock.unlock();
    if (!machine) {
        link->send_frame('E', bytes_of("Computer is offline"));
        return;
    }
    std::vector<uint8_t> ask(tag.begin(), tag.end());
    ByteWriter w(ask);
    put_address_list(w, request->addresses);
    log("viewer from " + link->description() + " for " + format_machine_id(request->machine_id));
    if (!machine->send_frame('I', ask)) {
        link->send_frame('E', bytes_of("Computer is offline"));
    } else {
        // The registration thread forwards the machine's answer meanwhile;
        // the viewer closes once it has it, which ends this wait.
        uint8_t byte;
        link->read_some(&byte, 1, kViewerWaitMs);
    }
    lock.lock();
    if (auto it = sessions.find(tag); it != sessions.end() && it->second.waiting == link) it->second.waiting.reset();
    lock.unlock();
}

void RelayServer::Impl::join_session(const std::shared_ptr<RelayLink>& link, std::span<const uint8_t> body) {
    const auto join = parse_join_body(body);
    if (!join) return;
    const Tag tag = join->tag;
    const int side = join->side;
    lock.lock();
    auto it = sessions.find(tag);
    if (it == sessions.end()) {
        link->send_frame('E', bytes_of("no such session"));
        lock.unlock();
        return;
    }
    if (it->second.pipe[side]) it->second.pipe[side]->shut();
    it->second.pipe[side] = link;
    lock.unlock();

    if (link->send_frame('K', {})) {
        std::vector<uint8_t> buffer;
        constexpr size_t kRead = 65536;
        while (!stopping.load()) {
            const size_t had = buffer.size();
            buffer.resize(had + kRead);
            const int n = link->read_some(buffer.data() + had, kRead, kPipeSilenceMs);
            if (n <= 0) break;
            buffer.resize(had + static_cast<size_t>(n));
            // Forward only whole packets; a part waits for the next read.
            size_t whole = 0;
            while (buffer.size() - whole >= 2) {
                const size_t len = size_t(buffer[whole]) | size_t(buffer[whole + 1]) << 8;
                if (buffer.size() - whole - 2 < len) break;
                whole += 2 + len;
            }
            if (whole == 0) continue;
            std::shared_ptr<RelayLink> other;
            lock.lock();
            auto s = sessions.find(tag);
            if (s == sessions.end()) {
                lock.unlock();
                break;
            }
            s->second.last_use = monotonic_us();
            other = s->second.pipe[1 - side];
            lock.unlock();
            if (other && other->write(std::span(buffer.data(), whole))) relayed.fetch_add(whole);
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(whole));
        }
    }

    lock.lock();
    if (auto s = sessions.find(tag); s != sessions.end() && s->second.pipe[side] == link) s->second.pipe[side].reset();
    lock.unlock();
}

void RelayServer::Impl::run_udp() {
    constexpr size_t kRoom = 2048;
    std::vector<uint8_t> space(kRoom * Udp::kBatch);
    std::vector<ReceivedDatagram> got(Udp::kBatch);
    // A batch's datagrams for the far ends, sent together after it: a run to
    // one address goes in a few system calls.
    std::vector<UdpAddress> forward_to;
    std::vector<std::span<const uint8_t>> forward;
    auto flush = [&] {
        for (size_t begin = 0; begin < forward.size();) {
            size_t end = begin + 1;
            while (end < forward.size() && forward_to[end] == forward_to[begin]) ++end;
            const size_t taken = udp->send_all(forward_to[begin], std::span(forward).subspan(begin, end - begin));
            // Refusals are rare (a full send buffer): the bytes counted are
            // those of as many datagrams as were taken.
            uint64_t bytes = 0;
            for (size_t i = begin; i < begin + taken; ++i) bytes += forward[i].size();
            relayed.fetch_add(bytes);
            begin = end;
        }
        forward.clear();
        forward_to.clear();
    };
    uint64_t last_expiry = monotonic_us();
    while (!stopping.load()) {
        const int n = udp->receive_batch(space, kRoom, got, 200000);
        const uint64_t now = monotonic_us();
        if (now - last_expiry > kExpiryEveryUs) {
            last_expiry = now;
            lock.lock();
            expire_sessions(now);
            lock.unlock();
        }
        if (n < 0) break;
        for (int k = 0; k < n; ++k) {
            const UdpAddress from = got[static_cast<size_t>(k)].from;
            const uint8_t* d = space.data() + static_cast<size_t>(k) * kRoom;
            const size_t size = got[static_cast<size_t>(k)].size;
            if (size == 0) continue;
            if (d[0] == kReflectAsk && size == kReflectAskSize) {
                std::vector<uint8_t> answer;
                answer.reserve(1 + 8 + 18);  // kind, nonce, address
                ByteWriter w(answer);
                w.put_u8(kReflectAnswer);
                w.put_raw(d + 1, 8);
                w.put_address(from);
                udp->send(from, answer);
            } else if (d[0] == kProbeAsk && size == kProbeAskSize) {
                const std::span<const uint8_t> nonce(d + 1, 8);
                if (!same_bytes(relay_proof(key, nonce, '?', {}), std::span(d + 9, kProofSize))) continue;
                std::vector<uint8_t> answer;
                ByteWriter w(answer);
                w.put_u8(kProbeAnswer);
                w.put_raw(nonce);
                w.put_raw(relay_proof(key, nonce, '!', {}));
                udp->send(from, answer);
            } else if (d[0] == kRelayWrapped && size > 10 && d[9] < 2) {
                Tag tag;
                std::memcpy(tag.data(), d + 1, kTagSize);
                const int side = d[9];
                UdpAddress other;
                lock.lock();
                auto it = sessions.find(tag);
                if (it != sessions.end()) {
                    it->second.last_use = now;
                    it->second.address[side] = from;
                    other = it->second.address[1 - side];
                }
                lock.unlock();
                if (other.port != 0) {
                    forward_to.push_back(other);
                    forward.emplace_back(d, size);
                }
            }
        }
        flush();
    }
}

void RelayServer::Impl::expire_sessions(uint64_t now) {
    for (auto it = sessions.begin(); it != sessions.end();) {
        // Other threads stamp uses after now was read: those are not old.
        if (it->second.last_use < now && now - it->second.last_use > kSessionUnusedUs) {
            log("session for " + format_machine_id(it->second.machine_id) + " ended: unused for two minutes");
            for (auto& pipe : it->second.pipe)
                if (pipe) pipe->shut();
            it = sessions.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = failures.begin(); it != failures.end();) {
        if (it->second.last < now && now - it->second.last > kFailureForgetUs)
            it = failures.erase(it);
        else
            ++it;
    }
}

}  // namespace ovex::vistarune
