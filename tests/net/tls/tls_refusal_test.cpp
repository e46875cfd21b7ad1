// What the script's network clients say when a TLS server, or this
// machine's check of the server, refuses the session: http_get against
// openssl s_server, ws_connect against stunnel4 in front of
// python3-websockets, and the event clients, all on 127.0.0.1. Each text
// names what the server's alert or the check said.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/channel/url.h"
#include "net/http_builtins.h"
#include "net/peer.h"
#include "net/tls/tls_client.h"
#include "tls_oracle.h"

using namespace tls_oracle;

namespace {

// What this machine's hello offers, as a refusal before the server's answer
// names it.
const std::string kOffered =
    "this machine offered the groups x25519 and secp256r1 (ECDHE key exchange only) and the signature schemes "
    "ecdsa_secp256r1_sha256, ecdsa_secp384r1_sha384, rsa_pss_rsae_sha256, rsa_pss_rsae_sha384, rsa_pkcs1_sha256 and "
    "rsa_pkcs1_sha384";

const std::string kNoIdentity =
    "the server requires a client certificate and this machine presented none (put client.crt and client.key "
    "beside its trust store)";

struct Row {
    std::string what;
    std::string s_server;              // s_server's arguments beyond the certificate
    std::vector<std::string> stunnel;  // stunnel's options beyond the certificate
    std::string home;                  // the TLS home the client reads
    std::string want;                  // the error after the builtin's prefix; empty: the session works
};

// The same refusals from both servers: s_server -Verify and stunnel's
// verifyChain both demand a client certificate issued by the test root.
std::vector<Row> rows() {
    const std::string ca = sh_quote(pki().dir + "/ca.crt");
    auto demand = [&](const char* version) {
        return std::string("-") + version + " -Verify 1 -verify_return_error -CAfile " + ca;
    };
    auto demand_opts = [&](const char* version) {
        return std::vector<std::string>{std::string("sslVersion=") + version, "CAfile=" + pki().dir + "/ca.crt",
                                        "verifyChain=yes"};
    };
    const std::string stranger = "the server refused this machine's client certificate: unknown_ca (48)";
    const std::string locked = "the server requires a client certificate, and this machine's could not be read: " +
                               pki().home("locked") +
                               "/ssl/client.key: the key is encrypted, and only a key without a passphrase can be "
                               "read (EC or RSA, PEM or DER)";
    const std::string p384 =
        "this machine's client key is on secp384r1, which a TLS 1.2 server cannot accept from it: its hello offers "
        "only x25519 and secp256r1 (use a P-256 key, or a server that speaks TLS 1.3)";
    return {
        {"no certificate, TLS 1.3", demand("tls1_3"), demand_opts("TLSv1.3"), "none", kNoIdentity},
        {"no certificate, TLS 1.2", demand("tls1_2"), demand_opts("TLSv1.2"), "none",
         kNoIdentity + "; it sent handshake_failure (40)"},
        {"certificate of an unknown root, TLS 1.3", demand("tls1_3"), demand_opts("TLSv1.3"), "stranger", stranger},
        {"certificate of an unknown root, TLS 1.2", demand("tls1_2"), demand_opts("TLSv1.2"), "stranger", stranger},
        {"server certificate of a root this machine does not trust", "-tls1_3", {"sslVersion=TLSv1.3"}, "lone",
         "the chain ends at localhost, issued by Velth Test Root, which is not in this machine's trust store"},
        {"no group in common", "-tls1_3 -groups P-384", {"sslVersion=TLSv1.3", "curves=secp384r1"}, "none",
         "the server refused the handshake: handshake_failure (40); " + kOffered},
        {"encrypted client key, TLS 1.3", demand("tls1_3"), demand_opts("TLSv1.3"), "locked", locked},
        {"encrypted client key, TLS 1.2", demand("tls1_2"), demand_opts("TLSv1.2"), "locked",
         locked + "; it sent handshake_failure (40)"},
        {"encrypted client key, no certificate asked for", "-tls1_3", {"sslVersion=TLSv1.3"}, "locked", ""},
        {"P-384 client key, TLS 1.2", demand("tls1_2"), demand_opts("TLSv1.2"), "p384", p384},
        {"P-384 client key, TLS 1.3", demand("tls1_3"), demand_opts("TLSv1.3"), "p384", ""},
        {"P-384 client key, TLS 1.2, no certificate asked for", "-tls1_2", {"sslVersion=TLSv1.2"}, "p384", ""},
    };
}

std::string run_one(velth_test::ScriptVm& vm, const std::string& source) {
    auto r = vm.run(source);
    EXPECT_TRUE(r.ok) << r.error;
    return r.lines.empty() ? std::string() : r.lines.back();
}

}  // namespace

TEST(TlsRefusals, HttpGetSaysWhatTheServerOrTheCheckSaid) {
    REQUIRE_PEERS();
    velth_test::ScriptVm vm;
    ovex::net::register_http_builtins(*vm.vm);
    for (const Row& r : rows()) {
        ovex::net::TicketCache::clear();
        TlsPeer server("server", server_args("rsa", "-www " + r.s_server));
        ASSERT_TRUE(server.ready()) << r.what;
        ovex::channel::set_tls_home_dir(pki().home(r.home));
        const std::string url = "https://localhost:" + std::to_string(server.port()) + "/";
        const std::string got = run_one(vm, "let r = try_call(http_get, \"" + url +
                                                "\", {timeout_ms: 15000})\n"
                                                "if r.ok { print(r.value.status) } else { print(r.error) }\n");
        EXPECT_EQ(got, r.want.empty() ? "200" : "http_get(\"" + url + "\"): " + r.want) << r.what;
    }
    ovex::channel::set_tls_home_dir("");
}

// A server that takes none of the groups or signature schemes the hello
// offers refuses before it answers: the words say what was offered.
TEST(TlsRefusals, AHandshakeRefusedAfterTheHelloNamesWhatWasOffered) {
    REQUIRE_PEERS();
    velth_test::ScriptVm vm;
    ovex::net::register_http_builtins(*vm.vm);
    const std::string refused = "the server refused the handshake: handshake_failure (40); " + kOffered;
    const struct {
        const char* what;
        const char* key;
        const char* s_server;
    } rows[] = {
        {"P-384 only, TLS 1.3", "rsa", "-tls1_3 -groups P-384"},
        {"P-384 only, TLS 1.2", "rsa", "-tls1_2 -groups P-384"},
        {"Ed25519 leaf, TLS 1.3", "ed25519", "-tls1_3"},
        {"P-521 leaf, TLS 1.3", "p521", "-tls1_3"},
        {"P-521 leaf, TLS 1.2", "p521", "-tls1_2"},
    };
    ovex::channel::set_tls_home_dir(pki().home("none"));
    for (const auto& r : rows) {
        ovex::net::TicketCache::clear();
        TlsPeer server("server", server_args(r.key, std::string("-www ") + r.s_server));
        ASSERT_TRUE(server.ready()) << r.what;
        const std::string url = "https://localhost:" + std::to_string(server.port()) + "/";
        EXPECT_EQ(run_one(vm, "print(try_call(http_get, \"" + url + "\", {timeout_ms: 15000}).error)\n"),
                  "http_get(\"" + url + "\"): " + refused)
            << r.what;
    }
    ovex::channel::set_tls_home_dir("");
}

TEST(TlsRefusals, WsConnectSaysTheSame) {
    REQUIRE_PEERS();
    VELTH_REQUIRE_PY_WEBSOCKETS();
    VELTH_REQUIRE_ORACLE(std::string("stunnel4 -version"));
    velth_test::Peer echo("ws_echo");
    ASSERT_TRUE(echo.ready());
    velth_test::NetVm vm;
    for (const Row& r : rows()) {
        ovex::net::TicketCache::clear();
        std::string args = echo.port_text() + " " + sh_quote("cert=" + pki().dir + "/rsa.crt") + " " +
                           sh_quote("key=" + pki().dir + "/rsa.key");
        // Two appends: mingw's g++ 12 reads `" " + string&&` as an overlapping copy (-Wrestrict).
        for (const std::string& o : r.stunnel) args.append(" ").append(sh_quote(o));
        TlsPeer front("stunnel", args);
        ASSERT_TRUE(front.ready()) << r.what;
        ovex::channel::set_tls_home_dir(pki().home(r.home));
        const std::string url = "wss://localhost:" + std::to_string(front.port()) + "/";
        const std::string got = run_one(vm, "let r = try_call(ws_connect, \"" + url +
                                                "\", {timeout_ms: 15000})\n"
                                                "if r.ok {\n"
                                                "  ws_send(r.value, \"echo\")\n"
                                                "  print(ws_recv(r.value, 15000).data)\n"
                                                "  ws_close(r.value)\n"
                                                "} else { print(r.error) }\n");
        EXPECT_EQ(got, r.want.empty() ? "echo" : "ws_connect(" + url + "): " + r.want)
            << r.what << "\n" << front.log();
    }
    ovex::channel::set_tls_home_dir("");
}

// Over TLS as in the clear: a server that reads nothing of a large message
// and closes with 1009 ends ws_send at once with its code and reason.
TEST(TlsRefusals, WssSendEndsAtACloseReadWhileTheMessageGoes) {
    REQUIRE_PEERS();
    VELTH_REQUIRE_ORACLE(std::string("stunnel4 -version"));
    velth_test::Peer raw("ws_raw");
    ASSERT_TRUE(raw.ready());
    ovex::net::TicketCache::clear();
    TlsPeer front("stunnel", raw.port_text() + " " + sh_quote("cert=" + pki().dir + "/rsa.crt") + " " +
                                 sh_quote("key=" + pki().dir + "/rsa.key"));
    ASSERT_TRUE(front.ready());
    ovex::channel::set_tls_home_dir(pki().home("none"));
    velth_test::NetVm vm;
    vm.set("big", ovex::userland::velth::make_string(std::string(10u << 20, 'x')));
    const auto t0 = std::chrono::steady_clock::now();
    auto r = vm.run("let ws = ws_connect(\"wss://localhost:" + std::to_string(front.port()) +
                    "/closemid\", {timeout_ms: 30000})\n"
                    // The socket buffers on both sides of the TLS front
                    // can grow past one message on a busy machine: messages
                    // go until one meets the close.
                    "let said = nil\n"
                    "for n in 1..8 {\n"
                    "  said = try_call(ws_send, ws, big, true).error\n"
                    "  if said != nil { break }\n"
                    "}\n"
                    "print(said)\n"
                    "print(ws_recv(ws, 5000))\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "ws_send(): the peer closed the websocket before it took the whole message: 1009 too big for me",
                           "{type: \"close\", code: 1009, reason: \"too big for me\"}"}))
        << front.log();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Well inside the 30 s a write may wait, even on a loaded machine.
    EXPECT_LT(ms, 10000);
    std::printf("wss message refused mid-send: %lld ms\n", static_cast<long long>(ms));
    ovex::channel::set_tls_home_dir("");
}

// The event clients: http_stream fails with the text; events() hands it to
// its function once and does not try again, as for a status other than 200.
TEST(TlsRefusals, EventClientsSayTheSame) {
    REQUIRE_PEERS();
    velth_test::NetVm vm;
    for (const Row& r : rows()) {
        if (r.home != "none" && r.home != "lone") continue;
        ovex::net::TicketCache::clear();
        TlsPeer server("server", server_args("rsa", "-www " + r.s_server));
        ASSERT_TRUE(server.ready()) << r.what;
        ovex::channel::set_tls_home_dir(pki().home(r.home));
        const std::string url = "https://localhost:" + std::to_string(server.port()) + "/";
        const std::string stream = run_one(vm, "print(try_call(http_stream, \"" + url + "\", fn(t) { }).error)\n");
        // A refusal inside the handshake fails the connect, which names the
        // url; the verdict on a TLS 1.3 client arrives as the first read.
        const bool read_verdict = r.what == "no certificate, TLS 1.3";
        EXPECT_EQ(stream, (read_verdict ? "http_stream(): " : "http_stream(\"" + url + "\"): ") + r.want) << r.what;
        const std::string fed = run_one(vm, "let got = []\n"
                                            "let id = events(\"" + url + "\", fn(t) { push(got, t) })\n"
                                            "let n = 0\n"
                                            "while len(got) < 1 && n < 300 {\n"
                                            "  wait(0.05)\n"
                                            "  n += 1\n"
                                            "}\n"
                                            "wait(1.5)\n"
                                            "events_close(id)\n"
                                            "print(got)\n");
        EXPECT_EQ(fed, "[{error: \"" + r.want + "\"}]") << r.what;
    }
    ovex::channel::set_tls_home_dir("");
}

// Resumption checks no certificate, so a session's ticket must not outlive
// the bundle it was checked against: once the root leaves the bundle in the
// TLS home, the next http_get of the same process is refused, though the
// server would resume.
TEST(TlsRefusals, ARootTakenOutOfTheBundleEndsTheResumptionOfItsSessions) {
    REQUIRE_PEERS();
    ovex::net::TicketCache::clear();
    const std::string home = velth_test::temp_path("velth-tls-home");
    std::filesystem::create_directories(home + "/ssl");
    const std::string bundle = home + "/ssl/ca-certificates.crt";
    const std::string root = slurp(pki().dir + "/ca.crt"), stranger = slurp(pki().dir + "/stranger.crt");
    auto write_bundle = [&](const std::string& text) { std::ofstream(bundle, std::ios::binary) << text; };
    write_bundle(root + stranger);
    TlsPeer server("server", server_args("rsa", "-www -tls1_3"));
    ASSERT_TRUE(server.ready());
    ovex::channel::set_tls_home_dir(home);
    velth_test::ScriptVm vm;
    ovex::net::register_http_builtins(*vm.vm);
    const std::string url = "https://localhost:" + std::to_string(server.port()) + "/";
    // The status, and whether s_server's page says the session was resumed.
    const std::string get = "let r = try_call(http_get, \"" + url +
                            "\", {timeout_ms: 15000})\n"
                            "if r.ok { print(r.value.status, contains(r.value.body, \"Reused, \")) } "
                            "else { print(r.error) }\n";
    EXPECT_EQ(run_one(vm, get), "200 false");
    EXPECT_EQ(run_one(vm, get), "200 true");  // the bundle unchanged: resumed
    write_bundle(stranger);
    EXPECT_EQ(run_one(vm, get), "http_get(\"" + url +
                                    "\"): the chain ends at localhost, issued by Velth Test Root, which is not in "
                                    "this machine's trust store");
    // Put back, the root is trusted again.
    write_bundle(root + stranger);
    EXPECT_EQ(run_one(vm, get).substr(0, 3), "200");
    ovex::channel::set_tls_home_dir("");
    std::filesystem::remove_all(home);
}
