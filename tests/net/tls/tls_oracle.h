// The real TLS peers of the client's tests on 127.0.0.1: a folder of
// certificates made by openssl, openssl s_server and stunnel4 started through
// tls_peer.py, and the TLS homes a script's https, wss and event clients read
// their bundle and identity from.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "oracle.h"
#include "run_process.h"

namespace tls_oracle {

using velth_test::sh_quote;
using velth_test::slurp;

inline const char* kPython = "/usr/bin/python3";

// A folder with a root, an RSA and an ECDSA leaf for localhost and
// 127.0.0.1 (and an Ed25519 and a P-521 one, which this client refuses), and the root as a bundle (twice, under two paths). Beside them,
// TLS homes (home/ssl/ca-certificates.crt, and client.crt and client.key
// where the home has an identity):
//   none      the root, no identity
//   p384      the root, an identity on P-384 issued by the root
//   stranger  the root, an identity issued by a root the servers do not know
//   lone      only that other root, so the servers' certificates are unknown
//   locked    the root, an identity issued by the root whose key is encrypted
struct Pki {
    std::string dir;
    bool ok = false;
    Pki() {
        dir = velth_test::temp_path("velth-tls-pki");
        std::filesystem::create_directories(dir + "/other");
        for (const char* h : {"none", "p384", "stranger", "lone", "locked"})
            std::filesystem::create_directories(dir + "/home-" + h + "/ssl");
        const std::string q = sh_quote(dir);
        const std::string cmd =
            "cd " + q +
            " && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' > ext.cnf"
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -subj '/CN=Velth Test Root'"
            " -days 3 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign"
            " && openssl req -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.csr -subj /CN=localhost"
            " && openssl x509 -req -in rsa.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out rsa.crt -days 2"
            " -extfile ext.cnf"
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.csr"
            " -subj /CN=localhost"
            " && openssl x509 -req -in ec.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out ec.crt -days 2"
            " -extfile ext.cnf"
            // Leaves whose keys this client cannot take a signature from.
            " && openssl req -newkey ed25519 -nodes -keyout ed25519.key -out ed25519.csr -subj /CN=localhost"
            " && openssl x509 -req -in ed25519.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out ed25519.crt -days 2"
            " -extfile ext.cnf"
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-521 -nodes -keyout p521.key -out p521.csr"
            " -subj /CN=localhost"
            " && openssl x509 -req -in p521.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out p521.crt -days 2"
            " -extfile ext.cnf"
            " && cp ca.crt ca-certificates.crt && cp ca.crt other/ca-certificates.crt"
            // A client identity beside the second bundle only.
            " && printf 'extendedKeyUsage=clientAuth\\n' > client.cnf"
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout other/client.key"
            " -out client.csr -subj /CN=velth-client"
            " && openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out other/client.crt"
            " -days 2 -extfile client.cnf"
            " && for h in none p384 stranger locked; do cp ca.crt home-$h/ssl/ca-certificates.crt; done"
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -passout pass:secret"
            " -keyout home-locked/ssl/client.key -out locked.csr -subj /CN=velth-locked"
            " && openssl x509 -req -in locked.csr -CA ca.crt -CAkey ca.key -CAcreateserial"
            " -out home-locked/ssl/client.crt -days 2 -extfile client.cnf"
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -keyout home-p384/ssl/client.key"
            " -out p384.csr -subj /CN=velth-client-p384"
            " && openssl x509 -req -in p384.csr -CA ca.crt -CAkey ca.key -CAcreateserial"
            " -out home-p384/ssl/client.crt -days 2 -extfile client.cnf"
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout stranger.key"
            " -out stranger.crt -subj '/CN=Stranger Root' -days 3 -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=keyCertSign,cRLSign"
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
            " -keyout home-stranger/ssl/client.key -out stranger-client.csr -subj /CN=velth-stranger"
            " && openssl x509 -req -in stranger-client.csr -CA stranger.crt -CAkey stranger.key -CAcreateserial"
            " -out home-stranger/ssl/client.crt -days 2 -extfile client.cnf"
            " && cp stranger.crt home-lone/ssl/ca-certificates.crt";
        ok = velth_test::run_shell("{ " + cmd + "; } >/dev/null 2>&1").status == 0;
    }
    ~Pki() { std::filesystem::remove_all(dir); }
    std::string bundle() const { return dir + "/ca-certificates.crt"; }
    std::string other_bundle() const { return dir + "/other/ca-certificates.crt"; }
    std::string home(const std::string& name) const { return dir + "/home-" + name; }
};

inline const Pki& pki() {
    static Pki p;
    return p;
}

// A peer of tls_peer.py; ends when its standard input closes.
class TlsPeer {
public:
    TlsPeer(const std::string& mode, const std::string& args) {
        port_file_ = velth_test::temp_path("velth-tls-port");
        log_file_ = velth_test::temp_path("velth-tls-log");
        const std::string cmd = std::string(kPython) + " " +
                                sh_quote(std::string(VELTH_SOURCE_DIR) + "/tests/net/tls/tls_peer.py") + " " + mode +
                                " " + sh_quote(port_file_) + " " + sh_quote(log_file_) + " " + args +
                                " >/dev/null 2>&1";
        pipe_ = popen(cmd.c_str(), "w");
        if (!pipe_) return;
        for (int i = 0; i < 600 && !std::filesystem::exists(port_file_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        port_ = std::atoi(slurp(port_file_).c_str());
    }
    ~TlsPeer() {
        if (pipe_) pclose(pipe_);
        std::remove(port_file_.c_str());
        std::remove(log_file_.c_str());
    }
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;
    bool ready() const { return port_ > 0; }
    std::uint16_t port() const { return std::uint16_t(port_); }
    void say(const std::string& line) {
        std::fputs((line + "\n").c_str(), pipe_);
        std::fflush(pipe_);
    }
    std::string log() const { return slurp(log_file_); }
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
};

// s_server's arguments for the leaf named key ("rsa" or "ec") and more.
inline std::string server_args(const std::string& key, const std::string& extra) {
    const std::string d = pki().dir;
    return sh_quote("-cert") + " " + sh_quote(d + "/" + key + ".crt") + " -key " + sh_quote(d + "/" + key + ".key") +
           " " + extra;
}

}  // namespace tls_oracle

#define REQUIRE_PEERS()                                                                     \
    do {                                                                                    \
        VELTH_REQUIRE_ORACLE(std::string("openssl version"));                               \
        VELTH_REQUIRE_ORACLE(std::string(::tls_oracle::kPython) + " -c pass");              \
        if (!::tls_oracle::pki().ok) VELTH_PEER_MISSING("openssl") << "openssl could not make the test certificates here"; \
    } while (0)
