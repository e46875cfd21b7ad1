/*
 * Checks RSA signatures against the openssl command line in both directions, for PKCS#1 v1.5 and
 * PSS with three digests. openssl makes a new 2048-bit key, which is read here as DER; each side
 * then signs the same message and the other verifies. Key, message and signature pass through
 * temporary files, so each must be written before the command that names it runs.
 */
#include <gtest/gtest.h>

#include "crypto/aes/pk_test_util.h"
#include "crypto/rsa.h"
#include "oracle.h"

using namespace ovex::crypto;
using pktest::Bytes;
using velth_test::run_oracle;

namespace {
// Empty output is still a value; nullopt means that run_oracle() gave no result.
std::optional<Bytes> openssl(const std::string& args) {
    auto out = run_oracle("openssl " + args);
    if (!out) return std::nullopt;
    return Bytes(out->begin(), out->end());
}
// Ends in an open option: the caller appends the digest name, so MGF1 uses the same hash as the
// message.
const char* kPss = " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest -sigopt rsa_mgf1_md:";
}  // namespace

TEST(RsaOracle, Pkcs1AndPssSignaturesVerifyBothWays) {
    PK_REQUIRE_FILE_ORACLE("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out");
    pktest::TempFiles tmp;
    const std::string pem = tmp.make("rsa.pem"), pub = tmp.make("rsapub.pem");
    ASSERT_TRUE(openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + pem).has_value());
    ASSERT_TRUE(openssl("pkey -in " + pem + " -pubout -out " + pub).has_value());
    auto der = openssl("pkey -in " + pem + " -outform DER");
    ASSERT_TRUE(der.has_value());
    auto key = parse_rsa_private_key(*der);
    ASSERT_TRUE(key.ok) << key.error.message;
    const RsaPublicKey pk{key->n, key->e};

    const std::string msg_file = tmp.make("msg"), sig_file = tmp.make("sig");
    const std::string text = "message for both sides";
    const Bytes msg(text.begin(), text.end());
    pktest::write_file(msg_file, msg);
    struct Case {
        DigestId id;
        // Serves as the openssl digest option and as the MGF1 digest.
        const char* name;
    } digests[] = {{kSha256, "sha256"}, {kSha384, "sha384"}, {kSha512, "sha512"}};
    for (const auto& d : digests) {
        for (bool pss : {false, true}) {
            SCOPED_TRACE(std::string(d.name) + (pss ? " pss" : " pkcs1"));
            const std::string opts = pss ? std::string(kPss) + d.name : "";
            auto sig = pss ? rsa_pss_sign(*key, d.id, msg, {}) : rsa_pkcs1_sign(*key, d.id, msg);
            ASSERT_TRUE(sig.ok) << sig.error.message;
            pktest::write_file(sig_file, *sig);
            auto ok = run_oracle("openssl dgst -" + std::string(d.name) + opts + " -verify " + pub + " -signature " +
                                 sig_file + " " + msg_file);
            ASSERT_TRUE(ok.has_value());
            EXPECT_NE(ok->find("Verified OK"), std::string::npos);

            // openssl salts PSS signatures at random, so the two signatures can't be compared byte
            // for byte, only verified.
            auto theirs = openssl("dgst -" + std::string(d.name) + opts + " -sign " + pem + " " + msg_file);
            ASSERT_TRUE(theirs.has_value());
            EXPECT_TRUE(pss ? rsa_pss_verify(pk, d.id, msg, *theirs) : rsa_pkcs1_verify(pk, d.id, msg, *theirs));
        }
    }
}
