// The TLS client against openssl s_server on 127.0.0.1 (certificates made
// by openssl in the test), through the HTTP client where a fetch shows the
// behaviour and through TlsClient where the records matter; and the byte
// stream adapter over an in-memory transport.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "hal/host.h"
#include "memory_connection.h"
#include "net/channel/exchange.h"
#include "net/channel/url.h"
#include "net/tls/tls_client.h"
#include "oracle.h"
#include "run_process.h"

using namespace ovex;
using namespace ovex::net;
using velth_test::sh_quote;
using velth_test::slurp;

namespace {

const std::string kOpenssl = "openssl version";

Bytes tls_test_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A folder with a root, an RSA and an ECDSA leaf for localhost and
// 127.0.0.1, and the root as a bundle (twice, under two paths).
struct Pki {
    std::string dir;
    bool ok = false;
    Pki() {
        dir = velth_test::temp_path("velth-tls-pki");
        std::filesystem::create_directories(dir + "/other");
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
            " && cp ca.crt ca-certificates.crt && cp ca.crt other/ca-certificates.crt";
        ok = velth_test::run_shell("{ " + cmd + "; } >/dev/null 2>&1").status == 0;
    }
    ~Pki() { std::filesystem::remove_all(dir); }
    std::string bundle() const { return dir + "/ca-certificates.crt"; }
    std::string other_bundle() const { return dir + "/other/ca-certificates.crt"; }
};

const Pki& pki() {
    static Pki p;
    return p;
}

// A peer of tls_peer.py; ends when its standard input closes.
class TlsPeer {
public:
    TlsPeer(const std::string& mode, const std::string& args) {
        port_file_ = velth_test::temp_path("velth-tls-port");
        log_file_ = velth_test::temp_path("velth-tls-log");
        const std::string cmd = "python3 " + sh_quote(std::string(VELTH_SOURCE_DIR) + "/tests/net/tls/tls_peer.py") +
                                " " + mode + " " + sh_quote(port_file_) + " " + sh_quote(log_file_) + " " + args +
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

std::string server_args(const std::string& key, const std::string& extra) {
    const std::string d = pki().dir;
    return sh_quote("-cert") + " " + sh_quote(d + "/" + key + ".crt") + " -key " + sh_quote(d + "/" + key + ".key") +
           " " + extra;
}

Result<channel::HttpResponse> fetch(const std::string& host, std::uint16_t port, const std::string& bundle,
                                    const std::string& path = "/") {
    auto ep = channel::parse_url("https://" + host + ":" + std::to_string(port) + path);
    if (!ep.ok) return ep.error;
    channel::HttpRequest req;
    req.endpoint = ep.value();
    req.host = &hal::platform_host();
    req.trust_store_file = bundle;
    req.timeout_ms = 15000;
    return channel::http_exchange(req);
}

#define REQUIRE_PEERS()                                                                     \
    do {                                                                                    \
        VELTH_REQUIRE_ORACLE(kOpenssl);                                                     \
        VELTH_REQUIRE_ORACLE(std::string("python3 -c pass"));                               \
        if (!pki().ok) GTEST_SKIP() << "openssl could not make the test certificates here"; \
    } while (0)

}  // namespace

TEST(TlsClientLive, Tls13SuitesGroupsAndKeysThroughHttpGet) {
    REQUIRE_PEERS();
    struct Row {
        const char* suite;
        const char* group;
        const char* key;
        const char* host;
    };
    const Row rows[] = {
        {"TLS_CHACHA20_POLY1305_SHA256", "x25519", "rsa", "localhost"},
        {"TLS_AES_128_GCM_SHA256", "x25519", "ec", "localhost"},
        {"TLS_AES_256_GCM_SHA384", "x25519", "rsa", "127.0.0.1"},
        {"TLS_CHACHA20_POLY1305_SHA256", "P-256", "ec", "127.0.0.1"},
        {"TLS_AES_128_GCM_SHA256", "P-256", "rsa", "localhost"},
        {"TLS_AES_256_GCM_SHA384", "P-256", "ec", "localhost"},
    };
    for (const Row& r : rows) {
        TicketCache::clear();
        TlsPeer peer("server", server_args(r.key, std::string("-www -tls1_3 -ciphersuites ") + r.suite +
                                                      " -groups " + r.group));
        ASSERT_TRUE(peer.ready()) << r.suite;
        auto got = fetch(r.host, peer.port(), pki().bundle());
        ASSERT_TRUE(got.ok) << r.suite << "/" << r.group << "/" << r.key << ": " << got.error.to_text();
        EXPECT_EQ(got.value().status, 200u);
        EXPECT_NE(got.value().body.find("New, TLSv1.3, Cipher is " + std::string(r.suite)), std::string::npos)
            << got.value().body.substr(0, 400);
    }
}

TEST(TlsClientLive, InfoNamesTheSessionAndTheGroup) {
    REQUIRE_PEERS();
    TicketCache::clear();
    TlsPeer peer("server", server_args("ec", "-www -tls1_3 -groups P-256"));
    ASSERT_TRUE(peer.ready());
    TlsClient client(hal::platform_host(), pki().bundle());
    auto r = client.connect("localhost", peer.port(), 15000);
    ASSERT_EQ(r.kind, 0) << r.to_text();
    EXPECT_EQ(client.info.version, "TLS 1.3");
    EXPECT_EQ(client.info.group, "secp256r1");
    EXPECT_EQ(client.info.peer_subject, "localhost");
    EXPECT_EQ(client.info.peer_issuer, "Velth Test Root");
    EXPECT_EQ(client.info.peer_chain_length, 1u);
    EXPECT_EQ(client.info.signature_scheme.empty(), false);
    EXPECT_EQ(client.info.bytes_received, 0u);
    EXPECT_EQ(client.info.resumed, 0);
}

TEST(TlsClientLive, Tls12SuitesThroughHttpGet) {
    REQUIRE_PEERS();
    struct Row {
        const char* ours;
        const char* theirs;  // the peer's name for it
        const char* key;
    };
    const Row rows[] = {
        {"ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305", "ec"},
        {"ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305", "rsa"},
        {"ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256", "ec"},
        {"ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256", "rsa"},
        {"ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384", "ec"},
        {"ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384", "rsa"},
        {"ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA-AES128-SHA256", "rsa"},
        {"ECDHE_RSA_WITH_AES_256_CBC_SHA384", "ECDHE-RSA-AES256-SHA384", "rsa"},
        {"ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA-AES128-SHA256", "ec"},
        {"ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", "ECDHE-ECDSA-AES256-SHA384", "ec"},
        {"ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA", "rsa"},
        {"ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA", "rsa"},
        {"ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA", "ec"},
        {"ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA", "ec"},
    };
    for (const Row& r : rows) {
        TlsPeer peer("server", server_args(r.key, std::string("-www -tls1_2 -cipher ") + r.theirs));
        ASSERT_TRUE(peer.ready()) << r.ours;
        TlsClient client(hal::platform_host(), pki().bundle());
        auto c = client.connect("localhost", peer.port(), 15000);
        ASSERT_EQ(c.kind, 0) << r.ours << ": " << c.to_text();
        EXPECT_EQ(client.info.version, "TLS 1.2");
        EXPECT_EQ(client.info.cipher_suite, r.ours);
        ASSERT_EQ(client.write(tls_test_bytes("GET / HTTP/1.0\r\n\r\n")).kind, 0);
        std::string body;
        for (;;) {
            auto got = client.read(15000);
            ASSERT_TRUE(got.ok) << r.ours << ": " << got.error.to_text();
            if (got.value().empty()) break;
            body.append(got.value().begin(), got.value().end());
        }
        EXPECT_NE(body.find(std::string(", Cipher is ") + r.theirs + "\n"), std::string::npos) << r.ours;
    }
}
