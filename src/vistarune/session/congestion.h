// The session's model-based congestion controller: RTT and delivery-rate
// estimates, a windowed maximum of the rate over ten epochs, a start-up, a
// drain and a cyclic probing phase, the flight limit and the pacing credit.
// Times are microseconds of the session clock; rates bytes per second.
#pragma once

#include <cstdint>
#include <deque>

namespace ovex::vistarune {

// What a sent packet remembers of the controller when it leaves.
struct DeliverySnapshot {
    uint64_t send_time = 0;
    uint32_t size = 0;
    uint64_t delivered = 0;
    uint64_t last_delivery = 0;
    uint64_t latest_acked_send = 0;
    bool app_limited = false;
};

class Congestion {
public:
    enum Mode : uint8_t { kStartup = 0, kDrain = 1, kProbing = 2 };

    double pacing_gain() const;
    double flight_limit() const;
    // The flight limit's allowance for acknowledgements that come in bursts:
    // the most bytes acknowledged beyond what the estimate accounts for, over
    // the last ten epochs. A peer or a sender that waits for a processor
    // acknowledges (or sends) in clumps; without it the flight runs out in
    // each gap and the rate estimate sinks with every round.
    double burst_allowance() const;
    // Once per sender call, before building packets.
    void refill(uint64_t now);
    bool can_send() const { return credit >= 0 && flight_limit() > static_cast<double>(in_flight); }
    // At the end of a sender call: whether data was left waiting with room in
    // flight, held back by the credit alone.
    void note_held(bool data_waiting) {
        held = data_waiting && credit < 0 && flight_limit() > static_cast<double>(in_flight);
    }
    // Counts a packet carrying pieces; gives the snapshot it keeps.
    DeliverySnapshot on_sent(uint32_t size, uint64_t now);
    void set_app_limited() { app_limited_until = delivered + in_flight + 1; }

    // One newly acknowledged packet; largest says it is the acknowledgement's
    // largest number (delay_us then applies), later_range that it lies in the
    // second or a later range.
    void on_acked(const DeliverySnapshot& p, uint64_t now, bool largest, uint32_t delay_us, bool later_range);
    // After all packets of an acknowledgement of which at least one was new.
    void finish_ack(const DeliverySnapshot& last, uint64_t now);
    void bandwidth_sample(const DeliverySnapshot& p, uint64_t now);
    void aggregation_sample(uint64_t now);
    void on_lost(uint32_t size);
    void on_timeout();
    // The retransmission time-out, at most 2 s.
    uint64_t timeout_us() const;
    // A change of path: start-up again with what the path taught forgotten.
    void reset();

    struct Sample {
        uint64_t epoch;
        double rate;
        uint64_t at = 0;  // when it was taken
    };

    double bandwidth = 500000;
    std::deque<Sample> filter;
    uint64_t epoch = 0;
    uint64_t next_epoch_at = 0;
    uint64_t epoch_began = 0;
    uint64_t delivered = 0;
    uint64_t last_delivery = 0;
    uint64_t latest_acked_send = 0;
    uint64_t app_limited_until = 0;
    uint64_t in_flight = 0;
    // Acknowledged bytes seen since the start of the current clump, and the
    // bytes of the acknowledgement being taken.
    uint64_t clump_began = 0;
    double clump_bytes = 0;
    double acked_now = 0;
    std::deque<Sample> extra;  // {epoch, bytes}, falling from front to back
    double credit = 0;
    uint64_t refilled_at = 0;
    // Credit earned above the cap while held, at most one minimum RTT of it.
    double owed = 0;
    bool held = false;
    Mode mode = kStartup;
    int cycle_index = 0;
    uint64_t cycle_began = 0;
    double full_bandwidth = 0;
    int full_count = 0;
    double min_rtt = 0;
    uint64_t min_rtt_at = 0;
    double srtt = 0;
    double rttvar = 0;
    double loss_rate = 0;
    // The highest estimate of the last few seconds and when it was set: an
    // estimate that a stall (not loss) brought below half of it is regrown
    // in start-up, not a quarter per probing cycle.
    double proven_rate = 0;
    uint64_t proven_at = 0;
    uint32_t sent_in_epoch = 0;
    uint32_t lost_in_epoch = 0;
    int consecutive_timeouts = 0;
};

}  // namespace ovex::vistarune
