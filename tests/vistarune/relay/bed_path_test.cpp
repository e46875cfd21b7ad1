// A viewer in viewb reaches a machine in hosta by its id through the relay
// at 192.0.2.10, each behind its own NAT router, and moves 64 MiB: directly
// when it can, through the relay's UDP port when direct UDP is blocked, and
// through the relay's TCP pipe when the relay's UDP is blocked too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "bed_util.h"
#include "crypto/sha256.h"
#include "hal/thread.h"
#include "relay_test_util.h"
#include "vistarune/relay/member.h"
#include "vistarune/session/identity.h"
#include "vistarune/session/session.h"

using namespace ovex;
using namespace ovex::vistarune;
using relay_bed::Background;
using relay_bed::in;

namespace {

constexpr uint16_t kBedRelayPort = 7431;
constexpr size_t kPayload = 64u << 20;
constexpr uint8_t kDataLane = 3;

std::string hex_of(std::span<const uint8_t> b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

std::array<uint8_t, 32> secret_of(const std::string& hex) {
    std::array<uint8_t, 32> s{};
    for (size_t i = 0; i < 32 && 2 * i + 1 < hex.size(); ++i) s[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return s;
}

RelayAt bed_relay() {
    RelayAt at;
    at.host = "192.0.2.10";
    at.port = kBedRelayPort;
    at.key = relay_test::kKey;
    return at;
}

std::string machine_command(const Identity& id, int seconds) {
    return in("hosta") + "env VELTH_MACHINE_SERVE='" + std::to_string(seconds) + " " + hex_of(id.secret) + "' " +
           relay_bed::self_exe() + " --gtest_filter=RelayBedHelper.ServeMachine";
}

std::string netbed(const std::string& what) {
    return "NETBED_PREFIX=" + relay_bed::prefix() + " " + relay_bed::netbed_script() + " " + what;
}

uint64_t relayed(const Background& relay) {
    const std::string log = relay.log();
    const size_t at = log.rfind("counts ");
    if (at == std::string::npos) return 0;
    std::istringstream line(log.substr(at + 7));
    uint64_t machines = 0, sessions = 0, bytes = 0;
    line >> machines >> sessions >> bytes;
    return bytes;
}

// Sends 64 MiB and waits for the machine's digest of what it received. With
// a midway action, runs it once a quarter of the bytes went out.
std::string move_payload(Session& s, const std::function<void()>& midway = {}) {
    std::vector<uint8_t> data(kPayload);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < data.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&data[i], &x, 8);
    }
    const auto digest = crypto::sha256(data);
    const uint64_t sent_before = s.stats().sent;
    if (!s.send(kDataLane, data)) return "send refused";
    bool acted = !midway;
    const uint64_t end = monotonic_us() + 240'000'000;
    while (monotonic_us() < end && !s.ended()) {
        if (!acted && s.stats().sent - sent_before > kPayload / 4) {
            midway();
            acted = true;
        }
        SessionMessage m;
        if (!s.receive(200, m)) continue;
        if (m.lane != 0) continue;
        return relay_test::text(m.bytes) == hex_of(digest) ? "intact" : "damaged: " + relay_test::text(m.bytes);
    }
    return s.ended() ? "ended: " + s.close_reason() : "timed out";
}

// path_only as the viewer's setup may restrict it (0: any path).
std::unique_ptr<Session> connect_to(const Identity& machine, uint32_t path_only = 0) {
    auto setup = connect_via_relay(bed_relay(), Identity::generate(), machine_id(machine.public_key));
    if (!setup.ok) {
        ADD_FAILURE() << setup.error.message;
        return nullptr;
    }
    setup->path_only = path_only;
    auto s = std::make_unique<Session>(std::move(setup.value()));
    for (int i = 0; i < 100 && !s->connected(); ++i) hal::sleep_ms(100);
    EXPECT_TRUE(s->connected()) << s->close_reason();
    return s;
}

// Waits until the session settles on a path of the given kind.
std::string settle(Session& s, const std::string& want, int ms = 8000) {
    std::string path;
    for (int waited = 0; waited < ms; waited += 100) {
        path = s.stats().path;
        if (path.rfind(want, 0) == 0) return path;
        hal::sleep_ms(100);
    }
    return path;
}

}  // namespace

// Not a test of its own: the path tests start it in hosta as the machine,
// which answers each 64 MiB message with its digest on lane 0.
TEST(RelayBedHelper, ServeMachine) {
    const char* setting = std::getenv("VELTH_MACHINE_SERVE");
    if (!setting) GTEST_SKIP() << "a helper that the bed tests start in another host";
    std::istringstream words(setting);
    int seconds = 0;
    std::string secret;
    words >> seconds >> secret;
    const Identity me = Identity::from_secret(secret_of(secret));
    std::mutex m;
    std::vector<std::unique_ptr<Session>> sessions;
    std::vector<std::thread> workers;
    std::atomic<bool> done{false};
    RelayMember member(bed_relay(), me, [&](SessionSetup setup) {
        std::lock_guard<std::mutex> g(m);
        sessions.push_back(std::make_unique<Session>(std::move(setup)));
        Session* s = sessions.back().get();
        workers.emplace_back([s, &done] {
            // Admission is the host's business; this machine lets every viewer in.
            s->mark_admitted();
            uint64_t shown = 0;
            while (!done.load() && !s->ended()) {
                SessionMessage msg;
                if (monotonic_us() - shown > 1000000) {
                    shown = monotonic_us();
                    const auto st = s->stats();
                    std::printf("session %s: path \"%s\" sent %llu received %llu\n", s->connected() ? "up" : "down",
                                st.path.c_str(), (unsigned long long)st.sent, (unsigned long long)st.received);
                    std::fflush(stdout);
                }
                if (!s->receive(200, msg) || msg.lane != kDataLane) continue;
                const auto digest = crypto::sha256(msg.bytes);
                const std::string text = hex_of(digest);
                s->send(0, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
            }
            std::printf("session ended: %s\n", s->close_reason().c_str());
            std::fflush(stdout);
        });
    });
    for (int i = 0; i < 100 && !member.connected(); ++i) hal::sleep_ms(100);
    std::printf("%s\n", member.connected() ? "registered" : member.trouble().c_str());
    std::fflush(stdout);
    hal::sleep_ms(seconds * 1000);
    done = true;
    for (auto& w : workers) w.join();
}

class RelayPathBed : public ::testing::Test {
protected:
    void SetUp() override {
        if (relay_bed::prefix().empty()) GTEST_SKIP() << "runs only inside the network bed: see run_bed_tests.sh";
        velth_test::run_shell(netbed("clear"));
        relay_ = std::make_unique<Background>(relay_bed::relay_command("relay", kBedRelayPort, relay_test::kKey, 480));
        ASSERT_TRUE(relay_->wait_for("serving")) << relay_->log();
    }
    void TearDown() override {
        if (!relay_bed::prefix().empty()) velth_test::run_shell(netbed("clear"));
    }
    std::unique_ptr<Background> start_machine(const Identity& id) {
        auto machine = std::make_unique<Background>(machine_command(id, 400));
        EXPECT_TRUE(machine->wait_for("registered", 10000)) << machine->log();
        return machine;
    }

    std::unique_ptr<Background> relay_;
};

TEST_F(RelayPathBed, MovesItsBytesOnEachPathThatIsLeftOpen) {
    const Identity machine = Identity::generate();
    auto m = start_machine(machine);

    // Nothing blocked: the two routers let the direct path form.
    {
        auto s = connect_to(machine);
        ASSERT_TRUE(s);
        const uint64_t before = relayed(*relay_);
        const std::string path = settle(*s, "direct 192.0.2.20:");
        EXPECT_EQ(path.rfind("direct 192.0.2.20:", 0), 0u) << path;
        EXPECT_EQ(move_payload(*s), "intact") << m->log();
        const uint64_t grew = relayed(*relay_) - before;
        std::printf("[ path     ] nothing blocked: \"%s\", relay passed %llu bytes\n", path.c_str(),
                    (unsigned long long)grew);
        EXPECT_LT(grew, kPayload / 8);
    }
    // Direct UDP blocked between the routers: through the relay's UDP port.
    ASSERT_EQ(velth_test::run_shell(netbed("block-direct")).status, 0);
    {
        auto s = connect_to(machine);
        ASSERT_TRUE(s);
        EXPECT_EQ(settle(*s, "relay (UDP)"), "relay (UDP)");
        hal::sleep_ms(500);
        const uint64_t before = relayed(*relay_);
        EXPECT_EQ(move_payload(*s), "intact");
        hal::sleep_ms(500);
        EXPECT_GT(relayed(*relay_) - before, kPayload);
        EXPECT_EQ(s->stats().path, "relay (UDP)");
    }
    // The relay's UDP blocked too: the TCP pipe.
    ASSERT_EQ(velth_test::run_shell(netbed("block-udp-relay")).status, 0);
    {
        auto s = connect_to(machine);
        ASSERT_TRUE(s);
        EXPECT_EQ(settle(*s, "relay (TCP)"), "relay (TCP)");
        const uint64_t before = relayed(*relay_);
        EXPECT_EQ(move_payload(*s), "intact");
        hal::sleep_ms(500);
        EXPECT_GT(relayed(*relay_) - before, kPayload);
    }
}

// Each side's first datagrams reach the other's router before that side has
// sent anything; the routers drop them and keep no state, so the path forms
// whichever side starts, without any port mapping.
TEST_F(RelayPathBed, TheDirectPathAloneFormsBetweenTwoRouters) {
    const Identity machine = Identity::generate();
    auto m = start_machine(machine);
    for (int i = 0; i < 3; ++i) {
        auto s = connect_to(machine, 1);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->stats().path.rfind("direct 192.0.2.20:", 0), 0u) << s->stats().path << "\n" << m->log();
    }
}

TEST_F(RelayPathBed, BlockingTheRelaysUdpMidwayMovesOntoThePipe) {
    const Identity machine = Identity::generate();
    auto m = start_machine(machine);
    ASSERT_EQ(velth_test::run_shell(netbed("block-direct")).status, 0);
    auto s = connect_to(machine);
    ASSERT_TRUE(s);
    ASSERT_EQ(settle(*s, "relay (UDP)"), "relay (UDP)");
    EXPECT_EQ(move_payload(*s, [] { velth_test::run_shell(netbed("block-udp-relay")); }), "intact");
    EXPECT_EQ(s->stats().path, "relay (TCP)");
}

TEST_F(RelayPathBed, RouterMappingGivesADirectPath) {
    // The machine's router forwards the port the machine asks for.
    Background router(in("nata") + "/usr/bin/python3 " + relay_bed::test_dir() + "fake_router.py dnat 10.1.0.1 192.0.2.20");
    ASSERT_TRUE(router.wait_for("ready"));
    const Identity machine = Identity::generate();
    auto m = start_machine(machine);
    auto s = connect_to(machine);
    ASSERT_TRUE(s);
    const std::string path = settle(*s, "direct 192.0.2.20:");
    EXPECT_EQ(path.rfind("direct 192.0.2.20:", 0), 0u) << path << "\n" << router.log();
    const uint64_t before = relayed(*relay_);
    EXPECT_EQ(move_payload(*s), "intact");
    hal::sleep_ms(500);
    // Only probes pass the relay while the bytes go direct.
    EXPECT_LT(relayed(*relay_) - before, kPayload / 16);
    // The direct path alone, a few times over: the mapping lets the viewer's
    // hellos in from whichever port its own router gave them, and the
    // machine answers that port.
    for (int i = 0; i < 3; ++i) {
        auto direct = connect_to(machine, 1);
        ASSERT_TRUE(direct);
        EXPECT_EQ(direct->stats().path.rfind("direct 192.0.2.20:", 0), 0u) << direct->stats().path;
    }
    velth_test::run_shell(in("nata") + "nft delete chain ip nat pre");
}
