// A python3 peer from tests/net/peers.py (or a script of the same usage),
// 127.0.0.1, and a script machine with the network families.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "core/vm/vm.h"
#include "net/events.h"
#include "net/sockets.h"
#include "net/websocket.h"
#include "support/oracle.h"
#include "support/run_process.h"
#include "support/script.h"

namespace velth_test {

inline const char* kPython = "/usr/bin/python3";

// The peer ends when the pipe to its standard input closes (the
// destructor), or by itself for the client modes. `script`, under the
// source tree, is any peer taking MODE PORTFILE LOGFILE [ARG].
class Peer {
public:
    explicit Peer(const std::string& mode, const std::string& arg = "", const std::string& script = "tests/net/peers.py") {
        port_file_ = temp_path("velth-peer-port");
        log_file_ = temp_path("velth-peer-log");
        const std::string cmd = std::string(kPython) + " " + sh_quote(std::string(VELTH_SOURCE_DIR) + "/" + script) +
                                " " + mode + " " + sh_quote(port_file_) + " " + sh_quote(log_file_) + " " +
                                sh_quote(arg) + " >/dev/null 2>&1";
        pipe_ = popen(cmd.c_str(), "w");
        if (!pipe_) return;
        for (int i = 0; i < 400 && !std::filesystem::exists(port_file_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        port_ = std::atoi(slurp(port_file_).c_str());
        ready_ = std::filesystem::exists(port_file_);
    }
    ~Peer() {
        finish();
        std::remove(port_file_.c_str());
        std::remove(log_file_.c_str());
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }
    // Waits for the peer to end (a client runs to its end first).
    void finish() {
        if (pipe_) pclose(pipe_);
        pipe_ = nullptr;
    }
    std::string log() const { return slurp(log_file_); }
    // Waits until the log holds `text`, for at most `seconds`.
    bool wait_log(const std::string& text, int seconds = 20) const {
        for (int i = 0; i < seconds * 20; ++i) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    FILE* pipe_ = nullptr;
    std::string port_file_, log_file_;
    int port_ = 0;
    bool ready_ = false;
};

#define VELTH_REQUIRE_PYTHON() VELTH_REQUIRE_ORACLE(std::string(::velth_test::kPython) + " -c pass")
#define VELTH_REQUIRE_PY_WEBSOCKETS() \
    VELTH_REQUIRE_ORACLE(std::string(::velth_test::kPython) + " -c 'import websockets'")

// A machine with the program builtins and the socket, stream, websocket and
// event families.
class NetVm : public ScriptVm {
public:
    NetVm() {
        ovex::net::register_socket_builtins(*vm);
        ovex::net::register_stream_builtins(*vm);
        ovex::net::register_websocket_builtins(*vm);
        ovex::net::register_event_builtins(*vm);
    }
    void set(const std::string& name, ovex::userland::velth::Value v) { vm->set_global(name, std::move(v)); }
};

// A port nobody listens on right now (the system's choice, released).
inline int free_port() {
    auto l = ovex::hal::tcp_listen(0, true);
    return l.ok ? l.value()->port() : 0;
}

}  // namespace velth_test
