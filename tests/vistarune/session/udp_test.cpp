#include "vistarune/session/udp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace ovex::vistarune;

namespace {
UdpAddress loopback(uint16_t port) {
    const uint8_t lo[4] = {127, 0, 0, 1};
    return UdpAddress::from_ipv4(lo, port);
}

UdpAddress v6(std::initializer_list<uint8_t> head, uint16_t port = 7431) {
    UdpAddress a;
    size_t i = 0;
    for (uint8_t b : head) a.address[i++] = b;
    a.address[15] = 1;
    a.port = port;
    return a;
}

UdpAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port = 7431) {
    const uint8_t q[4] = {a, b, c, d};
    return UdpAddress::from_ipv4(q, port);
}
}  // namespace

TEST(Udp, OpensAnyPortAndRefusesATakenOne) {
    auto a = Udp::open(0);
    ASSERT_TRUE(a.ok) << a.error.to_text();
    ASSERT_NE((*a)->port(), 0);
    auto b = Udp::open((*a)->port());
    ASSERT_FALSE(b.ok);
    EXPECT_EQ(b.error.kind, ovex::error_kind::io_error);
    EXPECT_EQ(b.error.message, "cannot open UDP port " + std::to_string((*a)->port()));
}

TEST(Udp, IPv4PeersArriveMappedAndLongDatagramsCountAsNothing) {
    auto a = Udp::open(0), b = Udp::open(0);
    ASSERT_TRUE(a.ok && b.ok);
    Udp& rx = **a;
    Udp& tx = **b;
    const std::vector<uint8_t> hello = {1, 2, 3};
    ASSERT_TRUE(tx.send(loopback(rx.port()), hello));
    uint8_t buf[2048];
    UdpAddress from;
    const int n = rx.receive(from, buf, 200000);
    ASSERT_EQ(n, 3);
    EXPECT_TRUE(from.is_ipv4());
    EXPECT_EQ(from.to_text(), "127.0.0.1:" + std::to_string(tx.port()));

    // A datagram longer than the buffer is lost, not cut.
    std::vector<uint8_t> big(1500, 7);
    ASSERT_TRUE(tx.send(loopback(rx.port()), big));
    ASSERT_TRUE(tx.send(loopback(rx.port()), hello));
    uint8_t small[100];
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // both are waiting
    EXPECT_EQ(rx.receive(from, small, 0), 0);
    EXPECT_EQ(rx.receive(from, small, 200000), 3);
}

TEST(Udp, AHopLimitedDatagramStillReachesThisMachine) {
    // Its limit only keeps it from routers far away; the loopback passes
    // none, on either family of the socket.
    auto a = Udp::open(0), b = Udp::open(0);
    ASSERT_TRUE(a.ok && b.ok);
    const std::vector<uint8_t> hello = {4, 5, 6, 7};
    std::vector<UdpAddress> to = {loopback((*a)->port())};
    if ((*b)->ipv6()) to.push_back(v6({}, (*a)->port()));
    for (const UdpAddress& at : to) {
        SCOPED_TRACE(at.to_text());
        uint8_t buf[64];
        UdpAddress from;
        if (!(*b)->send(at, hello) || (*a)->receive(from, buf, 200000) != 4) continue;  // no such loopback here
        ASSERT_TRUE((*b)->send_hop_limited(at, hello));
        EXPECT_EQ((*a)->receive(from, buf, 200000), 4);
        EXPECT_EQ(from.port, (*b)->port());
    }
}

TEST(Udp, WaitsAreBounded) {
    auto a = Udp::open(0);
    ASSERT_TRUE(a.ok);
    uint8_t buf[64];
    UdpAddress from;
    uint64_t t0 = monotonic_us();
    EXPECT_EQ((*a)->receive(from, buf, 0), 0);
    EXPECT_LT(monotonic_us() - t0, 5000u);
    t0 = monotonic_us();
    EXPECT_EQ((*a)->receive(from, buf, 500), 0);
    const uint64_t waited = monotonic_us() - t0;
    EXPECT_GE(waited, 900u);  // at least 1 ms, never a bare spin
    EXPECT_LT(waited, 200000u);
}

TEST(Udp, AnIPv4OnlySocketCannotReachIPv6) {
    auto a = Udp::open(0);
    ASSERT_TRUE(a.ok);
    if ((*a)->ipv6()) {
        // A dual-stack socket takes any address; only a mapped one is checked here.
        EXPECT_TRUE((*a)->send(loopback((*a)->port()), std::vector<uint8_t>{0}));
        GTEST_SKIP() << "this machine opens dual-stack sockets";
    }
    EXPECT_FALSE((*a)->send(v6({0x20, 0x01, 0x0d, 0xb8}), std::vector<uint8_t>{0}));
}

TEST(Udp, PublicAddressAsksTheRelayAndChecksTheEcho) {
    auto a = Udp::open(0), relay = Udp::open(0);
    ASSERT_TRUE(a.ok && relay.ok);
    // A relay that answers the first request once with a wrong echo, then rightly.
    std::thread t([&] {
        uint8_t buf[2048];
        UdpAddress from;
        int n = 0;
        for (int i = 0; i < 200 && n == 0; ++i) n = (*relay)->receive(from, buf, 10000);
        if (n != 64 || buf[0] != 0xA5) return;
        std::vector<uint8_t> answer;
        ByteWriter w(answer);
        w.put_u8(0xA6);
        w.put_raw(buf + 1, 8);
        w.put_address(v4(198, 51, 100, 9, 40000));
        std::vector<uint8_t> wrong = answer;
        wrong[3] ^= 1;
        (*relay)->send(from, wrong);
        (*relay)->send(from, answer);
    });
    UdpAddress out;
    EXPECT_TRUE((*a)->public_address(loopback((*relay)->port()), out));
    t.join();
    EXPECT_EQ(out.to_text(), "198.51.100.9:40000");

    // Nobody answers: five tries, about 1.2 s, then false.
    auto silent = Udp::open(0);
    ASSERT_TRUE(silent.ok);
    const uint64_t t0 = monotonic_us();
    EXPECT_FALSE((*a)->public_address(loopback((*silent)->port()), out));
    const uint64_t took = monotonic_us() - t0;
    EXPECT_GE(took, 1100000u);
    EXPECT_LT(took, 3000000u);
}

TEST(LocalAddresses, KeepOnlyAddressesAPeerCanReach) {
    std::vector<UdpAddress> all = {
        v4(127, 0, 0, 1),       v4(169, 254, 3, 4),          v4(192, 0, 2, 7),    v4(192, 0, 2, 7),
        v6({0xfe, 0x80}),       v6({0xfe, 0xbf}),            v6({0x00, 0x01}),    v6({0x20, 0x01, 0x0d, 0xb8}),
        v4(10, 0, 0, 1),        v6({0xfe, 0xc0}),  // site-local is outside fe80::/10
    };
    std::vector<std::string> got;
    for (const auto& a : pick_local_addresses(all)) got.push_back(a.to_text());
    std::vector<std::string> want = {"192.0.2.7:7431", "[2001:db8::1]:7431", "10.0.0.1:7431", "[fec0::1]:7431"};
    EXPECT_EQ(got, want);

    std::vector<UdpAddress> many;
    for (uint8_t i = 1; i <= 20; ++i) many.push_back(v4(10, 0, 0, i));
    EXPECT_EQ(pick_local_addresses(many).size(), 12u);

    for (const auto& a : local_addresses(5000)) {
        EXPECT_TRUE(reachable_unicast(a)) << a.to_text();
        EXPECT_EQ(a.port, 5000);
    }
}

TEST(ResolveUdpAddress, NamesAndLiterals) {
    UdpAddress out;
    ASSERT_TRUE(resolve_udp_address("127.0.0.1", 7431, out));
    EXPECT_EQ(out.to_text(), "127.0.0.1:7431");
    ASSERT_TRUE(resolve_udp_address("::1", 9, out));
    EXPECT_EQ(out.to_text(), "[::1]:9");
    EXPECT_FALSE(resolve_udp_address("no-such-host.invalid", 1, out));
}

TEST(RandomBytes, FillsEveryByte) {
    std::vector<uint8_t> a(4096), b(4096);
    random_bytes(a);
    random_bytes(b);
    EXPECT_NE(a, b);
    int zeros = 0;
    for (uint8_t x : a) zeros += x == 0;
    EXPECT_LT(zeros, 64);  // about 16 expected
}

TEST(Udp, SendAllLosesOnlyARefusedDatagramAndSendsTheRestInOrder) {
    auto a = Udp::open(0), b = Udp::open(0);
    ASSERT_TRUE(a.ok && b.ok);
    Udp& rx = **a;
    Udp& tx = **b;
    // The second is longer than a datagram can be; the ones after it still go.
    std::vector<std::vector<uint8_t>> list = {{1}, std::vector<uint8_t>(70000, 2), {3, 3}, {4, 4, 4}};
    for (uint8_t i = 0; i < 100; ++i) list.push_back(std::vector<uint8_t>(1 + i, i));
    EXPECT_EQ(tx.send_all(loopback(rx.port()), list), list.size() - 1);
    uint8_t buf[2048];
    UdpAddress from;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i == 1) continue;
        const int n = rx.receive(from, buf, 1000000);
        ASSERT_EQ(n, static_cast<int>(list[i].size())) << "datagram " << i;
        EXPECT_TRUE(std::equal(list[i].begin(), list[i].end(), buf)) << "datagram " << i;
    }
}
