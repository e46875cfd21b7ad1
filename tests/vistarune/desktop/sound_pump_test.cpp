#include "vistarune/desktop/sound_pump.h"

#include <gtest/gtest.h>

#include <deque>

using namespace ovex::vistarune;

namespace {

// A loopback on a fake clock: packets that arrive at set times, and an
// output that opens or fails as told.
class FakeSound final : public SoundSystem {
public:
    struct Arrival {
        double at_ms;
        std::vector<int16_t> samples;  // stereo; empty means the capture fails
        bool silent = false;
    };
    double clock = 5000;
    std::string open_error;  // empty: the output opens
    std::deque<Arrival> arrivals;
    std::vector<double> opens;
    bool is_running = false;

    bool open(std::string& error) override {
        opens.push_back(clock);
        if (!open_error.empty()) {
            error = open_error;
            return false;
        }
        is_running = true;
        return true;
    }
    void release() override { is_running = false; }
    bool running() override { return is_running; }
    Packet next(const int16_t*& samples, uint32_t& frames, bool& silent) override {
        if (arrivals.empty() || arrivals.front().at_ms > clock) return Packet::none;
        held = std::move(arrivals.front());
        arrivals.pop_front();
        if (held.samples.empty()) return Packet::failed;
        samples = held.samples.data();
        frames = static_cast<uint32_t>(held.samples.size() / 2);
        silent = held.silent;
        return Packet::got;
    }
    void done(uint32_t) override {}
    void wait(uint32_t ms) override {
        double until = clock + ms;
        if (!arrivals.empty()) until = std::min(until, std::max(arrivals.front().at_ms, clock));
        clock = until;
    }
    double now_ms() override { return clock; }
    void sleep_ms(double ms) override { clock += ms; }

    void arrive(double at, int frames, int16_t value) {
        arrivals.push_back({at, std::vector<int16_t>(static_cast<size_t>(frames) * 2, value)});
    }

private:
    Arrival held;
};

}  // namespace

TEST(SoundPump, GivesWhatArrivedByTheDeadlineAndKeepsTheRest) {
    FakeSound sys;
    SoundPump pump(sys);
    sys.arrive(5005, 300, 100);
    sys.arrive(5010, 200, 200);
    sys.arrive(5030, 480, 300);  // after the first call's deadline
    std::vector<int16_t> out(960 * 2);
    std::string error;
    EXPECT_EQ(pump.capture(out.data(), 960, 20, error), 500);
    EXPECT_EQ(sys.clock, 5020);
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[2 * 499], 200);
    sys.clock = 5040;
    EXPECT_EQ(pump.capture(out.data(), 100, 20, error), 100);
    EXPECT_EQ(out[0], 300);
    EXPECT_EQ(pump.capture(out.data(), 960, 0, error), 380);  // the leftovers first
    EXPECT_EQ(sys.opens.size(), 1u);
}

TEST(SoundPump, WithoutAnOutputEachCallWaitsAndOpensAtMostOnceASecond) {
    FakeSound sys;
    sys.open_error = "this machine has no sound output";
    SoundPump pump(sys);
    std::vector<int16_t> out(960 * 2);
    for (int i = 0; i < 5; ++i) {  // at 5000, 5300, ... 6200
        std::string error;
        const double t = sys.clock;
        EXPECT_EQ(pump.capture(out.data(), 960, 300, error), -1);
        EXPECT_EQ(error, "this machine has no sound output");
        EXPECT_EQ(sys.clock - t, 300);
    }
    EXPECT_EQ(sys.opens, (std::vector<double>{5000, 6200}));

    // The output comes back: the next check opens it.
    sys.open_error.clear();
    sys.clock = 7300;
    sys.arrive(7300, 10, 7);
    std::string error;
    EXPECT_EQ(pump.capture(out.data(), 10, 50, error), 10);
}

TEST(SoundPump, AFailureGivesWhatCameAndReopensAtOnce) {
    FakeSound sys;
    SoundPump pump(sys);
    sys.arrive(5000, 100, 9);
    sys.arrivals.push_back({5001, {}});  // the stream breaks
    sys.arrive(5002, 100, 8);
    std::vector<int16_t> out(960 * 2);
    std::string error;
    EXPECT_EQ(pump.capture(out.data(), 960, 10, error), 200);
    EXPECT_EQ(sys.opens.size(), 2u);  // re-opened on the next turn, not a second later
    EXPECT_EQ(out[2 * 100], 8);
}

TEST(SoundPump, QuietAtTheStartIsNotDelivered) {
    FakeSound sys;
    SoundPump pump(sys);
    sys.arrive(5000, 480, 1);
    sys.arrivals.push_back({5000, std::vector<int16_t>(960, 500), true});  // flagged silent
    sys.arrive(5000, 480, 400);
    std::vector<int16_t> out(960 * 2);
    std::string error;
    EXPECT_EQ(pump.capture(out.data(), 960, 10, error), 480);
    EXPECT_EQ(out[0], 400);
}
