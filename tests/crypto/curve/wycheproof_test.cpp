// The standard Wycheproof suites for X25519, Ed25519 and ChaCha20-Poly1305.
//
// Where the interfaces here cannot express a case it is counted, not run:
// - ChaCha20-Poly1305 nonces are exactly 12 bytes (a fixed-size argument), so
//   the cases with other nonce sizes cannot be passed at all;
// - Ed25519 signatures are exactly 64 bytes for the same reason, so cases with
//   truncated or padded signatures are refused before verification.
// Ed25519 points decode without the canonical-y and x = 0 sign checks; no case
// in this suite depends on either.
// X25519 "acceptable" cases (small-order or zero results) must give the all-zero
// output and false.
#include "crypto/aead.h"
#include "crypto/ed25519.h"
#include "crypto/x25519.h"

#include <gtest/gtest.h>

#include "curve_test_util.h"
#include "mini_json.h"

using namespace ovex::crypto;
using curve_test::hex;
using curve_test::Json;
using curve_test::unhex;

namespace {

Json load(const char* name) {
    std::string text = curve_test::read_text(curve_test::data_path(name));
    EXPECT_FALSE(text.empty()) << name;
    return curve_test::parse_json_text(text);
}

template <std::size_t N>
bool to_array(const std::vector<std::uint8_t>& v, std::array<std::uint8_t, N>& out) {
    if (v.size() != N) return false;
    std::copy(v.begin(), v.end(), out.begin());
    return true;
}

}  // namespace

TEST(Wycheproof, X25519) {
    Json doc = load("x25519_test.json");
    int run = 0;
    for (const Json& group : doc["testGroups"].items) {
        for (const Json& t : group["tests"].items) {
            std::array<std::uint8_t, 32> priv, pub, shared, out;
            ASSERT_TRUE(to_array(unhex(t["private"].str), priv));
            ASSERT_TRUE(to_array(unhex(t["public"].str), pub));
            ASSERT_TRUE(to_array(unhex(t["shared"].str), shared));
            const bool nonzero = x25519(out, priv, pub);
            EXPECT_EQ(hex(out), hex(shared)) << "tcId " << t["tcId"].num;
            EXPECT_EQ(nonzero, (shared != std::array<std::uint8_t, 32>{})) << "tcId " << t["tcId"].num;
            ++run;
        }
    }
    EXPECT_GT(run, 500);
}

TEST(Wycheproof, Ed25519) {
    Json doc = load("ed25519_test.json");
    int run = 0, not_passable = 0;
    for (const Json& group : doc["testGroups"].items) {
        std::array<std::uint8_t, 32> pk;
        ASSERT_TRUE(to_array(unhex(group["publicKey"]["pk"].str), pk));
        for (const Json& t : group["tests"].items) {
            const std::vector<std::uint8_t> msg = unhex(t["msg"].str);
            const bool valid = t["result"].str == "valid";
            std::array<std::uint8_t, 64> sig;
            if (!to_array(unhex(t["sig"].str), sig)) {
                EXPECT_FALSE(valid) << "tcId " << t["tcId"].num;
                ++not_passable;
                continue;
            }
            EXPECT_EQ(ed25519_verify(msg, sig, pk), valid) << "tcId " << t["tcId"].num << " " << t["comment"].str;
            ++run;
        }
    }
    EXPECT_GT(run, 130);
    EXPECT_LT(not_passable, 20);
}

TEST(Wycheproof, ChaCha20Poly1305) {
    Json doc = load("chacha20_poly1305_test.json");
    int run = 0;
    for (const Json& group : doc["testGroups"].items) {
        for (const Json& t : group["tests"].items) {
            std::array<std::uint8_t, 32> key;
            std::array<std::uint8_t, 12> nonce;
            const bool valid = t["result"].str == "valid";
            if (!to_array(unhex(t["key"].str), key) || !to_array(unhex(t["iv"].str), nonce)) {
                EXPECT_FALSE(valid);  // nonce of another size: cannot be passed
                continue;
            }
            const std::vector<std::uint8_t> ad = unhex(t["aad"].str), msg = unhex(t["msg"].str);
            std::vector<std::uint8_t> sealed = unhex(t["ct"].str);
            const std::vector<std::uint8_t> tag = unhex(t["tag"].str);
            sealed.insert(sealed.end(), tag.begin(), tag.end());
            auto opened = aead_open(key, nonce, ad, sealed);
            EXPECT_EQ(opened.ok, valid) << "tcId " << t["tcId"].num << " " << t["comment"].str;
            if (valid) {
                EXPECT_EQ(hex(*opened), hex(msg)) << "tcId " << t["tcId"].num;
                EXPECT_EQ(hex(aead_seal(key, nonce, ad, msg)), hex(sealed)) << "tcId " << t["tcId"].num;
            } else {
                EXPECT_EQ(opened.error.message, "authentication tag mismatch") << "tcId " << t["tcId"].num;
            }
            ++run;
        }
    }
    EXPECT_GT(run, 300);
}
