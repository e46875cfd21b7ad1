/*
 * Checks how a one-line public key is split into type and blob, how bad lines are refused, and how
 * a blob's type and fingerprint are read from its bytes. Good lines are built from one made-up
 * ed25519 blob, encoded as base64, so that the parser's result can be compared with the bytes that
 * went in.
 */
#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "net/ssh/public_key_line.h"

using namespace ovex;
using namespace ovex::net;

namespace {
Bytes ed25519_blob() {
    Bytes b;
    put_string(b, "ssh-ed25519");
    // The 32 bytes are filler: the blob is only compared, read for its type and hashed, not used
    // as a key.
    put_bytes(b, Bytes(32, 0x42));
    return b;
}
std::string b64(const Bytes& b) { return crypto::base64_encode(b); }
}  // namespace

TEST(PublicKeyLine, ParsesTypeAndBlob) {
    const std::string key = b64(ed25519_blob());
    for (const std::string& line : {"ssh-ed25519 " + key + " me@there\r\n", "ssh-ed25519 " + key,
                                    " \tssh-ed25519\t" + key + "\tcomment with spaces  "}) {
        auto parsed = parse_public_key_line(line);
        ASSERT_TRUE(parsed.ok) << line << ": " << parsed.error.message;
        EXPECT_EQ(parsed->key_type, "ssh-ed25519");
        EXPECT_EQ(parsed->blob, ed25519_blob());
    }
}

TEST(PublicKeyLine, RefusesWithItsReason) {
    // The length field announces 11 bytes and none follow, so no type can be read. The type is
    // then empty, which leaves two spaces in the last message below.
    Bytes short_blob{0, 0, 0, 11};
    struct Case {
        std::string line;
        std::string message;
    } cases[] = {
        {"", "an empty public key line"},
        {" \t \r\n", "an empty public key line"},
        {"ssh-ed25519", "a public key line without its key"},
        {"ssh-ed25519   ", "a public key line without its key"},
        {"ssh-ed25519\t", "the key in a public key line is not base64"},
        {"ssh-ed25519 !!!!", "the key in a public key line is not base64"},
        {"ssh-rsa " + b64(ed25519_blob()), "a public key line says ssh-rsa but holds a ssh-ed25519 key"},
        {"ssh-rsa " + b64(short_blob), "a public key line says ssh-rsa but holds a  key"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_public_key_line(c.line);
        ASSERT_FALSE(parsed.ok) << c.line;
        EXPECT_EQ(parsed.error.kind, error_kind::invalid);
        EXPECT_EQ(parsed.error.message, c.message) << c.line;
    }
}

TEST(PublicKeyLine, FingerprintsAndTypes) {
    EXPECT_EQ(key_blob_type(Bytes{0, 0, 0, 11}), "");
    EXPECT_EQ(key_blob_type(ed25519_blob()), "ssh-ed25519");
    for (const Bytes& blob : {Bytes{}, ed25519_blob(), Bytes(1000, 7)}) {
        const std::string fp = ssh_fingerprint(blob);
        // A SHA-256 digest of 32 bytes takes 44 base64 characters, the last one padding. Without
        // it 43 remain, and the prefix of 7 makes 50, whatever the blob's size.
        EXPECT_EQ(fp.size(), 50u);
        EXPECT_EQ(fp.substr(0, 7), "SHA256:");
        EXPECT_NE(fp.back(), '=');
    }
    // The SHA-256 of nothing, as every SSH tool prints it.
    EXPECT_EQ(ssh_fingerprint(Bytes{}), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
}
