#include <gtest/gtest.h>

#include <cstring>
#include <chrono>
#include <thread>

#include "hal/thread.h"
#include "relay_test_util.h"
#include "support/oracle.h"
#include "support/run_process.h"
#include "vistarune/relay/relay_server.h"
#include "vistarune/relay/relay_wire.h"
#include "vistarune/session/identity.h"
#include "vistarune/session/udp.h"

using namespace ovex;
using namespace ovex::vistarune;
using relay_test::bytes;
using relay_test::kKey;
using relay_test::text;

namespace {

const std::string kClient = std::string("/usr/bin/python3 ") + VELTH_SOURCE_DIR + "/tests/vistarune/relay/relay_client.py";

// Two Ed25519 seeds whose machine numbers collide (found by a birthday
// search over 120026 keys).
constexpr const char* kCollideA = "5a1a00000000000000000000000000000000000000000000000000000000005e";
constexpr const char* kCollideB = "d9d401000000000000000000000000000000000000000000000000000000005e";

std::array<uint8_t, 32> seed_of(const char* hex) {
    std::array<uint8_t, 32> s{};
    for (int i = 0; i < 32; ++i) s[i] = uint8_t(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    return s;
}

class Relay : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = server.start(0);
        ASSERT_EQ(r.kind, error_kind::ok) << r.message;
        at = relay_test::loopback_relay(server.port());
    }

    struct Dialled {
        Result<std::unique_ptr<hal::Connection>> conn{Error(error_kind::io_error, "not dialled")};
        uint8_t type = 0;
        std::vector<uint8_t> answer;
    };
    Dialled dial(uint8_t role, const std::vector<uint8_t>& body, const Identity* signer = nullptr) {
        Dialled d;
        d.conn = relay_dial(at, role, body, signer, d.type, d.answer);
        return d;
    }
    Dialled register_machine(const Identity& id) {
        return dial('H', std::vector<uint8_t>(id.public_key.begin(), id.public_key.end()), &id);
    }
    static std::vector<uint8_t> viewer_body(const std::string& id, const std::vector<UdpAddress>& addresses) {
        std::vector<uint8_t> body(id.begin(), id.end());
        ByteWriter w(body);
        put_address_list(w, addresses);
        return body;
    }
    static std::vector<uint8_t> join_body(const std::vector<uint8_t>& tag, uint8_t side) {
        std::vector<uint8_t> body = tag;
        body.push_back(side);
        return body;
    }
    // Waits up to a second for the relay's bookkeeping to catch up.
    template <class F>
    bool soon(F&& condition) {
        for (int i = 0; i < 100; ++i) {
            if (condition()) return true;
            hal::sleep_ms(10);
        }
        return condition();
    }

    RelayServer server{kKey, true};
    RelayAt at;
};

UdpAddress loopback(uint16_t port) {
    const uint8_t v4[4] = {127, 0, 0, 1};
    return UdpAddress::from_ipv4(v4, port);
}

int receive(Udp& udp, std::vector<uint8_t>& out, UdpAddress& from, int ms = 500) {
    out.resize(2048);
    const uint64_t end = monotonic_us() + uint64_t(ms) * 1000;
    while (monotonic_us() < end) {
        const int n = udp.receive(from, out, 50000);
        if (n != 0) {
            out.resize(n < 0 ? 0 : size_t(n));
            return n;
        }
    }
    out.clear();
    return 0;
}

}  // namespace

TEST(RelayStart, KeyOfSixteenBytesAtLeast) {
    RelayServer short_key(std::string(15, 'k'), true);
    auto r = short_key.start(0);
    EXPECT_EQ(r.kind, error_kind::invalid);
    EXPECT_EQ(r.message, "a relay key is at least 16 characters");
    RelayServer ok_key(std::string(16, 'k'), true);
    EXPECT_EQ(ok_key.start(0).kind, error_kind::ok);
    EXPECT_NE(ok_key.port(), 0);
    ok_key.stop();
    ok_key.stop();  // a second stop does nothing
    EXPECT_EQ(ok_key.port(), 0);
}

TEST_F(Relay, RegistrationAnswersKeepalivesAndLeaves) {
    const Identity m = Identity::generate();
    auto reg = register_machine(m);
    ASSERT_TRUE(reg.conn.ok) << reg.conn.error.message;
    EXPECT_EQ(reg.type, 'K');
    EXPECT_EQ(server.counts().machines, 1u);
    ASSERT_TRUE(relay_send_frame(*reg.conn.value(), 'P', {}));
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    ASSERT_TRUE(relay_read_frame(*reg.conn.value(), type, payload, 2000));
    EXPECT_EQ(type, 'P');
    reg.conn.value()->close();
    EXPECT_TRUE(soon([&] { return server.counts().machines == 0; }));
}

TEST_F(Relay, SignatureMustBeTheKeysOwn) {
    const Identity m = Identity::generate(), other = Identity::generate();
    auto d = dial('H', std::vector<uint8_t>(m.public_key.begin(), m.public_key.end()), &other);
    ASSERT_FALSE(d.conn.ok);
    EXPECT_EQ(d.conn.error.kind, error_kind::denied);
    EXPECT_EQ(d.conn.error.message, "that signature is not this machine's");
    EXPECT_EQ(server.counts().machines, 0u);
}

TEST_F(Relay, NewerRegistrationReplacesTheOlder) {
    const Identity m = Identity::generate();
    auto first = register_machine(m);
    ASSERT_TRUE(first.conn.ok);
    auto second = register_machine(m);
    ASSERT_TRUE(second.conn.ok);
    // The old connection is closed by the relay...
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    EXPECT_FALSE(relay_read_frame(*first.conn.value(), type, payload, 2000));
    // ...and its end does not unregister the machine.
    hal::sleep_ms(300);
    EXPECT_EQ(server.counts().machines, 1u);
    ASSERT_TRUE(relay_send_frame(*second.conn.value(), 'P', {}));
    EXPECT_TRUE(relay_read_frame(*second.conn.value(), type, payload, 2000));
}

TEST_F(Relay, CollidingNumbersAreRefusedWhileTheFirstIsRegistered) {
    const Identity a = Identity::from_secret(seed_of(kCollideA)), b = Identity::from_secret(seed_of(kCollideB));
    ASSERT_NE(machine_id(a.public_key), machine_id(b.public_key));
    ASSERT_EQ(machine_number(machine_id(a.public_key)), machine_number(machine_id(b.public_key)));
    auto first = register_machine(a);
    ASSERT_TRUE(first.conn.ok);
    auto second = register_machine(b);
    ASSERT_FALSE(second.conn.ok);
    EXPECT_EQ(second.conn.error.message, "Number in use");
    first.conn.value()->close();
    ASSERT_TRUE(soon([&] { return server.counts().machines == 0; }));
    auto later = register_machine(b);
    EXPECT_TRUE(later.conn.ok);
}

TEST_F(Relay, ViewerRequestReachesTheMachineAndItsAnswerComesBack) {
    const Identity m = Identity::generate();
    const std::string id = machine_id(m.public_key);
    auto reg = register_machine(m);
    ASSERT_TRUE(reg.conn.ok);
    const std::vector<UdpAddress> viewer_addresses = {loopback(4000), loopback(4001)};

    std::vector<uint8_t> ask;
    std::thread machine([&] {
        uint8_t type = 0;
        if (!relay_read_frame(*reg.conn.value(), type, ask, 3000) || type != 'I') return;
        std::vector<uint8_t> answer(ask.begin(), ask.begin() + 8);
        ByteWriter w(answer);
        put_address_list(w, {loopback(5000)});
        relay_send_frame(*reg.conn.value(), 'A', answer);
    });
    auto v = dial('V', viewer_body(id, viewer_addresses));
    machine.join();
    ASSERT_TRUE(v.conn.ok) << v.conn.error.message;
    EXPECT_EQ(v.type, 'A');
    ASSERT_EQ(ask.size(), 8u + 1 + 2 * 18);
    ByteReader ri(std::span<const uint8_t>(ask).subspan(8));
    EXPECT_EQ(read_address_list(ri), viewer_addresses);
    ASSERT_GE(v.answer.size(), 8u);
    EXPECT_TRUE(std::equal(ask.begin(), ask.begin() + 8, v.answer.begin()));  // the same tag
    ByteReader ra(std::span<const uint8_t>(v.answer).subspan(8));
    EXPECT_EQ(read_address_list(ra), std::vector<UdpAddress>{loopback(5000)});
    EXPECT_EQ(server.counts().sessions, 1u);
}

TEST_F(Relay, ViewerOfAnAbsentMachineHearsItIsOffline) {
    auto v = dial('V', viewer_body(std::string(20, 'a'), {}));
    ASSERT_FALSE(v.conn.ok);
    EXPECT_EQ(v.conn.error.kind, error_kind::denied);
    EXPECT_EQ(v.conn.error.message, "Computer is offline");
    EXPECT_EQ(server.counts().sessions, 0u);
}

TEST_F(Relay, AnAnswerForAnotherMachinesSessionIsNotForwarded) {
    const Identity m = Identity::generate(), intruder = Identity::generate();
    auto reg = register_machine(m);
    auto other = register_machine(intruder);
    ASSERT_TRUE(reg.conn.ok && other.conn.ok);
    std::thread machines([&] {
        uint8_t type = 0;
        std::vector<uint8_t> ask;
        if (!relay_read_frame(*reg.conn.value(), type, ask, 3000)) return;
        std::vector<uint8_t> answer(ask.begin(), ask.begin() + 8);
        answer.push_back(0);
        relay_send_frame(*other.conn.value(), 'A', answer);  // the wrong machine answers
    });
    Dialled v;
    const uint64_t started = monotonic_us();
    std::thread viewer([&] { v = dial('V', viewer_body(machine_id(m.public_key), {})); });
    machines.join();
    hal::sleep_ms(500);
    server.stop();  // ends the viewer's wait rather than the full 15 s
    viewer.join();
    EXPECT_FALSE(v.conn.ok && v.type == 'A');
    EXPECT_GT(monotonic_us() - started, 400000u);
}

TEST_F(Relay, PipesForwardWholePacketsBetweenJoinedSides) {
    const Identity m = Identity::generate();
    auto reg = register_machine(m);
    ASSERT_TRUE(reg.conn.ok);
    std::vector<uint8_t> tag;
    std::thread machine([&] {
        uint8_t type = 0;
        std::vector<uint8_t> ask;
        if (!relay_read_frame(*reg.conn.value(), type, ask, 3000)) return;
        tag.assign(ask.begin(), ask.begin() + 8);
        std::vector<uint8_t> answer = tag;
        answer.push_back(0);
        relay_send_frame(*reg.conn.value(), 'A', answer);
    });
    auto v = dial('V', viewer_body(machine_id(m.public_key), {}));
    machine.join();
    ASSERT_TRUE(v.conn.ok);
    ASSERT_EQ(tag.size(), 8u);
    v.conn.value()->close();

    auto unknown = dial('T', join_body(std::vector<uint8_t>(8, 0xEE), 0));
    ASSERT_FALSE(unknown.conn.ok);
    EXPECT_EQ(unknown.conn.error.message, "no such session");

    auto side0 = dial('T', join_body(tag, 0));
    auto side1_old = dial('T', join_body(tag, 1));
    auto side1 = dial('T', join_body(tag, 1));
    ASSERT_TRUE(side0.conn.ok && side1_old.conn.ok && side1.conn.ok);
    EXPECT_EQ(side0.type, 'K');
    // A second join of side 1 closed the first.
    uint8_t byte;
    EXPECT_LE(side1_old.conn.value()->read_some(hal::MutableByteSpan(&byte, 1), 2000), 0);

    // Two packets and the first half of a third in one write, the rest later:
    // the whole ones arrive first, the third once complete, unchanged.
    const std::vector<uint8_t> stream = {3, 0, 'a', 'b', 'c', 0, 0, 4, 0, 'w', 'x'};
    ASSERT_TRUE(side0.conn.value()->write_all(hal::ByteSpan(stream)));
    std::vector<uint8_t> got(7);
    ASSERT_TRUE(side1.conn.value()->read_exact(hal::MutableByteSpan(got), 2000));
    EXPECT_EQ(got, std::vector<uint8_t>(stream.begin(), stream.begin() + 7));
    EXPECT_EQ(side1.conn.value()->read_some(hal::MutableByteSpan(&byte, 1), 300), 0);  // nothing of the half yet
    const std::vector<uint8_t> rest = {'y', 'z'};
    ASSERT_TRUE(side0.conn.value()->write_all(hal::ByteSpan(rest)));
    std::vector<uint8_t> third(6);
    ASSERT_TRUE(side1.conn.value()->read_exact(hal::MutableByteSpan(third), 2000));
    EXPECT_EQ(third, (std::vector<uint8_t>{4, 0, 'w', 'x', 'y', 'z'}));
    // Counted once the write is done, which may be just after the read.
    EXPECT_TRUE(soon([&] { return server.counts().relayed == 13u; })) << server.counts().relayed;

    // And the other way.
    const std::vector<uint8_t> back = {1, 0, 'Z'};
    ASSERT_TRUE(side1.conn.value()->write_all(hal::ByteSpan(back)));
    std::vector<uint8_t> got_back(3);
    ASSERT_TRUE(side0.conn.value()->read_exact(hal::MutableByteSpan(got_back), 2000));
    EXPECT_EQ(got_back, back);
}

TEST_F(Relay, UdpReflectsProbesAndPassesWrappedDatagrams) {
    auto a = Udp::open(0), b = Udp::open(0), stranger = Udp::open(0);
    ASSERT_TRUE(a.ok && b.ok && stranger.ok);
    const UdpAddress relay_udp = loopback(server.port());
    std::vector<uint8_t> in;
    UdpAddress from;

    // Reflection: the answer carries the sender's address as the relay saw it.
    UdpAddress seen;
    ASSERT_TRUE(a.value()->public_address(relay_udp, seen));
    EXPECT_EQ(seen, loopback(a.value()->port()));

    // Probe: answered only with the key's proof.
    for (const std::string& key : {kKey, std::string("another relay's key")}) {
        std::vector<uint8_t> probe(64, 0);
        probe[0] = 0xA7;
        for (int i = 0; i < 8; ++i) probe[1 + i] = uint8_t(i * 17);
        const Proof p = relay_proof(key, std::span(probe).subspan(1, 8), '?', {});
        std::memcpy(probe.data() + 9, p.data(), 32);
        ASSERT_TRUE(a.value()->send(relay_udp, probe));
        const int n = receive(*a.value(), in, from, 400);
        if (key != kKey) {
            EXPECT_EQ(n, 0);
            continue;
        }
        ASSERT_EQ(n, 41);
        EXPECT_EQ(in[0], 0xA8);
        EXPECT_TRUE(std::equal(probe.begin() + 1, probe.begin() + 9, in.begin() + 1));
        const Proof answer = relay_proof(kKey, std::span(probe).subspan(1, 8), '!', {});
        EXPECT_TRUE(std::equal(answer.begin(), answer.end(), in.begin() + 9));
    }

    // A session to pass datagrams for.
    const Identity m = Identity::generate();
    auto reg = register_machine(m);
    ASSERT_TRUE(reg.conn.ok);
    std::vector<uint8_t> tag;
    std::thread machine([&] {
        uint8_t type = 0;
        std::vector<uint8_t> ask;
        if (!relay_read_frame(*reg.conn.value(), type, ask, 3000)) return;
        tag.assign(ask.begin(), ask.begin() + 8);
        std::vector<uint8_t> answer = tag;
        answer.push_back(0);
        relay_send_frame(*reg.conn.value(), 'A', answer);
    });
    auto v = dial('V', viewer_body(machine_id(m.public_key), {}));
    machine.join();
    ASSERT_TRUE(v.conn.ok);
    auto wrapped = [&](uint8_t side, const char* body) {
        std::vector<uint8_t> d;
        d.reserve(64);
        ByteWriter w(d);
        w.put_u8(0xA2);
        w.put_raw(tag);
        w.put_u8(side);
        w.put_raw(body, std::strlen(body));
        return d;
    };
    // Side 0 first: recorded, not forwarded (side 1 is not known yet).
    ASSERT_TRUE(a.value()->send(relay_udp, wrapped(0, "from the machine")));
    EXPECT_EQ(receive(*b.value(), in, from, 300), 0);
    // Side 1's first datagram goes to side 0, unchanged; then side 0's to side 1.
    ASSERT_TRUE(b.value()->send(relay_udp, wrapped(1, "from the viewer")));
    ASSERT_GT(receive(*a.value(), in, from), 0);
    EXPECT_EQ(in, wrapped(1, "from the viewer"));
    ASSERT_TRUE(a.value()->send(relay_udp, wrapped(0, "again")));
    ASSERT_GT(receive(*b.value(), in, from), 0);
    EXPECT_EQ(in, wrapped(0, "again"));
    const uint64_t both = wrapped(1, "from the viewer").size() + wrapped(0, "again").size();
    EXPECT_TRUE(soon([&] { return server.counts().relayed == both; })) << server.counts().relayed;
    // Side 2, too short, or an unknown tag: nothing.
    std::vector<uint8_t> side2 = wrapped(2, "x"), short_one = wrapped(1, "");
    ASSERT_TRUE(stranger.value()->send(relay_udp, side2));
    ASSERT_TRUE(stranger.value()->send(relay_udp, short_one));
    EXPECT_EQ(receive(*a.value(), in, from, 300), 0);
    EXPECT_EQ(receive(*b.value(), in, from, 100), 0);
}

TEST_F(Relay, UpgradeAnswersOracle) {
    VELTH_REQUIRE_ORACLE("curl --version");
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port());
    auto up = velth_test::run_shell("curl -si --max-time 2 -H 'Connection: Upgrade' -H 'Upgrade: ovex-remote' " + url +
                                    "/ovex-remote");
    // The 101 exactly, then the relay's nonce frame (L = 17, "N", 16 bytes).
    ASSERT_GE(up.out.size(), kUpgradeAccepted.size());
    EXPECT_EQ(up.out.substr(0, kUpgradeAccepted.size()), kUpgradeAccepted);
    EXPECT_EQ(up.out.substr(kUpgradeAccepted.size(), 5), std::string("\x11\0\0\0N", 5));
    auto plain = velth_test::run_shell("curl -si --max-time 2 " + url + "/somewhere");
    EXPECT_EQ(plain.out, kUpgradeRefused);
}

TEST_F(Relay, FrameLengthsOracle) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    auto r = velth_test::run_shell(kClient + " frames " + std::to_string(server.port()) + " '" + kKey + "'");
    EXPECT_EQ(r.out, "L=0 closed\nL=8193 closed\nL=8192 answer Q 00\n") << r.err;
}

TEST_F(Relay, WrongKeysBlockTheAddressOracle) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    auto r = velth_test::run_shell(kClient + " wrongkey " + std::to_string(server.port()) + " 21");
    std::string expected;
    for (int i = 1; i <= 20; ++i) expected += std::to_string(i) + " E Wrong relay key\n";
    expected += "21 silent\n";
    EXPECT_EQ(r.out, expected) << r.err;
    // The right key does not lift the block either.
    auto q = dial('Q', {0});
    EXPECT_FALSE(q.conn.ok);
}

TEST_F(Relay, LookupByIdAndNumberOracle) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    const Identity m = Identity::generate();
    auto reg = register_machine(m);
    ASSERT_TRUE(reg.conn.ok);
    const std::string id = machine_id(m.public_key), number = machine_number(id);
    const std::string unknown = number == "1234567890" ? "1234567891" : "1234567890";
    auto r = velth_test::run_shell(kClient + " lookup " + std::to_string(server.port()) + " '" + kKey + "' " + id +
                                   " " + number + " " + unknown + " -");
    EXPECT_EQ(r.out, "type Q count 4\nanswer " + id + "\nanswer " + id + "\nanswer -\nanswer -\n") << r.err;
}

TEST_F(Relay, PythonMachineRegistersOracle) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import cryptography'");
    // The independent client signs the statement; a colliding number is refused.
    const Identity a = Identity::from_secret(seed_of(kCollideA));
    auto first = register_machine(a);
    ASSERT_TRUE(first.conn.ok);
    auto r = velth_test::run_shell(kClient + " register " + std::to_string(server.port()) + " '" + kKey + "' " +
                                   kCollideB, "\n");
    EXPECT_EQ(r.out, "E Number in use\n") << r.err;
    first.conn.value()->close();
    ASSERT_TRUE(soon([&] { return server.counts().machines == 0; }));
    r = velth_test::run_shell(kClient + " register " + std::to_string(server.port()) + " '" + kKey + "' " + kCollideB,
                              "\n");
    EXPECT_EQ(r.out, "K \n") << r.err;
}

TEST_F(Relay, SessionCapOracle) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    const Identity m = Identity::generate();
    auto reg = register_machine(m);
    ASSERT_TRUE(reg.conn.ok);
    // The machine takes its "I" frames and never answers.
    std::atomic<bool> done{false};
    std::atomic<int> asks{0};
    std::thread machine([&] {
        uint8_t type;
        std::vector<uint8_t> p;
        while (!done.load())
            if (relay_read_frame(*reg.conn.value(), type, p, 200)) asks.fetch_add(1);
    });
    const std::string target = std::to_string(server.port()) + " '" + kKey + "' " + machine_id(m.public_key);
    auto r = velth_test::run_shell(kClient + " sessions " + target + " 5000");
    EXPECT_EQ(r.out, "sent 5000\n") << r.err;
    // The relay serves each closed request on a thread of its own: on a busy
    // machine some are still on their way when the client is done, and a
    // request sent then would take a place they were about to take.
    for (int i = 0; i < 600 && server.counts().sessions < 5000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.counts().sessions, 5000u);
    r = velth_test::run_shell(kClient + " view " + target);
    EXPECT_EQ(r.out, "then E Computer is offline\n") << r.err;
    done = true;
    machine.join();
    EXPECT_EQ(asks.load(), 5000);
}

TEST_F(Relay, ConnectionCapOracle) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    auto r = velth_test::run_shell(kClient + " connections " + std::to_string(server.port()) + " 4000");
    EXPECT_NE(r.out.find("served 4000 in"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("extra closed without a byte"), std::string::npos) << r.out << r.err;
}

TEST_F(Relay, UpgradeThroughATlsFrontEndOracle) {
    VELTH_REQUIRE_ORACLE("stunnel4 -version");
    VELTH_REQUIRE_ORACLE("openssl version");
    VELTH_REQUIRE_ORACLE("curl --version");
    uint16_t front = 0;
    {
        auto probe = hal::tcp_listen(0, true);
        ASSERT_TRUE(probe.ok);
        front = probe.value()->port();
    }
    const std::string dir = velth_test::temp_path("relay-tls");
    const std::string q = velth_test::sh_quote(dir);
    // A test CA signs a certificate for localhost; stunnel terminates TLS
    // and passes the upgrade and everything after it to the relay.
    const std::string script =
        "set -e; mkdir -p " + q + "; cd " + q +
        "; openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj /CN=relay-test-ca 2>/dev/null"
        "; openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout host.key -out host.csr "
        "-subj /CN=localhost 2>/dev/null"
        "; printf 'subjectAltName=DNS:localhost\\n' > ext.cnf"
        "; openssl x509 -req -in host.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out host.pem -days 2 "
        "-extfile ext.cnf 2>/dev/null"
        "; printf 'foreground = yes\\npid =\\n[relay]\\naccept = 127.0.0.1:" + std::to_string(front) +
        "\\nconnect = 127.0.0.1:" + std::to_string(server.port()) +
        "\\ncert = host.pem\\nkey = host.key\\n' > stunnel.conf"
        "; set +e; stunnel4 stunnel.conf >stunnel.log 2>&1 & front=$!"
        "; for i in 1 2 3 4 5 6 7 8 9 10; do curl -s -o /dev/null --max-time 1 http://127.0.0.1:" +
        std::to_string(front) + "/ 2>/dev/null; [ $? -ne 7 ] && break; sleep 0.2; done"
        "; curl -si --max-time 2 --cacert ca.pem -H 'Connection: Upgrade' -H 'Upgrade: ovex-remote' "
        "https://localhost:" + std::to_string(front) + "/ovex-remote; kill $front; wait $front; cd /; rm -rf " + q;
    auto r = velth_test::run_shell("(" + script + ")");
    ASSERT_GE(r.out.size(), kUpgradeAccepted.size()) << r.err;
    EXPECT_EQ(r.out.substr(0, kUpgradeAccepted.size()), kUpgradeAccepted);
    EXPECT_EQ(r.out.substr(kUpgradeAccepted.size(), 5), std::string("\x11\0\0\0N", 5));
}
