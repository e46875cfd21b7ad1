// Two session states joined by hand on a fake clock: every datagram either
// side sends waits in a queue until pump() hands it across, so a test can
// drop, replay or hold any of them.
#pragma once

#include <deque>
#include <functional>

#include "vistarune/session/session_impl.h"

namespace session_test {

using namespace ovex::vistarune;

inline UdpAddress addr(uint8_t last, uint16_t port) {
    const uint8_t a[4] = {10, 0, 0, last};
    return UdpAddress::from_ipv4(a, port);
}

struct Sent {
    uint8_t kind;
    UdpAddress to;
    std::vector<uint8_t> bytes;
    bool hop_limited;
};

struct RecordingSink : DatagramSink {
    std::deque<Sent> out;
    void send(uint8_t kind, const UdpAddress& to, std::span<const uint8_t> d) override {
        out.push_back({kind, to, std::vector<uint8_t>(d.begin(), d.end()), false});
    }
    void send_hop_limited(uint8_t kind, const UdpAddress& to, std::span<const uint8_t> d) override {
        out.push_back({kind, to, std::vector<uint8_t>(d.begin(), d.end()), true});
    }
};

struct Pair {
    uint64_t clock = 1000000;
    Identity machine_identity = Identity::generate();
    UdpAddress viewer_at = addr(1, 1000), machine_at = addr(2, 2000), relay_at = addr(9, 7431);
    RecordingSink viewer_sink, machine_sink;
    std::unique_ptr<Session::Impl> viewer, machine;
    // Decides whether a datagram is delivered; true keeps it.
    std::function<bool(bool from_viewer, const Sent&)> keep = [](bool, const Sent&) { return true; };

    explicit Pair(uint32_t path_only = 0, bool with_relay = false) {
        SessionSetup v, m;
        v.viewer = true;
        v.session_id = m.session_id = {1, 2, 3, 4, 5, 6, 7, 8};
        v.identity = Identity::generate();
        m.identity = machine_identity;
        v.peer_id = machine_id(machine_identity.public_key);
        v.peer_addresses = {machine_at};
        m.peer_addresses = {viewer_at};
        if (with_relay) v.relay_udp = m.relay_udp = relay_at;
        v.path_only = m.path_only = path_only;
        auto c = [this] { return clock; };
        viewer = std::make_unique<Session::Impl>(std::move(v), c, &viewer_sink);
        machine = std::make_unique<Session::Impl>(std::move(m), c, &machine_sink);
    }

    void deliver(bool from_viewer, const Sent& s) {
        Session::Impl& to = from_viewer ? *machine : *viewer;
        const UdpAddress from = from_viewer ? viewer_at : machine_at;
        if (s.kind == path_kind::relay_tcp) to.on_datagram(s.bytes, {path_kind::relay_tcp, {}});
        else if (s.kind == path_kind::relay_udp) to.on_datagram(s.bytes, {path_kind::direct, relay_at});
        else to.on_datagram(s.bytes, {path_kind::direct, from});
    }

    // Hands every waiting datagram across, in both directions, until none wait.
    void pump() {
        for (int round = 0; round < 1000; ++round) {
            if (viewer_sink.out.empty() && machine_sink.out.empty()) return;
            auto v = std::move(viewer_sink.out);
            auto m = std::move(machine_sink.out);
            viewer_sink.out.clear();
            machine_sink.out.clear();
            for (const Sent& s : v)
                if (keep(true, s)) deliver(true, s);
            for (const Sent& s : m)
                if (keep(false, s)) deliver(false, s);
        }
    }

    void turn() {
        viewer->turn();
        machine->turn();
        pump();
    }

    // Runs turns, advancing the clock by step_us, until done() or the limit.
    bool run_until(const std::function<bool()>& done, uint64_t step_us = 1000, int limit = 100000) {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            turn();
            clock += step_us;
        }
        return done();
    }

    bool connect() {
        return run_until([this] { return viewer->is_connected && machine->is_connected; });
    }
};

}  // namespace session_test
