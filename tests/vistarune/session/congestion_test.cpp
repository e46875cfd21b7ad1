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

// One epoch ends at `now` with one packet acknowledged; its rate sample is
// `rate` bytes a second (0: no sample).
static void end_epoch(Congestion& cc, uint64_t now, double rate) {
    DeliverySnapshot p;
    p.send_time = p.latest_acked_send = now - 100000;
    p.last_delivery = now - 100000;
    p.delivered = cc.delivered;
    cc.sent_in_epoch = 10;
    if (rate > 0) {
        cc.delivered += static_cast<uint64_t>(rate / 10);  // over 100 ms
        cc.bandwidth_sample(p, now);
    } else {
        p.send_time = p.last_delivery = p.latest_acked_send = now;  // too short to sample
    }
    cc.next_epoch_at = 0;
    cc.finish_ack(p, now);
}

TEST(Congestion, StartUpJudgesGrowthOnlyFromMeasuredRates) {
    // Round trips without a sample, then first samples below the assumed
    // starting estimate (the smallest flight limit holds the first ones back):
    // none of it is a path that stopped growing.
    Congestion cc;
    cc.min_rtt = 0.05;
    uint64_t t = 1000000;
    for (double rate : {0.0, 0.0, 0.0, 400000.0, 420000.0})
        end_epoch(cc, t += 50000, rate);
    EXPECT_EQ(cc.mode, Congestion::kStartup);
    EXPECT_EQ(cc.full_bandwidth, 400000);
    EXPECT_EQ(cc.full_count, 1);
    // Measured growth keeps start-up going; three measured epochs without
    // 25 % more end it.
    end_epoch(cc, t += 50000, 1000000);
    EXPECT_EQ(cc.full_bandwidth, 1000000);
    for (int i = 0; i < 2; ++i) end_epoch(cc, t += 50000, 1100000);
    EXPECT_EQ(cc.mode, Congestion::kStartup);
    end_epoch(cc, t += 50000, 1100000);
    EXPECT_NE(cc.mode, Congestion::kStartup);  // drained at once: nothing in flight
}

// A stall longer than the windowed maximum holds drops the estimate to what
// the stall let through: start-up, not the probing cycle, wins the proven
// rate back. A rate that loss brought down, or that start-up could not
// regrow, is the path's and is not asked for again.
TEST(Congestion, AnEstimateAStallBroughtDownIsRegrownInStartUp) {
    Congestion cc;
    cc.min_rtt = 0.05;
    cc.mode = Congestion::kProbing;
    uint64_t t = 1000000;
    for (int i = 0; i < 3; ++i) end_epoch(cc, t += 50000, 10000000);
    EXPECT_EQ(cc.proven_rate, 10000000);
    int epochs = 0;
    while (cc.bandwidth > 3000000 && epochs < 20) {
        EXPECT_EQ(cc.mode, Congestion::kProbing) << epochs;
        end_epoch(cc, t += 50000, 3000000);
        ++epochs;
    }
    EXPECT_EQ(epochs, 11);  // the maximum held for ten epochs
    EXPECT_EQ(cc.mode, Congestion::kStartup);
    EXPECT_EQ(cc.pacing_gain(), 2.77);
    for (int i = 0; i < 3; ++i) end_epoch(cc, t += 50000, 3000000);
    EXPECT_EQ(cc.mode, Congestion::kProbing);
    EXPECT_EQ(cc.proven_rate, 3000000);
    for (int i = 0; i < 5; ++i) end_epoch(cc, t += 50000, 3000000);
    EXPECT_EQ(cc.mode, Congestion::kProbing);

    // Heavy loss cuts the estimate by a fifth an epoch: well below half of
    // where it was, still probing.
    Congestion lossy;
    lossy.min_rtt = 0.05;
    lossy.mode = Congestion::kProbing;
    t = 1000000;
    for (int i = 0; i < 3; ++i) end_epoch(lossy, t += 50000, 10000000);
    for (int i = 0; i < 4; ++i) {
        DeliverySnapshot none;
        none.app_limited = true;
        lossy.sent_in_epoch = 100;
        lossy.lost_in_epoch = 30;
        lossy.next_epoch_at = 0;
        lossy.finish_ack(none, t += 50000);
    }
    EXPECT_LT(lossy.bandwidth, 5000000);
    EXPECT_EQ(lossy.mode, Congestion::kProbing);
}

TEST(Congestion, APacedSenderWokenLateCatchesUpWithoutABurst) {
    // 1 MB/s in probing at gain 1: the cap is 12000 bytes, 1000 bytes a ms.
    auto make = [] {
        Congestion cc;
        cc.mode = Congestion::kProbing;
        cc.cycle_index = 2;
        cc.bandwidth = 1000000;
        cc.min_rtt = 0.05;
        cc.refill(1000000);
        cc.credit = -100;
        return cc;
    };
    struct Case {
        bool held;         // the last call stopped on the credit with data waiting
        double owed_after_late;
    } cases[] = {{true, 20000 - 100 - 12000}, {false, 0}};
    for (const Case& c : cases) {
        Congestion cc = make();
        cc.note_held(c.held);
        // Woken 20 ms late: one burst of the cap, the rest owed.
        cc.refill(1020000);
        EXPECT_EQ(cc.credit, 12000);
        EXPECT_NEAR(cc.owed, c.owed_after_late, 1e-6) << c.held;
        // The cap is spent; the next 1 ms turns pay back at twice the pace.
        cc.credit = -50;
        cc.note_held(c.held);
        cc.refill(1021000);
        EXPECT_NEAR(cc.credit, c.held ? 1950 : 950, 1e-6) << c.held;
        EXPECT_NEAR(cc.owed, c.held ? c.owed_after_late - 1000 : 0, 1e-6) << c.held;
    }
    // Nothing is owed to a sender the flight limit held, nor after a time-out.
    Congestion full = make();
    full.in_flight = 1000000;
    full.note_held(true);
    full.refill(1020000);
    EXPECT_EQ(full.owed, 0);
    Congestion late = make();
    late.note_held(true);
    late.refill(1020000);
    late.on_timeout();
    EXPECT_EQ(late.owed, 0);
    // At most one minimum RTT of pacing is owed, however late the wake-up.
    Congestion asleep = make();
    asleep.note_held(true);
    asleep.refill(3000000);
    EXPECT_NEAR(asleep.owed, 0.05 * 1000000, 1e-6);
}

TEST(Congestion, AFlightEmptiedByThePaceKeepsItsDeliveryClock) {
    // A path of 0.1 ms: every paced burst is acknowledged before the next
    // leaves. Timed from the last acknowledgement, the next burst still
    // samples the rate; timed from its own start it could never be sampled.
    struct Case {
        bool held;  // the last sender call stopped on the credit with data waiting
        uint64_t clock_from;
    } cases[] = {{true, 1000000}, {false, 1004000}};
    for (const Case& c : cases) {
        Congestion cc;
        cc.min_rtt = 0.0001;
        cc.mode = Congestion::kProbing;
        cc.cycle_index = 2;
        cc.last_delivery = cc.latest_acked_send = 1000000;
        cc.delivered = 100000;
        cc.credit = -500;
        cc.note_held(c.held);
        const DeliverySnapshot p = cc.on_sent(1200, 1004000);
        EXPECT_EQ(p.last_delivery, c.clock_from) << c.held;
        EXPECT_EQ(p.latest_acked_send, c.clock_from) << c.held;
        cc.on_acked(p, 1004100, true, 0, false);
        // 1200 bytes over 4.1 ms against 0.1 ms: only the kept clock samples.
        EXPECT_EQ(cc.filter.empty(), !c.held) << c.held;
    }
    // The very first packet has no clock to keep.
    Congestion first;
    first.credit = -500;
    first.note_held(true);
    EXPECT_EQ(first.on_sent(1200, 2000000).last_delivery, 2000000u);
}

TEST(Congestion, BurstsOfAcknowledgementsWidenTheFlightForAWhile) {
    Congestion cc;
    cc.mode = Congestion::kProbing;
    cc.bandwidth = 1000000;
    cc.min_rtt = 0.01;
    const double base = cc.flight_limit();
    uint64_t t = 1000000;
    auto ack = [&](uint32_t bytes) {
        DeliverySnapshot p;
        p.size = bytes;
        p.send_time = p.last_delivery = p.latest_acked_send = t;  // no rate sample
        cc.in_flight = bytes;
        cc.on_acked(p, t, false, 0, false);
        cc.finish_ack(p, t);
    };
    // Acknowledgements at the estimated rate: only the last one counts.
    for (int i = 0; i < 20; ++i, t += 1200) ack(1200);
    EXPECT_NEAR(cc.flight_limit(), base + 1200, 1e-6);
    // 20 ms of silence, then 30000 bytes at once: the flight may hold that
    // much more; 90000 bytes would be capped at 50 ms of the estimate.
    t += 20000;
    ack(30000);
    EXPECT_NEAR(cc.flight_limit(), base + 30000, 1e-6);
    t += 40000;
    ack(90000);
    EXPECT_NEAR(cc.burst_allowance(), 50000, 1e-6);
    // Slower acknowledgements catch up with the clump; once its bytes are
    // more than ten epochs and 250 ms old, the allowance shrinks again.
    for (int i = 0; i < 100; ++i, t += 5000) {
        cc.next_epoch_at = 0;
        ack(1200);
    }
    EXPECT_NEAR(cc.burst_allowance(), 1200, 1e-6);
    cc.reset();
    EXPECT_EQ(cc.burst_allowance(), 0);
}

TEST(Congestion, OnAShortPathTheMaximumHoldsForAQuarterOfASecond) {
    Congestion cc;
    cc.min_rtt = 0.0001;
    uint64_t t = 1000000;
    auto sample = [&](double rate) {
        DeliverySnapshot p;
        p.send_time = p.latest_acked_send = p.last_delivery = t - 1000;
        p.delivered = cc.delivered;
        cc.delivered += static_cast<uint64_t>(rate / 1000);  // over 1 ms
        cc.bandwidth_sample(p, t);
    };
    sample(50000000);
    // Acknowledgements every millisecond: an epoch lasts 4 ms at least.
    for (int i = 0; i < 40; ++i) {
        t += 1000;
        cc.next_epoch_at = 0;
        DeliverySnapshot none;
        none.app_limited = true;
        cc.finish_ack(none, t);
    }
    EXPECT_EQ(cc.epoch, 10u);
    // More than ten epochs but 190 ms later, one slow turn's sample does not
    // become the estimate; after 250 ms it does.
    for (int i = 0; i < 50; ++i) {
        t += 5000;
        cc.next_epoch_at = 0;
        DeliverySnapshot none;
        none.app_limited = true;
        cc.finish_ack(none, t);
    }
    t -= 60000;
    sample(5000000);
    EXPECT_EQ(cc.bandwidth, 50000000);
    t += 60000;
    sample(5000000);
    EXPECT_EQ(cc.bandwidth, 5000000);
}
