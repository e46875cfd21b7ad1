// Helpers of the tests that run inside the network bed: namespaces with a
// relay and two machines behind NAT routers (run_bed_tests.sh makes it).
// Whatever asks a router for ports or searches the local network runs only
// there, never in the namespace the machine itself uses.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/run_process.h"

namespace relay_bed {

// The bed's prefix when this process runs inside one of its hosts, else "".
inline std::string prefix() {
    static const std::string found = [] {
        const char* p = std::getenv("VELTH_NETBED");
        if (!p || !*p) return std::string();
        // The namespace this process is in must be one of the bed's own.
        const auto r = velth_test::run_shell("ip netns identify");
        const std::string here = r.out;
        if (here.rfind(std::string(p) + "-", 0) != 0) return std::string();
        return std::string(p);
    }();
    return found;
}

#define REQUIRE_BED()                                                                    \
    do {                                                                                 \
        if (::relay_bed::prefix().empty())                                               \
            GTEST_SKIP() << "runs only inside the network bed: see run_bed_tests.sh";    \
    } while (0)

// Command prefix that runs in another host of the bed.
inline std::string in(const std::string& host) { return "ip netns exec " + prefix() + "-" + host + " "; }

// The bed's own control script, for its path blocks.
inline std::string netbed_script() {
    const char* s = std::getenv("VELTH_NETBED_SCRIPT");
    return s && *s ? std::string(s) : std::string(VELTH_SOURCE_DIR) + "/tests/netbed/netbed.sh";
}

inline std::string self_exe() {
    std::error_code e;
    return std::filesystem::read_symlink("/proc/self/exe", e).string();
}

inline std::string test_dir() { return std::string(VELTH_SOURCE_DIR) + "/tests/vistarune/relay/"; }

inline std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// A process started in the background with its output in a log file; ended
// by its own pid when the object goes.
class Background {
public:
    explicit Background(const std::string& command) : log_(velth_test::temp_path("relay-bed") + ".log") {
        auto r = velth_test::run_shell(command + " >" + velth_test::sh_quote(log_) + " 2>&1 & echo $!");
        pid_ = trim(r.out);
    }
    ~Background() {
        if (!pid_.empty()) velth_test::run_shell("kill " + pid_ + " 2>/dev/null; sleep 0.2");
        std::remove(log_.c_str());
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    std::string log() const { return velth_test::slurp(log_); }
    bool wait_for(const std::string& text, int ms = 5000) const {
        for (int waited = 0; waited < ms; waited += 20) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    std::string log_;
    std::string pid_;
};

// A relay of this test executable's own, serving in another host until the
// given number of seconds has passed or it is ended.
inline std::string relay_command(const std::string& host, uint16_t port, const std::string& key, int seconds) {
    return in(host) + "env VELTH_RELAY_SERVE='" + std::to_string(port) + " " + std::to_string(seconds) + " " + key +
           "' " + self_exe() + " --gtest_filter=RelayBedHelper.ServeRelay";
}

}  // namespace relay_bed
