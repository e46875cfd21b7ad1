// A private ssh-agent on its own socket for the SSH tests, ended by its pid.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "hal/connection.h"
#include "support/oracle.h"
#include "support/own_process.h"
#include "support/run_process.h"

namespace ssh_test {

class AgentPeer {
public:
    AgentPeer() : dir_(velth_test::temp_path("velth-agent")) {
        std::filesystem::create_directories(dir_);
        socket_ = dir_ + "/agent.sock";
        auto out = velth_test::run_oracle("ssh-agent -s -a " + velth_test::sh_quote(socket_));
        if (!out) return;
        const auto at = out->find("SSH_AGENT_PID=");
        if (at != std::string::npos) agent_ = velth_test::OwnProcess(std::atol(out->c_str() + at + 14));
    }
    ~AgentPeer() {
        stop();
        std::filesystem::remove_all(dir_);
    }
    AgentPeer(const AgentPeer&) = delete;
    AgentPeer& operator=(const AgentPeer&) = delete;

    void stop() {
        // Stopped once the socket is gone (ssh-agent removes it as it ends).
        if (agent_.end("TERM"))
            for (int i = 0; i < 400 && std::filesystem::exists(socket_); ++i) pause();
        agent_ = {};
    }
    // Killed with no chance to clean up: its socket file stays behind, and
    // it is gone once nothing answers there any more.
    void kill_hard() {
        if (agent_.end("KILL"))
            for (int i = 0; i < 400 && ovex::hal::pipe_connect(socket_, 100).ok; ++i) pause();
        agent_ = {};
    }
    bool running() const { return agent_.pid() > 0; }
    const std::string& socket() const { return socket_; }
    const std::string& dir() const { return dir_; }
    std::string key_path(const std::string& name) const { return dir_ + "/" + name; }
    // Makes a key of the type and hands it to the agent with a comment.
    bool add_key(const std::string& name, const std::string& keygen_args) {
        const std::string key = key_path(name);
        const std::string cmd = "ssh-keygen -q -N '' -C " + name + " " + keygen_args + " -f " +
                                velth_test::sh_quote(key) + " && SSH_AUTH_SOCK=" + velth_test::sh_quote(socket_) +
                                " ssh-add -q " + velth_test::sh_quote(key);
        return velth_test::run_oracle(cmd).has_value();
    }
    std::optional<std::string> list() const {
        return velth_test::run_oracle("SSH_AUTH_SOCK=" + velth_test::sh_quote(socket_) + " ssh-add -L");
    }

private:
    static void pause() { ::usleep(25000); }
    std::string dir_, socket_;
    velth_test::OwnProcess agent_;
};

}  // namespace ssh_test
