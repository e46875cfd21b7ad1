// Pieces shared by the host's network-bed tests: processes of the bed run
// in the background by pid, the bed's relay, and the bed script itself.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "../relay/bed_util.h"
#include "host_fixture.h"

namespace host_bed {

using namespace host_test;

// A process of the bed in the background, its output in a log; stopped,
// continued and ended by its own pid.
class Background {
public:
    explicit Background(const std::string& command) : log_(velth_test::temp_path("host-bed") + ".log") {
        pid_ = relay_bed::trim(velth_test::run_shell(command + " >" + velth_test::sh_quote(log_) + " 2>&1 & echo $!").out);
    }
    ~Background() {
        if (!pid_.empty()) velth_test::run_shell("kill -CONT " + pid_ + " 2>/dev/null; kill " + pid_ + " 2>/dev/null; sleep 0.2");
        std::remove(log_.c_str());
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    const std::string& pid() const { return pid_; }
    std::string log() const { return velth_test::slurp(log_); }
    bool wait_for(const std::string& text, int ms = 5000) const {
        for (int waited = 0; waited < ms; waited += 20) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    std::string log_, pid_;
};

constexpr uint16_t kBedPort = 7431;
inline const std::string kRelayKey = "a relay key of the host bed tests";
inline const std::string kPassword = "horse battery";

inline RelayAt bed_relay() {
    RelayAt at;
    at.host = "192.0.2.10";
    at.port = kBedPort;
    at.key = kRelayKey;
    return at;
}

inline std::string hex_of(std::span<const uint8_t> b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) s += d[c >> 4], s += d[c & 15];
    return s;
}

inline std::array<uint8_t, 32> secret_of(const std::string& hex) {
    std::array<uint8_t, 32> s{};
    for (size_t i = 0; i < 32 && 2 * i + 1 < hex.size(); ++i) s[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return s;
}

inline std::string netbed(const std::string& what) {
    return "NETBED_PREFIX=" + relay_bed::prefix() + " " + relay_bed::netbed_script() + " " + what;
}

inline std::string sibling(const std::string& exe) {
    const std::string self = relay_bed::self_exe();
    return self.substr(0, self.rfind('/') + 1) + exe;
}

// Base of the bed tests: the bed's relay runs in its own host for each test.
class RelayedBed : public ::testing::Test {
protected:
    void SetUp() override {
        if (relay_bed::prefix().empty()) GTEST_SKIP() << "runs only inside the network bed: see run_bed_tests.sh";
        velth_test::run_shell(netbed("clear"));
        relay_ = std::make_unique<Background>(relay_bed::in("relay") + "env VELTH_RELAY_SERVE='" +
                                              std::to_string(kBedPort) + " 300 " + kRelayKey + "' " +
                                              sibling("tests_vistarune_relay") +
                                              " --gtest_filter=RelayBedHelper.ServeRelay");
        ASSERT_TRUE(relay_->wait_for("serving")) << relay_->log();
    }
    void TearDown() override {
        if (!relay_bed::prefix().empty()) velth_test::run_shell(netbed("clear"));
    }
    std::unique_ptr<Background> relay_;
};

}  // namespace host_bed
