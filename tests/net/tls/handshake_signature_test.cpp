// Handshake signatures: the standard Wycheproof suites through the server
// check, the client's scheme choice, and client signatures checked by
// openssl pkeyutl.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>

#include "crypto/curve/mini_json.h"
#include "crypto/digest_id.h"
#include "crypto/ec.h"
#include "net/tls/handshake_signature.h"
#include "oracle.h"
#include "tls_test_util.h"

using namespace ovex;
using namespace ovex::net;
using namespace tls_test;
using curve_test::Json;

namespace {

// An empty read is reported but does not stop the test, because a gtest ASSERT cannot be used in a
// function that returns a value.
Json load(const std::string& name) {
    const Bytes text = read_file(std::string(VELTH_TEST_DATA) + "/net/tls/" + name);
    EXPECT_FALSE(text.empty()) << name;
    return curve_test::parse_json_text(std::string(text.begin(), text.end()));
}

// Drops leading zeros so that two encodings of one integer compare equal: 00 8f becomes 8f. The
// last byte stays even when it is zero, so 00 00 becomes 00.
Bytes strip(Bytes b) {
    while (b.size() > 1 && b[0] == 0) b.erase(b.begin());
    return b;
}

// Fills in just the key fields from a test group, since no certificate is parsed here. Curve names
// other than secp384r1 become 0, so a suite on a third curve needs a case of its own.
crypto::Certificate leaf_of(const Json& group) {
    crypto::Certificate c;
    const Json& key = group["publicKey"];
    if (key.has("uncompressed")) {
        c.has_ec_key = 1;
        c.ec_curve = key["curve"].str == "secp384r1" ? 1 : 0;
        c.ec_point = unhex(key["uncompressed"].str);
    } else {
        c.has_rsa_key = 1;
        c.rsa_key.n = strip(unhex(key["modulus"].str));
        c.rsa_key.e = strip(unhex(key["publicExponent"].str));
    }
    return c;
}

struct Suite {
    const char* file;
    std::uint16_t scheme;
    // The name the check must write back for this scheme, whether or not it accepts the signature.
    const char* name;
};

}  // namespace

namespace {

// r and s of a strict DER signature, leading zeros stripped.
bool strict_rs(const Bytes& sig, Bytes& r, Bytes& s) {
    // Eight bytes is the least that fits: two for the sequence header and three for each integer.
    // Long-form lengths are refused, which caps the input at 129 bytes; a P-384 signature needs at
    // most 104.
    if (sig.size() < 8 || sig[0] != 0x30 || sig[1] & 0x80 || sig[1] + 2u != sig.size()) return false;
    std::size_t at = 2;
    for (Bytes* out : {&r, &s}) {
        if (at + 2 > sig.size() || sig[at] != 0x02) return false;
        const std::size_t n = sig[at + 1];
        // This also refuses a long-form integer length: a length byte of 128 or more would end
        // past the 129 bytes allowed above.
        if (at + 2 + n > sig.size()) return false;
        *out = strip(Bytes(sig.begin() + long(at + 2), sig.begin() + long(at + 2 + n)));
        at += 2 + n;
    }
    // Bytes left inside the sequence after s make it not strict.
    return at == sig.size();
}

// Searches the raw bytes instead of decoding them, so r and s are found however the lengths and
// tags around them are damaged.
bool contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

}  // namespace

// Rows whose DER is not strict but whose r and s are those of a valid row
// are accepted by the lenient decoder (outer length not compared, long-form
// lengths skipped, bytes after s ignored, a missing sign byte). They are
// listed in the output; an invalid row accepted with other values fails.
TEST(HandshakeSignature, WycheproofSuites) {
    const Suite suites[] = {
        {"ecdsa_secp256r1_sha256_test.json", scheme::ecdsa_secp256r1_sha256, "ecdsa_secp256r1_sha256"},
        {"ecdsa_secp384r1_sha384_test.json", scheme::ecdsa_secp384r1_sha384, "ecdsa_secp384r1_sha384"},
        {"rsa_pss_2048_sha256_mgf1_32_test.json", scheme::rsa_pss_rsae_sha256, "rsa_pss_rsae_sha256"},
        {"rsa_signature_2048_sha256_test.json", scheme::rsa_pkcs1_sha256, "rsa_pkcs1_sha256"},
    };
    for (const Suite& suite : suites) {
        const Json doc = load(suite.file);
        int run = 0;
        std::string lenient;
        for (const Json& group : doc["testGroups"].items) {
            const crypto::Certificate leaf = leaf_of(group);
            // Collected in a pass of its own, because an invalid row may come before the valid row
            // it was made from. It is kept per group, as each group has its own key. For the RSA
            // suites it stays empty: a 2048-bit signature is 256 bytes, too long for strict_rs, so
            // any invalid row accepted there fails.
            std::vector<std::pair<Bytes, Bytes>> valid_rs;
            for (const Json& t : group["tests"].items) {
                Bytes r, s;
                if (t["result"].str == "valid" && strict_rs(unhex(t["sig"].str), r, s)) valid_rs.emplace_back(r, s);
            }
            for (const Json& t : group["tests"].items) {
                const Bytes msg = unhex(t["msg"].str), sig = unhex(t["sig"].str);
                // A marker that no scheme uses, so a call that leaves the name untouched is
                // caught.
                std::string name = "unset";
                const bool ok = verify_handshake_signature(leaf, suite.scheme, msg, sig, name);
                EXPECT_EQ(name, suite.name);
                const std::string& result = t["result"].str;
                const int id = int(t["tcId"].num);
                ++run;
                // Rows with any other result, neither valid nor invalid, are counted but may go
                // either way.
                if (result == "valid") {
                    EXPECT_TRUE(ok) << suite.file << " tcId " << id << " " << t["comment"].str;
                } else if (result == "invalid" && ok) {
                    const bool known = std::any_of(valid_rs.begin(), valid_rs.end(), [&](const auto& rs) {
                        return contains(sig, rs.first) && contains(sig, rs.second);
                    });
                    EXPECT_TRUE(known) << suite.file << " tcId " << id << " accepted: " << t["comment"].str;
                    lenient.push_back(' ');
                    lenient.append(std::to_string(id));
                }
            }
        }
        // Without this, a suite that loaded with no groups would pass, having checked nothing.
        EXPECT_GT(run, 50) << suite.file;
        std::cout << suite.file << ": " << run << " rows; invalid DER accepted leniently:"
                  << (lenient.empty() ? " none" : lenient) << "\n";
    }
}

TEST(HandshakeSignature, SchemesOutsideTheTableAndMismatchedKeys) {
    // A fixed 48-byte private scalar, the width of P-384 and below its order. The signature
    // further down uses the same one, so it matches this public key.
    auto p384 = crypto::ec_public_key(crypto::kP384, Bytes(48, 7));
    ASSERT_TRUE(p384.ok);
    crypto::Certificate leaf;
    leaf.has_ec_key = 1;
    leaf.ec_curve = crypto::kP384;
    leaf.ec_point = p384.value();
    const Bytes content = text("content");
    // ecdsa_secp256r1_sha256 from a P-384 key: SHA-256 on P-384.
    auto sig = crypto::ecdsa_sign(crypto::kP384, Bytes(48, 7), crypto::digest_by_id(crypto::kSha256, content));
    ASSERT_TRUE(sig.ok);
    std::string name;
    EXPECT_TRUE(verify_handshake_signature(leaf, scheme::ecdsa_secp256r1_sha256, content, sig.value(), name));
    // The same signature fails here because this scheme hashes the content with SHA-384, while the
    // signature covers its SHA-256 digest.
    EXPECT_FALSE(verify_handshake_signature(leaf, scheme::ecdsa_secp384r1_sha384, content, sig.value(), name));
    // A leading zero on r verifies the same.
    Bytes padded = sig.value();
    {
        // The bytes run 30, length, 02, length of r, then r itself from index 4. All lengths here
        // fit in one byte.
        const std::size_t rlen = padded[3];
        Bytes r(padded.begin() + 4, padded.begin() + 4 + long(rlen));
        // Keeps its own tag and length, unlike r, so only r is wrapped again below. An r that
        // already starts with 00 is not given another.
        Bytes s(padded.begin() + 4 + long(rlen), padded.end());
        if (r[0] != 0) r.insert(r.begin(), 0);
        padded = seq({tlv(0x02, r), s});
    }
    EXPECT_TRUE(verify_handshake_signature(leaf, scheme::ecdsa_secp256r1_sha256, content, padded, name));
    // An EC key cannot check an RSA scheme; an unknown code leaves the name empty.
    EXPECT_FALSE(verify_handshake_signature(leaf, scheme::rsa_pss_rsae_sha256, content, sig.value(), name));
    EXPECT_EQ(name, "rsa_pss_rsae_sha256");
    // The name still holds the RSA scheme from the call before, so an empty name shows that the
    // check clears it.
    EXPECT_FALSE(verify_handshake_signature(leaf, 0x0807, content, sig.value(), name));
    EXPECT_EQ(name, "");
    // Starts like a sequence, but claims 48 bytes of content where five follow.
    EXPECT_FALSE(verify_handshake_signature(leaf, scheme::ecdsa_secp256r1_sha256, content, Bytes(7, 0x30), name));
}

TEST(HandshakeSignature, ClientSchemeChoice) {
    // No key material is set: the choice is made from the key's type and curve alone. ec256 keeps
    // the default curve.
    crypto::PrivateKey ec256, ec384, ec521, rsa, none;
    ec256.is_ec = ec384.is_ec = ec521.is_ec = 1;
    ec384.curve = 1;
    ec521.curve = 2;
    rsa.is_rsa = 1;
    const std::vector<std::uint16_t> empty, pkcs1_only = {scheme::rsa_pkcs1_sha256},
                                            listed = {scheme::ecdsa_secp384r1_sha384, scheme::rsa_pss_rsae_sha256};
    struct Row {
        const crypto::PrivateKey& key;
        // An empty list puts no limit on the choice, so the key's own scheme is expected;
        // otherwise that scheme must be listed. A P-256 key against `listed` gets 0, meaning no
        // scheme fits.
        const std::vector<std::uint16_t>& server;
        bool tls13;
        std::uint16_t want;
    } rows[] = {
        {ec256, empty, true, scheme::ecdsa_secp256r1_sha256},
        {ec256, listed, true, 0},
        {ec384, listed, true, scheme::ecdsa_secp384r1_sha384},
        {ec521, empty, false, scheme::ecdsa_secp521r1_sha512},
        {rsa, listed, true, scheme::rsa_pss_rsae_sha256},
        {rsa, pkcs1_only, true, 0},  // TLS 1.3 never signs PKCS#1 v1.5
        {rsa, pkcs1_only, false, scheme::rsa_pkcs1_sha256},
        {none, empty, true, 0},
    };
    for (const auto& row : rows) EXPECT_EQ(choose_client_signature_scheme(row.key, row.server, row.tls13), row.want);
    auto r = sign_handshake(none, 0, text("x"));
    EXPECT_EQ(r.error.kind, error_kind::unsupported);
    EXPECT_EQ(r.error.message, "no supported key type for handshake signing");
}

TEST(HandshakeSignatureOracle, ClientSignaturesVerifyWithOpenssl) {
    VELTH_REQUIRE_ORACLE("openssl version");
    const std::string dir = velth_test::temp_path("client-sig");
    std::filesystem::create_directories(dir);
    // The braces keep the whole command behind the cd, so nothing runs or writes outside the
    // directory if the cd fails.
    auto sh = [&](const std::string& cmd) { return velth_test::run_oracle("cd '" + dir + "' && { " + cmd + "; }"); };
    struct Row {
        const char* label;
        const char* genpkey;
        std::uint16_t code;
        // The digest and options tell openssl how to verify, and must agree with the scheme in
        // `code`. Empty options leave pkeyutl at its defaults, which for RSA is PKCS#1 v1.5
        // padding.
        const char* digest;
        const char* options;
    } rows[] = {
        {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", scheme::ecdsa_secp256r1_sha256, "sha256", ""},
        {"p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", scheme::ecdsa_secp384r1_sha384, "sha384", ""},
        {"p521", "-algorithm EC -pkeyopt ec_paramgen_curve:P-521", scheme::ecdsa_secp521r1_sha512, "sha512", ""},
        {"pss", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", scheme::rsa_pss_rsae_sha256, "sha256",
         "-pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32 -pkeyopt rsa_mgf1_md:sha256"},
        {"pkcs1", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", scheme::rsa_pkcs1_sha256, "sha256", ""},
    };
    // The layout TLS 1.3 signs: 64 spaces, the context string, a zero byte and the transcript
    // hash, here 32 filler bytes. That makes 64 + 33 + 1 + 32 = 130 bytes.
    Bytes content(64, 0x20);
    const Bytes context = text("TLS 1.3, client CertificateVerify");
    content.insert(content.end(), context.begin(), context.end());
    content.push_back(0);
    content.insert(content.end(), 32, 0x68);
    write_file(dir + "/content", content);
    if (!sh("openssl version")) VELTH_PEER_MISSING("openssl") << "openssl cannot run through this system's shell";
    for (const auto& row : rows) {
        const std::string l = row.label;
        ASSERT_TRUE(sh("openssl genpkey " + std::string(row.genpkey) + " -out " + l + ".key"));
        ASSERT_TRUE(sh("openssl pkey -in " + l + ".key -pubout -out " + l + ".pub"));
        auto key = crypto::parse_pem_private_key(read_file(dir + "/" + l + ".key"));
        ASSERT_TRUE(key.ok) << l;
        auto sig = sign_handshake(key.value(), row.code, content);
        ASSERT_TRUE(sig.ok) << l << ": " << sig.error.message;
        write_file(dir + "/" + l + ".sig", sig.value());
        // pkeyutl verifies a digest, not a message, so the content is hashed into a file first.
        auto out = sh("openssl dgst -" + std::string(row.digest) + " -binary content > " + l + ".dgst && openssl pkeyutl -verify -pubin -inkey " + l +
                      ".pub -in " + l + ".dgst -sigfile " + l + ".sig -pkeyopt digest:" + row.digest + " " + row.options);
        // Must come before the output is read, since a refused command leaves no value to look
        // into.
        ASSERT_TRUE(out.has_value()) << l << ": openssl refused the signature";
        EXPECT_NE(out->find("Signature Verified Successfully"), std::string::npos) << l;
    }
    std::filesystem::remove_all(dir);
}
