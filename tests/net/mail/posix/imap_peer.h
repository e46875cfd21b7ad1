// The scripted python3 IMAP server of imap_peer.py on 127.0.0.1, one per
// test, and the test PKI's server certificate for its TLS.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "hal/platform_host.h"
#include "net/mail/imap_client.h"
#include "net/tls/tls_oracle.h"
#include "support/oracle.h"
#include "support/run_process.h"

namespace mail_test {

using velth_test::sh_quote;
using velth_test::slurp;

inline const char* kPython = "/usr/bin/python3";

// One server for one test; ends when the pipe to its standard input closes.
class ImapPeer {
public:
    // The port file is the sign that the server is ready, waited for at most 400 times 25 ms, 10
    // seconds. The config is JSON text, quoted for the shell.
    explicit ImapPeer(const std::string& config) {
        port_file_ = velth_test::temp_path("velth-imap-port");
        log_file_ = velth_test::temp_path("velth-imap-log");
        const std::string cmd = std::string(kPython) + " " +
                                sh_quote(std::string(VELTH_SOURCE_DIR) + "/tests/net/mail/imap_peer.py") + " " +
                                sh_quote(port_file_) + " " + sh_quote(log_file_) + " " + sh_quote(config) +
                                " >/dev/null 2>&1";
        // Opened for writing, though nothing is written: holding this end open is what keeps the
        // server running.
        pipe_ = popen(cmd.c_str(), "w");
        for (int i = 0; pipe_ && i < 400 && !std::filesystem::exists(port_file_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        port_ = static_cast<std::uint16_t>(std::atoi(slurp(port_file_).c_str()));
    }
    ~ImapPeer() {
        // Closes the pipe and then waits for the process, so the server is gone before its files
        // are removed.
        if (pipe_) pclose(pipe_);
        std::remove(port_file_.c_str());
        std::remove(log_file_.c_str());
    }
    // A copy would close the same pipe a second time.
    ImapPeer(const ImapPeer&) = delete;
    ImapPeer& operator=(const ImapPeer&) = delete;

    std::uint16_t port() const { return port_; }
    // Reads the file anew on each call, so a test can poll it while the server is running.
    std::string log() const { return slurp(log_file_); }

private:
    FILE* pipe_ = nullptr;
    std::string port_file_, log_file_;
    std::uint16_t port_ = 0;
};

// `extra` goes in after a comma, so it must be at least one JSON member, without the outer braces.
inline std::string tls_config(const std::string& extra) {
    const auto& pki = tls_oracle::pki();
    return "{\"cert\": \"" + pki.dir + "/rsa.crt\", \"key\": \"" + pki.dir + "/rsa.key\", " + extra + "}";
}

inline ovex::net::ImapClient make_client(std::uint32_t timeout_ms = 5000) {
    return ovex::net::ImapClient(ovex::hal::platform_host(), "", timeout_ms, tls_oracle::pki().bundle());
}

// Expands to more than one statement and may return from the function, so it belongs at the top of
// a test body and not under an if without braces.
#define REQUIRE_PEER()                                           \
    VELTH_REQUIRE_ORACLE(std::string(::mail_test::kPython) + " -c 'import ssl'"); \
    ASSERT_TRUE(tls_oracle::pki().ok) << "openssl could not make the test certificates"

}  // namespace mail_test
