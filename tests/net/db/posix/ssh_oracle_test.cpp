// db_connect's ssh option: the connection to mariadb goes through a real
// sshd's forward, logged in with a key of its own; a server behind the
// forward that stops reading ends a query within its read time-out, and an
// SSH server that never answers the forward's channel open ends db_connect
// within it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "mariadb_server.h"
#include "net/peer.h"
#include "net/db/db_builtins.h"
#include "net/ssh/posix/asyncssh_peer.h"
#include "net/ssh/posix/ssh_home.h"
#include "net/ssh/posix/sshd_peer.h"
#include "script.h"

TEST(SshForwardOracle, DbConnectThroughSshd) {
    VELTH_REQUIRE_MARIADB();
    if (!std::filesystem::exists(ssh_test::kSshd)) VELTH_PEER_MISSING("openssh-server") << ssh_test::kSshd;
    // Its own home and system folder: the machine's ssh_config and agent have
    // no say, and the new host is accepted and remembered there.
    ssh_test::ScratchSshEnv env("velth-db-ssh-home");
    ASSERT_TRUE(env.keygen(env.ssh() + "/id_ed25519"));
    env.write(env.ssh() + "/config", "StrictHostKeyChecking accept-new\n");
    const std::string home = env.home();
    {
        ssh_test::Sshd sshd("", std::vector<std::string>{"ed25519"}, "VERBOSE");
        ASSERT_TRUE(sshd.ready()) << sshd.log();
        std::ofstream(sshd.authorized_keys()) << velth_test::slurp(home + "/.ssh/id_ed25519.pub");
        const std::string dest = ssh_test::local_user() + "@127.0.0.1:" + std::to_string(sshd.port());
        velth_test::ScriptVm vm;
        ovex::userland::velth::register_db_builtins(*vm.vm);
        auto r = vm.run("let c = " + db->connect_call(", \"ssh\": \"" + dest + "\"") +
                        "\nprint(c.ok, c.error)\nprint(db_query(c, \"SELECT 40 + 2\").rows)\ndb_close(c)\n"
                        "let bad = " + db->connect_call(", \"ssh\": \"nobody@127.0.0.1:1\"") +
                        "\nprint(bad.ok, bad.error)\n");
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.lines.size(), 3u) << r.out();
        EXPECT_EQ(r.lines[0], "true ");
        EXPECT_EQ(r.lines[1], "[[\"42\"]]");
        EXPECT_EQ(r.lines[2].rfind("false cannot connect to 127.0.0.1:" + db->port_text() + " through ", 0), 0u)
            << r.lines[2];
        EXPECT_NE(sshd.log().find("Accepted publickey for " + ssh_test::local_user()), std::string::npos) << sshd.log();
    }
}

// A 9 MB statement through the forward, with sshd sending keepalives: a
// server behind it that stops reading ends the query within the read
// time-out, while mariadb takes the whole statement.
TEST(SshForwardOracle, LargeStatementsUnderTheReadTimeOut) {
    VELTH_REQUIRE_MARIADB();
    VELTH_REQUIRE_PYTHON();
    if (!std::filesystem::exists(ssh_test::kSshd)) VELTH_PEER_MISSING("openssh-server") << ssh_test::kSshd;
    ssh_test::ScratchSshEnv env("velth-db-ssh-home");
    ASSERT_TRUE(env.keygen(env.ssh() + "/id_ed25519"));
    env.write(env.ssh() + "/config", "StrictHostKeyChecking accept-new\n");
    ssh_test::Sshd sshd("ClientAliveInterval 2", std::vector<std::string>{"ed25519"}, "VERBOSE");
    ASSERT_TRUE(sshd.ready()) << sshd.log();
    std::ofstream(sshd.authorized_keys()) << velth_test::slurp(env.ssh() + "/id_ed25519.pub");
    const std::string ssh = ", \"ssh\": \"" + ssh_test::local_user() + "@127.0.0.1:" + std::to_string(sshd.port()) +
                            "\", \"read_timeout_ms\": 4000";
    const std::string statement = "let big = \"SELECT LENGTH('\" + repeat(\"x\", 9000000) + \"')\"\n";
    {
        velth_test::Peer deaf("mysql_deaf", "", "tests/net/stalled_peers.py");
        ASSERT_TRUE(deaf.ready());
        velth_test::ScriptVm vm;
        ovex::userland::velth::register_db_builtins(*vm.vm);
        auto r = vm.run(statement + "let c = db_connect({\"host\": \"127.0.0.1\", \"port\": " + deaf.port_text() +
                        ", \"user\": \"u\", \"password\": \"pw\"" + ssh + "})\nprint(c.ok, c.error)\n" +
                        "let start = clock()\nprint(try_call(db_query, c, big).error)\nprint(clock() - start)\n");
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.lines.size(), 3u) << r.out();
        EXPECT_EQ(r.lines[0], "true ");
        EXPECT_EQ(r.lines[1], "db_query(): the peer stopped reading: nothing was taken for 4000 ms");
        const double took_ms = std::atof(r.lines[2].c_str());
        EXPECT_GE(took_ms, 3900);
        EXPECT_LT(took_ms, 5000);
        EXPECT_TRUE(deaf.wait_log("stopped reading", 1));
    }
    velth_test::ScriptVm vm;
    ovex::userland::velth::register_db_builtins(*vm.vm);
    auto r = vm.run(statement + "let c = " + db->connect_call(ssh) + "\nprint(c.ok, c.error)\n" +
                    "print(db_query(c, big).rows)\ndb_close(c)\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "true \n[[\"9000000\"]]\n");
}

// asyncssh that never answers the channel open, sending keepalives or IGNORE
// messages meanwhile: db_connect ends at its read time-out. One that answers
// 2.5 s late still connects.
TEST(SshForwardOracle, UnansweredForwardEndsWithinTheReadTimeOut) {
    VELTH_REQUIRE_MARIADB();
    ssh_test::ScratchSshEnv env("velth-db-ssh-home");
    ASSERT_TRUE(env.keygen(env.ssh() + "/id_ed25519"));
    env.write(env.ssh() + "/config", "StrictHostKeyChecking accept-new\n");
    ssh_test::AsyncsshPeer peer(env.ssh() + "/id_ed25519.pub");
    if (peer.port() == 0) VELTH_PEER_MISSING("python3-asyncssh");
    auto connect = [&](const std::string& user, double& took_ms) {
        velth_test::ScriptVm vm;
        ovex::userland::velth::register_db_builtins(*vm.vm);
        auto r = vm.run("let start = clock()\nlet c = " +
                        db->connect_call(", \"ssh\": \"" + user + "@127.0.0.1:" + std::to_string(peer.port()) +
                                         "\", \"read_timeout_ms\": 4000") +
                        "\nprint(clock() - start)\nprint(c.ok, c.error)\n"
                        "if c.ok { print(db_query(c, \"SELECT 40 + 2\").rows) }\n");
        EXPECT_TRUE(r.ok) << r.error;
        took_ms = r.lines.empty() ? 0 : std::atof(r.lines[0].c_str());
        return r.lines.size() > 1 ? std::vector<std::string>(r.lines.begin() + 1, r.lines.end())
                                  : std::vector<std::string>{};
    };
    double took_ms = 0;
    const auto slow = connect("slow", took_ms);
    EXPECT_EQ(slow, (std::vector<std::string>{"true ", "[[\"42\"]]"}));
    EXPECT_GE(took_ms, 2400);
    for (const char* user : {"noopen", "noopen-ignore"}) {
        SCOPED_TRACE(user);
        const auto stuck = connect(user, took_ms);
        ASSERT_EQ(stuck.size(), 1u);
        EXPECT_EQ(stuck[0], "false cannot connect to 127.0.0.1:" + db->port_text() + " through " + user +
                                "@127.0.0.1:" + std::to_string(peer.port()) + ": forwarding to 127.0.0.1:" +
                                db->port_text() + ": the server did not answer the channel open within 4000 ms");
        EXPECT_GE(took_ms, 3600);
        // Connecting and signing in come first; a loaded machine slows them.
        EXPECT_LT(took_ms, 4000 + 4000);
    }
}
