#include "vistarune/session/congestion.h"

#include <algorithm>
#include <cmath>

namespace ovex::vistarune {

namespace {
constexpr double kMinRate = 12000;
constexpr double kMaxRate = 125000000;
constexpr double kCycle[8] = {1.25, 0.75, 1, 1, 1, 1, 1, 1};
// On a path of a fraction of a millisecond ten round trips pass within one of
// the sender's own scheduling delays, and a single late turn would become the
// path's rate: an epoch lasts at least one pacing quantum, and a windowed
// maximum holds for a quarter of a second as well as for ten epochs. On a
// busy machine either end can be kept from a processor for a tenth of a
// second, and the probing gain regrows a lost estimate only a quarter per
// cycle, so a shorter hold lost more than the stall itself cost.
constexpr uint64_t kShortestEpoch = 4000;
constexpr uint64_t kShortestWindow = 250000;
// How long a rate the path carried counts as proven.
constexpr uint64_t kProvenFor = 3000000;
}  // namespace

double Congestion::pacing_gain() const {
    switch (mode) {
        case kStartup: return 2.77;
        case kDrain: return 0.36;
        default: return kCycle[cycle_index];
    }
}

double Congestion::flight_limit() const {
    const double gain = mode == kStartup ? 2.9 : 2.0;
    return std::max(19200.0, std::max(0.001, min_rtt) * bandwidth * gain) + bandwidth * 0.004 + burst_allowance();
}

double Congestion::burst_allowance() const {
    // At most 50 ms of the estimate: a clump longer than that is a stall,
    // not scheduling, and must not grow a standing queue.
    return extra.empty() ? 0 : std::min(extra.front().rate, bandwidth * 0.05);
}

void Congestion::aggregation_sample(uint64_t now) {
    const double expected = clump_began == 0 ? 0 : static_cast<double>(now - clump_began) * bandwidth / 1e6;
    if (clump_began == 0 || clump_bytes <= expected) {
        // Acknowledgements kept up with the estimate: a new clump starts here.
        clump_began = now;
        clump_bytes = 0;
    }
    clump_bytes += acked_now;
    acked_now = 0;
    const double over = clump_bytes - (clump_began == now ? 0 : expected);
    if (over <= 0) return;
    while (!extra.empty() && extra.front().epoch + 10 < epoch && now - extra.front().at > kShortestWindow)
        extra.pop_front();
    while (!extra.empty() && extra.back().rate <= over) extra.pop_back();
    extra.push_back({epoch, over, now});
}

void Congestion::refill(uint64_t now) {
    if (refilled_at != 0) {
        const double gain = pacing_gain();
        const double cap = std::max(12000.0, std::floor(gain * bandwidth * 0.004));
        const double earned = static_cast<double>(now - refilled_at) * gain * bandwidth / 1000000.0;
        // A sender that only pacing held back, woken late because it waited
        // for a core, is owed what the cap would cut off; it is paid back at
        // up to twice the pace, so no burst grows past the cap.
        const double back = held ? std::min(owed, earned) : 0;
        const double sum = credit + earned + back;
        credit = std::min(cap, sum);
        const double limit = std::max(0.001, min_rtt) * gain * bandwidth;
        owed = held ? std::min(limit, owed - back + std::max(0.0, sum - cap)) : 0;
    }
    refilled_at = now;
}

DeliverySnapshot Congestion::on_sent(uint32_t size, uint64_t now) {
    // An empty flight restarts the delivery clock, so that idle time is not
    // counted against the path. Not when the pace alone emptied it: on a
    // path of a fraction of a millisecond every paced burst is acknowledged
    // before the next leaves, and timing each burst from its own start gives
    // intervals too short to sample, so the estimate could never grow.
    if (in_flight == 0 && !(held && last_delivery != 0)) last_delivery = latest_acked_send = now;
    in_flight += size;
    credit -= size;
    ++sent_in_epoch;
    return {now, size, delivered, last_delivery, latest_acked_send, app_limited_until != 0};
}

void Congestion::on_acked(const DeliverySnapshot& p, uint64_t now, bool largest, uint32_t delay_us, bool later_range) {
    delivered += p.size;
    acked_now += p.size;
    last_delivery = now;
    in_flight -= std::min<uint64_t>(in_flight, p.size);
    if (largest) {
        double sample = static_cast<double>(now - p.send_time) / 1e6;
        if (min_rtt == 0 || sample <= min_rtt || now - min_rtt_at > 10000000) {
            min_rtt = std::max(0.0001, sample);
            min_rtt_at = now;
        }
        // The peer's own holding time comes off, unless that would undercut
        // the path's floor.
        if (sample - delay_us / 1e6 >= min_rtt) sample -= delay_us / 1e6;
        if (srtt == 0) {
            srtt = sample;
            rttvar = sample / 2;
        } else {
            rttvar = 0.75 * rttvar + 0.25 * std::fabs(srtt - sample);
            srtt = 0.875 * srtt + 0.125 * sample;
        }
    }
    latest_acked_send = std::max(latest_acked_send, p.send_time);
    if (largest || later_range) bandwidth_sample(p, now);
}

void Congestion::finish_ack(const DeliverySnapshot& last, uint64_t now) {
    if (!last.app_limited) bandwidth_sample(last, now);
    aggregation_sample(now);
    consecutive_timeouts = 0;
    if (delivered >= next_epoch_at && now - std::min(now, epoch_began) >= kShortestEpoch) {
        ++epoch;
        epoch_began = now;
        next_epoch_at = delivered + in_flight;
        if (sent_in_epoch > 0) {
            const double fraction = std::min(1.0, static_cast<double>(lost_in_epoch) / sent_in_epoch);
            loss_rate = 0.2 * fraction + 0.8 * loss_rate;
            if (sent_in_epoch > 20 && lost_in_epoch > 0.12 * sent_in_epoch) {
                filter.clear();
                bandwidth = std::max(kMinRate, 0.8 * bandwidth);
                filter.push_back({epoch, bandwidth, now});
                if (mode == kStartup) mode = kDrain;
                // The path said by loss that the earlier rate was too much.
                proven_rate = bandwidth;
                proven_at = now;
            }
        } else {
            loss_rate = 0.8 * loss_rate;
        }
        sent_in_epoch = lost_in_epoch = 0;
        if (!filter.empty() && (bandwidth >= proven_rate || now - proven_at > kProvenFor)) {
            proven_rate = bandwidth;
            proven_at = now;
        }
        // A busy machine can keep either end from a processor for longer
        // than the windowed maximum holds; the estimate then falls to what
        // the stall let through. Probing would take many cycles to win back
        // a rate the path carried moments ago, so start-up regrows it and,
        // as at the start, leaves once three epochs no longer grow it.
        if (mode == kProbing && app_limited_until == 0 && bandwidth < 0.5 * proven_rate) {
            mode = kStartup;
            full_bandwidth = 0;
            full_count = 0;
        }
        // Growth is judged only from a measured rate: the assumed starting
        // estimate is not the path's, and the first round trips, held by the
        // smallest flight limit, fall short of it whatever the path can do.
        if (mode == kStartup && app_limited_until == 0 && !filter.empty()) {
            if (bandwidth > 1.25 * full_bandwidth) {
                full_bandwidth = bandwidth;
                full_count = 0;
            } else if (++full_count > 2) {
                mode = kDrain;
                // What start-up found is the path's rate now, even if lower
                // than before: the path is not asked again at once.
                proven_rate = bandwidth;
                proven_at = now;
            }
        }
    }
    if (app_limited_until != 0 && delivered > app_limited_until) app_limited_until = 0;
    if (mode == kDrain) {
        if (static_cast<double>(in_flight) <= bandwidth * min_rtt + 4800) {
            mode = kProbing;
            cycle_index = 2;
            cycle_began = now;
        }
    } else if (mode == kProbing) {
        if (static_cast<double>(now - cycle_began) / 1e6 > std::max(0.01, min_rtt)) {
            cycle_index = (cycle_index + 1) % 8;
            cycle_began = now;
        }
    }
}

void Congestion::bandwidth_sample(const DeliverySnapshot& p, uint64_t now) {
    const double interval = std::max(static_cast<double>(p.send_time - std::min(p.send_time, p.latest_acked_send)),
                                     static_cast<double>(now - std::min(now, p.last_delivery))) /
                            1e6;
    if (interval < std::max(0.0005, min_rtt / 2)) return;
    const double rate = std::trunc(static_cast<double>(delivered - p.delivered) / interval);
    if (p.app_limited && rate < bandwidth) return;
    while (!filter.empty() && filter.front().epoch + 10 < epoch && now - filter.front().at > kShortestWindow)
        filter.pop_front();
    while (!filter.empty() && filter.back().rate <= rate) filter.pop_back();
    filter.push_back({epoch, rate, now});
    bandwidth = std::clamp(filter.front().rate, kMinRate, kMaxRate);
}

void Congestion::on_lost(uint32_t size) {
    in_flight -= std::min<uint64_t>(in_flight, size);
    ++lost_in_epoch;
}

void Congestion::on_timeout() {
    in_flight = 0;
    ++consecutive_timeouts;
    credit = std::max(2400.0, credit);
    owed = 0;  // nothing got through: no lost pace to make up
}

uint64_t Congestion::timeout_us() const {
    const double base = std::max(0.02, srtt) + 4 * rttvar + 0.03;
    const double t = std::min(2.0, base * static_cast<double>(1 << std::min(consecutive_timeouts, 5)));
    return static_cast<uint64_t>(t * 1e6);
}

void Congestion::reset() {
    min_rtt = 0;
    min_rtt_at = 0;
    filter.clear();
    extra.clear();
    proven_rate = 0;
    proven_at = 0;
    clump_began = 0;
    clump_bytes = acked_now = 0;
    mode = kStartup;
    full_bandwidth = 0;
    full_count = 0;
    consecutive_timeouts = 0;
    in_flight = 0;
    owed = 0;
}

}  // namespace ovex::vistarune
