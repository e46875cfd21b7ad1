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
}

// A head is refused from the table as soon as its bytes show it, never
// waited for: past the limit, 414 while the request line has not ended and
// 431 once it has; a CR or LF that is not a CRLF, 400, wherever it stands,
// however the bytes are cut. A head of just the limit is taken.
TEST(WaitingHeads, HeadsPastTheLimitOrWithALoneLineEndAreRefusedAtOnce) {
    const std::string fields = "GET / HTTP/1.1\r\nX: ";
    const std::string at_limit = fields + std::string(kServeHeadLimit - fields.size() - 4, 'a') + "\r\n\r\n";
    struct Row {
        const char* what;
        std::string wire;
        Step step;
        std::int32_t refusal;
    } rows[] = {
        {"a target past the limit", "GET /" + std::string(kServeHeadLimit, 'a'), Step::refuse, 414},
        {"a field past the limit", fields + std::string(kServeHeadLimit, 'a'), Step::refuse, 431},
        {"a head of just the limit", at_limit, Step::complete, 0},
        {"a head one byte past it", fields + "a" + at_limit.substr(fields.size()), Step::refuse, 431},
        {"bare LFs", "GET /api HTTP/1.1\nHost: x\n\n", Step::refuse, 400},
        {"LF fields under a CRLF line", "GET /api HTTP/1.1\r\nHost: x\n", Step::refuse, 400},
        {"a head ending CRLF LF", "GET /api HTTP/1.1\r\nHost: x\r\n\n", Step::refuse, 400},
        {"a bare CR", "GET /api HTTP/1.1\r\nHost: x\rY", Step::refuse, 400},
        {"a CR still to be followed", "GET /api HTTP/1.1\r\nHost: x\r", Step::waiting, 0},
    };
    for (const Row& row : rows) {
        for (const std::size_t cut : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            if (cut == 1 && row.wire.size() > 1000) continue;
            WaitingHeads t(4, 1000);
            t.add(nullptr, "a", 0);
            Step last = Step::waiting;
            for (std::size_t at = 0; at < row.wire.size() && last == Step::waiting; at += cut)
                last = t.received(0, std::string_view(row.wire).substr(at, cut));
            EXPECT_EQ(last, row.step) << row.what << ", cut " << cut;
            EXPECT_EQ(t.at(0).refusal, row.refusal) << row.what;
        }
    }
}

// A head asking for 100 Continue is owed it, once, when its body is to wait
// here and none of it came yet; a body its worker reads, or one refused,
// is not the table's to ask for.
TEST(WaitingHeads, AHeadThatAsksToContinueIsOwedItOnceItsBodyIsWantedHere) {
    const std::string post = "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n";
    struct Row {
        const char* what;
        std::string wire;
        bool owed;
    } rows[] = {
        {"a small body", post + "Content-Length: 5\r\n\r\n", true},
        {"a chunked body", post + "Transfer-Encoding: chunked\r\n\r\n", true},
        {"a body begun", post + "Content-Length: 5\r\n\r\nhe", false},
        {"no body", post + "\r\n", false},
        {"a body its worker reads", post + "Content-Length: 100000\r\n\r\n", false},
        {"a body past the limit", post + "Content-Length: 99\r\n\r\n", false},
        {"an HTTP/1.0 client", "POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", false},
        {"no expectation", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", false},
    };
    for (const Row& row : rows) {
        WaitingHeads t(1, 1000, 64);
        t.add(nullptr, "a", 0);
        (void)t.received(0, row.wire);
        EXPECT_EQ(t.take_continue(0), row.owed) << row.what;
        EXPECT_FALSE(t.take_continue(0)) << row.what << ": owed once";
    }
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
        // A length that cannot be read, or framing in doubt: refused at once.
        {"POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", 0, Step::complete},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 0, Step::complete},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 0, Step::complete},
        {"POST / HTTP/1.1\r\n\r\n", 0, Step::complete},
        // A head readers could frame two ways goes to its worker's 400 at
        // once, its body never waited for.
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nX-A: a\r\n b\r\n\r\n", 0, Step::complete},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nX-A : a\r\n\r\n", 0, Step::complete},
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

// A small chunked body waits with its head to its last line, however it is
// cut, so a size line or trailer trickled a byte at a time waits here, not
// on a worker, and ends at the deadline; what it cannot follow, or what
// grows past a small body, goes to a worker at once.
TEST(WaitingHeads, SmallChunkedBodiesAreWaitedForToTheirEnd) {
    const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string whole = head + "5;x=1\r\nhello\r\nA \r\n0123456789\r\n0\r\nX-Sum: 1\r\n\r\n";
    for (std::size_t cut = 1; cut <= 7; ++cut) {
        WaitingHeads t(4, 1000);
        t.add(nullptr, "a", 0);
        Step last = Step::waiting;
        for (std::size_t at = 0; at < whole.size(); at += cut) {
            ASSERT_EQ(last, Step::waiting) << cut << " at " << at;
            last = t.received(0, std::string_view(whole).substr(at, cut));
        }
        EXPECT_EQ(last, Step::complete) << cut;
        EXPECT_EQ(t.take(0).bytes, whole);
    }
    struct Row {
        const char* what;
        std::string body;
        Step step;
        std::optional<std::uint64_t> limit = std::nullopt;
    } rows[] = {
        {"a size line still coming", std::string(40, '0'), Step::waiting},
        {"an extension still coming", "5;name=val", Step::waiting},
        {"a trailer line still coming", "5\r\nhello\r\n0\r\nX-Sum: 12", Step::waiting},
        {"the trailer's blank line to come", "0\r\nX: 1\r\n", Step::waiting},
        {"chunk data still coming", "10\r\nabc", Step::waiting},
        {"no trailer", "0\r\n\r\n", Step::complete},
        {"a line ended by a bare LF", "5\nhello\n", Step::complete},
        {"a size that is no number", "zz\r\n", Step::complete},
        {"data not ended by CRLF", "3\r\nhello", Step::complete},
        {"a chunk too large to wait for", "4001\r\nabc", Step::complete},
        {"a chunk as large as may wait", "4000\r\nabc", Step::waiting},
        {"a size line past a small body", std::string(16385, '0'), Step::complete},
        {"data past a door's limit of 8", "5\r\nhello\r\n4\r\nab", Step::complete, 8},
        {"data within a door's limit of 8", "5\r\nhello\r\n3\r\nab", Step::waiting, 8},
    };
    for (const Row& row : rows) {
        WaitingHeads t(1, 1000, row.limit);
        t.add(nullptr, "a", 0);
        EXPECT_EQ(t.received(0, head + row.body), row.step) << row.what;
        if (row.step != Step::waiting) continue;
        std::vector<WaitingHeads::Entry> late = t.expire(1000);
        ASSERT_EQ(late.size(), 1u) << row.what;
        EXPECT_TRUE(WaitingHeads::head_ended(late[0])) << row.what << ": answered 408 at the deadline";
    }
}

// With the body pace, a chunked body waiting here is held to it from its
// head's end, not to the head's deadline: chunks at a slow link's pace keep
// it, a line trickled a byte at a time earns nothing and ends at the slack.
TEST(WaitingHeads, ChunkedBodiesHereKeepTheBodyPace) {
    const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    {
        WaitingHeads t(1, 1000);
        t.set_body_pace(1000, 500);
        t.add(nullptr, "a", 0);
        ASSERT_EQ(t.received(0, head, 900), Step::waiting);
        EXPECT_EQ(t.at(0).deadline, 1900) << "the slack from the head's end";
        // 1000 bytes of chunks each 800 ms earn 2 s each: kept past 1900.
        std::int64_t now = 900;
        for (int i = 0; i < 5; ++i) {
            now += 800;
            ASSERT_EQ(t.received(0, "3e2\r\n" + std::string(994, 'b') + "\r\n", now), Step::waiting) << i;
            EXPECT_EQ(t.at(0).deadline, now + 1000) << i;
        }
        EXPECT_TRUE(t.expire(now + 999).empty());
    }
    {
        WaitingHeads t(1, 1000);
        t.set_body_pace(1000, 500);
        t.add(nullptr, "a", 0);
        ASSERT_EQ(t.received(0, head + "5\r\nhello\r\n", 100), Step::waiting);
        const std::int64_t deadline = t.at(0).deadline;
        EXPECT_EQ(deadline, 1100);
        for (std::int64_t now = 200; now < 1100; now += 100) {
            ASSERT_EQ(t.received(0, "0", now), Step::waiting);
            EXPECT_EQ(t.at(0).deadline, deadline) << "a size line still coming earns nothing";
        }
        ASSERT_EQ(t.expire(1100).size(), 1u);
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
