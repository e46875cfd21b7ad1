/*
 * Checks SSH host keys at two levels: verify_host_signature on a bare key blob, signature blob and
 * message, and check_host_key, which runs the whole step against an SshSession. The helpers build
 * the wire blobs field by field, so a test can spoil one field and leave the rest valid. In the
 * session tests the calls build on one another, since the session or its known_hosts file
 * remembers keys, so their order matters. The RSA test makes its key with the openssl command.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "crypto/ec.h"
#include "crypto/ed25519.h"
#include "crypto/rsa.h"
#include "crypto/base64.h"
#include "hal/platform_host.h"
#include "net/ssh/host_key.h"
#include "net/ssh/public_key_line.h"
#include "support/oracle.h"
#include "support/run_process.h"

using namespace ovex;
using namespace ovex::net;

namespace {

const Bytes kData = {'e', 'x', 'c', 'h', 'a', 'n', 'g', 'e'};

struct Ed {
    std::array<std::uint8_t, 32> seed{};
    std::array<std::uint8_t, 32> pub{};
    // The seed is the bytes 0 to 31, so each run gets the same key. The public half is derived
    // from it, so code that changes seed must derive pub again before signing.
    Ed() {
        for (int i = 0; i < 32; ++i) seed[i] = std::uint8_t(i);
        pub = crypto::ed25519_keypair_from_seed(seed);
    }
    // A key_size below 32 gives a blob that is still correctly framed but holds a short key. It
    // must not exceed 32, the size of pub.
    Bytes blob(std::size_t key_size = 32) const {
        Bytes b;
        put_string(b, "ssh-ed25519");
        put_bytes(b, std::span<const std::uint8_t>(pub.data(), key_size));
        return b;
    }
    // Ed25519 signs the message itself, not a digest made beforehand, so data goes in whole.
    Bytes signature(const Bytes& data) const {
        const auto s = crypto::ed25519_sign(data, seed, pub);
        Bytes b;
        put_string(b, "ssh-ed25519");
        put_bytes(b, s);
        return b;
    }
};

// The curve name is a parameter apart from the fixed key type, so that the two can be made to
// disagree.
Bytes ecdsa_blob(const std::string& curve_field, const Bytes& point) {
    Bytes b;
    put_string(b, "ecdsa-sha2-nistp256");
    put_string(b, curve_field);
    put_bytes(b, point);
    return b;
}

// r and s out of the DER SEQUENCE the signer gives.
Bytes ssh_ecdsa_signature(const std::string& type, const Bytes& der) {
    // Skips the SEQUENCE tag and a single length byte. That holds for P-256: two integers of at
    // most 33 bytes, each with a 2-byte header, make at most 70 bytes, below the 128 where DER
    // lengths grow.
    std::size_t pos = 2;
    // Reads tag, length and value at pos, then moves pos past them, so the first call gives r and
    // the second s. DER may put a zero byte before a value; put_mpint brings it to SSH form.
    auto integer = [&] {
        const std::size_t len = der[pos + 1];
        Bytes v(der.begin() + long(pos + 2), der.begin() + long(pos + 2 + len));
        pos += 2 + len;
        return v;
    };
    const Bytes r = integer();
    const Bytes s = integer();
    // SSH carries the two mpints inside one string, so they are built apart and then framed as a
    // whole.
    Bytes inner;
    put_mpint(inner, r);
    put_mpint(inner, s);
    Bytes b;
    put_string(b, type);
    put_bytes(b, inner);
    return b;
}

}  // namespace

TEST(HostSignature, Ed25519AndItsMalformedForms) {
    Ed ed;
    EXPECT_TRUE(verify_host_signature(ed.blob(), ed.signature(kData), kData));
    EXPECT_FALSE(verify_host_signature(ed.blob(), ed.signature(Bytes{1}), kData));
    EXPECT_FALSE(verify_host_signature(ed.blob(31), ed.signature(kData), kData));
    // The signature inside is still valid; the one byte after its last string is enough to refuse
    // the blob.
    Bytes trailing = ed.signature(kData);
    trailing.push_back(0);
    EXPECT_FALSE(verify_host_signature(ed.blob(), trailing, kData));
}

TEST(HostSignature, EcdsaChecksTheCurveField) {
    // The private scalar must be above zero and below the group order. The leading 0x11 keeps it
    // well under P-256's order, which starts with 0xFF.
    Bytes scalar(32, 0);
    scalar[31] = 0x55;
    scalar[0] = 0x11;
    auto point = crypto::ec_public_key(crypto::kP256, scalar);
    ASSERT_TRUE(point.ok);
    // ecdsa_sign takes the digest, while verify_host_signature below gets the plain data and has
    // to hash it itself.
    auto der = crypto::ecdsa_sign(crypto::kP256, scalar, ecdsa_digest(crypto::kP256, kData));
    ASSERT_TRUE(der.ok);
    const Bytes sig = ssh_ecdsa_signature("ecdsa-sha2-nistp256", *der);
    EXPECT_TRUE(verify_host_signature(ecdsa_blob("nistp256", *point), sig, kData));
    // Point, signature and key type are those that just verified, so only the curve field can
    // cause the refusal.
    EXPECT_FALSE(verify_host_signature(ecdsa_blob("nistp384", *point), sig, kData));
}

TEST(HostSignatureOracle, RsaWithEachHashAndTheModulusFloor) {
    VELTH_REQUIRE_ORACLE("openssl version");
    const std::string pem = velth_test::temp_path("velth-ssh-rsa");
    ASSERT_EQ(std::system(("openssl genrsa -out " + pem + " 1024 2>/dev/null").c_str()), 0);
    auto der = velth_test::run_oracle("openssl rsa -in " + pem + " -outform DER 2>/dev/null");
    // Removed before the next assertion, so a failed conversion does not leave the private key on
    // disk.
    std::remove(pem.c_str());
    ASSERT_TRUE(der.has_value());
    auto key = crypto::parse_rsa_private_key(Bytes(der->begin(), der->end()));
    ASSERT_TRUE(key.ok);
    Bytes blob;
    put_string(blob, "ssh-rsa");
    // An ssh-rsa blob holds the exponent before the modulus.
    put_mpint(blob, key->e);
    put_mpint(blob, key->n);
    // Name and digest are separate arguments, so a signature can claim one hash and be made with
    // another, as the third check below does.
    auto sign = [&](const char* name, crypto::DigestId digest) {
        auto s = crypto::rsa_pkcs1_sign(*key, digest, kData);
        Bytes b;
        put_string(b, name);
        put_bytes(b, *s);
        return b;
    };
    EXPECT_TRUE(verify_host_signature(blob, sign("rsa-sha2-512", crypto::kSha512), kData));
    EXPECT_TRUE(verify_host_signature(blob, sign("rsa-sha2-256", crypto::kSha256), kData));
    EXPECT_FALSE(verify_host_signature(blob, sign("rsa-sha2-256", crypto::kSha512), kData));

    // The whole host-key step: the name in the signature must be the agreed one.
    SshSession session(hal::platform_host(), "");
    session.agreed_host_key_algorithm = "rsa-sha2-512";
    // A default Error has kind 0, which here means the key is accepted.
    session.verify_host_key = [](const SshHostKey&) { return Error(); };
    const SshAddress dest{"u", "h", 22};
    EXPECT_EQ(check_host_key(session, blob, sign("rsa-sha2-512", crypto::kSha512), kData, &dest).kind, 0);
    // The recorded type is the key's own, ssh-rsa, though the agreed algorithm is rsa-sha2-512:
    // one RSA key type serves several signature algorithms.
    EXPECT_EQ(session.host_key.type, "ssh-rsa");
    // This signature verified by itself above, so the refusal comes from its name alone.
    auto wrong = check_host_key(session, blob, sign("rsa-sha2-256", crypto::kSha256), kData, &dest);
    EXPECT_EQ(wrong.message, "the host signed with rsa-sha2-256 after agreeing to rsa-sha2-512");

    // 63 bytes of modulus are too few for any signature to count.
    Bytes small;
    put_string(small, "ssh-rsa");
    put_mpint(small, key->e);
    put_mpint(small, Bytes(key->n.begin(), key->n.begin() + 63));
    EXPECT_FALSE(verify_host_signature(small, sign("rsa-sha2-512", crypto::kSha512), kData));
}

// Each call gets past the check that stopped the one before: key type, signature framing,
// signature, then the decision about the key. The messages and kinds pin that order.
TEST(HostKeyStep, RefusalsInOrder) {
    Ed ed;
    const SshAddress dest{"u", "h", 22};
    SshSession session(hal::platform_host(), "");
    session.agreed_host_key_algorithm = "ecdsa-sha2-nistp256";
    EXPECT_EQ(check_host_key(session, ed.blob(), ed.signature(kData), kData, &dest).message,
              "the host presented a ssh-ed25519 key after agreeing to ecdsa-sha2-nistp256");
    session.agreed_host_key_algorithm = "ssh-ed25519";
    // Two bytes cannot hold even the 4-byte length of a string, so this is a corrupt blob and not
    // a failed signature.
    EXPECT_EQ(check_host_key(session, ed.blob(), Bytes{0, 0}, kData, &dest).kind, error_kind::corrupt);
    EXPECT_EQ(check_host_key(session, ed.blob(), ed.signature(Bytes{2}), kData, &dest).message,
              "the host key signature over the exchange hash does not verify");
    auto none = check_host_key(session, ed.blob(), ed.signature(kData), kData, &dest);
    EXPECT_EQ(none.kind, error_kind::denied);
    EXPECT_EQ(none.message, "nothing here decides whether h's host key (" + ssh_fingerprint(ed.blob()) +
                                ") is the right one: refused");
    // A rekeying compares with the recorded key and never decides again.
    EXPECT_EQ(check_host_key(session, ed.blob(), ed.signature(kData), kData, nullptr).kind, 0);
    Ed other;
    other.seed[0] = 99;
    other.pub = crypto::ed25519_keypair_from_seed(other.seed);
    // The new key signs correctly for itself, so what fails is the comparison with the recorded
    // key.
    EXPECT_EQ(check_host_key(session, other.blob(), other.signature(kData), kData, nullptr).message,
              "the server changed its host key during rekeying");
}

// A session given only a known_hosts file learns a new host's key (under
// "[h]:port" off port 22), matches it next time and refuses another key.
TEST(HostKeyStep, SessionFileLearnsMatchesAndRefusesAChange) {
    const std::string dir = velth_test::temp_path("velth-ssh-kh");
    // The test does not create sub, so storing the first key has to.
    const std::string path = dir + "/sub/known_hosts";
    Ed ed;
    SshSession session(hal::platform_host(), path);
    session.agreed_host_key_algorithm = "ssh-ed25519";
    const SshAddress plain{"u", "h", 22};
    const SshAddress odd{"u", "h", 2222};
    auto step = [&](SshSession& s, const Ed& key, const SshAddress& where) {
        return check_host_key(s, key.blob(), key.signature(kData), kData, &where);
    };
    ASSERT_EQ(step(session, ed, odd).kind, 0);
    // The second pass must match the stored line and not add it again, which the exact file
    // content below proves.
    ASSERT_EQ(step(session, ed, odd).kind, 0);
    const std::string line = "[h]:2222 ssh-ed25519 " + crypto::base64_encode(ed.blob());
    EXPECT_EQ(velth_test::slurp(path), line + "\n");
    // The entry for port 2222 does not cover the plain name, so the same key is learned again on a
    // second line.
    ASSERT_EQ(step(session, ed, plain).kind, 0);
    EXPECT_EQ(velth_test::slurp(path), line + "\nh ssh-ed25519 " + crypto::base64_encode(ed.blob()) + "\n");

    Ed other;
    other.seed[0] = 99;
    other.pub = crypto::ed25519_keypair_from_seed(other.seed);
    // A fresh session on the same file: what it knows of the host can only come from the lines
    // written above.
    SshSession s2(hal::platform_host(), path);
    s2.agreed_host_key_algorithm = "ssh-ed25519";
    auto changed = step(s2, other, plain);
    EXPECT_EQ(changed.kind, error_kind::denied);
    // Lines count from 1, and the entry for plain h is the second.
    EXPECT_NE(changed.message.find("Offending ED25519 key in " + path + ":2"), std::string::npos) << changed.message;
    EXPECT_TRUE(changed.message.ends_with("Host key verification failed.")) << changed.message;
    std::filesystem::remove_all(dir);
}
