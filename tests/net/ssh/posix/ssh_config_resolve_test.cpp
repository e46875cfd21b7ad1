#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "hal/local_user.h"
#include "hal/platform_host.h"
#include "net/ssh/ssh_config.h"
#include "support/oracle.h"
#include "support/run_process.h"

using namespace ovex;
using namespace ovex::net;

namespace {

using Strings = std::vector<std::string>;

// HOME and PROGRAMDATA point into a scratch folder for the whole test, so
// both the user file and the system file are ours.
class SshConfigResolve : public ::testing::Test {
protected:
    void SetUp() override {
        root = velth_test::temp_path("velth-sshres");
        std::filesystem::create_directories(root + "/home/.ssh");
        std::filesystem::create_directories(root + "/pd/ssh");
        keep("HOME", saved_home);
        keep("PROGRAMDATA", saved_pd);
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("PROGRAMDATA", (root + "/pd").c_str(), 1);
    }
    void TearDown() override {
        restore("HOME", saved_home);
        restore("PROGRAMDATA", saved_pd);
        std::filesystem::remove_all(root);
    }
    static void keep(const char* name, std::optional<std::string>& slot) {
        if (const char* v = std::getenv(name)) slot = v;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) setenv(name, slot->c_str(), 1);
        else unsetenv(name);
    }
    void write(const std::string& rel, const std::string& text) {
        std::filesystem::path p(root + "/" + rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    Result<ResolvedSshConfig> resolve(const std::string& dest, const std::string& user = "", std::uint16_t port = 0) {
        return resolve_ssh_config(hal::platform_host(), dest, user, port);
    }
    std::string home() const { return root + "/home"; }
    static std::string account_name() {
        auto account = hal::lookup_local_user();
        return account.ok ? account->name : std::string();
    }
    std::string root;
    std::optional<std::string> saved_home, saved_pd;
};

TEST_F(SshConfigResolve, DefaultsWithoutFiles) {
    auto r = resolve("Web1");
    ASSERT_TRUE(r.ok) << r.error.to_text();
    auto me = hal::lookup_local_user();
    ASSERT_TRUE(me.ok);
    EXPECT_EQ(me.value().home, home());
    EXPECT_EQ(me.value().uid, geteuid());
    EXPECT_EQ(r->host_name, "web1");
    EXPECT_EQ(r->user, me.value().name);
    EXPECT_EQ(r->port, 22);
    EXPECT_EQ(r->identity_files, default_identity_files(home()));
    EXPECT_FALSE(r->identity_files_listed);
    EXPECT_EQ(r->user_known_hosts_files, (Strings{home() + "/.ssh/known_hosts", home() + "/.ssh/known_hosts2"}));
    EXPECT_EQ(r->global_known_hosts_files,
              (Strings{root + "/pd/ssh/ssh_known_hosts", root + "/pd/ssh/ssh_known_hosts2"}));
    EXPECT_EQ(r->strict_host_key_checking, "ask");
    EXPECT_TRUE(r->pubkey_authentication);
    EXPECT_EQ(resolve("").error.message, "no host name to resolve");
}

TEST_F(SshConfigResolve, AliasesCallerValuesAndSystemFile) {
    write("home/.ssh/config",
          "Host box\n  HostName %h-GW\n  User cfg\n  Port 2200\n  IdentityFile ~/.ssh/k_%r_%p\n"
          "  IdentityAgent $SSH_CFG_UNSET_VAR\n  UserKnownHostsFile NONE ~/kh_%h\nMatch host box-gw\n  Tag seen\n");
    write("pd/ssh/ssh_config", "Include sys.d/*.conf\nHost *\n  User sysuser\n  Port 9\n  IdentityAgent NONE\n");
    write("pd/ssh/sys.d/a.conf", "HostKeyAlias from-system\n");
    unsetenv("SSH_CFG_UNSET_VAR");
    auto r = resolve("box");
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_EQ(r->host_name, "box-gw");
    EXPECT_EQ(r->user, "cfg");
    EXPECT_EQ(r->port, 2200);
    EXPECT_EQ(r->identity_files, Strings{home() + "/.ssh/k_cfg_2200"});
    EXPECT_TRUE(r->identity_files_listed);
    EXPECT_EQ(r->identity_agent, "");
    EXPECT_EQ(r->user_known_hosts_files, Strings{home() + "/kh_box-gw"});
    EXPECT_EQ(r->host_key_alias, "from-system");
    auto given = resolve("box", "caller", 2022);
    ASSERT_TRUE(given.ok);
    EXPECT_EQ(given->user, "caller");
    EXPECT_EQ(given->port, 2022);
    EXPECT_EQ(given->identity_files, Strings{home() + "/.ssh/k_caller_2022"});
    auto other = resolve("other");
    ASSERT_TRUE(other.ok);
    EXPECT_EQ(other->user, "sysuser");
    EXPECT_EQ(other->port, 9);
    EXPECT_EQ(other->identity_agent, "none");
}

TEST_F(SshConfigResolve, ErrorsNameTheFileAndLine) {
    write("pd/ssh/ssh_config", "Host *\nBogus yes\n");
    auto r = resolve("x");
    EXPECT_EQ(r.error.kind, error_kind::invalid);
    EXPECT_EQ(r.error.message, root + "/pd/ssh/ssh_config line 2: Bad configuration option: bogus");
    write("home/.ssh/config", "Port 0\n");
    EXPECT_EQ(resolve("x").error.message, home() + "/.ssh/config line 1: Bad port '0'.");
}

TEST_F(SshConfigResolve, FinalPass) {
    write("home/.ssh/config", "Match final\n  Port 7\n  User late\nHost x\n  User early\nMatch canonical\n  Tag c\n");
    auto r = resolve("x");
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_EQ(r->port, 7);
    EXPECT_EQ(r->user, "early");
    write("home/.ssh/config", "Match canonical\n  Port 7\n");
    EXPECT_EQ(resolve("x")->port, 22);
}

TEST_F(SshConfigResolve, HashTokenEqualsSha1) {
    write("home/.ssh/config", "Host web\n  HostName Web.Example\n  Port 2222\n  User u\n  ProxyJump j1,j2\n"
                              "  IdentityFile ~/%C\n");
    auto r = resolve("web");
    ASSERT_TRUE(r.ok) << r.error.to_text();
    std::string input = hal::lookup_local_host_name() + "web.example" + "2222" + "u" + "j1,j2";
    const std::string cmd = "python3 -c \"import hashlib,sys; print(hashlib.sha1(sys.stdin.buffer.read()).hexdigest())\"";
    auto want = velth_test::run_oracle(cmd, input);
    if (!want) VELTH_PEER_MISSING("python3") << cmd;
    std::string digest = want->substr(0, 40);
    EXPECT_EQ(r->identity_files, Strings{home() + "/" + digest});
}

TEST_F(SshConfigResolve, MatchExec) {
    const std::string mark = root + "/ran";
    write("home/.ssh/config", "Match exec \"exit 1\"\n  Port 5\nMatch exec \"test %h = box && touch " + mark +
                                  "\"\n  User yes\n");
    auto r = resolve("box");
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_EQ(r->port, 22);
    EXPECT_EQ(r->user, "yes");
    EXPECT_TRUE(std::filesystem::exists(mark));
    std::filesystem::remove(mark);
    // A destination that the shell would read as syntax runs nothing: the
    // block is left out and the rest of the file still applies.
    write("home/.ssh/config", "Match exec \"exit 1\"\n  Port 5\nMatch exec \"test %h = box && touch " + mark +
                                  "\"\n  User yes\nHost *\n  Port 7\n");
    for (const char* dest : {"x;touch f", "a$(id)", "b c"}) {
        auto bad = resolve(dest);
        ASSERT_TRUE(bad.ok) << dest << bad.error.to_text();
        EXPECT_EQ(bad->user, account_name()) << dest;
        EXPECT_EQ(bad->port, 7) << dest;
        EXPECT_FALSE(std::filesystem::exists(mark)) << dest;
    }
    auto user = resolve("box", "u`id`");
    ASSERT_TRUE(user.ok) << user.error.to_text();
    EXPECT_EQ(user->user, "u`id`") << "the command uses no user token and runs";
    EXPECT_TRUE(std::filesystem::exists(mark));
    write("home/.ssh/config", "Match exec \"echo %r >/dev/null\"\n  Port 9\n");
    auto shady = resolve("box", "u`id`");
    ASSERT_TRUE(shady.ok) << shady.error.to_text();
    EXPECT_EQ(shady->port, 22);
    auto plain = resolve("box", "u.name@x");
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain->port, 9);
}

TEST_F(SshConfigResolve, DebianSystemFile) {
    write("pd/ssh/ssh_config",
          "\n# This is the ssh client system-wide configuration file.  See\n# ssh_config(5) for more information.\n\n"
          "Include " + root + "/pd/ssh/ssh_config.d/*.conf\n\n"
          "# Host *\n#   ForwardAgent no\n#   ForwardX11 no\n#   ForwardX11Trusted yes\n#   PasswordAuthentication yes\n"
          "#   HostbasedAuthentication no\n#   GSSAPIAuthentication no\n#   GSSAPIDelegateCredentials no\n"
          "#   GSSAPIKeyExchange no\n#   GSSAPITrustDNS no\n#   BatchMode no\n#   CheckHostIP no\n"
          "#   AddressFamily any\n#   ConnectTimeout 0\n#   StrictHostKeyChecking ask\n"
          "#   IdentityFile ~/.ssh/id_rsa\n#   IdentityFile ~/.ssh/id_dsa\n#   IdentityFile ~/.ssh/id_ecdsa\n"
          "#   IdentityFile ~/.ssh/id_ed25519\n#   Port 22\n#   Ciphers aes128-ctr,aes192-ctr,aes256-ctr,aes128-cbc,3des-cbc\n"
          "#   MACs hmac-md5,hmac-sha1,umac-64@openssh.com\n#   EscapeChar ~\n#   Tunnel no\n#   TunnelDevice any:any\n"
          "#   PermitLocalCommand no\n#   VisualHostKey no\n#   ProxyCommand ssh -q -W %h:%p gateway.example.com\n"
          "#   RekeyLimit 1G 1h\n#   UserKnownHostsFile ~/.ssh/known_hosts.d/%k\n"
          "Host *\n    SendEnv LANG LC_*\n    HashKnownHosts yes\n    GSSAPIAuthentication yes\n");
    write("pd/ssh/ssh_config.d/20-systemd-ssh-proxy.conf",
          "# Allow connecting to a local VM\nHost unix/* vsock/* vsock-mux/*\n    ProxyCommand /usr/lib/systemd/systemd-ssh-proxy %h %p\n"
          "    ProxyUseFdpass yes\n    CheckHostIP no\n\nHost .host\n    ProxyCommand /usr/lib/systemd/systemd-ssh-proxy unix/run/ssh-unix-local/socket %p\n"
          "    ProxyUseFdpass yes\n    CheckHostIP no\n");
    auto r = resolve("server.example");
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_TRUE(r->hash_known_hosts);
    EXPECT_EQ(r->proxy_command, "");
    auto vm = resolve("vsock/3");
    ASSERT_TRUE(vm.ok) << vm.error.to_text();
    EXPECT_EQ(vm->proxy_command, "/usr/lib/systemd/systemd-ssh-proxy %h %p");
}

// What ssh -G makes of the same file: host name, user and port. Rows marked
// ours_only name criteria this ssh refuses outright; there the block is left
// out here and the rest of the file still applies.
TEST_F(SshConfigResolve, MatchAndHostPatternsAgreeWithSshG) {
    if (!velth_test::have_oracle("ssh -G -F /dev/null x")) VELTH_PEER_MISSING("openssh-client") << "ssh -G";
    const std::string me = account_name();
    struct Case {
        std::string config, user_at_dest;
        bool ours_only;
        std::string host, user, port;  // what both should give
    } cases[] = {
        {"Host [ab]c\n  Port 1001\n", "ac", false, "ac", me, "22"},
        {"Host [ab]c\n  Port 1001\n", "[ab]c", false, "[ab]c", me, "1001"},
        {"Host a[bc]d ab?d\n  Port 1002\n", "abxd", false, "abxd", me, "1002"},
        {"Host a[bc]d\n  Port 1002\n", "abd", false, "abd", me, "22"},
        {"Match originalhost [a]*\n  Port 1003\n", "abc", false, "abc", me, "22"},
        {"Match localuser " + me + "\n  User fromlocal\n", "box", false, "box", "fromlocal", "22"},
        {"Match !localuser " + me + "\n  User fromlocal\n", "box", false, "box", me, "22"},
        {"Match exec true\n  Port 1004\n", "box", false, "box", me, "1004"},
        {"Match exec \"test %h = box\"\n  Port 1005\n", "box", false, "box", me, "1005"},
        {"Match exec \"test %h = box\"\n  Port 1005\n", "other", false, "other", me, "22"},
        {"Match !exec false\n  Port 1006\n", "box", false, "box", me, "1006"},
        {"Match host box exec false\n  Port 1007\n", "box", false, "box", me, "22"},
        {"Match user bob originalhost Box\n  Port 1008\n", "bob@Box", false, "box", "bob", "1008"},
        {"Match final\n  Port 1009\nMatch canonical\n  User can\n", "box", false, "box", "can", "1009"},
        {"Match canonical\n  User can\n", "box", false, "box", me, "22"},
        {"Host box\n  HostName real.example\nMatch host real.* localuser " + me + "\n  Port 1010\n", "box", false,
         "real.example", me, "1010"},
        {"Match localnetwork 10.0.0.0/8\n  Port 1011\nHost *\n  User after\n", "box", true, "box", "after", "22"},
        {"Match !localnetwork 10.0.0.0/8\n  Port 1011\n", "box", true, "box", me, "22"},
        {"Match tagged x\n  Port 1012\n", "box", true, "box", me, "22"},
    };
    for (const auto& c : cases) {
        write("home/.ssh/config", c.config);
        const auto at = c.user_at_dest.find('@');
        const std::string user = at == std::string::npos ? "" : c.user_at_dest.substr(0, at);
        const std::string dest = at == std::string::npos ? c.user_at_dest : c.user_at_dest.substr(at + 1);
        auto r = resolve(dest, user);
        ASSERT_TRUE(r.ok) << c.config << r.error.to_text();
        EXPECT_EQ(r->host_name + " " + r->user + " " + std::to_string(r->port), c.host + " " + c.user + " " + c.port)
            << c.config << c.user_at_dest;
        if (c.ours_only) continue;
        auto g = velth_test::run_oracle("ssh -G -F " + velth_test::sh_quote(home() + "/.ssh/config") + " " +
                                        velth_test::sh_quote(c.user_at_dest));
        ASSERT_TRUE(g) << c.config;
        std::map<std::string, std::string> said;
        std::istringstream lines(*g);
        for (std::string line; std::getline(lines, line);) {
            const auto sp = line.find(' ');
            if (sp != std::string::npos) said.emplace(line.substr(0, sp), line.substr(sp + 1));
        }
        EXPECT_EQ(said["hostname"] + " " + said["user"] + " " + said["port"], c.host + " " + c.user + " " + c.port)
            << "ssh -G on " << c.config << c.user_at_dest;
    }
}

// Match criteria joined to their arguments by '=' (with or without blanks),
// against ssh -G: the same block applies, and what ssh refuses is refused.
TEST_F(SshConfigResolve, MatchCriteriaJoinedByEqualsAgreeWithSshG) {
    if (!velth_test::have_oracle("ssh -G -F /dev/null x")) VELTH_PEER_MISSING("openssh-client") << "ssh -G";
    const std::string me = account_name();
    struct Case {
        std::string match;
        std::string port;  // empty: refused
    } cases[] = {
        {"originalhost=gitlab", "2222"},
        {"originalhost = gitlab", "2222"},
        {"originalhost= gitlab", "2222"},
        {"originalhost =gitlab", "2222"},
        {"OriginalHost=GitLab", "2222"},
        {"host=gitlab user=bob", "2222"},
        {"host=gitlab user=alice", "22"},
        {"originalhost=other", "22"},
        {"!originalhost=gitlab", "22"},
        {"originalhost=git*,!x", "2222"},
        {"host=\"gitlab\"", "2222"},
        {"localuser=" + me, "2222"},
        {"exec=true", "2222"},
        {"exec=\"test %h = gitlab\"", "2222"},
        {"host gitlab=1", ""},
        {"originalhost=gitlab=x", ""},
        {"\"host=gitlab\"", ""},
        {"host==gitlab", ""},
        {"all=x", ""},
    };
    for (const auto& c : cases) {
        write("home/.ssh/config", "Match " + c.match + "\n  Port 2222\n");
        auto r = resolve("gitlab", "bob");
        auto g = velth_test::run_oracle("ssh -G -F " + velth_test::sh_quote(home() + "/.ssh/config") + " bob@gitlab");
        if (c.port.empty()) {
            EXPECT_FALSE(r.ok) << c.match;
            EXPECT_FALSE(g) << "ssh -G on " << c.match;
            continue;
        }
        ASSERT_TRUE(r.ok) << c.match << ": " << r.error.to_text();
        EXPECT_EQ(std::to_string(r->port), c.port) << c.match;
        ASSERT_TRUE(g) << "ssh -G on " << c.match;
        EXPECT_NE(g->find("\nport " + c.port + "\n"), std::string::npos) << "ssh -G on " << c.match;
    }
}

}  // namespace
