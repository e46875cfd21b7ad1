// The client against a second server, asyncssh: every key exchange and
// cipher the client offers, forced from the client's side, then a login and
// commands with output, error output, exit status and standard input; then
// channels the server opens oddly (a window of 0, maximum packets of 0, 1 and
// above the largest taken) and keepalive requests during a long command.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "hal/platform_host.h"
#include "net/ssh/identity.h"
#include "net/ssh/ssh_session.h"
#include "asyncssh_peer.h"
#include "sshd_peer.h"

using namespace ovex;
using namespace ovex::net;
using velth_test::sh_quote;

namespace {

using ssh_test::AsyncsshPeer;

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A login key and a server that takes it, for the tests after the first.
struct Bed {
    std::string dir = velth_test::temp_path("velth-asyncssh");
    bool made = (std::filesystem::create_directories(dir),
                 std::system(("ssh-keygen -q -N '' -t ed25519 -f " + dir + "/id >/dev/null 2>&1").c_str()) == 0);
    AsyncsshPeer peer{dir + "/id.pub"};
    ~Bed() { std::filesystem::remove_all(dir); }

    Error login(SshSession& session, const std::string& user) {
        SshConnectOptions options;
        options.connect_timeout_ms = 10000;
        options.verify_host_key = [](const SshHostKey&) { return Error(); };
        auto signer = load_identity(hal::platform_host(), dir + "/id", true);
        if (!signer.ok) return signer.error;
        options.signers.push_back(std::move(*signer));
        return session.connect({user, "127.0.0.1", peer.port()}, options);
    }
};

}  // namespace

TEST(Asyncssh, EveryKexAndCipherThenCommands) {
    const std::string dir = velth_test::temp_path("velth-asyncssh");
    std::filesystem::create_directories(dir);
    ASSERT_EQ(std::system(("ssh-keygen -q -N '' -t ed25519 -f " + dir + "/id >/dev/null 2>&1").c_str()), 0)
        << "needs ssh-keygen";
    AsyncsshPeer peer(dir + "/id.pub");
    ASSERT_NE(peer.port(), 0) << "needs python3-asyncssh";
    const SshAddress dest{"tester", "127.0.0.1", peer.port()};
    struct Forced {
        const char* kex;
        const char* cipher;
    } forced[] = {
        {"curve25519-sha256", "chacha20-poly1305@openssh.com"},
        {"curve25519-sha256@libssh.org", "aes256-gcm@openssh.com"},
        {"ecdh-sha2-nistp256", "aes128-gcm@openssh.com"},
        {"ecdh-sha2-nistp384", "chacha20-poly1305@openssh.com"},
        {"ecdh-sha2-nistp521", "aes256-gcm@openssh.com"},
    };
    for (const Forced& f : forced) {
        SCOPED_TRACE(std::string(f.kex) + " " + f.cipher);
        SshConnectOptions options;
        options.kex_algorithms = {f.kex};
        options.ciphers = {f.cipher};
        options.connect_timeout_ms = 10000;
        std::string seen;
        options.verify_host_key = [&seen](const SshHostKey& key) {
            seen = key.fingerprint;
            return Error();
        };
        auto signer = load_identity(hal::platform_host(), dir + "/id", true);
        ASSERT_TRUE(signer.ok) << signer.error.message;
        options.signers.push_back(std::move(*signer));
        SshSession session(hal::platform_host(), "");
        auto e = session.connect(dest, options);
        ASSERT_EQ(e.kind, 0) << e.message;
        EXPECT_EQ(session.agreed_kex, f.kex);
        EXPECT_EQ(session.send_direction.cipher, f.cipher);
        EXPECT_EQ(session.receive_direction.cipher, f.cipher);
        EXPECT_EQ(seen, peer.fingerprint());

        ASSERT_EQ(session.exec("hello there", {}).kind, 0);
        ASSERT_EQ(session.send_eof().kind, 0);
        ASSERT_EQ(session.wait_closed(10000).kind, 0);
        EXPECT_EQ(text_of(session.channel.output), "out:hello there\n");
        EXPECT_EQ(text_of(session.channel.error_output), "err\n");
        EXPECT_EQ(session.channel.exit_status, 7);
        ASSERT_EQ(session.close_channel(10000).kind, 0);

        std::string input(70000, 'q');
        ASSERT_EQ(session.exec("cat", {}).kind, 0);
        ASSERT_EQ(session.write(Bytes(input.begin(), input.end())).kind, 0);
        ASSERT_EQ(session.send_eof().kind, 0);
        ASSERT_EQ(session.wait_closed(10000).kind, 0);
        EXPECT_EQ(text_of(session.channel.output), input);
        EXPECT_EQ(session.channel.exit_status, 0);
        ASSERT_EQ(session.close_channel(10000).kind, 0);
    }
    std::filesystem::remove_all(dir);
}

// The server's maximum packet as the client takes it, and the data packets
// the server then sees from a write: 0 and anything above 262144 fall back
// to 32768; 1 and 262144 stay, and 1 means one byte a packet.
TEST(Asyncssh, MaximumPacketTheServerAnnounces) {
    Bed bed;
    ASSERT_TRUE(bed.made) << "needs ssh-keygen";
    ASSERT_NE(bed.peer.port(), 0) << "needs python3-asyncssh";
    struct Case {
        const char* user;
        std::uint32_t taken;
        std::size_t input;
        const char* seen;
    } cases[] = {
        {"pkt0", 32768, 70000, "chunks 3 largest 32704\n"},
        {"pkt1", 1, 1500, "chunks 1500 largest 1\n"},
        {"pkt262144", 262144, 300000, "chunks 2 largest 262080\n"},
        {"pkt262145", 32768, 70000, "chunks 3 largest 32704\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        SshSession session(hal::platform_host(), "");
        auto e = bed.login(session, c.user);
        ASSERT_EQ(e.kind, 0) << e.message;
        ASSERT_EQ(session.exec("cat", {}).kind, 0);
        EXPECT_EQ(session.channel.remote_max_packet, c.taken);
        Bytes input(c.input);
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = std::uint8_t(i * 7);
        ASSERT_EQ(session.write(input).kind, 0);
        ASSERT_EQ(session.send_eof().kind, 0);
        e = session.wait_closed(10000);
        ASSERT_EQ(e.kind, 0) << e.message;
        EXPECT_TRUE(session.channel.output == input);
        EXPECT_EQ(text_of(session.channel.error_output), c.seen);
        EXPECT_EQ(session.channel.exit_status, 0);
    }
}

// A window that starts at 0: the write waits for the server's first window
// adjust, then goes on in steps of the small window it is given; a byte sent
// beyond the window would make the server drop the connection.
TEST(Asyncssh, WindowThatStartsAtZero) {
    Bed bed;
    ASSERT_TRUE(bed.made) << "needs ssh-keygen";
    ASSERT_NE(bed.peer.port(), 0) << "needs python3-asyncssh";
    SshSession session(hal::platform_host(), "");
    auto e = bed.login(session, "win0");
    ASSERT_EQ(e.kind, 0) << e.message;
    ASSERT_EQ(session.exec("cat", {}).kind, 0);
    EXPECT_EQ(session.channel.remote_window, 0);
    std::string input(70000, 'w');
    e = session.write(Bytes(input.begin(), input.end()));
    ASSERT_EQ(e.kind, 0) << e.message;
    ASSERT_EQ(session.send_eof().kind, 0);
    e = session.wait_closed(10000);
    ASSERT_EQ(e.kind, 0) << e.message;
    EXPECT_EQ(text_of(session.channel.output), input);
    EXPECT_EQ(session.channel.exit_status, 0);
}

// Keepalive requests that want a reply, sent one after the other while a
// command runs: each is answered (with a failure) as the output is read, so
// the command, which waits for every answer, ends.
TEST(Asyncssh, KeepaliveRequestsDuringALongCommand) {
    Bed bed;
    ASSERT_TRUE(bed.made) << "needs ssh-keygen";
    ASSERT_NE(bed.peer.port(), 0) << "needs python3-asyncssh";
    SshSession session(hal::platform_host(), "");
    auto e = bed.login(session, "tester");
    ASSERT_EQ(e.kind, 0) << e.message;
    ASSERT_EQ(session.exec("keepalive 20", {}).kind, 0);
    ASSERT_EQ(session.send_eof().kind, 0);
    std::string output;
    while (!session.channel.remote_eof) {
        auto got = session.read_output(10000);
        ASSERT_TRUE(got.ok) << got.error.message;
        output += text_of(*got);
    }
    ASSERT_EQ(session.wait_closed(10000).kind, 0);
    output += text_of(session.channel.output);
    std::string expected;
    for (int i = 0; i < 20; ++i) expected += "tick\n";
    EXPECT_EQ(output, expected + "answered 20\n");
    EXPECT_EQ(session.channel.exit_status, 0);
    ASSERT_EQ(session.close_channel(10000).kind, 0);
    // The connection is still good for the next command.
    ASSERT_EQ(session.exec("again", {}).kind, 0);
    ASSERT_EQ(session.wait_closed(10000).kind, 0);
    EXPECT_EQ(text_of(session.channel.output), "out:again\n");
}
