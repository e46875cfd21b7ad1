#include "vistarune/session/congestion.h"

#include <gtest/gtest.h>

using namespace ovex::vistarune;

TEST(Congestion, FlightLimitHasAFloor) {
    struct Case {
        double min_rtt, bandwidth;
        Congestion::Mode mode;
        double want;
    } cases[] = {
        {0, 12000, Congestion::kStartup, 19200 + 48},
        {0.0001, 500000, Congestion::kProbing, 19200 + 2000},
        {0.05, 1000000, Congestion::kStartup, 0.05 * 1000000 * 2.9 + 4000},
        {0.05, 1000000, Congestion::kDrain, 0.05 * 1000000 * 2.0 + 4000},
    };
    for (const Case& c : cases) {
        Congestion cc;
        cc.min_rtt = c.min_rtt;
        cc.bandwidth = c.bandwidth;
        cc.mode = c.mode;
        EXPECT_NEAR(cc.flight_limit(), c.want, 1e-6) << c.min_rtt << " " << c.bandwidth;
        EXPECT_GE(cc.flight_limit(), 19200);
    }
}

TEST(Congestion, AnEpochOfHeavyLossCutsTheRateAndEndsStartUp) {
    struct Case {
        uint32_t sent, lost;
        bool cut;
    } cases[] = {{21, 3, true}, {20, 10, false}, {100, 12, false}, {100, 13, true}};
    for (const Case& c : cases) {
        Congestion cc;
        cc.sent_in_epoch = c.sent;
        cc.lost_in_epoch = c.lost;
        DeliverySnapshot last;  // sent at the same moment: gives no rate sample
        last.send_time = last.last_delivery = last.latest_acked_send = 5000000;
        cc.finish_ack(last, 5000000);
        EXPECT_EQ(cc.epoch, 1u);
        EXPECT_NEAR(cc.loss_rate, 0.2 * c.lost / c.sent, 1e-12);
        EXPECT_EQ(cc.bandwidth, c.cut ? 400000 : 500000) << c.sent << "/" << c.lost;
        EXPECT_EQ(cc.mode != Congestion::kStartup, c.cut);
        EXPECT_EQ(cc.sent_in_epoch, 0u);
    }
}

TEST(Congestion, RateSamplesKeepTheirBounds) {
    Congestion cc;
    cc.min_rtt = 0.01;
    // 1000 bytes over 100 ms: 10000 B/s, raised to the floor.
    DeliverySnapshot p;
    p.send_time = 1000000;
    p.last_delivery = 900000;
    p.latest_acked_send = 900000;
    cc.delivered = 1000;
    cc.bandwidth_sample(p, 1000000);
    EXPECT_EQ(cc.bandwidth, 12000);
    // 1 GB in 1 ms: held at the ceiling.
    cc.delivered = 1000 + 1000000000;
    p.delivered = 1000;
    p.last_delivery = 999000;
    p.latest_acked_send = 999000;
    cc.min_rtt = 0.0001;
    cc.bandwidth_sample(p, 1000000);
    EXPECT_EQ(cc.bandwidth, 125000000);

    // Sent while application-limited and below the estimate: no change.
    Congestion lim;
    lim.bandwidth = 1000000;
    DeliverySnapshot q;
    q.send_time = 2000000;
    q.last_delivery = q.latest_acked_send = 1000000;
    q.app_limited = true;
    lim.delivered = 5000;  // 5000 B/s
    lim.bandwidth_sample(q, 2000000);
    EXPECT_EQ(lim.bandwidth, 1000000);
    EXPECT_TRUE(lim.filter.empty());
    q.app_limited = false;
    lim.bandwidth_sample(q, 2000000);
    EXPECT_EQ(lim.bandwidth, 12000);
}

TEST(Congestion, TimeOutsGrowToTwoSecondsAtMost) {
    Congestion cc;
    EXPECT_EQ(cc.timeout_us(), 50000u);
    cc.srtt = 0.3;
    cc.rttvar = 0.05;
    uint64_t previous = 0;
    for (int i = 0; i < 12; ++i) {
        const uint64_t t = cc.timeout_us();
        EXPECT_LE(t, 2000000u);
        EXPECT_GE(t, previous);
        previous = t;
        cc.on_timeout();
    }
    EXPECT_EQ(previous, 2000000u);
    EXPECT_EQ(cc.in_flight, 0u);
    EXPECT_GE(cc.credit, 2400);
}

TEST(Congestion, APathChangeRestartsTheModelButKeepsTheRate) {
    Congestion cc;
    cc.bandwidth = 3000000;
    cc.mode = Congestion::kProbing;
    cc.min_rtt = 0.02;
    cc.srtt = 0.03;
    cc.in_flight = 5000;
    cc.filter.push_back({0, 3000000});
    cc.reset();
    EXPECT_EQ(cc.mode, Congestion::kStartup);
    EXPECT_EQ(cc.bandwidth, 3000000);
    EXPECT_EQ(cc.srtt, 0.03);
    EXPECT_EQ(cc.min_rtt, 0);
    EXPECT_EQ(cc.in_flight, 0u);
    EXPECT_TRUE(cc.filter.empty());
}

TEST(Congestion, PhasesAndPacing) {
    Congestion cc;
    cc.min_rtt = 0.02;
    cc.mode = Congestion::kDrain;
    cc.in_flight = 100000;
    cc.next_epoch_at = 1u << 30;  // no epoch ends here
    DeliverySnapshot none;
    none.app_limited = true;
    cc.finish_ack(none, 1000000);
    EXPECT_EQ(cc.mode, Congestion::kDrain);  // 100000 > 500000 * 0.02 + 4800
    cc.in_flight = 14800;
    cc.finish_ack(none, 1000000);
    EXPECT_EQ(cc.mode, Congestion::kProbing);
    EXPECT_EQ(cc.cycle_index, 2);
    EXPECT_EQ(cc.pacing_gain(), 1);

    // The cycle moves at most once per max(10 ms, minimum RTT).
    int moves = 0;
    int index = cc.cycle_index;
    for (uint64_t t = 1000000; t <= 1200000; t += 1000) {
        cc.finish_ack(none, t);
        if (cc.cycle_index != index) ++moves, index = cc.cycle_index;
    }
    EXPECT_GE(moves, 8);
    EXPECT_LE(moves, 10);

    // Start-up paces at 2.77: after 10 ms at 500 kB/s the credit is capped.
    Congestion s;
    s.refill(1000000);
    EXPECT_EQ(s.credit, 0);
    s.refill(1001000);
    EXPECT_NEAR(s.credit, 1000 * 2.77 * 500000 / 1e6, 1e-9);
    s.refill(1100000);
    EXPECT_EQ(s.credit, 12000);
    EXPECT_TRUE(s.can_send());
    const DeliverySnapshot snap = s.on_sent(1200, 1100000);
    EXPECT_EQ(snap.last_delivery, 1100000u);  // nothing was in flight
    EXPECT_EQ(s.in_flight, 1200u);
    EXPECT_EQ(s.credit, 10800);
}
