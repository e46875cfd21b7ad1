// Differential runs against python3's hashlib, hmac, base64 and the bcrypt
// module on pseudo-random inputs, at every length around the block sizes
// and a few large ones. Skipped where the oracle cannot run.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "crypto/bcrypt.h"
#include "crypto/hmac.h"
#include "crypto/keccak.h"
#include "crypto/md5.h"
#include "crypto/pbkdf2.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "support/oracle.h"
#include "util.h"

using namespace ovex::crypto;
using hash_test::Bytes;
using hash_test::tohex;

namespace {

// Both the module probe in REQUIRE_PYTHON and the oracle run use this path, so the interpreter
// that was probed is the one that answers.
const std::string kPython = "/usr/bin/python3";

std::string oracle_cmd() { return kPython + " " + std::string(VELTH_TEST_DATA) + "/crypto/hash/oracle.py"; }

// An empty input would leave a gap between the spaces of a request; "-" fills it and cannot be
// mistaken for hex.
std::string arg(const Bytes& b) { return b.empty() ? "-" : tohex(b); }

// The generator is passed by reference and advances once per byte. Each test seeds its own with a
// constant, so its inputs are the same on every run.
Bytes random_bytes(std::mt19937_64& rng, std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = std::uint8_t(rng());
    return b;
}

// Sends the requests to the oracle in one run; one answer per request.
std::vector<std::string> ask(const std::vector<std::string>& requests) {
    std::string input;
    for (const auto& r : requests) input += r + "\n";
    auto out = velth_test::run_oracle(oracle_cmd(), input);
    std::vector<std::string> lines;
    // A run without output gives an empty list. Callers must therefore compare the count of
    // answers with the count of requests before they index into the list.
    if (!out) return lines;
    std::size_t at = 0;
    // Splits on newlines but keeps empty lines, since an empty answer, such as the base64 of no
    // bytes, must hold its place in the numbering. A final newline adds no extra entry, and a last
    // line without one still counts: "ab\n\ncd" gives "ab", "" and "cd".
    while (at < out->size()) {
        std::size_t nl = out->find('\n', at);
        if (nl == std::string::npos) nl = out->size();
        lines.push_back(out->substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

std::vector<std::size_t> lengths() {
    std::vector<std::size_t> v;
    for (std::size_t i = 0; i <= 300; ++i) v.push_back(i);
    // The largest length has to stay last: the digest test takes its big input from the back of
    // the list. It is 1048589 bytes, 13 past a power of two, so it ends inside a block.
    for (std::size_t n : {511u, 512u, 1000u, 4096u, 65543u, (1u << 20) + 13}) v.push_back(n);
    return v;
}

// The argument must be a string literal, because it is joined to its neighbours by the
// preprocessor.
#define REQUIRE_PYTHON(modules) \
    VELTH_REQUIRE_ORACLE(kPython + " -c 'import " modules "'")

}  // namespace

TEST(HashOracle, DigestsAtEveryLengthAroundTheBlocks) {
    REQUIRE_PYTHON("hashlib");
    std::mt19937_64 rng(101);
    std::vector<Bytes> inputs;
    std::vector<std::string> req;
    for (std::size_t n : lengths()) {
        inputs.push_back(random_bytes(rng, n));
        // Five requests per input; the checks below consume the answers in exactly this order
        // through k++, so a digest added or moved here must be changed there too.
        for (const char* op : {"sha1", "sha256", "sha384", "sha512", "md5"})
            req.push_back(std::string(op) + " " + arg(inputs.back()));
    }
    auto got = ask(req);
    ASSERT_EQ(got.size(), req.size());
    std::size_t k = 0;
    for (const auto& in : inputs) {
        SCOPED_TRACE(std::to_string(in.size()) + " bytes");
        EXPECT_EQ(tohex(sha1(in)), got[k++]);
        EXPECT_EQ(tohex(sha256(in)), got[k++]);
        EXPECT_EQ(tohex(sha384(in)), got[k++]);
        EXPECT_EQ(tohex(sha512(in)), got[k++]);
        EXPECT_EQ(tohex(md5(in)), got[k++]);
    }
    // The incremental contexts over random splits of the large input.
    const Bytes& big = inputs.back();
    // Pieces of 0 to 299 bytes include empty updates, pieces shorter than a block and pieces
    // spanning several, so the buffering inside the contexts is met at many fill levels.
    for (int round = 0; round < 4; ++round) {
        Sha256 a;
        Sha512 b{};
        Sha1 c;
        a.init();
        b.init();
        c.init();
        for (std::size_t at = 0; at < big.size();) {
            std::size_t n = std::min<std::size_t>(big.size() - at, rng() % 300);
            a.update(big.data() + at, n);
            b.update(big.data() + at, n);
            c.update(big.data() + at, n);
            at += n;
        }
        std::uint8_t da[32], db[64], dc[20];
        a.final(da);
        b.final(db);
        c.final(dc);
        // The last five answers belong to the big input: sha1 at size - 5, sha256 at - 4, sha384
        // at - 3, sha512 at - 2 and md5 at - 1.
        EXPECT_EQ(tohex(da), got[got.size() - 4]);
        EXPECT_EQ(tohex(db), got[got.size() - 2]);
        EXPECT_EQ(tohex(dc), got[got.size() - 5]);
    }
}

TEST(HashOracle, Keccak256AtEveryLengthAroundTheRate) {
    // hashlib offers SHA3-256, whose padding differs from Keccak-256, so this test needs another
    // module.
    REQUIRE_PYTHON("Cryptodome.Hash.keccak");
    std::mt19937_64 rng(102);
    std::vector<Bytes> inputs;
    std::vector<std::string> req;
    for (std::size_t n : lengths()) {
        inputs.push_back(random_bytes(rng, n));
        req.push_back("keccak256 " + arg(inputs.back()));
    }
    auto got = ask(req);
    ASSERT_EQ(got.size(), req.size());
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(tohex(keccak256(inputs[i])), got[i]) << inputs[i].size() << " bytes";
}

TEST(HmacOracle, RandomKeysAndMessages) {
    REQUIRE_PYTHON("hmac");
    std::mt19937_64 rng(103);
    std::vector<std::pair<Bytes, Bytes>> inputs;
    std::vector<std::string> req;
    // 7 and 201 share no factor, so n from 0 to 200 gives each key length once; n = 124 gives 868
    // % 201 = 64, exactly one block. The larger messages get keys just over a block: 511 gives 65,
    // 512 gives 66.
    for (std::size_t n : lengths()) {
        // Key lengths sweep 0..200 with the message lengths, crossing the 64-byte block.
        Bytes key = random_bytes(rng, n <= 300 ? (n * 7) % 201 : 64 + n % 3);
        inputs.emplace_back(key, random_bytes(rng, n));
        req.push_back("hmac " + arg(inputs.back().first) + " " + arg(inputs.back().second));
    }
    auto got = ask(req);
    ASSERT_EQ(got.size(), req.size());
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(tohex(hmac_sha256(inputs[i].first, inputs[i].second)), got[i])
            << "key " << inputs[i].first.size() << ", message " << inputs[i].second.size();
}

TEST(Pbkdf2Oracle, RandomPasswordsSaltsAndLengths) {
    REQUIRE_PYTHON("hashlib");
    std::mt19937_64 rng(104);
    struct In {
        Bytes pw, salt;
        std::uint32_t it;
        std::size_t len;
    };
    std::vector<In> inputs;
    std::vector<std::string> req;
    for (int i = 0; i < 120; ++i) {
        // Braces evaluate their items from left to right, so the draws from rng happen in a fixed
        // order; with a parenthesised call the order would be up to the compiler. Passwords of 0
        // to 139 bytes fall on both sides of HMAC's 64-byte block, and outputs of 1 to 130 bytes
        // need up to five 32-byte blocks.
        In in{random_bytes(rng, rng() % 140), random_bytes(rng, rng() % 80), std::uint32_t(1 + rng() % 40),
              std::size_t(1 + rng() % 130)};
        inputs.push_back(in);
        req.push_back("pbkdf2 " + arg(in.pw) + " " + arg(in.salt) + " " + std::to_string(in.it) + " " +
                      std::to_string(in.len));
    }
    // The settings store's figure: 60000 iterations, 32 bytes.
    inputs.push_back({random_bytes(rng, 12), random_bytes(rng, 32), 60000, 32});
    // The count and length are written out here and must match the entry pushed just above.
    req.push_back("pbkdf2 " + arg(inputs.back().pw) + " " + arg(inputs.back().salt) + " 60000 32");
    auto got = ask(req);
    ASSERT_EQ(got.size(), req.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Bytes out(inputs[i].len);
        pbkdf2_sha256(inputs[i].pw, inputs[i].salt, inputs[i].it, out.data(), out.size());
        EXPECT_EQ(tohex(out), got[i]) << req[i];
    }
}

TEST(Base64Oracle, EncodingsAndWrappedText) {
    REQUIRE_PYTHON("base64");
    std::mt19937_64 rng(105);
    std::vector<Bytes> inputs;
    std::vector<std::string> req;
    for (std::size_t n : lengths()) {
        // Leaves out only the input of about a megabyte; 65543 bytes is the longest one tested
        // here.
        if (n > 70000) continue;
        inputs.push_back(random_bytes(rng, n));
        req.push_back("b64 " + arg(inputs.back()));
        req.push_back("b64url " + arg(inputs.back()));
        // The answer to this request comes back as hex, undone by unhex below, because wrapped
        // text contains newlines and an answer is one line.
        req.push_back("b64lines " + arg(inputs.back()));
    }
    auto got = ask(req);
    ASSERT_EQ(got.size(), req.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Bytes& in = inputs[i];
        SCOPED_TRACE(std::to_string(in.size()) + " bytes");
        EXPECT_EQ(base64_encode(in), got[3 * i]);
        EXPECT_EQ(base64url_encode(in), got[3 * i + 1]);
        // Decodes the oracle's text rather than our own, so matching mistakes in our encoder and
        // decoder cannot cancel out.
        auto plain = base64_decode(got[3 * i]);
        ASSERT_TRUE(plain.ok);
        EXPECT_EQ(plain.value(), in);
        bool ok = false;
        std::string u = base64url_decode(got[3 * i + 1], ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(Bytes(u.begin(), u.end()), in);
        // Text wrapped in 76-character lines decodes to the same bytes.
        Bytes lines = hash_test::unhex(got[3 * i + 2]);
        auto wrapped = base64_decode(std::string(lines.begin(), lines.end()));
        ASSERT_TRUE(wrapped.ok);
        EXPECT_EQ(wrapped.value(), in);
    }
}

TEST(BcryptOracle, HashesVerifyBothWays) {
    REQUIRE_PYTHON("bcrypt");
    std::mt19937_64 rng(106);
    std::vector<std::string> ours, passwords;
    std::vector<std::string> req;
    for (int i = 0; i < 24; ++i) {
        // The other side refuses zero bytes in passwords; lengths cross 72.
        std::string pw;
        // The first twenty lengths run 0, 4, ... 76; the last four are 72, 73, 74 and 75, around
        // the point where bcrypt stops reading.
        std::size_t len = i < 20 ? std::size_t(i * 4) : 72 + std::size_t(i - 20);
        // The remainder is 0 to 254, so the byte is 1 to 255.
        for (std::size_t k = 0; k < len; ++k) pw.push_back(char(1 + rng() % 255));
        std::uint8_t salt[16];
        for (auto& b : salt) b = std::uint8_t(rng());
        char out[61];
        // Costs cycle through 4, 5 and 6 to keep the run short.
        ASSERT_TRUE(bcrypt_hash(pw.data(), pw.size(), salt, 4 + unsigned(i % 3), out));
        passwords.push_back(pw);
        ours.push_back(out);
        Bytes pwb(pw.begin(), pw.end());
        // Two requests per password, so its answers stand at 2 * i and 2 * i + 1. The second sends
        // the first 29 characters of our text: seven of prefix and cost, 22 of salt.
        req.push_back("bcrypt_check " + arg(pwb) + " " + tohex(hash_test::bytes(out)));
        // ... and the other way: its hash of the same password and salt text.
        req.push_back("bcrypt_hash " + arg(pwb) + " " + tohex(hash_test::bytes(std::string(out, 29))));
    }
    auto got = ask(req);
    ASSERT_EQ(got.size(), req.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(got[2 * i], "1") << ours[i];
        // With the same salt and cost the texts must agree in full, not merely verify.
        EXPECT_EQ(got[2 * i + 1], ours[i]);
        EXPECT_TRUE(bcrypt_verify(passwords[i].data(), passwords[i].size(), got[2 * i + 1].c_str()));
    }
}

TEST(BcryptOracle, PbkdfAgreesWithKdf) {
    REQUIRE_PYTHON("bcrypt");
    std::mt19937_64 rng(107);
    struct In {
        Bytes pw, salt;
        std::size_t len;
        unsigned rounds;
    };
    std::vector<In> inputs;
    std::vector<std::string> req;
    // The lengths surround multiples of the 32-byte block, where the stride changes: 32 needs one
    // block, 33 two, 65 three. With 26 inputs each of the 13 is used twice.
    const std::size_t lens[] = {1, 2, 16, 31, 32, 33, 48, 63, 64, 65, 100, 255, 512};
    for (std::size_t i = 0; i < 26; ++i) {
        // Each draw has 1 added because bcrypt_pbkdf refuses an empty password, an empty salt and
        // zero rounds.
        In in{random_bytes(rng, 1 + rng() % 90), random_bytes(rng, 1 + rng() % 70), lens[i % 13],
              unsigned(1 + rng() % 6)};
        inputs.push_back(in);
        req.push_back("bcrypt_kdf " + arg(in.pw) + " " + arg(in.salt) + " " + std::to_string(in.len) + " " +
                      std::to_string(in.rounds));
    }
    auto got = ask(req);
    ASSERT_EQ(got.size(), req.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Bytes out(inputs[i].len);
        ASSERT_EQ(bcrypt_pbkdf(inputs[i].pw.data(), inputs[i].pw.size(), inputs[i].salt.data(),
                               inputs[i].salt.size(), out.data(), out.size(), inputs[i].rounds),
                  0);
        EXPECT_EQ(tohex(out), got[i]) << req[i];
    }
}
