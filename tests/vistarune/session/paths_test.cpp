#include <gtest/gtest.h>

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
