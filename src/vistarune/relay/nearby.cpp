#include "vistarune/relay/nearby.h"

#include <array>
#include <cstring>
#include <map>

#include "hal/thread.h"
#include "vistarune/relay/natpmp.h"
#include "vistarune/session/udp.h"

namespace ovex::vistarune {

namespace {

constexpr uint64_t kCacheUs = 60'000'000;
constexpr uint64_t kBroadcastListenUs = 120'000;
constexpr uint64_t kSweepPauseUs = 2'000;
constexpr uint64_t kSweepListenUs = 250'000;
constexpr int64_t kAddressWaitUs = 120'000;

struct NearbyEntry {
    uint64_t searched_at = 0;  // 0: never
    std::string lan_host;
};

struct Cache {
    hal::Mutex lock;
    hal::CondVar settled;  // a search ended
    std::map<std::string, NearbyEntry> entries;
    // Relays a search is running for, each with the number its answer is
    // kept under: a forget in the meantime makes that answer stale.
    std::map<std::string, uint64_t> searching;
    uint64_t next_search = 1;
    // How long callers wait for a search running in the background: every
    // caller of one connection attempt together waits once.
    std::map<std::string, uint64_t> patience_until;
};

// Never destroyed: a search left running on its own thread may still end
// while the process exits.
Cache& cache() {
    static Cache* c = new Cache;
    return *c;
}

struct SearchContext {
    NearbyEntry& entry;
    Udp& socket;
    std::array<uint8_t, kProbeAskSize> probe{};
    Proof expected{};
};

void collect_probe_answers(SearchContext& s, uint64_t time_us) {
    const uint64_t start = monotonic_us();
    uint8_t buffer[128];
    while (s.entry.lan_host.empty() && monotonic_us() - start < time_us) {
        UdpAddress from;
        const int n = s.socket.receive(from, buffer, 30000);
        if (n < 0) return;
        if (n != int(kProbeAnswerSize) || buffer[0] != kProbeAnswer) continue;
        if (std::memcmp(buffer + 1, s.probe.data() + 1, 8) != 0) continue;
        if (!same_bytes(std::span(buffer + 9, kProofSize), s.expected)) continue;
        const std::string text = from.to_text();
        s.entry.lan_host = text.substr(0, text.rfind(':'));
    }
}

void search(NearbyEntry& entry, const RelayAt& relay, int effort) {
    entry.searched_at = monotonic_us();
    entry.lan_host.clear();
    auto opened = Udp::open(0);
    if (!opened.ok) return;
    SearchContext s{entry, *opened.value()};
    s.probe[0] = kProbeAsk;
    random_bytes(std::span(s.probe.data() + 1, 8));
    const std::span<const uint8_t> nonce(s.probe.data() + 1, 8);
    const Proof ask = relay_proof(relay.key, nonce, '?', {});
    std::memcpy(s.probe.data() + 9, ask.data(), kProofSize);
    s.expected = relay_proof(relay.key, nonce, '!', {});

    const uint8_t everyone[4] = {255, 255, 255, 255};
    s.socket.send(UdpAddress::from_ipv4(everyone, relay.port), s.probe);
    collect_probe_answers(s, kBroadcastListenUs);
    if (!entry.lan_host.empty()) return;

    // Nobody answered the broadcast (a router that drops it, say). If the
    // relay's public address is this router's, it sits somewhere behind it.
    UdpAddress gateway;
    if (!natpmp_gateway(gateway)) return;
    auto second = Udp::open(0);
    if (!second.ok) return;
    const int tries = 2 * effort + 2;
    const uint8_t ask_address[2] = {0, 0};
    uint8_t answer[64];
    for (int i = 0; i < tries; ++i) {
        second.value()->send(gateway, ask_address);
        UdpAddress from;
        const int n = second.value()->receive(from, answer, kAddressWaitUs << i);
        if (n < 12 || answer[1] != 0x80 || answer[2] != 0 || answer[3] != 0) continue;
        UdpAddress relay_address;
        const UdpAddress external = UdpAddress::from_ipv4(answer + 8, relay.port);
        if (resolve_udp_address(relay.host, relay.port, relay_address) &&
            std::memcmp(relay_address.address, external.address, 16) == 0) {
            uint8_t ip[4];
            std::memcpy(ip, gateway.address + 12, 4);
            for (int sweep = 0; sweep < tries && entry.lan_host.empty(); ++sweep) {
                for (int last = 1; last <= 254; ++last) {
                    ip[3] = uint8_t(last);
                    s.socket.send(UdpAddress::from_ipv4(ip, relay.port), s.probe);
                    if (last % 32 == 0) collect_probe_answers(s, kSweepPauseUs);
                }
                collect_probe_answers(s, kSweepListenUs);
            }
        }
        break;
    }
}

bool never_searched(const RelayAt& relay) {
    return !relay.path.empty() || relay.host == "localhost" || relay.host.rfind("127.", 0) == 0;
}

bool fresh(const NearbyEntry& entry, uint64_t now) { return entry.searched_at != 0 && now - entry.searched_at <= kCacheUs; }

// Runs one search with the cache unlocked; its answer is kept only when no
// forget came in the meantime. The caller holds the lock.
void search_unlocked(Cache& c, const std::string& key, const RelayAt& relay, int effort) {
    const uint64_t number = c.next_search++;
    c.searching[key] = number;
    c.lock.unlock();
    NearbyEntry found;
    search(found, relay, effort);
    c.lock.lock();
    auto it = c.searching.find(key);
    if (it != c.searching.end() && it->second == number) {
        c.entries[key] = found;
        c.searching.erase(it);
    }
    c.settled.notify_all();
}

RelayAt with_host(const RelayAt& relay, const NearbyEntry* entry) {
    RelayAt out = relay;
    if (entry && !entry->lan_host.empty()) out.host = entry->lan_host;
    return out;
}

}  // namespace

RelayAt nearby_relay(const RelayAt& relay, int effort) {
    if (never_searched(relay)) return relay;
    Cache& c = cache();
    const std::string key = relay.to_text();
    c.lock.lock();
    while (c.searching.count(key)) c.settled.wait(c.lock);
    auto it = c.entries.find(key);
    if (it == c.entries.end() || !fresh(it->second, monotonic_us())) {
        search_unlocked(c, key, relay, effort);
        it = c.entries.find(key);
    }
    RelayAt out = with_host(relay, it == c.entries.end() ? nullptr : &it->second);
    c.lock.unlock();
    return out;
}

RelayAt nearby_relay_soon(const RelayAt& relay, int wait_ms) {
    if (never_searched(relay)) return relay;
    Cache& c = cache();
    const std::string key = relay.to_text();
    c.lock.lock();
    auto it = c.entries.find(key);
    if ((it == c.entries.end() || !fresh(it->second, monotonic_us())) && !c.searching.count(key)) {
        // The search goes on by itself; later connections find its answer.
        c.searching[key] = 0;
        c.patience_until[key] = monotonic_us() + uint64_t(wait_ms) * 1000;
        hal::Thread runner([relay, key] {
            Cache& cc = cache();
            cc.lock.lock();
            cc.searching.erase(key);
            search_unlocked(cc, key, relay, 0);
            cc.lock.unlock();
        });
        if (runner.joinable())
            runner.detach();
        else
            c.searching.erase(key);
    }
    // A relay on this network answers the broadcast at once; a sweep or
    // a silent network is not waited for.
    const uint64_t until = c.patience_until[key];
    for (;;) {
        it = c.entries.find(key);
        if (it != c.entries.end() && fresh(it->second, monotonic_us())) break;
        const uint64_t now = monotonic_us();
        if (!c.searching.count(key) || now >= until) break;
        c.settled.wait_for(c.lock, int((until - now + 999) / 1000));
    }
    RelayAt out = with_host(relay, it == c.entries.end() ? nullptr : &it->second);
    c.lock.unlock();
    return out;
}

void forget_nearby_relay(const RelayAt& relay) {
    Cache& c = cache();
    c.lock.lock();
    const std::string key = relay.to_text();
    c.entries.erase(key);
    c.searching.erase(key);
    c.settled.notify_all();
    c.lock.unlock();
}

}  // namespace ovex::vistarune
