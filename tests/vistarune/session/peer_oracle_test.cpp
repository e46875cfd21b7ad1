// An independent peer written with python3-cryptography plays either end
// against a real Session over loopback.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/oracle.h"
#include "support/run_process.h"
#include "vistarune/session/session.h"

using namespace ovex::vistarune;

namespace {

const std::string kPeer = std::string("/usr/bin/python3 ") + VELTH_SOURCE_DIR + "/tests/vistarune/session/session_peer.py";

std::string hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += d[p[i] >> 4], s += d[p[i] & 15];
    return s;
}

UdpAddress loopback(uint16_t port) {
    const uint8_t lo[4] = {127, 0, 0, 1};
    return UdpAddress::from_ipv4(lo, port);
}

struct PeerProcess {
    FILE* out = nullptr;
    explicit PeerProcess(const std::string& args) { out = popen((kPeer + " " + args + " 2>&1").c_str(), "r"); }
    ~PeerProcess() {
        if (out) pclose(out);
    }
    std::string line() {
        char buf[4096];
        if (!out || !std::fgets(buf, sizeof buf, out)) return {};
        std::string s = buf;
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    uint16_t port() {
        const std::string l = line();
        return l.rfind("port ", 0) == 0 ? static_cast<uint16_t>(std::stoi(l.substr(5))) : 0;
    }
    // Every remaining line; each "fail" becomes a test failure. Gives the "got" text.
    std::string finish() {
        std::string got;
        bool done = false;
        for (std::string l = line(); !l.empty(); l = line()) {
            if (l.rfind("fail ", 0) == 0) ADD_FAILURE() << "peer: " << l.substr(5);
            if (l.rfind("got ", 0) == 0) got = l.substr(4);
            if (l == "done") done = true;
            if (l.rfind("Traceback", 0) == 0 || l.find("Error") != std::string::npos) ADD_FAILURE() << l;
        }
        EXPECT_TRUE(done);
        return got;
    }
};

std::array<uint8_t, 8> some_id() {
    std::array<uint8_t, 8> id;
    random_bytes(id);
    return id;
}

}  // namespace

TEST(SessionOracle, APythonMachineServesAViewerSession) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import cryptography'");
    auto udp = Udp::open(0);
    ASSERT_TRUE(udp.ok);
    const Identity machine = Identity::generate();
    const auto sid = some_id();
    PeerProcess peer("machine " + hex(sid.data(), 8) + " " + hex(machine.secret.data(), 32) + " " +
                     std::to_string((*udp)->port()));
    const uint16_t port = peer.port();
    ASSERT_NE(port, 0);

    SessionSetup s;
    s.viewer = true;
    s.session_id = sid;
    s.identity = Identity::generate();
    s.peer_id = machine_id(machine.public_key);
    s.udp = std::move(*udp);
    s.peer_addresses = {loopback(port)};
    Session session(std::move(s));
    SessionMessage m;
    ASSERT_TRUE(session.receive(10000, m));
    EXPECT_EQ(m.lane, 0);
    EXPECT_EQ(std::string(m.bytes.begin(), m.bytes.end()), "from the machine");
    const std::string text = "from the viewer";
    ASSERT_TRUE(session.send(0, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    EXPECT_EQ(peer.finish(), hex(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(SessionOracle, APythonViewerReachesAMachineSession) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import cryptography'");
    auto udp = Udp::open(0);
    ASSERT_TRUE(udp.ok);
    const Identity machine = Identity::generate();
    const auto sid = some_id();
    PeerProcess peer("viewer " + hex(sid.data(), 8) + " " + machine_id(machine.public_key));
    const uint16_t port = peer.port();
    ASSERT_NE(port, 0);

    SessionSetup s;
    s.viewer = false;
    s.session_id = sid;
    s.identity = machine;
    s.udp = std::move(*udp);
    s.peer_addresses = {loopback(port)};
    Session session(std::move(s));
    SessionMessage m;
    ASSERT_TRUE(session.receive(10000, m));
    EXPECT_EQ(std::string(m.bytes.begin(), m.bytes.end()), "from the viewer");
    EXPECT_TRUE(session.connected());
    const std::string text = "from the machine";
    ASSERT_TRUE(session.send(0, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    EXPECT_EQ(peer.finish(), hex(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}
