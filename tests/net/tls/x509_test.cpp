// X.509 reading: every certificate of the system bundle and a hand-built set
// of odd ones read the same as the Python reference reads them; broken
// skeletons fail with the message of the element being read.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "net/tls/certificate.h"
#include "net/tls/pem.h"
#include "oracle.h"
#include "tls_test_util.h"

using namespace ovex::crypto;
using namespace tls_test;

namespace {

const std::string kPython = "python3 -c 'import cryptography'";

std::string oracle_command(const std::string& mode, const std::string& path) {
    return "python3 '" + source_path("tests/net/tls/x509_oracle.py") + "' " + mode + " '" + path + "'";
}

// Lines of the reference that say "?" (a field it refuses to read) are not
// compared.
void expect_same(const std::string& ours, const std::string& reference, const std::string& label) {
    std::istringstream a(ours), b(reference);
    std::string la, lb;
    while (std::getline(a, la) && std::getline(b, lb)) {
        if (lb.size() > 1 && lb.substr(lb.size() - 2) == "=?") continue;
        EXPECT_EQ(la, lb) << label;
    }
}

const Bytes kEcOid = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const Bytes kP256Oid = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const Bytes kP224Oid = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x21};
const Bytes kEcdsaSha256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
const Bytes kInt = {0x02, 0x01, 0x05};

struct Skeleton {
    Bytes version = tlv(0xA0, {0x02, 0x01, 0x02});
    Bytes serial = kInt;
    Bytes inner = seq({kEcdsaSha256});
    Bytes issuer = seq({tlv(0x31, seq({{0x06, 0x03, 0x55, 0x04, 0x03}, tlv(0x0C, text("issuer"))}))});
    Bytes validity = seq({tlv(23, text("240101000000Z")), tlv(23, text("340101000000Z"))});
    Bytes subject = seq({tlv(0x31, seq({{0x06, 0x03, 0x55, 0x04, 0x03}, tlv(0x0C, text("subject"))}))});
    Bytes key = seq({seq({kEcOid, kP256Oid}), tlv(0x03, {0x00, 0x04, 0x01, 0x02})});
    Bytes rest;  // extensions and the like
    Bytes outer = seq({kEcdsaSha256});
    Bytes signature = tlv(0x03, cat({{0x00}, seq({tlv(0x02, {0x00, 0x80, 0x01}), tlv(0x02, {0x00, 0x00, 0x07})})}));
    bool tbs_override = false;
    Bytes tbs;

    Bytes build() const {
        Bytes t = tbs_override ? tbs : seq({version, serial, inner, issuer, validity, subject, key, rest});
        return seq({t, outer, signature});
    }
};

}  // namespace

TEST(X509Oracle, SystemBundleReadsAsTheReferenceReadsIt) {
    VELTH_REQUIRE_ORACLE(kPython);
    const std::string path = "/etc/ssl/certs/ca-certificates.crt";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
    auto reference = velth_test::run_oracle(oracle_command("describe", path));
    if (!reference) VELTH_PEER_MISSING("python3-cryptography") << "the reference reader did not run here";
    auto certs = parse_pem_bundle(read_file(path));
    ASSERT_TRUE(certs.ok) << certs.error.message;
    const auto ref = blocks(*reference);
    ASSERT_EQ(certs.value().size(), ref.size());
    for (std::size_t i = 0; i < ref.size(); ++i) expect_same(describe(certs.value()[i]), ref[i] + "\n", "certificate " + std::to_string(i));
}

TEST(X509Oracle, OddCertificatesReadAsTheReferenceReadsThem) {
    VELTH_REQUIRE_ORACLE(kPython);
    const std::string dir = velth_test::temp_path("x509-odd");
    std::filesystem::create_directories(dir);
    if (!velth_test::run_oracle(oracle_command("generate", dir))) VELTH_PEER_MISSING("python3-cryptography") << "the reference did not run here";
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string path = entry.path().string();
        const std::string label = entry.path().stem().string();
        auto cert = parse_certificate(read_file(path));
        if (label == "p224") {
            ASSERT_FALSE(cert.ok);
            EXPECT_EQ(cert.error.kind, ovex::error_kind::unsupported);
            EXPECT_EQ(cert.error.message, "the key names a curve this machine does not implement");
            continue;
        }
        ASSERT_TRUE(cert.ok) << label << ": " << cert.error.message;
        auto reference = velth_test::run_oracle(oracle_command("describe", path));
        ASSERT_TRUE(reference.has_value()) << label;
        expect_same(describe(cert.value()), *reference, label);
        ++compared;

        const Certificate& c = cert.value();
        if (label == "sha1-rsa") {
            EXPECT_EQ(c.signature_algorithm, 6u);
            EXPECT_TRUE(c.signature.empty());
        } else if (label == "ed25519") {
            EXPECT_FALSE(c.has_ec_key || c.has_rsa_key);
        } else if (label == "v1") {
            EXPECT_TRUE(c.dns_names.empty());
            EXPECT_FALSE(c.is_ca);
        } else if (label == "utc-49-50") {
            EXPECT_EQ(c.not_before, 0);  // 1950: before 1970 counts as absent
            EXPECT_EQ(c.not_after, 2524607999LL * 1000000000);
        } else if (label == "gen-2038") {
            EXPECT_EQ(c.not_before, (std::int64_t(1) << 31) * 1000000000);
            EXPECT_EQ(c.not_after, INT64_MAX);  // 9999 saturates rather than wrapping
        } else if (label == "bmp-cn") {
            // The organisation comes first; the first common name is a BMPString, kept raw.
            EXPECT_EQ(c.subject, std::string("\0w\0i\0d\0e", 8));
        } else if (label == "ip6-bytes") {
            EXPECT_EQ(c.dns_names, (std::vector<std::string>{"before.test", "after.test"}));
            EXPECT_TRUE(c.ip_addresses.empty());
        } else if (label == "p521-sha512") {
            EXPECT_EQ(c.signature_algorithm, 6u);
            EXPECT_TRUE(c.signature_r.empty());
            EXPECT_EQ(c.ec_curve, 2u);
        } else if (label == "ca-limits") {
            EXPECT_TRUE(c.has_key_usage && !c.key_cert_sign);
            EXPECT_EQ(c.path_len, 3u);
            EXPECT_EQ(c.unhandled_critical, "1.3.6.1.4.1.55555.300");  // the first of two
        } else if (label == "client-usage") {
            EXPECT_TRUE(c.has_extended_key_usage);
            EXPECT_FALSE(c.usage_allows_server);
        }
        if (c.signature_algorithm <= 1) {
            ASSERT_FALSE(c.signature_r.empty());
            EXPECT_TRUE(c.signature_r.size() == 1 || c.signature_r[0] != 0) << label;
            EXPECT_TRUE(c.signature_s.size() == 1 || c.signature_s[0] != 0) << label;
        }
    }
    EXPECT_EQ(compared, 14);
    std::filesystem::remove_all(dir);
}

TEST(X509, SkeletonOfAHandMadeCertificate) {
    Skeleton s;
    s.rest = tlv(0xA3, seq({seq({{0x06, 0x03, 0x55, 0x1D, 0x11}, tlv(0x01, {0xFF}),
                                 tlv(0x04, seq({tlv(0x82, text("x.test")), tlv(0x87, {1, 2, 3, 4})}))}),
                            seq({{0x06, 0x03, 0x55, 0x1D, 0x13}, tlv(0x04, seq({tlv(0x01, {0xFF})}))})}));
    auto c = parse_certificate(s.build());
    ASSERT_TRUE(c.ok) << c.error.message;
    EXPECT_EQ(c.value().subject, "subject");
    EXPECT_EQ(c.value().issuer, "issuer");
    EXPECT_EQ(c.value().signature_r, (Bytes{0x80, 0x01}));  // the sign byte goes
    EXPECT_EQ(c.value().signature_s, (Bytes{0x07}));
    EXPECT_EQ(c.value().dns_names, std::vector<std::string>{"x.test"});
    ASSERT_EQ(c.value().ip_addresses.size(), 1u);
    EXPECT_TRUE(c.value().is_ca);
    EXPECT_EQ(c.value().ec_point, (Bytes{0x04, 0x01, 0x02}));
    EXPECT_EQ(c.value().tbs.front(), 0x30);

    // Two common names give the first; without the [0] version the first
    // element is the serial.
    s.subject = seq({tlv(0x31, seq({{0x06, 0x03, 0x55, 0x04, 0x03}, tlv(0x13, text("one"))})),
                     tlv(0x31, seq({{0x06, 0x03, 0x55, 0x04, 0x03}, tlv(0x13, text("two"))}))});
    s.version.clear();
    c = parse_certificate(s.build());
    ASSERT_TRUE(c.ok) << c.error.message;
    EXPECT_EQ(c.value().subject, "one");
}

TEST(X509, BrokenSkeletonsNameTheElementBeingRead) {
    const Bytes other = kInt;  // any element of the wrong kind
    struct Row {
        const char* message;
        std::function<void(Skeleton&)> change;
        Bytes whole;  // used instead when not empty
    };
    const Row rows[] = {
        {"not a DER SEQUENCE", nullptr, {0x31, 0x00}},
        {"not a DER SEQUENCE", nullptr, {0x30, 0x05, 0x01}},
        {"no tbsCertificate", nullptr, seq({kInt})},
        {"truncated tbsCertificate", [](Skeleton& s) { s.tbs_override = true; s.tbs = seq({}); }, {}},
        {"no serial", [](Skeleton& s) { s.tbs_override = true; s.tbs = seq({s.version}); }, {}},
        {"no inner signature algorithm", [&](Skeleton& s) { s.inner = other; }, {}},
        {"no issuer", [&](Skeleton& s) { s.issuer = other; }, {}},
        {"no issuer", [](Skeleton& s) { s.issuer = {0x30, 0x80, 0x00, 0x00}; }, {}},  // indefinite length
        {"no validity", [&](Skeleton& s) { s.validity = other; }, {}},
        {"no subject", [&](Skeleton& s) { s.subject = other; }, {}},
        {"no subjectPublicKeyInfo", [&](Skeleton& s) { s.key = other; }, {}},
        {"no key algorithm", [&](Skeleton& s) { s.key = seq({other}); }, {}},
        {"no key algorithm oid", [&](Skeleton& s) { s.key = seq({seq({other})}); }, {}},
        {"an EC key with no curve", [](Skeleton& s) { s.key = seq({seq({kEcOid}), tlv(0x03, {0, 4})}); }, {}},
        {"the key names a curve this machine does not implement",
         [](Skeleton& s) { s.key = seq({seq({kEcOid, kP224Oid}), tlv(0x03, {0, 4})}); }, {}},
        {"no key bits", [&](Skeleton& s) { s.key = seq({seq({kEcOid, kP256Oid}), other}); }, {}},
        {"empty key", [](Skeleton& s) { s.key = seq({seq({kEcOid, kP256Oid}), tlv(0x03, {})}); }, {}},
        {"no signature algorithm", [&](Skeleton& s) { s.outer = other; }, {}},
        {"no signature algorithm oid", [&](Skeleton& s) { s.outer = seq({other}); }, {}},
        {"no signature", [&](Skeleton& s) { s.signature = other; }, {}},
        {"malformed ECDSA signature", [](Skeleton& s) { s.signature = tlv(0x03, {0x00, 0x02, 0x01, 0x01}); }, {}},
        {"malformed ECDSA signature integers",
         [](Skeleton& s) { s.signature = tlv(0x03, cat({{0x00}, seq({tlv(0x02, {1})})})); }, {}},
    };
    for (const Row& row : rows) {
        Bytes input = row.whole;
        if (input.empty()) {
            Skeleton s;
            row.change(s);
            input = s.build();
        }
        auto c = parse_certificate(input);
        ASSERT_FALSE(c.ok) << row.message;
        EXPECT_EQ(c.error.message, row.message);
        const bool unsupported = std::string(row.message).find("implement") != std::string::npos;
        EXPECT_EQ(c.error.kind, unsupported ? ovex::error_kind::unsupported : ovex::error_kind::corrupt) << row.message;
    }

    // An RSA key that does not read passes its reader's error on; unknown
    // key algorithms and broken extensions never fail the parse.
    Skeleton rsa;
    rsa.key = seq({seq({{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}}), tlv(0x03, {0x00, 0x05, 0x00})});
    auto c = parse_certificate(rsa.build());
    ASSERT_FALSE(c.ok);
    EXPECT_EQ(c.error.message, parse_rsa_public_key(Bytes{0x05, 0x00}).error.message);
    Skeleton lenient;
    lenient.key = seq({seq({{0x06, 0x03, 0x2B, 0x65, 0x70}}), tlv(0x03, {0x00})});
    lenient.rest = tlv(0xA3, seq({seq({{0x06, 0x03, 0x55, 0x1D, 0x11}, tlv(0x04, {0x30, 0x05, 0x82})})}));
    EXPECT_TRUE(parse_certificate(lenient.build()).ok);
}

TEST(X509, TimesFollowTheCalendar) {
    struct Row {
        std::uint8_t tag;
        const char* text;
        std::int64_t seconds;
    } rows[] = {
        {23, "700101000001Z", 1},
        {23, "000229120000Z", 951825600},  // a leap day
        {24, "21000301000000Z", 4107542400},
        {23, "491231235959Z", 2524607999},
        {23, "500101000000Z", 0},
        {24, "2038", 0},
    };
    for (const auto& row : rows) {
        const std::string t = row.text;
        const std::int64_t got = der_time(row.tag, Bytes(t.begin(), t.end()));
        if (t == "2038") {
            // Missing fields count as 0: day 0 of month 0 of 2038 is 2037-11-30.
            EXPECT_EQ(got, 2143152000LL * 1000000000) << t;
        } else {
            EXPECT_EQ(got, row.seconds * 1000000000) << t;
        }
    }
}

// The extensions the path check acts on, in the encodings that matter:
// what is read from each, and which critical ones are left unprocessed.
TEST(X509, ExtensionsThePathCheckActsOn) {
    const Bytes bc = {0x06, 0x03, 0x55, 0x1D, 0x13}, ku = {0x06, 0x03, 0x55, 0x1D, 0x0F};
    const Bytes nc = {0x06, 0x03, 0x55, 0x1D, 0x1E}, san = {0x06, 0x03, 0x55, 0x1D, 0x11};
    const Bytes odd = {0x06, 0x04, 0x2A, 0x03, 0x04, 0x05};  // 1.2.3.4.5
    const Bytes crit = tlv(0x01, {0xFF});
    auto ext = [](std::initializer_list<Bytes> parts) { return tlv(0xA3, seq({seq(parts)})); };
    struct Row {
        const char* label;
        Bytes extensions;
        // key usage bits / pathlen / critical / constraint forms / alt-name
        // forms, then any repeated extension and marks: S an unreadable
        // subjectAltName, N unreadable constraints
        std::string want;
    } rows[] = {
        {"keyCertSign among others", ext({ku, crit, tlv(0x04, tlv(0x03, {0x01, 0x86}))}), "97/none//0/0"},
        {"keyUsage without keyCertSign", ext({ku, tlv(0x04, tlv(0x03, {0x07, 0x80}))}), "1/none//0/0"},
        {"keyUsage decipherOnly, in the second byte", ext({ku, tlv(0x04, tlv(0x03, {0x07, 0x00, 0x80}))}),
         "256/none//0/0"},
        {"keyUsage unreadable", ext({ku, crit, tlv(0x04, tlv(0x04, {0x04}))}), "0/none//0/0"},
        {"pathLen 0", ext({bc, tlv(0x04, seq({crit, tlv(0x02, {0x00})}))}), "none/0//0/0"},
        {"pathLen huge saturates", ext({bc, tlv(0x04, seq({crit, tlv(0x02, {0x01, 0, 0, 0, 0, 0})}))}),
         "none/4294967295//0/0"},
        {"pathLen negative allows none", ext({bc, tlv(0x04, seq({crit, tlv(0x02, {0xFF})}))}), "none/0//0/0"},
        {"unknown critical", ext({odd, crit, tlv(0x04, {0x05, 0x00})}), "none/none/1.2.3.4.5/0/0"},
        {"unknown, critical FALSE", ext({odd, tlv(0x01, {0x00}), tlv(0x04, {0x05, 0x00})}), "none/none//0/0"},
        {"known but critical without a value", ext({bc, crit}), "none/none/2.5.29.19/0/0"},
        {"mail and directory constraints",
         ext({nc, crit, tlv(0x04, seq({tlv(0xA0, cat({seq({tlv(0x81, text("a.test"))}), seq({tlv(0xA4, seq({}))})}))}))}),
         "none/none//2/0"},  // the directory name is kept, the mail one is not
        {"address constraint of 5 bytes", ext({nc, crit, tlv(0x04, seq({tlv(0xA1, seq({tlv(0x87, {1, 2, 3, 4, 5})}))}))}),
         "none/none//0/0//N"},
        {"unreadable constraints", ext({nc, crit, tlv(0x04, {0x05, 0x00})}), "none/none//0/0//N"},
        {"otherName constraint", ext({nc, crit, tlv(0x04, seq({tlv(0xA1, seq({tlv(0xA0, seq({}))}))}))}),
         "none/none//1/0"},
        {"mail and URI names", ext({san, tlv(0x04, seq({tlv(0x81, text("m@a.test")), tlv(0x86, text("http://a"))}))}),
         "none/none//0/66"},
        {"subjectAltName as bare text", ext({san, tlv(0x04, tlv(0x0C, text("a.test")))}), "none/none//0/0//S"},
        {"subjectAltName entry cut short", ext({san, tlv(0x04, seq({Bytes{0x82, 0x09, 'a'}}))}), "none/none//0/0//S"},
        {"subjectAltName with bytes after it", ext({san, tlv(0x04, cat({seq({tlv(0x82, text("a.test"))}), {0x00}}))}),
         "none/none//0/0//S"},
        {"keyUsage twice: the first is not overridden",
         tlv(0xA3, seq({seq({ku, tlv(0x04, tlv(0x03, {0x07, 0x80}))}), seq({ku, tlv(0x04, tlv(0x03, {0x02, 0x04}))})})),
         "1/none//0/0/keyUsage/"},
        {"an unknown extension twice, then subjectAltName twice",
         tlv(0xA3, seq({seq({odd, tlv(0x04, {0x05, 0x00})}), seq({odd, tlv(0x04, {0x05, 0x00})}),
                        seq({san, tlv(0x04, seq({}))}), seq({san, tlv(0x04, seq({}))})})),
         "none/none//0/0/1.2.3.4.5/"},
    };
    for (const Row& row : rows) {
        Skeleton s;
        s.rest = row.extensions;
        auto c = parse_certificate(s.build());
        ASSERT_TRUE(c.ok) << row.label << ": " << c.error.message;
        const Certificate& v = c.value();
        std::string got = (v.has_key_usage ? std::to_string(int(v.key_usage)) : "none") + "/" +
                          (v.has_path_len ? std::to_string(v.path_len) : "none") + "/" + v.unhandled_critical + "/" +
                          std::to_string(v.constraint_other_forms) + "/" + std::to_string(v.alt_name_other_forms);
        const std::string marks =
            std::string(v.alt_names_unreadable ? "S" : "") + (v.constraints_unreadable ? "N" : "");
        if (!v.repeated_extension.empty() || !marks.empty()) got += "/" + v.repeated_extension + "/" + marks;
        EXPECT_EQ(v.key_cert_sign != 0, (v.key_usage & key_usage_bit::key_cert_sign) != 0) << row.label;
        EXPECT_EQ(got, row.want) << row.label;
    }
    EXPECT_EQ(oid_text(Bytes{0x2B, 0x06, 0x01, 0x04, 0x01, 0x83, 0xB2, 0x03, 0x07}), "1.3.6.1.4.1.55555.7");
    EXPECT_EQ(oid_text(Bytes{0x88, 0x37}), "2.999");
}
