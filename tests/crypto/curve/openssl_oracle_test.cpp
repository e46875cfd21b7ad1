// Differential tests against the openssl command on random inputs. They skip
// where openssl cannot run (the Windows build under Wine, a bare machine).
#include "crypto/chacha20.h"
#include "crypto/cpu.h"
#include "crypto/ed25519.h"
#include "crypto/x25519.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "curve_test_util.h"
#include "support/oracle.h"
#include "support/run_process.h"

using namespace ovex::crypto;
using curve_test::hex;
using curve_test::unhex;

namespace {

// Files the openssl command reads; removed at the end of the scope.
struct TempFile {
    std::string path;
    // The stream is a local, so it is flushed and closed when the constructor returns and a
    // command started afterwards sees the complete file.
    explicit TempFile(const std::vector<std::uint8_t>& bytes) : path(velth_test::temp_path("velth-curve")) {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::remove(path.c_str()); }
};

// The prefix holds DER lengths that already count the key bytes, so raw must have the size the
// prefix was written for: 32 bytes for the keys used here.
template <typename C>
std::vector<std::uint8_t> with_prefix(const char* prefix_hex, const C& raw) {
    std::vector<std::uint8_t> v = unhex(prefix_hex);
    v.insert(v.end(), raw.begin(), raw.end());
    return v;
}

// DER wrappings of raw keys: PKCS#8 private keys and SubjectPublicKeyInfo.
const char* kX25519Private = "302e020100300506032b656e04220420";
const char* kX25519Public = "302a300506032b656e032100";
// This differs from the X25519 prefix in one byte of the algorithm identifier (70 here, 6e there),
// so mixing up the constants gives a well-formed key of the wrong type.
const char* kEd25519Private = "302e020100300506032b657004220420";
const char* kEd25519Public = "302a300506032b6570032100";

// The seed is handed back so that the test can print it. It is the generator's whole input, so
// putting the printed number in place of the random_device call replays a failure, as long as the
// order of the draws is unchanged.
std::mt19937_64 seeded_rng(unsigned& seed) {
    seed = std::random_device{}();
    return std::mt19937_64(seed);
}

// The oracle's output is raw binary held in a string; copying by iterators keeps any zero bytes.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

}  // namespace

// The peer's public key comes from our own x25519_public_key and openssl never sees b, so this
// compares the derivation only, not the making of public keys.
TEST(CurveOracle, X25519DeriveMatchesOpenssl) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("openssl version");
    unsigned seed;
    auto rng = seeded_rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int i = 0; i < 16; ++i) {
        // The scalars are passed on without clamping, so the two sides agree only if both clamp.
        const auto a = curve_test::random_array<32>(rng), b = curve_test::random_array<32>(rng);
        const auto pub_b = x25519_public_key(b);
        std::array<std::uint8_t, 32> ours;
        ASSERT_TRUE(x25519(ours, a, pub_b));
        // The files live until the end of this round, which must cover the openssl call below.
        TempFile priv(with_prefix(kX25519Private, a)), peer(with_prefix(kX25519Public, pub_b));
        auto out = velth_test::run_oracle("openssl pkeyutl -derive -keyform DER -inkey '" + priv.path +
                                          "' -peerform DER -peerkey '" + peer.path + "'");
        // A fatal check, because the next line dereferences the optional.
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(hex(bytes_of(*out)), hex(ours)) << hex(a) << " " << hex(pub_b);
    }
}

// Signing hashes R, the public key and the message with SHA-512, whose block is 128 bytes: at
// length 64 these fill it exactly (32 + 32 + 64), and 63 stays one short. The lengths from 111 to
// 129 surround the padding limit and the block size for the message alone.
TEST(CurveOracle, Ed25519SignaturesMatchOpenssl) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("openssl version");
    unsigned seed;
    auto rng = seeded_rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    // No empty message: openssl 3.0 cannot read one for a one-shot signature.
    for (std::size_t len : {1u, 2u, 63u, 64u, 111u, 112u, 127u, 128u, 129u, 1000u}) {
        const auto seed_bytes = curve_test::random_array<32>(rng);
        const auto msg = curve_test::random_bytes(rng, len);
        const auto pub = ed25519_keypair_from_seed(seed_bytes);
        // The public key is hashed into the signature, so it has to be the one that belongs to
        // seed_bytes.
        const auto sig = ed25519_sign(msg, seed_bytes, pub);
        // The private key inside an Ed25519 PKCS#8 file is the 32-byte seed, not the expanded
        // scalar.
        TempFile priv(with_prefix(kEd25519Private, seed_bytes)), pubf(with_prefix(kEd25519Public, pub));
        TempFile msgf(msg), sigf(std::vector<std::uint8_t>(sig.begin(), sig.end()));

        // Deterministic signatures: openssl's must be byte for byte ours.
        auto theirs = velth_test::run_oracle("openssl pkeyutl -sign -rawin -keyform DER -inkey '" + priv.path +
                                             "' -in '" + msgf.path + "'");
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(hex(bytes_of(*theirs)), hex(sig)) << len;

        // The verdict is whether run_oracle returns a value at all; the printed text is not
        // examined.
        auto verified = velth_test::run_oracle("openssl pkeyutl -verify -rawin -pubin -keyform DER -inkey '" +
                                               pubf.path + "' -in '" + msgf.path + "' -sigfile '" + sigf.path + "'");
        EXPECT_TRUE(verified.has_value()) << len;

        // And a forged one is refused by both.
        auto bad = sig;
        // Byte 5 lies in R, the first 32 bytes. S stays as it was, so the refusal cannot come from
        // a range check on S.
        bad[5] ^= 0x20;
        EXPECT_FALSE(ed25519_verify(msg, bad, pub));
        TempFile badf(std::vector<std::uint8_t>(bad.begin(), bad.end()));
        EXPECT_FALSE(velth_test::run_oracle("openssl pkeyutl -verify -rawin -pubin -keyform DER -inkey '" +
                                            pubf.path + "' -in '" + msgf.path + "' -sigfile '" + badf.path + "'")
                         .has_value());
    }
}

TEST(CurveOracle, ChaCha20StreamMatchesOpensslWithAndWithoutAvx2) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("openssl version");
    unsigned seed;
    auto rng = seeded_rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The destructor restores the detected features even when a fatal assertion leaves the test
    // early; otherwise later tests would run with the forced ones.
    struct Reset {
        ~Reset() { cpu_features_reset(); }
    } reset_features;
    for (bool avx2 : {false, true}) {
        CpuFeatures f = cpu_features_detected();
        f.avx2 = avx2;
        f.avx512 = avx2;
        cpu_features_force(f);
        // ChaCha20 blocks are 64 bytes, so the lengths sit on and beside 1, 8 and 16 blocks, and
        // 4097 ends in a one-byte partial block.
        for (std::size_t len : {1u, 63u, 64u, 65u, 511u, 512u, 513u, 1023u, 1024u, 1025u, 4097u}) {
            const auto key = curve_test::random_array<32>(rng);
            const auto nonce = curve_test::random_array<12>(rng);
            // A counter below 1000 cannot wrap: 4097 bytes take 65 blocks, so the highest block
            // number is 999 + 64 = 1063.
            const std::uint32_t counter = static_cast<std::uint32_t>(rng() % 1000);
            const auto data = curve_test::random_bytes(rng, len);
            // chacha20_xor works in place, so it gets a copy and data stays the plaintext for
            // openssl.
            auto ours = data;
            chacha20_xor(key, nonce, counter, ours.data(), ours.size());
            // openssl's 16-byte IV is the little-endian counter, then the nonce.
            std::vector<std::uint8_t> iv = {static_cast<std::uint8_t>(counter), static_cast<std::uint8_t>(counter >> 8),
                                            static_cast<std::uint8_t>(counter >> 16),
                                            static_cast<std::uint8_t>(counter >> 24)};
            // Counter 999 is 0x3e7, so the IV starts e7 03 00 00 and the 12 nonce bytes complete
            // the 16.
            iv.insert(iv.end(), nonce.begin(), nonce.end());
            auto out = velth_test::run_oracle("openssl enc -chacha20 -K " + hex(key) + " -iv " + hex(iv),
                                              std::string(data.begin(), data.end()));
            ASSERT_TRUE(out.has_value());
            EXPECT_EQ(hex(bytes_of(*out)), hex(ours)) << "length " << len << " avx2 " << avx2;
        }
    }
}
