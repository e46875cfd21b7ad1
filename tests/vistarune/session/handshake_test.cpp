#include <gtest/gtest.h>

#include "session_fixture.h"

using namespace session_test;

namespace {
const Sent* first_of_kind(const std::deque<Sent>& q, uint8_t kind) {
    for (const Sent& s : q) {
        const size_t at = s.bytes.size() >= 20 && s.bytes[0] == 0xA2 ? 10 : 0;  // the relay's wrapper
        if (s.bytes.size() >= at + 10 && s.bytes[at + 9] == kind) return &s;
    }
    return nullptr;
}
}  // namespace

TEST(Handshake, ConnectsBothEndsWithDatagramsOfTheirSizes) {
    Pair p;
    p.viewer->turn();
    const Sent* hello = first_of_kind(p.viewer_sink.out, 1);
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(hello->bytes.size(), 1100u);
    EXPECT_EQ(hello->to, p.machine_at);
    p.deliver(true, *hello);
    const Sent* answer = first_of_kind(p.machine_sink.out, 2);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->bytes.size(), 138u);
    EXPECT_EQ(answer->to, p.viewer_at);
    p.viewer_sink.out.clear();
    ASSERT_TRUE(p.connect());
    EXPECT_EQ(p.viewer->hs_hash, p.machine->hs_hash);

    size_t largest = 0;
    p.keep = [&](bool, const Sent& s) {
        if (s.bytes[9] == 3) largest = std::max(largest, s.bytes.size());
        return true;
    };
    std::vector<uint8_t> big(5000, 0x5A);
    ASSERT_TRUE(p.viewer->queue_message(0, big));
    ASSERT_TRUE(p.machine->queue_message(0, std::vector<uint8_t>{}));
    SessionMessage at_machine, at_viewer;
    ASSERT_TRUE(p.run_until([&] { return !p.machine->received.empty() && !p.viewer->received.empty(); }));
    p.machine->take_message(at_machine);
    p.viewer->take_message(at_viewer);
    EXPECT_EQ(at_machine.bytes, big);
    EXPECT_EQ(at_viewer.bytes, std::vector<uint8_t>{0});  // an empty message arrives as one zero byte
    EXPECT_LE(largest, 1190u);
    EXPECT_GT(largest, 1100u);
}

TEST(Handshake, HelloRules) {
    Pair p;
    std::vector<uint8_t> hello = p.viewer->hello_datagram();
    struct Case {
        size_t size;
        bool answered;
    } cases[] = {{999, false}, {1000, true}, {1100, true}};
    for (const Case& c : cases) {
        Pair q;
        std::vector<uint8_t> h = q.viewer->hello_datagram();
        h.resize(c.size);
        q.machine->on_datagram(h, {path_kind::direct, q.viewer_at});
        EXPECT_EQ(first_of_kind(q.machine_sink.out, 2) != nullptr, c.answered) << c.size;
    }
    // The same key twice: the same answer; another key: new keys.
    p.machine->on_datagram(hello, {path_kind::direct, p.viewer_at});
    p.machine->on_datagram(hello, {path_kind::direct, p.viewer_at});
    ASSERT_EQ(p.machine_sink.out.size(), 2u);
    EXPECT_EQ(p.machine_sink.out[0].bytes, p.machine_sink.out[1].bytes);
    const auto first_keys = p.machine->send_key;
    std::vector<uint8_t> other = hello;
    other[10] ^= 0x40;
    p.machine->on_datagram(other, {path_kind::direct, p.viewer_at});
    ASSERT_EQ(p.machine_sink.out.size(), 3u);
    EXPECT_NE(p.machine_sink.out[2].bytes, p.machine_sink.out[0].bytes);
    EXPECT_NE(p.machine->send_key, first_keys);
}

TEST(Handshake, TheViewerTakesOnlyTheMachineItAskedFor) {
    Pair p;
    std::vector<uint8_t> hello = p.viewer->hello_datagram();
    p.machine->on_datagram(hello, {path_kind::direct, p.viewer_at});
    const std::vector<uint8_t> answer = p.machine_sink.out.back().bytes;

    // Another machine's identity, correctly signed by it, is ignored.
    Pair impostor;
    impostor.machine->setup.session_id = p.viewer->setup.session_id;
    impostor.machine->on_datagram(hello, {path_kind::direct, p.viewer_at});
    p.viewer->on_datagram(impostor.machine_sink.out.back().bytes, {path_kind::direct, p.machine_at});
    EXPECT_FALSE(p.viewer->is_connected);
    EXPECT_FALSE(p.viewer->keys_ready);

    // A bad signature leaves it without keys; the genuine answer still connects.
    std::vector<uint8_t> forged = answer;
    forged[100] ^= 1;
    p.viewer->on_datagram(forged, {path_kind::direct, p.machine_at});
    EXPECT_FALSE(p.viewer->is_connected);
    EXPECT_FALSE(p.viewer->keys_ready);
    std::vector<uint8_t> short_answer(answer.begin(), answer.end() - 1);
    p.viewer->on_datagram(short_answer, {path_kind::direct, p.machine_at});
    EXPECT_FALSE(p.viewer->keys_ready);
    p.viewer->on_datagram(answer, {path_kind::direct, p.machine_at});
    EXPECT_TRUE(p.viewer->is_connected);
    EXPECT_EQ(p.viewer->current, 0);
}

TEST(Handshake, SealedNumbersStartAtOneInSixBytes) {
    Pair p;
    ASSERT_TRUE(p.connect());
    p.viewer_sink.out.clear();
    const uint8_t keepalive[1] = {7};
    p.viewer->next_number = 0x0000A1B2C3D4E5F6ull;
    p.viewer->send_packet(p.viewer->ref_for_test(0), keepalive);
    const auto& d = p.viewer_sink.out.back().bytes;
    const uint8_t want[6] = {0xF6, 0xE5, 0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_TRUE(std::equal(want, want + 6, d.begin() + 10));

    Pair fresh;
    fresh.viewer->turn();
    fresh.pump();  // hello, answer: the viewer's first sealed datagram follows
    fresh.viewer->turn();
    const Sent* sealed = first_of_kind(fresh.viewer_sink.out, 3);
    ASSERT_NE(sealed, nullptr);
    EXPECT_EQ(sealed->bytes[10], 1);
    for (int i = 11; i < 16; ++i) EXPECT_EQ(sealed->bytes[static_cast<size_t>(i)], 0);
}

TEST(Replay, EachSealedDatagramIsHandledOnceEvenAfterRangesMerge) {
    Pair p;
    ASSERT_TRUE(p.connect());
    p.viewer_sink.out.clear();
    std::vector<std::vector<uint8_t>> sent(200);
    const uint8_t keepalive[1] = {7};
    const uint64_t base = p.viewer->next_number;
    for (uint64_t i = 0; i < 140; ++i) {
        p.viewer->send_packet(p.viewer->ref_for_test(0), keepalive);
        sent[i] = p.viewer_sink.out.back().bytes;
    }
    auto give = [&](uint64_t i) { p.machine->on_datagram(sent[i], {path_kind::direct, p.viewer_at}); };
    auto handled = [&](uint64_t i) {
        const uint64_t before = p.machine->last_heard;
        p.clock += 10;
        give(i);
        return p.machine->last_heard != before;
    };
    EXPECT_TRUE(handled(0));
    EXPECT_FALSE(handled(0));  // the same datagram twice

    // Every other number: more ranges than are kept, so the oldest are forgotten.
    for (uint64_t i = 2; i < 140; i += 2) give(i);
    EXPECT_EQ(p.machine->ranges.size(), 64u);
    const uint64_t oldest_low = p.machine->ranges.back().second;
    EXPECT_FALSE(handled(0));
    EXPECT_TRUE(handled(oldest_low + 1 - base));  // a gap newer than the oldest range

    // Two ranges merge: fewer than 64 are held, yet a forgotten number stays refused.
    EXPECT_LT(p.machine->ranges.size(), 64u);
    EXPECT_FALSE(handled(0));
    EXPECT_FALSE(handled(2));
    EXPECT_FALSE(handled(1));  // never received, but older than what was forgotten
}

TEST(Datagrams, ForeignAndMalformedOnesAreDropped) {
    Pair p(0, true);
    std::vector<uint8_t> hello = p.viewer->hello_datagram();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        PathRef from;
        bool answered;
    };
    std::vector<uint8_t> other_id = hello;
    other_id[3] ^= 1;
    std::vector<uint8_t> wrong_lead = hello;
    wrong_lead[0] = 0xA3;
    std::vector<uint8_t> wrapped = {0xA2, 1, 2, 3, 4, 5, 6, 7, 8, 1};
    wrapped.insert(wrapped.end(), hello.begin(), hello.end());
    std::vector<Case> cases = {
        {"plain", hello, {path_kind::direct, p.viewer_at}, true},
        {"other session", other_id, {path_kind::direct, p.viewer_at}, false},
        {"wrong lead byte", wrong_lead, {path_kind::direct, p.viewer_at}, false},
        {"short", std::vector<uint8_t>(hello.begin(), hello.begin() + 9), {path_kind::direct, p.viewer_at}, false},
        {"wrapped from the relay", wrapped, {path_kind::direct, p.relay_at}, true},
        {"wrapped from elsewhere", wrapped, {path_kind::direct, p.viewer_at}, false},
    };
    for (const Case& c : cases) {
        Pair q(0, true);
        q.machine->on_datagram(c.bytes, c.from);
        EXPECT_EQ(first_of_kind(q.machine_sink.out, 2) != nullptr, c.answered) << c.what;
        if (c.answered && c.from.address == q.relay_at) {
            // Answered the way it came: wrapped, to the relay.
            EXPECT_EQ(q.machine_sink.out.back().kind, path_kind::relay_udp);
            EXPECT_EQ(q.machine_sink.out.back().bytes[0], 0xA2);
            EXPECT_EQ(q.machine_sink.out.back().bytes[9], 0);  // from the machine
        }
    }
    // A path restriction drops what arrives on other kinds.
    Pair only_tcp(3);
    only_tcp.machine->on_datagram(hello, {path_kind::direct, only_tcp.viewer_at});
    EXPECT_TRUE(only_tcp.machine_sink.out.empty());
    only_tcp.machine->on_datagram(hello, {path_kind::relay_tcp, {}});
    EXPECT_EQ(only_tcp.machine_sink.out.size(), 1u);
}
