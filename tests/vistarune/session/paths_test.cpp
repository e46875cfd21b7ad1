#include <gtest/gtest.h>

#include <cstdlib>

#include "session_fixture.h"

using namespace session_test;

namespace {

// A connected viewer whose table holds a direct path and the relay over UDP,
// both heard just now, with the given probe RTTs (0: never validated).
struct TwoPaths {
    Pair p{0, true};
    int direct = -1, relay = -1;

    TwoPaths(double direct_rtt, double relay_rtt, bool relay_current = false) {
        EXPECT_TRUE(p.connect());
        Session::Impl& v = *p.viewer;
        direct = v.find_or_add_path({path_kind::direct, p.machine_at});
        relay = v.find_or_add_path({path_kind::relay_udp, {}});
        auto set = [&](int i, double rtt) {
            auto& path = v.paths[static_cast<size_t>(i)];
            path.last_heard = p.clock;
            path.rtt = rtt;
            path.validated = rtt > 0;
        };
        set(direct, direct_rtt);
        set(relay, relay_rtt);
        v.current = relay_current ? relay : direct;
        v.stall_mark = 0;
    }
};

}  // namespace

TEST(Paths, TheViewerChoosesByCostWithAPreferenceForTheCurrentPath) {
    struct Case {
        const char* what;
        double direct_rtt, relay_rtt;
        bool relay_current, relay_wins;
    } cases[] = {
        {"20 ms direct stays against 10 ms relay", 0.020, 0.010, false, false},
        {"30 ms direct loses to 1 ms relay", 0.030, 0.001, false, true},
        {"an unvalidated relay is never switched to", 0.500, 0, false, false},
        {"the current relay keeps a small lead", 0.014, 0.001, true, true},
        {"direct wins from the relay once clearly cheaper", 0.005, 0.010, true, false},
    };
    for (const Case& c : cases) {
        TwoPaths t(c.direct_rtt, c.relay_rtt, c.relay_current);
        t.p.viewer_sink.out.clear();
        const int before = t.p.viewer->current;
        t.p.viewer->choose_path(t.p.clock);
        EXPECT_EQ(t.p.viewer->current, c.relay_wins ? t.relay : t.direct) << c.what;
        if (t.p.viewer->current != before) {
            // A keepalive on the new path, so that the machine follows.
            ASSERT_FALSE(t.p.viewer_sink.out.empty()) << c.what;
            EXPECT_EQ(t.p.viewer_sink.out.back().kind, c.relay_wins ? path_kind::relay_udp : path_kind::direct);
            EXPECT_EQ(t.p.viewer->cc.mode, Congestion::kStartup);
        }
    }
}

TEST(Paths, AStalledPathIsLeftForOneHeardSinceTheStall) {
    TwoPaths t(0.020, 0.030);
    Session::Impl& v = *t.p.viewer;
    const uint64_t t0 = t.p.clock;
    v.paths[static_cast<size_t>(t.direct)].last_heard = t0;
    t.p.clock = t0 + 400000;
    v.choose_path(t.p.clock);  // silent 0.4 s: the stall begins, a probe is due
    EXPECT_EQ(v.stall_mark, t.p.clock);
    EXPECT_EQ(v.next_probe, t.p.clock);
    EXPECT_EQ(v.current, t.direct);
    v.paths[static_cast<size_t>(t.relay)].last_heard = t.p.clock + 100000;
    t.p.clock += 0.020 * 3e6 + 350000 + 1000;  // past 3 x RTT + 0.35 s
    v.choose_path(t.p.clock);
    EXPECT_EQ(v.current, t.relay);
    EXPECT_FALSE(v.paths[static_cast<size_t>(t.direct)].validated);
}

TEST(Paths, ProbeAnswersValidateOnlyThePathTheyCameOn) {
    TwoPaths t(0, 0);
    Session::Impl& v = *t.p.viewer;
    v.probes[77] = {t.direct, t.p.clock};
    t.p.clock += 30000;
    std::vector<uint8_t> answer = {4, 77, 0, 0, 0};
    v.on_message(answer, 500, t.relay);  // came back on another path
    EXPECT_FALSE(v.paths[static_cast<size_t>(t.direct)].validated);
    EXPECT_FALSE(v.paths[static_cast<size_t>(t.relay)].validated);
    v.on_message(answer, 501, t.direct);
    EXPECT_TRUE(v.paths[static_cast<size_t>(t.direct)].validated);
    EXPECT_NEAR(v.paths[static_cast<size_t>(t.direct)].rtt, 0.030, 1e-9);
    EXPECT_EQ(v.probes.count(77), 0u);
}

TEST(Paths, TheMachineFollowsKeepalivesNotProbes) {
    Pair p(0, true);
    ASSERT_TRUE(p.connect());
    Session::Impl& m = *p.machine;
    // The machine has no path until the viewer's first packet that is not a probe.
    p.run_until([] { return false; }, 1000, 3000);
    EXPECT_EQ(m.current, -1);
    ASSERT_TRUE(p.viewer->queue_message(0, std::vector<uint8_t>{1}));
    ASSERT_TRUE(p.run_until([&] { return m.current >= 0; }));
    const int direct = m.current;
    ASSERT_GE(direct, 0);
    EXPECT_EQ(m.paths[static_cast<size_t>(direct)].kind, path_kind::direct);
    const int relay = m.find_or_add_path({path_kind::relay_udp, {}});
    const uint64_t n = m.highest_following;
    std::vector<uint8_t> probe = {3, 9, 0, 0, 0};
    m.on_message(probe, n + 10, relay);
    EXPECT_EQ(m.current, direct);
    std::vector<uint8_t> keepalive = {7};
    m.on_message(keepalive, n + 5, relay);
    EXPECT_EQ(m.current, relay);
    m.on_message(keepalive, n + 4, direct);  // older than what moved it
    EXPECT_EQ(m.current, relay);
}

TEST(Paths, ProbingFollowsTheClock) {
    Pair p(0, true);
    ASSERT_TRUE(p.connect());
    Session::Impl& v = *p.viewer;
    // A direct candidate never heard from, learned from a stray datagram.
    const int stray = v.find_or_add_path({path_kind::direct, addr(77, 7)});
    auto probed = [&](uint64_t at) {
        p.clock = at;
        v.next_probe = 0;
        const uint64_t before = v.paths[static_cast<size_t>(stray)].last_probe;
        v.probe_paths(at);
        return v.paths[static_cast<size_t>(stray)].last_probe != before;
    };
    const uint64_t start = v.loop_start;
    EXPECT_TRUE(probed(start + 1000000));  // young: every path
    // After 12 s: only in seconds that are multiples of 8.
    uint64_t after = (start / 1000000 + 13) * 1000000;
    if ((after / 1000000) % 8 == 0) after += 1000000;
    EXPECT_FALSE(probed(after));
    EXPECT_TRUE(probed((after / 8000000 + 1) * 8000000 + 300000));

    // Intervals: 2 s on a direct path, 1 s otherwise once past 12 s.
    v.next_probe = 0;
    v.probe_paths(after);
    EXPECT_EQ(v.next_probe, after + 2000000);
    v.current = v.find_or_add_path({path_kind::relay_udp, {}});
    v.next_probe = 0;
    v.probe_paths(after);
    EXPECT_EQ(v.next_probe, after + 1000000);
}

TEST(Paths, TheTableHoldsFortyPaths) {
    Pair p;
    for (uint16_t i = 0; i < 60; ++i) p.viewer->find_or_add_path({path_kind::direct, addr(50, static_cast<uint16_t>(i + 1))});
    EXPECT_EQ(p.viewer->paths.size(), 40u);
    EXPECT_EQ(p.viewer->find_or_add_path({path_kind::direct, addr(51, 1)}), -1);
    EXPECT_EQ(p.viewer->find_or_add_path({path_kind::direct, addr(50, 1)}), 0);
}

namespace {

// Two home routers with one router between them. An unasked datagram is
// dropped by a closed router; an open one keeps it tracked as its own, and
// from then on maps its host's datagrams to that peer from another port, so
// nothing direct gets through either way. A hop-limited datagram opens its
// own router's mapping and dies at the router between.
struct Routers {
    bool open = false;
    bool opened[2] = {false, false}, spoiled[2] = {false, false};

    bool pass(bool from_viewer, const Sent& s) {
        if (s.kind != path_kind::direct) return true;
        const int from = from_viewer ? 0 : 1, to = 1 - from;
        opened[from] = true;
        if (s.hop_limited || spoiled[to] || spoiled[from]) return false;
        if (!opened[to]) {
            spoiled[to] = open;
            return false;
        }
        return true;
    }
};

struct Forming {
    const char* what;
    bool open_routers;
    uint32_t path_only;
    int64_t machine_lead_ms;  // how much earlier the machine's session starts (negative: the viewer's)
    bool hop_limits;
    bool direct;  // whether the viewer must end up on the direct path
};

}  // namespace

TEST(Paths, TheDirectPathFormsWhicheverEndStartsFirst) {
    const Forming cases[] = {
        {"open routers, direct only, machine first", true, 1, 300, true, true},
        {"open routers, direct only, viewer first", true, 1, -300, true, true},
        {"open routers, direct only, together", true, 1, 0, true, true},
        {"open routers, any path, machine first", true, 0, 300, true, true},
        {"open routers, any path, viewer first", true, 0, -300, true, true},
        {"closed routers, direct only, machine first", false, 1, 300, true, true},
        {"closed routers, any path, viewer first", false, 0, -300, true, true},
        // Without the first datagrams' hop limit the first to arrive spoils
        // the far router: what the cases above guard against.
        {"open routers, direct only, machine first, no hop limits", true, 1, 300, false, false},
    };
    for (const Forming& c : cases) {
        SCOPED_TRACE(c.what);
        Pair p(c.path_only, c.path_only == 0);
        Routers routers{c.open_routers};
        p.keep = [&](bool from_viewer, const Sent& s) { return routers.pass(from_viewer, s); };
        if (!c.hop_limits) p.viewer->peer_heard = p.machine->peer_heard = true;
        Session::Impl& late = c.machine_lead_ms >= 0 ? *p.viewer : *p.machine;
        Session::Impl& early = c.machine_lead_ms >= 0 ? *p.machine : *p.viewer;
        const uint64_t late_start = p.clock + static_cast<uint64_t>(std::abs(c.machine_lead_ms)) * 1000;
        late.loop_start = late_start;
        for (; p.clock < late_start; p.clock += 1000) {
            early.turn();
            p.pump();
        }
        auto on_direct = [&] {
            const Session::Impl& v = *p.viewer;
            return v.is_connected && p.machine->is_connected && v.current >= 0 &&
                   v.paths[static_cast<size_t>(v.current)].kind == path_kind::direct;
        };
        EXPECT_EQ(p.run_until(on_direct, 1000, 5000), c.direct);
    }
}

TEST(Paths, OnlyTheFirstDirectDatagramsAreHopLimited) {
    Pair p(0, true);
    Session::Impl& m = *p.machine;
    p.keep = [](bool, const Sent&) { return false; };
    m.turn();
    bool direct_limited = false, relay_limited = false;
    for (const Sent& s : p.machine_sink.out) (s.kind == path_kind::direct ? direct_limited : relay_limited) |= s.hop_limited;
    EXPECT_TRUE(direct_limited);
    EXPECT_FALSE(relay_limited);
    // Half a second on, or once the peer was heard, they go as any other.
    EXPECT_TRUE(m.hop_limited(m.loop_start + 400000));
    EXPECT_FALSE(m.hop_limited(m.loop_start + 500000));
    m.peer_heard = true;
    EXPECT_FALSE(m.hop_limited(m.loop_start));
}
