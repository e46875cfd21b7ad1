// HMAC-SHA256 (RFC 4231, Wycheproof) and PBKDF2-HMAC-SHA256 (RFC 7914,
// Wycheproof).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hmac.h"
#include "crypto/pbkdf2.h"
#include "util.h"

using namespace ovex::crypto;
using hash_test::Bytes;
using hash_test::bytes;
using hash_test::tohex;
using hash_test::unhex;

namespace {

std::string pbkdf2_hex(const Bytes& pw, const Bytes& salt, std::uint32_t it, std::size_t len) {
    std::vector<std::uint8_t> out(len + 8, 0xee);
    pbkdf2_sha256(pw, salt, it, out.data(), len);
    for (std::size_t i = len; i < out.size(); ++i)
        if (out[i] != 0xee) return "wrote past the end";
    return tohex(std::span<const std::uint8_t>(out.data(), len));
}

}  // namespace

TEST(HmacSha256, Rfc4231Cases) {
    struct Case {
        Bytes key, data;
        const char* tag;
        std::size_t keep;  // case 5 publishes a truncated tag
    };
    Bytes k25;
    for (int i = 1; i <= 25; ++i) k25.push_back(std::uint8_t(i));
    const Case cases[] = {
        {Bytes(20, 0x0b), bytes("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7", 32},
        {bytes("Jefe"), bytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", 32},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe", 32},
        {k25, Bytes(50, 0xcd), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b", 32},
        {Bytes(20, 0x0c), bytes("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b", 16},
        {Bytes(131, 0xaa), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54", 32},
        {Bytes(131, 0xaa),
         bytes("This is a test using a larger than block-size key and a larger than block-size data. The key "
               "needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2", 32},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto tag = hmac_sha256(c.key, c.data);
        EXPECT_EQ(tohex(std::span<const std::uint8_t>(tag.data(), c.keep)), c.tag) << "case " << ++n;
    }
}

TEST(HmacSha256, KeyBlockBoundaryAndEmptyInputs) {
    // 64 bytes are used as they are, 65 are hashed first: different tags,
    // each matching an independent computation.
    EXPECT_EQ(tohex(hmac_sha256(std::string(64, 'k'), "m")),
              "3b7a8d453e76edb519238a515105a57508d0f169f480ebeee120a9e7803289fa");
    EXPECT_EQ(tohex(hmac_sha256(std::string(65, 'k'), "m")),
              "c2d7d4c2256ddb097409ec0c67e1d58fa1a007fc6932cac0d892a525d08af7cc");
    // Empty key and message: an all-zero key block over no data.
    EXPECT_EQ(tohex(hmac_sha256(std::string_view{}, std::string_view{})),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    EXPECT_EQ(hmac_sha256(std::string(1, '\0'), "x"), hmac_sha256(std::string_view{}, "x"));
}

// Wycheproof hmac_sha256_test.json. hmac_sha256 always gives the full tag
// and has no verify step of its own, so: for tagSize 128 the test compares
// the first 16 bytes; "invalid" vectors (modified tags) must differ from
// what we compute.
TEST(HmacSha256, WycheproofVectors) {
    hash_test::Json doc;
    ASSERT_TRUE(hash_test::load_json(std::string(VELTH_TEST_DATA) + "/crypto/hash/hmac_sha256_test.json", doc));
    int checked = 0;
    for (const auto& group : doc["testGroups"].arr) {
        std::size_t keep = std::size_t(group["tagSize"].num) / 8;
        ASSERT_TRUE(keep > 0 && keep <= 32);
        for (const auto& t : group["tests"].arr) {
            auto tag = hmac_sha256(unhex(t["key"].str), unhex(t["msg"].str));
            bool same = tohex(std::span<const std::uint8_t>(tag.data(), keep)) == t["tag"].str;
            EXPECT_EQ(same, t["result"].str == "valid") << "tcId " << t["tcId"].num;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(Pbkdf2Sha256, Rfc7914Vectors) {
    EXPECT_EQ(pbkdf2_hex(bytes("passwd"), bytes("salt"), 1, 64),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    EXPECT_EQ(pbkdf2_hex(bytes("Password"), bytes("NaCl"), 80000, 64),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

TEST(Pbkdf2Sha256, OutputLengthsAndIterationCountZero) {
    // 33 bytes: all of block 1 and the first byte of block 2, nothing more.
    EXPECT_EQ(pbkdf2_hex(bytes("pw"), bytes("salt"), 2, 33),
              "061df616343cb988307172e2c3074be63e953b28237ea96184f6a48bec7a8a55f2");
    EXPECT_EQ(pbkdf2_hex(bytes("pw"), bytes("salt"), 2, 0), "");
    std::uint8_t untouched = 0x5a;
    pbkdf2_sha256(bytes("pw"), bytes("salt"), 2, &untouched, 0);
    EXPECT_EQ(untouched, 0x5a);
    // A prefix of a longer output is the shorter output.
    EXPECT_EQ(pbkdf2_hex(bytes("pw"), bytes("salt"), 3, 100).substr(0, 2 * 37), pbkdf2_hex(bytes("pw"), bytes("salt"), 3, 37));
    // 0 iterations act as 1.
    EXPECT_EQ(pbkdf2_hex(bytes("pw"), bytes("salt"), 0, 40), pbkdf2_hex(bytes("pw"), bytes("salt"), 1, 40));
    // Long passwords are hashed first, exactly as HMAC does.
    EXPECT_EQ(pbkdf2_hex(Bytes(65, 'p'), bytes("s"), 1, 32),
              tohex(hmac_sha256(Bytes(65, 'p'), Bytes{'s', 0, 0, 0, 1})));
}

// Wycheproof pbkdf2_hmacsha256_test.json: every vector is "valid" and is
// reproduced as given. Our one departure from the standard, an iteration
// count of 0 acting as 1 instead of being refused, is tested above; no
// vector here uses it.
TEST(Pbkdf2Sha256, WycheproofVectors) {
    hash_test::Json doc;
    ASSERT_TRUE(hash_test::load_json(std::string(VELTH_TEST_DATA) + "/crypto/hash/pbkdf2_hmacsha256_test.json", doc));
    int checked = 0;
    for (const auto& group : doc["testGroups"].arr)
        for (const auto& t : group["tests"].arr) {
            ASSERT_EQ(t["result"].str, "valid");
            EXPECT_EQ(pbkdf2_hex(unhex(t["password"].str), unhex(t["salt"].str),
                                 std::uint32_t(t["iterationCount"].num), std::size_t(t["dkLen"].num)),
                      t["dk"].str)
                << "tcId " << t["tcId"].num;
            ++checked;
        }
    EXPECT_GT(checked, 0);
}
