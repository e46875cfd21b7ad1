// The path table: direct addresses, the relay's UDP port and the relay pipe;
// probing them, and the viewer's choice that the machine follows.
#include <cmath>

#include "vistarune/session/session_impl.h"

namespace ovex::vistarune {

namespace {
constexpr uint8_t kProbe = 3, kKeepalive = 7;
constexpr uint64_t kYoung = 12000000;
constexpr uint64_t kSilent = 400000;
constexpr uint64_t kForgotten = 5000000;
constexpr uint64_t kHopLimitedFor = 500000;
}  // namespace

int Session::Impl::find_or_add_path(const PathRef& p) {
    for (size_t i = 0; i < paths.size(); ++i) {
        const Path& q = paths[i];
        if (q.kind != p.kind) continue;
        if (p.kind != path_kind::direct || q.address == p.address) return static_cast<int>(i);
    }
    if (paths.size() >= session_limits::kMaxPaths) return -1;
    Path n;
    n.kind = p.kind;
    if (p.kind == path_kind::direct) n.address = p.address;
    paths.push_back(n);
    return static_cast<int>(paths.size() - 1);
}

std::vector<PathRef> Session::Impl::list_paths() const {
    std::vector<PathRef> out;
    auto add = [&](uint8_t kind, const UdpAddress& a) {
        if (allowed_kind(kind)) out.push_back({kind, a});
    };
    for (const UdpAddress& a : setup.peer_addresses) add(path_kind::direct, a);
    for (const Path& p : paths) {
        if (p.kind != path_kind::direct) continue;
        bool known = false;
        for (const UdpAddress& a : setup.peer_addresses) known |= a == p.address;
        if (!known) add(path_kind::direct, p.address);
    }
    if (setup.relay_udp.port != 0) add(path_kind::relay_udp, {});
    if (pipe_up) add(path_kind::relay_tcp, {});
    return out;
}

// A router that takes an unasked datagram for traffic of its own keeps it
// tracked, and then maps its own host's datagrams to that peer from another
// port than the one the relay saw, so neither side gets through. The first
// direct datagrams therefore go with a low hop limit: they open this side's
// mapping and die before the far router. That lasts until the peer is heard
// on any path (its own first direct datagrams are out by then) or, when
// nothing but the direct path may be used, for a moment longer than the two
// ends take to start apart.
bool Session::Impl::hop_limited(uint64_t t) const {
    return !peer_heard && t - loop_start < kHopLimitedFor;
}

void Session::Impl::send_on_all_paths(std::span<const uint8_t> datagram) {
    for (const PathRef& p : list_paths()) send_raw(p, datagram);
}

void Session::Impl::send_opening(bool young) {
    uint8_t d[10] = {0xA1};
    std::copy(setup.session_id.begin(), setup.session_id.end(), d + 1);
    d[9] = 4;
    for (const PathRef& p : list_paths())
        if (young || p.kind != path_kind::direct) send_raw(p, d);
}

void Session::Impl::probe_paths(uint64_t t) {
    if (t < next_probe) return;
    const bool young = t - loop_start < kYoung;
    const bool direct_now = current >= 0 && paths[static_cast<size_t>(current)].kind == path_kind::direct;
    next_probe = t + (direct_now ? 2000000 : young ? 200000 : 1000000);
    if (setup.viewer && !keys_ready) {
        send_on_all_paths(hello_datagram());
        return;
    }
    if (!setup.viewer) {
        send_opening(young);
        return;
    }
    while (probes.size() > session_limits::kMaxProbes) probes.erase(probes.begin());
    const bool eighth_second = (t / 1000000) % 8 == 0;
    for (const PathRef& ref_ : list_paths()) {
        const int i = find_or_add_path(ref_);
        if (i < 0) continue;
        Path& p = paths[static_cast<size_t>(i)];
        if (!(young || p.kind != path_kind::direct || i == current || p.last_heard != 0 || eighth_second)) continue;
        const uint32_t number = ++probe_counter;
        uint8_t frame[5] = {kProbe, static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                            static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
        probes[number] = {i, t};
        p.last_probe = t;
        send_packet(ref(i), frame);
    }
}

void Session::Impl::on_probe_answer(uint32_t number, int path, uint64_t t) {
    auto it = probes.find(number);
    if (it == probes.end() || it->second.path != path) return;
    Path& p = paths[static_cast<size_t>(path)];
    const double sample = static_cast<double>(t - it->second.sent) / 1e6;
    p.rtt = p.validated ? 0.7 * p.rtt + 0.3 * sample : sample;
    p.validated = true;
    probes.erase(it);
}

void Session::Impl::choose_path(uint64_t t) {
    if (!setup.viewer || !is_connected) return;
    bool stalled = false;
    if (current >= 0) {
        Path& cur = paths[static_cast<size_t>(current)];
        if (t - cur.last_heard >= kSilent) {
            if (stall_mark == 0) {
                stall_mark = t;
                next_probe = t;
            } else {
                next_probe = std::min(next_probe, t + 150000);
            }
            stalled = static_cast<double>(t - stall_mark) / 1e6 > cur.rtt * 3 + 0.35;
        } else {
            stall_mark = 0;
        }
    }
    int best = -1;
    double best_cost = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        const Path& p = paths[i];
        const bool is_current = static_cast<int>(i) == current;
        if (p.last_heard == 0 || t - p.last_heard > kForgotten) continue;
        if (!allowed_kind(p.kind)) continue;
        bool candidate;
        if (p.validated)
            candidate = is_current ? !stalled : !(stall_mark != 0 && p.last_heard < stall_mark);
        else
            candidate = is_current && !stalled;
        if (!candidate) continue;
        double cost = (p.validated ? p.rtt : 0.5) +
                      (p.kind == path_kind::relay_udp ? 0.015 : p.kind == path_kind::relay_tcp ? 0.06 : 0);
        if (is_current) cost = cost * 0.8 - 0.002;
        if (best < 0 || cost < best_cost) best = static_cast<int>(i), best_cost = cost;
    }
    if (best < 0 || best == current) return;
    if (current >= 0 && stalled) paths[static_cast<size_t>(current)].validated = false;
    current = best;
    reset_congestion();
    const uint8_t keepalive[1] = {kKeepalive};
    send_packet(ref(current), keepalive);
}

}  // namespace ovex::vistarune
