// The table of request heads still arriving: a head ends at its blank line
// however it is cut, outgrows its limit, or passes its deadline; a full
// table gives up the oldest entry of the address holding the most.
#include "ui/web/waiting_heads.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/web/request_reader.h"

using namespace ovex::userland::velth;

namespace {

using Step = WaitingHeads::Step;

TEST(WaitingHeads, HeadsEndAtTheBlankLineHoweverCut) {
    const std::string head = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    for (std::size_t cut = 1; cut <= head.size(); ++cut) {
        WaitingHeads t(4, 1000);
        t.add(nullptr, "a", 0);
        Step last = Step::waiting;
        for (std::size_t at = 0; at < head.size(); at += cut) {
            ASSERT_EQ(last, Step::waiting) << cut;
            last = t.received(0, std::string_view(head).substr(at, cut));
        }
        EXPECT_EQ(last, Step::complete) << cut;
        EXPECT_EQ(t.take(0).bytes, head);
    }
    WaitingHeads t(4, 1000);
    t.add(nullptr, "a", 0);
    EXPECT_EQ(t.received(0, std::string(kServeHeadLimit, 'x')), Step::waiting);
    EXPECT_EQ(t.received(0, "x"), Step::drop) << "no blank line within the limit";
}

TEST(WaitingHeads, SmallBodiesAreWaitedForBigOnesAreNot) {
    struct Row {
        std::string head;
        std::size_t body_sent;
        Step step;
        std::optional<std::uint64_t> limit = std::nullopt;
    } rows[] = {
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", 4, Step::waiting},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", 5, Step::complete},
        {"POST / HTTP/1.1\r\ncontent-length:  16384\r\n\r\n", 16383, Step::waiting},
        {"POST / HTTP/1.1\r\nContent-Length: 16385\r\n\r\n", 0, Step::complete},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 0, Step::complete},
        {"POST / HTTP/1.1\r\n\r\n", 0, Step::complete},
        // Past a door's own limit of 64: its worker answers 413 at once.
        {"POST / HTTP/1.1\r\nContent-Length: 64\r\n\r\n", 0, Step::waiting, 64},
        {"POST / HTTP/1.1\r\nContent-Length: 65\r\n\r\n", 0, Step::complete, 64},
    };
    for (const Row& row : rows) {
        WaitingHeads t(1, 1000, row.limit);
        t.add(nullptr, "a", 0);
        EXPECT_EQ(t.received(0, row.head + std::string(row.body_sent, 'b')), row.step)
            << row.head << row.body_sent;
    }
}

// An answered entry lingers while its client goes on sending, dropping what
// comes, until a quiet spell or its whole time has passed; however much it
// sends, it is never cut for the bytes.
TEST(WaitingHeads, AnAnsweredEntryLingersBoundedInTimeNotBytes) {
    WaitingHeads t(4, 1000);
    t.add(nullptr, "a", 0);
    ASSERT_EQ(t.received(0, "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nab"), Step::waiting);
    WaitingHeads::Entry late = t.take(0);
    EXPECT_TRUE(WaitingHeads::head_ended(late));
    EXPECT_TRUE(t.linger(std::move(late), 500).empty());
    EXPECT_EQ(t.next_deadline(), 500 + kLingerQuietMs) << "quiet from the start: ends soon";
    EXPECT_EQ(t.received(0, std::string(4 << 20, 'b')), Step::waiting);
    EXPECT_TRUE(t.at(0).bytes.empty()) << "dropped, not kept";
    t.heard(0, 4000);
    EXPECT_EQ(t.next_deadline(), 4000 + kLingerQuietMs) << "each piece keeps it another quiet spell";
    EXPECT_TRUE(t.expire(4000 + kLingerQuietMs - 1).empty());
    t.heard(0, 500 + kLingerMs - 1000);
    EXPECT_EQ(t.next_deadline(), 500 + kLingerMs) << "never past its whole time";
    EXPECT_EQ(t.expire(500 + kLingerMs).size(), 1u);
}

TEST(WaitingHeads, DeadlinesCountFromTheAccept) {
    WaitingHeads t(8, 1000);
    t.add(nullptr, "a", 0);
    t.add(nullptr, "b", 400);
    EXPECT_EQ(t.next_deadline(), 1000);
    t.received(0, "G");  // bytes do not move a deadline
    EXPECT_TRUE(t.expire(999).empty());
    std::vector<WaitingHeads::Entry> late = t.expire(1000);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].address, "a");
    EXPECT_EQ(late[0].bytes, "G");
    EXPECT_EQ(t.next_deadline(), 1400);
    EXPECT_EQ(t.expire(5000).size(), 1u);
    EXPECT_EQ(t.next_deadline(), -1);
    WaitingHeads forever(2, -1);
    forever.add(nullptr, "a", 0);
    EXPECT_TRUE(forever.expire(1LL << 60).empty()) << "a negative time: no deadline";
}

TEST(WaitingHeads, AFullTableGivesUpTheCrowdedAddressesOldest) {
    WaitingHeads t(6, 1000);
    // Four from one address, two from others.
    for (const char* a : {"slow", "b", "slow", "slow", "c", "slow"})
        EXPECT_TRUE(t.add(nullptr, a, 0).empty());
    std::vector<WaitingHeads::Entry> out = t.add(nullptr, "d", 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].address, "slow");
    EXPECT_EQ(out[0].arrival, 0u) << "its oldest";
    out = t.add(nullptr, "slow", 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].address, "slow") << "an address at the top crowds out only itself";
    EXPECT_EQ(out[0].arrival, 2u);
    EXPECT_EQ(t.size(), 6u);
    EXPECT_EQ(t.count("b") + t.count("c") + t.count("d"), 3u);
    // A tie between addresses: the earlier arrival goes.
    WaitingHeads tie(2, 1000);
    tie.add(nullptr, "x", 0);
    tie.add(nullptr, "y", 0);
    out = tie.add(nullptr, "z", 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].address, "x");
}

}  // namespace
