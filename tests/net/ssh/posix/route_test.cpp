// The route a destination resolves to, before anything connects: which keys
// are offered in which order (agent and files), what decides the host key,
// the host-key algorithms, the time-out and the refusals.
#include <gtest/gtest.h>

#include <filesystem>

#include "crypto/base64.h"
#include "hal/platform_host.h"
#include "net/ssh/public_key_line.h"
#include "net/ssh/route.h"
#include "agent_peer.h"
#include "ssh_home.h"

using namespace ovex;
using namespace ovex::net;

namespace {

using Strings = std::vector<std::string>;

class SshRouteTest : public ::testing::Test {
protected:
    Result<SshRoute> route(const std::string& dest, const std::string& user = "", std::uint16_t port = 0,
                           int timeout_ms = 20000, bool hops = true) {
        notes.clear();
        return ssh_route(hal::platform_host(), dest, user, port, timeout_ms,
                         [this](const std::string& n) { notes.push_back(n); }, hops);
    }
    static Strings described(const SshRoute& r) {
        Strings out;
        for (const auto& s : r.options.signers) out.push_back(s->describe());
        return out;
    }
    PublicKeyLine public_key(const std::string& path) {
        auto parsed = parse_public_key_line(velth_test::slurp(path + ".pub"));
        EXPECT_TRUE(parsed.ok) << path;
        return parsed.ok ? *parsed : PublicKeyLine{};
    }
    ssh_test::ScratchSshEnv env;
    Strings notes;
};

}  // namespace

TEST_F(SshRouteTest, SignersFollowTheAgentTheFilesAndTheirSettings) {
    ssh_test::AgentPeer agent;
    ASSERT_TRUE(agent.running()) << velth_test::peer_missing_text("openssh-client") << "ssh-agent";
    ASSERT_TRUE(agent.add_key("a_ed", "-t ed25519"));
    ASSERT_TRUE(agent.add_key("a_ec", "-t ecdsa"));
    // The agent also holds the key of the default file id_ed25519.
    const std::string ssh = env.ssh() + "/";
    std::filesystem::copy_file(agent.key_path("a_ed"), ssh + "id_ed25519");
    std::filesystem::copy_file(agent.key_path("a_ed") + ".pub", ssh + "id_ed25519.pub");
    ASSERT_TRUE(env.keygen(ssh + "id_rsa", "-t rsa -b 2048"));
    env.set("SSH_AUTH_SOCK", agent.socket());
    env.write(ssh + "config",
              "Host listed\n  IdentityFile ~/.ssh/id_ed25519\n"
              "Host only-rsa\n  IdentityFile ~/.ssh/id_rsa\n  IdentitiesOnly yes\n"
              "Host only-default\n  IdentitiesOnly yes\n"
              "Host no-agent\n  IdentityAgent none\n"
              "Host by-name\n  IdentityAgent SSH_AUTH_SOCK\n"
              "Host no-pubkey\n  PubkeyAuthentication no\n");
    const std::string rsa = ssh + "id_rsa", ed = ssh + "id_ed25519";
    struct Case {
        const char* dest;
        Strings signers;
    } cases[] = {
        // The agent's keys first, then the default files it does not hold.
        {"plain", {"agent: a_ed", "agent: a_ec", rsa}},
        {"by-name", {"agent: a_ed", "agent: a_ec", rsa}},
        // A listed file the agent holds goes first, through the agent.
        {"listed", {"agent: a_ed", "agent: a_ec"}},
        {"only-rsa", {rsa}},
        {"only-default", {rsa, "agent: a_ed"}},
        {"no-agent", {rsa, ed}},
        {"no-pubkey", {}},
    };
    for (const auto& c : cases) {
        auto r = route(c.dest);
        ASSERT_TRUE(r.ok) << c.dest << ": " << r.error.message;
        EXPECT_EQ(described(*r), c.signers) << c.dest;
        EXPECT_EQ(notes, Strings{}) << c.dest;
    }
    // Each key is offered once, whichever way it came.
    auto r = route("plain");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r->options.signers[0]->public_key_blob(), public_key(ed).blob);
}

TEST_F(SshRouteTest, AgentTroubleIsANoteAndNoAgentIsSilent) {
    // Nothing at SSH_AUTH_SOCK, or nothing listening at the named socket.
    for (const std::string& config : {std::string(), "IdentityAgent " + env.root + "/no-agent.sock\n"}) {
        env.write(env.ssh() + "/config", config);
        auto r = route("box");
        ASSERT_TRUE(r.ok) << r.error.message;
        EXPECT_TRUE(r->options.signers.empty());
        EXPECT_EQ(notes, Strings{}) << config;
    }
    const std::string too_long = env.root + "/" + std::string(200, 'a');
    env.write(env.ssh() + "/config", "IdentityAgent " + too_long + "\n");
    auto r = route("box");
    ASSERT_TRUE(r.ok) << r.error.message;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].starts_with("warning: could not reach the ssh agent: " + too_long + ": ")) << notes[0];

    // A damaged key file is named; a missing one is not.
    env.write(env.ssh() + "/config", "IdentityFile ~/.ssh/damaged\nIdentityFile ~/.ssh/missing\n");
    env.write(env.ssh() + "/damaged", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n");
    r = route("box");
    ASSERT_TRUE(r.ok) << r.error.message;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].starts_with("Load key \"" + env.ssh() + "/damaged\": ")) << notes[0];
}

TEST_F(SshRouteTest, HostKeyNameAlgorithmsAndDecision) {
    ASSERT_TRUE(env.keygen(env.root + "/host_ed"));
    ASSERT_TRUE(env.keygen(env.root + "/host_rsa", "-t rsa -b 2048"));
    const PublicKeyLine ed = public_key(env.root + "/host_ed");
    const PublicKeyLine rsa = public_key(env.root + "/host_rsa");
    const std::string known = env.ssh() + "/known_hosts";
    env.write(known, "[rsa-box]:2222 ssh-rsa " + crypto::base64_encode(rsa.blob) + "\n");
    env.write(env.ssh() + "/config",
              "Host aliased\n  HostKeyAlias the-alias\n  Port 2022\n"
              "Host strict\n  StrictHostKeyChecking yes\n"
              "Host chosen\n  HostKeyAlgorithms ssh-rsa,ssh-ed25519\n"
              "Host *\n  StrictHostKeyChecking accept-new\n");

    auto r = route("rsa-box", "", 2222);
    ASSERT_TRUE(r.ok) << r.error.message;
    EXPECT_EQ(r->options.host_key_algorithms,
              (Strings{"rsa-sha2-512", "rsa-sha2-256", "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                       "ecdsa-sha2-nistp521"}));
    // The same name on port 22 is another entry.
    r = route("rsa-box");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r->options.host_key_algorithms.front(), "ssh-ed25519");
    r = route("chosen");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r->options.host_key_algorithms, (Strings{"ssh-rsa", "ssh-ed25519"}));

    // The callback decides under the alias whatever the port, and under
    // "[host]:port" off port 22; its notes reach the route's note callback.
    const SshHostKey key{ed.key_type, ed.blob, ssh_fingerprint(ed.blob)};
    for (const auto& [dest, port, name] : {std::tuple<std::string, int, std::string>{"aliased", 0, "the-alias"},
                                           {"odd", 2222, "[odd]:2222"}}) {
        auto rr = route(dest, "", std::uint16_t(port));
        ASSERT_TRUE(rr.ok) << rr.error.message;
        EXPECT_EQ(rr->options.verify_host_key(key).kind, 0) << dest;
        EXPECT_NE(velth_test::slurp(known).find("\n" + name + " ssh-ed25519 " + crypto::base64_encode(ed.blob)),
                  std::string::npos)
            << velth_test::slurp(known);
        EXPECT_EQ(notes, Strings{"Warning: Permanently added '" + name + "' (ED25519) to the list of known hosts."});
        notes.clear();
        EXPECT_EQ(rr->options.verify_host_key(key).kind, 0) << "known now";
        EXPECT_EQ(notes, Strings{});
    }
    r = route("strict");
    ASSERT_TRUE(r.ok);
    auto refused = r->options.verify_host_key(key);
    EXPECT_EQ(refused.kind, error_kind::denied);
    EXPECT_EQ(refused.message,
              "No ED25519 host key is known for strict and you have requested strict checking.\n"
              "Host key verification failed.");
}

TEST_F(SshRouteTest, TimeOutRefusalsAndHops) {
    env.write(env.ssh() + "/config",
              "Host timed\n  ConnectTimeout 5\n"
              "Host piped\n  ProxyCommand nc %h %p\n"
              "Host bad-port\n  ProxyJump u@j:99999\n"
              "Host via-piped\n  ProxyJump piped\n"
              "Host via-closed\n  ProxyJump 127.0.0.1:1\n"
              "Host via-none\n  ProxyJump none\n");
    auto r = route("timed", "", 0, 1234);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r->options.connect_timeout_ms, 5000);
    r = route("other", "", 0, 1234);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r->options.connect_timeout_ms, 1234);
    EXPECT_EQ(r->destination.port, 22);

    struct Failure {
        const char* dest;
        int kind;
        std::string message;
    } failures[] = {
        {"piped", error_kind::unsupported,
         "piped: its ProxyCommand runs another program to carry the connection; this machine's client carries its "
         "own (ProxyJump works)"},
        {"bad-port", error_kind::invalid, "bad port in ProxyJump u@j:99999"},
        {"via-piped", error_kind::unsupported,
         "ProxyJump piped: piped: its ProxyCommand runs another program to carry the connection; this machine's "
         "client carries its own (ProxyJump works)"},
    };
    for (const auto& f : failures) {
        auto bad = route(f.dest);
        EXPECT_EQ(bad.error.kind, f.kind) << f.dest;
        EXPECT_EQ(bad.error.message, f.message);
    }
    auto closed = route("via-closed");
    EXPECT_NE(closed.error.kind, 0);
    EXPECT_TRUE(closed.error.message.starts_with("ProxyJump 127.0.0.1:1: ssh: connect to host 127.0.0.1 port 1: "))
        << closed.error.message;
    // A hop's own ProxyJump, and "none", are not followed.
    for (auto [dest, follow] : {std::pair<const char*, bool>{"via-closed", false}, {"via-none", true}}) {
        auto ok = route(dest, "", 0, 20000, follow);
        ASSERT_TRUE(ok.ok) << dest << ": " << ok.error.message;
        EXPECT_TRUE(ok->options.hops.empty());
    }
}
