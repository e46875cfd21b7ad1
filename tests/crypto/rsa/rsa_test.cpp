/*
 * Tests the big-number arithmetic under RSA, the DER key readers, signing and verification, and
 * the raw private and public operations. Most tests load a key file through load_private() and
 * take the public half from it; small malformed keys are put together with tlv() and der_pub().
 * The last three run JSON vector files and count the valid cases, so that a file without any
 * fails. Where a refusal matters, the exact error message or kind is compared.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/aes/pk_test_util.h"
#include "crypto/bignum.h"
#include "crypto/der.h"
#include "crypto/rsa.h"

using namespace ovex::crypto;
using pktest::Bytes;
using pktest::hex;
using pktest::to_hex;

namespace {

RsaPrivateKey load_private(const std::string& name) {
    auto k = parse_rsa_private_key(pktest::read_bytes(pktest::data_path(name)));
    // EXPECT, because ASSERT can't be used in a function that returns a value. On failure the
    // caller goes on with an empty key.
    EXPECT_TRUE(k.ok) << name << ": " << k.error.message;
    return k.ok ? *k : RsaPrivateKey{};
}
RsaPublicKey public_of(const RsaPrivateKey& k) { return RsaPublicKey{k.n, k.e}; }
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// DER element with a short, 0x81 or 0x82 length.
Bytes tlv(std::uint8_t tag, const Bytes& content) {
    Bytes out;
    out.push_back(tag);
    const std::size_t n = content.size();
    // The length takes one, two or three bytes: 64 is 40, 200 is 81 c8 and 300 is 82 01 2c. The
    // low byte is common to the three forms and is written after the branches. Content must stay
    // below 65536 bytes.
    if (n >= 256) {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(n >> 8));
    } else if (n >= 128) {
        out.push_back(0x81);
    }
    out.push_back(static_cast<std::uint8_t>(n));
    for (std::uint8_t b : content) out.push_back(b);
    return out;
}
// A sequence of the modulus and the exponent 3. n goes in exactly as given, with no zero byte
// added before a set top bit, which lets the tests choose its padding themselves.
Bytes der_pub(const Bytes& n) {
    Bytes body = tlv(0x02, n);
    for (std::uint8_t b : hex("020103")) body.push_back(b);
    return tlv(0x30, body);
}

}  // namespace

TEST(BigUint, BytesCompareAndShift) {
    // Zero is one zero limb, not an empty list, and leading zero bytes add no limbs.
    EXPECT_EQ(BigUint::from_bytes(Bytes{}).limbs, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(BigUint::from_bytes(hex("0000")).limbs, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(BigUint::from_bytes(hex("000001")).limbs, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(BigUint::from_bytes(hex("010203040506070809")).limbs.size(), 2u);
    EXPECT_EQ(BigUint::from_u64(0).to_bytes(3), hex("000000"));
    // to_bytes() returns exactly the width asked for: it pads in front, and when the number is
    // wider it keeps the low bytes.
    EXPECT_EQ(BigUint::from_u64(0x0102).to_bytes(1), hex("02"));
    EXPECT_TRUE(BigUint::from_u64(0x0102).to_bytes(0).empty());
    BigUint five_padded;
    // An untrimmed number: compare() has to look past the high zero limb.
    five_padded.limbs = {5, 0};
    EXPECT_EQ(BigUint::compare(BigUint::from_u64(5), five_padded), 0);
    BigUint top = BigUint::from_u64(0x8000000000000000ull);
    // The bit shifted out of the top limb must open a new one: 2^63 doubled is 2^64, limbs {0, 1}.
    top.shl1();
    EXPECT_EQ(top.limbs, (std::vector<std::uint64_t>{0, 1}));
}

TEST(BigUint, ModAndPower) {
    const BigUint m = BigUint::from_u64(1000);
    EXPECT_EQ(big_mod(BigUint::from_u64(999), m).limbs[0], 999u);
    EXPECT_TRUE(big_mod(m, m).is_zero());
    // 2^10 is 1024, which leaves 24. The modulus is even, so Montgomery reduction can't be used
    // directly here.
    EXPECT_EQ(big_pow_mod(BigUint::from_u64(2), BigUint::from_u64(10), m).limbs[0], 24u);
    const BigUint x = BigUint::from_bytes(hex("123456789abcdef0123456789abcdef0"));
    // An odd modulus, an even one, and one of 136 bits, which is larger than the 128-bit x, so
    // reduction must leave x as it is.
    for (const BigUint& mod : {BigUint::from_u64(1001), BigUint::from_u64(1000),
                               BigUint::from_bytes(hex("f123456789abcdef0123456789abcdef01"))}) {
        EXPECT_EQ(big_pow_mod(x, BigUint::from_u64(0), mod).limbs, (std::vector<std::uint64_t>{1}));
        EXPECT_EQ(big_pow_mod(x, BigUint::from_u64(1), mod).limbs, big_mod(x, mod).limbs);
        EXPECT_EQ(big_mod_ct(x, mod).limbs, big_mod(x, mod).limbs);
    }
    // The windowed odd-modulus path agrees with plain square-and-multiply.
    const BigUint odd = BigUint::from_bytes(hex("c7f1a3b5d9e2f40611223344556677889900aabbccddeeff13"));
    const BigUint e = BigUint::from_bytes(hex("0badc0ffee12345678"));
    BigUint r = BigUint::from_u64(1);
    // From the top bit down: square, then multiply where the bit is set. For binary 101, r becomes
    // x, x^2, then x^5. The i-- > 0 form lets an unsigned index reach bit 0 and stop. e has 68
    // bits, so the loop crosses a limb boundary.
    for (std::size_t i = e.bit_length(); i-- > 0;) {
        r = big_mod(big_mul(r, r), odd);
        if (e.bit(i)) r = big_mod(big_mul(r, x), odd);
    }
    EXPECT_EQ(big_pow_mod(x, e, odd).limbs, r.limbs);
    EXPECT_EQ(big_pow_mod_public(x, e, odd).limbs, r.limbs);
    EXPECT_EQ(big_pow_mod_public(x, BigUint::from_u64(0), odd).limbs, (std::vector<std::uint64_t>{1}));
    // With an even modulus the public variant must still agree with the general one.
    EXPECT_EQ(big_pow_mod_public(x, e, BigUint::from_u64(1000)).limbs, big_pow_mod(x, e, BigUint::from_u64(1000)).limbs);
    BigUint inv;
    ASSERT_TRUE(big_inverse_mod(x, odd, inv));
    // An inverse is proved by its product: x times inv leaves 1.
    EXPECT_EQ(big_mul_mod(big_mod(x, odd), inv, odd).limbs, (std::vector<std::uint64_t>{1}));
}

TEST(RsaKeys, ReadersAndSizes) {
    const RsaPrivateKey a = load_private("rsa2048.der");
    const RsaPrivateKey b = load_private("rsa2048.pk8.der");
    // The same key in two containers, PKCS#1 and PKCS#8, must give the same numbers.
    EXPECT_EQ(a.n, b.n);
    EXPECT_EQ(a.d, b.d);
    EXPECT_EQ(a.qInv, b.qInv);
    EXPECT_EQ(a.n.size(), 256u);
    EXPECT_FALSE(a.p.empty());
    auto pub = parse_rsa_public_key(pktest::read_bytes(pktest::data_path("rsa2048.pub.der")));
    ASSERT_TRUE(pub.ok);
    EXPECT_EQ(pub->n, a.n);
    EXPECT_EQ(pub->modulus_bits(), 2048u);

    // 63 significant bytes are refused, even padded with leading zero bytes.
    Bytes n63(63, 0xc5), n63z = n63;
    // 66 bytes long but still 63 significant ones, so a reader that measured the raw length would
    // let it through.
    n63z.insert(n63z.begin(), 3, 0x00);
    for (const Bytes& n : {n63, n63z}) {
        auto k = parse_rsa_public_key(der_pub(n));
        ASSERT_FALSE(k.ok);
        EXPECT_EQ(k.error.message, "the RSA key is too small to be one");
    }
    // One byte more is accepted, which puts the lower limit at 64 bytes, or 512 bits.
    EXPECT_TRUE(parse_rsa_public_key(der_pub(Bytes(64, 0xc5))).ok);

    struct Case {
        const char* what;
        Bytes der;
        // Null where the input is tried on the private reader only.
        const char* pub_msg;
        const char* priv_msg;
    } cases[] = {
        {"empty", {}, "not an RSAPublicKey sequence", "not a private key sequence"},
        {"one integer", hex("3003020105"), "an RSA key without a modulus and an exponent",
         "incomplete RSAPrivateKey elements"},
        {"no version", hex("30030401ff"), "an RSA key without a modulus and an exponent",
         "missing version in sequence"},
        {"PKCS#8 without octets", hex("3012020100300d06092a864886f70d0101010500"), nullptr,
         "PKCS#8 missing private key octet string"},
    };
    for (const auto& c : cases) {
        if (c.pub_msg) {
            auto k = parse_rsa_public_key(c.der);
            ASSERT_FALSE(k.ok) << c.what;
            EXPECT_EQ(k.error.message, c.pub_msg) << c.what;
        }
        auto k = parse_rsa_private_key(c.der);
        ASSERT_FALSE(k.ok) << c.what;
        // The messages show how far the reader got: with a single integer it has passed the
        // version and misses the elements after it.
        EXPECT_EQ(k.error.message, c.priv_msg) << c.what;
    }
}

TEST(RsaKeys, OversizedModulusIsRefused) {
    // One byte above the limit, so an off-by-one in the check would show.
    Bytes n(kRsaMaxModulusBytes + 1, 0xc5);
    const Bytes der = der_pub(n);
    auto k = parse_rsa_public_key(der);
    ASSERT_FALSE(k.ok);
    EXPECT_EQ(k.error.kind, ovex::error_kind::unsupported);
    // The same limit holds for a key filled in by hand, which has not gone through the reader.
    EXPECT_FALSE((RsaPublicKey{n, {3}}.usable()));
}

TEST(RsaSign, Pkcs1RoundTripAndTampering) {
    const RsaPrivateKey key = load_private("rsa2048.der");
    const RsaPublicKey pub = public_of(key);
    auto sig = rsa_pkcs1_sign(key, kSha256, text("abc"));
    ASSERT_TRUE(sig.ok) << sig.error.message;
    EXPECT_EQ(sig->size(), 256u);
    EXPECT_TRUE(rsa_pkcs1_verify(pub, kSha256, text("abc"), *sig));
    EXPECT_FALSE(rsa_pkcs1_verify(pub, kSha384, text("abc"), *sig));
    EXPECT_FALSE(rsa_pkcs1_verify(pub, kSha256, text("abd"), *sig));
    // 97 is 12 * 8 + 1, so each step moves on twelve bytes and one bit: byte 0 bit 0, byte 12 bit
    // 1, byte 24 bit 2. That makes 22 flipped bits spread over the signature.
    for (std::size_t bit = 0; bit < 8 * sig->size(); bit += 97) {
        Bytes bad = *sig;
        bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(rsa_pkcs1_verify(pub, kSha256, text("abc"), bad)) << bit;
    }
    // Signatures are deterministic: blinding and the primes change nothing.
    RsaPrivateKey bare = key;
    // Without the primes and their derived values, signing has to work from n, e and d alone.
    bare.p.clear();
    bare.q.clear();
    bare.dP.clear();
    bare.dQ.clear();
    bare.qInv.clear();
    auto again = rsa_pkcs1_sign(bare, kSha256, text("abc"));
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(*again, *sig);
    // A key whose prime parts do not match still signs correctly.
    RsaPrivateKey broken = key;
    // One flipped bit in dP makes the half computed modulo p wrong; the result must nevertheless
    // equal the good signature, not merely be refused.
    broken.dP[5] ^= 1;
    auto fixed = rsa_pkcs1_sign(broken, kSha256, text("abc"));
    ASSERT_TRUE(fixed.ok);
    EXPECT_EQ(*fixed, *sig);

    // A signature must have the width of the modulus; this one has 255 bytes instead of 256.
    Bytes shorter(sig->begin() + 1, sig->end());
    EXPECT_FALSE(rsa_pkcs1_verify(pub, kSha256, text("abc"), shorter));
    EXPECT_FALSE(rsa_pkcs1_verify(pub, kSha256, text("abc"), pub.n));  // not below n
}

TEST(RsaSign, SmallModulusLimits) {
    const RsaPrivateKey key = load_private("rsa512.der");
    ASSERT_EQ(key.n.size(), 64u);
    // Just fits: the SHA-256 DigestInfo is 19 + 32 = 51 bytes and the padding needs 11 more, 62 of
    // the 64.
    auto ok = rsa_pkcs1_sign(key, kSha256, text("m"));
    ASSERT_TRUE(ok.ok);
    EXPECT_TRUE(rsa_pkcs1_verify(public_of(key), kSha256, text("m"), *ok));
    // SHA-512 needs 19 + 64 + 11 = 94 bytes, more than the 64 there are.
    auto big = rsa_pkcs1_sign(key, kSha512, text("m"));
    ASSERT_FALSE(big.ok);
    EXPECT_EQ(big.error.message, "RSA modulus too short for PKCS#1 v1.5 digest");
    // PSS needs the digest, a salt of equal length and two more bytes: 32 + 32 + 2 = 66.
    auto pss = rsa_pss_sign(key, kSha256, text("m"), {});
    ASSERT_FALSE(pss.ok);
    EXPECT_EQ(pss.error.message, "modulus too small for PSS with this digest");

    auto width = rsasp1(key, Bytes(63, 1));
    ASSERT_FALSE(width.ok);
    EXPECT_EQ(width.error.message, "the padded input is not the width of the modulus");
    // The input must be below n, so n itself is the smallest value of the right width that is
    // refused.
    auto range = rsasp1(key, key.n);
    ASSERT_FALSE(range.ok);
    EXPECT_EQ(range.error.message, "message representative out of range");
    auto unusable = rsasp1(RsaPrivateKey{}, Bytes(64, 0));
    ASSERT_FALSE(unusable.ok);
    EXPECT_EQ(unusable.error.message, "no usable RSA private key");
}

TEST(RsaSign, PssSaltsAndOddModulusLengths) {
    // The encoded message is sized for one bit less than the modulus. For 2047 and 2048 bits it
    // fills the 256 bytes of the signature; for 2049 bits the signature has 257 bytes and the
    // encoding 256.
    for (const char* name : {"rsa2047.der", "rsa2048.der", "rsa2049.der"}) {
        SCOPED_TRACE(name);
        const RsaPrivateKey key = load_private(name);
        const RsaPublicKey pub = public_of(key);
        auto a = rsa_pss_sign(key, kSha256, text("msg"), {});
        auto b = rsa_pss_sign(key, kSha256, text("msg"), {});
        ASSERT_TRUE(a.ok && b.ok) << a.error.message;
        // With no salt given, the salt is derived and not random, so signing twice gives the same
        // bytes.
        EXPECT_EQ(*a, *b);
        EXPECT_TRUE(rsa_pss_verify(pub, kSha256, text("msg"), *a));
        // 32 bytes, the SHA-256 digest length, is the salt length that gets used as given.
        const Bytes salt(32, 0x5a);
        auto c = rsa_pss_sign(key, kSha256, text("msg"), salt);
        ASSERT_TRUE(c.ok);
        EXPECT_NE(*c, *a);
        EXPECT_TRUE(rsa_pss_verify(pub, kSha256, text("msg"), *c));
        auto d = rsa_pss_sign(key, kSha256, text("msg"), Bytes(31, 0x5a));  // wrong length: derived salt
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(*d, *a);
        EXPECT_FALSE(rsa_pss_verify(pub, kSha256, text("msh"), *a));
        EXPECT_FALSE(rsa_pss_verify(pub, kSha384, text("msg"), *a));
        Bytes bad = *a;
        bad[100] ^= 0x10;
        EXPECT_FALSE(rsa_pss_verify(pub, kSha256, text("msg"), bad));
        // The public operation undoes the signature and exposes the encoded message.
        auto em = rsavp1(pub, *a);
        ASSERT_TRUE(em.ok);
        if (std::string(name) == "rsa2049.der") {
            EXPECT_EQ((*em)[0], 0);  // emLen = k - 1
        }
        // The fixed last byte of a PSS encoding.
        EXPECT_EQ(em->back(), 0xbc);
    }
}

TEST(RsaSign, Mgf1Lengths) {
    EXPECT_TRUE(mgf1(kSha256, text("seed"), 0).empty());
    // One byte more than a SHA-256 digest, so a second block is needed and cut to its first byte.
    const Bytes m = mgf1(kSha256, text("seed"), 33);
    ASSERT_EQ(m.size(), 33u);
    // Each block is the hash of the seed followed by a 4-byte big-endian counter that starts at 0.
    const Bytes first = digest_by_id(kSha256, Bytes{'s', 'e', 'e', 'd', 0, 0, 0, 0});
    const Bytes second = digest_by_id(kSha256, Bytes{'s', 'e', 'e', 'd', 0, 0, 0, 1});
    EXPECT_EQ(Bytes(m.begin(), m.begin() + 32), first);
    EXPECT_EQ(m[32], second[0]);
}

TEST(RsaWycheproof, Pkcs1SignatureVerification) {
    const auto doc = pktest::load_json("rsa_signature_2048_sha256_test.json");
    int valid = 0;
    for (const auto& g : doc["testGroups"].arr) {
        auto pub = parse_rsa_public_key(hex(g["publicKeyAsn"].str));
        ASSERT_TRUE(pub.ok);
        for (const auto& t : g["tests"].arr) {
            const bool ok = rsa_pkcs1_verify(*pub, kSha256, hex(t["msg"].str), hex(t["sig"].str));
            const int id = t["tcId"].as_int();
            if (t["result"].str == "valid") {
                EXPECT_TRUE(ok) << id;
                ++valid;
            } else if (t["result"].str == "invalid") {
                EXPECT_FALSE(ok) << id;
            }
        }
    }
    // If the vector file yielded no groups, the loops above would pass without checking anything.
    EXPECT_GT(valid, 0);
}

TEST(RsaWycheproof, PssSha256Mgf1Salt32) {
    const auto doc = pktest::load_json("rsa_pss_2048_sha256_mgf1_32_test.json");
    int valid = 0;
    for (const auto& g : doc["testGroups"].arr) {
        // rsa_pss_verify() takes no salt length, so vectors with another one would not suit it.
        ASSERT_EQ(g["sLen"].as_int(), 32);  // the salt length is always the digest length here
        auto pub = parse_rsa_public_key(hex(g["publicKeyAsn"].str));
        ASSERT_TRUE(pub.ok);
        for (const auto& t : g["tests"].arr) {
            const bool ok = rsa_pss_verify(*pub, kSha256, hex(t["msg"].str), hex(t["sig"].str));
            const int id = t["tcId"].as_int();
            if (t["result"].str == "valid") {
                EXPECT_TRUE(ok) << id;
                ++valid;
            } else if (t["result"].str == "invalid") {
                EXPECT_FALSE(ok) << id;
            }
        }
    }
    EXPECT_GT(valid, 0);
}

TEST(RsaWycheproof, Pkcs1DecryptionVectorsThroughThePrivatePrimitive) {
    // Deviation: there is no RSA decryption scheme here. The vectors still
    // exercise the PKCS#8 reader and the private-key primitive (RSADP is
    // RSASP1); the test checks the type-2 padding itself.
    const auto doc = pktest::load_json("rsa_pkcs1_2048_test.json");
    int valid = 0;
    for (const auto& g : doc["testGroups"].arr) {
        auto key = parse_rsa_private_key(hex(g["privateKeyPkcs8"].str));
        ASSERT_TRUE(key.ok) << key.error.message;
        for (const auto& t : g["tests"].arr) {
            const int id = t["tcId"].as_int();
            auto em = rsasp1(*key, hex(t["ct"].str));
            // The size and the first two bytes, 00 02, are looked at only if the operation
            // succeeded, since em has no value otherwise.
            bool ok = em.ok && em->size() > 11 && (*em)[0] == 0 && (*em)[1] == 2;
            std::size_t sep = 0;
            if (ok) {
                for (std::size_t i = 2; i < em->size(); ++i)
                    if ((*em)[i] == 0) {
                        sep = i;
                        break;
                    }
                // The zero byte may come at index 10 at the earliest, which leaves indexes 2 to 9
                // for the required eight non-zero padding bytes. Without a zero byte sep stays 0
                // and fails as well.
                ok = sep >= 10;
            }
            if (t["result"].str == "valid") {
                // ASSERT, because the next line reads em and sep, which mean something only when
                // ok holds.
                ASSERT_TRUE(ok) << id;
                // The message starts after the separator; if the separator is the last byte, the
                // length is 0 and the text is empty.
                EXPECT_EQ(to_hex(em->data() + sep + 1, em->size() - sep - 1), t["msg"].str) << id;
                ++valid;
            } else {
                // Unlike in the two tests above, any result other than "valid" must be refused
                // here.
                EXPECT_FALSE(ok) << id;
            }
        }
    }
    EXPECT_GT(valid, 0);
}
