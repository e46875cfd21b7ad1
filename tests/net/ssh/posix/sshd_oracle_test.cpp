// The transport against a real sshd: each forced choice of key exchange,
// cipher and host key is agreed as sshd's own log names it, and traffic flows
// both ways under the new keys.
#include <gtest/gtest.h>

#include "hal/connection.h"
#include "hal/platform_host.h"
#include "net/ssh/ssh_session.h"
#include "sshd_peer.h"

using namespace ovex;
using namespace ovex::net;
using ssh_test::HostKeys;
using ssh_test::Sshd;

namespace {

// The verify callback set in connect_to writes to seen through a reference, so the object has to
// stay in place for as long as session may call it.
struct Connected {
    SshSession session{hal::platform_host(), ""};
    Error result;
    SshHostKey seen;
};

// Returns nothing because the ASSERT_ macros need a void function; the outcome is left in
// c.result. A failed handshake is therefore not a test failure here, which NothingInCommon relies
// on.
void connect_to(const Sshd& sshd, Connected& c) {
    auto tcp = hal::tcp_connect("127.0.0.1", sshd.port(), 10000);
    ASSERT_TRUE(tcp.ok) << tcp.error.message;
    SshConnectOptions options;
    // An empty Error accepts the key, whatever it is. The key is kept so that the test can compare
    // it with the one ssh-keygen made.
    options.verify_host_key = [&c](const SshHostKey& key) {
        c.seen = key;
        return Error();
    };
    c.session.apply_options(options);
    c.session.attach_transport(std::move(*tcp));
    // This call also carries out the key exchange: the agreed algorithms are read right after it
    // returns. The options and the transport therefore have to be in place before it.
    c.result = c.session.exchange_versions({"tester", "127.0.0.1", sshd.port()}, 10000);
}

// A service request answered by the server proves both directions' keys.
void expect_service_accept(SshSession& session) {
    // Message 5 is SERVICE_REQUEST, followed by the name of the wanted service.
    Bytes request{5};
    put_string(request, "ssh-userauth");
    ASSERT_EQ(session.send_packet(request).kind, 0);
    for (;;) {
        auto packet = session.receive_packet(10000);
        ASSERT_TRUE(packet.ok) << packet.error.message;
        // IGNORE (2), DEBUG (4) and EXT_INFO (7) may arrive ahead of the answer and are skipped.
        // The emptiness test comes first so that the first byte is not read from an empty packet.
        if (!packet->empty() && ((*packet)[0] == 2 || (*packet)[0] == 4 || (*packet)[0] == 7)) continue;
        ASSERT_FALSE(packet->empty());
        EXPECT_EQ((*packet)[0], 6) << "SERVICE_ACCEPT";
        return;
    }
}

// One row: the extra sshd configuration line and the host key it serves, the text its log must
// then contain, and what the client side must report as agreed.
struct Forced {
    const char* config;
    const char* host_key;
    const char* log_line;
    const char* agreed_kex;
    const char* agreed_host_key;
    const char* send_cipher;
};

// A row forces one choice and leaves the rest to the usual outcome, such as curve25519-sha256 and
// chacha20-poly1305. The ecdsa rows need no configuration because the server holds a single host
// key. One RSA key serves two signature algorithms: rsa-sha2-512, unless the configuration allows
// only rsa-sha2-256.
const Forced kForced[] = {
    {"KexAlgorithms curve25519-sha256", "ed25519", "kex: algorithm: curve25519-sha256", "curve25519-sha256",
     "ssh-ed25519", "chacha20-poly1305@openssh.com"},
    {"KexAlgorithms curve25519-sha256@libssh.org", "ed25519", "kex: algorithm: curve25519-sha256@libssh.org",
     "curve25519-sha256@libssh.org", "ssh-ed25519", "chacha20-poly1305@openssh.com"},
    {"KexAlgorithms ecdh-sha2-nistp256", "ed25519", "kex: algorithm: ecdh-sha2-nistp256", "ecdh-sha2-nistp256",
     "ssh-ed25519", "chacha20-poly1305@openssh.com"},
    {"KexAlgorithms ecdh-sha2-nistp384", "ed25519", "kex: algorithm: ecdh-sha2-nistp384", "ecdh-sha2-nistp384",
     "ssh-ed25519", "chacha20-poly1305@openssh.com"},
    {"KexAlgorithms ecdh-sha2-nistp521", "ed25519", "kex: algorithm: ecdh-sha2-nistp521", "ecdh-sha2-nistp521",
     "ssh-ed25519", "chacha20-poly1305@openssh.com"},
    {"Ciphers chacha20-poly1305@openssh.com", "ed25519", "client->server cipher: chacha20-poly1305@openssh.com",
     "curve25519-sha256", "ssh-ed25519", "chacha20-poly1305@openssh.com"},
    {"Ciphers aes256-gcm@openssh.com", "ed25519", "client->server cipher: aes256-gcm@openssh.com", "curve25519-sha256",
     "ssh-ed25519", "aes256-gcm@openssh.com"},
    {"Ciphers aes128-gcm@openssh.com", "ed25519", "client->server cipher: aes128-gcm@openssh.com", "curve25519-sha256",
     "ssh-ed25519", "aes128-gcm@openssh.com"},
    {"", "ecdsa256", "host key algorithm: ecdsa-sha2-nistp256", "curve25519-sha256", "ecdsa-sha2-nistp256",
     "chacha20-poly1305@openssh.com"},
    {"", "ecdsa384", "host key algorithm: ecdsa-sha2-nistp384", "curve25519-sha256", "ecdsa-sha2-nistp384",
     "chacha20-poly1305@openssh.com"},
    {"", "ecdsa521", "host key algorithm: ecdsa-sha2-nistp521", "curve25519-sha256", "ecdsa-sha2-nistp521",
     "chacha20-poly1305@openssh.com"},
    {"", "rsa", "host key algorithm: rsa-sha2-512", "curve25519-sha256", "rsa-sha2-512",
     "chacha20-poly1305@openssh.com"},
    {"HostKeyAlgorithms rsa-sha2-256", "rsa", "host key algorithm: rsa-sha2-256", "curve25519-sha256",
     "rsa-sha2-256", "chacha20-poly1305@openssh.com"},
};

}  // namespace

TEST(SshdOracle, EachForcedChoiceIsAgreedAndCarriesTraffic) {
    ASSERT_TRUE(HostKeys::get().ok) << "needs ssh-keygen";
    for (const Forced& f : kForced) {
        SCOPED_TRACE(std::string(f.config) + " / " + f.host_key);
        Sshd sshd(f.config, {f.host_key});
        ASSERT_TRUE(sshd.ready()) << "needs sshd (openssh-server): " << sshd.log();
        {
            // The inner block destroys c while sshd is still running, so the log can then show how
            // the session ended.
            Connected c;
            connect_to(sshd, c);
            ASSERT_EQ(c.result.kind, 0) << c.result.message << "\n" << sshd.log();
            EXPECT_TRUE(c.session.server_identification.starts_with("SSH-2.0-OpenSSH"));
            EXPECT_EQ(c.session.agreed_kex, f.agreed_kex);
            EXPECT_EQ(c.session.agreed_host_key_algorithm, f.agreed_host_key);
            EXPECT_EQ(c.session.send_direction.cipher, f.send_cipher);
            EXPECT_TRUE(c.session.strict_kex);
            // The fingerprint from the client side is checked against ssh-keygen's for the same
            // key file, and the session must keep the very key the callback saw.
            EXPECT_EQ(c.seen.fingerprint, HostKeys::get().fingerprint(f.host_key));
            EXPECT_EQ(c.session.host_key.blob, c.seen.blob);
            expect_service_accept(c.session);
            EXPECT_TRUE(sshd.wait_log(f.log_line)) << sshd.log();
            EXPECT_TRUE(sshd.wait_log("will use strict KEX ordering")) << sshd.log();
        }
        // The session's end reaches the server as DISCONNECT 11 "done".
        EXPECT_TRUE(sshd.wait_log(":11: done")) << sshd.log();
    }
}

TEST(SshdOracle, NothingInCommon) {
    ASSERT_TRUE(HostKeys::get().ok) << "needs ssh-keygen";
    // The first offers text leaves its parenthesis open, so more names may follow in the server's
    // list; the second closes it, so aes128-ctr must be the whole list.
    struct Case {
        const char* config;
        const char* start;
        const char* offers;
    } cases[] = {
        {"KexAlgorithms diffie-hellman-group14-sha256", "no key exchange in common with SSH-2.0-OpenSSH",
         "(it offers diffie-hellman-group14-sha256"},
        {"Ciphers aes128-ctr", "no cipher in common with SSH-2.0-OpenSSH", "(it offers aes128-ctr)"},
    };
    for (const auto& k : cases) {
        Sshd sshd(k.config);
        ASSERT_TRUE(sshd.ready()) << "needs sshd (openssh-server): " << sshd.log();
        Connected c;
        connect_to(sshd, c);
        EXPECT_EQ(c.result.kind, error_kind::unsupported);
        EXPECT_TRUE(c.result.message.starts_with(k.start)) << c.result.message;
        EXPECT_NE(c.result.message.find(k.offers), std::string::npos) << c.result.message;
    }
}
