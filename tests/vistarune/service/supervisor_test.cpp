#include "vistarune/service/supervisor.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <vector>

namespace ovex::vistarune {
namespace {

// A system on a fake clock: waits take their whole time-out unless the host
// ends or a scripted wake comes first; the test stops the service after a
// set time.
class FakeSystem final : public SupervisorSystem {
public:
    std::uint64_t now = 0;
    std::uint64_t stop_at = 300000;
    std::uint32_t session = 1;
    std::uint64_t host_lifetime = 2000;  // how long each host runs
    std::optional<std::uint64_t> later_lifetime;  // from the second host on
    std::uint32_t exit_code = 3;
    bool start_fails = false;
    struct Scripted {
        std::uint64_t at;
        Wake wake;
        std::optional<std::uint32_t> new_session;
    };
    std::deque<Scripted> script;
    std::string sas_refused;

    struct Start {
        std::uint64_t at;
        std::uint32_t session;
    };
    std::vector<Start> starts;
    std::vector<std::uint64_t> ends;
    std::vector<std::string> events;
    int sas_sent = 0;
    bool host = false;
    std::uint64_t host_ends_at = 0;

    std::uint32_t console_session() override { return session; }
    bool start_host(std::uint32_t s, std::string& error) override {
        EXPECT_FALSE(host) << "a second host at " << now;
        if (start_fails) {
            error = "starting the host: access denied";
            starts.push_back({now, s});
            return false;
        }
        host = true;
        host_ends_at = now + host_lifetime;
        if (later_lifetime) host_lifetime = *later_lifetime;
        starts.push_back({now, s});
        return true;
    }
    void end_host() override {
        EXPECT_TRUE(host);
        host = false;
        ends.push_back(now);
    }
    std::uint32_t host_exit_code() override { return exit_code; }
    Wake wait(bool with_host, std::uint32_t timeout_ms) override {
        EXPECT_EQ(with_host, host);
        EXPECT_EQ(timeout_ms, host ? 1000u : 250u);
        std::uint64_t until = now + timeout_ms;
        Wake wake = Wake::timeout;
        if (host && host_ends_at <= until) until = host_ends_at, wake = Wake::host_ended;
        if (!script.empty() && script.front().at <= until) {
            until = script.front().at;
            wake = script.front().wake;
            if (script.front().new_session) session = *script.front().new_session;
            script.pop_front();
        }
        if (stop_at <= until) until = stop_at, wake = Wake::stop;
        now = until;
        return wake;
    }
    std::uint64_t now_ms() override { return now; }
    void write_event(const std::string& text) override { events.push_back(text); }
    std::string allow_software_sas() override { return sas_refused; }
    void send_sas() override { ++sas_sent; }

    std::vector<std::uint64_t> gaps() const {  // from each end to the next start
        std::vector<std::uint64_t> out;
        for (std::size_t i = 0; i + 1 < starts.size() && i < ends.size(); ++i)
            out.push_back(starts[i + 1].at - ends[i]);
        return out;
    }
};

TEST(Supervisor, QuickEndsBackOffByDoublingToThirtySecondsWithOneLogEntry) {
    FakeSystem sys;
    supervise(sys);
    const std::vector<std::uint64_t> gaps = sys.gaps();
    ASSERT_GE(gaps.size(), 9u);
    const std::uint64_t want[] = {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
    for (std::size_t i = 0; i < std::size(want); ++i) {
        // A start waits for the next poll after its time, at most 250 ms on.
        EXPECT_GE(gaps[i], want[i]) << i;
        EXPECT_LT(gaps[i], want[i] + 250) << i;
    }
    EXPECT_EQ(sys.events, std::vector<std::string>{"the host ended soon after it started, with 3"});
    EXPECT_FALSE(sys.host);
}

TEST(Supervisor, LongRunIsRestartedSoonAndTheNextQuickEndWaitsTwiceThat) {
    FakeSystem sys;
    sys.host_lifetime = 12000;
    sys.stop_at = 12000 + 600;  // the restart, then stop
    supervise(sys);
    ASSERT_EQ(sys.starts.size(), 2u);
    EXPECT_GE(sys.gaps()[0], 500u);
    EXPECT_LT(sys.gaps()[0], 750u);
    EXPECT_TRUE(sys.events.empty());

    // After a long run the back-off is 1000: a following quick end waits that.
    FakeSystem mixed;
    mixed.host_lifetime = 12000;
    mixed.later_lifetime = 2000;
    mixed.stop_at = 40000;
    supervise(mixed);
    const std::vector<std::uint64_t> gaps = mixed.gaps();
    ASSERT_GE(gaps.size(), 3u);
    const std::uint64_t want[] = {500, 1000, 2000};
    for (std::size_t i = 0; i < std::size(want); ++i) {
        EXPECT_GE(gaps[i], want[i]) << i;
        EXPECT_LT(gaps[i], want[i] + 250) << i;
    }
}

TEST(Supervisor, SessionChangeMovesTheHostAtOnce) {
    FakeSystem sys;
    sys.host_lifetime = 1000000;
    sys.script.push_back({3000, SupervisorSystem::Wake::session, 2u});
    sys.stop_at = 5000;
    supervise(sys);
    ASSERT_EQ(sys.starts.size(), 2u);
    EXPECT_EQ(sys.starts[0].session, 1u);
    EXPECT_EQ(sys.starts[1].session, 2u);
    EXPECT_EQ(sys.ends[0], 3000u);
    EXPECT_EQ(sys.starts[1].at, 3000u);
    EXPECT_EQ(sys.ends.back(), 5000u);  // the stop ends the host too

}

TEST(Supervisor, NoHostWhileTheConsoleShowsSessionZeroOrNone) {
    for (std::uint32_t s : {0u, SupervisorSystem::no_session}) {
        FakeSystem sys;
        sys.session = s;
        sys.stop_at = 10000;
        supervise(sys);
        EXPECT_TRUE(sys.starts.empty()) << s;
    }
    FakeSystem later;
    later.session = SupervisorSystem::no_session;
    later.script.push_back({2000, SupervisorSystem::Wake::session, 4u});
    later.host_lifetime = 1000000;
    later.stop_at = 3000;
    supervise(later);
    ASSERT_EQ(later.starts.size(), 1u);
    EXPECT_EQ(later.starts[0].at, 2000u);
    EXPECT_EQ(later.starts[0].session, 4u);
}

TEST(Supervisor, EachAttentionSendsOneSasAndKeepsTheHost) {
    FakeSystem sys;
    sys.host_lifetime = 1000000;
    for (std::uint64_t t : {100, 100, 2500}) sys.script.push_back({t, SupervisorSystem::Wake::attention, std::nullopt});
    sys.stop_at = 4000;
    supervise(sys);
    EXPECT_EQ(sys.sas_sent, 3);
    EXPECT_EQ(sys.starts.size(), 1u);
}

TEST(Supervisor, FailedStartsAndRefusedPolicyGoToTheLogOncePerText) {
    FakeSystem sys;
    sys.start_fails = true;
    sys.sas_refused = "Ctrl+Alt+Del from a viewer stays off: the policy that allows it could not be set (denied)";
    sys.stop_at = 70000;
    supervise(sys);
    EXPECT_EQ(sys.events, (std::vector<std::string>{sys.sas_refused, "starting the host: access denied"}));
    ASSERT_GE(sys.starts.size(), 5u);
    const std::uint64_t want[] = {500, 1000, 2000, 4000};
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const std::uint64_t gap = sys.starts[i + 1].at - sys.starts[i].at;
        EXPECT_GE(gap, want[i]) << i;
        EXPECT_LT(gap, want[i] + 250) << i;
    }
}

}  // namespace
}  // namespace ovex::vistarune
