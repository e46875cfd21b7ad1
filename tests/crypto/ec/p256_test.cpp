// The dedicated P-256 code against the generic curve engine, on its
// carry-chain build and with the processor feature forced off.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "crypto/aes/pk_test_util.h"
#include "crypto/cpu.h"
#include "crypto/digest_id.h"
#include "crypto/ec.h"
#include "crypto/ec_curve.h"
#include "oracle.h"

using namespace ovex::crypto;
using pktest::Bytes;
using pktest::hex;
using pktest::to_hex;

namespace {

const CurveParams& P() {
    return curve_params(kP256);
}

JacobianPoint affine_point(const FixedNum& x, const FixedNum& y) {
    JacobianPoint p;
    p.X = x;
    p.Y = y;
    p.Z = FixedNum::from_u64(1);
    return p;
}

JacobianPoint generator() {
    return affine_point(P().gx, P().gy);
}

// Jacobian coordinates are not unique: (X, Y, Z) and (X·t², Y·t³, Z·t) name one point. Results are
// therefore compared as affine x:y text, with "inf" standing for the point that has no affine
// form.
std::string affine(const JacobianPoint& p) {
    FixedNum x, y;
    if (!point_affine_xy(p, kP256, x, y)) return "inf";
    return to_hex(x.to_bytes(32)) + ":" + to_hex(y.to_bytes(32));
}

// Takes `a` by value, so the caller's number is untouched. A borrow out of the top is not checked,
// so `a` must be at least `b`.
FixedNum minus(FixedNum a, std::uint64_t b) {
    fixed_sub(a, FixedNum::from_u64(b));
    return a;
}

// Fills 256 bits, then reduces them into 0..n-1. Zero is possible in principle, though vanishingly
// unlikely.
FixedNum random_below_n(std::mt19937_64& rng) {
    FixedNum r;
    for (int i = 0; i < 4; ++i) r.limb[i] = rng();
    return reduce_mod(r, P().n);
}

// Runs `body` on the carry-chain field (when the processor has it), then on
// the portable one, and restores the detected features.
void on_every_path(const std::function<void(bool fast)>& body) {
    // Read before anything is forced, since each round starts from the real feature set and
    // changes only `adx`.
    const CpuFeatures hw = cpu_features_detected();
    for (bool fast : {true, false}) {
        // Without the feature there is nothing to force on, so `body` runs just once, on the
        // portable field.
        if (fast && !hw.adx) continue;
        CpuFeatures f = hw;
        f.adx = fast;
        cpu_features_force(f);
        SCOPED_TRACE(fast ? "carry-chain field" : "portable field");
        body(fast);
    }
    // A fatal assertion inside `body` returns from that callback only, so the loop goes on and
    // this reset is still reached. Later tests then see the detected features again.
    cpu_features_reset();
}

// Scalars where windows, signs and carries turn: small values, runs of
// ones and zeros, the top of the range.
std::vector<FixedNum> edge_scalars() {
    std::vector<FixedNum> ks;
    for (std::uint64_t v :
         {0ull, 1ull, 2ull, 3ull, 15ull, 16ull, 17ull, 31ull, 32ull, 33ull, 0xffffull})
        ks.push_back(FixedNum::from_u64(v));
    // Scalars just under the group order, equal to small negative multiples: (n - 1)·G is -G, and
    // (n - 2)·G is -2G.
    for (std::uint64_t d : {1, 2, 16, 17, 32}) ks.push_back(minus(P().n, d));
    FixedNum half = P().n;  // (n - 1) / 2
    // Shifts right by one bit across the limbs; n is odd, so the dropped bit is the 1 in (n - 1) /
    // 2. Going upwards matters: limb i takes the low bit of limb i + 1 before that limb is itself
    // shifted.
    for (int i = 0; i < 4; ++i)
        half.limb[i] = (half.limb[i] >> 1) | (i < 3 ? half.limb[i + 1] << 63 : 0);
    ks.push_back(half);
    FixedNum top;  // 2^255 and 2^255 - 1
    // Bit 63 of limb 3 is bit 3·64 + 63 = 255. Subtracting one from it later borrows through all
    // the lower limbs and leaves 255 ones.
    top.limb[3] = 1ull << 63;
    ks.push_back(top);
    ks.push_back(minus(top, 1));
    FixedNum alternating;
    for (int i = 0; i < 4; ++i) alternating.limb[i] = 0x5555555555555555ull;
    ks.push_back(alternating);
    // The fixed seed gives the same scalars on every run, so a failure can be reproduced from its
    // trace.
    std::mt19937_64 rng(2560);
    for (int i = 0; i < 12; ++i) ks.push_back(random_below_n(rng));
    return ks;
}

}  // namespace

TEST(P256, CarryChainsNeedBmi2) {
    CpuFeatures f = cpu_features_detected();
    f.bmi2 = false;
    f.adx = true;
    EXPECT_FALSE(cpu_features_force(f).adx);
    f.bmi2 = true;
    // With `bmi2` back on, the result follows the hardware: asking for `adx` on a processor that
    // lacks it must not switch it on.
    EXPECT_EQ(cpu_features_force(f).adx, cpu_features_detected().adx);
    cpu_features_reset();
}

TEST(P256, MultiplesMatchTheGenericEngine) {
    const JacobianPoint g = generator();
    // A point with a Z other than one, as the ECDH path never passes.
    JacobianPoint q = point_double(scalar_mult(FixedNum::from_u64(0x1234567), g, kP256), kP256);
    const auto ks = edge_scalars();
    // The expected strings are worked out once, outside the forced paths, so both runs are held to
    // the same values. The scalar 0 is in the list and must come out as "inf" everywhere.
    std::vector<std::string> want_base, want_q;
    for (const FixedNum& k : ks) {
        want_base.push_back(affine(scalar_mult(k, g, kP256)));
        want_q.push_back(affine(scalar_mult(k, q, kP256)));
    }
    on_every_path([&](bool) {
        for (std::size_t i = 0; i < ks.size(); ++i) {
            SCOPED_TRACE(to_hex(ks[i].to_bytes(32)));
            EXPECT_EQ(affine(scalar_mult_base(ks[i], kP256)), want_base[i]);
            EXPECT_EQ(affine(scalar_mult_in_range(ks[i], q, kP256)), want_q[i]);
        }
    });
}

TEST(P256, TwinMultiplicationEdgeCases) {
    const JacobianPoint g = generator();
    const JacobianPoint q = scalar_mult(FixedNum::from_u64(0xdeadbeef), g, kP256);
    JacobianPoint neg_g = g;
    // The negative of (x, y) is (x, p - y), so only Y changes.
    neg_g.Y = P().p;
    fixed_sub(neg_g.Y, P().gy);
    std::mt19937_64 rng(7);
    const FixedNum a = random_below_n(rng), b = random_below_n(rng);
    // a + (n - a) = n, and n·G is infinity, so this scalar cancels `a` when both multiply G.
    FixedNum n_minus_a = P().n;
    fixed_sub(n_minus_a, a);
    struct Case {
        const char* what;
        FixedNum u1, u2;
        JacobianPoint q;
    };
    const FixedNum zero{}, one = FixedNum::from_u64(1);
    // Equal or opposite operands are where the usual addition formula breaks down, as the
    // difference of the x values is zero. The cases with G or -G as Q aim at this, and the zero
    // scalars at sums with an absent term.
    const Case cases[] = {
        {"random", a, b, q},
        {"u1 zero", zero, b, q},
        {"u2 zero", a, zero, q},
        {"both zero", zero, zero, q},
        {"u1 G = u2 Q: the sum doubles", a, a, g},
        {"u1 G = -u2 Q: the sum is infinity", a, n_minus_a, g},
        {"Q = -G", a, b, neg_g},
        {"top scalars", minus(P().n, 1), minus(P().n, 1), q},
        {"ones", one, one, q},
    };
    // The reference takes the long way: two separate multiplications and one addition, instead of
    // the joint u1·G + u2·Q under test.
    std::vector<std::string> want;
    for (const Case& c : cases)
        want.push_back(
            affine(point_add(scalar_mult(c.u1, g, kP256), scalar_mult(c.u2, c.q, kP256), kP256)));
    on_every_path([&](bool) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].what);
            EXPECT_EQ(affine(scalar_mult_twin(cases[i].u1, cases[i].u2, cases[i].q, kP256)),
                      want[i]);
        }
    });
}

TEST(P256, SignaturesAgreeAcrossPathsAndVerifyOnEach) {
    // RFC 6979's P-256 key with its "sample" nonce, then the extreme nonces.
    const Bytes d = hex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
    const std::string m = "sample";
    const Bytes digest = digest_by_id(kSha256, Bytes(m.begin(), m.end()));
    // Nonce 1 makes the signature point G itself and nonce n - 1 makes it -G, which share an x and
    // hence the same r. The empty entry must stay last, because `sigs.back()` is checked as the
    // derived-nonce signature.
    const std::vector<Bytes> nonces = {
        hex("A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60"),
        FixedNum::from_u64(1).to_bytes(32), FixedNum::from_u64(2).to_bytes(32),
        minus(P().n, 1).to_bytes(32), Bytes{}};
    const std::string sample_sig =
        "3046022100efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716022100f7cb1c942d"
        "657c41d436c7a1b6e29f"
        "65f3e900dbb9aff4064dc4ab2f843acda8";
    std::vector<Bytes> first;  // signatures of the first path run
    Bytes pub_first;
    on_every_path([&](bool) {
        auto pub = ec_public_key(kP256, d);
        ASSERT_TRUE(pub.ok);
        // The first run sets the reference that a second run is compared with; `first` below works
        // the same way for the signatures.
        if (pub_first.empty()) pub_first = *pub;
        EXPECT_EQ(to_hex(*pub), to_hex(pub_first));
        std::vector<Bytes> sigs;
        for (const Bytes& k : nonces) {
            auto sig = ecdsa_sign(kP256, d, digest, k);
            ASSERT_TRUE(sig.ok) << sig.error.message;
            sigs.push_back(*sig);
        }
        EXPECT_EQ(to_hex(sigs[0]), sample_sig);
        EXPECT_EQ(to_hex(sigs.back()), sample_sig);  // the derived nonce is the sample one
        if (first.empty()) first = sigs;
        for (std::size_t i = 0; i < sigs.size(); ++i) {
            EXPECT_EQ(to_hex(sigs[i]), to_hex(first[i]));
            // { r, s } of a 0x30 len 0x02 len r 0x02 len s encoding.
            const Bytes& s = sigs[i];
            // One length byte is enough here, since two integers of at most 33 bytes give a body
            // of at most 70. In the sample signature rl is 33, so r fills bytes 4 to 36, bytes 37
            // and 38 are the tag and length of s, and s starts at 6 + 33 = 39.
            const std::size_t rl = s[3];
            const Bytes r(s.begin() + 4, s.begin() + 4 + static_cast<std::ptrdiff_t>(rl));
            const Bytes sv(s.begin() + 6 + static_cast<std::ptrdiff_t>(rl), s.end());
            EXPECT_TRUE(ecdsa_verify(kP256, *pub, digest, r, sv));
            Bytes bad_r = r, bad_s = sv, bad_digest = digest;
            // Each check below changes exactly one input by one bit and keeps the others valid, so
            // a rejection can be put down to that input.
            bad_r.back() ^= 1;
            bad_s.back() ^= 1;
            bad_digest[5] ^= 0x40;
            EXPECT_FALSE(ecdsa_verify(kP256, *pub, digest, bad_r, sv));
            EXPECT_FALSE(ecdsa_verify(kP256, *pub, digest, r, bad_s));
            EXPECT_FALSE(ecdsa_verify(kP256, *pub, bad_digest, r, sv));
        }
    });
}

TEST(P256Oracle, OpensslVerifiesSignaturesOfBothPaths) {
    PK_REQUIRE_FILE_ORACLE("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out");
    pktest::TempFiles tmp;
    const std::string pem = tmp.make("ec.pem"), pub_pem = tmp.make("pub.pem");
    ASSERT_TRUE(velth_test::run_oracle(
                    "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + pem)
                    .has_value());
    ASSERT_TRUE(
        velth_test::run_oracle("openssl pkey -in " + pem + " -pubout -out " + pub_pem).has_value());
    // The private key comes from the same PEM file as the public one, so OpenSSL checks against
    // the matching half of the pair.
    auto der = velth_test::run_oracle("openssl pkey -in " + pem + " -outform DER");
    ASSERT_TRUE(der.has_value());
    auto key = parse_ec_private_key(Bytes(der->begin(), der->end()));
    ASSERT_TRUE(key.ok);
    const std::string msg_file = tmp.make("msg"), sig_file = tmp.make("sig");
    const Bytes msg = {'p', '2', '5', '6'};
    // OpenSSL hashes this file itself, so it must hold exactly the bytes that are digested for
    // signing below.
    pktest::write_file(msg_file, msg);
    on_every_path([&](bool) {
        // The empty nonce asks for a derived one. Nonces 3 and n - 3 lead to 3G and -3G, which
        // have the same x and opposite y.
        for (const Bytes& nonce :
             {Bytes{}, FixedNum::from_u64(3).to_bytes(32), minus(P().n, 3).to_bytes(32)}) {
            auto sig = ecdsa_sign(kP256, key->scalar, digest_by_id(kSha256, msg), nonce);
            ASSERT_TRUE(sig.ok);
            pktest::write_file(sig_file, *sig);
            auto ok = velth_test::run_oracle("openssl dgst -sha256 -verify " + pub_pem +
                                             " -signature " + sig_file + " " + msg_file);
            ASSERT_TRUE(ok.has_value());
            EXPECT_NE(ok->find("Verified OK"), std::string::npos);
        }
    });
}

TEST(P256, ScalarInverseOnEveryPath) {
    const auto ks = edge_scalars();
    on_every_path([&](bool) {
        for (const FixedNum& k : ks) {
            // Zero has no inverse modulo n.
            if (k.is_zero()) continue;
            SCOPED_TRACE(to_hex(k.to_bytes(32)));
            const FixedNum inv = scalar_inverse_mod_n(k, kP256);
            // Two separate checks: agreement with the general modular inverse, and the defining
            // product inv·k = 1. For k = n - 1, which is -1 modulo n, the inverse is n - 1 again.
            EXPECT_EQ(fixed_cmp(inv, inverse_mod(k, P().n)), 0);
            EXPECT_EQ(fixed_cmp(scalar_mul_mod_n(inv, k, kP256), FixedNum::from_u64(1)), 0);
        }
    });
}
