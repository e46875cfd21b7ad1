// ssh_exec against a real sshd whose command takes no input or prints
// nothing: the call gives up once the channel window has stayed shut, or the
// command has sent nothing, for the caller's time-out, whether the server is
// silent or sends keepalives; a command that takes its input or gives its
// output in slow pieces still runs to its end. Against asyncssh, a server
// that never answers the channel open or the exec request, while it sends
// keepalives or IGNORE messages, ends the call at the time-out, and one that
// answers each late but in time still runs the command. So do a ProxyJump
// hop that never answers the channel open to the destination and a server
// that never answers the sign-in, both bounded by the connect time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "net/http_builtins.h"
#include "asyncssh_peer.h"
#include "script.h"
#include "ssh_home.h"
#include "sshd_peer.h"

using namespace ovex;

namespace {

// sshd probes a quiet client about every 3 s at ClientAliveInterval 2, so
// its keepalives come well inside this.
constexpr int kTimeoutMs = 4000;

struct Timed {
    std::string out;
    double seconds = 0;
};

// A home with one key, an sshd with `config` that takes it, and one script
// run with `dest` set to that sshd.
class StallBed {
public:
    explicit StallBed(const std::string& config) {
        home_ = env_.home();
        keyed_ = env_.keygen(home_ + "/.ssh/id_ed25519");
        env_.write(home_ + "/.ssh/config", "StrictHostKeyChecking accept-new\n");
        sshd_ = std::make_unique<ssh_test::Sshd>(config, std::vector<std::string>{"ed25519"}, "VERBOSE");
        if (!sshd_->ready()) return;
        std::ofstream(sshd_->authorized_keys()) << velth_test::slurp(home_ + "/.ssh/id_ed25519.pub");
        destination_ = "127.0.0.1:" + std::to_string(sshd_->port());
    }
    bool ready() const { return keyed_ && sshd_->ready(); }
    std::string log() const { return sshd_->log(); }
    const std::string& destination() const { return destination_; }
    Timed run(const std::string& script) {
        velth_test::ScriptVm vm;
        net::register_http_builtins(*vm.vm);
        const auto start = std::chrono::steady_clock::now();
        auto r = vm.run("let dest = \"" + destination_ + "\"\nlet input = repeat(\"i\", 8388608)\n" + script);
        Timed t;
        t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(r.ok) << r.error;
        t.out = r.out();
        return t;
    }

    // What a call that waits for nothing takes: connecting, signing in and
    // opening the channel, which come before the waits the time-out bounds
    // and take longer on a loaded machine.
    double setup_seconds() { return run("print(ssh_exec(dest, \"true\").code)\n").seconds; }

private:
    ssh_test::ScratchSshEnv env_{"velth-ssh-stall-home"};
    std::string home_, destination_;
    bool keyed_ = false;
    std::unique_ptr<ssh_test::Sshd> sshd_;
};

std::string exec_call(const std::string& command) {
    return "print(try_call(ssh_exec, dest, \"" + command + "\", {input: input, timeout_ms: " +
           std::to_string(kTimeoutMs) + "}).error)\n";
}

}  // namespace

TEST(SshExecStall, InputThatIsNeverTakenEndsWithinTheTimeOut) {
    if (!std::filesystem::exists(ssh_test::kSshd)) VELTH_PEER_MISSING("openssh-server") << ssh_test::kSshd;
    struct Row {
        const char* name;
        const char* config;
        const char* command;
    } rows[] = {
        // Commands that outlast the time-out yet end by themselves, so that
        // none is left behind on the machine.
        {"silent", "", "sleep 20"},
        {"keepalives", "ClientAliveInterval 2", "sleep 20"},
        {"printing", "", "for i in 1 2 3 4 5 6 7 8 9 10; do echo tick; sleep 1; done"},
    };
    const std::string want = ": sending input: the remote side took no input for " + std::to_string(kTimeoutMs) + " ms";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StallBed bed(row.config);
        ASSERT_TRUE(bed.ready()) << bed.log();
        const double setup = bed.setup_seconds();
        const Timed t = bed.run(exec_call(row.command));
        EXPECT_EQ(t.out, bed.destination() + want + "\n");
        EXPECT_GE(t.seconds, kTimeoutMs / 1000.0 - 0.1);
        EXPECT_LT(t.seconds, kTimeoutMs / 1000.0 + setup + 1.0) << "set-up took " << setup << " s";
    }
}

TEST(SshExecStall, InputTakenInSlowPiecesArrivesWhole) {
    if (!std::filesystem::exists(ssh_test::kSshd)) VELTH_PEER_MISSING("openssh-server") << ssh_test::kSshd;
    StallBed bed("ClientAliveInterval 2");
    ASSERT_TRUE(bed.ready()) << bed.log();
    // Four pauses of 1.5 s, past the time-out in all, none of them alone.
    const Timed t = bed.run(
        "let r = ssh_exec(dest, \"for i in 1 2 3 4; do head -c 2097152 | wc -c; sleep 1.5; done\", "
        "{input: input, timeout_ms: " +
        std::to_string(kTimeoutMs) + "})\nprint(r.code)\nprint(r.out)\n");
    EXPECT_EQ(t.out, "0\n2097152\n2097152\n2097152\n2097152\n\n");
    EXPECT_GT(t.seconds, kTimeoutMs / 1000.0);
}

TEST(SshExecStall, AQuietCommandEndsWithinTheTimeOutWhateverTheServerSends) {
    if (!std::filesystem::exists(ssh_test::kSshd)) VELTH_PEER_MISSING("openssh-server") << ssh_test::kSshd;
    const std::string t = std::to_string(kTimeoutMs);
    for (const char* config : {"", "ClientAliveInterval 2"}) {
        SCOPED_TRACE(config);
        StallBed bed(config);
        ASSERT_TRUE(bed.ready()) << bed.log();
        const double setup = bed.setup_seconds();
        const Timed quiet = bed.run("print(try_call(ssh_exec, dest, \"sleep 20\", {timeout_ms: " + t + "}).error)\n");
        EXPECT_EQ(quiet.out, bed.destination() + ": the remote command sent nothing for " + t + " ms\n");
        EXPECT_GE(quiet.seconds, kTimeoutMs / 1000.0 - 0.1);
        EXPECT_LT(quiet.seconds, kTimeoutMs / 1000.0 + setup + 1.0) << "set-up took " << setup << " s";
    }
    // Output 1.5 s apart, past the time-out in all: each piece is progress.
    StallBed bed("ClientAliveInterval 2");
    ASSERT_TRUE(bed.ready()) << bed.log();
    const Timed slow = bed.run("print(ssh_exec(dest, \"for i in 1 2 3 4; do echo $i; sleep 1.5; done\", {timeout_ms: " +
                               t + "}).out)\n");
    EXPECT_EQ(slow.out, "1\n2\n3\n4\n\n");
    EXPECT_GT(slow.seconds, kTimeoutMs / 1000.0);
}

TEST(SshExecStall, AnAnswerThatNeverComesEndsWithinTheTimeOut) {
    ssh_test::ScratchSshEnv env("velth-ssh-stall-home");
    ASSERT_TRUE(env.keygen(env.ssh() + "/id_ed25519")) << "needs ssh-keygen";
    ssh_test::AsyncsshPeer peer(env.ssh() + "/id_ed25519.pub");
    if (peer.port() == 0) VELTH_PEER_MISSING("python3-asyncssh");
    const std::string t = std::to_string(kTimeoutMs);
    const std::string at = "127.0.0.1:" + std::to_string(peer.port());
    // The set-up's answers are bounded by the connect time-out, the same as
    // the command's here. The hop signs in and then never answers the open
    // of the channel to the destination, which is never reached.
    std::string config = "StrictHostKeyChecking accept-new\nConnectTimeout " + std::to_string(kTimeoutMs / 1000) + "\n";
    for (const char* hop : {"noopen", "noopen-ignore"})
        config += std::string("Host via-") + hop + "\n  HostName 127.0.0.1\n  Port " + std::to_string(peer.port()) +
                  "\n  User plain\n  ProxyJump " + hop + "@" + at + "\n";
    env.write(env.ssh() + "/config", config);
    auto run = [&](const std::string& dest, const std::string& what) {
        velth_test::ScriptVm vm;
        net::register_http_builtins(*vm.vm);
        const auto start = std::chrono::steady_clock::now();
        auto r = vm.run("let dest = \"" + dest + "\"\n" + what);
        Timed timed;
        timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(r.ok) << r.error;
        timed.out = r.out();
        return timed;
    };
    // Each answer 2.5 s late, past the time-out together, neither alone.
    for (const char* user : {"slow", "slow-ignore"}) {
        SCOPED_TRACE(user);
        const Timed slow = run(std::string(user) + "@" + at,
                               "let r = ssh_exec(dest, \"echo hi\", {timeout_ms: " + t + "})\nprint(r.code, r.out)\n");
        EXPECT_EQ(slow.out, "7 out:echo hi\n\n");
        EXPECT_GT(slow.seconds, kTimeoutMs / 1000.0);
    }
    const double setup = run("plain@" + at, "print(ssh_exec(dest, \"true\").code)\n").seconds;
    const std::string no = "the server did not answer the ";
    const std::string hop = "through the ProxyJump hop: ";
    const std::string offer = no + "sign-in offer of " + env.ssh() + "/id_ed25519";
    struct Row {
        std::string dest;
        std::string error;
    } rows[] = {
        {"noopen@" + at, no + "channel open"},
        {"noopen-ignore@" + at, no + "channel open"},
        {"noexec@" + at, no + "exec request"},
        {"noexec-ignore@" + at, no + "exec request"},
        {"via-noopen", hop + no + "channel open"},
        {"via-noopen-ignore", hop + no + "channel open"},
        {"noauth@" + at, offer},
        {"noauth-ignore@" + at, offer},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dest);
        const Timed stuck =
            run(row.dest, "print(try_call(ssh_exec, dest, \"echo hi\", {timeout_ms: " + t + "}).error)\n");
        EXPECT_EQ(stuck.out, row.dest + ": " + row.error + " within " + t + " ms\n");
        EXPECT_GE(stuck.seconds, kTimeoutMs / 1000.0 * 0.9);
        EXPECT_LT(stuck.seconds, kTimeoutMs / 1000.0 + setup + 2.0) << "set-up took " << setup << " s";
    }
}
