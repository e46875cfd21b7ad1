// HS256 web tokens: signing, every verification failure with its text, the
// time claims at their edges, and agreement with an independent library.
#include <gtest/gtest.h>


#include "crypto/builtins/call.h"
#include "hal/platform_host.h"
#include "crypto/base64.h"
#include "crypto/crypto_builtins.h"
#include "stdlib/jwt_builtins.h"
#include "crypto/hmac.h"
#include "stdlib/json.h"
#include "support/oracle.h"

using namespace ovex::userland::velth;
using namespace cbtest;

namespace {

// Views the string's bytes without copying, so the string must outlive the span.
std::span<const uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The span is used up within this one expression, so passing a temporary string is fine.
std::string b64url(const std::string& s) { return ovex::crypto::base64url_encode(span_of(s)); }

// A token over any header and payload text, correctly signed.
std::string forge(const std::string& header, const std::string& payload, const std::string& secret) {
    // The signature covers the encoded text with its dot, not the raw JSON, so the same input
    // string must go to the HMAC and into the token.
    std::string input = b64url(header) + "." + b64url(payload);
    return input + "." + ovex::crypto::base64url_encode(ovex::crypto::hmac_sha256(secret, input));
}

// Key order and the lack of spaces matter: the signing test compares whole tokens byte for byte.
const std::string kHeader = R"({"alg":"HS256","typ":"JWT"})";

// Boils a result map down to one string, so a test can compare success and failure the same way. A
// result of the wrong shape gives a bracketed marker such as "<no ok>", which matches no expected
// text and shows what was absent.
std::string verdict(const Value& result) {
    MapObj* m = result.map_obj();
    if (!m) return "<no map>";
    const Value* ok = m->find("ok");
    // The flag must be a real bool; a number under "ok" counts as a wrong shape.
    if (!ok || ok->tag != ValueTag::Bool) return "<no ok>";
    if (ok->as_bool()) return "ok";
    const Value* e = m->find("error");
    return e ? e->as_string() : "<no error>";
}

// Gives an empty Value when the result is no map or has no payload, so callers that need the map
// check map_obj() for null first.
Value payload_of(const Value& result) {
    const Value* p = result.map_obj() ? result.map_obj()->find("payload") : nullptr;
    return p ? *p : Value{};
}

// The clock the builtins read: the C library's time() may lag it by a tick
// and still show the second before.
int64_t now() { return ovex::hal::platform_host().wall_clock_ns() / 1000000000; }

// A parse error is recorded as a test failure but does not stop the test, and the value is
// returned either way.
Value map_of(const std::string& json) {
    std::string err;
    Value v = json_to_value(json, err);
    EXPECT_EQ(err, "");
    return v;
}

}  // namespace

TEST(CryptoJwt, SignedTokenHasFixedHeaderAndVerifies) {
    Builtins b;
    // sub stands before n, and the exact comparisons below hold only if signing and verifying both
    // keep that order.
    Value payload = map_of(R"({"sub":"ada","n":3})");
    const std::string token = b.text("jwt_sign", {payload, str("s3cret")});
    EXPECT_EQ(token, forge(kHeader, R"({"sub":"ada","n":3})", "s3cret"));
    EXPECT_EQ(token.substr(0, token.find('.')), b64url(kHeader));

    Outcome good = b.call("jwt_verify", {str(token), str("s3cret")});
    ASSERT_EQ(good.error, "");
    EXPECT_EQ(verdict(good.value), "ok");
    EXPECT_EQ(value_to_json(payload_of(good.value)), R"({"sub":"ada","n":3})");
    // Keys in order: ok first, then payload or error.
    EXPECT_EQ(good.value.map_obj()->entries[0].key, "ok");
    // A wrong secret is an ordinary result: the reason arrives in the map, with "error" in the
    // second place where a good result has its payload.
    Outcome bad = b.call("jwt_verify", {str(token), str("other")});
    EXPECT_EQ(verdict(bad.value), "invalid signature");
    EXPECT_EQ(bad.value.map_obj()->entries[1].key, "error");
}

TEST(CryptoJwt, ExpiresInAddsClaimsOnACopy) {
    Builtins b;
    // The stale iat of 1 shows that signing with a lifetime replaces an existing claim.
    Value payload = map_of(R"({"iat":1,"sub":"x"})");
    // Clock readings on both sides of the signing bound iat, whose exact second can't be known
    // beforehand.
    const int64_t before = now();
    const std::string token = b.text("jwt_sign", {payload, str("k"), real(60.7)});
    const int64_t after = now();
    EXPECT_EQ(value_to_json(payload), R"({"iat":1,"sub":"x"})");  // untouched
    // Verifying at the earlier reading keeps the token well inside its 60 seconds, however slowly
    // the test runs.
    Value claims = payload_of(jwt_verify_at(token, "k", before));
    MapObj* m = claims.map_obj();
    ASSERT_NE(m, nullptr);
    // iat, sub and exp: a fourth entry would mean iat was appended instead of replaced.
    ASSERT_EQ(m->entries.size(), 3u);
    EXPECT_EQ(m->entries[0].key, "iat");  // replaced where it stood
    EXPECT_EQ(m->entries[2].key, "exp");
    const int64_t iat = m->find("iat")->as_int();
    EXPECT_GE(iat, before);
    EXPECT_LE(iat, after);
    // The lifetime of 60.7 seconds is cut to 60, not rounded to 61.
    EXPECT_EQ(m->find("exp")->as_int(), iat + 60);
    // Valid through the very second of exp, expired the second after.
    EXPECT_EQ(verdict(jwt_verify_at(token, "k", iat + 60)), "ok");
    EXPECT_EQ(verdict(jwt_verify_at(token, "k", iat + 61)), "token has expired");
    // A lifetime too large for the clock saturates instead of wrapping into the past.
    const std::string forever = b.text("jwt_sign", {payload, str("k"), num(INT64_MAX)});
    // iat plus INT64_MAX does not fit in 64 bits; a wrapped, negative exp would read as expired
    // here.
    EXPECT_EQ(verdict(b.call("jwt_verify", {str(forever), str("k")}).value), "ok");
}

TEST(CryptoJwt, SignErrors) {
    Builtins b;
    Value payload = map_of("{}");
    // The first row has two wrong arguments and shows that the payload is checked before the
    // secret. A lifetime of 0.9 is cut to 0 and so refused like 0 itself.
    struct Case {
        std::vector<Value> args;
        const char* text;
    } cases[] = {
        {{make_list({}), num(1)}, "jwt_sign: payload must be a map"},
        {{str("{}"), str("k")}, "jwt_sign: payload must be a map"},
        {{payload, bytes("k")}, "jwt_sign() wants a string, got a bytes"},
        {{payload, str("")}, "jwt_sign: the secret must not be empty"},
        {{payload, str("k"), str("60")}, "jwt_sign() wants a number, got a string"},
        {{payload, str("k"), num(0)}, "jwt_sign: expires_in must be a positive number of seconds"},
        {{payload, str("k"), real(0.9)}, "jwt_sign: expires_in must be a positive number of seconds"},
        {{payload, str("k"), num(-5)}, "jwt_sign: expires_in must be a positive number of seconds"},
    };
    for (const Case& c : cases) EXPECT_EQ(b.error("jwt_sign", c.args), c.text);
}

TEST(CryptoJwt, VerifyFailuresAreReportedInTheMap) {
    const std::string k = "key";
    const std::string good = forge(kHeader, R"({"a":1})", k);
    // A fixed clock passed to jwt_verify_at lets the exp and nbf rows sit exactly on their edges.
    const int64_t t = 1700000000;
    // The rows also pin the order of the checks: number of parts, signature, header, payload, exp,
    // nbf. So ".." has its three parts, all empty, and fails on the signature, and a token with a
    // past exp and a bad nbf reports the exp. The altered last character becomes B if it was A, so
    // the text always changes. Fractions count: at 1700000000, an exp of 1699999999.5 has passed
    // and 1700000000.5 has not.
    struct Case {
        std::string token;
        const char* verdict;
    } cases[] = {
        {"nodots", "malformed token: missing dot"},
        {"", "malformed token: missing dot"},
        {"a.b", "malformed token: expected exactly three parts"},
        {good + ".x", "malformed token: expected exactly three parts"},
        {"..", "invalid signature"},
        {good + "=", "invalid signature"},
        {good.substr(0, good.size() - 1) + (good.back() == 'A' ? "B" : "A"), "invalid signature"},
        {forge(kHeader, R"({"a":1})", "other"), "invalid signature"},
        // Signed over text that is not base64url.
        {[&] {
             // Built by hand because forge would encode the header properly. The signature is
             // right for this text, so verification gets past it and reaches the decoding.
             std::string in = "*!." + b64url("{}");
             return in + "." + ovex::crypto::base64url_encode(ovex::crypto::hmac_sha256(k, in));
         }(),
         "invalid header base64"},
        {[&] {
             // The header is valid here, so the payload's decoding is the first step that can
             // fail.
             std::string in = b64url(kHeader) + ".*!";
             return in + "." + ovex::crypto::base64url_encode(ovex::crypto::hmac_sha256(k, in));
         }(),
         "invalid payload base64"},
        {forge(R"({"alg":"none","typ":"JWT"})", "{}", k), "unsupported or missing algorithm in header"},
        {forge(R"({"alg":"HS512"})", "{}", k), "unsupported or missing algorithm in header"},
        {forge(R"({"alg":"hs256"})", "{}", k), "unsupported or missing algorithm in header"},
        {forge(R"({"typ":"JWT"})", "{}", k), "unsupported or missing algorithm in header"},
        {forge(R"({"alg":256})", "{}", k), "unsupported or missing algorithm in header"},
        {forge(R"(["HS256"])", "{}", k), "unsupported or missing algorithm in header"},
        {forge("not json", "{}", k), "unsupported or missing algorithm in header"},
        {forge(R"({"alg":"HS256"})", "{}", k), "ok"},  // typ is not required
        {forge(kHeader, "[1,2]", k), "invalid payload JSON"},
        {forge(kHeader, "{\"a\":", k), "invalid payload JSON"},
        {forge(kHeader, "\"text\"", k), "invalid payload JSON"},
        {forge(kHeader, R"({"exp":"soon"})", k), "exp is not a number"},
        {forge(kHeader, R"({"exp":null})", k), "exp is not a number"},
        {forge(kHeader, R"({"exp":1699999999})", k), "token has expired"},
        {forge(kHeader, R"({"exp":1700000000})", k), "ok"},
        {forge(kHeader, R"({"exp":1699999999.5})", k), "token has expired"},
        {forge(kHeader, R"({"exp":1700000000.5})", k), "ok"},
        {forge(kHeader, R"({"nbf":"now"})", k), "nbf is not a number"},
        {forge(kHeader, R"({"nbf":1700003600})", k), "token not yet valid"},
        {forge(kHeader, R"({"nbf":1700000000})", k), "ok"},
        {forge(kHeader, R"({"exp":1699999999,"nbf":"x"})", k), "token has expired"},
        {forge(kHeader, R"({"iat":"whenever"})", k), "ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(verdict(jwt_verify_at(c.token, k, t)), c.verdict) << c.token;
}

TEST(CryptoJwt, VerifyArgumentErrors) {
    Builtins b;
    // Wrong argument types and an empty secret are errors of the call itself, unlike a bad token,
    // which is reported in the map.
    EXPECT_EQ(b.error("jwt_verify", {num(1), str("k")}), "jwt_verify() wants a string, got a int");
    EXPECT_EQ(b.error("jwt_verify", {str("a.b.c"), bytes("k")}), "jwt_verify() wants a string, got a bytes");
    EXPECT_EQ(b.error("jwt_verify", {str("a.b.c"), str("")}), "jwt_verify: the secret must not be empty");
    // Through the builtin, with the real clock: an hour ahead is not yet valid.
    const std::string ahead = forge(kHeader, "{\"nbf\":" + std::to_string(now() + 3600) + "}", "k");
    // The hour's margin keeps the verdict the same however long the test takes.
    EXPECT_EQ(verdict(b.call("jwt_verify", {str(ahead), str("k")}).value), "token not yet valid");
}

TEST(CryptoJwtOracle, TokensVerifyBothWaysWithPyjwt) {
    const std::string py = "/usr/bin/python3";
    // Probes for a python3 that can import jwt, which the commands below depend on.
    VELTH_REQUIRE_ORACLE(py + " -c 'import jwt'");
    Builtins b;
    // Ours, checked by the library.
    const std::string token =
        b.text("jwt_sign", {map_of(R"({"sub":"ada","roles":["a","b"],"n":1.5,"u":"\u00e9"})"), str("shared key"),
                            num(300)});
    // The shell wraps the Python code in single quotes, so the code itself uses only double
    // quotes. json.dumps with compact separators writes é as an ASCII escape, which gives one
    // exact line to compare.
    auto out = velth_test::run_oracle(
        py + " -c 'import sys,json,jwt\nt=sys.stdin.read().strip()\n"
             "p=jwt.decode(t,\"shared key\",algorithms=[\"HS256\"])\n"
             "print(json.dumps([p[\"sub\"],p[\"roles\"],p[\"n\"],p[\"u\"],p[\"exp\"]-p[\"iat\"]],separators=(\",\",\":\")))'",
        token);
    ASSERT_TRUE(out.has_value());
    // The last number is exp minus iat, so it is 300 whatever the clock says.
    EXPECT_EQ(*out, "[\"ada\",[\"a\",\"b\"],1.5,\"\\u00e9\",300]\n");
    // The library refuses ours under another key, as we do.
    EXPECT_FALSE(velth_test::run_oracle(py + " -c 'import sys,jwt\n"
                                             "jwt.decode(sys.stdin.read().strip(),\"wrong\",algorithms=[\"HS256\"])'",
                                        token)
                     .has_value());

    // The library's, checked by us: a live one, an expired one, one not yet valid.
    auto theirs = velth_test::run_oracle(
        py + " -c 'import jwt,time\nn=int(time.time())\n"
             "print(jwt.encode({\"sub\":\"bob\",\"exp\":n+60},\"k2\",algorithm=\"HS256\"))\n"
             "print(jwt.encode({\"exp\":n-60},\"k2\",algorithm=\"HS256\"))\n"
             "print(jwt.encode({\"nbf\":n+3600},\"k2\",algorithm=\"HS256\"))\n"
             "print(jwt.encode({\"a\":1},\"k2\",algorithm=\"HS512\"))'");
    ASSERT_TRUE(theirs.has_value());
    std::vector<std::string> tokens;
    size_t at = 0;
    // Each print ends its token with a newline, so find succeeds every time, and the last newline
    // leaves at equal to the size without adding an empty token.
    while (at < theirs->size()) {
        size_t nl = theirs->find('\n', at);
        tokens.push_back(theirs->substr(at, nl - at));
        at = nl + 1;
    }
    // Must be fatal, as the tokens are indexed below in the order the script printed them.
    ASSERT_EQ(tokens.size(), 4u);
    Value live = b.call("jwt_verify", {str(tokens[0]), str("k2")}).value;
    EXPECT_EQ(verdict(live), "ok");
    EXPECT_EQ(payload_of(live).map_obj()->find("sub")->as_string(), "bob");
    EXPECT_EQ(verdict(b.call("jwt_verify", {str(tokens[0]), str("k3")}).value), "invalid signature");
    EXPECT_EQ(verdict(b.call("jwt_verify", {str(tokens[1]), str("k2")}).value), "token has expired");
    EXPECT_EQ(verdict(b.call("jwt_verify", {str(tokens[2]), str("k2")}).value), "token not yet valid");
    // The HS512 token fails on its signature, not its algorithm, because the signature is checked
    // as HMAC-SHA256 before the header is looked at.
    EXPECT_EQ(verdict(b.call("jwt_verify", {str(tokens[3]), str("k2")}).value), "invalid signature");
}
