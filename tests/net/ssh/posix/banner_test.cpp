// The identification exchange against a bare socket server that sends chosen
// lines: lines before the identification, lines of 512 and 513 bytes, a 1.99
// server (which speaks 2.0), a 1.5 server and a server with no identification
// among its first 64 lines, and lines or a key exchange packet trickled a
// byte at a time. The server also says what the client sent back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "hal/connection.h"
#include "hal/platform_host.h"
#include "net/http_builtins.h"
#include "net/ssh/ssh_session.h"
#include "script.h"
#include "ssh_home.h"
#include "sshd_peer.h"

using namespace ovex;
using namespace ovex::net;
using velth_test::sh_quote;

namespace {

// One connection's worth of a banner peer running one case, or of another
// script of that folder given its arguments after the port file.
class BannerPeer {
public:
    explicit BannerPeer(const std::string& which, const std::string& script = "banner_peer.py") {
        port_file_ = velth_test::temp_path("velth-banner-port");
        const std::string cmd = "/usr/bin/python3 " +
                                sh_quote(std::string(VELTH_SOURCE_DIR) + "/tests/net/ssh/" + script) + " " +
                                sh_quote(port_file_) + " " + which;
        pipe_ = popen(cmd.c_str(), "r");
        for (int i = 0; pipe_ && i < 400 && !std::filesystem::exists(port_file_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        port_ = std::uint16_t(std::atoi(velth_test::slurp(port_file_).c_str()));
    }
    ~BannerPeer() {
        if (pipe_) pclose(pipe_);
        std::remove(port_file_.c_str());
        std::remove((port_file_ + ".seen").c_str());
    }
    std::uint16_t port() const { return port_; }
    // "client identification|first packet's message number", once the peer ended.
    std::string seen() {
        if (pipe_) pclose(pipe_);
        pipe_ = nullptr;
        return velth_test::slurp(port_file_ + ".seen");
    }

private:
    std::string port_file_;
    FILE* pipe_ = nullptr;
    std::uint16_t port_ = 0;
};

// The trickling peers and the stage of connecting that each one holds up.
struct Trickle {
    const char* which;
    const char* stage;
};
constexpr Trickle kTrickles[] = {{"trickle", "version exchange"}, {"kextrickle", "key exchange"}};

}  // namespace

TEST(Banner, IdentificationLinesFromARealSocket) {
    struct Case {
        const char* which;
        bool accepted;
        const char* server;   // the stored server identification when accepted
        const char* refusal;  // the error when refused
    } cases[] = {
        {"banners", true, "SSH-2.0-BannerPeer", ""},
        {"line512", true, "SSH-2.0-BannerPeer", ""},
        {"line513", false, "", "version line too long"},
        {"v199", true, "SSH-1.99-OldPeer", ""},
        {"v15", false, "", "the peer is not an SSH-2.0 server: SSH-1.5-AncientPeer"},
        {"nolines", false, "", "the peer is not an SSH-2.0 server: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.which);
        BannerPeer peer(c.which);
        ASSERT_NE(peer.port(), 0) << "needs /usr/bin/python3";
        auto tcp = hal::tcp_connect("127.0.0.1", peer.port(), 10000);
        ASSERT_TRUE(tcp.ok) << tcp.error.message;
        SshSession session(hal::platform_host(), "");
        session.attach_transport(std::move(*tcp));
        const Error e = session.exchange_versions({"u", "127.0.0.1", peer.port()}, 10000);
        session.disconnect();
        if (c.accepted) {
            // Taken as a 2.0 server: the client went on to its key exchange,
            // which ends when the peer hangs up.
            EXPECT_EQ(session.server_identification, c.server);
            EXPECT_EQ(e.kind, error_kind::io_error) << e.message;
            EXPECT_EQ(peer.seen(), std::string(kSshClientIdentification) + "|20");
        } else {
            EXPECT_EQ(e.kind, c.refusal[0] == 'v' ? error_kind::corrupt : error_kind::unsupported);
            EXPECT_EQ(e.message, c.refusal);
            EXPECT_EQ(session.server_identification, "");
            EXPECT_EQ(peer.seen(), std::string(kSshClientIdentification) + "|");
        }
    }
}

// Lines, or the first key exchange packet, that trickle in, each byte well
// inside a read time-out: the version and key exchanges have one deadline
// for all of it, which an honest slow server still meets.
TEST(Banner, TrickledLinesMeetOneDeadline) {
    for (const Trickle& row : kTrickles) {
        SCOPED_TRACE(row.which);
        BannerPeer peer(row.which);
        ASSERT_NE(peer.port(), 0) << "needs /usr/bin/python3";
        auto tcp = hal::tcp_connect("127.0.0.1", peer.port(), 10000);
        ASSERT_TRUE(tcp.ok) << tcp.error.message;
        SshSession session(hal::platform_host(), "");
        session.attach_transport(std::move(*tcp));
        const auto start = std::chrono::steady_clock::now();
        const Error e = session.exchange_versions({"u", "127.0.0.1", peer.port()}, 2000);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        session.disconnect();
        EXPECT_EQ(e.kind, error_kind::busy);
        EXPECT_EQ(e.message, std::string("the server did not finish the ") + row.stage +
                                 " within the connect time-out (2000 ms)");
        EXPECT_GE(took, 1.8);
        EXPECT_LT(took, 4.0);
    }
    BannerPeer peer("slow");
    ASSERT_NE(peer.port(), 0);
    auto tcp = hal::tcp_connect("127.0.0.1", peer.port(), 10000);
    ASSERT_TRUE(tcp.ok) << tcp.error.message;
    SshSession session(hal::platform_host(), "");
    session.attach_transport(std::move(*tcp));
    const Error e = session.exchange_versions({"u", "127.0.0.1", peer.port()}, 8000);
    session.disconnect();
    EXPECT_EQ(session.server_identification, "SSH-2.0-BannerPeer");
    EXPECT_EQ(e.kind, error_kind::io_error) << e.message;
    EXPECT_EQ(peer.seen(), std::string(kSshClientIdentification) + "|20");
}

// ssh_exec with the configured ConnectTimeout against the trickling servers:
// the connect, the lines and the key exchange share that one time, which
// sshd behind a path that holds its first bytes 3 s still meets.
TEST(Banner, SshExecEndsWithinTheConnectTimeOut) {
    if (!std::filesystem::exists(ssh_test::kSshd)) VELTH_PEER_MISSING("openssh-server") << ssh_test::kSshd;
    ssh_test::ScratchSshEnv env("velth-banner-home");
    ASSERT_TRUE(env.keygen(env.ssh() + "/id_ed25519")) << "needs ssh-keygen";
    env.write(env.ssh() + "/config", "ConnectTimeout 4\nStrictHostKeyChecking accept-new\n");
    velth_test::ScriptVm vm;
    net::register_http_builtins(*vm.vm);
    auto timed = [&vm](const std::string& script, double& took) {
        const auto start = std::chrono::steady_clock::now();
        auto r = vm.run(script);
        took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(r.ok) << r.error;
        return r.out();
    };
    for (const Trickle& row : kTrickles) {
        SCOPED_TRACE(row.which);
        BannerPeer peer(row.which);
        ASSERT_NE(peer.port(), 0) << "needs /usr/bin/python3";
        double took = 0;
        const std::string out = timed("print(try_call(ssh_exec, \"127.0.0.1:" + std::to_string(peer.port()) +
                                          "\", \"true\", {timeout_ms: 4000}).error)\n",
                                      took);
        EXPECT_NE(out.find(std::string("the server did not finish the ") + row.stage +
                           " within the connect time-out (4000 ms)"),
                  std::string::npos)
            << out;
        EXPECT_GE(took, 3.6);
        EXPECT_LT(took, 6.0);
    }
    ssh_test::Sshd sshd("", std::vector<std::string>{"ed25519"}, "VERBOSE");
    ASSERT_TRUE(sshd.ready()) << sshd.log();
    std::ofstream(sshd.authorized_keys()) << velth_test::slurp(env.ssh() + "/id_ed25519.pub");
    BannerPeer held(std::to_string(sshd.port()) + " 3", "held_proxy.py");
    ASSERT_NE(held.port(), 0) << "needs /usr/bin/python3";
    double took = 0;
    const std::string out = timed("print(ssh_exec(\"" + ssh_test::local_user() + "@127.0.0.1:" +
                                      std::to_string(held.port()) + "\", \"echo hi\", {timeout_ms: 4000}).out)\n",
                                  took);
    EXPECT_EQ(out, "hi\n\n") << sshd.log();
    EXPECT_GE(took, 3.0);
}
