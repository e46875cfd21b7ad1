/*
 * Performs raw RSA on big-endian byte strings and builds PKCS#1 v1.5 and PSS signatures on top of
 * it. Signing encodes the digest to the width of the modulus and passes it to rsasp1, which checks
 * the range and hands it to private_power. Verifying goes through rsavp1 first, then checks the
 * recovered encoding. The parsers strip leading zeros from the key's integers, because the size of
 * n is used throughout as the width k of inputs and outputs. The one state kept between calls is a
 * blinding pair per thread, reused while the same modulus signs.
 */
#include "crypto/rsa.h"

#include "crypto/bignum.h"
#include "crypto/der.h"
#include "hal/platform_host.h"
#include "hal/thread_exit.h"

namespace ovex::crypto {

using Bytes = std::vector<std::uint8_t>;
namespace {

using Span = std::span<const std::uint8_t>;

// Drops leading zeros, such as the sign byte DER puts before an integer whose top bit is set, but
// keeps the last byte: 00 00 becomes 00. Only empty input gives an empty result, so the empty()
// tests on key fields catch missing integers, not zero ones.
Bytes strip(Span v) {
    std::size_t i = 0;
    while (i + 1 < v.size() && v[i] == 0) ++i;
    return Bytes(v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
}

// Significant bytes of a big-endian value.
std::size_t significant(const Bytes& v) {
    std::size_t i = 0;
    while (i < v.size() && v[i] == 0) ++i;
    return v.size() - i;
}

// Counts significant bytes rather than the size of n, so a short modulus padded with leading zeros
// does not pass the minimum.
bool modulus_size_ok(const Bytes& n) {
    const std::size_t s = significant(n);
    return s >= kRsaMinModulusBytes && s <= kRsaMaxModulusBytes;
}

const std::uint8_t kPrefix256[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                   0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
const std::uint8_t kPrefix384[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                   0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
const std::uint8_t kPrefix512[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                   0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

// Every id other than kSha256 and kSha384 gets kPrefix512, so a further digest would need its own
// case here.
Span digest_info_prefix(DigestId id) {
    if (id == kSha256) return kPrefix256;
    if (id == kSha384) return kPrefix384;
    return kPrefix512;
}

Bytes concat(std::initializer_list<Span> parts) {
    Bytes out;
    for (Span p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// EMSA-PKCS1-v1_5 of a digest into k bytes.
Bytes pkcs1_encode(DigestId id, const Bytes& h, std::size_t k) {
    const Span prefix = digest_info_prefix(id);
    const std::size_t tlen = prefix.size() + h.size();
    // Filling with 0xff first leaves the padding in place once the other fields are written over
    // it. With k = 256 and a 32-byte digest, tlen is 19 + 32 = 51: the zero separator lands at 204
    // and bytes 2 to 203 stay 0xff. Callers must ensure k >= h.size() + 30 (3 fixed bytes, 8 of
    // padding, 19 of prefix), or k - tlen - 1 could wrap.
    Bytes em(k, 0xff);
    em[0] = 0x00;
    em[1] = 0x01;
    em[k - tlen - 1] = 0x00;
    std::copy(prefix.begin(), prefix.end(), em.begin() + static_cast<std::ptrdiff_t>(k - tlen));
    std::copy(h.begin(), h.end(), em.begin() + static_cast<std::ptrdiff_t>(k - h.size()));
    return em;
}

std::size_t bit_length(const Bytes& n) {
    std::size_t i = 0;
    while (i < n.size() && n[i] == 0) ++i;
    // An all-zero value has to leave here: n[i] would be past the end, and __builtin_clz is
    // undefined for 0. Otherwise 01 00 gives 8 * 1 + (32 - 31) = 9 bits.
    if (i == n.size()) return 0;
    return 8 * (n.size() - i - 1) + static_cast<std::size_t>(32 - __builtin_clz(n[i]));
}

// A random value in [2, n-1] with an inverse mod n.
bool blinding_pair(const BigUint& n, std::size_t bytes, BigUint& r, BigUint& rinv) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Eight bytes more than the modulus make the bias from reducing mod n negligible, about
        // one part in 2^64.
        Bytes buf(bytes + 8);
        hal::platform_host().random_bytes(hal::MutableByteSpan(buf));
        r = big_mod(BigUint::from_bytes(buf), n);
        // Fewer than two bits means 0, which has no inverse, or 1, which would blind nothing.
        if (r.bit_length() < 2) continue;
        if (big_inverse_mod(r, n, rinv)) return true;
    }
    return false;
}

// Per thread, the last key's blinding pair (r^e, r^-1). Each use squares
// both, which keeps them a matching pair for a fresh-looking r; a new random
// r is drawn every kBlindingUses uses and for every other modulus.
struct BlindingCache {
    Bytes n;
    BigUint factor;   // r^e mod n
    BigUint inverse;  // r^-1 mod n
    int uses = 0;
};
constexpr int kBlindingUses = 32;

bool next_blinding(const BigUint& n, const BigUint& e, const Bytes& n_bytes, BigUint& factor, BigUint& inverse) {
    BlindingCache& cache = hal::thread_owned<BlindingCache>();
    // A fresh pair leaves with uses at 1 and is squared while uses is 1 to 31, so one random r
    // serves 32 calls. Squaring keeps the pair matched, since (r^e)^2 = (r^2)^e and (r^-1)^2 =
    // (r^2)^-1.
    if (cache.uses > 0 && cache.uses < kBlindingUses && cache.n == n_bytes) {
        cache.factor = big_mul_mod(cache.factor, cache.factor, n);
        cache.inverse = big_mul_mod(cache.inverse, cache.inverse, n);
    } else {
        BigUint r;
        if (!blinding_pair(n, n_bytes.size(), r, cache.inverse)) {
            // blinding_pair may already have overwritten cache.inverse while factor and n still
            // belong to the previous key. Zero uses keeps that mixed entry from being taken as a
            // match next time.
            cache.uses = 0;
            return false;
        }
        cache.factor = big_pow_mod_public(r, e, n);
        cache.n = n_bytes;
        cache.uses = 0;
    }
    ++cache.uses;
    factor = cache.factor;
    inverse = cache.inverse;
    return true;
}

// c^d mod n through the primes: c^dP mod p, c^dQ mod q, recombined with qInv.
bool crt_power(const RsaPrivateKey& key, const BigUint& n, const BigUint& c, BigUint& out) {
    // Returning false is not an error: private_power then uses d directly. That covers keys
    // without CRT parts and keys whose primes do not multiply to n.
    if (key.p.empty() || key.q.empty() || key.dP.empty() || key.dQ.empty() || key.qInv.empty()) return false;
    const BigUint p = BigUint::from_bytes(key.p), q = BigUint::from_bytes(key.q);
    if (!p.is_odd() || !q.is_odd() || p.bit_length() < 2 || q.bit_length() < 2) return false;
    if (BigUint::compare(big_mul(p, q), n) != 0) return false;
    const BigUint dp = BigUint::from_bytes(key.dP), dq = BigUint::from_bytes(key.dQ);
    const BigUint qinv = big_mod_ct(BigUint::from_bytes(key.qInv), p);
    BigUint m1, m2;
    big_pow_mod_pair(big_mod_ct(c, p), dp, p, big_mod_ct(c, q), dq, q, m1, m2);
    // h = qInv (m1 - m2) mod p, without a data-dependent branch.
    const BigUint diff = big_mod_ct(big_sub(big_add(m1, p), big_mod_ct(m2, p)), p);
    // Adding p before the subtraction kept diff from going negative. With p = 11, q = 7 and a
    // result of 30: m1 = 8, m2 = 2, qinv = 8, diff = (8 + 11 - 2) mod 11 = 6, h = 48 mod 11 = 4,
    // and out = 2 + 4 * 7 = 30. As m2 < q and h < p, out is below n.
    const BigUint h = big_mul_mod(qinv, diff, p);
    out = big_add(m2, big_mul(h, q));
    return true;
}

BigUint private_power(const RsaPrivateKey& key, const BigUint& n, const BigUint& m) {
    const BigUint d = BigUint::from_bytes(key.d);
    const BigUint e = BigUint::from_bytes(key.e);
    if (!n.is_odd() || e.is_zero()) return big_pow_mod(m, d, n);
    BigUint factor, rinv;
    const bool blind = next_blinding(n, e, key.n, factor, rinv);
    // Blinding works because (m r^e)^d = m^d r mod n, and the later product with r^-1 leaves m^d.
    // The secret exponents thus act on c, not on the caller's m.
    const BigUint c = blind ? big_mul_mod(m, factor, n) : m;
    BigUint s;
    if (!crt_power(key, n, c, s)) s = big_pow_mod(c, d, n);
    if (blind) s = big_mul_mod(big_mod_ct(s, n), rinv, n);
    // The public exponent must undo it; a fault or a key whose parts do not
    // belong together falls back to the plain exponentiation.
    if (BigUint::compare(big_pow_mod_public(s, e, n), m) == 0) return s;
    return big_pow_mod(m, d, n);
}

}  // namespace

bool RsaPublicKey::usable() const { return modulus_size_ok(n) && !e.empty(); }
bool RsaPrivateKey::usable() const { return modulus_size_ok(n) && !d.empty(); }

Result<RsaPublicKey> parse_rsa_public_key(Span der) {
    std::size_t pos = 0;
    Span seq;
    if (!der_read(der, pos, 0x30, seq)) return Error(error_kind::corrupt, "not an RSAPublicKey sequence");
    std::size_t p = 0;
    Span n, e;
    if (!der_read(seq, p, 0x02, n) || !der_read(seq, p, 0x02, e))
        return Error(error_kind::corrupt, "an RSA key without a modulus and an exponent");
    RsaPublicKey key;
    key.n = strip(n);
    key.e = strip(e);
    // Sizes are compared after strip, so a DER sign byte does not count towards the modulus.
    if (key.n.size() < kRsaMinModulusBytes || key.e.empty())
        return Error(error_kind::invalid, "the RSA key is too small to be one");
    if (key.n.size() > kRsaMaxModulusBytes) return Error(error_kind::unsupported, "the RSA key is too large");
    return key;
}

namespace {

// Accepts a bare RSAPrivateKey or one wrapped in PKCS#8. After the version, PKCS#8 has an
// algorithm SEQUENCE where the bare form has the modulus INTEGER, and that tag decides. The
// wrapped key is parsed by one recursive call, and the depth test stops any further unwrapping.
Result<RsaPrivateKey> parse_private(Span der, int depth) {
    std::size_t pos = 0;
    Span seq;
    if (!der_read(der, pos, 0x30, seq)) return Error(error_kind::corrupt, "not a private key sequence");
    std::size_t p = 0;
    Span version;
    if (!der_read(seq, p, 0x02, version)) return Error(error_kind::corrupt, "missing version in sequence");
    // The probe advances a copy, so p still points just after the version when the bare form is
    // read below.
    std::size_t q = p;
    Span alg;
    if (depth == 0 && der_read(seq, q, 0x30, alg)) {
        Span octets;
        if (!der_read(seq, q, 0x04, octets))
            return Error(error_kind::corrupt, "PKCS#8 missing private key octet string");
        return parse_private(octets, depth + 1);
    }
    RsaPrivateKey key;
    Span v;
    Bytes* required[] = {&key.n, &key.e, &key.d};
    for (Bytes* field : required) {
        if (!der_read(seq, p, 0x02, v)) return Error(error_kind::corrupt, "incomplete RSAPrivateKey elements");
        *field = strip(v);
    }
    Bytes* optional[] = {&key.p, &key.q, &key.dP, &key.dQ, &key.qInv};
    for (Bytes* field : optional) {
        // The first CRT field that cannot be read ends the loop and leaves the rest empty, which
        // crt_power takes as a reason to decline.
        if (!der_read(seq, p, 0x02, v)) break;
        *field = strip(v);
    }
    if (key.n.size() < kRsaMinModulusBytes || key.d.empty())
        return Error(error_kind::invalid, "invalid RSA private key");
    if (key.n.size() > kRsaMaxModulusBytes) return Error(error_kind::unsupported, "the RSA key is too large");
    return key;
}

}  // namespace

Result<RsaPrivateKey> parse_rsa_private_key(Span der) { return parse_private(der, 0); }

Result<Bytes> rsasp1(const RsaPrivateKey& key, Span input) {
    if (!key.usable()) return Error(error_kind::invalid, "no usable RSA private key");
    const std::size_t k = key.n.size();
    if (input.size() != k) return Error(error_kind::invalid, "the padded input is not the width of the modulus");
    const BigUint n = BigUint::from_bytes(key.n);
    const BigUint m = BigUint::from_bytes(input);
    // Equal width does not imply m < n. private_power relies on it, because it compares m with a
    // value already reduced mod n.
    if (n.is_zero() || BigUint::compare(m, n) >= 0)
        return Error(error_kind::invalid, "message representative out of range");
    return private_power(key, n, m).to_bytes(k);
}

Result<Bytes> rsavp1(const RsaPublicKey& key, Span signature) {
    if (!key.usable()) return Error(error_kind::invalid, "no usable RSA key");
    const std::size_t k = key.n.size();
    if (signature.size() != k) return Error(error_kind::invalid, "the signature is not the width of the modulus");
    const BigUint n = BigUint::from_bytes(key.n);
    const BigUint s = BigUint::from_bytes(signature);
    if (n.is_zero() || BigUint::compare(s, n) >= 0) return Error(error_kind::invalid, "signature out of range");
    return big_pow_mod_public(s, BigUint::from_bytes(key.e), n).to_bytes(k);
}

Bytes mgf1(DigestId digest, Span seed, std::size_t length) {
    Bytes t;
    // Each round hashes the seed followed by a big-endian 32-bit counter, and the surplus is cut
    // at the end. For 223 bytes with a 32-byte digest, seven rounds give 224 and one byte is
    // dropped.
    for (std::uint32_t counter = 0; t.size() < length; ++counter) {
        const std::uint8_t c[4] = {static_cast<std::uint8_t>(counter >> 24), static_cast<std::uint8_t>(counter >> 16),
                                   static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)};
        const Bytes h = digest_by_id(digest, concat({seed, Span(c, 4)}));
        t.insert(t.end(), h.begin(), h.end());
    }
    t.resize(length);
    return t;
}

Result<Bytes> rsa_pkcs1_sign(const RsaPrivateKey& key, DigestId digest, Span message) {
    if (!key.usable()) return Error(error_kind::invalid, "invalid RSA private key");
    const std::size_t hlen = digest_length(digest);
    const std::size_t k = key.n.size();
    // Must come before pkcs1_encode, which does not check that the digest fits.
    if (k < hlen + 30) return Error(error_kind::invalid, "RSA modulus too short for PKCS#1 v1.5 digest");
    return rsasp1(key, pkcs1_encode(digest, digest_by_id(digest, message), k));
}

bool rsa_pkcs1_verify(const RsaPublicKey& key, DigestId digest, Span message, Span signature) {
    auto em = rsavp1(key, signature);
    if (!em.ok) return false;
    const std::size_t k = key.n.size();
    if (k < digest_length(digest) + 30) return false;
    // The expected block is rebuilt and compared whole, so padding, prefix and digest must match
    // exactly and no received padding is parsed.
    const Bytes want = pkcs1_encode(digest, digest_by_id(digest, message), k);
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < k; ++i) diff |= static_cast<std::uint8_t>(want[i] ^ (*em)[i]);
    return diff == 0;
}

Result<Bytes> rsa_pss_sign(const RsaPrivateKey& key, DigestId digest, Span message, Span salt_in) {
    if (!key.usable()) return Error(error_kind::invalid, "invalid RSA private key");
    const std::size_t hlen = digest_length(digest);
    const std::size_t k = key.n.size();
    const std::size_t mod_bits = bit_length(key.n);
    const std::size_t em_bits = mod_bits - 1;
    // PSS encodes into one bit less than the modulus. A 2048-bit n gives em_bits 2047 and em_len
    // 256; a 2049-bit n gives 2048 and still 256, one less than k, hence the leading zero byte put
    // into em below.
    const std::size_t em_len = (em_bits + 7) / 8;
    if (em_len < 2 * hlen + 2) return Error(error_kind::invalid, "modulus too small for PSS with this digest");
    const Bytes mhash = digest_by_id(digest, message);
    Bytes salt;
    if (salt_in.size() == hlen) {
        salt.assign(salt_in.begin(), salt_in.end());
    } else {
        salt.resize(hlen);
        for (std::size_t i = 0; i < hlen; ++i) salt[i] = static_cast<std::uint8_t>((90 * i) ^ mhash[i]);
    }
    const std::uint8_t zeros[8] = {};
    const Bytes h = digest_by_id(digest, concat({Span(zeros, 8), mhash, salt}));
    const std::size_t db_len = em_len - hlen - 1;
    Bytes db(db_len, 0);
    // Layout of db: zeros, the 0x01 marker, then the salt. With em_len 256 and a 32-byte digest,
    // db has 223 bytes, the marker is at 190 and the salt fills 191 to 222.
    db[em_len - 2 * hlen - 2] = 0x01;
    std::copy(salt.begin(), salt.end(), db.begin() + static_cast<std::ptrdiff_t>(db_len - hlen));
    const Bytes mask = mgf1(digest, h, db_len);
    for (std::size_t i = 0; i < db_len; ++i) db[i] ^= mask[i];
    const std::size_t clear = 8 * em_len - em_bits;
    // Masking may have set bits above em_bits. Clearing them keeps em below 2^em_bits, and so
    // below n, as rsasp1 requires.
    db[0] &= static_cast<std::uint8_t>(0xff >> clear);
    Bytes em(k - em_len, 0);
    em.insert(em.end(), db.begin(), db.end());
    em.insert(em.end(), h.begin(), h.end());
    em.push_back(0xbc);
    return rsasp1(key, em);
}

bool rsa_pss_verify(const RsaPublicKey& key, DigestId digest, Span message, Span signature) {
    auto out = rsavp1(key, signature);
    if (!out.ok) return false;
    const std::size_t hlen = digest_length(digest);
    const std::size_t k = key.n.size();
    const std::size_t mod_bits = bit_length(key.n);
    if (mod_bits < 2) return false;
    const std::size_t em_bits = mod_bits - 1;
    const std::size_t em_len = (em_bits + 7) / 8;
    const Bytes& full = *out;
    // These bytes exist when em_len is shorter than k, as with a 2049-bit modulus, and the signer
    // sets them to zero.
    for (std::size_t i = 0; i < k - em_len; ++i)
        if (full[i] != 0) return false;
    const Span em(full.data() + (k - em_len), em_len);
    // The length test comes first because db_len and ps_len below would wrap on a shorter block.
    if (em_len < 2 * hlen + 2 || em[em_len - 1] != 0xbc) return false;
    const std::size_t db_len = em_len - hlen - 1;
    const Span masked = em.first(db_len);
    const Span h = em.subspan(db_len, hlen);
    const std::size_t clear = 8 * em_len - em_bits;
    // The bits the signer cleared must arrive as zero. With clear = 1 this tests 0x80; with clear
    // = 0 the shifted mask truncates to 0 and nothing is tested.
    if (masked[0] & static_cast<std::uint8_t>(0xff << (8 - clear))) return false;
    Bytes db = mgf1(digest, h, db_len);
    for (std::size_t i = 0; i < db_len; ++i) db[i] ^= masked[i];
    // The same bits now hold leftover mask bits, which would fail the zero check below if they
    // stayed.
    db[0] &= static_cast<std::uint8_t>(0xff >> clear);
    const std::size_t ps_len = em_len - 2 * hlen - 2;
    for (std::size_t i = 0; i < ps_len; ++i)
        if (db[i] != 0) return false;
    // The marker is expected at one fixed place, so only a salt as long as the digest is accepted.
    if (db[ps_len] != 0x01) return false;
    const Span salt(db.data() + db_len - hlen, hlen);
    const std::uint8_t zeros[8] = {};
    // Hashes the same eight zeros, message digest and salt as rsa_pss_sign, so h2 equals h only if
    // the message and the recovered salt both match.
    const Bytes h2 = digest_by_id(digest, concat({Span(zeros, 8), digest_by_id(digest, message), salt}));
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < hlen; ++i) diff |= static_cast<std::uint8_t>(h2[i] ^ h[i]);
    return diff == 0;
}

}  // namespace ovex::crypto
