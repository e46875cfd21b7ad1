// ssh_exec through the route against real sshd: aliases from the user's and
// the system's ssh_config, the notes a script sees, refusals that run
// nothing, ProxyJump across three servers and logins through ssh-agent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "net/http_builtins.h"
#include "agent_peer.h"
#include "script.h"
#include "ssh_home.h"
#include "sshd_peer.h"

using namespace ovex;
using ssh_test::Sshd;

namespace {

using Strings = std::vector<std::string>;

class SshExecRoute : public ::testing::Test {
protected:
    // Every line the script prints; the script's own failure fails the test.
    Strings run(const std::string& script) {
        velth_test::ScriptVm vm;
        net::register_http_builtins(*vm.vm);
        auto r = vm.run(script);
        EXPECT_TRUE(r.ok) << r.error;
        return r.lines;
    }
    // ssh_exec's error text, or "ok: " and its output. Logins are shared per
    // destination text for the whole process, so each test names its own.
    std::string outcome(const std::string& dest, const std::string& command) {
        auto lines = run("let r = try_call(fn() { return ssh_exec(\"" + dest + "\", \"" + command +
                         "\") })\nif r.ok { print(\"ok: \" + r.value.out) } else { print(r.error) }");
        return lines.empty() ? std::string() : lines[0];
    }
    // The notes of a call that succeeds, one per line.
    Strings notes_of(const std::string& dest) {
        return run("for n in ssh_exec(\"" + dest + "\", \"true\").notes { print(n) }");
    }
    void authorize(const Sshd& sshd, const std::string& pub_path) {
        std::ofstream(sshd.authorized_keys(), std::ios::app) << velth_test::slurp(pub_path);
    }
    static std::string added(std::uint16_t port) {
        return "Warning: Permanently added '[127.0.0.1]:" + std::to_string(port) +
               "' (ED25519) to the list of known hosts.";
    }
    static std::string alias(const std::string& name, std::uint16_t port, const std::string& more = "") {
        return "Host " + name + "\n  HostName 127.0.0.1\n  Port " + std::to_string(port) + "\n" + more;
    }
    ssh_test::ScratchSshEnv env;
    const std::string me = ssh_test::local_user();
};

}  // namespace

TEST_F(SshExecRoute, AliasesFromTheUserAndTheSystemFile) {
    Sshd sshd("", {"ed25519"}, "VERBOSE");
    ASSERT_TRUE(sshd.ready()) << sshd.log();
    const std::string port = std::to_string(sshd.port());
    const std::string key = env.ssh() + "/k_" + me + "_" + port;
    ASSERT_TRUE(env.keygen(key)) << "needs ssh-keygen";
    authorize(sshd, key + ".pub");
    env.write(env.ssh() + "/damaged", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n");
    env.write(env.ssh() + "/config", alias("alias-box", sshd.port(),
                                           "  User " + me + "\n  IdentityFile ~/.ssh/damaged\n"
                                           "  IdentityFile ~/.ssh/k_%r_%p\n") +
                                         "Host *\n  StrictHostKeyChecking accept-new\n");
    // A relative Include in the system file is read beside it.
    env.write(env.system() + "/ssh_config", "Include sys.d/*.conf\n");
    env.write(env.system() + "/sys.d/box.conf", alias("sysbox", sshd.port(), "  IdentityFile ~/.ssh/k_%r_%p\n"));

    auto lines = run(R"(
let r = ssh_exec("alias-box", "echo $USER; exit 3")
print(r.code)
print(r.out)
print(r.host)
print(r.user)
print(r.port)
for n in r.notes { print(n) }
)");
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "3");
    EXPECT_EQ(lines[1], me + "\n");
    EXPECT_EQ(lines[2], "127.0.0.1");
    EXPECT_EQ(lines[3], me);
    EXPECT_EQ(lines[4], port);
    EXPECT_TRUE(lines[5].starts_with("Load key \"" + env.ssh() + "/damaged\": ")) << lines[5];
    EXPECT_EQ(lines[6], added(sshd.port()));
    EXPECT_TRUE(sshd.wait_log("Accepted publickey for " + me));

    EXPECT_EQ(outcome("sysbox", "echo from the system file"), "ok: from the system file\n");
    // The key is known now: no notes at all.
    EXPECT_EQ(notes_of("sysbox"), Strings{});
    EXPECT_EQ(ssh_test::count_in(sshd.log(), "Accepted publickey"), 2u);
}

TEST_F(SshExecRoute, RefusalsRunNothing) {
    const std::string mark = env.root + "/ran_";
    env.write(env.ssh() + "/config", "Host piped\n  ProxyCommand nc %h %p\nMatch exec \"touch " + mark + "%h\"\n");
    // One wording however the destination is spelt: the destination as
    // given, then the route's own text, which names the host.
    const std::string refusal = "piped: its ProxyCommand runs another program to carry the connection; this "
                                "machine's client carries its own (ProxyJump works)";
    for (const std::string& spelt : Strings{"piped", "piped:22", me + "@piped", me + "@piped:2222", "[piped]:22"})
        EXPECT_EQ(outcome(spelt, "true"), spelt + ": " + refusal) << spelt;
    // A destination the shell would read as syntax does not run the command;
    // the block is left out and the connection goes on (to no such host).
    const std::string evil = "x;touch " + env.root + "/evil";
    const std::string failed = outcome(evil, "true");
    EXPECT_TRUE(failed.starts_with(evil + ": ")) << failed;
    EXPECT_EQ(failed.find("Match exec"), std::string::npos) << failed;
    EXPECT_FALSE(std::filesystem::exists(env.root + "/evil"));
    EXPECT_FALSE(std::filesystem::exists(mark + "x"));
    // The command does run for a plain name (which then finds no server).
    (void)outcome("127.0.0.1:1", "true");
    EXPECT_TRUE(std::filesystem::exists(mark + "127.0.0.1"));
}

TEST_F(SshExecRoute, ProxyJumpAcrossThreeServers) {
    Sshd j1(""), j2(""), far("");
    ASSERT_TRUE(j1.ready() && j2.ready() && far.ready()) << j1.log() << j2.log() << far.log();
    ASSERT_TRUE(env.keygen(env.ssh() + "/id_ed25519")) << "needs ssh-keygen";
    for (const Sshd* s : {&j1, &j2, &far}) authorize(*s, env.ssh() + "/id_ed25519.pub");
    env.write(env.ssh() + "/config", alias("j1", j1.port()) + alias("j2", j2.port()) +
                                         alias("far", far.port(), "  ProxyJump j1,j2\n") +
                                         "Host *\n  StrictHostKeyChecking accept-new\n");
    auto lines = run(R"(
let r = ssh_exec("far", "echo $SSH_CONNECTION")
print(r.out)
print(r.port)
for n in r.notes { print(n) }
)");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], std::to_string(far.port()));
    // The last server sees its port reached from the loopback.
    EXPECT_TRUE(lines[0].ends_with(" 127.0.0.1 " + std::to_string(far.port()) + "\n")) << lines[0];
    // Hops first, in order, then the destination.
    EXPECT_EQ(Strings(lines.begin() + 2, lines.end()), (Strings{added(j1.port()), added(j2.port()), added(far.port())}));
    auto forwarded_to = [](const Sshd& s, std::uint16_t port) {
        return s.wait_log("direct-tcpip") && s.log().find("target 127.0.0.1 port " + std::to_string(port)) !=
                                                 std::string::npos;
    };
    EXPECT_TRUE(forwarded_to(j1, j2.port())) << j1.log();
    EXPECT_TRUE(forwarded_to(j2, far.port())) << j2.log();
    EXPECT_EQ(far.log().find("direct-tcpip"), std::string::npos);
    for (const Sshd* s : {&j1, &j2, &far}) EXPECT_EQ(ssh_test::count_in(s->log(), "Accepted publickey"), 1u);
}

TEST_F(SshExecRoute, AgentLogsInAndAnAbsentAgentIsSilent) {
    ssh_test::AgentPeer agent;
    ASSERT_TRUE(agent.running()) << velth_test::peer_missing_text("openssh-client") << "ssh-agent";
    ASSERT_TRUE(agent.add_key("a_rsa", "-t rsa -b 2048"));
    // Only SHA-256 RSA signatures: the agent must be asked with flag 2.
    Sshd sshd("PubkeyAcceptedAlgorithms rsa-sha2-256,ssh-ed25519");
    ASSERT_TRUE(sshd.ready()) << sshd.log();
    authorize(sshd, agent.key_path("a_rsa") + ".pub");
    env.set("SSH_AUTH_SOCK", agent.socket());
    env.write(env.ssh() + "/config", alias("agent-box", sshd.port()) +
                                         alias("no-agent", sshd.port(), "  IdentityAgent none\n") +
                                         alias("after-kill", sshd.port()) +
                                         "Host *\n  StrictHostKeyChecking accept-new\n");
    EXPECT_EQ(notes_of("agent-box"), Strings{added(sshd.port())});
    EXPECT_TRUE(sshd.wait_log("Accepted publickey for " + me)) << sshd.log();
    EXPECT_NE(sshd.log().find("publickey RSA signature using rsa-sha2-256 verified"), std::string::npos);

    // No agent asked and no key file: nothing offered, nothing said of the agent.
    EXPECT_EQ(outcome("no-agent", "true"),
              "no-agent: " + me + "@127.0.0.1: Permission denied (publickey). No key was offered: none was found in "
                                  "the agent or the key files.");

    // The agent is killed and its socket stays: the key file carries on alone.
    ASSERT_TRUE(env.keygen(env.ssh() + "/id_ed25519"));
    authorize(sshd, env.ssh() + "/id_ed25519.pub");
    agent.kill_hard();
    ASSERT_TRUE(std::filesystem::exists(agent.socket()));
    EXPECT_EQ(notes_of("after-kill"), Strings{});
    EXPECT_EQ(ssh_test::count_in(sshd.log(), "Accepted publickey"), 2u);
}
