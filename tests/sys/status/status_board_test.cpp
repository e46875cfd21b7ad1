/*
 * Drives the process-wide StatusBoard through its static calls and reads the effects back through
 * snapshot(). The board outlives each test, so the tests use their own ports and provider names
 * and remove them again, while identity and last texts stay behind. Providers are called once when
 * added and then again from a refresher, which is why those tests wait with eventually() or sleep
 * longer than one interval.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <thread>

#include "sys/status_board.h"

namespace {

using ovex::hal::StatusBoard;
using namespace std::chrono_literals;

// Waits up to `limit` for `done`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit right even if the system time is changed meanwhile.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last try, so a condition that came true during the final sleep still counts.
    return done();
}

TEST(StatusBoard, IdentityKeepsStartTimeAndExtra) {
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    StatusBoard::set_identity("velth run", "a.vl", "pid 1");
    auto s = StatusBoard::snapshot();
    EXPECT_TRUE(s.identity_set);
    EXPECT_EQ(s.kind, "velth run");
    EXPECT_EQ(s.detail, "a.vl");
    EXPECT_EQ(s.extra, "pid 1");
    // The start time is in whole seconds, so the bounds leave room for rounding and a slow run.
    EXPECT_GE(s.started_at, before - 1);
    EXPECT_LE(s.started_at, before + 2);
    const std::int64_t started = s.started_at;
    // Longer than one second, so a start time that was wrongly taken anew would differ.
    std::this_thread::sleep_for(1100ms);
    // A later call replaces kind and detail, keeps the start time, and an
    // empty extra never clears the stored one.
    StatusBoard::set_identity("velth serve", "", "");
    s = StatusBoard::snapshot();
    EXPECT_EQ(s.kind, "velth serve");
    EXPECT_EQ(s.detail, "");
    EXPECT_EQ(s.extra, "pid 1");
    EXPECT_EQ(s.started_at, started);
    StatusBoard::set_identity("app host", "velth host", "x");
    EXPECT_EQ(StatusBoard::snapshot().extra, "x");
}

TEST(StatusBoard, Ports) {
    StatusBoard::add_port(8080, "web");
    // The same port again replaces the label and adds no second entry.
    StatusBoard::add_port(8080, "listen");
    StatusBoard::add_port(-1, "odd");
    StatusBoard::remove_port(4242);  // absent: nothing happens
    auto s = StatusBoard::snapshot();
    EXPECT_EQ(s.ports.at(8080), "listen");
    EXPECT_EQ(s.ports.at(-1), "odd");
    StatusBoard::remove_port(8080);
    StatusBoard::remove_port(-1);
    s = StatusBoard::snapshot();
    EXPECT_EQ(s.ports.count(8080), 0u);
    EXPECT_EQ(s.ports.count(-1), 0u);
}

TEST(StatusBoard, ProvidersAreRefreshedAndStopOnRemoval) {
    // The counter is shared with the callable, so it lives as long as the board holds that
    // callable, and it is atomic because the refresher counts while the test reads.
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Interval 0 is taken as 1 second.
    StatusBoard::add_provider("count", [calls] { return "{\"n\":" + std::to_string(++*calls) + "}"; }, 0);
    auto s = StatusBoard::snapshot();
    EXPECT_EQ(s.texts.at("count"), "{\"n\":1}");  // called once at once
    EXPECT_EQ(s.intervals.at("count"), 1);
    // One call on adding and two refreshes a second apart take about two seconds, well within the
    // four allowed.
    EXPECT_TRUE(eventually([&] { return calls->load() >= 3; }, 4000ms));
    StatusBoard::remove_provider("count");
    const int after = calls->load();
    // Longer than the one-second interval: a provider still in use would have been called again.
    std::this_thread::sleep_for(1600ms);
    EXPECT_EQ(calls->load(), after);
    s = StatusBoard::snapshot();
    EXPECT_EQ(s.intervals.count("count"), 0u);
    // The last text stays.
    EXPECT_EQ(s.texts.at("count"), "{\"n\":" + std::to_string(after) + "}");
}

TEST(StatusBoard, ThrowingEmptyAndReplacedProviders) {
    StatusBoard::add_provider("bad", []() -> std::string { throw std::runtime_error("no"); }, 1);
    StatusBoard::add_provider("empty", StatusBoard::Provider(), 1);
    auto s = StatusBoard::snapshot();
    // A provider that throws and one that holds no callable both leave the text "null", and
    // neither error reaches the caller.
    EXPECT_EQ(s.texts.at("bad"), "null");
    EXPECT_EQ(s.texts.at("empty"), "null");
    // Replacing keeps one provider of the name with the new callable and interval.
    StatusBoard::add_provider("bad", [] { return std::string("[1]"); }, 7);
    s = StatusBoard::snapshot();
    EXPECT_EQ(s.texts.at("bad"), "[1]");
    EXPECT_EQ(s.intervals.at("bad"), 7);
    StatusBoard::remove_provider("bad");
    StatusBoard::remove_provider("empty");
    StatusBoard::remove_provider("never-added");
}

TEST(StatusBoard, ProviderMayRemoveItselfFromTheRefresher) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    StatusBoard::add_provider(
        "self-removing",
        [calls] {
            // The first call comes from add_provider, so the second, which removes the provider,
            // happens on a refresh, in the middle of the provider's own call.
            if (++*calls >= 2) StatusBoard::remove_provider("self-removing");
            return std::string("{}");
        },
        1);
    EXPECT_TRUE(eventually([] { return StatusBoard::snapshot().intervals.count("self-removing") == 0; }, 4000ms));
    // The board still answers: the refresher did not lock itself up.
    StatusBoard::add_port(1, "after");
    // Adding and removing needs the board's state again, so a lock left held by the self-removal
    // would hang the test here.
    StatusBoard::add_provider("later", [] { return std::string("2"); }, 1);
    StatusBoard::remove_provider("later");
    EXPECT_EQ(StatusBoard::snapshot().ports.at(1), "after");
    StatusBoard::remove_port(1);
}

TEST(StatusBoard, PsCommandText) { EXPECT_EQ(ovex::hal::ps_command(), "velth ps: not on this system yet\n"); }

}  // namespace
