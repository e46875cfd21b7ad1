// Base64 and base64url: RFC 4648 forms, and the lenient decoder's rules.
#include <gtest/gtest.h>

#include <string>

#include "crypto/base64.h"
#include "util.h"

using namespace ovex::crypto;
using hash_test::Bytes;
using hash_test::bytes;

namespace {

// Folds a failed decode into a marker text such as "<error ...>", which equals no expected value
// in this file, so a single EXPECT_EQ checks both success and bytes.
std::string decoded(std::string_view text) {
    auto r = base64_decode(text);
    if (!r.ok) return "<error " + r.error.to_text() + ">";
    return std::string(r.value().begin(), r.value().end());
}

}  // namespace

TEST(Base64, Rfc4648Forms) {
    struct Case {
        const char* plain;
        const char* std;
        const char* url;
    };
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(bytes(c.plain)), c.std);
        EXPECT_EQ(base64url_encode(bytes(c.plain)), c.url);
        EXPECT_EQ(decoded(c.std), c.plain);
        bool ok = false;
        EXPECT_EQ(base64url_decode(c.url, ok), c.plain);
        EXPECT_TRUE(ok);
    }
    // The two alphabet ends.
    const Bytes ends = {0xfb, 0xff, 0xbf};
    // The bits 11111011 11111111 10111111 regroup as 62, 63, 62, 63, the two values whose
    // characters differ between the alphabets.
    EXPECT_EQ(base64_encode(ends), "+/+/");
    EXPECT_EQ(base64url_encode(ends), "-_-_");
}

TEST(Base64, LenientDecoding) {
    struct Case {
        const char* text;
        std::string want;
    };
    const Case cases[] = {
        {"TWE=", "Ma"},
        {"TWE", "Ma"},        // missing padding
        {"TQ", "M"},
        {"T", ""},            // a lone character carries no whole byte
        {"TW=E", "Ma"},       // '=' is skipped wherever it stands
        {"==TWE", "Ma"},
        {"Zm9v\r\nYmFy", "foobar"},
        {"Zm 9v Ym Fy\n", "foobar"},
        {"TWF", "Ma"},        // leftover bits are dropped
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.text), c.want) << c.text;

    // Tab is refused although space, CR and LF are skipped, and '-' and '_' are refused here
    // although base64url_decode takes them.
    for (const char* bad : {"Zm9v\tYmFy", "Zm9v-", "Zm_v", "Zm9v!", "\x80\x81"}) {
        auto r = base64_decode(bad);
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_EQ(r.error.kind, ovex::error_kind::invalid);
        EXPECT_EQ(r.error.message, "not a base64 character");
    }
}

TEST(Base64, UrlDecodeAcceptsBothAlphabetsAndReportsFailure) {
    bool ok = false;
    EXPECT_EQ(base64url_decode("-_-_", ok), "\xfb\xff\xbf");
    EXPECT_TRUE(ok);
    EXPECT_EQ(base64url_decode("+/+/", ok), "\xfb\xff\xbf");
    EXPECT_TRUE(ok);
    EXPECT_EQ(base64url_decode("Zm9vYg==", ok), "foob");
    EXPECT_TRUE(ok);
    // Set to true first, so the check below proves that the decoder itself writes false. The valid
    // "Zm9v" in front would give "foo", yet the result is empty: a failure returns no partial
    // output.
    ok = true;
    EXPECT_EQ(base64url_decode("Zm9v!Yg", ok), "");
    EXPECT_FALSE(ok);
}

TEST(Base64, EveryByteValueRoundTrips) {
    // Lengths 0 to 69 meet all three remainders modulo 3, and so each amount of padding.
    for (std::size_t len = 0; len < 70; ++len) {
        Bytes b(len);
        // 37 is odd, so no value repeats within a buffer this short, and a swapped or lost byte
        // shows. Length 3 gives 3, 40, 77.
        for (std::size_t i = 0; i < len; ++i) b[i] = std::uint8_t(i * 37 + len);
        auto r = base64_decode(base64_encode(b));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.value(), b);
        bool ok = false;
        std::string u = base64url_decode(base64url_encode(b), ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(Bytes(u.begin(), u.end()), b);
    }
}
