/*
 * Runs a table of ssh paths through parse_ssh_path and compares the address and remote path it
 * gives, then checks how shell_quote treats a quote.
 */
#include <gtest/gtest.h>

#include "editor/remote_files.h"

using namespace ovex;
using namespace ovex::userland;

namespace {

TEST(EditorRemotePaths, ParseSshPaths) {
    struct Case {
        const char* path;
        bool ok;
        const char* user;
        const char* host;
        int port;
        const char* remote;
    } cases[] = {
        {"ssh://h", true, "root", "h", 22, "/"},
        {"ssh://u@h:2222/a/b", true, "u", "h", 2222, "/a/b"},
        {"ssh:h", true, "root", "h", 22, "."},
        {"ssh:u@h:projects/x", true, "u", "h", 22, "projects/x"},
        {"ssh:h:", true, "root", "h", 22, "."},
        {"ssh://u@:22/x", false, "", "", 0, ""},
        {"/local", false, "", "", 0, ""},
    };
    for (const auto& c : cases) {
        net::SshAddress a;
        std::string remote;
        ASSERT_EQ(parse_ssh_path(c.path, a, remote), c.ok) << c.path;
        // A refused path has no fields to compare.
        if (!c.ok) continue;
        EXPECT_EQ(a.user, c.user) << c.path;
        EXPECT_EQ(a.host, c.host) << c.path;
        EXPECT_EQ(a.port, c.port) << c.path;
        EXPECT_EQ(remote, c.remote) << c.path;
    }
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
}

}  // namespace
