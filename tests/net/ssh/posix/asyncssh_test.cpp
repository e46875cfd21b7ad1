// The client against a second server, asyncssh: every key exchange and
// cipher the client offers, forced from the client's side, then a login and
// commands with output, error output, exit status and standard input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "hal/host.h"
#include "net/ssh/identity.h"
#include "net/ssh/ssh_session.h"
#include "sshd_peer.h"

using namespace ovex;
using namespace ovex::net;
using velth_test::sh_quote;

namespace {

class AsyncsshPeer {
public:
    explicit AsyncsshPeer(const std::string& authorized) {
        port_file_ = velth_test::temp_path("velth-asyncssh-port");
        const std::string cmd = "/usr/bin/python3 -W ignore " +
                                sh_quote(std::string(VELTH_SOURCE_DIR) + "/tests/net/ssh/asyncssh_peer.py") + " " +
                                sh_quote(port_file_) + " " + sh_quote(authorized) + " >/dev/null 2>&1";
        pipe_ = popen(cmd.c_str(), "w");
        for (int i = 0; pipe_ && i < 400 && !std::filesystem::exists(port_file_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string text = velth_test::slurp(port_file_);
        port_ = std::uint16_t(std::atoi(text.c_str()));
        if (const auto space = text.find(' '); space != std::string::npos) fingerprint_ = text.substr(space + 1);
    }
    ~AsyncsshPeer() {
        if (pipe_) pclose(pipe_);
        std::remove(port_file_.c_str());
    }
    std::uint16_t port() const { return port_; }
    const std::string& fingerprint() const { return fingerprint_; }

private:
    std::string port_file_, fingerprint_;
    FILE* pipe_ = nullptr;
    std::uint16_t port_ = 0;
};

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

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
