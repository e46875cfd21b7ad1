// ssh_exec as a script calls it, against a real sshd, with a home folder of
// the test's own (its .ssh holds the identity and learns the host key).
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "net/http_builtins.h"
#include "net/ssh/ssh_exec.h"
#include "script.h"
#include "ssh_home.h"
#include "sshd_peer.h"

using namespace ovex;
using ssh_test::HostKeys;
using ssh_test::Sshd;

namespace {

// Each test starts with its own home folder and its own sshd, so learned host keys and the logins
// counted in the server's log do not carry over between tests.
class SshExecBuiltin : public ::testing::Test {
protected:
    void SetUp() override {
        env_ = std::make_unique<ssh_test::ScratchSshEnv>();
        home_ = env_->home();
        ASSERT_TRUE(env_->keygen(home_ + "/.ssh/id_ed25519")) << "needs ssh-keygen";
        // An encrypted key waits for its first signature, which never comes:
        // the server takes the first key. A file that is no key becomes a note.
        ASSERT_TRUE(env_->keygen(home_ + "/.ssh/id_ecdsa", "-t ecdsa", "pw"));
        env_->write(home_ + "/.ssh/id_rsa", "not a key\n");
        env_->write(home_ + "/.ssh/config", "StrictHostKeyChecking accept-new\n");
        // VERBOSE keeps sshd's debug lines out of a command's error output, which a test below
        // compares exactly, yet still logs the "Accepted publickey" lines that are counted.
        sshd_ = std::make_unique<Sshd>("", std::vector<std::string>{"ed25519"}, "VERBOSE");
        ASSERT_TRUE(sshd_->ready()) << sshd_->log();
        std::ofstream(sshd_->authorized_keys()) << velth_test::slurp(home_ + "/.ssh/id_ed25519.pub");
        destination_ = "127.0.0.1:" + std::to_string(sshd_->port());
    }
    // The server ends first, while the scratch environment still stands. A pointer that SetUp
    // never filled is null, and resetting it does nothing.
    void TearDown() override {
        sshd_.reset();
        env_.reset();
    }
    // Each script runs in a new VM behind a line that defines dest. A script error is recorded as
    // a failure, yet the lines printed are still returned, so callers check the count before they
    // index.
    std::vector<std::string> run(const std::string& script) {
        velth_test::ScriptVm vm;
        net::register_http_builtins(*vm.vm);
        auto r = vm.run("let dest = \"" + destination_ + "\"\n" + script);
        EXPECT_TRUE(r.ok) << r.error;
        return r.lines;
    }
    // The lines hold one entry per print, not per line of text, so a message with line breaks
    // comes back whole in lines[0].
    std::string error_of(const std::string& call) {
        auto lines = run("let r = try_call(fn() { " + call + " })\nprint(r.error)");
        return lines.empty() ? std::string() : lines[0];
    }
    std::unique_ptr<ssh_test::ScratchSshEnv> env_;
    std::string home_, destination_;
    std::unique_ptr<Sshd> sshd_;
};

}  // namespace

// The four calls share one VM and one destination, and the server's log must show a single login
// for them. The third kills its own shell, so there is no exit code to report and the result is
// -1.
TEST_F(SshExecBuiltin, ResultKeysAndOneLoginForManyCalls) {
    auto lines = run(R"(
let r = ssh_exec(dest, "echo out; echo err >&2; exit 4")
print(r.code)
print(r.out)
print(r.err)
print(r.host)
print(r.port)
print(r.host_key)
print(len(r.notes))
print(r.notes[0])
print(r.notes[1])
let again = ssh_exec(dest, "cat", {"input": "fed in", "timeout_ms": 100000000})
print(again.out)
print(ssh_exec(dest, "kill -9 $$").code)
print(ssh_exec(dest, "true", {"input": ""}).code)
)");
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "4");
    EXPECT_EQ(lines[1], "out\n");
    EXPECT_EQ(lines[2], "err\n");
    EXPECT_EQ(lines[3], "127.0.0.1");
    EXPECT_EQ(lines[4], std::to_string(sshd_->port()));
    EXPECT_EQ(lines[5], HostKeys::get().fingerprint("ed25519"));
    // The route's notes, then the host-key decision's.
    EXPECT_EQ(lines[6], "2");
    const std::string rsa = home_ + "/.ssh/id_rsa";
    EXPECT_EQ(lines[7], "Load key \"" + rsa + "\": " + rsa + ": not a private key file (no PEM block)");
    EXPECT_EQ(lines[8], "Warning: Permanently added '[127.0.0.1]:" + std::to_string(sshd_->port()) +
                            "' (ED25519) to the list of known hosts.");
    EXPECT_EQ(lines[9], "fed in");
    EXPECT_EQ(lines[10], "-1");
    EXPECT_EQ(lines[11], "0");
    EXPECT_EQ(ssh_test::count_in(sshd_->log(), "Accepted publickey"), 1u) << "one login for every call";
    // The host key was learned on first use.
    EXPECT_NE(velth_test::slurp(home_ + "/.ssh/known_hosts").find("[127.0.0.1]:" + std::to_string(sshd_->port())),
              std::string::npos);
}

// 100000 bytes of output pass and 100001 fail; the error stream is held to the same limit. The
// first call logs in and succeeds, the second reuses that session and loses it, the third logs in
// and loses its own, and the last logs in again, which makes three.
TEST_F(SshExecBuiltin, MaxBytesBoundsBothStreams) {
    auto lines = run(R"(
print(len(ssh_exec(dest, "head -c 100000 /dev/zero", {"max_bytes": 100000}).out))
let over = try_call(fn() { ssh_exec(dest, "head -c 100001 /dev/zero", {"max_bytes": 100000}) })
print(over.error)
let err_over = try_call(fn() { ssh_exec(dest, "head -c 100001 /dev/zero >&2", {"max_bytes": 100000}) })
print(err_over.error)
print(ssh_exec(dest, "echo back").out)
)");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "100000");
    EXPECT_EQ(lines[1], destination_ + ": the output passed max_bytes (100000)");
    EXPECT_EQ(lines[2], destination_ + ": the output passed max_bytes (100000)");
    EXPECT_EQ(lines[3], "back\n");
    // Each failure dropped the session: three logins in all.
    EXPECT_EQ(ssh_test::count_in(sshd_->log(), "Accepted publickey"), 3u);
}

TEST_F(SshExecBuiltin, ArgumentMessages) {
    EXPECT_EQ(error_of(R"(ssh_exec(dest, "true", [1]))"), "ssh_exec() wants its options as a map, got a list");
    EXPECT_EQ(error_of(R"(ssh_exec(dest, "true", {"timeout_ms": 0}))"), "ssh_exec(): timeout_ms must be positive");
    EXPECT_EQ(error_of(R"(ssh_exec(dest, "true", {"timeout_ms": -5}))"), "ssh_exec(): timeout_ms must be positive");
    EXPECT_EQ(error_of(R"(ssh_exec(dest, "true", {"max_bytes": 0}))"), "ssh_exec(): max_bytes must be positive");
    EXPECT_EQ(error_of(R"(ssh_exec(5, "true"))"), "ssh_exec() wants a string, got a int");
    EXPECT_EQ(error_of(R"(ssh_exec("h:0", "true"))"), "h:0: bad port");
}

TEST(SshDestination, Forms) {
    // A port of 0 means the text named none; an explicit h:0 is refused below. The user ends at
    // the last @, so a@b@h gives user a@b and host h. Without brackets, an address with several
    // colons is taken whole as the host.
    struct Case {
        const char* text;
        const char* user;
        const char* host;
        int port;
    } good[] = {
        {"u@h:2222", "u", "h", 2222}, {"a@b@h", "a@b", "h", 0}, {"[::1]:22", "", "::1", 22},
        {"fe80::1", "", "fe80::1", 0}, {"[::1]", "", "::1", 0},
    };
    for (const auto& c : good) {
        std::string user, host, error;
        std::uint16_t port;
        ASSERT_TRUE(net::parse_destination(c.text, user, host, port, error)) << c.text << ": " << error;
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
    // Each message repeats the text as given and then the reason, so "h:" yields "h::" with two
    // colons. 65536 is one above the largest 16-bit port.
    struct Bad {
        const char* text;
        const char* message;
    } bad[] = {
        {"h:0", "h:0: bad port"},         {"h:65536", "h:65536: bad port"},
        {"h:", "h:: bad port"},           {"h:2x", "h:2x: bad port"},
        {":22", ":22: no host"},          {"[::1]x", "[::1]x: what follows ] must be :port"},
        {"[::1", "[::1: no closing ] in the address"},
    };
    for (const auto& b : bad) {
        std::string user, host, error;
        std::uint16_t port;
        EXPECT_FALSE(net::parse_destination(b.text, user, host, port, error)) << b.text;
        EXPECT_EQ(error, b.message);
    }
}

// No max_bytes is given, so the default has to admit 64 MiB of output (67108864) and 4 MiB of
// error output (4194304) from one command.
TEST_F(SshExecBuiltin, LargeStreams) {
    auto lines = run(R"(
let r = ssh_exec(dest, "head -c 67108864 /dev/zero; head -c 4194304 /dev/zero >&2")
print(len(r.out))
print(len(r.err))
)");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "67108864");
    EXPECT_EQ(lines[1], "4194304");
}

TEST_F(SshExecBuiltin, RefusalNamesEveryKeyAndTheNotes) {
    // Emptying the file after SetUp is enough, since sshd reads it at each login attempt and needs
    // no restart.
    std::ofstream(sshd_->authorized_keys(), std::ios::trunc) << "";
    const std::string error = error_of(R"(ssh_exec(dest, "true"))");
    const std::string ssh = home_ + "/.ssh/";
    const std::string rsa = ssh + "id_rsa";
    // ssh-keygen -l prints the bit count, then the fingerprint, so the text between the first two
    // spaces is taken. Reading the .pub file needs no passphrase, which matters for the encrypted
    // id_ecdsa.
    auto fingerprint = [&](const std::string& name) {
        auto out = velth_test::run_oracle("ssh-keygen -l -E sha256 -f " + ssh + name + ".pub");
        if (!out) return std::string();
        const auto start = out->find(' ') + 1;
        return out->substr(start, out->find(' ', start) - start);
    };
    // The destination names no user, so the login name falls back to the local account. id_rsa is
    // missing from the keys tried because it never loaded; it appears only in its note.
    const std::string me = ssh_test::local_user();
    // The default files go in their usual order (rsa, ecdsa, ..., ed25519).
    EXPECT_EQ(error, destination_ + ": " + me + "@127.0.0.1: Permission denied (publickey). Keys tried:\n  " + ssh +
                         "id_ecdsa (" + fingerprint("id_ecdsa") + "): refused\n  " + ssh + "id_ed25519 (" +
                         fingerprint("id_ed25519") + "): refused\nLoad key \"" + rsa + "\": " + rsa +
                         ": not a private key file (no PEM block)\nWarning: Permanently added '[127.0.0.1]:" +
                         std::to_string(sshd_->port()) + "' (ED25519) to the list of known hosts.");
}
