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

#include "hal/platform_host.h"
#include "memory_connection.h"
#include "net/channel/exchange.h"
#include "net/channel/url.h"
#include "net/tls/tls_client.h"
#include "oracle.h"
#include "run_process.h"
#include "tls_oracle.h"
#include "tls_test_util.h"

using namespace ovex;
using namespace ovex::net;
using velth_test::sh_quote;
using velth_test::slurp;
using namespace tls_oracle;

namespace {

// The terminator of a literal is left out, because a string_view built from a literal ends before
// it. tls_test_bytes("ping\n") gives five bytes.
Bytes tls_test_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Runs one GET through the HTTP client and hands back its result unchanged, so a refused handshake
// or a broken stream shows up as the error of the fetch. The ticket cache is static and outlives
// the call: a second fetch of the same host, port and bundle may resume the session of the first.
// Tests that care clear the cache before they start.
Result<channel::HttpResponse> fetch(const std::string& host, std::uint16_t port, const std::string& bundle,
                                    const std::string& path = "/") {
    auto ep = channel::parse_url("https://" + host + ":" + std::to_string(port) + path);
    // An endpoint that does not parse is returned before its value is touched. The caller sees the
    // parser's error in the same place as a network error.
    if (!ep.ok) return ep.error;
    channel::HttpRequest req;
    req.endpoint = ep.value();
    req.host = &hal::platform_host();
    req.trust_store_file = bundle;
    req.timeout_ms = 15000;
    return channel::http_exchange(req);
}


}  // namespace

// Each row ties the server to one suite, one group and one key type, so a fetch can succeed only
// if the client speaks that combination. Two rows connect by address and not by name, which makes
// the certificate check work on 127.0.0.1.
TEST(TlsClientOracle, Tls13SuitesGroupsAndKeysThroughHttpGet) {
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
        // The page is expected to say "New, ". A ticket left by an earlier row or test for the
        // same port would turn that into "Reused, ".
        TicketCache::clear();
        TlsPeer peer("server", server_args(r.key, std::string("-www -tls1_3 -ciphersuites ") + r.suite +
                                                      " -groups " + r.group));
        ASSERT_TRUE(peer.ready()) << r.suite;
        auto got = fetch(r.host, peer.port(), pki().bundle());
        ASSERT_TRUE(got.ok) << r.suite << "/" << r.group << "/" << r.key << ": " << got.error.to_text();
        EXPECT_EQ(got.value().status, 200u);
        // s_server's -www page describes the session from the server's side, so this checks what
        // the peer negotiated and not what the client believes.
        EXPECT_NE(got.value().body.find("New, TLSv1.3, Cipher is " + std::string(r.suite)), std::string::npos)
            << got.value().body.substr(0, 400);
    }
}

// Uses TlsClient directly, because info is what is under test and fetch does not expose it.
TEST(TlsClientOracle, InfoNamesTheSessionAndTheGroup) {
    REQUIRE_PEERS();
    TicketCache::clear();
    TlsPeer peer("server", server_args("ec", "-www -tls1_3 -groups P-256"));
    ASSERT_TRUE(peer.ready());
    TlsClient client(hal::platform_host(), pki().bundle());
    auto r = client.connect("localhost", peer.port(), 15000);
    ASSERT_EQ(r.kind, 0) << r.to_text();
    EXPECT_EQ(client.info.version, "TLS 1.3");
    // The client reports the group by its TLS name, secp256r1, though the server was told P-256.
    // Code that compares group names must use the TLS form.
    EXPECT_EQ(client.info.group, "secp256r1");
    EXPECT_EQ(client.info.peer_subject, "localhost");
    EXPECT_EQ(client.info.peer_issuer, "Velth Test Root");
    EXPECT_EQ(client.info.peer_chain_length, 1u);
    EXPECT_EQ(client.info.signature_scheme.empty(), false);
    // The counter covers application data delivered by read. Handshake traffic is not counted, so
    // it is still 0 straight after connect.
    EXPECT_EQ(client.info.bytes_received, 0u);
    EXPECT_EQ(client.info.resumed, 0);
}

// Each row limits the server to one TLS 1.2 suite, then checks the choice from both ends:
// info.cipher_suite in the client's spelling, and the status page in the peer's. The client's TLS
// 1.2 names carry no TLS_ prefix, unlike its TLS 1.3 names.
TEST(TlsClientOracle, Tls12SuitesThroughHttpGet) {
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
        // One read returns whatever piece of the stream is ready, so the page has to be gathered
        // over several calls. A successful but empty result is the end of the stream; a failure is
        // an error and stops the test.
        for (;;) {
            auto got = client.read(15000);
            ASSERT_TRUE(got.ok) << r.ours << ": " << got.error.to_text();
            if (got.value().empty()) break;
            body.append(got.value().begin(), got.value().end());
        }
        // The newline is part of the match because some names are prefixes of others: without it
        // ECDHE-RSA-AES128-SHA would also be found in a page that says ECDHE-RSA-AES128-SHA256.
        EXPECT_NE(body.find(std::string(", Cipher is ") + r.theirs + "\n"), std::string::npos) << r.ours;
    }
}

namespace {

// The status line s_server's status page gives for the session.
std::string session_line(const channel::HttpResponse& r) {
    // Returns the text from the matched word up to, but not including, the newline. If the page
    // ends without a newline, the length computed from npos is huge and substr stops at the end of
    // the body.
    for (const char* word : {"New, ", "Reused, "}) {
        const auto at = r.body.find(word);
        if (at != std::string::npos) return r.body.substr(at, r.body.find('\n', at) - at);
    }
    // A page with neither word gives "?", which is shorter than the three characters callers cut
    // out. substr(0, 3) still works on it, and the comparison then fails with a readable value.
    return "?";
}

}  // namespace

// Shows which sessions may share a ticket. Two servers with the same key type run side by side, so
// the port is what differs between them; the first server is then asked again through a second
// bundle.
TEST(TlsClientOracle, TicketsResumeAndStayWithTheirPortAndBundle) {
    REQUIRE_PEERS();
    TicketCache::clear();
    TlsPeer peer("server", server_args("rsa", "-www -tls1_3"));
    TlsPeer other("server", server_args("rsa", "-www -tls1_3"));
    ASSERT_TRUE(peer.ready() && other.ready());
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        auto got = fetch("localhost", peer.port(), pki().bundle());
        ASSERT_TRUE(got.ok) << got.error.to_text();
        seen.push_back(session_line(got.value()).substr(0, 3));
    }
    // The first fetch finds an empty cache and does a full handshake. The second uses the ticket
    // that left behind, and the third shows that a resumed session still leaves something to
    // resume from. "Reu" is "Reused" cut to three characters.
    EXPECT_EQ(seen, (std::vector<std::string>{"New", "Reu", "Reu"}));
    // Another port, or the same server checked against another bundle,
    // finds no ticket of these sessions.
    auto port = fetch("localhost", other.port(), pki().bundle());
    ASSERT_TRUE(port.ok) << port.error.to_text();
    EXPECT_EQ(session_line(port.value()).substr(0, 3), "New");
    // The other bundle has to accept this server as well, or the fetch would fail. "New" therefore
    // means that the ticket was withheld and the certificate was checked again against the bundle
    // now in use.
    auto bundle = fetch("localhost", peer.port(), pki().other_bundle());
    ASSERT_TRUE(bundle.ok) << bundle.error.to_text();
    EXPECT_EQ(session_line(bundle.value()).substr(0, 3), "New");

    // A resumed session's info keeps the peer of the session it came from.
    TlsClient client(hal::platform_host(), pki().bundle());
    ASSERT_EQ(client.connect("localhost", peer.port(), 15000).kind, 0);
    // This client shares the cache with the earlier fetches, so it resumes although the object
    // itself is new.
    EXPECT_EQ(client.info.resumed, 1);
    EXPECT_EQ(client.info.peer_subject, "localhost");
    // A resumed TLS 1.3 handshake carries no certificate message, so there is no chain to count.
    // The subject above comes with the ticket instead.
    EXPECT_EQ(client.info.peer_chain_length, 0u);
}

// The cache is cleared once, before the loop, so the second fetch would show "Reused" if the first
// had left anything that the client offered again.
TEST(TlsClientOracle, Tls12NeverResumes) {
    REQUIRE_PEERS();
    TicketCache::clear();
    TlsPeer peer("server", server_args("ec", "-www -tls1_2"));
    ASSERT_TRUE(peer.ready());
    for (int i = 0; i < 2; ++i) {
        auto got = fetch("localhost", peer.port(), pki().bundle());
        ASSERT_TRUE(got.ok) << got.error.to_text();
        EXPECT_EQ(session_line(got.value()).substr(0, 3), "New");
    }
}

// A ticket's key is bound to the hash of the suite it was made under, so a hello that offers a
// ticket must not let the server pick a suite with another hash. The server is held to a SHA-384
// suite, and its -trace output shows what each hello contained.
TEST(TlsClientOracle, ResumingHelloOffersTheTicketsHashOnly) {
    REQUIRE_PEERS();
    TicketCache::clear();
    TlsPeer peer("server", server_args("ec", "-www -tls1_3 -ciphersuites TLS_AES_256_GCM_SHA384 -trace"));
    ASSERT_TRUE(peer.ready());
    ASSERT_TRUE(fetch("localhost", peer.port(), pki().bundle()).ok);
    auto again = fetch("localhost", peer.port(), pki().bundle());
    ASSERT_TRUE(again.ok) << again.error.to_text();
    EXPECT_EQ(session_line(again.value()).substr(0, 6), "Reused");
    // The trace is written by another process and can lag behind the finished fetch. Waiting for
    // text that appears only with the second hello keeps the log from being read too early.
    ASSERT_TRUE(peer.wait_log("extension_type=psk(41)"));
    const std::string log = peer.log();
    // The first hello lists all seventeen suites, the second only 0x1302,
    // with pre_shared_key as its last extension.
    const auto second = log.find("ClientHello", log.find("ClientHello") + 1);
    ASSERT_NE(second, std::string::npos);
    // Cuts the log at the second ClientHello. The first part also holds the server's answers to
    // the first hello, which does no harm to the searches below.
    const std::string first_hello = log.substr(0, second), second_hello = log.substr(second);
    // Lengths are in bytes and a suite takes two: seventeen suites make 34, and a single suite
    // makes 2.
    EXPECT_NE(first_hello.find("cipher_suites (len=34)"), std::string::npos);
    EXPECT_NE(second_hello.find("cipher_suites (len=2)"), std::string::npos);
    const auto psk = second_hello.find("extension_type=psk(41)");
    ASSERT_NE(psk, std::string::npos);
    const auto hello_end = second_hello.find("ServerHello");
    // TLS 1.3 requires pre_shared_key to come last, since its binders cover the hello before them.
    // The search starts ten characters on so as not to find the same match again. The next
    // extension must lie beyond the ServerHello; npos, the largest value, passes too when there is
    // none.
    EXPECT_EQ(second_hello.find("extension_type=", psk + 10) < hello_end, false);
}

// Pins the order in which a hello without a ticket lists its suites and extensions. The cache must
// be empty: a ticket would shorten the suite list and add an extension.
TEST(TlsClientOracle, HelloListsItsSuitesAndExtensionsInOrder) {
    REQUIRE_PEERS();
    TicketCache::clear();
    TlsPeer peer("server", server_args("rsa", "-www -trace"));
    ASSERT_TRUE(peer.ready());
    ASSERT_TRUE(fetch("127.0.0.1", peer.port(), pki().bundle()).ok);
    // Once the ServerHello is in the log, the hello printed before it is complete and can be cut
    // out.
    ASSERT_TRUE(peer.wait_log("ServerHello"));
    const std::string log = peer.log();
    const std::string hello = log.substr(0, log.find("ServerHello"));
    // Each search starts where the previous suite was found, so a suite out of order is missed and
    // the test names it. Extra suites would slip through here; the byte length checked in the
    // resumption test rules those out.
    const char* suites[] = {"{0x13, 0x03}", "{0x13, 0x01}", "{0x13, 0x02}", "{0xCC, 0xA9}", "{0xCC, 0xA8}",
                            "{0xC0, 0x2B}", "{0xC0, 0x2F}", "{0xC0, 0x2C}", "{0xC0, 0x30}", "{0xC0, 0x27}",
                            "{0xC0, 0x28}", "{0xC0, 0x23}", "{0xC0, 0x24}", "{0xC0, 0x13}", "{0xC0, 0x14}",
                            "{0xC0, 0x09}", "{0xC0, 0x0A}"};
    std::size_t at = 0;
    for (const char* s : suites) {
        const auto found = hello.find(s, at);
        ASSERT_NE(found, std::string::npos) << s;
        at = found;
    }
    const char* extensions[] = {"server_name", "supported_versions", "ec_point_formats", "supported_groups",
                                "signature_algorithms", "key_share", "application_layer_protocol_negotiation"};
    at = 0;
    std::size_t count = 0;
    for (const char* e : extensions) {
        const auto found = hello.find(std::string("extension_type=") + e, at);
        ASSERT_NE(found, std::string::npos) << e;
        at = found;
    }
    // The ordered search above would not notice an additional extension, so the occurrences are
    // counted as well. Stepping by one character is enough to leave the current match.
    for (auto p = hello.find("extension_type="); p != std::string::npos; p = hello.find("extension_type=", p + 1))
        ++count;
    EXPECT_EQ(count, 7u);
}

// Checks that a failed fetch says what went wrong, and that a certificate failure has its own
// error kind.
TEST(TlsClientOracle, RefusalsGiveTheirTexts) {
    REQUIRE_PEERS();
    TicketCache::clear();
    struct Row {
        const char* args;
        const char* want;
    };
    // In the second row the server accepts just a suite with plain RSA key exchange, while the
    // client offers ECDHE, so again nothing is shared.
    const Row rows[] = {
        // No group in common: the server refuses outright.
        {"-www -tls1_3 -groups P-384", "the server refused the handshake: handshake_failure (40); this machine offered"},
        {"-www -tls1_2 -cipher AES128-GCM-SHA256",
         "the server refused the handshake: handshake_failure (40); this machine offered"},
    };
    for (const Row& r : rows) {
        TlsPeer peer("server", server_args("rsa", r.args));
        ASSERT_TRUE(peer.ready());
        auto got = fetch("localhost", peer.port(), pki().bundle());
        ASSERT_FALSE(got.ok) << r.args;
        // Just the start of the message is compared. What follows lists the client's offers, and
        // the test of a server that closes after the hello checks that list in full.
        EXPECT_EQ(got.error.message.substr(0, std::string(r.want).size()), r.want) << r.args;
    }
    // A server whose certificate this bundle does not vouch for.
    TlsPeer peer("server", server_args("rsa", "-www"));
    ASSERT_TRUE(peer.ready());
    // A self-signed certificate with a fresh key serves as the whole bundle. It is a valid root,
    // but it did not sign the server's certificate, so the fetch has to fail on the chain and not
    // on a missing file.
    const std::string lone = pki().dir + "/lone.crt";
    velth_test::run_shell("cd " + sh_quote(pki().dir) +
                          " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout lone.key"
                          " -out lone.crt -subj /CN=Lone -days 2 >/dev/null 2>&1");
    auto untrusted = fetch("localhost", peer.port(), lone);
    ASSERT_FALSE(untrusted.ok);
    // The kind is denied and not an I/O error, which lets callers tell a rejected certificate from
    // a broken connection.
    EXPECT_EQ(untrusted.error.kind, error_kind::denied);
}

// Runs s_server without -www, so lines typed to it become application data and single letters are
// commands. The data before, between and after two key updates must arrive complete and in order.
TEST(TlsClientOracle, KeyUpdatesInTheMiddleOfTheStreamLoseNothing) {
    REQUIRE_PEERS();
    TicketCache::clear();
    TlsPeer peer("server", server_args("ec", "-tls1_3"));
    ASSERT_TRUE(peer.ready());
    TlsClient client(hal::platform_host(), pki().bundle());
    ASSERT_EQ(client.connect("localhost", peer.port(), 15000).kind, 0);
    // The server prints this once the handshake is done. Lines sent to it earlier might not be
    // taken as data or commands for this session.
    ASSERT_TRUE(peer.wait_log("CIPHER is"));
    // k: the server moves its keys; K: it also asks us to move ours.
    // The peer reads its commands a read at a time: each goes alone.
    for (const char* line : {"first", "k", "second", "K", "third"}) {
        peer.say(line);
        // A pause between lines, not data: the text expected below contains no such line. It keeps
        // two lines from reaching the peer in one read, where a command letter would not stand
        // alone.
        peer.say("sleep 0.4");
    }
    std::string got;
    // A record need not match a line, so reading goes on until the last line is complete. An empty
    // result means the stream ended early and has to stop the loop.
    while (got.find("third\n") == std::string::npos) {
        auto r = client.read(15000);
        ASSERT_TRUE(r.ok) << r.error.to_text() << " after " << got;
        ASSERT_FALSE(r.value().empty()) << "end of stream after " << got;
        got.append(r.value().begin(), r.value().end());
    }
    // The exact comparison also shows that "k" and "K" were taken as commands: had either been
    // sent as data, it would appear between the lines.
    EXPECT_EQ(got, "first\nsecond\nthird\n");
    // The peer reports each update it sent.
    const std::string log = peer.log();
    // One such entry is logged per key update, so two are required: one for "k" and one for "K".
    const auto first_update = log.find("SSL_do_handshake -> 1");
    ASSERT_NE(first_update, std::string::npos);
    EXPECT_NE(log.find("SSL_do_handshake -> 1", first_update + 1), std::string::npos);
    // Our records after the requested update open on the server's side.
    ASSERT_EQ(client.write(tls_test_bytes("after the update\n")).kind, 0);
    EXPECT_TRUE(peer.wait_log("after the update"));
}

// Puts a proxy between client and server that changes how records are laid out on the wire.
// Joining or splitting records must not affect the result, because TLS leaves framing to the
// sender; a record added by the proxy must make the fetch fail.
TEST(TlsClientOracle, ProxiesThatSplitOrJoinRecordsChangeNothingButInjectionFails) {
    REQUIRE_PEERS();
    struct Row {
        const char* server;
        const char* mode;
        bool ok;
    };
    const Row rows[] = {
        {"-www -tls1_2", "coalesce", true}, {"-www -tls1_2", "split", true}, {"-www -tls1_3", "split", true},
        {"-www -tls1_3", "pass", true},     {"-www -tls1_3", "inject-handshake", false},
    };
    for (const Row& r : rows) {
        TicketCache::clear();
        TlsPeer server("server", server_args("rsa", r.server));
        ASSERT_TRUE(server.ready());
        // The proxy is told the server's port and a mode, and the client connects to the proxy.
        // Tickets are thus filed under the proxy's port, while the certificate still matches
        // because the host is localhost both ways.
        TlsPeer proxy("proxy", std::to_string(server.port()) + " " + r.mode);
        ASSERT_TRUE(proxy.ready());
        auto got = fetch("localhost", proxy.port(), pki().bundle());
        EXPECT_EQ(got.ok, r.ok) << r.server << " " << r.mode << ": " << (got.ok ? "fetched" : got.error.to_text());
        // The injection row ends here: it has no response to look at.
        if (got.ok) {
            EXPECT_EQ(session_line(got.value()).substr(0, 3), "New") << r.mode;
        }
    }
}

TEST(TlsClientOracle, RecordsInTheClearAfterTheHandshakeFailTheRead) {
    REQUIRE_PEERS();
    // A forged close_notify would otherwise end the stream early as if the
    // server had ended it; a forged ticket would enter the cache.
    for (const char* mode : {"inject-alert", "inject-handshake"}) {
        TicketCache::clear();
        TlsPeer server("server", server_args("rsa", "-www -tls1_3"));
        ASSERT_TRUE(server.ready());
        TlsPeer proxy("proxy", std::to_string(server.port()) + " " + mode);
        ASSERT_TRUE(proxy.ready());
        TlsClient client(hal::platform_host(), pki().bundle());
        // The handshake itself must succeed, since the proxy injects after it. A failure here
        // would mean the test never reached the case it is about.
        ASSERT_EQ(client.connect("localhost", proxy.port(), 15000).kind, 0) << mode;
        ASSERT_EQ(client.write(tls_test_bytes("GET / HTTP/1.0\r\n\r\n")).kind, 0);
        // The forged record leads the answer, so the first read meets it.
        auto got = client.read(15000);
        ASSERT_FALSE(got.ok) << mode << ": read " << (got.ok ? got.value().size() : 0) << " bytes";
        EXPECT_EQ(got.error.kind, error_kind::corrupt) << mode;
        // In TLS 1.3 a protected record shows type 23 on the outside whatever it carries. An outer
        // alert or handshake type after the keys are in place therefore gives the record away
        // before its content is looked at.
        EXPECT_EQ(got.error.message, "an unprotected record arrived after encryption began") << mode;
    }
}

TEST(TlsClientOracle, ChangeCipherSpecAfterTheHandshakeEndsTheConnection) {
    REQUIRE_PEERS();
    for (const char* version : {"-tls1_3", "-tls1_2"}) {
        SCOPED_TRACE(version);
        TicketCache::clear();
        TlsPeer server("server", server_args("rsa", version));
        ASSERT_TRUE(server.ready());
        TlsPeer proxy("proxy", std::to_string(server.port()) + " inject-ccs");
        ASSERT_TRUE(proxy.ready());
        TlsClient client(hal::platform_host(), pki().bundle());
        ASSERT_EQ(client.connect("localhost", proxy.port(), 15000).kind, 0);
        ASSERT_EQ(client.write(tls_test_bytes("ping\n")).kind, 0);
        // Waiting for the ping proves that the server has finished its handshake and can open our
        // records. Its next output is then the answer in front of which the proxy puts its record.
        ASSERT_TRUE(server.wait_log("ping")) << server.log();
        // The proxy puts the record in front of the server's answer.
        server.say("pong");
        // The read may wait up to 15 seconds. Failing in under 5 shows that the record itself
        // ended the read and not the time-out.
        const auto start = std::chrono::steady_clock::now();
        auto got = client.read(15000);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_FALSE(got.ok) << "read " << (got.ok ? got.value().size() : 0) << " bytes";
        EXPECT_EQ(got.error.kind, error_kind::corrupt);
        EXPECT_EQ(got.error.message, "the server sent change_cipher_spec after the handshake");
        EXPECT_LT(took, 5.0);
        EXPECT_TRUE(client.closed);
        // The server read our fatal unexpected_message alert.
        EXPECT_TRUE(server.wait_log("alert number 10")) << server.log();
    }
}

TEST(TlsClientOracle, ForgedEndInTheMiddleOfABodyFailsTheFetch) {
    REQUIRE_PEERS();
    TicketCache::clear();
    // s_server's file mode answers without a length: the body runs to the
    // end of the stream, which a forged close_notify would fake.
    const std::string body(200000, 'b');
    // The stream is a temporary, destroyed at the end of the statement, which flushes and closes
    // the file before the server can be asked for it.
    std::ofstream(pki().dir + "/body.txt", std::ios::binary) << body;
    const std::string here = std::filesystem::current_path().string();
    // s_server looks up files in its working directory, which it inherits when it starts. The
    // directory belongs to the whole process, so it is changed just around the start of the peer
    // and put back before anything else runs.
    std::filesystem::current_path(pki().dir);
    TlsPeer direct("server", server_args("rsa", "-WWW -tls1_3"));
    std::filesystem::current_path(here);
    ASSERT_TRUE(direct.ready());
    // The control case: the same file from the same server without the proxy arrives in full, so
    // the failure below is due to the injected record.
    auto whole = fetch("localhost", direct.port(), pki().bundle(), "/body.txt");
    ASSERT_TRUE(whole.ok) << whole.error.to_text();
    EXPECT_EQ(whole.value().body.size(), body.size());
    TlsPeer proxy("proxy", std::to_string(direct.port()) + " inject-alert-late");
    ASSERT_TRUE(proxy.ready());
    auto cut = fetch("localhost", proxy.port(), pki().bundle(), "/body.txt");
    // What matters is that a short body is not reported as a success. With no length in the
    // answer, the caller could not tell it was cut.
    EXPECT_FALSE(cut.ok) << "fetched " << (cut.ok ? cut.value().body.size() : 0) << " bytes";
}

// ---- the adapter, over a transport in memory ----

namespace {

// A client whose TLS 1.3 keys are set by hand, reading records sealed with
// the same keys.
struct HandClient {
    // Owns the client, and through it the connection. Most tests either use it in place or move it
    // into an adapter; after a move this pointer is null.
    std::unique_ptr<TlsClient> client;
    // A borrowed pointer to the transport that the client owns. It stays usable after the client
    // moves into an adapter, and becomes invalid when the client drops its transport.
    tls_test::MemoryConnection* conn = nullptr;
    // The sending side of the server: a copy of the client's read keys with its own sequence
    // number. The two must advance in step, one per record, or the client cannot open what send
    // produced.
    RecordKeys server;
    // Counts closes of the connection, which holds the address of this field. The helper therefore
    // has to stay where it was built.
    int closes = 0;
    HandClient() {
        client = std::make_unique<TlsClient>(hal::platform_host(), "");
        auto c = std::make_unique<tls_test::MemoryConnection>();
        c->closes = &closes;
        conn = c.get();
        client->state->transport = std::move(c);
        // No handshake takes place, so both directions get fixed secrets. They differ, so a record
        // sealed with the keys of the wrong direction would not open.
        client->state->read_keys.install_traffic_secret(Bytes(32, 3));
        client->state->write_keys.install_traffic_secret(Bytes(32, 4));
        // Must follow the install above, since this copies the keys as they are now.
        server = client->state->read_keys;
    }
    // Seals one TLS 1.3 record as the server would and queues it for the client to read. The real
    // content type goes behind the content, inside the encryption.
    void send(std::uint8_t type, const Bytes& content) {
        Bytes inner = content;
        inner.push_back(type);
        // The header states the sealed length: content, one type byte and a 16-byte tag. For
        // "hello" that is 5 + 1 + 16 = 22, giving 23, 3, 3, 0, 22. The same bytes go into seal as
        // authenticated data, so the header must be final before sealing.
        const Bytes header = {23, 3, 3, std::uint8_t((inner.size() + 16) >> 8), std::uint8_t(inner.size() + 16)};
        const Bytes sealed = server.seal(header, inner);
        // seal leaves the sequence number to its caller. Without this step a second record would
        // be sealed under number 0 again while the client expects 1.
        ++server.sequence;
        conn->input.insert(conn->input.end(), header.begin(), header.end());
        conn->input.insert(conn->input.end(), sealed.begin(), sealed.end());
    }
};

}  // namespace

TEST(TlsClientConnection, AdapterRows) {
    HandClient h;
    h.send(23, tls_test_bytes("hello"));
    // Once the queued input is used up, a read now times out instead of finding the end of the
    // stream.
    h.conn->stay_open = true;
    TlsClientConnection adapter(std::move(h.client), "example");
    EXPECT_EQ(adapter.description(), "example");
    EXPECT_EQ(adapter.native_handle(), -1);
    std::uint8_t buf[3];
    // The record holds five bytes and the buffer three. The adapter keeps the other two, and the
    // next read returns those without waiting for a new record.
    EXPECT_EQ(adapter.read_some(hal::MutableByteSpan(buf, 3), 100), 3);
    EXPECT_EQ(adapter.buffered_bytes(), -1);  // even with two bytes held
    EXPECT_EQ(adapter.read_some(hal::MutableByteSpan(buf, 3), 100), 2);
    // A time-out gives 0 and leaves the adapter open.
    EXPECT_EQ(adapter.read_some(hal::MutableByteSpan(buf, 3), 10), 0);
    EXPECT_TRUE(adapter.is_open());
    // read_exact has no byte count to return, so false covers both a time-out and a failure;
    // is_open tells them apart.
    EXPECT_FALSE(adapter.read_exact(hal::MutableByteSpan(buf, 1), 10));
    EXPECT_TRUE(adapter.is_open());
    // The end of the stream: 0 once, then -1.
    h.conn->stay_open = false;
    // The value 0 also stands for a time-out, so a caller has to ask is_open to know that the
    // stream has ended. From then on reads give -1 and writes fail.
    EXPECT_EQ(adapter.read_some(hal::MutableByteSpan(buf, 3), 10), 0);
    EXPECT_FALSE(adapter.is_open());
    EXPECT_EQ(adapter.read_some(hal::MutableByteSpan(buf, 3), 10), -1);
    EXPECT_FALSE(adapter.write_all(hal::ByteSpan(buf, 1)));
}

TEST(TlsClientConnection, AdapterKeepsTheClientsReasonForClosing) {
    // An alert: both reads give up, and the adapter says why.
    for (bool exact : {false, true}) {
        HandClient h;
        h.send(21, {2, 48});
        TlsClientConnection adapter(std::move(h.client), "example");
        std::uint8_t buf[3];
        if (exact) EXPECT_FALSE(adapter.read_exact(hal::MutableByteSpan(buf, 3), 100));
        else EXPECT_EQ(adapter.read_some(hal::MutableByteSpan(buf, 3), 100), -1);
        EXPECT_FALSE(adapter.is_open());
        EXPECT_EQ(adapter.failure_text(), "the server sent unknown_ca (48)");
    }
    // A write the server cut short by closing: its alert, still unread, says why.
    {
        HandClient h;
        h.client->state->certificate_requested = true;
        h.send(21, {2, 116});
        // The write fails at the transport while the alert is still waiting to be read. The client
        // must look at that input before giving up, or the adapter could report no more than a
        // failed write.
        h.conn->refuse_writes = true;
        TlsClientConnection adapter(std::move(h.client), "example");
        EXPECT_FALSE(adapter.write_all(hal::ByteSpan(std::string_view("GET / HTTP/1.1\r\n\r\n"))));
        EXPECT_FALSE(adapter.is_open());
        // rfind with position 0 can match at the very start alone, which makes it a prefix test.
        EXPECT_EQ(adapter.failure_text().rfind("the server requires a client certificate", 0), 0u)
            << adapter.failure_text();
    }
    // A time-out has nothing to add; a write that cannot go out says why.
    HandClient h;
    h.conn->stay_open = true;
    TlsClientConnection adapter(std::move(h.client), "example");
    std::uint8_t buf[3];
    EXPECT_EQ(adapter.read_some(hal::MutableByteSpan(buf, 3), 10), 0);
    EXPECT_EQ(adapter.failure_text(), "");
    // Takes the transport away underneath the open adapter, so the write fails inside the client
    // with nothing left to read a reason from.
    adapter.client().state->transport.reset();
    EXPECT_FALSE(adapter.write_all(hal::ByteSpan(buf, 1)));
    EXPECT_EQ(adapter.failure_text(), "not connected");
}

TEST(TlsClientConnection, ReadHandlesTicketsAlertsAndKeyUpdates) {
    TicketCache::clear();
    {
        HandClient h;
        // The client needs both fields to keep a ticket: the secret to derive the ticket's key,
        // and the cache key to file it under. A handshake would have set them.
        h.client->state->resumption_secret = Bytes(32, 9);
        h.client->state->cache_key = "k";
        // Two tickets in one record, then data: the second ticket stays.
        const Bytes both = {4, 0, 0, 16, 0, 0, 0, 60, 0, 0, 0, 1, 1, 0xaa, 0, 2, 1, 1, 0, 0,
                            4, 0, 0, 16, 0, 0, 0, 60, 0, 0, 0, 2, 1, 0xbb, 0, 2, 2, 2, 0, 0};
        // Each message is type 4 and a length of 16: lifetime 60 (4 bytes), age_add (4), a nonce
        // of length 1, a 2-byte ticket length, the 2-byte ticket and an empty extension list, so 4
        // + 4 + 2 + 2 + 2 + 2. The two differ in age_add, nonce and ticket, which shows below
        // which one was kept.
        h.send(22, both);
        h.send(23, tls_test_bytes("data"));
        // A single read works through the ticket record and goes on to the data. The caller is not
        // handed an empty result in between, which would look like the end of the stream.
        auto r = h.client->read(100);
        ASSERT_TRUE(r.ok) << r.error.to_text();
        EXPECT_EQ(std::string(r.value().begin(), r.value().end()), "data");
        auto t = TicketCache::take("k", hal::platform_host());
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->ticket, (Bytes{2, 2}));
        EXPECT_EQ(t->age_add, 2u);
        // The key is derived from the resumption secret and this ticket's own nonce, 0xbb. Using
        // the nonce of the first ticket would give another key.
        EXPECT_EQ(t->psk, hkdf_expand_label(false, Bytes(32, 9), "resumption", Bytes{0xbb}, 32));
        EXPECT_EQ(h.client->info.bytes_received, 4u);
    }
    {
        // A KeyUpdate asking for ours: later server records use the next
        // secret, and our answer goes out before our keys move.
        HandClient h;
        std::vector<std::uint8_t> sent;
        h.conn->output = &sent;
        // Taken before the read, because answering the update replaces the write secret.
        const Bytes old_write = h.client->state->write_keys.secret;
        // A KeyUpdate message: type 24, length 1, and a request byte of 1 that asks the receiver
        // to update as well.
        h.send(22, {24, 0, 0, 1, 1});
        // The update itself still travels under the old keys, so the sending side moves on after
        // it has been sealed and before the next record.
        h.server.install_traffic_secret(hkdf_expand_label(false, h.server.secret, "traffic upd", {}, 32));
        h.send(23, tls_test_bytes("after"));
        auto r = h.client->read(100);
        ASSERT_TRUE(r.ok) << r.error.to_text();
        EXPECT_EQ(std::string(r.value().begin(), r.value().end()), "after");
        RecordKeys answer_keys;
        answer_keys.install_traffic_secret(old_write);
        ASSERT_GE(sent.size(), 5u);
        auto opened = answer_keys.open(ByteView(sent.data(), 5), ByteView(sent).subspan(5));
        ASSERT_TRUE(opened.ok);
        // The answer is a KeyUpdate whose request byte is 0, so the peers do not keep asking each
        // other for updates. The last byte, 22, is the inner content type, which open leaves in
        // place. That the old secret opens it proves the answer went out before the switch.
        EXPECT_EQ(opened.value(), (Bytes{24, 0, 0, 1, 0, 22}));
        EXPECT_EQ(h.client->state->write_keys.secret, hkdf_expand_label(false, old_write, "traffic upd", {}, 32));
    }
    // The first alert after a handshake in which the server asked for a
    // certificate is its verdict on ours; later ones, or ones about other
    // things, are told as they are.
    const std::string none =
        "the server requires a client certificate and this machine presented none (put client.crt and client.key "
        "beside its trust store)";
    // The flags set the client up as a handshake would have: requested says the server asked for a
    // certificate, sent that one was offered. data_first puts a data record before the alert, and
    // an empty want marks an orderly end instead of an error.
    struct AlertRow {
        Bytes body;
        bool requested, sent, data_first;
        std::string want;
    };
    // The first three rows send one alert and differ in the state alone: no request, a refusal of
    // our certificate, and the same after data, when it is no longer a verdict. Alert 116,
    // certificate_required, gives the missing-certificate text even without a recorded request. A
    // warning such as {1, 90} is an error too; {1, 0}, close_notify, ends the stream without one.
    const AlertRow alerts[] = {
        {{2, 48}, false, false, false, "the server sent unknown_ca (48)"},
        {{2, 48}, true, true, false, "the server refused this machine's client certificate: unknown_ca (48)"},
        {{2, 48}, true, true, true, "the server sent unknown_ca (48)"},
        {{2, 40}, true, false, false, none + "; it sent handshake_failure (40)"},
        {{2, 40}, false, false, false, "the server sent handshake_failure (40)"},
        {{2, 80}, true, true, false, "the server sent internal_error (80)"},
        {{1, 90}, false, false, false, "the server sent user_canceled (90)"},
        {{2, 200}, false, false, false, "the server sent alert 200"},
        {{2}, false, false, false, "the server sent an alert too short to read"},
        {{2, 116}, false, false, false, none},
        {{2, 116}, true, false, false, none},
        {{1, 0}, true, false, false, ""},
    };
    for (const AlertRow& a : alerts) {
        HandClient h;
        h.client->state->certificate_requested = a.requested;
        h.client->state->certificate_offered = a.sent;
        if (a.data_first) h.send(23, tls_test_bytes("page"));
        h.send(21, a.body);
        auto r = h.client->read(100);
        // The first read returned the page; the alert behind it is met by this one.
        if (a.data_first) r = h.client->read(100);
        EXPECT_TRUE(h.client->closed);
        if (a.want.empty()) {
            ASSERT_TRUE(r.ok);
            EXPECT_TRUE(r.value().empty());
        } else {
            ASSERT_FALSE(r.ok);
            EXPECT_EQ(r.error.message, a.want);
        }
    }
}

// Once the handshake is over a change_cipher_spec record, in the clear as
// during it or protected, is a fatal unexpected_message: the data behind it
// is never handed over.
TEST(TlsClientConnection, ChangeCipherSpecAfterTheHandshakeIsAnUnexpectedMessage) {
    for (const bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "protected" : "in the clear");
        HandClient h;
        std::vector<std::uint8_t> sent;
        h.conn->output = &sent;
        if (sealed) {
            // The protected form: outer type 23 like other records, with type 20 inside. The
            // client can recognise it only after opening it.
            h.send(20, {1});
        } else {
            // The clear form goes straight into the input and uses no sequence number. The data
            // record after it is sealed as number 0 and would open normally if the client merely
            // skipped this one.
            const Bytes ccs = {20, 3, 3, 0, 1, 1};
            h.conn->input.insert(h.conn->input.end(), ccs.begin(), ccs.end());
        }
        h.send(23, tls_test_bytes("data"));
        auto r = h.client->read(100);
        ASSERT_FALSE(r.ok) << "read " << (r.ok ? r.value().size() : 0) << " bytes";
        EXPECT_EQ(r.error.kind, error_kind::corrupt);
        EXPECT_EQ(r.error.message, "the server sent change_cipher_spec after the handshake");
        EXPECT_TRUE(h.client->closed);
        EXPECT_EQ(h.closes, 1);
        // One record, sealed under our keys: alert, fatal, unexpected_message.
        RecordKeys ours;
        // A second copy of the client's write keys, built from the same secret as in HandClient
        // and starting at the first record. It opens what the client sent without touching the
        // client's own state.
        ours.install_traffic_secret(Bytes(32, 4));
        // Five header bytes, three bytes inside (level, description and content type) and the
        // 16-byte tag: 24 bytes, so nothing was sent besides the alert.
        ASSERT_EQ(sent.size(), 5u + 3 + 16);
        auto opened = ours.open(ByteView(sent.data(), 5), ByteView(sent).subspan(5));
        ASSERT_TRUE(opened.ok);
        EXPECT_EQ(opened.value(), (Bytes{2, 10, 21}));
        // The data record is still queued, and a later read must not deliver it either.
        EXPECT_FALSE(h.client->read(100).ok);
    }
}

TEST(TlsClientConnection, TicketsThatCannotResumeAreNotKept) {
    TicketCache::clear();
    struct Row {
        const char* what;
        Bytes message;
    };
    // The second message has length 14, as its ticket takes no bytes. The third claims a ticket of
    // 9 bytes where 4 are left, so reading it by its own length would run past the message.
    const Row rows[] = {
        {"lifetime 0", {4, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0xaa, 0, 2, 1, 1, 0, 0}},
        {"empty ticket", {4, 0, 0, 14, 0, 0, 0, 60, 0, 0, 0, 1, 1, 0xaa, 0, 0, 0, 0}},
        {"ticket longer than its message", {4, 0, 0, 16, 0, 0, 0, 60, 0, 0, 0, 1, 1, 0xaa, 0, 9, 1, 1, 0, 0}},
    };
    for (const Row& r : rows) {
        HandClient h;
        h.client->state->resumption_secret = Bytes(32, 9);
        h.client->state->cache_key = "k";
        h.send(22, r.message);
        h.send(23, tls_test_bytes("x"));
        auto got = h.client->read(100);
        // An unusable ticket is dropped without failing the connection: the data record behind it
        // is still delivered.
        ASSERT_TRUE(got.ok) << r.what << ": " << got.error.to_text();
        EXPECT_FALSE(TicketCache::take("k", hal::platform_host()).has_value()) << r.what;
    }
    // A ticket past its lifetime is dropped when asked for.
    SessionTicket old;
    old.lifetime_s = 10;
    old.ticket = {1};
    const std::uint64_t now_ms = hal::platform_host().monotonic_ns() / 1000000;
    // With the clock at 50000 ms the ticket was received at 30000 ms, 20 seconds ago for a
    // lifetime of 10. The values are unsigned, so the subtraction is guarded against wrapping on a
    // clock that has not reached 20 seconds.
    old.received_ms = now_ms > 20000 ? now_ms - 20000 : 0;
    TicketCache::store("old", old);
    if (now_ms > 20000) {
        EXPECT_FALSE(TicketCache::take("old", hal::platform_host()).has_value());
    }
    EXPECT_FALSE(TicketCache::take("old", hal::platform_host()).has_value());
}

TEST(TlsClientConnection, WritesCutAt16384AndCloseOnce) {
    HandClient h;
    std::vector<std::uint8_t> sent;
    h.conn->output = &sent;
    ASSERT_EQ(h.client->write(Bytes(40000, 1)).kind, 0);
    std::vector<std::size_t> lengths;
    // Walks the output from header to header, each step being 5 bytes plus the length in the
    // header. A full record states 16384 + 17 = 16401, and taking off the tag and the type byte,
    // 16 + 1, gives back the plaintext length. 40000 bytes split into 16384, 16384 and 7232.
    for (std::size_t at = 0; at + 5 <= sent.size(); at += 5 + (std::size_t(sent[at + 3]) << 8 | sent[at + 4]))
        lengths.push_back((std::size_t(sent[at + 3]) << 8 | sent[at + 4]) - 17);
    EXPECT_EQ(lengths, (std::vector<std::size_t>{16384, 16384, 7232}));
    // Counts the caller's bytes, without headers, type bytes and tags.
    EXPECT_EQ(h.client->info.bytes_sent, 40000u);
    h.client->close();
    h.client->close();
    // Destroying the client also closes it, so this is a third chance to close the transport
    // twice.
    h.client.reset();
    EXPECT_EQ(h.closes, 1);
}

TEST(TlsClient, RefusedPortLeavesInfoAtItsDefaults) {
    auto listener = hal::tcp_listen(0, true);
    ASSERT_TRUE(listener.ok);
    const std::uint16_t port = listener.value()->port();
    // Listening on port 0 gets a free port from the system, and closing it again leaves a number
    // on which nothing listens, so the connection is refused at once.
    listener.value()->close();
    TlsClient client(hal::platform_host(), "");
    auto r = client.connect("127.0.0.1", port, 2000);
    EXPECT_NE(r.kind, 0);
    // The suite has a name before any connection exists. Callers must look at the result of
    // connect before they believe what info says.
    EXPECT_EQ(client.info.cipher_suite, "TLS_CHACHA20_POLY1305_SHA256");
    EXPECT_TRUE(client.info.peer_subject.empty());
}

TEST(TlsClientConnection, HelloRetryRequestIsToldPlainly) {
    VELTH_REQUIRE_ORACLE(std::string("openssl version"));
    if (!pki().ok) VELTH_PEER_MISSING("openssl") << "openssl could not make the test certificates here";
    // A retry request: the fixed random, TLS 1.3, and a key_share naming
    // secp384r1 without a key.
    const Bytes retry_random = tls_test::unhex("cf21ad74e59a6111be1d8c021e65b891c2a211167abb8c5e079e09e2c8a8339c");
    // Builds a ServerHello by hand. After the version and the random comes an empty session id,
    // then suite 0x1301, no compression and 12 bytes of extensions: supported_versions with 0x0304
    // and key_share with group 0x0018, 6 bytes each.
    Bytes body = {3, 3};
    body.insert(body.end(), retry_random.begin(), retry_random.end());
    body.push_back(0);
    for (std::uint8_t b : {0x13, 0x01, 0x00, 0x00, 0x0c, 0x00, 0x2b, 0x00, 0x02, 0x03, 0x04, 0x00, 0x33, 0x00, 0x02,
                           0x00, 0x18})
        body.push_back(b);
    // The body has 2 + 32 + 1 + 2 + 1 + 2 + 12 = 52 bytes, so one byte of the three-byte length is
    // enough.
    Bytes message = {2, 0, 0, std::uint8_t(body.size())};
    message.insert(message.end(), body.begin(), body.end());
    auto conn = std::make_unique<tls_test::MemoryConnection>();
    // The zero fill leaves the high byte of the record length at 0, which holds while the message
    // stays below 256 bytes. Here it is 56.
    conn->input.assign(5 + message.size(), 0);
    conn->input[0] = 22;
    conn->input[1] = conn->input[2] = 3;
    conn->input[4] = std::uint8_t(message.size());
    std::copy(message.begin(), message.end(), conn->input.begin() + 5);
    TlsClient client(hal::platform_host(), pki().bundle());
    // handshake runs over the transport it is given and takes ownership of it, so no server is
    // needed. The host and port are just the names the session goes by.
    auto r = client.handshake(std::move(conn), "localhost", 443, 1000);
    EXPECT_EQ(r.kind, error_kind::unsupported);
    EXPECT_EQ(r.message, "the server agreed to neither x25519 nor secp256r1 (a HelloRetryRequest is not implemented here)");
}

// Some servers that take nothing the hello offers close without an alert:
// the words say so, and what was offered.
TEST(TlsClientConnection, AServerThatClosesAfterTheHelloIsToldWhatWasOffered) {
    VELTH_REQUIRE_ORACLE(std::string("openssl version"));
    if (!pki().ok) VELTH_PEER_MISSING("openssl") << "openssl could not make the test certificates here";
    // An empty connection without stay_open: the hello is accepted, and the first read after it
    // finds the end of the stream.
    auto conn = std::make_unique<tls_test::MemoryConnection>();
    TlsClient client(hal::platform_host(), pki().bundle());
    auto r = client.handshake(std::move(conn), "localhost", 443, 1000);
    EXPECT_EQ(r.kind, error_kind::io_error);
    EXPECT_EQ(r.message,
              "the peer closed the connection after this machine's hello; this machine offered the groups x25519 and "
              "secp256r1 (ECDHE key exchange only) and the signature schemes ecdsa_secp256r1_sha256, "
              "ecdsa_secp384r1_sha384, rsa_pss_rsae_sha256, rsa_pss_rsae_sha384, rsa_pkcs1_sha256 and "
              "rsa_pkcs1_sha384");
}

// With -Verify the server insists on a client certificate and checks it against the test root.
// Both TLS versions are run, because they send the certificate at different points of the
// handshake.
TEST(TlsClientOracle, ClientCertificatesBesideTheBundleAreSentWhenAsked) {
    REQUIRE_PEERS();
    for (const char* version : {"-tls1_3", "-tls1_2"}) {
        // A resumed session would not ask for a certificate again, so each version has to start
        // without tickets.
        TicketCache::clear();
        TlsPeer peer("server", server_args("rsa", std::string("-www -Verify 1 -CAfile ") +
                                                      sh_quote(pki().dir + "/ca.crt") + " " + version));
        ASSERT_TRUE(peer.ready());
        // The client looks for its own certificate and key beside the bundle it was given, so the
        // choice of bundle decides whether it has an identity. This one has; the plain bundle used
        // further down has none.
        TlsClient with(hal::platform_host(), pki().other_bundle());
        auto r = with.connect("localhost", peer.port(), 15000);
        ASSERT_EQ(r.kind, 0) << version << ": " << r.to_text();
        EXPECT_EQ(with.info.client_certificate_sent, 1) << version;
        // In TLS 1.3 the client finishes before the server has judged its certificate, so a
        // successful connect is not yet an acceptance. Getting a page back is.
        ASSERT_EQ(with.write(tls_test_bytes("GET / HTTP/1.0\r\n\r\n")).kind, 0);
        auto page = with.read(15000);
        ASSERT_TRUE(page.ok) << version << ": " << page.error.to_text();
        EXPECT_FALSE(page.value().empty());
        // Without an identity the server refuses the session.
        auto without = fetch("localhost", peer.port(), pki().bundle());
        EXPECT_FALSE(without.ok) << version;
    }
}
