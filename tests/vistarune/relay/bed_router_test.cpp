// Router port mapping and the nearby-relay search, inside the network bed:
// this process runs in hosta (10.1.0.2) behind nata (10.1.0.1, public
// 192.0.2.20).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "bed_util.h"
#include "hal/connection.h"
#include "hal/gateway.h"
#include "hal/thread.h"
#include "relay_test_util.h"
#include "vistarune/relay/natpmp.h"
#include "vistarune/relay/nearby.h"
#include "vistarune/relay/relay_server.h"
#include "vistarune/relay/relay_wire.h"
#include "vistarune/session/udp.h"

using namespace ovex;
using namespace ovex::vistarune;
using relay_bed::Background;
using relay_bed::in;

namespace {

const char* kPublic = "192.0.2.20";

std::string router(const std::string& mode) {
    return in("nata") + "/usr/bin/python3 " + relay_bed::test_dir() + "fake_router.py " + mode + " 10.1.0.1 " +
           kPublic;
}

int count_of(const std::string& log, const std::string& line) {
    int n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
}

}  // namespace

// Not a test of its own: the bed tests start it in another namespace to
// serve a relay there for a while.
TEST(RelayBedHelper, ServeRelay) {
    const char* setting = std::getenv("VELTH_RELAY_SERVE");
    if (!setting) GTEST_SKIP() << "a helper that the bed tests start in another host";
    std::istringstream words(setting);
    int port = 0, seconds = 0;
    words >> port >> seconds;
    std::string key;
    std::getline(words >> std::ws, key);
    RelayServer relay(key, false);
    auto r = relay.start(uint16_t(port));
    ASSERT_EQ(r.kind, error_kind::ok) << r.message;
    std::printf("serving on %d\n", relay.port());
    std::fflush(stdout);
    // The bed tests read the relay's counts from these lines.
    for (int waited = 0; waited < seconds * 1000; waited += 250) {
        const auto c = relay.counts();
        std::printf("counts %llu %llu %llu\n", (unsigned long long)c.machines, (unsigned long long)c.sessions,
                    (unsigned long long)c.relayed);
        std::fflush(stdout);
        hal::sleep_ms(250);
    }
}

TEST(RelayBed, GatewayIsTheRoutersLanAddress) {
    REQUIRE_BED();
    uint8_t gw[4];
    ASSERT_TRUE(hal::default_gateway(gw));
    EXPECT_EQ(UdpAddress::from_ipv4(gw, 0).to_text(), "10.1.0.1:0");
}

TEST(RelayBed, RouterAnswersBecomeTheirErrors) {
    REQUIRE_BED();
    {
        Background r(router("refuse"));
        ASSERT_TRUE(r.wait_for("ready"));
        auto got = open_port(7101, 60);
        ASSERT_FALSE(got.ok);
        EXPECT_EQ(got.error.kind, error_kind::denied);
        EXPECT_EQ(got.error.message, "the router refused (2)");
        // TCP failed, so UDP was never asked for.
        EXPECT_EQ(count_of(r.log(), "map tcp 7101 60"), 1) << r.log();
        EXPECT_EQ(count_of(r.log(), "map udp"), 0) << r.log();
    }
    {
        Background r(router("moved"));
        ASSERT_TRUE(r.wait_for("ready"));
        auto tcp = open_port(7102, 60);
        ASSERT_FALSE(tcp.ok);
        EXPECT_EQ(tcp.error.message, "the router gave another port: that one is taken");
        EXPECT_EQ(count_of(r.log(), "map udp"), 0) << r.log();
        UdpAddress external;
        auto udp = natpmp_map_port(kMapUdp, 7102, 60, 2, external);
        EXPECT_EQ(udp.kind, error_kind::ok) << udp.message;
        EXPECT_EQ(external.to_text(), std::string(kPublic) + ":7103");
    }
    {
        Background r(router("noaddress"));
        ASSERT_TRUE(r.wait_for("ready"));
        UdpAddress external;
        auto got = natpmp_map_port(kMapUdp, 7104, 60, 2, external);
        EXPECT_EQ(got.kind, error_kind::io_error);
        EXPECT_EQ(got.message, "the router does not tell its address");
        EXPECT_EQ(count_of(r.log(), "address"), 2) << r.log();  // two tries
    }
    {
        Background r(router("ok"));
        ASSERT_TRUE(r.wait_for("ready"));
        auto got = open_port(7105, 60);
        ASSERT_TRUE(got.ok) << got.error.message;
        EXPECT_EQ(got.value(), kPublic);
        EXPECT_EQ(count_of(r.log(), "map tcp 7105 60"), 1);
        EXPECT_EQ(count_of(r.log(), "map udp 7105 60"), 1);
    }
}

TEST(RelayBed, SilentRouterAndNoRoute) {
    REQUIRE_BED();
    const uint64_t t0 = monotonic_us();
    UdpAddress external;
    auto silent = natpmp_map_port(kMapTcp, 7106, 60, 4, external);
    const uint64_t waited = monotonic_us() - t0;
    EXPECT_EQ(silent.kind, error_kind::io_error);
    EXPECT_EQ(silent.message, "the router does not open ports when asked");
    EXPECT_GE(waited, 1400000u);  // 100 + 200 + 400 + 800 ms
    EXPECT_LT(waited, 2500000u);

    ASSERT_EQ(velth_test::run_shell("ip route del default").status, 0);
    const uint64_t t1 = monotonic_us();
    auto none = natpmp_map_port(kMapTcp, 7106, 60, 4, external);
    const uint64_t quick = monotonic_us() - t1;
    velth_test::run_shell("ip route add default via 10.1.0.1");
    EXPECT_EQ(none.kind, error_kind::not_found);
    EXPECT_EQ(none.message, "this machine's router is not known");
    EXPECT_LT(quick, 50000u);  // no exchange was tried
}

TEST(RelayBed, OpenPortAgreesWithNatpmpcOracle) {
    REQUIRE_BED();
    VELTH_REQUIRE_ORACLE("command -v natpmpc");
    Background r(router("dnat"));
    ASSERT_TRUE(r.wait_for("ready"));
    auto oracle = velth_test::run_shell("natpmpc -g 10.1.0.1");
    EXPECT_NE(oracle.out.find(std::string("Public IP address : ") + kPublic), std::string::npos) << oracle.out;
    auto got = open_port(7107, 120);
    ASSERT_TRUE(got.ok) << got.error.message;
    EXPECT_EQ(got.value(), kPublic);
    // The router forwards its public port here now, for both protocols.
    auto rules = velth_test::run_shell(in("nata") + "nft list chain ip nat pre");
    EXPECT_NE(rules.out.find("tcp dport 7107 dnat to 10.1.0.2:7107"), std::string::npos) << rules.out;
    EXPECT_NE(rules.out.find("udp dport 7107 dnat to 10.1.0.2:7107"), std::string::npos) << rules.out;
    velth_test::run_shell(in("nata") + "nft delete chain ip nat pre");
}

namespace {

RelayAt relay_at(const std::string& host, uint16_t port, const std::string& key = relay_test::kKey) {
    RelayAt at;
    at.host = host;
    at.port = port;
    at.key = key;
    return at;
}

}  // namespace

TEST(RelayBed, NearbyRelayAnswersTheBroadcastOracle) {
    REQUIRE_BED();
    VELTH_REQUIRE_ORACLE("command -v tshark");
    const uint16_t port = 7201;
    Background relay(relay_bed::relay_command("nata", port, relay_test::kKey, 20));
    ASSERT_TRUE(relay.wait_for("serving")) << relay.log();
    // The payload field, not the data dissector's: a probe's random bytes are
    // now and then claimed by one of tshark's guessing dissectors, which
    // leaves the data field empty.
    Background capture("tshark -l -i eth0 -c 2 -a duration:8 -f 'udp port " + std::to_string(port) +
                       "' -T fields -e udp.length -e udp.payload");
    // tshark takes a while to start listening, longer on a busy machine:
    // a probe sent before it says so would go unseen.
    ASSERT_TRUE(capture.wait_for("Capture started", 30000)) << capture.log();

    const uint64_t t0 = monotonic_us();
    RelayAt found = nearby_relay(relay_at(kPublic, port), 0);
    EXPECT_EQ(found.host, "10.1.0.1");
    EXPECT_EQ(found.port, port);
    EXPECT_LT(monotonic_us() - t0, 200000u);  // the broadcast's answer, no sweep
    // A dial uses the local address.
    auto conn = relay_connect(relay_at(kPublic, port), 2000);
    ASSERT_TRUE(conn.ok) << conn.error.message;
    EXPECT_EQ(conn.value()->description(), "10.1.0.1:" + std::to_string(port));

    ASSERT_TRUE(capture.wait_for("\n49\t", 8000)) << capture.log();
    const std::string seen = capture.log();
    // 8 bytes of UDP header around the 64-byte probe and the 41-byte answer.
    EXPECT_NE(seen.find("72\ta7"), std::string::npos) << seen;
    EXPECT_NE(seen.find("49\ta8"), std::string::npos) << seen;
}

TEST(RelayBed, RelayOfAnotherKeyIsNotUsed) {
    REQUIRE_BED();
    const uint16_t port = 7202;
    Background relay(relay_bed::relay_command("nata", port, "the key of some other relay", 20));
    ASSERT_TRUE(relay.wait_for("serving")) << relay.log();
    Background r(router("ok"));
    ASSERT_TRUE(r.wait_for("ready"));
    // Its router's address is the relay's, so the sweep runs too, in vain.
    RelayAt found = nearby_relay(relay_at(kPublic, port), 0);
    EXPECT_EQ(found.host, kPublic);
    EXPECT_EQ(count_of(r.log(), "address"), 1) << r.log();
    // Cached: a second use within 60 s sends nothing.
    EXPECT_EQ(nearby_relay(relay_at(kPublic, port), 0).host, kPublic);
    EXPECT_EQ(count_of(r.log(), "address"), 1) << r.log();
}

TEST(RelayBed, SweepFindsTheRelayWhenBroadcastsAreDropped) {
    REQUIRE_BED();
    const uint16_t port = 7203;
    Background relay(relay_bed::relay_command("nata", port, relay_test::kKey, 20));
    ASSERT_TRUE(relay.wait_for("serving")) << relay.log();
    Background r(router("ok"));
    ASSERT_TRUE(r.wait_for("ready"));
    ASSERT_EQ(velth_test::run_shell(in("nata") + "nft add table ip rlprobe && " + in("nata") +
                                    "nft add chain ip rlprobe in '{ type filter hook input priority 0; }' && " +
                                    in("nata") + "nft add rule ip rlprobe in ip daddr 255.255.255.255 drop")
                  .status,
              0);
    RelayAt found = nearby_relay(relay_at(kPublic, port), 0);
    velth_test::run_shell(in("nata") + "nft delete table ip rlprobe");
    EXPECT_EQ(found.host, "10.1.0.1");
    EXPECT_EQ(count_of(r.log(), "address"), 1) << r.log();
}

TEST(RelayBed, LoopbackAndHttpsRelaysAreNeverSearched) {
    REQUIRE_BED();
    Background r(router("ok"));
    ASSERT_TRUE(r.wait_for("ready"));
    RelayAt https;
    ASSERT_TRUE(parse_relay_address("https://192.0.2.20/x", https));
    for (const RelayAt& at : {relay_at("localhost", 7204), relay_at("127.0.0.9", 7204), https})
        EXPECT_EQ(nearby_relay(at, 1).host, at.host);
    hal::sleep_ms(200);
    EXPECT_EQ(count_of(r.log(), "address"), 0) << r.log();
}

TEST(RelayBed, DistantRelayIsNeitherFoundNorSwept) {
    REQUIRE_BED();
    Background r(router("ok"));
    ASSERT_TRUE(r.wait_for("ready"));
    // 192.0.2.10 is not this router's public address: one address request,
    // no sweep (which would take at least two 250 ms listens).
    const uint64_t t0 = monotonic_us();
    EXPECT_EQ(nearby_relay(relay_at("192.0.2.10", 7205), 0).host, "192.0.2.10");
    EXPECT_LT(monotonic_us() - t0, 400000u);
    EXPECT_EQ(count_of(r.log(), "address"), 1) << r.log();
}

TEST(RelayBed, AStaleLocalAddressIsSearchedAgainHarder) {
    REQUIRE_BED();
    const uint16_t port = 7206;
    Background r(router("ok"));
    ASSERT_TRUE(r.wait_for("ready"));
    {
        Background relay(relay_bed::relay_command("nata", port, relay_test::kKey, 20));
        ASSERT_TRUE(relay.wait_for("serving")) << relay.log();
        ASSERT_EQ(nearby_relay(relay_at(kPublic, port), 0).host, "10.1.0.1");
    }
    // The relay is gone: the cached address fails, the entry goes, and the
    // search at effort 1 sweeps up to four times before the configured
    // host is tried (and fails too).
    const uint64_t t0 = monotonic_us();
    auto conn = relay_connect(relay_at(kPublic, port), 1000);
    const uint64_t took = monotonic_us() - t0;
    EXPECT_FALSE(conn.ok);
    EXPECT_GE(took, 1000000u);
    // The broadcast found it the first time; the second search asked the router.
    EXPECT_EQ(count_of(r.log(), "address"), 1) << r.log();
    EXPECT_EQ(nearby_relay(relay_at(kPublic, port), 0).host, kPublic);  // cached: nothing found
}

TEST(RelayBed, AConnectionGoesAheadWhileTheSweepRunsAndLaterOnesUseItsAnswer) {
    REQUIRE_BED();
    const uint16_t port = 7207;
    Background relay(relay_bed::relay_command("nata", port, relay_test::kKey, 20));
    ASSERT_TRUE(relay.wait_for("serving")) << relay.log();
    Background r(router("ok"));
    ASSERT_TRUE(r.wait_for("ready"));
    // Broadcasts dropped: only the sweep, far slower than a dial, finds it.
    ASSERT_EQ(velth_test::run_shell(in("nata") + "nft add table ip rlprobe && " + in("nata") +
                                    "nft add chain ip rlprobe in '{ type filter hook input priority 0; }' && " +
                                    in("nata") + "nft add rule ip rlprobe in ip daddr 255.255.255.255 drop")
                  .status,
              0);
    auto first = relay_connect(relay_at(kPublic, port), 2000);
    ASSERT_TRUE(first.ok) << first.error.message;
    EXPECT_EQ(first.value()->description(), std::string(kPublic) + ":" + std::to_string(port));
    // The search went on by itself; this waits for its end, asks nothing more.
    EXPECT_EQ(nearby_relay(relay_at(kPublic, port), 0).host, "10.1.0.1");
    velth_test::run_shell(in("nata") + "nft delete table ip rlprobe");
    EXPECT_EQ(count_of(r.log(), "address"), 1) << r.log();
    auto later = relay_connect(relay_at(kPublic, port), 2000);
    ASSERT_TRUE(later.ok) << later.error.message;
    EXPECT_EQ(later.value()->description(), "10.1.0.1:" + std::to_string(port));
}
