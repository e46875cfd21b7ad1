#include <gtest/gtest.h>

#include "crypto/aead.h"
#include "crypto/sha256.h"
#include "session_fixture.h"

using namespace session_test;

namespace {

// The frames of every sealed packet the viewer sent, opened with the
// machine's keys.
std::vector<std::vector<uint8_t>> plaintexts(Pair& p) {
    std::vector<std::vector<uint8_t>> out;
    for (const Sent& s : p.viewer_sink.out) {
        if (s.bytes.size() < 32 || s.bytes[9] != 3) continue;
        std::array<uint8_t, 12> nonce{};
        std::copy(s.bytes.begin() + 10, s.bytes.begin() + 16, nonce.begin());
        auto plain = ovex::crypto::aead_open(p.machine->recv_key, nonce, std::span(s.bytes).first(16),
                                             std::span(s.bytes).subspan(16));
        if (plain.ok) out.push_back(*plain);
    }
    return out;
}

struct PieceSeen {
    uint8_t lane;
    uint32_t message, offset;
    uint16_t length;
};

std::vector<PieceSeen> pieces_of(const std::vector<uint8_t>& plain) {
    std::vector<PieceSeen> out;
    ByteReader r(plain);
    while (r.remaining() > 0) {
        const uint8_t type = r.get_u8();
        if (type == 1) {
            r.get_u64();
            r.get_u32();
            const uint8_t n = r.get_u8();
            r.skip(8u * n);
        } else if (type == 2) {
            PieceSeen s;
            s.lane = r.get_u8();
            s.message = r.get_u32();
            s.offset = r.get_u32();
            r.get_u32();
            s.length = r.get_u16();
            r.skip(s.length);
            out.push_back(s);
        } else if (type == 5) {
            r.get_u8();
            r.get_u32();
            r.skip(r.get_u16());
        } else {
            break;
        }
    }
    return out;
}

Pair& connected(Pair& p) {
    EXPECT_TRUE(p.connect());
    p.machine->admitted = true;
    p.viewer_sink.out.clear();
    return p;
}

}  // namespace

TEST(Lanes, NewDataComesFromLanesZeroTwoOneThree) {
    Pair p;
    connected(p);
    for (uint8_t lane : {3, 1, 2, 0}) ASSERT_TRUE(p.viewer->queue_message(lane, std::vector<uint8_t>(700, lane)));
    p.viewer->cc.credit = 100000;
    p.viewer->send_pending();
    std::vector<uint8_t> order;
    for (const auto& plain : plaintexts(p))
        for (const PieceSeen& s : pieces_of(plain))
            if (order.empty() || order.back() != s.lane) order.push_back(s.lane);
    EXPECT_EQ(order, (std::vector<uint8_t>{0, 2, 1, 3}));
}

TEST(Lanes, RetransmissionsGoFirstAndSplitToTheRoomLeft) {
    Pair p;
    connected(p);
    auto bytes = std::make_shared<const std::vector<uint8_t>>(3000, 9);
    Session::Impl::Piece big{1, 0, 0, 2000, 3000, bytes};
    p.viewer->retransmit[{1, 0, 0}] = big;
    Session::Impl::Piece small{1, 0, 2500, 100, 3000, bytes};
    p.viewer->retransmit[{1, 0, 2500}] = small;
    ASSERT_TRUE(p.viewer->queue_message(0, std::vector<uint8_t>(50, 1)));
    // Something to acknowledge first, so the room is less than a whole packet.
    p.viewer->ranges.clear();
    p.viewer->record_received(1, p.clock);
    p.viewer->need_ack = 1;
    p.viewer->cc.credit = 100000;
    p.viewer->send_pending();
    auto plains = plaintexts(p);
    ASSERT_GE(plains.size(), 2u);
    auto first = pieces_of(plains[0]);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].offset, 0u);
    EXPECT_EQ(first[0].length, 1142u - 22u);  // after the 22-byte acknowledgement of one range
    EXPECT_EQ(plains[0].size(), 1158u);
    auto second = pieces_of(plains[1]);
    ASSERT_GE(second.size(), 3u);
    EXPECT_EQ(second[0].offset, 1120u);  // the rest of the split piece
    EXPECT_EQ(second[0].length, 2000u - 1120u);
    EXPECT_EQ(second[1].offset, 2500u);
    EXPECT_EQ(second[2].lane, 0);  // new data only after every retransmission
    EXPECT_TRUE(p.viewer->retransmit.empty());
}

TEST(Lanes, AcknowledgementsNameTheNewest24Ranges) {
    Pair p;
    for (uint64_t n = 1; n <= 60; n += 2) p.machine->record_received(n, p.clock);
    std::vector<uint8_t> plain;
    ByteWriter w(plain);
    p.machine->write_ack(w);
    ByteReader r(plain);
    EXPECT_EQ(r.get_u8(), 1);
    EXPECT_EQ(r.get_u64(), 59u);
    r.get_u32();
    EXPECT_EQ(r.get_u8(), 24);
    uint64_t high = 59, low = 59;
    for (int i = 0; i < 24; ++i) {
        const uint32_t gap = r.get_u32(), length = r.get_u32();
        if (i > 0) high = low - gap;
        low = high - length;
        EXPECT_EQ(high, 59u - 2u * static_cast<uint64_t>(i));
        EXPECT_EQ(length, 0u);
    }
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(Lanes, LossNeedsTwelveNewerOrTime) {
    struct Case {
        uint64_t behind;
        double age_ms;
        bool lost;
    } cases[] = {
        {12, 95, true},    // 12 behind, older than 0.9 srtt
        {11, 95, false},   // 11 behind waits for the time threshold
        {11, 128, true},   // past 1.25 srtt + 2 ms
        {12, 80, false},   // not yet 0.9 srtt old
    };
    for (const Case& c : cases) {
        Pair p;
        connected(p);
        p.viewer->cc.srtt = 0.1;
        const uint64_t t0 = p.clock;
        auto bytes = std::make_shared<const std::vector<uint8_t>>(10, 1);
        for (uint64_t n = 1; n <= 1 + c.behind; ++n) {
            Session::Impl::SentPacket rec;
            rec.snap.send_time = n == 1 ? t0 : p.clock + 200000;
            rec.snap.size = 100;
            rec.pieces.push_back({3, static_cast<uint32_t>(n), 0, 10, 10, bytes});
            p.viewer->outstanding.emplace(n, rec);
        }
        p.viewer->largest_acked = 1 + c.behind;
        p.clock = t0 + static_cast<uint64_t>(c.age_ms * 1000);
        p.viewer->detect_losses();
        EXPECT_EQ(p.viewer->outstanding.count(1) == 0, c.lost) << c.behind << " " << c.age_ms;
        EXPECT_EQ(p.viewer->retransmit.count({3, 1, 0}) == 1, c.lost);
    }
}

TEST(Lanes, AnAcknowledgementWhoseNewestPacketCarriedNoPiecesStillTimesTheRoundTrip) {
    Pair p;
    connected(p);
    p.viewer->cc.min_rtt = 0;
    p.viewer->cc.srtt = 0;
    // Enough packets that the machine acknowledges at once.
    ASSERT_TRUE(p.viewer->queue_message(3, std::vector<uint8_t>(9000, 4)));
    p.viewer->cc.credit = 100000;
    p.viewer->send_pending();
    // The newest packet the machine will have seen keeps no record.
    const uint8_t keepalive[1] = {7};
    p.viewer->send_packet(p.viewer->ref_for_test(p.viewer->current), keepalive);
    auto out = std::move(p.viewer_sink.out);
    p.viewer_sink.out.clear();
    for (const Sent& s : out) p.deliver(true, s);
    p.machine->send_pending();
    auto acks = std::move(p.machine_sink.out);
    p.machine_sink.out.clear();
    ASSERT_FALSE(acks.empty());
    p.clock += 50000;
    for (const Sent& s : acks) p.deliver(false, s);
    EXPECT_TRUE(p.viewer->outstanding.empty());
    EXPECT_NEAR(p.viewer->cc.min_rtt, 0.05, 0.001);
    EXPECT_NEAR(p.viewer->cc.srtt, 0.05, 0.001);
}

// A steady flow is acknowledged once per eight packets, a gap at once (loss
// detection waits on it), and a lone packet within 4 ms.
TEST(Lanes, AcknowledgementsComePerEightPacketsAtAGapAtOnceAndLateForALonePacket) {
    struct Case {
        const char* name;
        int packets;
        int dropped;  // this one of them never arrives; -1: none
        bool at_once;
    };
    const Case cases[] = {
        {"one packet", 1, -1, false},
        {"seven packets", 7, -1, false},
        {"eight packets", 8, -1, true},
        {"a gap after the first", 3, 1, true},
    };
    for (const Case& c : cases) {
        Pair p;
        connected(p);
        p.machine_sink.out.clear();
        ASSERT_TRUE(p.viewer->queue_message(3, std::vector<uint8_t>(size_t(c.packets) * 1100, 4)));
        p.viewer->cc.credit = 100000;
        p.viewer->send_pending();
        auto out = std::move(p.viewer_sink.out);
        p.viewer_sink.out.clear();
        ASSERT_EQ(out.size(), size_t(c.packets)) << c.name;
        for (size_t i = 0; i < out.size(); ++i)
            if (int(i) != c.dropped) p.deliver(true, out[i]);
        p.machine->send_pending();
        EXPECT_EQ(!p.machine_sink.out.empty(), c.at_once) << c.name;
        p.clock += 4000;
        p.machine->send_pending();
        EXPECT_FALSE(p.machine_sink.out.empty()) << c.name << ": never acknowledged";
    }
}

// A gap answered once does not make every later packet of the flow a gap:
// the ones after it go back to one acknowledgement per eight.
TEST(Lanes, AfterAGapTheFlowIsAcknowledgedPerEightAgain) {
    Pair p;
    connected(p);
    p.machine_sink.out.clear();
    ASSERT_TRUE(p.viewer->queue_message(3, std::vector<uint8_t>(size_t(11) * 1100, 4)));
    p.viewer->cc.credit = 100000;
    p.viewer->send_pending();
    auto out = std::move(p.viewer_sink.out);
    p.viewer_sink.out.clear();
    ASSERT_EQ(out.size(), 11u);
    p.deliver(true, out[0]);
    p.deliver(true, out[2]);  // out[1] is lost
    p.machine->send_pending();
    ASSERT_FALSE(p.machine_sink.out.empty());
    p.machine_sink.out.clear();
    for (size_t i = 3; i < 10; ++i) p.deliver(true, out[i]);
    p.machine->send_pending();
    EXPECT_TRUE(p.machine_sink.out.empty()) << "seven packets in order after the gap";
    p.deliver(true, out[10]);
    p.machine->send_pending();
    EXPECT_FALSE(p.machine_sink.out.empty()) << "the eighth after the last acknowledgement";
}

TEST(Lanes, DuplicatesUnderLossAreSentOnceAndShareTheirAcknowledgement) {
    Pair p;
    connected(p);
    ASSERT_TRUE(p.viewer->queue_message(3, std::vector<uint8_t>(3000, 4)));
    p.viewer->cc.credit = 100000;
    p.viewer->send_pending();
    ASSERT_EQ(p.viewer->outstanding.size(), 3u);
    p.viewer_sink.out.clear();

    p.viewer->cc.loss_rate = 0.005;  // below 1 %: nothing doubled
    p.clock += 3000;
    p.viewer->send_pending();
    EXPECT_EQ(p.viewer->outstanding.size(), 3u);

    p.viewer->cc.loss_rate = 0.02;
    p.viewer->cc.credit = 100000;
    p.viewer->send_pending();
    ASSERT_EQ(p.viewer->outstanding.size(), 6u);
    p.viewer->cc.credit = 100000;
    p.viewer->send_pending();
    EXPECT_EQ(p.viewer->outstanding.size(), 6u);  // once each

    // Acknowledge only the copies: the originals, later lost, are not sent again.
    auto it = p.viewer->outstanding.begin();
    const uint64_t first_copy = std::next(it, 3)->first;
    std::vector<uint8_t> ack;
    ByteWriter w(ack);
    w.put_u64(first_copy + 2);
    w.put_u32(0);
    w.put_u8(1);
    w.put_u32(0);
    w.put_u32(2);
    ByteReader r(ack);
    p.viewer->on_ack(r);
    EXPECT_EQ(p.viewer->outstanding.size(), 3u);
    p.clock += 2000000;
    p.viewer->largest_acked = first_copy + 2;
    p.viewer->detect_losses();
    EXPECT_TRUE(p.viewer->outstanding.empty());
    EXPECT_TRUE(p.viewer->retransmit.empty());
}

TEST(Lanes, ATimeOutSendsEveryUnacknowledgedPieceAgainInOrder) {
    Pair p;
    connected(p);
    ASSERT_TRUE(p.viewer->queue_message(3, std::vector<uint8_t>(2500, 3)));
    ASSERT_TRUE(p.viewer->queue_message(1, std::vector<uint8_t>(100, 1)));
    p.viewer->cc.credit = 100000;
    p.viewer->send_pending();
    ASSERT_EQ(p.viewer->outstanding.size(), 3u);
    ASSERT_TRUE(p.viewer->queue_message(0, std::vector<uint8_t>(10, 0)));
    p.viewer_sink.out.clear();
    p.clock += 60000;  // past the first time-out of 50 ms
    p.viewer->cc.credit = 100000;
    p.viewer->send_pending();
    EXPECT_EQ(p.viewer->cc.consecutive_timeouts, 1);
    std::vector<PieceSeen> seen;
    for (const auto& plain : plaintexts(p))
        for (const PieceSeen& s : pieces_of(plain)) seen.push_back(s);
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen[0].lane, 1);
    EXPECT_EQ(seen[1].lane, 3);
    EXPECT_EQ(seen[1].offset, 0u);
    EXPECT_LT(seen[1].offset, seen[2].offset);
    EXPECT_EQ(seen.back().lane, 0);  // new data last
}

TEST(Lanes, UnreliableChannelsKeepOnlyTheNewest) {
    Pair p;
    connected(p);
    p.viewer->queue_unreliable(1, std::vector<uint8_t>{1});
    p.viewer->queue_unreliable(1, std::vector<uint8_t>{2});
    p.viewer->queue_unreliable(2, std::vector<uint8_t>(1001, 0));  // too long: dropped
    p.turn();
    ASSERT_EQ(p.machine->received.size(), 1u);
    EXPECT_TRUE(p.machine->received[0].unreliable);
    EXPECT_EQ(p.machine->received[0].channel, 1);
    EXPECT_EQ(p.machine->received[0].bytes, std::vector<uint8_t>{2});

    // An older sequence number arriving late is dropped.
    p.viewer->queue_unreliable(1, std::vector<uint8_t>{3});
    p.viewer->queue_unreliable(1, std::vector<uint8_t>{4});
    p.viewer->send_pending();
    p.pump();
    p.viewer->unreliable_pending[1] = {3, {3}};
    p.viewer->send_pending();
    p.pump();
    ASSERT_EQ(p.machine->received.size(), 2u);
    EXPECT_EQ(p.machine->received[1].bytes, std::vector<uint8_t>{4});
}

TEST(Lanes, BeforeAdmissionOnlySmallControlMessages) {
    struct Case {
        const char* what;
        uint8_t lane;
        size_t size;
        bool ends;
    } cases[] = {
        {"lane 0, 8192 bytes", 0, 8192, false},
        {"lane 0, 8193 bytes", 0, 8193, true},
        {"lane 1", 1, 10, true},
    };
    for (const Case& c : cases) {
        Pair p;
        ASSERT_TRUE(p.connect());
        ASSERT_TRUE(p.viewer->queue_message(c.lane, std::vector<uint8_t>(c.size, 1)));
        p.run_until([&] { return p.machine->has_ended || !p.machine->received.empty(); });
        EXPECT_EQ(p.machine->has_ended.load(), c.ends) << c.what;
        if (c.ends) {
            EXPECT_EQ(p.machine->reason, "Protocol error") << c.what;
        }
    }
}

TEST(Lanes, ReassemblyRefusesContradictionsAndTooMuchAtOnce) {
    struct Case {
        const char* what;
        uint32_t message, offset, total, length;
        const char* reason;
    } cases[] = {
        {"offset past the end", 0, 11, 10, 0, "Protocol error"},
        {"piece past the end", 0, 5, 10, 6, "Protocol error"},
        {"too far ahead", 100001, 0, 10, 1, "Protocol error"},
        {"larger than a message", 0, 0, 67108865, 1, "Protocol error"},
    };
    for (const Case& c : cases) {
        Pair p;
        p.machine->admitted = true;
        std::vector<uint8_t> b(c.length, 1);
        p.machine->on_fragment(3, c.message, c.offset, c.total, b);
        EXPECT_EQ(p.machine->reason, c.reason) << c.what;
    }
    Pair p;
    p.machine->admitted = true;
    p.machine->on_fragment(3, 0, 0, 10, std::vector<uint8_t>(4, 1));
    p.machine->on_fragment(3, 0, 4, 11, std::vector<uint8_t>(4, 1));
    EXPECT_EQ(p.machine->reason, "Protocol error");  // another total for the same message

    Pair q;
    q.machine->admitted = true;
    q.machine->on_fragment(3, 0, 0, 67108864, std::vector<uint8_t>(1, 1));
    EXPECT_FALSE(q.machine->has_ended);
    q.machine->on_fragment(2, 0, 0, 67108864, std::vector<uint8_t>(1, 1));
    EXPECT_EQ(q.machine->reason, "too much data at once");

    // Pieces out of order and overlapping still make one message, once.
    Pair r;
    r.machine->admitted = true;
    std::vector<uint8_t> msg(100);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i);
    auto part = [&](uint32_t o, uint32_t n) { r.machine->on_fragment(2, 0, o, 100, std::span(msg).subspan(o, n)); };
    part(60, 40);
    part(0, 30);
    part(20, 45);
    part(20, 45);
    ASSERT_EQ(r.machine->received.size(), 1u);
    EXPECT_EQ(r.machine->received[0].bytes, msg);
    EXPECT_EQ(r.machine->partial_total, 0u);
}

TEST(Lanes, TheLargestMessageArrivesWholeUnderLoss) {
    Pair p;
    connected(p);
    std::vector<uint8_t> big(67108864);
    uint32_t x = 1;
    for (auto& b : big) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    EXPECT_FALSE(p.viewer->queue_message(3, std::vector<uint8_t>(67108865)));
    ASSERT_TRUE(p.viewer->queue_message(3, big));
    // One datagram in 33 lost, either way.
    int n = 0;
    p.keep = [&](bool, const Sent&) { return ++n % 33 != 0; };
    ASSERT_TRUE(p.run_until([&] { return !p.machine->received.empty() || p.machine->has_ended; }, 250, 400000));
    ASSERT_FALSE(p.machine->has_ended);
    EXPECT_EQ(ovex::crypto::sha256(p.machine->received[0].bytes), ovex::crypto::sha256(big));
    EXPECT_EQ(p.viewer->lanes[3].backlog, 0u);
}

TEST(Lanes, AnIgnoredAcknowledgementStillLetsTheNextFramesThrough) {
    Pair p;
    connected(p);
    std::vector<uint8_t> plain;
    ByteWriter w(plain);
    w.put_u8(1);
    w.put_u64(1u << 30);  // a number never sent
    w.put_u32(0);
    w.put_u8(2);
    for (int i = 0; i < 4; ++i) w.put_u32(7);  // ranges that would parse as other frames
    w.put_u8(5);  // then an unreliable message
    w.put_u8(4);
    w.put_u32(1);
    w.put_u16(1);
    w.put_u8(42);
    p.machine->on_message(plain, 900, 0);
    ASSERT_EQ(p.machine->received.size(), 1u);
    EXPECT_EQ(p.machine->received[0].channel, 4);
    EXPECT_EQ(p.machine->largest_acked, 0u);
}
