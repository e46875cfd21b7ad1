// known_hosts lines and host fields: patterns, negation, hashing, markers and
// the reasons bad lines give.
#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "net/ssh/known_hosts.h"
#include "net/tls/key_schedule.h"

using namespace ovex;
using namespace ovex::net;

namespace {

// The 32 bytes are filler, not a real public key. That is enough here, as the parser accepts a
// blob like this on its framing and type name.
Bytes key_blob(const std::string& type, std::uint8_t fill) {
    Bytes blob;
    put_string(blob, type);
    put_bytes(blob, Bytes(32, fill));
    return blob;
}

std::string b64(const Bytes& b) { return crypto::base64_encode(b); }

}  // namespace

TEST(KnownHostLines, HostFieldMatching) {
    struct Case {
        const char* field;
        const char* name;
        bool matches;
    };
    // A field is a comma list in which a matching negated pattern wins wherever it stands:
    // "*,!gitbox" takes buildbox but refuses gitbox. Letter case is ignored on both sides, "?"
    // needs exactly one character, and brackets are literal. Empty patterns between commas are
    // skipped. For "a*b*c" on "axxbyyc" the stars take "xx" and "yy"; without the last c nothing
    // is left for the pattern's end. An incomplete hashed field matches nothing.
    const Case cases[] = {
        {"gitbox,!gitbox", "gitbox", false}, {"!gitbox,gitbox", "gitbox", false},
        {"*,!gitbox", "buildbox", true},     {"*,!gitbox", "gitbox", false},
        {"gitbox", "GitBox", true},          {"GIT*", "GitBox", true},
        {"git?ox", "gitbox", true},          {"git?ox", "gitbx", false},
        {"[gitbox]:2222", "[gitbox]:2222", true}, {"[gitbox]:*", "[gitbox]:2222", true},
        {"gitbox", "[gitbox]:2222", false},  {",,gitbox,", "gitbox", true},
        {"a*b*c", "axxbyyc", true},          {"a*b*c", "axxbyy", false},
        {"|1|", "gitbox", false},            {"|1|abc", "gitbox", false},
    };
    for (const Case& c : cases) EXPECT_EQ(host_field_matches(c.field, c.name), c.matches) << c.field << " " << c.name;

    EXPECT_EQ(known_hosts_name("gitbox", 2222), "[gitbox]:2222");
    // Port 22 and port 0, an unset port, both give the bare name; other ports need the bracket
    // form.
    EXPECT_EQ(known_hosts_name("gitbox", 22), "gitbox");
    EXPECT_EQ(known_hosts_name("gitbox", 0), "gitbox");
}

TEST(KnownHostLines, HashedNames) {
    // RFC 2202 test case 2.
    const std::string key = "Jefe", data = "what do ya want for nothing?";
    const auto mac = hmac_sha1(Bytes(key.begin(), key.end()), Bytes(data.begin(), data.end()));
    EXPECT_EQ(b64(mac), "7/zfauXrL6LSdBbV8YTfnCWafHk=");
    // A key longer than the block is hashed first (RFC 2202 test case 6).
    const std::string long_data = "Test Using Larger Than Block-Size Key - Hash Key First";
    // The key is 80 bytes, over SHA-1's block of 64.
    const auto long_mac = hmac_sha1(Bytes(80, 0xaa), Bytes(long_data.begin(), long_data.end()));
    EXPECT_EQ(b64(long_mac), "qkrl4VJy0A6VcFY3zoo7Ve1AIRI=");

    // 20 bytes is the length of a SHA-1 digest, and the salt length that matching accepts.
    const Bytes salt(20, 7);
    const std::string field = hashed_host_name("GitBox", salt);
    // rfind with position 0 only looks at the start, so this is a prefix test.
    EXPECT_EQ(field.rfind("|1|" + b64(salt) + "|", 0), 0u);
    // The field was made from "GitBox", so the name's case must be folded before hashing. Two
    // hashes cannot be compared without regard to case afterwards.
    EXPECT_TRUE(host_field_matches(field, "gitbox"));
    EXPECT_TRUE(host_field_matches(field, "GITBOX"));
    EXPECT_FALSE(host_field_matches(field, "gitbox2"));
    // A 16-byte salt never matches, even with the right hash.
    const Bytes short_salt(16, 7);
    EXPECT_FALSE(host_field_matches(hashed_host_name("gitbox", short_salt), "gitbox"));
}

TEST(KnownHostLines, LineParsing) {
    const Bytes ed = key_blob("ssh-ed25519", 1);
    struct Case {
        std::string line;
        bool good;
        std::string reason;
    };
    // Tabs, repeated spaces, a trailing comment and a carriage return are all tolerated. Blank
    // lines and comments return false with an empty reason, which lets a caller tell a line to
    // skip from a bad one. The last case is framed correctly, but the type inside its blob is
    // ssh-ed25519 while the line says ssh-rsa.
    const Case cases[] = {
        {"gitbox ssh-ed25519 " + b64(ed), true, ""},
        {"\tgitbox\tssh-ed25519  " + b64(ed) + " a comment\r", true, ""},
        {"", false, ""},
        {"  # gitbox ssh-ed25519 " + b64(ed), false, ""},
        {" \t ", false, ""},
        {"@revoked", false, "not a known_hosts line"},
        {"@foo gitbox ssh-ed25519 " + b64(ed), false, "unknown marker @foo"},
        {"gitbox ssh-ed25519", false, "not a known_hosts line"},
        {"gitbox ssh-ed25519 not*base64", false, "the key is not base64"},
        {"gitbox ssh-ed25519 ====", false, "the key is not base64"},
        {"gitbox ssh-rsa " + b64(ed), false, "the key's type is not the one the line names"},
    };
    for (const Case& c : cases) {
        KnownHostEntry entry;
        // Starts with text no case expects, so the check below fails if any outcome, success
        // included, leaves the reason unset.
        std::string reason = "stale";
        EXPECT_EQ(parse_known_hosts_line(c.line, entry, reason), c.good) << c.line;
        EXPECT_EQ(reason, c.reason) << c.line;
        if (c.good) {
            EXPECT_EQ(entry.hosts, "gitbox");
            EXPECT_EQ(entry.key_type, "ssh-ed25519");
            EXPECT_EQ(entry.key_blob, ed);
            EXPECT_EQ(entry.marker, KnownHostMarker::plain);
        }
    }
    KnownHostEntry entry;
    std::string reason;
    // The marker is taken off before the host field is read, so the remaining fields parse as on a
    // plain line.
    ASSERT_TRUE(parse_known_hosts_line("@revoked gitbox ssh-ed25519 " + b64(ed), entry, reason));
    EXPECT_EQ(entry.marker, KnownHostMarker::revoked);
    ASSERT_TRUE(parse_known_hosts_line("@cert-authority *.lan ssh-ed25519 " + b64(ed), entry, reason));
    EXPECT_EQ(entry.marker, KnownHostMarker::cert_authority);
}

TEST(KnownHostLines, Labels) {
    const std::pair<const char*, const char*> cases[] = {
        {"ssh-ed25519", "ED25519"}, {"ecdsa-sha2-nistp384", "ECDSA"}, {"ssh-rsa", "RSA"},
        {"sk-ssh-ed25519@openssh.com", "ED25519-SK"}, {"sk-ecdsa-sha2-nistp256@openssh.com", "ECDSA-SK"},
        {"rsa-sha2-512", "rsa-sha2-512"},
    };
    // A name that is not a known key type comes back unchanged, as with the signature algorithm
    // rsa-sha2-512.
    for (const auto& [type, label] : cases) EXPECT_EQ(key_type_label(type), label);
}
