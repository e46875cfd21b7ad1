#include <gtest/gtest.h>

#include "net/ssh/ssh_address.h"

using namespace ovex;
using namespace ovex::net;

TEST(SshAddress, ParsesUserHostAndPort) {
    struct Case {
        const char* text;
        const char* default_user;
        const char* user;
        const char* host;
        int port;
    } cases[] = {
        {"ssh://u@h:2222", "", "u", "h", 2222},
        {"h", "root", "root", "h", 22},
        {"h:65535", "root", "root", "h", 65535},
        {"a@b@c", "", "a", "b@c", 22},
    };
    for (const auto& c : cases) {
        auto a = parse_ssh_address(c.text, c.default_user);
        ASSERT_TRUE(a.ok) << c.text << ": " << a.error.message;
        EXPECT_EQ(a->user, c.user) << c.text;
        EXPECT_EQ(a->host, c.host) << c.text;
        EXPECT_EQ(a->port, c.port) << c.text;
    }
}

TEST(SshAddress, RefusesWithTheWholeText) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"ssh://", "no host in ssh://"},
        {"u@", "no host in u@"},
        {"h:", "bad port in h:"},
        {"h:0", "bad port in h:0"},
        {"h:65536", "bad port in h:65536"},
        {"h:4294967318", "bad port in h:4294967318"},
        {"h:22x", "bad port in h:22x"},
        {"@h", "no user for @h (use user@host)"},
        {"ssh:/h", "bad port in ssh:/h"},
    };
    for (const auto& c : cases) {
        auto a = parse_ssh_address(c.text, "root");
        ASSERT_FALSE(a.ok) << c.text;
        EXPECT_EQ(a.error.kind, error_kind::invalid);
        EXPECT_EQ(a.error.message, c.message);
    }
    EXPECT_EQ(parse_ssh_address("h", "").error.message, "no user for h (use user@host)");
}

TEST(SshAddress, DescribesItself) {
    EXPECT_EQ(describe_ssh_address({"root", "h", 22}), "root@h");
    EXPECT_EQ(describe_ssh_address({"", "h", 2200}), "h:2200");
    EXPECT_EQ(port_text(0), "0");
    EXPECT_EQ(port_text(65535), "65535");
}
