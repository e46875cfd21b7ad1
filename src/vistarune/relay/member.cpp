#include "vistarune/relay/member.h"

#include <algorithm>
#include <cstring>

#include "vistarune/relay/natpmp.h"
#include "vistarune/relay/nearby.h"
#include "vistarune/relay/relay_link.h"

namespace ovex::vistarune {

namespace {

constexpr uint64_t kKeepaliveUs = 15'000'000;
constexpr uint64_t kSilenceUs = 40'000'000;
constexpr int kReadWaitMs = 250;
constexpr int kMaxBackoffS = 30;
constexpr uint32_t kMappingLifetimeS = 43200;
constexpr uint64_t kMappingRetryUs = 600'000'000;
constexpr size_t kMaxLookups = 100;
constexpr size_t kMaxLookupText = 40;
constexpr int kViewerConnectMs = 8000;

// When a router last refused a mapping (0: never), for every session of
// the process.
std::atomic<uint64_t> g_mapping_failed_at{0};
// Whether the router has mapped a port for this process.
std::atomic<bool> g_router_maps{false};
// A router on this network answers in a few milliseconds.
constexpr uint64_t kMappingGraceUs = 40'000;
constexpr int kNearbyWaitMs = 20;

void put_front_once(std::vector<UdpAddress>& list, const UdpAddress& a) {
    if (std::find(list.begin(), list.end(), a) == list.end()) list.insert(list.begin(), a);
}

std::vector<uint8_t> with_addresses(std::span<const uint8_t> head, const std::vector<UdpAddress>& addresses) {
    std::vector<uint8_t> out(head.begin(), head.end());
    ByteWriter w(out);
    put_address_list(w, addresses);
    return out;
}

void answer_request(const RelayAt& relay, const Identity& identity,
                    const std::function<void(SessionSetup)>& on_setup, const std::shared_ptr<RelayLink>& link,
                    const std::vector<uint8_t>& payload) {
    if (payload.size() < kTagSize) return;
    std::array<uint8_t, kTagSize> tag;
    std::memcpy(tag.data(), payload.data(), kTagSize);
    ByteReader r{std::span<const uint8_t>(payload).subspan(kTagSize)};
    std::vector<UdpAddress> viewer_addresses = read_address_list(r);

    auto reachable = open_reachable_udp(relay);
    if (!reachable.ok) return;
    if (!link->send_frame('A', with_addresses(tag, reachable->candidates))) return;

    SessionSetup setup;
    setup.viewer = false;
    setup.session_id = tag;
    setup.identity = identity;
    setup.udp = reachable->udp;
    setup.relay_udp = reachable->relay_udp;
    setup.peer_addresses = std::move(viewer_addresses);
    setup.relay_pipe = pipe_to(relay, tag, false);
    setup.path_only = 0;
    on_setup(std::move(setup));
}

}  // namespace

RelayMember::RelayMember(RelayAt relay, Identity identity, std::function<void(SessionSetup)> on_setup)
    : relay_(std::move(relay)), identity_(identity), on_setup_(std::move(on_setup)) {
    thread_ = hal::Thread([this] { run(); });
}

RelayMember::~RelayMember() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

std::string RelayMember::trouble() const {
    lock_.lock();
    std::string copy = trouble_;
    lock_.unlock();
    return copy;
}

void RelayMember::set_trouble(const std::string& text) {
    lock_.lock();
    trouble_ = text;
    lock_.unlock();
}

void RelayMember::run() {
    int backoff_s = 1;
    const std::vector<uint8_t> hello(identity_.public_key.begin(), identity_.public_key.end());
    while (!stop_.load()) {
        uint8_t type = 0;
        std::vector<uint8_t> answer;
        auto dialled = relay_dial(relay_, 'H', hello, &identity_, type, answer);
        if (!dialled.ok) {
            set_trouble(dialled.error.message);
        } else if (type != 'K') {
            set_trouble("Not accepted");
        } else {
            auto link = std::make_shared<RelayLink>(std::shared_ptr<hal::Connection>(std::move(dialled.value())));
            connected_.store(true);
            backoff_s = 1;
            set_trouble("");
            uint64_t last_keepalive = monotonic_us(), last_arrival = last_keepalive;
            FrameCutter cutter;
            uint8_t buffer[4096];
            std::vector<uint8_t> payload;
            bool going = true;
            while (going && !stop_.load() && link->open()) {
                const uint64_t now = monotonic_us();
                if (now - last_keepalive > kKeepaliveUs) {
                    last_keepalive = now;
                    if (!link->send_frame('P', {})) break;
                }
                if (now - last_arrival > kSilenceUs) break;
                const int n = link->read_some(buffer, sizeof buffer, kReadWaitMs);
                if (n < 0) break;
                if (n == 0) continue;
                last_arrival = monotonic_us();
                cutter.push(buffer, size_t(n));
                for (;;) {
                    const auto step = cutter.next(type, payload);
                    if (step == FrameCutter::Step::need_more) break;
                    if (step == FrameCutter::Step::bad_length) {
                        going = false;
                        break;
                    }
                    if (type != 'I') continue;  // the relay's keepalive answers
                    hal::Thread request([relay = relay_, identity = identity_, on_setup = on_setup_, link, payload] {
                        answer_request(relay, identity, on_setup, link, payload);
                    });
                    if (request.joinable()) request.detach();
                }
            }
            link->close();
            connected_.store(false);
            set_trouble("Connection lost");
        }
        for (int step = 0; step < backoff_s * 10 && !stop_.load(); ++step) hal::sleep_ms(100);
        backoff_s = std::min(2 * backoff_s, kMaxBackoffS);
    }
}

namespace {

// A router mapping asked on a thread of its own, as a router that does not
// speak NAT-PMP stays silent through every try and a session should not
// wait that out.
struct MappingAsk {
    hal::Mutex lock;
    hal::CondVar ended;
    bool done = false;
    bool mapped = false;
    UdpAddress external;
};

std::shared_ptr<MappingAsk> ask_mapping(uint16_t port) {
    const uint64_t failed_at = g_mapping_failed_at.load();
    if (failed_at != 0 && monotonic_us() - failed_at < kMappingRetryUs) return nullptr;
    auto ask = std::make_shared<MappingAsk>();
    hal::Thread asking([ask, port] {
        UdpAddress external;
        const bool mapped =
            natpmp_map_port(kMapUdp, port, kMappingLifetimeS, 2, external).kind == error_kind::ok;
        if (mapped)
            g_router_maps.store(true);
        else
            g_mapping_failed_at.store(monotonic_us());
        ask->lock.lock();
        ask->done = true;
        ask->mapped = mapped;
        ask->external = external;
        ask->ended.notify_all();
        ask->lock.unlock();
    });
    if (!asking.joinable()) return nullptr;
    asking.detach();
    return ask;
}

// The mapping, once the router has answered; a router not yet heard from
// gets kMappingGraceUs from the ask, one that has answered before its tries.
bool take_mapping(MappingAsk* ask, uint64_t asked_at, UdpAddress& external) {
    if (!ask) return false;
    const bool known = g_router_maps.load();
    const uint64_t until = asked_at + kMappingGraceUs;
    ask->lock.lock();
    while (!ask->done) {
        const uint64_t now = monotonic_us();
        if (known) {
            ask->ended.wait(ask->lock);
            continue;
        }
        if (now >= until) break;
        ask->ended.wait_for(ask->lock, int((until - now + 999) / 1000));
    }
    const bool mapped = ask->done && ask->mapped;
    if (mapped) external = ask->external;
    ask->lock.unlock();
    return mapped;
}

struct ReachableStart {
    ReachableUdp out;
    std::shared_ptr<MappingAsk> mapping;
    uint64_t asked_at = 0;
};

// Opens the socket, asks the router and learns the relay's view of it; the
// mapping is taken as late as the caller can.
Result<ReachableStart> start_reachable_udp(const RelayAt& relay) {
    auto opened = Udp::open(0);
    if (!opened.ok) return opened.error;
    ReachableStart s;
    s.out.udp = std::shared_ptr<Udp>(std::move(opened.value()));
    s.out.candidates = local_addresses(s.out.udp->port());
    s.asked_at = monotonic_us();
    s.mapping = ask_mapping(s.out.udp->port());

    const RelayAt near = nearby_relay_soon(relay, kNearbyWaitMs);
    UdpAddress relay_address;
    if (relay.path.empty() && resolve_udp_address(near.host, relay.port, relay_address)) {
        UdpAddress reflected;
        if (s.out.udp->public_address(relay_address, reflected)) {
            s.out.relay_udp = relay_address;
            put_front_once(s.out.candidates, reflected);
        }
    }
    return s;
}

void finish_reachable_udp(ReachableStart& s) {
    UdpAddress external;
    if (take_mapping(s.mapping.get(), s.asked_at, external)) put_front_once(s.out.candidates, external);
}

}  // namespace

Result<ReachableUdp> open_reachable_udp(const RelayAt& relay) {
    auto started = start_reachable_udp(relay);
    if (!started.ok) return started.error;
    finish_reachable_udp(started.value());
    return std::move(started.value().out);
}

std::function<std::unique_ptr<hal::Connection>()> pipe_to(const RelayAt& relay, const std::array<uint8_t, 8>& tag,
                                                          bool viewer) {
    std::vector<uint8_t> body(tag.begin(), tag.end());
    body.push_back(viewer ? 1 : 0);
    return [relay, body]() -> std::unique_ptr<hal::Connection> {
        uint8_t type = 0;
        std::vector<uint8_t> answer;
        auto dialled = relay_dial(relay, 'T', body, nullptr, type, answer);
        if (!dialled.ok || type != 'K') return nullptr;
        return std::move(dialled.value());
    };
}

Result<SessionSetup> connect_via_relay(const RelayAt& relay, const Identity& identity, const std::string& machine_id) {
    if (machine_id.size() != 20) return Error(error_kind::invalid, "that is not a machine id");
    auto started = start_reachable_udp(relay);
    if (!started.ok) return started.error;
    ReachableStart& reachable = started.value();
    // The router's answer is awaited while the relay connection opens.
    auto conn = relay_connect(relay, kViewerConnectMs);
    if (!conn.ok) return conn.error;
    finish_reachable_udp(reachable);
    const std::vector<uint8_t> body =
        with_addresses(std::span(reinterpret_cast<const uint8_t*>(machine_id.data()), 20), reachable.out.candidates);
    uint8_t type = 0;
    std::vector<uint8_t> answer;
    auto exchanged = relay_open_exchange(*conn.value(), relay, 'V', body, nullptr, type, answer);
    if (exchanged.kind != error_kind::ok) return Error(exchanged);
    if (type != 'A' || answer.size() < kTagSize) return Error(error_kind::io_error, "No response");
    ByteReader r{std::span<const uint8_t>(answer).subspan(kTagSize)};
    std::vector<UdpAddress> machine_addresses = read_address_list(r);
    if (!r.ok()) return Error(error_kind::io_error, "No response");

    SessionSetup setup;
    setup.viewer = true;
    std::memcpy(setup.session_id.data(), answer.data(), kTagSize);
    setup.identity = identity;
    setup.peer_id = machine_id;
    setup.udp = reachable.out.udp;
    setup.relay_udp = reachable.out.relay_udp;
    setup.peer_addresses = std::move(machine_addresses);
    setup.relay_pipe = pipe_to(relay, setup.session_id, true);
    setup.path_only = 0;
    return setup;
}

Result<std::vector<std::string>> relay_lookup(const RelayAt& relay, const std::vector<std::string>& texts) {
    const size_t n = std::min(texts.size(), kMaxLookups);
    std::vector<uint8_t> body;
    ByteWriter w(body);
    w.put_u8(static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) w.put_string(std::string_view(texts[i]).substr(0, kMaxLookupText));
    uint8_t type = 0;
    std::vector<uint8_t> answer;
    auto dialled = relay_dial(relay, 'Q', body, nullptr, type, answer);
    if (!dialled.ok) return dialled.error;
    if (type != 'Q') return Error(error_kind::io_error, "Relay needs updating");
    ByteReader r(answer);
    const size_t count = r.get_u8();
    std::vector<std::string> answers;
    for (size_t i = 0; i < count && r.ok(); ++i) answers.push_back(r.get_string());
    if (!r.ok() || answers.size() != n) return Error(error_kind::io_error, "Connection lost");
    return answers;
}

}  // namespace ovex::vistarune
