// Real sessions with their threads on loopback. The waits here are real, so
// they are few: the time rules themselves are tested on the fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "crypto/sha256.h"
#include "support/oracle.h"
#include "support/own_process.h"
#include "support/run_process.h"
#include "vistarune/session/session.h"
#include "oracle.h"

using namespace ovex::vistarune;

namespace {

const std::string kPeer = std::string("/usr/bin/python3 ") + VELTH_SOURCE_DIR + "/tests/vistarune/session/session_peer.py";

UdpAddress loopback(uint16_t port) {
    const uint8_t lo[4] = {127, 0, 0, 1};
    return UdpAddress::from_ipv4(lo, port);
}

std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += d[p[i] >> 4], s += d[p[i] & 15];
    return s;
}

// A viewer and a machine setup that reach each other on loopback.
struct Setups {
    SessionSetup viewer, machine;
    Setups() {
        auto v = Udp::open(0), m = Udp::open(0);
        EXPECT_TRUE(v.ok && m.ok);
        random_bytes(viewer.session_id);
        machine.session_id = viewer.session_id;
        viewer.viewer = true;
        viewer.identity = Identity::generate();
        machine.identity = Identity::generate();
        viewer.peer_id = machine_id(machine.identity.public_key);
        viewer.peer_addresses = {loopback((*m)->port())};
        machine.peer_addresses = {loopback((*v)->port())};
        viewer.udp = std::move(*v);
        machine.udp = std::move(*m);
    }
};

bool wait_for(const std::function<bool()>& done, int ms) {
    for (int i = 0; i < ms / 5 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

}  // namespace

TEST(SessionLoopback, MessagesCloseReasonsAndTheEnd) {
    Setups s;
    const std::string machine_at = s.viewer.peer_addresses[0].to_text();
    auto machine = std::make_unique<Session>(std::move(s.machine));
    Session viewer(std::move(s.viewer));
    ASSERT_TRUE(wait_for([&] { return viewer.connected(); }, 5000));
    EXPECT_TRUE(viewer.send(0, bytes_of("hi")));
    SessionMessage m;
    ASSERT_TRUE(machine->receive(5000, m));
    EXPECT_EQ(std::string(m.bytes.begin(), m.bytes.end()), "hi");
    EXPECT_FALSE(machine->mark_admitted());
    EXPECT_TRUE(machine->mark_admitted());
    EXPECT_EQ(viewer.hello_data(), machine->hello_data());

    // A 1 MiB message on lane 3 and a reply on lane 1.
    std::vector<uint8_t> big(1 << 20);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(viewer.send(3, big));
    ASSERT_TRUE(machine->receive(10000, m));
    EXPECT_EQ(m.lane, 3);
    EXPECT_EQ(ovex::crypto::sha256(m.bytes), ovex::crypto::sha256(big));
    ASSERT_TRUE(machine->send(1, bytes_of("frame")));
    ASSERT_TRUE(viewer.receive(5000, m));
    EXPECT_EQ(m.lane, 1);
    EXPECT_EQ(viewer.stats().path, "direct " + machine_at);
    EXPECT_GT(viewer.stats().rtt, 0);

    // Destroying the machine's session ends the viewer's with "closed".
    machine.reset();
    ASSERT_TRUE(wait_for([&] { return viewer.ended(); }, 3000));
    EXPECT_EQ(viewer.close_reason(), "closed");
    EXPECT_FALSE(viewer.send(0, bytes_of("late")));
}

TEST(SessionLoopback, ALongCloseReasonArrivesCut) {
    Setups s;
    Session machine(std::move(s.machine));
    Session viewer(std::move(s.viewer));
    ASSERT_TRUE(viewer.send(0, bytes_of("hi")));
    SessionMessage m;
    ASSERT_TRUE(machine.receive(5000, m));
    const std::string reason(1000, 'x');
    viewer.close(reason);
    EXPECT_EQ(viewer.close_reason(), reason);
    ASSERT_TRUE(wait_for([&] { return machine.ended(); }, 3000));
    EXPECT_EQ(machine.close_reason(), reason.substr(0, 400));
}

TEST(SessionPipeOracle, APipeThroughTheRelayCarriesTheSession) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    FILE* fwd = popen((kPeer + " forward").c_str(), "r");
    ASSERT_NE(fwd, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, fwd), nullptr);
    const uint16_t port = static_cast<uint16_t>(std::atoi(line + 5));
    ASSERT_NE(port, 0);
    {
        Setups s;
        std::atomic<int> dials{0};
        auto pipe = [port, &dials]() -> std::unique_ptr<ovex::hal::Connection> {
            ++dials;
            auto c = ovex::hal::tcp_connect("127.0.0.1", port, 2000);
            return c.ok ? std::move(*c) : nullptr;
        };
        s.viewer.relay_pipe = s.machine.relay_pipe = pipe;
        s.viewer.path_only = s.machine.path_only = 3;
        Session machine(std::move(s.machine));
        Session viewer(std::move(s.viewer));
        machine.mark_admitted();
        ASSERT_TRUE(wait_for([&] { return viewer.connected(); }, 8000));
        std::vector<uint8_t> data(300000);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
        ASSERT_TRUE(viewer.send(3, data));
        SessionMessage m;
        ASSERT_TRUE(machine.receive(10000, m));
        EXPECT_EQ(m.bytes, data);
        EXPECT_EQ(viewer.stats().path, "relay (TCP)");
        EXPECT_EQ(dials.load(), 2);
    }
    pclose(fwd);
}

TEST(SessionProcess, SilenceOnLoopbackEndsSessionsInTime) {
    // Three waits run side by side: a silent machine, a machine without a
    // pipe, and a peer frozen with SIGSTOP.
    auto silent_udp = Udp::open(0), frozen_udp = Udp::open(0);
    ASSERT_TRUE(silent_udp.ok && frozen_udp.ok);

    Setups silent;
    silent.viewer.peer_addresses = {loopback((*silent_udp)->port())};
    Setups no_pipe;
    std::atomic<int> dials{0};
    no_pipe.viewer.relay_pipe = [&dials]() -> std::unique_ptr<ovex::hal::Connection> {
        ++dials;
        return nullptr;
    };
    no_pipe.viewer.path_only = 3;

    // The frozen peer is a Linux process stopped with a signal; the Windows
    // build runs the other two waits.
    const bool linux_peers = !velth_test::windows_programs();
    const bool have_python = linux_peers && velth_test::have_oracle("/usr/bin/python3 -c 'import cryptography'");
    FILE* live = nullptr;
    long pid = 0;
    velth_test::OwnProcess peer;  // the frozen peer, stopped and then killed by its pid
    Setups frozen;
    uint16_t live_port = 0;
    if (have_python) {
        frozen.machine.identity = Identity::generate();
        frozen.viewer.peer_id = machine_id(frozen.machine.identity.public_key);
        const std::string args = " live " + hex(frozen.viewer.session_id.data(), 8) + " " +
                                 hex(frozen.machine.identity.secret.data(), 32) + " " +
                                 std::to_string(frozen.viewer.udp->port());
        live = popen((kPeer + args).c_str(), "r");
        char line[256] = {};
        if (live && std::fgets(line, sizeof line, live)) live_port = static_cast<uint16_t>(std::atoi(line + 5));
        if (live && std::fgets(line, sizeof line, live)) pid = std::atol(line + 4);
        peer = velth_test::OwnProcess(pid);
        frozen.viewer.peer_addresses = {loopback(live_port)};
        ASSERT_GT(pid, 0);
        ASSERT_NE(live_port, 0);
    }

    const uint64_t start = monotonic_us();
    Session a(std::move(silent.viewer));
    Session b(std::move(no_pipe.viewer));
    std::unique_ptr<Session> c;
    uint64_t stopped = 0;
    if (pid > 0) {
        c = std::make_unique<Session>(std::move(frozen.viewer));
        ASSERT_TRUE(wait_for([&] { return c->connected(); }, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // keepalives flow
        EXPECT_FALSE(c->ended());
        EXPECT_TRUE(peer.end("STOP"));
        stopped = monotonic_us();
    }
    uint64_t a_end = 0, b_end = 0, c_end = 0;
    wait_for(
        [&] {
            const uint64_t t = monotonic_us();
            if (!a_end && a.ended()) a_end = t;
            if (!b_end && b.ended()) b_end = t;
            if (c && !c_end && c->ended()) c_end = t;
            return a_end && b_end && (!c || c_end);
        },
        25000);
    EXPECT_EQ(a.close_reason(), "No response");
    EXPECT_NEAR((a_end - start) / 1e6, 20, 1.0);
    EXPECT_EQ(b.close_reason(), "No response");
    EXPECT_NEAR((b_end - start) / 1e6, 20, 1.0);
    EXPECT_GE(dials.load(), 6);  // every 3 s
    EXPECT_LE(dials.load(), 8);
    if (c) {
        EXPECT_EQ(c->close_reason(), "Connection lost");
        EXPECT_NEAR((c_end - stopped) / 1e6, 15, 1.0);
    }
    peer.end("KILL");
    if (live) pclose(live);
    if (linux_peers && !have_python) VELTH_PEER_MISSING("python3-cryptography") << "the frozen-peer part needs python3-cryptography";
}
