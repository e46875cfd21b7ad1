// The loopback HTTP peer (http_peer.py) as a test fixture: started once per
// suite, ended by closing its standard input. Tests skip when python3 is
// missing. VELTH_HTTP_PEER_PORT names a peer started outside instead (how
// the Windows build under Wine reaches one).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "crypto/base64.h"
#include "support/oracle.h"
#include "oracle.h"

namespace velth_test {

class HttpPeer {
public:
    HttpPeer() {
        if (const char* given = std::getenv("VELTH_HTTP_PEER_PORT")) {
            port_ = std::atoi(given);
            return;
        }
        if (!have_oracle("/usr/bin/python3 -c pass")) return;  // Wine, or no python3: tests skip
        port_file_ = temp_path("velth-http-peer");
        const std::string cmd = "exec /usr/bin/python3 " + std::string(VELTH_SOURCE_DIR) +
                                "/tests/net/http_peer.py '" + port_file_ + "'";
        pipe_ = popen(cmd.c_str(), "w");
        if (!pipe_) return;
        for (int i = 0; i < 400 && port_ == 0; i++) {  // up to 20 s on a busy machine
            std::ifstream f(port_file_);
            if (!(f >> port_)) {
                port_ = 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        std::remove(port_file_.c_str());
    }
    ~HttpPeer() {
        if (pipe_) pclose(pipe_);
    }
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The route that answers exactly `response`.
    static std::string canned(std::string_view response, std::string_view opts = "") {
        std::string b = ovex::crypto::base64_encode(
            std::span(reinterpret_cast<const std::uint8_t*>(response.data()), response.size()));
        for (char& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
        while (!b.empty() && b.back() == '=') b.pop_back();
        std::string path = "/r/" + b;
        if (!opts.empty()) path += "?" + std::string(opts);
        return path;
    }
    static std::string b64url(std::string_view bytes) {
        std::string path = canned(bytes);
        return path.substr(3);
    }

private:
    std::string port_file_;
    FILE* pipe_ = nullptr;
    int port_ = 0;
};

}  // namespace velth_test

#define VELTH_REQUIRE_PEER(peer)                                              \
    do {                                                                       \
        if (!(peer) || (peer)->port() == 0) VELTH_PEER_MISSING("python3") << "needs python3 as the HTTP peer"; \
    } while (0)
