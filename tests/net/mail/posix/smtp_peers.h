// The SMTP servers the mail sender's tests talk to on 127.0.0.1: aiosmtpd
// (smtp_peer.py) storing what it accepts, and the scripted server of
// smtp_script_peer.py logging what it reads. One per test; each ends when
// the pipe to its standard input closes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "net/channel/url.h"
#include "net/mail/mail_builtins.h"
#include "net/tls/tls_oracle.h"
#include "support/oracle.h"
#include "support/run_process.h"
#include "support/script.h"

namespace mail_test {

inline const char* kSmtpPython = "/usr/bin/python3";

class SmtpPeer {
public:
    // `script` is smtp_peer.py or smtp_script_peer.py; `out` is what the
    // script writes: its store folder or its log file.
    SmtpPeer(const std::string& script, const std::string& config) {
        port_file_ = velth_test::temp_path("velth-smtp-port");
        out_ = velth_test::temp_path("velth-smtp-out");
        const std::string cmd = std::string(kSmtpPython) + " " +
                                velth_test::sh_quote(std::string(VELTH_SOURCE_DIR) + "/tests/net/mail/" + script) +
                                " " + velth_test::sh_quote(port_file_) + " " + velth_test::sh_quote(out_) + " " +
                                velth_test::sh_quote(config) + " >/dev/null 2>&1";
        pipe_ = popen(cmd.c_str(), "w");
        for (int i = 0; pipe_ && i < 400 && !std::filesystem::exists(port_file_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        port_ = static_cast<std::uint16_t>(std::atoi(velth_test::slurp(port_file_).c_str()));
    }
    ~SmtpPeer() {
        if (pipe_) pclose(pipe_);
        std::remove(port_file_.c_str());
        std::error_code ec;
        std::filesystem::remove_all(out_, ec);
    }
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& out() const { return out_; }
    // The scripted server's log once it has closed the connection.
    std::string log() const {
        for (int i = 0; i < 400; ++i) {
            const std::string text = velth_test::slurp(out_);
            if (text.find("<closed>") != std::string::npos) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return velth_test::slurp(out_);
    }
    // How many messages aiosmtpd has stored.
    std::size_t stored() const {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(out_, ec))
            if (e.path().extension() == ".json") ++n;
        return n;
    }

private:
    FILE* pipe_ = nullptr;
    std::string port_file_, out_;
    std::uint16_t port_ = 0;
};

// The test PKI's server certificate and key, as config keys.
inline std::string cert_keys() {
    const auto& pki = tls_oracle::pki();
    return "\"cert\": \"" + pki.dir + "/rsa.crt\", \"key\": \"" + pki.dir + "/rsa.key\"";
}

// Runs `script` with PORT replaced by `port`; the TLS home holds the test root.
inline velth_test::ScriptRun run_send(std::uint16_t port, std::string script) {
    ovex::channel::set_tls_home_dir(tls_oracle::pki().home("none"));
    for (std::size_t at; (at = script.find("PORT")) != std::string::npos;) script.replace(at, 4, std::to_string(port));
    velth_test::ScriptVm machine;
    ovex::net::register_mail_builtins(*machine.vm);
    // attempt(settings): "sent N" or the call's error, without ending the script.
    return machine.run(R"(
fn attempt(settings) {
    let r = try_call(mail_send, settings)
    if r.ok { return "sent " + str(r.value.recipients) }
    return r.error
}
)" + script);
}

#define REQUIRE_SMTP_PEER()                                                                    \
    VELTH_REQUIRE_ORACLE(std::string(::mail_test::kSmtpPython) + " -c 'import aiosmtpd'");     \
    ASSERT_TRUE(tls_oracle::pki().ok) << "openssl could not make the test certificates"

}  // namespace mail_test
