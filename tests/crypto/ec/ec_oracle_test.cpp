/*
 * Checks EC key loading, ECDSA and ECDH for P-256, P-384 and P-521 against the openssl command.
 * Each test walks kCurves, lets make_key create new keys through openssl, loads their DER with
 * parse_ec_private_key and uses the resulting scalar in the code under test. Results are compared
 * with what openssl gives for the same key files. The TempFiles object is created per curve and
 * must outlive the commands, since the keys carry file paths. Keys are new in each run, so a
 * failure does not repeat with the same numbers.
 */
#include <gtest/gtest.h>

#include "crypto/aes/pk_test_util.h"
#include "crypto/digest_id.h"
#include "crypto/ec.h"
#include "oracle.h"

using namespace ovex::crypto;
using pktest::Bytes;
using pktest::to_hex;
using velth_test::run_oracle;

namespace {

// dgst and digest must name the same hash: openssl hashes the message file itself, while our side
// is given a finished digest.
struct Curve {
    EcCurve id;
    const char* name;
    const char* dgst;
    DigestId digest;
};
const Curve kCurves[] = {{kP256, "P-256", "-sha256", kSha256},
                         {kP384, "P-384", "-sha384", kSha384},
                         {kP521, "P-521", "-sha512", kSha512}};

// Gives the command's raw output as bytes, or nothing when run_oracle has no result.
std::optional<Bytes> openssl(const std::string& args) {
    auto out = run_oracle("openssl " + args);
    if (!out) return std::nullopt;
    return Bytes(out->begin(), out->end());
}

// The uncompressed point at the end of a DER SubjectPublicKeyInfo.
Bytes spki_point(const Bytes& spki, EcCurve c) {
    // One format byte and two coordinates: 65 bytes for P-256, 97 for P-384, 133 for P-521.
    // Counting from the end skips the curve description, whose length varies. spki must be at
    // least this long.
    const std::size_t len = 2 * curve_params(c).byte_length + 1;
    return Bytes(spki.end() - static_cast<std::ptrdiff_t>(len), spki.end());
}

// A fresh key from openssl: PEM file, its PKCS#8 DER, SEC 1 DER and public point.
struct OpensslKey {
    // The two strings are file paths, not PEM text; the byte fields hold contents.
    std::string pem, pub_pem;
    Bytes pkcs8, sec1, point;
};

OpensslKey make_key(pktest::TempFiles& tmp, const Curve& c, bool explicit_params = false) {
    OpensslKey k;
    k.pem = tmp.make("ec.pem");
    k.pub_pem = tmp.make("ecpub.pem");
    std::string gen = "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:" + std::string(c.name);
    // The key then spells out the curve's numbers instead of its identifier, so the loader has to
    // recognise the curve from them.
    if (explicit_params) gen += " -pkeyopt ec_param_enc:explicit";
    EXPECT_TRUE(openssl(gen + " -out " + k.pem).has_value());
    k.pkcs8 = openssl("pkey -in " + k.pem + " -outform DER").value_or(Bytes{});
    k.sec1 = openssl("ec -in " + k.pem + " -outform DER").value_or(Bytes{});
    EXPECT_TRUE(openssl("pkey -in " + k.pem + " -pubout -out " + k.pub_pem).has_value());
    // The fallback of 200 zero bytes is longer than the largest point (133), so spki_point stays
    // within its input even when openssl gave nothing.
    k.point = spki_point(openssl("pkey -in " + k.pem + " -pubout -outform DER").value_or(Bytes(200, 0)), c.id);
    return k;
}

}  // namespace

TEST(EcKeysOracle, GeneratedKeysLoadInEveryForm) {
    PK_REQUIRE_FILE_ORACLE("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out");
    for (const auto& c : kCurves) {
        for (bool explicit_params : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (explicit_params ? " explicit" : " named"));
            pktest::TempFiles tmp;
            const OpensslKey k = make_key(tmp, c, explicit_params);
            // Both encodings hold the same private key, so both must lead to the one public point
            // openssl reported.
            for (const Bytes* der : {&k.pkcs8, &k.sec1}) {
                auto key = parse_ec_private_key(*der);
                ASSERT_TRUE(key.ok) << key.error.message;
                EXPECT_EQ(key->curve, c.id);
                auto pub = ec_public_key(key->curve, key->scalar);
                ASSERT_TRUE(pub.ok);
                EXPECT_EQ(to_hex(*pub), to_hex(k.point));
            }
        }
    }
}

TEST(EcdsaOracle, SignaturesVerifyBothWays) {
    PK_REQUIRE_FILE_ORACLE("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out");
    const std::string message = "interoperable message";
    const Bytes msg(message.begin(), message.end());
    for (const auto& c : kCurves) {
        SCOPED_TRACE(c.name);
        pktest::TempFiles tmp;
        const OpensslKey k = make_key(tmp, c);
        auto key = parse_ec_private_key(k.pkcs8);
        ASSERT_TRUE(key.ok);
        const std::string msg_file = tmp.make("msg"), sig_file = tmp.make("sig");
        pktest::write_file(msg_file, msg);

        // First direction: we sign and openssl verifies with the public PEM file.
        auto sig = ecdsa_sign(c.id, key->scalar, digest_by_id(c.digest, msg));
        ASSERT_TRUE(sig.ok);
        pktest::write_file(sig_file, *sig);
        auto ok = run_oracle("openssl dgst " + std::string(c.dgst) + " -verify " + k.pub_pem + " -signature " +
                             sig_file + " " + msg_file);
        ASSERT_TRUE(ok.has_value());
        EXPECT_NE(ok->find("Verified OK"), std::string::npos);

        auto theirs = openssl("dgst " + std::string(c.dgst) + " -sign " + k.pem + " " + msg_file);
        ASSERT_TRUE(theirs.has_value());
        // DER SEQUENCE { r, s } with short or 0x81 lengths.
        const Bytes& d = *theirs;
        // A content length of 128 or more needs the extra 0x81 byte, which P-521 signatures
        // usually do: two integers of 66 bytes with their headers make 136. The first INTEGER then
        // starts at offset 3 instead of 2.
        std::size_t p = d[1] == 0x81 ? 3 : 2;
        // Reads the INTEGER at p and moves p past it, so the calls must come in the order r, s.
        // One length byte is enough, as integers of these curves stay below 128 bytes. A leading
        // sign zero is kept, so r can have 33 bytes on P-256.
        auto integer = [&](Bytes& out) {
            const std::size_t len = d[p + 1];
            out.assign(d.begin() + static_cast<std::ptrdiff_t>(p + 2),
                       d.begin() + static_cast<std::ptrdiff_t>(p + 2 + len));
            p += 2 + len;
        };
        Bytes r, s;
        integer(r);
        integer(s);
        EXPECT_TRUE(ecdsa_verify(c.id, k.point, digest_by_id(c.digest, msg), r, s));
        Bytes other = msg;
        // One changed message bit gives another digest, so the same r and s must now fail.
        other[0] ^= 1;
        EXPECT_FALSE(ecdsa_verify(c.id, k.point, digest_by_id(c.digest, other), r, s));
    }
}

TEST(EcdhOracle, AgreesWithPkeyutlDerive) {
    PK_REQUIRE_FILE_ORACLE("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out");
    for (const auto& c : kCurves) {
        SCOPED_TRACE(c.name);
        pktest::TempFiles tmp;
        const OpensslKey a = make_key(tmp, c), b = make_key(tmp, c);
        auto theirs = openssl("pkeyutl -derive -inkey " + a.pem + " -peerkey " + b.pub_pem);
        ASSERT_TRUE(theirs.has_value());
        // Loads the SEC 1 form, where the signature test loads PKCS#8.
        auto ka = parse_ec_private_key(a.sec1);
        ASSERT_TRUE(ka.ok);
        // Same roles as in the command above: a's private key with b's public point.
        auto ours = ecdh_shared_secret(c.id, ka->scalar, b.point);
        ASSERT_TRUE(ours.ok) << ours.error.message;
        EXPECT_EQ(to_hex(*ours), to_hex(*theirs));
    }
}
