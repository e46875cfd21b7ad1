// A session across the namespaced bed: the machine on the relay's public
// address, the viewer behind NAT, 25 ms each way and 3 % UDP loss on both
// uplinks. Opt-in (VISTARUNE_NETBED=1, as root): it builds namespaces.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "crypto/sha256.h"
#include "support/own_process.h"
#include "support/run_process.h"
#include "vistarune/session/session.h"

using namespace ovex::vistarune;

namespace {

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += d[p[i] >> 4], s += d[p[i] & 15];
    return s;
}

template <size_t N>
std::array<uint8_t, N> unhex(const std::string& s) {
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N && 2 * i + 1 < s.size(); ++i) out[i] = static_cast<uint8_t>(std::stoi(s.substr(2 * i, 2), nullptr, 16));
    return out;
}

constexpr uint16_t kMachinePort = 40000;
constexpr size_t kBig = 67108864;

std::vector<uint8_t> big_message() {
    std::vector<uint8_t> m(kBig);
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < m.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        for (size_t k = 0; k < 8; ++k) m[i + k] = static_cast<uint8_t>(x >> (8 * k));
    }
    return m;
}

}  // namespace

// One end inside the bed, started by the test below with its role in the environment.
TEST(SessionBedRole, Play) {
    const std::string role = env("VISTARUNE_BED_ROLE");
    if (role.empty()) GTEST_SKIP() << "runs only inside the bed";
    SessionSetup s;
    s.session_id = unhex<8>(env("VISTARUNE_BED_SESSION"));
    const Identity machine = Identity::from_secret(unhex<32>(env("VISTARUNE_BED_SEED")));
    auto udp = Udp::open(role == "machine" ? kMachinePort : 0);
    ASSERT_TRUE(udp.ok) << udp.error.to_text();
    s.udp = std::move(*udp);
    SessionMessage m;
    if (role == "machine") {
        s.identity = machine;
        Session session(std::move(s));
        session.mark_admitted();
        ASSERT_TRUE(session.receive(170000, m));
        ASSERT_EQ(m.lane, 3);
        const auto digest = ovex::crypto::sha256(m.bytes);
        ASSERT_TRUE(session.send(0, digest));
        session.receive(20000, m);  // until the viewer closes
        return;
    }
    s.viewer = true;
    s.identity = Identity::generate();
    s.peer_id = machine_id(machine.public_key);
    const uint8_t at[4] = {192, 0, 2, 10};
    s.peer_addresses = {UdpAddress::from_ipv4(at, kMachinePort)};
    Session session(std::move(s));
    const std::vector<uint8_t> big = big_message();
    std::vector<uint8_t> too_big(kBig + 1);
    EXPECT_FALSE(session.send(3, too_big));
    const uint64_t t0 = monotonic_us();
    ASSERT_TRUE(session.send(3, big));
    ASSERT_TRUE(session.receive(170000, m)) << session.close_reason();
    const double seconds = (monotonic_us() - t0) / 1e6;
    const auto digest = ovex::crypto::sha256(big);
    EXPECT_EQ(m.bytes, std::vector<uint8_t>(digest.begin(), digest.end()));
    const SessionStats st = session.stats();
    EXPECT_EQ(st.path, "direct 192.0.2.10:40000");
    std::printf("bed: 64 MiB in %.1f s (%.1f Mbit/s), rtt %.1f ms, loss %.3f, path %s\n", seconds,
                kBig * 8 / seconds / 1e6, st.rtt, st.loss, st.path.c_str());
}

TEST(SessionNetbedProcess, A64MiBMessageCrossesTheBedIntact) {
    if (std::string(env("VISTARUNE_NETBED")) != "1") GTEST_SKIP() << "set VISTARUNE_NETBED=1 (as root) to build the bed";
    namespace fs = std::filesystem;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string bed = std::string(VELTH_SOURCE_DIR) + "/tests/vistarune/session/session_bed.sh";
    const std::string netbed = std::string(VELTH_SOURCE_DIR) + "/tests/netbed/netbed.sh";
    const auto up = velth_test::run_shell("bash " + bed + " up 3");
    // 77: this machine cannot make namespaces (no root, no kernel support, a chroot).
    if (up.status == 77) GTEST_SKIP() << up.err;
    if (up.status != 0) std::system(("bash " + bed + " down >/dev/null 2>&1").c_str());
    ASSERT_EQ(up.status, 0) << up.out << up.err;
    std::array<uint8_t, 8> sid;
    random_bytes(sid);
    const Identity machine = Identity::generate();
    const std::string vars = "VISTARUNE_BED_SESSION=" + hex(sid.data(), 8) + " VISTARUNE_BED_SEED=" +
                             hex(machine.secret.data(), 32);
    const std::string run = " env " + vars + " VISTARUNE_BED_ROLE=";
    const std::string filter = " --gtest_filter=SessionBedRole.Play";
    // The bed script's own default prefix unless the caller names one.
    const std::string prefix = "NETBED_PREFIX=" + std::string(*env("NETBED_PREFIX") ? env("NETBED_PREFIX") : "tr") +
                               " bash " + netbed + " exec ";
    // The machine in the background, the viewer in front; each reports through gtest.
    const std::string out = velth_test::temp_path("bed-machine");
    const std::string pid_file = out + ".pid";
    std::system((prefix + "relay" + run + "machine " + self + filter + " >" + out + " 2>&1 & echo $! >" + pid_file)
                    .c_str());
    const velth_test::OwnProcess machine_run = velth_test::OwnProcess::from_pid_file(pid_file);
    const auto viewer = velth_test::run_shell(prefix + "viewb" + run + "viewer " + self + filter);
    // The machine ends when the viewer closes; a machine left waiting is ended by its id.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    machine_run.end();
    std::remove(pid_file.c_str());
    std::system(("bash " + bed + " down >/dev/null 2>&1").c_str());
    std::printf("%s", viewer.out.c_str());
    EXPECT_EQ(viewer.status, 0) << viewer.out << viewer.err;
    EXPECT_NE(viewer.out.find("[  PASSED  ] 1 test"), std::string::npos);
    const std::string machine_out = velth_test::slurp(out);
    EXPECT_NE(machine_out.find("[  PASSED  ] 1 test"), std::string::npos) << machine_out;
    std::remove(out.c_str());
}
