#include <gtest/gtest.h>

#include "session_fixture.h"

using namespace session_test;

TEST(SessionTimeouts, SilenceEndsTheSessionWithTheRightReason) {
    // A machine that never answers: "No response" just after 20 s.
    {
        Pair p;
        p.keep = [](bool, const Sent&) { return false; };
        const uint64_t start = p.clock;
        p.run_until([&] { return p.viewer->has_ended.load(); }, 10000, 3000);
        EXPECT_EQ(p.viewer->reason, "No response");
        EXPECT_NEAR(static_cast<double>(p.clock - start), 20e6, 20000);
    }
    // A connected peer that goes silent: "Connection lost" 15 s after it was last heard.
    {
        Pair p;
        ASSERT_TRUE(p.connect());
        p.machine->queue_message(0, std::vector<uint8_t>{1});
        p.run_until([] { return false; }, 1000, 100);
        p.keep = [](bool from_viewer, const Sent&) { return from_viewer; };
        const uint64_t heard = p.viewer->last_heard;
        p.run_until([&] { return p.viewer->has_ended.load(); }, 10000, 3000);
        EXPECT_EQ(p.viewer->reason, "Connection lost");
        EXPECT_NEAR(static_cast<double>(p.clock - heard), 15e6, 20000);
    }
    // Keepalives alone keep a quiet session up.
    {
        Pair p;
        ASSERT_TRUE(p.connect());
        p.viewer->queue_message(0, std::vector<uint8_t>{1});
        p.machine->queue_message(0, std::vector<uint8_t>{1});
        p.run_until([&] { return p.viewer->has_ended || p.machine->has_ended; }, 10000, 6000);
        EXPECT_FALSE(p.viewer->has_ended);
        EXPECT_FALSE(p.machine->has_ended);
        EXPECT_NE(p.machine->current, -1);
    }
}

TEST(SessionTimeouts, CloseSendsAShortReasonThreeTimes) {
    Pair p;
    ASSERT_TRUE(p.connect());
    p.machine_sink.out.clear();
    p.viewer_sink.out.clear();
    const std::string reason(1000, 'r');
    p.viewer->close(reason);
    EXPECT_EQ(p.viewer->reason, reason);
    EXPECT_EQ(p.viewer_sink.out.size(), 3u);
    p.pump();
    EXPECT_EQ(p.machine->reason, reason.substr(0, 400));

    // Never connected: nothing is sent.
    Pair q;
    q.viewer->close("bye");
    EXPECT_TRUE(q.viewer_sink.out.empty());
    EXPECT_EQ(q.viewer->reason, "bye");
    EXPECT_FALSE(q.viewer->queue_message(0, std::vector<uint8_t>{1}));
}

TEST(SessionTimeouts, StatsTellThePath) {
    Pair p;
    ASSERT_TRUE(p.connect());
    const SessionStats s = p.viewer->stats();
    EXPECT_EQ(s.path, "direct " + p.machine_at.to_text());
    EXPECT_GT(s.sent, 1100u);
    EXPECT_GT(s.received, 138u);
    EXPECT_EQ(p.machine->stats().path, "");  // it has not followed any packet yet
}
