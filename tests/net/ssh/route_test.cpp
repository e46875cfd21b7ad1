/*
 * Checks how one ProxyJump entry is split into user, host and port, and how a list of known key
 * types reorders the host key algorithms on offer. Both functions are called directly with literal
 * text, so no session or transport takes part.
 */
#include <gtest/gtest.h>

#include "net/ssh/route.h"

using namespace ovex;
using namespace ovex::net;

namespace {
using Strings = std::vector<std::string>;
}

TEST(ProxyJumpEntry, Forms) {
    struct Case {
        const char* entry;
        const char* user;
        const char* host;
        int port;
    } good[] = {
        {"u@j:2200", "u", "j", 2200}, {"j", "", "j", 0},          {"a@b@j", "a@b", "j", 0},
        {"j:", "", "j", 0},           {"[j]", "", "j", 0},        {"[::1]:2201", "", "::1", 2201},
        {"u@[fe80::1]", "u", "fe80::1", 0}, {"j:65535", "", "j", 65535}, {"[]", "", "[]", 0},
    };
    // Port 0 means the entry gave none, which also covers a bare colon as in "j:". The last @ ends
    // the user, so "a@b@j" gives user "a@b" and host "j".
    for (const auto& c : good) {
        auto parsed = parse_proxy_jump_entry(c.entry);
        ASSERT_TRUE(parsed.ok) << c.entry << ": " << parsed.error.message;
        EXPECT_EQ(parsed->user, c.user) << c.entry;
        EXPECT_EQ(parsed->host, c.host) << c.entry;
        EXPECT_EQ(parsed->port, c.port) << c.entry;
    }
    for (const char* bad : {"j:99999", "j:2x", "u@j:-1", "[::1]:65536", "j:+22"}) {
        auto parsed = parse_proxy_jump_entry(bad);
        EXPECT_EQ(parsed.error.kind, error_kind::invalid) << bad;
        EXPECT_EQ(parsed.error.message, std::string("bad port in ProxyJump ") + bad);
    }
}

TEST(HostKeyAlgorithmOrder, KnownTypesFirstThenTheDefaultsOnce) {
    const Strings defaults{"ssh-ed25519",         "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                           "ecdsa-sha2-nistp521", "rsa-sha2-512",        "rsa-sha2-256"};
    EXPECT_EQ(host_key_algorithm_order({}), defaults);
    // "ssh-rsa" names a key type, so it stands for both rsa-sha2 signature names. They move to the
    // front and are left out of the rest, so the result still has six names.
    EXPECT_EQ(host_key_algorithm_order({"ssh-rsa"}),
              (Strings{"rsa-sha2-512", "rsa-sha2-256", "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                       "ecdsa-sha2-nistp521"}));
    EXPECT_EQ(host_key_algorithm_order({"ecdsa-sha2-nistp384", "ssh-rsa", "ssh-ed25519"}),
              (Strings{"ecdsa-sha2-nistp384", "rsa-sha2-512", "rsa-sha2-256", "ssh-ed25519", "ecdsa-sha2-nistp256",
                       "ecdsa-sha2-nistp521"}));
}
