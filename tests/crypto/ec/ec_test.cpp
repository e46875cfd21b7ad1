/*
 * Tests the NIST curves P-256, P-384 and P-521 from the bottom up: modular numbers, point
 * arithmetic, ECDSA, ECDH and the parsing of private keys. Points are compared in affine form,
 * because one point has many Jacobian triples. Expected values come from group laws, from
 * published examples and from the Wycheproof files. split_der_signature stands between ecdsa_sign,
 * which returns DER, and ecdsa_verify, which takes r and s apart. The small DER builders near the
 * key tests make the well-formed keys and some of the bad ones. Curve ids also serve as array
 * indexes and, in one test, as digest ids, so their numbering matters.
 */
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "crypto/aes/pk_test_util.h"
#include "crypto/digest_id.h"
#include "crypto/ec.h"
#include "crypto/ec_curve.h"
#include "crypto/sha256.h"

using namespace ovex::crypto;
using pktest::Bytes;
using pktest::hex;
using pktest::to_hex;

namespace {

// A Jacobian triple stands for (X/Z^2, Y/Z^3), so Z = 1 lets the affine generator be used as it
// is.
JacobianPoint generator(EcCurve c) {
    const CurveParams& cp = curve_params(c);
    JacobianPoint g;
    g.X = cp.gx;
    g.Y = cp.gy;
    g.Z = FixedNum::from_u64(1);
    return g;
}

// Affine coordinates as hex, or "inf".
std::string affine(const JacobianPoint& p, EcCurve c) {
    FixedNum x, y;
    // The point at infinity has no affine coordinates, which point_affine_xy reports as false.
    if (!point_affine_xy(p, c, x, y)) return "inf";
    const std::size_t w = curve_params(c).byte_length;
    return to_hex(x.to_bytes(w)) + ":" + to_hex(y.to_bytes(w));
}

// A value in [0, n) from whole random limbs. It can be 0, so callers that need an inverse skip
// that case.
FixedNum random_below(const FixedNum& n, std::mt19937_64& rng) {
    FixedNum r;
    const int bits = n.bit_length();
    // Rounds up to whole limbs: 521 bits need (521 + 63) / 64 = 9.
    for (int i = 0; i < (bits + 63) / 64; ++i) r.limb[i] = rng();
    // Drops the bits above n's length: for 521 bits, limb 8 keeps 521 % 64 = 9 of them. The guard
    // matters for lengths that fill their limbs, such as 256, where the mask would come out as 0
    // and wipe the top limb.
    if (bits % 64) r.limb[(bits - 1) / 64] &= (std::uint64_t{1} << (bits % 64)) - 1;
    return reduce_mod(r, n);
}

// Strict DER SEQUENCE { INTEGER r, INTEGER s }: minimal lengths, no
// negative or padded integers, nothing trailing.
bool split_der_signature(const Bytes& sig, Bytes& r, Bytes& s) {
    // The cursor both lambdas advance. They check the remaining size before they read, and a false
    // result ends the parse, so p is not used after a failure.
    std::size_t p = 0;
    // Reads one DER length and accepts only its shortest form.
    auto length = [&](std::size_t& len) {
        if (p >= sig.size()) return false;
        std::uint8_t b = sig[p++];
        if (b < 0x80) {
            len = b;
            return true;
        }
        if (b == 0x81) {
            // 0x81 is allowed only from 128 up: 81 80 is a length of 128, while 81 05 is refused
            // because 05 alone would do.
            if (p >= sig.size() || sig[p] < 0x80) return false;
            len = sig[p++];
            return true;
        }
        if (b == 0x82) {
            // The first of the two bytes may not be zero, so the smallest length in this form is
            // 82 01 00, which is 256.
            if (p + 1 >= sig.size() || sig[p] == 0) return false;
            len = (std::size_t{sig[p]} << 8) | sig[p + 1];
            p += 2;
            return len >= 256;
        }
        // Refuses 0x80, the indefinite length of BER, and forms with three or more length bytes.
        return false;
    };
    auto integer = [&](Bytes& out) {
        std::size_t len;
        // The order of the conditions matters: len has a value only once length() succeeds, and
        // comparing it with sig.size() - p avoids a sum that could overflow.
        if (p >= sig.size() || sig[p++] != 0x02 || !length(len) || len == 0 || sig.size() - p < len) return false;
        // A set top bit means a negative INTEGER; r and s are positive.
        if (sig[p] & 0x80) return false;
        // A leading zero is allowed only when the next byte needs it: 00 80 passes and 00 7f is
        // refused. A single 00 passes too, which leaves the value zero for ecdsa_verify to reject.
        if (len > 1 && sig[p] == 0 && !(sig[p + 1] & 0x80)) return false;
        out.assign(sig.begin() + static_cast<std::ptrdiff_t>(p), sig.begin() + static_cast<std::ptrdiff_t>(p + len));
        p += len;
        return true;
    };
    std::size_t len;
    // The outer length must cover exactly the rest of the input, so bytes after the sequence are
    // refused here. Bytes after s inside the sequence are caught by the final p == sig.size().
    if (sig.empty() || sig[p++] != 0x30 || !length(len) || sig.size() - p != len) return false;
    return integer(r) && integer(s) && p == sig.size();
}

}  // namespace

TEST(EcCurve, DomainParametersAreConsistent) {
    for (EcCurve c : {kP256, kP384, kP521}) {
        SCOPED_TRACE(c);
        const CurveParams& cp = curve_params(c);
        EXPECT_TRUE(on_curve(cp.gx, cp.gy, c));
        // n is the order of the generator, so n times G must be infinity. A wrong digit in n, in
        // the generator or in the curve constants would break this or the line above.
        EXPECT_EQ(affine(scalar_mult(cp.n, generator(c), c), c), "inf");
    }
    EXPECT_EQ(curve_params(7).byte_length, 32u);  // unknown values read as P-256 here
}

TEST(EcCurve, ScalarMultiplicationEdgeScalars) {
    for (EcCurve c : {kP256, kP384, kP521}) {
        SCOPED_TRACE(c);
        const CurveParams& cp = curve_params(c);
        const JacobianPoint g = generator(c);
        // A default FixedNum is zero, and zero times any point is infinity.
        EXPECT_EQ(affine(scalar_mult(FixedNum{}, g, c), c), "inf");
        EXPECT_EQ(affine(scalar_mult(FixedNum::from_u64(1), g, c), c), affine(g, c));
        // n - 1 acts as -1, so the result must be -G, which has the same x and p - y in place of
        // y. Both the general and the fixed-base multiplication are held to it.
        FixedNum nm1 = cp.n;
        fixed_sub(nm1, FixedNum::from_u64(1));
        JacobianPoint neg = g;
        neg.Y = cp.p;
        fixed_sub(neg.Y, cp.gy);
        EXPECT_EQ(affine(scalar_mult(nm1, g, c), c), affine(neg, c));
        EXPECT_EQ(affine(scalar_mult_base(nm1, c), c), affine(neg, c));
        // k above the order: n + 2 acts as 2.
        FixedNum np2 = cp.n;
        fixed_add(np2, FixedNum::from_u64(2));
        EXPECT_EQ(affine(scalar_mult(np2, g, c), c), affine(point_double(g, c), c));
        EXPECT_EQ(affine(scalar_mult_base(np2, c), c), affine(point_double(g, c), c));
    }
}

TEST(EcCurve, PointAdditionSpecialCases) {
    for (EcCurve c : {kP256, kP384, kP521}) {
        SCOPED_TRACE(c);
        const CurveParams& cp = curve_params(c);
        const JacobianPoint g = generator(c);
        // A default point has Z = 0, which is how infinity is represented.
        const JacobianPoint inf{};
        const JacobianPoint g2 = point_double(g, c);
        // Equal inputs are a special case: the general addition formula divides by the difference
        // of the x-coordinates, which is zero here, so point_add has to notice and double.
        EXPECT_EQ(affine(point_add(g, g, c), c), affine(g2, c));
        JacobianPoint neg = g;
        neg.Y = cp.p;
        fixed_sub(neg.Y, cp.gy);
        // The x-coordinates are equal here too, but the y-coordinates are opposite, so the sum is
        // infinity and not a doubling.
        const JacobianPoint z = point_add(g, neg, c);
        EXPECT_TRUE(z.Z.is_zero());
        EXPECT_EQ(affine(point_add(inf, g2, c), c), affine(g2, c));
        EXPECT_EQ(affine(point_add(g2, inf, c), c), affine(g2, c));
        // Non-unit Z on both sides: 2G + G == 3G.
        EXPECT_EQ(affine(point_add(g2, g, c), c), affine(scalar_mult(FixedNum::from_u64(3), g, c), c));
        // The same sum with the operands swapped, checked against the fixed-base multiplication.
        EXPECT_EQ(affine(point_add(g, g2, c), c), affine(scalar_mult_base(FixedNum::from_u64(3), c), c));
    }
}

TEST(EcCurve, ModularHelpers) {
    std::mt19937_64 rng(11);
    for (EcCurve c : {kP256, kP384, kP521}) {
        SCOPED_TRACE(c);
        const CurveParams& cp = curve_params(c);
        FixedNum p1 = cp.p;
        // Not reduced on purpose, so that mul_mod receives an operand above its modulus.
        fixed_add(p1, FixedNum::from_u64(1));
        const FixedNum a = random_below(cp.p, rng);
        EXPECT_EQ(fixed_cmp(mul_mod(p1, a, cp.p), a), 0);  // p + 1 acts as 1
        EXPECT_EQ(fixed_cmp(inverse_mod(FixedNum::from_u64(1), cp.p), FixedNum::from_u64(1)), 0);
        // Zero has no inverse; the helper returns 0 for it.
        EXPECT_TRUE(inverse_mod(FixedNum{}, cp.n).is_zero());
        for (int i = 0; i < 5; ++i) {
            const FixedNum x = random_below(cp.n, rng);
            // Zero would make the product below 0, not 1.
            if (x.is_zero()) continue;
            EXPECT_EQ(fixed_cmp(mul_mod(x, inverse_mod(x, cp.n), cp.n), FixedNum::from_u64(1)), 0);
            EXPECT_EQ(fixed_cmp(scalar_mul_mod_n(x, scalar_inverse_mod_n(x, c), c), FixedNum::from_u64(1)), 0);
            const FixedNum y = random_below(cp.n, rng);
            // The product for the curve order must agree with the generic modular product.
            EXPECT_EQ(fixed_cmp(scalar_mul_mod_n(x, y, c), mul_mod(x, y, cp.n)), 0);
        }
    }
    // Borrow and comparison at the boundaries.
    FixedNum z;
    // 0 - 1 borrows out of the top limb, and fixed_sub returns that borrow.
    EXPECT_EQ(fixed_sub(z, FixedNum::from_u64(1)), 1u);
    EXPECT_EQ(fixed_cmp(FixedNum::from_u64(1), FixedNum{}), 1);
    FixedNum top;
    // Only the highest limb is set, and the other operand has a full lowest limb. The comparison
    // is right only if the high limbs decide first.
    top.limb[17] = 1;
    EXPECT_EQ(fixed_cmp(top, FixedNum::from_u64(~0ull)), 1);
}

// The signing inversion (a fixed chain with the order's own products on
// P-256) against the generic modular inverse, at the edges of the range and
// on random scalars; 0 maps to 0 as before.
TEST(EcCurve, ScalarInverseMatchesGenericInverse) {
    std::mt19937_64 rng(39);
    for (EcCurve c : {kP256, kP384, kP521}) {
        SCOPED_TRACE(c);
        const FixedNum& n = curve_params(c).n;
        // Gives n - k, so minus(1) is the largest scalar in range.
        auto minus = [&](std::uint64_t k) {
            FixedNum r = n;
            fixed_sub(r, FixedNum::from_u64(k));
            return r;
        };
        // half starts as n - 1 and top_bit as 0; the next two lines turn them into their final
        // values.
        FixedNum half = minus(1), top_bit;
        // Shifts right by one bit, which makes (n - 1) / 2, exact because n is odd. Going upwards,
        // limb i + 1 is still unshifted when its low bit moves down. The last limb is left out
        // because n does not reach it.
        for (int i = 0; i < FixedNum::kLimbs - 1; ++i) half.limb[i] = (half.limb[i] >> 1) | (half.limb[i + 1] << 63);
        // The bit just below n's top bit, so the value is surely less than n. For P-256 this is
        // bit 254: limb 3, shifted by 62.
        top_bit.limb[(n.bit_length() - 2) / 64] = 1ull << ((n.bit_length() - 2) % 64);
        std::vector<FixedNum> xs = {FixedNum::from_u64(1), FixedNum::from_u64(2), FixedNum::from_u64(3),
                                    minus(1), minus(2), half, top_bit};
        for (int i = 0; i < 40; ++i) xs.push_back(random_below(n, rng));
        for (const FixedNum& x : xs) {
            if (x.is_zero()) continue;
            const FixedNum inv = scalar_inverse_mod_n(x, c);
            EXPECT_EQ(fixed_cmp(inv, inverse_mod(x, n)), 0) << to_hex(x.to_bytes(curve_params(c).byte_length));
            EXPECT_EQ(fixed_cmp(scalar_mul_mod_n(x, inv, c), FixedNum::from_u64(1)), 0);
        }
        EXPECT_TRUE(scalar_inverse_mod_n(FixedNum{}, c).is_zero());
    }
}

TEST(EcCurve, AlternatingCurvesOnOneThreadStayCorrect) {
    // Six moduli share four cached contexts per thread.
    std::string first[3];
    // Each curve uses two moduli, p and n. Six cannot stay in four places, so contexts have to be
    // rebuilt as the rounds go on, and a stale one would change the result.
    for (int round = 0; round < 3; ++round) {
        for (EcCurve c : {kP256, kP384, kP521}) {
            const CurveParams& cp = curve_params(c);
            // A different k per curve, so a result kept from another curve is less likely to
            // match.
            const FixedNum k = FixedNum::from_u64(0x1234567 + static_cast<unsigned>(c));
            const std::string r = to_hex(mul_mod(k, cp.gx, cp.p).to_bytes(cp.byte_length)) +
                                  to_hex(inverse_mod(k, cp.n).to_bytes(cp.byte_length));
            // The first round sets the reference. Indexing by c needs the curve ids to be 0, 1 and
            // 2.
            if (round == 0) first[c] = r;
            EXPECT_EQ(r, first[c]);
        }
    }
    std::string other;
    // A new thread starts with its own cache and must still get the P-384 result stored in
    // first[1]. The join has to come before other is read.
    std::thread t([&] {
        const CurveParams& cp = curve_params(kP384);
        const FixedNum k = FixedNum::from_u64(0x1234567 + 1);
        other = to_hex(mul_mod(k, cp.gx, cp.p).to_bytes(48)) + to_hex(inverse_mod(k, cp.n).to_bytes(48));
    });
    t.join();
    EXPECT_EQ(other, first[1]);
}

TEST(EcCurve, DecodePointAndCurveTest) {
    for (EcCurve c : {kP256, kP384, kP521}) {
        SCOPED_TRACE(c);
        const CurveParams& cp = curve_params(c);
        const std::size_t w = cp.byte_length;
        // The uncompressed encoding: 04, then x and y, each padded to the curve's full byte
        // length.
        Bytes enc{0x04};
        const Bytes gx = cp.gx.to_bytes(w), gy = cp.gy.to_bytes(w);
        enc.insert(enc.end(), gx.begin(), gx.end());
        enc.insert(enc.end(), gy.begin(), gy.end());
        FixedNum x, y;
        ASSERT_TRUE(decode_point(c, enc, x, y));
        EXPECT_TRUE(on_curve(x, y, c));
        // The length must be exactly 1 + 2w; one byte less or more is refused, as is an empty
        // input.
        Bytes shorter(enc.begin(), enc.end() - 1), longer = enc;
        longer.push_back(0);
        EXPECT_FALSE(decode_point(c, shorter, x, y));
        EXPECT_FALSE(decode_point(c, longer, x, y));
        EXPECT_FALSE(decode_point(c, Bytes{}, x, y));
        // 02 and 03 mark compressed points and 06 a hybrid one. The rest of the encoding is still
        // the good one, so only the first byte can cause the refusal.
        for (std::uint8_t first : {0x02, 0x03, 0x06}) {
            Bytes b = enc;
            b[0] = first;
            EXPECT_FALSE(decode_point(c, b, x, y)) << int(first);
        }
        // Flips single bits of y spread over its whole width; for P-256 these are bits 0, 37, 74
        // and so on up to 222. For a given x only y and p - y lie on the curve.
        for (int bit = 0; bit < 8 * static_cast<int>(w); bit += 37) {
            FixedNum yy = cp.gy;
            yy.limb[bit / 64] ^= std::uint64_t{1} << (bit % 64);
            EXPECT_FALSE(on_curve(cp.gx, yy, c)) << bit;
        }
        // A coordinate plus p is the same residue but not a valid encoding.
        FixedNum xp = cp.gx;
        // Taken modulo p this would be the generator again, so on_curve must check the range
        // before it reduces anything.
        fixed_add(xp, cp.p);
        EXPECT_FALSE(on_curve(xp, cp.gy, c));
    }
}

namespace {
// One published example: the private key, the x-coordinate of its public key, the message, the
// nonce k that must be derived, and the signature it leads to. Numbers are hex at the curve's full
// width.
struct Rfc6979Case {
    EcCurve curve;
    const char* key;
    const char* ux;
    const char* msg;
    const char* k;
    const char* r;
    const char* s;
};
const Rfc6979Case kRfc6979[] = {
    {kP256, "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721",
     "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6", "sample",
     "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60",
     "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
     "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
    {kP256, "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721",
     "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6", "test",
     "D16B6AE827F17175E040871A1C7EC3500192C4C92677336EC2537ACAEE0008E0",
     "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
     "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
    {kP384,
     "6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D896D5724E4C70A825F872C9EA60D2EDF5",
     "EC3A4E415B4E19A4568618029F427FA5DA9A8BC4AE92E02E06AAE5286B300C64DEF8F0EA9055866064A254515480BC13",
     "sample",
     "94ED910D1A099DAD3254E9242AE85ABDE4BA15168EAF0CA87A555FD56D10FBCA2907E3E83BA95368623B8C4686915CF9",
     "94EDBB92A5ECB8AAD4736E56C691916B3F88140666CE9FA73D64C4EA95AD133C81A648152E44ACF96E36DD1E80FABE46",
     "99EF4AEB15F178CEA1FE40DB2603138F130E740A19624526203B6351D0A3A94FA329C145786E679E7B82C71A38628AC8"},
    {kP384,
     "6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D896D5724E4C70A825F872C9EA60D2EDF5",
     "EC3A4E415B4E19A4568618029F427FA5DA9A8BC4AE92E02E06AAE5286B300C64DEF8F0EA9055866064A254515480BC13",
     "test",
     "015EE46A5BF88773ED9123A5AB0807962D193719503C527B031B4C2D225092ADA71F4A459BC0DA98ADB95837DB8312EA",
     "8203B63D3C853E8D77227FB377BCF7B7B772E97892A80F36AB775D509D7A5FEB0542A7F0812998DA8F1DD3CA3CF023DB",
     "DDD0760448D42D8A43AF45AF836FCE4DE8BE06B485E9B61B827C2F13173923E06A739F040649A667BF3B828246BAA5A5"},
    {kP521,
     "00FAD06DAA62BA3B25D2FB40133DA757205DE67F5BB0018FEE8C86E1B68C7E75CAA896EB32F1F47C70855836A6D16FCC1466F6D8F"
     "BEC67DB89EC0C08B0E996B83538",
     "01894550D0785932E00EAA23B694F213F8C3121F86DC97A04E5A7167DB4E5BCD371123D46E45DB6B5D5370A7F20FB633155D38FFA"
     "16D2BD761DCAC474B9A2F5023A4",
     "sample",
     "01DAE2EA071F8110DC26882D4D5EAE0621A3256FC8847FB9022E2B7D28E6F10198B1574FDD03A9053C08A1854A168AA5A57470EC9"
     "7DD5CE090124EF52A2F7ECBFFD3",
     "00C328FAFCBD79DD77850370C46325D987CB525569FB63C5D3BC53950E6D4C5F174E25A1EE9017B5D450606ADD152B534931D7D4E"
     "8455CC91F9B15BF05EC36E377FA",
     "00617CCE7CF5064806C467F678D3B4080D6F1CC50AF26CA209417308281B68AF282623EAA63E5B5C0723D8B8C37FF0777B1A20F8C"
     "CB1DCCC43997F1EE0E44DA4A67A"},
    {kP521,
     "00FAD06DAA62BA3B25D2FB40133DA757205DE67F5BB0018FEE8C86E1B68C7E75CAA896EB32F1F47C70855836A6D16FCC1466F6D8F"
     "BEC67DB89EC0C08B0E996B83538",
     "01894550D0785932E00EAA23B694F213F8C3121F86DC97A04E5A7167DB4E5BCD371123D46E45DB6B5D5370A7F20FB633155D38FFA"
     "16D2BD761DCAC474B9A2F5023A4",
     "test",
     "016200813020EC986863BEDFC1B121F605C1215645018AEA1A7B215A564DE9EB1B38A67AA1128B80CE391C4FB71187654AAA3431027"
     "BFC7F395766CA988C964DC56D",
     "013E99020ABF5CEE7525D16B69B229652AB6BDF2AFFCAEF38773B4B7D08725F10CDB93482FDCC54EDCEE91ECA4166B2A7C6265EF0"
     "CE2BD7051B7CEF945BABD47EE6D",
     "01FBD0013C674AA79CB39849527916CE301C66EA7CE8B80682786AD60F98F7E78A19CA69EFF5C57400E3B3A0AD66CE0978214D13BA"
     "F4E9AC60752F7B155E2DE4DCE3"},
};

// The table is in upper case and to_hex is compared in lower case. The cast to unsigned char is
// needed because tolower is undefined for negative values.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

TEST(Ecdsa, DeterministicNonceExamples) {
    for (const auto& c : kRfc6979) {
        SCOPED_TRACE(std::string(c.msg) + " on curve " + std::to_string(c.curve));
        const std::size_t w = curve_params(c.curve).byte_length;
        const Bytes d = hex(c.key);
        const std::string m = c.msg;
        // The curve id is passed as the digest id. This works only while both are numbered alike:
        // P-256 with SHA-256, P-384 with SHA-384, P-521 with SHA-512.
        const Bytes digest = digest_by_id(c.curve, Bytes(m.begin(), m.end()));
        // Checks the nonce by itself first, so a wrong signature can be traced either to the nonce
        // or to the arithmetic after it.
        const FixedNum k = rfc6979_nonce(c.curve, FixedNum::from_bytes(d), digest);
        EXPECT_EQ(to_hex(k.to_bytes(w)), lower(c.k));

        auto pub = ec_public_key(c.curve, d);
        ASSERT_TRUE(pub.ok);
        // Skips the leading format byte and takes the next w bytes, which are x.
        EXPECT_EQ(to_hex(Bytes(pub->begin() + 1, pub->begin() + 1 + static_cast<std::ptrdiff_t>(w))), lower(c.ux));

        auto sig = ecdsa_sign(c.curve, d, digest);
        ASSERT_TRUE(sig.ok) << sig.error.message;
        Bytes r, s;
        ASSERT_TRUE(split_der_signature(*sig, r, s));
        // DER integers vary in length: a value with its top bit set has an extra zero byte, and a
        // small one is shorter. Going through FixedNum brings them back to w bytes.
        EXPECT_EQ(to_hex(FixedNum::from_bytes(r).to_bytes(w)), lower(c.r));
        EXPECT_EQ(to_hex(FixedNum::from_bytes(s).to_bytes(w)), lower(c.s));
        EXPECT_TRUE(ecdsa_verify(c.curve, *pub, digest, r, s));

        // No low-s rule: n - s verifies too. r or s of 0 or n is refused.
        const CurveParams& cp = curve_params(c.curve);
        // Negating s corresponds to the negated nonce point, which has the same x, so the equation
        // still holds.
        FixedNum ns = cp.n;
        fixed_sub(ns, FixedNum::from_bytes(s));
        EXPECT_TRUE(ecdsa_verify(c.curve, *pub, digest, r, ns.to_bytes(w)));
        EXPECT_FALSE(ecdsa_verify(c.curve, *pub, digest, Bytes{0}, s));
        EXPECT_FALSE(ecdsa_verify(c.curve, *pub, digest, r, cp.n.to_bytes(w)));
        Bytes bad = digest;
        // One flipped digest bit must make the signature fail.
        bad[0] ^= 1;
        EXPECT_FALSE(ecdsa_verify(c.curve, *pub, bad, r, s));
    }
}

TEST(Ecdsa, SignatureEncodingAndErrors) {
    const Bytes d = hex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
    const Bytes digest = digest_by_id(kSha256, Bytes{'x'});
    // Explicit nonces until r has its top bit set and until r is short.
    bool saw_high = false, saw_short = false;
    // r is the x-coordinate of k times G modulo n, so small values of k give fixed but well-mixed
    // values of r. About half have the top bit set and about one in 512 fits in 31 bytes, so 2000
    // tries are ample. The loop stops once both kinds were seen.
    for (std::uint64_t k = 1; k < 2000 && !(saw_high && saw_short); ++k) {
        auto sig = ecdsa_sign(kP256, d, digest, FixedNum::from_u64(k).to_bytes(32));
        ASSERT_TRUE(sig.ok);
        Bytes r, s;
        ASSERT_TRUE(split_der_signature(*sig, r, s)) << to_hex(*sig);
        // 33 bytes means that a zero was put in front to keep the INTEGER positive.
        if (r.size() == 33) {
            EXPECT_EQ(r[0], 0);
            saw_high = true;
        }
        if (r.size() <= 31) saw_short = true;
    }
    EXPECT_TRUE(saw_high);
    EXPECT_TRUE(saw_short);

    // P-521 signatures mostly exceed 127 content bytes: the 0x81 length form.
    const Bytes d521(66, 0x01);
    auto sig = ecdsa_sign(kP521, d521, digest_by_id(kSha512, Bytes{'y'}));
    ASSERT_TRUE(sig.ok);
    // 128 content bytes with a three-byte header make 131, the smallest size that uses 0x81. A
    // shorter signature is legal, so it is not treated as a failure.
    if (sig->size() > 130) {
        EXPECT_EQ((*sig)[1], 0x81);
    }
    Bytes r, s;
    EXPECT_TRUE(split_der_signature(*sig, r, s));

    const CurveParams& cp = curve_params(kP256);
    // Each row has one bad input. An empty nonce asks for the derived one, so in the first two
    // rows only the key can be refused. Zero and n are the values just outside the allowed range 1
    // to n - 1.
    struct Case {
        const char* what;
        Bytes key;
        Bytes nonce;
        const char* message;
    } cases[] = {
        {"zero key", Bytes(32, 0), {}, "invalid private key scalar"},
        {"key = n", cp.n.to_bytes(32), {}, "invalid private key scalar"},
        {"zero nonce", d, Bytes(32, 0), "invalid k nonce"},
        {"nonce = n", d, cp.n.to_bytes(32), "invalid k nonce"},
    };
    for (const auto& c : cases) {
        auto res = ecdsa_sign(kP256, c.key, digest, c.nonce);
        ASSERT_FALSE(res.ok) << c.what;
        EXPECT_EQ(res.error.kind, ovex::error_kind::invalid);
        EXPECT_EQ(res.error.message, c.message) << c.what;
    }
    // An empty private key is refused too.
    EXPECT_FALSE(ec_public_key(kP256, Bytes{}).ok);
    // 3 is just above the highest curve id and -1 just below the lowest. Signing and key
    // derivation must refuse them, although curve_params reads unknown ids as P-256.
    auto unknown = ecdsa_sign(3, d, digest);
    EXPECT_FALSE(unknown.ok);
    EXPECT_FALSE(ec_public_key(-1, d).ok);
}

TEST(Ecdh, BothSidesAgreeAndBadPeersAreRefused) {
    std::mt19937_64 rng(5);
    for (EcCurve c : {kP256, kP384, kP521}) {
        SCOPED_TRACE(c);
        const CurveParams& cp = curve_params(c);
        const std::size_t w = cp.byte_length;
        // Written at full width w, so a scalar with leading zero bytes keeps its length.
        const Bytes a = random_below(cp.n, rng).to_bytes(w), b = random_below(cp.n, rng).to_bytes(w);
        auto pa = ec_public_key(c, a), pb = ec_public_key(c, b);
        ASSERT_TRUE(pa.ok && pb.ok);
        auto s1 = ecdh_shared_secret(c, a, *pb), s2 = ecdh_shared_secret(c, b, *pa);
        ASSERT_TRUE(s1.ok && s2.ok);
        // a times B and b times A are the same point.
        EXPECT_EQ(*s1, *s2);
        // The secret is x at the curve's full width, so leading zeros are not dropped.
        EXPECT_EQ(s1->size(), w);

        const char* msg = "the peer's key share is not a point on the curve";
        Bytes compressed(pb->begin(), pb->begin() + 1 + static_cast<std::ptrdiff_t>(w));
        // Index 2w is the last byte of y, and its low bit chooses between 02 and 03. This is
        // therefore a correct compressed encoding of the peer's point, refused only for its form.
        compressed[0] = 0x02 | ((*pb)[2 * w] & 1);
        Bytes off = *pb;
        // Flipping the lowest bit of y moves the point off the curve while its length and first
        // byte stay right.
        off[2 * w] ^= 1;
        // The compressed form, a truncated point, the single zero byte that encodes infinity, and
        // the point off the curve all have to give the same message.
        for (const Bytes& bad : {compressed, Bytes(pb->begin(), pb->end() - 1), Bytes{0x00}, off}) {
            auto r = ecdh_shared_secret(c, a, bad);
            ASSERT_FALSE(r.ok);
            EXPECT_EQ(r.error.message, msg);
        }
    }
}

namespace {
// DER element with a short or 0x81 length.
Bytes tlv(std::uint8_t tag, const Bytes& content) {
    // content may have at most 255 bytes, because one length byte is written. For example, 200
    // bytes get the header 81 c8 after the tag, while 100 bytes get just 64.
    Bytes out;
    out.reserve(content.size() + 3);
    out.push_back(tag);
    if (content.size() >= 128) out.push_back(0x81);
    out.push_back(static_cast<std::uint8_t>(content.size()));
    for (std::uint8_t b : content) out.push_back(b);
    return out;
}
// Joins already encoded elements; it adds no header of its own.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        for (std::uint8_t b : p) out.push_back(b);
    return out;
}
// SEC 1 ECPrivateKey { version 1, privateKey, [0] parameters }.
Bytes sec1(const Bytes& scalar, const Bytes& oid) {
    Bytes body = cat({hex("020101"), tlv(0x04, scalar)});
    // An empty oid leaves the parameters out, which makes a key that does not say which curve it
    // is for.
    if (!oid.empty()) body = cat({body, tlv(0xA0, tlv(0x06, oid))});
    return tlv(0x30, body);
}
// Puts inner, a complete SEC 1 key, into an OCTET STRING behind the version and the algorithm. An
// empty curve_oid gives an algorithm without a curve, so only the inner key can name one.
Bytes pkcs8(const Bytes& inner, const Bytes& curve_oid) {
    Bytes alg = tlv(0x06, hex("2a8648ce3d0201"));
    if (!curve_oid.empty()) alg = cat({alg, tlv(0x06, curve_oid)});
    return tlv(0x30, cat({hex("020100"), tlv(0x30, alg), tlv(0x04, inner)}));
}
const Bytes kOid256 = hex("2a8648ce3d030107"), kOid384 = hex("2b81040022"), kOid521 = hex("2b81040023");
const Bytes kOidOther = hex("2b8104000a");  // secp256k1
}  // namespace

TEST(EcKeys, CurveFromLengthIdentifierAndPkcs8) {
    // Without a name the scalar's length decides: 32, 48 or 66 bytes. A name wins over the length,
    // as the 32-byte key naming secp384r1 shows. In PKCS#8 the curve may stand in the outer
    // algorithm or, failing that, in the inner key.
    struct Case {
        const char* what;
        Bytes der;
        EcCurve curve;
    } cases[] = {
        {"32 bytes, no parameters", sec1(Bytes(32, 7), {}), kP256},
        {"48 bytes, no parameters", sec1(Bytes(48, 7), {}), kP384},
        {"66 bytes, no parameters", sec1(Bytes(66, 1), {}), kP521},
        {"32 bytes naming secp384r1", sec1(Bytes(32, 7), kOid384), kP384},
        {"PKCS#8 secp521r1", pkcs8(sec1(Bytes(66, 1), {}), kOid521), kP521},
        {"PKCS#8 prime256v1", pkcs8(sec1(Bytes(32, 7), kOid256), kOid256), kP256},
        {"PKCS#8 without curve, inner names P-384", pkcs8(sec1(Bytes(48, 7), kOid384), {}), kP384},
    };
    for (const auto& c : cases) {
        auto k = parse_ec_private_key(c.der);
        ASSERT_TRUE(k.ok) << c.what << ": " << k.error.message;
        EXPECT_EQ(k->curve, c.curve) << c.what;
    }
    // Two bytes match no curve's length, yet the key loads and its leading zero is kept.
    auto k = parse_ec_private_key(sec1(hex("0001"), {}));
    ASSERT_TRUE(k.ok);
    EXPECT_EQ(k->scalar, hex("0001"));  // kept as stored
}

TEST(EcKeys, UnknownCurvesAreRefusedNotTakenAsP256) {
    // The unknown identifier is placed once in the SEC 1 parameters and once in the PKCS#8
    // algorithm. Both scalars have 32 bytes, so falling back to the length would wrongly give
    // P-256.
    for (const Bytes& der : {sec1(Bytes(32, 7), kOidOther), pkcs8(sec1(Bytes(32, 7), {}), kOidOther)}) {
        auto k = parse_ec_private_key(der);
        ASSERT_FALSE(k.ok);
        EXPECT_EQ(k.error.kind, ovex::error_kind::unsupported);
        EXPECT_EQ(k.error.message, "unknown EC curve");
    }
}

TEST(EcKeys, MalformedKeysGiveTheirMessages) {
    const Bytes n256 = curve_params(kP256).n.to_bytes(32);
    // Each input goes wrong at a different step or in a different way, and the message shows which
    // step refused it. In the last row the scalar is P-384's order: too large for the outer P-256
    // but within the inner P-521, so the refusal shows that the inner name does not override the
    // outer one.
    struct Case {
        const char* what;
        Bytes der;
        const char* message;
    } cases[] = {
        {"empty", {}, "not an EC private key sequence"},
        {"integer", hex("020101"), "not an EC private key sequence"},
        {"no version", hex("30030401ff"), "missing version in sequence"},
        {"neither form", hex("3006020101020101"), "missing EC private key octet string"},
        {"scalar = n", sec1(n256, {}), "invalid EC private key scalar"},
        {"zero scalar", sec1(Bytes(32, 0), {}), "invalid EC private key scalar"},
        {"empty scalar", sec1(Bytes{}, {}), "invalid EC private key scalar"},
        {"length 0x80", hex("3080020101"), "not an EC private key sequence"},
        {"length 0x85", hex("308500000000050201010401ff"), "not an EC private key sequence"},
        {"octet string length 0x80", hex("300502010104 80"), "missing EC private key octet string"},
        {"PKCS#8 without octets", hex("300e020100300906072a8648ce3d0201"), "PKCS#8 missing EC private key octet string"},
        {"PKCS#8 scalar above the named curve's order",
         pkcs8(sec1(curve_params(kP384).n.to_bytes(48), kOid521), kOid256), "invalid EC private key scalar"},
    };
    for (const auto& c : cases) {
        auto k = parse_ec_private_key(c.der);
        ASSERT_FALSE(k.ok) << c.what;
        EXPECT_EQ(k.error.message, c.message) << c.what;
    }
}

TEST(EcKeys, CurveFromExplicitParameters) {
    const CurveParams& cp = curve_params(kP384);
    Bytes g{0x04};
    const Bytes gx = cp.gx.to_bytes(48), gy = cp.gy.to_bytes(48);
    g.insert(g.end(), gx.begin(), gx.end());
    g.insert(g.end(), gy.begin(), gy.end());
    // -1 is no curve id, so the checks below can tell whether a failed lookup wrote to out.
    EcCurve out = -1;
    ASSERT_TRUE(curve_from_parameters(cp.p.to_bytes(48), cp.b.to_bytes(48), g, cp.n.to_bytes(48), out));
    EXPECT_EQ(out, kP384);
    // The format byte and the 48 bytes of x. With the parity of y in the first byte this is the
    // same generator in compressed form, which is not recognised.
    Bytes compressed(g.begin(), g.begin() + 49);
    compressed[0] = 0x02 | (g.back() & 1);
    out = -1;
    EXPECT_FALSE(curve_from_parameters(cp.p.to_bytes(48), cp.b.to_bytes(48), compressed, cp.n.to_bytes(48), out));
    EXPECT_EQ(out, -1);
    // An unknown identifier must also return false and leave out untouched.
    EXPECT_FALSE(curve_from_oid(kOidOther, out));
    EXPECT_EQ(out, -1);
}

TEST(EcdhWycheproof, EcpointFilesForAllThreeCurves) {
    // Deviation: compressed peer points are refused (only the uncompressed
    // form is read), so vectors that use them must fail here.
    struct File {
        const char* name;
        EcCurve curve;
    } files[] = {{"ecdh_secp256r1_ecpoint_test.json", kP256},
                 {"ecdh_secp384r1_ecpoint_test.json", kP384},
                 {"ecdh_secp521r1_ecpoint_test.json", kP521}};
    for (const auto& f : files) {
        const auto doc = pktest::load_json(f.name);
        // Counts the vectors that had to succeed. The limit at the end catches a file that loaded
        // empty or whose fields were not found, which would otherwise pass without testing
        // anything.
        int valid = 0;
        for (const auto& g : doc["testGroups"].arr) {
            for (const auto& t : g["tests"].arr) {
                const Bytes pub = hex(t["public"].str), priv = hex(t["private"].str);
                auto res = ecdh_shared_secret(f.curve, priv, pub);
                const std::string& result = t["result"].str;
                const int id = t["tcId"].as_int();
                // Decided from the first byte before the result is looked at, so a compressed key
                // marked "valid" goes to the branch that expects a refusal.
                const bool compressed = !pub.empty() && (pub[0] == 2 || pub[0] == 3);
                if (result == "valid" && !compressed) {
                    ASSERT_TRUE(res.ok) << f.name << " " << id << " " << res.error.message;
                    EXPECT_EQ(to_hex(*res), t["shared"].str) << f.name << " " << id;
                    ++valid;
                } else if (result == "invalid" || compressed) {
                    EXPECT_FALSE(res.ok) << f.name << " " << id;
                } else if (res.ok) {  // acceptable: when taken, the secret must be right
                    EXPECT_EQ(to_hex(*res), t["shared"].str) << f.name << " " << id;
                }
            }
        }
        EXPECT_GT(valid, 100) << f.name;
    }
}

TEST(EcdsaWycheproof, VerifyFilesForAllThreeCurves) {
    // Signatures arrive in DER; the strict split above is the caller's part.
    // BER forms therefore fail before verification, as they should.
    struct File {
        const char* name;
        EcCurve curve;
        DigestId digest;
    } files[] = {{"ecdsa_secp256r1_sha256_test.json", kP256, kSha256},
                 {"ecdsa_secp384r1_sha384_test.json", kP384, kSha384},
                 {"ecdsa_secp521r1_sha512_test.json", kP521, kSha512}};
    for (const auto& f : files) {
        const auto doc = pktest::load_json(f.name);
        int valid = 0;
        for (const auto& g : doc["testGroups"].arr) {
            // One public key serves all the tests of its group.
            const Bytes pub = hex(g["publicKey"]["uncompressed"].str);
            for (const auto& t : g["tests"].arr) {
                const Bytes digest = digest_by_id(f.digest, hex(t["msg"].str));
                Bytes r, s;
                // The && keeps ecdsa_verify from running on r and s that were not filled in. A
                // signature counts as accepted only if both steps succeed.
                const bool ok = split_der_signature(hex(t["sig"].str), r, s) && ecdsa_verify(f.curve, pub, digest, r, s);
                const int id = t["tcId"].as_int();
                if (t["result"].str == "valid") {
                    EXPECT_TRUE(ok) << f.name << " " << id;
                    ++valid;
                } else if (t["result"].str == "invalid") {
                    EXPECT_FALSE(ok) << f.name << " " << id;
                }
            }
        }
        // As in the ECDH test, this guards against a file that yields no usable vectors.
        EXPECT_GT(valid, 50) << f.name;
    }
}
