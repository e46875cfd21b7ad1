// PEM bundles and the client key: the table of bundle shapes, and keys of
// every label (and raw DER) made by openssl, checked against openssl's own
// reading of the same key.
#include <gtest/gtest.h>

#include <filesystem>

#include "crypto/ec.h"
#include "crypto/base64.h"
#include "net/tls/pem.h"
#include "oracle.h"
#include "tls_test_util.h"

using namespace ovex::crypto;
using namespace tls_test;

namespace {

// Three distinct certificates as PEM blocks, LF line ends.
std::vector<std::string> three_blocks() {
    // Each block is cut from its BEGIN marker through its END marker and given one LF, so blocks
    // can be joined by plain string addition in the rows below.
    const std::string bundle = "/etc/ssl/certs/ca-certificates.crt";
    const Bytes all = read_file(bundle);
    const std::string text(all.begin(), all.end());
    std::vector<std::string> out;
    std::size_t at = 0;
    // The search restarts just past the last END marker. It stops early when no further BEGIN is
    // found, so the caller must check that it got three blocks before indexing them.
    while (out.size() < 3) {
        const std::size_t b = text.find("-----BEGIN CERTIFICATE-----", at);
        if (b == std::string::npos) break;
        // The END marker is 25 characters long, so e is the position just after its last dash.
        const std::size_t e = text.find("-----END CERTIFICATE-----", b) + 25;
        out.push_back(text.substr(b, e - b) + "\n");
        at = e;
    }
    return out;
}

// The search resumes after the inserted text, which matters when `to` contains `from`. Turning
// "\n" into "\r\n" in "a\nb" replaces at 1 and goes on at 3; resuming at 1 would find the same
// "\n" again without end. `from` must not be empty, since an empty string matches at every
// position.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

// A failed parse gives an empty list, so in the table below it shows up as a mismatch against the
// expected subjects. Order is kept and is part of the comparison.
std::vector<std::string> subjects(const ovex::Result<std::vector<Certificate>>& r) {
    std::vector<std::string> out;
    if (r.ok) {
        for (const auto& c : r.value()) out.push_back(c.subject);
    }
    return out;
}

}  // namespace

TEST(PemBundle, ShapesOfBundles) {
    const auto b = three_blocks();
    if (b.size() < 3) VELTH_PEER_MISSING("ca-certificates") << "needs the system bundle for sample certificates";
    // The subjects of the untouched bundle are the yardstick for the rows, which index into this
    // list; hence the hard check on its size.
    const auto full = subjects(parse_pem_bundle(text(b[0] + b[1] + b[2])));
    ASSERT_EQ(full.size(), 3u);
    std::string damaged = b[1];
    // The first line feed ends the BEGIN line, so this hits the tenth character of the base64
    // body. '!' is not in the base64 alphabet.
    damaged[damaged.find('\n') + 10] = '!';
    std::string tabbed = replace_all(b[1], "\n", "\n\t");
    const std::string crlf = replace_all(b[0] + b[1] + b[2], "\n", "\r\n");
    // The second certificate is left out here, so the expected pair is everything in the bundle
    // and no block is skipped.
    const std::string spaced = "comment line\n" + replace_all(b[0], "\n", "\n   ") + "between\n" + b[2];
    struct Row {
        const char* what;
        std::string bundle;
        std::vector<std::string> want;
    } rows[] = {
        {"a damaged base64 character skips its block", b[0] + damaged + b[2], {full[0], full[2]}},
        {"CR LF line ends", crlf, full},
        {"indented with spaces, text around", spaced, {full[0], full[2]}},
        {"indented with tabs: the block does not decode", b[0] + tabbed + b[2], {full[0], full[2]}},
        {"a BEGIN without END ends the scan", b[0] + "-----BEGIN CERTIFICATE-----\nMIIB", {full[0]}},
        {"a block that decodes but does not parse", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" + b[2],
         {full[2]}},
    };
    // The row's name goes into the message, and EXPECT lets the remaining rows run after one
    // fails.
    for (const auto& row : rows) EXPECT_EQ(subjects(parse_pem_bundle(text(row.bundle))), row.want) << row.what;

    // Nothing at all, a block cut off before its END, and a complete block whose body is not
    // base64. Forty characters are the 27 of the BEGIN marker, the line feed and 12 of the body.
    // Each must be an error, not a success with an empty list.
    for (const std::string& empty : {std::string(), b[0].substr(0, 40), std::string("-----BEGIN CERTIFICATE-----\n!!\n-----END CERTIFICATE-----")}) {
        auto r = parse_pem_bundle(text(empty));
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error.kind, ovex::error_kind::not_found);
        EXPECT_EQ(r.error.message, "no certificates in this bundle");
    }
}

TEST(PemPrivateKeyOracle, EveryLabelAndRawDer) {
    VELTH_REQUIRE_ORACLE("openssl version");
    const std::string dir = velth_test::temp_path("pem-keys");
    // An existing directory is no error here, so one left by an earlier run does not stop the
    // test.
    std::filesystem::create_directories(dir);
    // The braces make the whole command, pipes included, depend on the cd. The result tests true
    // on success and dereferences to the command's output.
    auto sh = [&](const std::string& cmd) { return velth_test::run_oracle("cd '" + dir + "' && { " + cmd + "; }"); };
    // This first command decides whether openssl is usable here; after it has worked, a failure of
    // the commands below counts as a test failure.
    if (!sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out ec8.pem")) {
        VELTH_PEER_MISSING("openssl") << "openssl could not make a key through this system's shell";
    }
    ASSERT_TRUE(sh("openssl ec -in ec8.pem -out sec1.pem"));
    ASSERT_TRUE(sh("openssl pkey -in ec8.pem -outform DER -out ec.der"));
    ASSERT_TRUE(sh("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa8.pem"));
    ASSERT_TRUE(sh("openssl rsa -in rsa8.pem -traditional -out rsa1.pem"));
    ASSERT_TRUE(sh("openssl pkey -in rsa8.pem -outform DER -out rsa.der"));
    ASSERT_TRUE(sh("openssl ecparam -name secp521r1 -genkey -out params.pem"));
    ASSERT_TRUE(sh("openssl pkcs8 -topk8 -in ec8.pem -v2 aes-256-cbc -passout pass:x -out enc.pem"));
    ASSERT_TRUE(sh("openssl rsa -in rsa8.pem -traditional -aes256 -passout pass:x -out enc1.pem"));
    // An uncompressed P-384 point is 1 + 48 + 48 = 97 bytes and ends the DER public key, so tail
    // cuts out exactly the point. The -v keeps od from folding repeated lines into "*", and tr
    // joins the output into one hex string.
    const auto ec_point = sh("openssl pkey -in ec8.pem -pubout -outform DER | tail -c 97 | od -An -tx1 -v | tr -d ' \\n'");
    const auto modulus = sh("openssl rsa -in rsa8.pem -modulus -noout");
    ASSERT_TRUE(ec_point && modulus);

    for (const char* name : {"ec8.pem", "sec1.pem", "ec.der"}) {
        auto key = parse_pem_private_key(read_file(dir + "/" + name));
        ASSERT_TRUE(key.ok) << name << ": " << key.error.message;
        EXPECT_EQ(key.value().is_ec, 1u) << name;
        EXPECT_EQ(key.value().is_rsa, 0) << name;
        EXPECT_EQ(key.value().curve, 1u) << name;
        // The public point is computed from the parsed scalar and compared with openssl's, so a
        // wrong or misplaced scalar byte shows up even though the scalar itself is never compared.
        auto point = ec_public_key(EcCurve(key.value().curve), key.value().scalar);
        ASSERT_TRUE(point.ok);
        EXPECT_EQ(hex(point.value()), *ec_point) << name;
    }
    // openssl prints a line such as "Modulus=C0FF"; what follows '=' is kept, the line end dropped
    // and the letters lowered, giving "c0ff" to match hex().
    std::string n_hex = modulus->substr(modulus->find('=') + 1);
    n_hex = n_hex.substr(0, n_hex.find_first_of("\r\n"));
    // The cast is needed because tolower is undefined for negative char values.
    for (auto& c : n_hex) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* name : {"rsa8.pem", "rsa1.pem", "rsa.der"}) {
        auto key = parse_pem_private_key(read_file(dir + "/" + name));
        ASSERT_TRUE(key.ok) << name << ": " << key.error.message;
        EXPECT_EQ(key.value().is_ec, 0u) << name;
        EXPECT_EQ(key.value().is_rsa, 1) << name;
        // A 2048-bit modulus has its top bit set, so its DER integer starts with a 00 sign byte
        // that openssl's -modulus output leaves out. Equality therefore also requires that rsa.n
        // carries no such byte.
        EXPECT_EQ(hex(key.value().rsa.n), n_hex) << name;
    }
    // Only the first block is read: the EC PARAMETERS block of ecparam's
    // output, which is no key.
    auto params = parse_pem_private_key(read_file(dir + "/params.pem"));
    ASSERT_FALSE(params.ok);
    EXPECT_EQ(params.error.kind, ovex::error_kind::invalid);
    EXPECT_EQ(params.error.message, "unrecognised private key format (neither EC nor RSA)");
    // Encrypted keys, in PKCS #8's form and in the older one, are not read,
    // and say so rather than that the key is of no known kind.
    for (const char* name : {"enc.pem", "enc1.pem"}) {
        auto key = parse_pem_private_key(read_file(dir + "/" + name));
        ASSERT_FALSE(key.ok) << name;
        EXPECT_EQ(key.error.kind, ovex::error_kind::unsupported) << name;
        EXPECT_EQ(key.error.message,
                  "the key is encrypted, and only a key without a passphrase can be read (EC or RSA, PEM or DER)")
            << name;
    }
    std::filesystem::remove_all(dir);
}
