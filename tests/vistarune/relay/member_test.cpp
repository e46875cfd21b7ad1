// The relay's client side. Lookups touch nothing but loopback; everything
// that opens a session's socket (it asks the router for a mapping) runs
// only inside the network bed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "bed_util.h"
#include "hal/thread.h"
#include "relay_test_util.h"
#include "scripted_relay.h"
#include "vistarune/relay/member.h"
#include "vistarune/relay/relay_server.h"
#include "vistarune/relay/relay_wire.h"
#include "vistarune/session/identity.h"
#include "vistarune/session/session.h"

using namespace ovex;
using namespace ovex::vistarune;
using relay_test::bytes;
using relay_test::kKey;
using relay_test::ScriptedRelay;

namespace {

template <class F>
bool within(int ms, F&& condition) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (condition()) return true;
        hal::sleep_ms(20);
    }
    return condition();
}

// Reads frames until the client goes or the relay stops; answers none.
void keep_silent(hal::Connection& conn, const ScriptedRelay& relay, std::vector<uint64_t>* keepalives = nullptr,
                 std::mutex* m = nullptr) {
    uint8_t type;
    std::vector<uint8_t> payload;
    while (!relay.stopping() && conn.is_open()) {
        if (relay_read_frame(conn, type, payload, 100) && keepalives && type == 'P') {
            std::lock_guard<std::mutex> g(*m);
            keepalives->push_back(monotonic_us());
        }
    }
}

}  // namespace

TEST(RelayLookup, AnswersOnePerQuestionInOrder) {
    RelayServer server(kKey, true);
    ASSERT_EQ(server.start(0).kind, error_kind::ok);
    const RelayAt at = relay_test::loopback_relay(server.port());
    auto none = relay_lookup(at, {});
    ASSERT_TRUE(none.ok) << none.error.message;
    EXPECT_TRUE(none.value().empty());

    const Identity m = Identity::generate();
    const std::string id = machine_id(m.public_key);
    uint8_t type;
    std::vector<uint8_t> answer;
    auto reg = relay_dial(at, 'H', std::vector<uint8_t>(m.public_key.begin(), m.public_key.end()), &m, type, answer);
    ASSERT_TRUE(reg.ok);
    std::vector<std::string> asked(101, "nothing");
    asked[0] = id;
    asked[1] = machine_number(id);
    asked[99] = id;
    asked[100] = id;  // the 101st is not asked
    auto got = relay_lookup(at, asked);
    ASSERT_TRUE(got.ok) << got.error.message;
    ASSERT_EQ(got.value().size(), 100u);
    EXPECT_EQ(got.value()[0], id);
    EXPECT_EQ(got.value()[1], id);
    EXPECT_EQ(got.value()[2], "");
    EXPECT_EQ(got.value()[99], id);
}

TEST(RelayLookup, CutsLongTextsAndChecksTheAnswer) {
    std::vector<uint8_t> seen;
    std::string reply = "count";
    ScriptedRelay relay([&](hal::Connection& conn, const ScriptedRelay::First& f) {
        seen.assign(f.payload.begin() + 32, f.payload.end());
        if (reply == "type") {
            relay_send_frame(conn, 'K', {});
        } else {
            std::vector<uint8_t> a;
            ByteWriter w(a);
            w.put_u8(2);
            w.put_string("");  // one answer for two questions
            relay_send_frame(conn, 'Q', a);
        }
    });
    const RelayAt at = relay_test::loopback_relay(relay.port());
    auto miscounted = relay_lookup(at, {std::string(60, 'x'), "1234567890"});
    EXPECT_EQ(miscounted.error.kind, error_kind::io_error);
    EXPECT_EQ(miscounted.error.message, "Connection lost");
    ByteReader r(seen);
    EXPECT_EQ(r.get_u8(), 2);
    EXPECT_EQ(r.get_string(), std::string(40, 'x'));
    EXPECT_EQ(r.get_string(), "1234567890");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);

    reply = "type";
    auto old = relay_lookup(at, {"1234567890"});
    EXPECT_EQ(old.error.message, "Relay needs updating");
}

TEST(RelayMemberBed, BacksOffAfterRefusalsAndNoticesASilentRelay) {
    REQUIRE_BED();
    // Two members at once, so the two long waits overlap.
    ScriptedRelay refusing([](hal::Connection& conn, const ScriptedRelay::First&) {
        relay_send_frame(conn, 'E', bytes("Wrong relay key"));
    });
    std::mutex m;
    std::vector<uint64_t> keepalives;
    ScriptedRelay* silent_ptr = nullptr;
    ScriptedRelay silent([&](hal::Connection& conn, const ScriptedRelay::First&) {
        relay_send_frame(conn, 'K', {});
        keep_silent(conn, *silent_ptr, &keepalives, &m);
    });
    silent_ptr = &silent;

    auto nothing = [](SessionSetup) {};
    const uint64_t t0 = monotonic_us();
    RelayMember refused(relay_test::loopback_relay(refusing.port()), Identity::generate(), nothing);
    RelayMember ignored(relay_test::loopback_relay(silent.port()), Identity::generate(), nothing);
    ASSERT_TRUE(within(2000, [&] { return ignored.connected(); }));
    EXPECT_EQ(ignored.trouble(), "");
    ASSERT_TRUE(within(2000, [&] { return refused.trouble() == "Wrong relay key"; })) << refused.trouble();
    EXPECT_FALSE(refused.connected());

    // The silent registration: keepalives at 15 and 30 s, given up after 40 s
    // without a byte, dialled again a second later.
    ASSERT_TRUE(within(45000, [&] { return !ignored.connected(); }));
    const double lost_after = (monotonic_us() - t0) / 1e6;
    EXPECT_EQ(ignored.trouble(), "Connection lost");
    EXPECT_NEAR(lost_after, 40.5, 1.0);
    {
        std::lock_guard<std::mutex> g(m);
        ASSERT_EQ(keepalives.size(), 2u);
        EXPECT_NEAR((keepalives[0] - t0) / 1e6, 15.2, 0.7);
        EXPECT_NEAR((keepalives[1] - t0) / 1e6, 30.2, 0.7);
    }
    ASSERT_TRUE(within(3000, [&] { return silent.firsts().size() == 2; }));
    EXPECT_NEAR((silent.firsts()[1].at_us - t0) / 1e6, lost_after + 1.0, 0.6);

    // The refusals: 1, 2, 4, 8, 16 and 30 s apart.
    ASSERT_TRUE(within(45000, [&] { return refusing.firsts().size() >= 7; })) << refusing.firsts().size();
    const auto dials = refusing.firsts();
    const double expected[] = {1, 2, 4, 8, 16, 30};
    // Never early; a busy machine may dial late, as each gap holds a dial
    // and its refusal too (up to 3 s, still short of the next step's length).
    for (int i = 0; i < 6; ++i) {
        const double gap = (dials[i + 1].at_us - dials[i].at_us) / 1e6;
        EXPECT_GE(gap, expected[i] - 0.4) << i;
        EXPECT_LE(gap, expected[i] + std::max(1.5, std::min(3.0, expected[i] / 2))) << i;
    }
    EXPECT_EQ(refused.trouble(), "Wrong relay key");
}

TEST(RelayMemberBed, AnswersRequestsOfATagOrMore) {
    REQUIRE_BED();
    std::vector<uint8_t> reply;
    std::atomic<bool> replied{false};
    ScriptedRelay* self = nullptr;
    ScriptedRelay relay([&](hal::Connection& conn, const ScriptedRelay::First&) {
        relay_send_frame(conn, 'K', {});
        relay_send_frame(conn, 'I', bytes("1234567"));   // too short for a tag: ignored
        relay_send_frame(conn, 'I', bytes("TAG-0008"));  // a tag and no address list
        uint8_t type;
        std::vector<uint8_t> payload;
        while (!self->stopping() && conn.is_open()) {
            if (!relay_read_frame(conn, type, payload, 100)) continue;
            if (type == 'A') {
                reply = payload;
                replied = true;
            }
        }
    });
    self = &relay;
    std::mutex m;
    std::vector<SessionSetup> setups;
    const Identity me = Identity::generate();
    RelayMember member(relay_test::loopback_relay(relay.port()), me, [&](SessionSetup s) {
        std::lock_guard<std::mutex> g(m);
        setups.push_back(std::move(s));
    });
    // The reflection (1.2 s unanswered) and the router (0.3 s) come first.
    ASSERT_TRUE(within(5000, [&] { return replied.load(); }));
    ASSERT_TRUE(within(1000, [&] {
        std::lock_guard<std::mutex> g(m);
        return !setups.empty();
    }));
    hal::sleep_ms(300);
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(setups.size(), 1u);
    const SessionSetup& s = setups[0];
    EXPECT_FALSE(s.viewer);
    EXPECT_EQ(std::string(s.session_id.begin(), s.session_id.end()), "TAG-0008");
    EXPECT_TRUE(s.peer_addresses.empty());
    EXPECT_EQ(s.relay_udp.port, 0);  // the relay did not answer over UDP
    EXPECT_EQ(s.identity.public_key, me.public_key);
    EXPECT_TRUE(bool(s.relay_pipe));
    ASSERT_TRUE(s.udp);
    // The "A" carries the tag and the socket's own addresses.
    ASSERT_GE(reply.size(), 9u);
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + 8), "TAG-0008");
    ByteReader r{std::span<const uint8_t>(reply).subspan(8)};
    const auto told = read_address_list(r);
    EXPECT_TRUE(r.ok());
    const uint8_t hosta[4] = {10, 1, 0, 2};
    EXPECT_NE(std::find(told.begin(), told.end(), UdpAddress::from_ipv4(hosta, s.udp->port())), told.end());
}

TEST(RelayMemberBed, ShortIdFailsBeforeAnyTraffic) {
    REQUIRE_BED();
    ScriptedRelay relay([](hal::Connection&, const ScriptedRelay::First&) {});
    auto got = connect_via_relay(relay_test::loopback_relay(relay.port()), Identity::generate(), std::string(19, 'a'));
    ASSERT_FALSE(got.ok);
    EXPECT_EQ(got.error.kind, error_kind::invalid);
    EXPECT_EQ(got.error.message, "that is not a machine id");
    hal::sleep_ms(200);
    EXPECT_EQ(relay.connections(), 0);
}

TEST(RelayMemberBed, ViewerAndMachineMeetThroughTheRelay) {
    REQUIRE_BED();
    RelayServer server(kKey, true);
    ASSERT_EQ(server.start(0).kind, error_kind::ok);
    // The relay at this machine's own address: what it reflects is a local
    // address already, and must not be listed twice.
    RelayAt at = relay_test::loopback_relay(server.port());
    at.host = "10.1.0.2";
    const Identity machine = Identity::generate(), viewer = Identity::generate();
    std::mutex m;
    std::vector<SessionSetup> setups;
    RelayMember member(at, machine, [&](SessionSetup s) {
        std::lock_guard<std::mutex> g(m);
        setups.push_back(std::move(s));
    });
    ASSERT_TRUE(within(3000, [&] { return member.connected(); })) << member.trouble();

    auto offline = connect_via_relay(at, viewer, machine_id(Identity::generate().public_key));
    EXPECT_EQ(offline.error.kind, error_kind::denied);
    EXPECT_EQ(offline.error.message, "Computer is offline");

    auto v = connect_via_relay(at, viewer, machine_id(machine.public_key));
    ASSERT_TRUE(v.ok) << v.error.message;
    ASSERT_TRUE(within(3000, [&] {
        std::lock_guard<std::mutex> g(m);
        return setups.size() == 1;
    }));
    SessionSetup ms;
    {
        std::lock_guard<std::mutex> g(m);
        ms = std::move(setups[0]);
    }
    EXPECT_TRUE(v.value().viewer);
    EXPECT_EQ(v.value().peer_id, machine_id(machine.public_key));
    EXPECT_EQ(v.value().session_id, ms.session_id);
    EXPECT_EQ(v.value().relay_udp.port, server.port());
    EXPECT_EQ(ms.relay_udp.port, server.port());
    // Each side was told the other's candidates, none twice.
    for (const SessionSetup* s : {&v.value(), &ms}) {
        auto list = s->peer_addresses;
        EXPECT_FALSE(list.empty());
        std::sort(list.begin(), list.end(), [](const UdpAddress& a, const UdpAddress& b) {
            return std::memcmp(&a, &b, sizeof a) < 0;
        });
        EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
    }
    const uint8_t hosta[4] = {10, 1, 0, 2};
    const auto& told = v.value().peer_addresses;
    EXPECT_NE(std::find(told.begin(), told.end(), UdpAddress::from_ipv4(hosta, ms.udp->port())), told.end());
    const auto tag = ms.session_id;

    // The two setups make a working session.
    Session machine_end(std::move(ms));
    Session viewer_end(std::move(v.value()));
    ASSERT_TRUE(viewer_end.send(0, bytes("hello through the relay's introduction")));
    SessionMessage got;
    ASSERT_TRUE(machine_end.receive(5000, got));
    EXPECT_EQ(relay_test::text(got.bytes), "hello through the relay's introduction");

    // A pipe for a tag the relay does not know makes nothing.
    EXPECT_EQ(pipe_to(at, {9, 9, 9, 9, 9, 9, 9, 9}, true)(), nullptr);
    // One for the live session joins it.
    EXPECT_NE(pipe_to(at, tag, false)(), nullptr);
}
