// asyncssh_peer.py as a test's peer: a second SSH server, on another code
// base than sshd, whose login names pick odd behaviours (see the script).
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "sshd_peer.h"

namespace ssh_test {

// Runs the script from constructor to destructor. The constructor waits up to 20 s (400 waits of
// 50 ms) for the port file, and port() is 0 when that file gives no number, so tests check it
// before they connect.
class AsyncsshPeer {
public:
    explicit AsyncsshPeer(const std::string& authorized) {
        port_file_ = velth_test::temp_path("velth-asyncssh-port");
        const std::string script = std::string(VELTH_SOURCE_DIR) + "/tests/net/ssh/asyncssh_peer.py";
        const std::string cmd = "/usr/bin/python3 -W ignore " + velth_test::sh_quote(script) + " " +
                                velth_test::sh_quote(port_file_) + " " + velth_test::sh_quote(authorized) +
                                " >/dev/null 2>&1";
        // Opened for writing, so this end is the script's standard input; pclose closes it and
        // then waits, so the destructor returns only once the script has ended.
        pipe_ = popen(cmd.c_str(), "w");
        for (int i = 0; pipe_ && i < 400 && !std::filesystem::exists(port_file_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string text = velth_test::slurp(port_file_);
        port_ = std::uint16_t(std::atoi(text.c_str()));
        // For the text "40123 abc", atoi above stops at the space with 40123, and the fingerprint
        // is "abc".
        if (const auto space = text.find(' '); space != std::string::npos) fingerprint_ = text.substr(space + 1);
    }
    ~AsyncsshPeer() {
        if (pipe_) pclose(pipe_);
        std::remove(port_file_.c_str());
    }
    AsyncsshPeer(const AsyncsshPeer&) = delete;
    AsyncsshPeer& operator=(const AsyncsshPeer&) = delete;
    std::uint16_t port() const { return port_; }
    const std::string& fingerprint() const { return fingerprint_; }

private:
    std::string port_file_, fingerprint_;
    FILE* pipe_ = nullptr;
    std::uint16_t port_ = 0;
};

}  // namespace ssh_test
