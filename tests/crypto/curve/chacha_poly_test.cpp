#include "crypto/aead.h"
#include "crypto/chacha20.h"
#include "crypto/cpu.h"
#include "crypto/poly1305.h"
#include "crypto/poly1305_step.h"

#include <gtest/gtest.h>

#include <cstring>

#include "curve_test_util.h"
#include "support/oracle.h"
#include "support/run_process.h"

using namespace ovex::crypto;
using curve_test::hex;
using curve_test::unhex;
using curve_test::unhex_n;
using Bytes = std::vector<std::uint8_t>;

namespace {

const char* kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

std::array<std::uint8_t, 32> counting_key(std::uint8_t first) {
    std::array<std::uint8_t, 32> k;
    for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(first + i);
    return k;
}

// Forces the vector paths off (or back on where the processor has them) for
// one scope; `wide` keeps the 512-bit path as well.
struct ForceAvx2 {
    explicit ForceAvx2(bool on, bool wide = false, bool ifma = true) {
        CpuFeatures f = cpu_features_detected();
        f.avx2 = on;
        f.avx512 = on && wide;
        f.ifma = f.ifma && ifma;
        active = cpu_features_force(f).avx2;
    }
    ~ForceAvx2() { cpu_features_reset(); }
    bool active;
};

}  // namespace

TEST(ChaCha20, Rfc8439BlockAndStream) {
    std::uint8_t block[64];
    chacha20_block(counting_key(0), unhex_n<12>("000000090000004a00000000"), 1, block);
    EXPECT_EQ(hex(Bytes(block, block + 64)),
              "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4ed2826446079faa0914c2d705d98b02a2b5129cd"
              "1de164eb9cbd083e8a2503c4e");
    // Appendix A.1 #1: zero key and nonce, counter 0.
    chacha20_block({}, {}, 0, block);
    EXPECT_EQ(hex(Bytes(block, block + 64)),
              "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7da41597c5157488d7724e03fb8d84a376a43b8f"
              "41518a11cc387b669b2ee6586");

    Bytes m = text(kSunscreen);
    chacha20_xor(counting_key(0), unhex_n<12>("000000000000004a00000000"), 1, m.data(), m.size());
    EXPECT_EQ(hex(m),
              "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b3571639d62"
              "4e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab77937365af90bbf74a35b"
              "e6b40b8eedf2785e42874d");
    chacha20_xor(counting_key(0), unhex_n<12>("000000000000004a00000000"), 1, m.data(), m.size());
    EXPECT_EQ(m, text(kSunscreen));
    chacha20_xor(counting_key(0), {}, 0, nullptr, 0);  // nothing to do
}

TEST(ChaCha20, VectorPathMatchesOneBlockPath) {
    std::mt19937_64 rng(5);
    const auto key = curve_test::random_array<32>(rng);
    const auto nonce = curve_test::random_array<12>(rng);
    // Several whole 1024-byte chunks, odd and even counts of them, and tails
    // at the edges of their shapes (up to two blocks, four, and more) after
    // no, one and two whole 512-byte chunks.
    for (std::size_t len : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u, 200u, 255u, 256u, 257u, 300u, 511u, 512u, 513u,
                            512u + 128u, 512u + 129u, 512u + 256u, 512u + 257u, 1023u, 1024u, 1100u, 1024u + 200u,
                            1024u + 512u + 65u, 2047u, 2048u, 3072u + 7u, 4096u + 65u, 5120u + 1000u}) {
        // Counters near the wrap as well: the lanes must wrap like the scalar path.
        for (std::uint32_t counter : {1u, 0xfffffffcu, 0xfffffff5u}) {
            Bytes data = curve_test::random_bytes(rng, len), scalar = data, vector = data, wide = data;
            {
                ForceAvx2 off(false);
                chacha20_xor(key, nonce, counter, scalar.data(), scalar.size());
            }
            {
                ForceAvx2 on(true);
                chacha20_xor(key, nonce, counter, vector.data(), vector.size());
            }
            {
                ForceAvx2 on(true, true);
                chacha20_xor(key, nonce, counter, wide.data(), wide.size());
            }
            EXPECT_EQ(scalar, vector) << len << " " << counter;
            EXPECT_EQ(scalar, wide) << len << " " << counter;
            // Block by block from the same counter gives the same stream.
            Bytes ref = data;
            for (std::size_t off = 0; off < len; off += 64) {
                std::uint8_t block[64];
                chacha20_block(key, nonce, counter + static_cast<std::uint32_t>(off / 64), block);
                for (std::size_t i = off; i < len && i < off + 64; ++i) ref[i] ^= block[i - off];
            }
            EXPECT_EQ(scalar, ref) << len << " " << counter;
        }
    }
}

// Two blocks in one pass (the AEAD's key and first block for short messages)
// against one block at a time, the second across the counter's wrap too,
// with the rows built from the key and nonce and from the stored state.
TEST(ChaCha20, BlockPairMatchesTwoSingleBlocks) {
    std::mt19937_64 rng(12);
    for (bool vector : {false, true}) {
        ForceAvx2 mode(vector);
        SCOPED_TRACE(mode.active ? "256-bit" : "portable");
        for (std::uint32_t counter : {0u, 1u, 0x7fffffffu, 0xfffffffeu, 0xffffffffu}) {
            const auto key = curve_test::random_array<32>(rng);
            const auto nonce = curve_test::random_array<12>(rng);
            std::uint8_t pair[128], one[128];
            detail::chacha20_block_pair(key, nonce, counter, pair);
            chacha20_block(key, nonce, counter, one);
            chacha20_block(key, nonce, counter + 1, one + 64);
            EXPECT_EQ(hex(Bytes(pair, pair + 128)), hex(Bytes(one, one + 128))) << counter;
        }
    }
}

// Blocks at scattered counters, every count (the row form up to eight, the
// sixteen-lane pass above), against one block at a time.
TEST(ChaCha20, BlocksAtAnyCountersMatchOneBlockPath) {
    std::mt19937_64 rng(8);
    const auto key = curve_test::random_array<32>(rng);
    const auto nonce = curve_test::random_array<12>(rng);
    for (bool wide : {false, true}) {
        ForceAvx2 force(true, wide);
        for (std::size_t count = 0; count <= 16; ++count) {
            std::uint32_t counters[16];
            for (std::size_t i = 0; i < count; ++i)
                counters[i] = i % 3 == 0 ? 0xffffffffu - static_cast<std::uint32_t>(i) : static_cast<std::uint32_t>(rng());
            // With and without the extra block made beside the vector pass.
            std::uint8_t out[1024], with_extra[1024], extra[64], want_extra[64];
            const std::uint32_t extra_counter = count % 2 ? 0 : 0xffffffffu;
            if (count > 0) detail::chacha20_blocks_at(key, nonce, counters, count, out);
            detail::chacha20_blocks_at(key, nonce, counters, count, with_extra, extra_counter, extra);
            chacha20_block(key, nonce, extra_counter, want_extra);
            EXPECT_EQ(hex(Bytes(want_extra, want_extra + 64)), hex(Bytes(extra, extra + 64))) << count;
            for (std::size_t i = 0; i < count; ++i) {
                std::uint8_t block[64];
                chacha20_block(key, nonce, counters[i], block);
                EXPECT_EQ(hex(Bytes(block, block + 64)), hex(Bytes(out + 64 * i, out + 64 * i + 64)))
                    << count << " " << i;
                EXPECT_EQ(hex(Bytes(block, block + 64)), hex(Bytes(with_extra + 64 * i, with_extra + 64 * i + 64)))
                    << count << " " << i;
            }
        }
    }
}

TEST(CpuFeatures, ForcingOnlyLimits) {
    const CpuFeatures hw = cpu_features_detected();
    CpuFeatures got = cpu_features_force(CpuFeatures{true, true});
    EXPECT_EQ(got.avx2, hw.avx2);
    EXPECT_EQ(got.aes_clmul, hw.aes_clmul);
    EXPECT_EQ(cpu_features_force(CpuFeatures{true, true, true}).bmi2, hw.bmi2);
    EXPECT_EQ(cpu_features_force(CpuFeatures{true, true, true, true}).sha, hw.sha);
    EXPECT_EQ(cpu_features_force(CpuFeatures{true, true, true, true, true}).avx512, hw.avx512);
    EXPECT_EQ(cpu_features_force(CpuFeatures{true, true, true, true, true, true}).ifma, hw.ifma);
    EXPECT_FALSE(cpu_features_force(CpuFeatures{true, true, true, true, false, true}).ifma);
    CpuFeatures no_avx2 = hw;
    no_avx2.avx2 = false;
    EXPECT_FALSE(cpu_features_force(no_avx2).avx512);
    got = cpu_features_force(CpuFeatures{false, false, false});
    EXPECT_FALSE(cpu_features().avx2);
    EXPECT_FALSE(cpu_features().bmi2);
    EXPECT_FALSE(cpu_features().sha);
    EXPECT_FALSE(cpu_features().avx512);
    EXPECT_FALSE(cpu_features().ifma);
    EXPECT_FALSE(cpu_features().aes_clmul);
    cpu_features_reset();
    EXPECT_EQ(cpu_features().avx2, hw.avx2);
}

// The kernel's own reading of CPUID: catches a wrong leaf, register or bit.
TEST(CpuOracle, DetectionAgreesWithTheKernel) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("grep -m1 '^flags' /proc/cpuinfo");
    std::string flags(1, ' ');
    flags.append(*velth_test::run_oracle("grep -m1 '^flags' /proc/cpuinfo"));
    for (char& c : flags) c = (c == '\n' || c == '\t') ? ' ' : c;
    flags.push_back(' ');
    auto has = [&](const std::string& f) { return flags.find(' ' + f + ' ') != std::string::npos; };
    const CpuFeatures hw = cpu_features_detected();
    EXPECT_EQ(hw.avx2, has("avx2"));
    EXPECT_EQ(hw.bmi2, has("bmi2"));
    EXPECT_EQ(hw.sha, has("sha_ni") && has("ssse3") && has("sse4_1"));
    if (!has("avx512f")) {
        EXPECT_FALSE(hw.avx512);
    }
    EXPECT_EQ(hw.ifma, hw.avx512 && has("avx512ifma"));
    EXPECT_EQ(hw.aes_clmul, has("aes") && has("pclmulqdq") && has("ssse3") && has("sse4_1"));
}

TEST(Poly1305, Rfc8439Vectors) {
    struct Case {
        const char* key;
        Bytes msg;
        const char* tag;
    } cases[] = {
        {"85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b", text("Cryptographic Forum Research Group"),
         "a8061dc1305136c6c22b8baf0c0127a9"},
        {"0000000000000000000000000000000000000000000000000000000000000000", Bytes(64, 0),
         "00000000000000000000000000000000"},
        // Appendix A.3 #5 to #9: carries and the final reduction near 2^130 - 5.
        {"0200000000000000000000000000000000000000000000000000000000000000", unhex(std::string(32, 'f')),
         "03000000000000000000000000000000"},
        {"02000000000000000000000000000000ffffffffffffffffffffffffffffffff", unhex("02" + std::string(30, '0')),
         "03000000000000000000000000000000"},
        {"0100000000000000000000000000000000000000000000000000000000000000",
         unhex(std::string(32, 'f') + "f0" + std::string(30, 'f') + "11" + std::string(30, '0')),
         "05000000000000000000000000000000"},
        {"0100000000000000000000000000000000000000000000000000000000000000",
         unhex(std::string(32, 'f') + "fbfefefefefefefefefefefefefefefe" "01010101010101010101010101010101"),
         "00000000000000000000000000000000"},
        {"0200000000000000000000000000000000000000000000000000000000000000", unhex("fd" + std::string(30, 'f')),
         "faffffffffffffffffffffffffffffff"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(poly1305(unhex_n<32>(c.key), c.msg)), c.tag) << c.tag;
    }
}

TEST(Poly1305, VectorPathMatchesOneBlockPath) {
    std::mt19937_64 rng(21);
    // Random keys and messages, and the largest limbs everywhere (all-ones key
    // and message) where lazy carries would overflow first.
    std::vector<std::pair<std::array<std::uint8_t, 32>, Bytes>> inputs;
    for (std::size_t len : {0u, 15u, 16u, 127u, 128u, 129u, 191u, 192u, 200u, 255u, 256u, 257u, 373u, 1024u, 1072u,
                            4099u}) {
        inputs.push_back({curve_test::random_array<32>(rng), curve_test::random_bytes(rng, len)});
        std::array<std::uint8_t, 32> ones;
        ones.fill(0xff);
        inputs.push_back({ones, Bytes(len, 0xff)});
    }
    for (const auto& [key, msg] : inputs) {
        std::array<std::uint8_t, 16> scalar, vector;
        {
            ForceAvx2 off(false);
            scalar = poly1305(key, msg);
        }
        {
            ForceAvx2 on(true, true);
            vector = poly1305(key, msg);
        }
        EXPECT_EQ(hex(scalar), hex(vector)) << msg.size();
    }
}

// The base-2^64 path (short messages, tails, the vector path's hand-over)
// against the 26-bit one-block form at every length, with random keys and
// with the largest clamped r and all-ones data, where carries are longest.
TEST(Poly1305, Radix64MatchesRadix26AtEveryLength) {
    std::mt19937_64 rng(64);
    std::array<std::uint8_t, 32> ones;
    ones.fill(0xff);
    // Off, 256-bit lanes only, and the 512-bit (multiply-add where present) path.
    for (int mode = 0; mode < 3; ++mode) {
        ForceAvx2 force(mode > 0, mode > 1);
        SCOPED_TRACE(mode);
        for (std::size_t len = 0; len <= 300; ++len) {
            const auto key = curve_test::random_array<32>(rng);
            const Bytes msg = curve_test::random_bytes(rng, len);
            EXPECT_EQ(hex(poly1305(key, msg)), hex(detail::poly1305_radix26(key, msg))) << len;
            const Bytes full(len, 0xff);
            EXPECT_EQ(hex(poly1305(ones, full)), hex(detail::poly1305_radix26(ones, full))) << len;
        }
        // Past the vector thresholds with a tail of every size after the groups of eight.
        for (std::size_t len = 32 * 16; len <= 50 * 16; len += 5) {
            const Bytes full(len, 0xff);
            EXPECT_EQ(hex(poly1305(ones, full)), hex(detail::poly1305_radix26(ones, full))) << len;
        }
        // Every count of eight-block groups to 40, odd and even (the wide
        // path pairs groups and handles a last odd one apart), with tails.
        for (std::size_t groups = 1; groups <= 40; ++groups) {
            for (std::size_t tail : {0u, 7u, 16u * 7 + 9}) {
                const std::size_t len = 128 * groups + tail;
                const auto key = curve_test::random_array<32>(rng);
                const Bytes msg = curve_test::random_bytes(rng, len);
                EXPECT_EQ(hex(poly1305(key, msg)), hex(detail::poly1305_radix26(key, msg))) << len;
                const Bytes full(len, 0xff);
                EXPECT_EQ(hex(poly1305(ones, full)), hex(detail::poly1305_radix26(ones, full))) << len;
            }
        }
        for (std::size_t len = 1000; len <= 5000; len += 997) {
            const auto key = curve_test::random_array<32>(rng);
            const Bytes msg = curve_test::random_bytes(rng, len);
            EXPECT_EQ(hex(poly1305(key, msg)), hex(detail::poly1305_radix26(key, msg))) << len;
            const Bytes full(len, 0xff);
            EXPECT_EQ(hex(poly1305(ones, full)), hex(detail::poly1305_radix26(ones, full))) << len;
        }
    }
}

TEST(CurveOracle, Poly1305MatchesPythonOnLongMessages) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    const std::string py = "/usr/bin/python3 -c 'from cryptography.hazmat.primitives.poly1305 import Poly1305'";
    VELTH_REQUIRE_ORACLE(py);
    std::mt19937_64 rng(std::random_device{}());
    for (std::size_t len : {64u, 255u, 256u, 1000u, 16384u}) {
        const auto key = curve_test::random_array<32>(rng);
        const Bytes msg = curve_test::random_bytes(rng, len);
        auto out = velth_test::run_oracle(
            "/usr/bin/python3 -c 'import sys; from cryptography.hazmat.primitives.poly1305 import Poly1305; "
            "d = sys.stdin.buffer.read(); print(Poly1305.generate_tag(d[:32], d[32:]).hex())'",
            std::string(key.begin(), key.end()) + std::string(msg.begin(), msg.end()));
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(hex(poly1305(key, msg)) + "\n", *out) << len;
    }
}

TEST(Aead, Rfc8439SealAndOpen) {
    const auto key = counting_key(0x80);
    const auto nonce = unhex_n<12>("070000004041424344454647");
    const Bytes ad = unhex("50515253c0c1c2c3c4c5c6c7");
    Bytes sealed = aead_seal(key, nonce, ad, text(kSunscreen));
    EXPECT_EQ(hex(sealed),
              "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0"
              "a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a"
              "9de576d26586cec64b6116"
              "1ae10b594f09e26a7e902ecbd0600691");
    auto opened = aead_open(key, nonce, ad, sealed);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(*opened, text(kSunscreen));

    // Data starts at block 1; block 0 only keys Poly1305.
    Bytes plain = text(kSunscreen);
    chacha20_xor(key, nonce, 1, plain.data(), plain.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), sealed.begin()));
}

// The seal built step by step from the primitives, at every length around the
// block and chunk sizes (the sealing code shares work between blocks 0 and 1).
TEST(Aead, SealIsTheComposedConstruction) {
    std::mt19937_64 rng(33);
    const auto key = curve_test::random_array<32>(rng);
    const auto nonce = curve_test::random_array<12>(rng);
    // Every length to 140, then every 37th to 2048 (each shape of the
    // cipher's tail after whole passes), lengths whose tails cross the
    // one-pass limit after zero, one and two whole 1024-byte chunks, and
    // 16 KiB; the
    // composition is built on the portable paths and the seal checked on
    // every path, from data at unaligned addresses too. The block-size
    // edges also run without associated data (whole 1024-byte chunks make
    // the MAC key's powers inside the cipher's pass).
    std::vector<std::pair<std::size_t, std::size_t>> cases;  // text length, ad length
    for (std::size_t len = 0; len <= 2048; len += (len < 140 || (len > 500 && len < 530)) ? 1 : 37)
        cases.emplace_back(len, len % 20);
    for (std::size_t len :
         {959u, 960u, 961u, 1023u, 1024u, 1024u + 960u, 1024u + 961u, 2048u, 2048u + 1000u, 3072u, 16384u,
          16384u + 1u, 16384u + 17u})
        cases.emplace_back(len, len % 20);
    for (std::size_t len : {0u, 1u, 63u, 64u, 65u, 255u, 256u, 511u, 512u, 1023u, 1024u, 1025u, 2048u, 16384u,
                            16384u + 1u}) {
        cases.emplace_back(len, 0);
        cases.emplace_back(len, 13);
        cases.emplace_back(len, 16 * (len % 5) + 17);  // AD over the eight-block groups' limit too
    }
    for (const auto& [len, ad_len] : cases) {
        const Bytes ad = curve_test::random_bytes(rng, ad_len), pt = curve_test::random_bytes(rng, len);
        Bytes expect;
        {
            ForceAvx2 portable(false);
            std::uint8_t b0[64];
            chacha20_block(key, nonce, 0, b0);
            std::array<std::uint8_t, 32> pk;
            std::copy(b0, b0 + 32, pk.begin());
            Bytes ct = pt;
            chacha20_xor(key, nonce, 1, ct.data(), ct.size());
            Bytes mac = ad;
            aead_pad16(mac);
            mac.insert(mac.end(), ct.begin(), ct.end());
            aead_pad16(mac);
            append_u64le(mac, ad.size());
            append_u64le(mac, ct.size());
            const auto tag = detail::poly1305_radix26(pk, mac);
            expect = ct;
            expect.insert(expect.end(), tag.begin(), tag.end());
        }
        // The same bytes one to three places past an aligned start.
        const std::size_t shift = 1 + len % 3;
        Bytes moved_pt(shift + pt.size()), moved_sealed(shift + expect.size());
        std::copy(pt.begin(), pt.end(), moved_pt.begin() + static_cast<std::ptrdiff_t>(shift));
        std::copy(expect.begin(), expect.end(), moved_sealed.begin() + static_cast<std::ptrdiff_t>(shift));
        const std::span<const std::uint8_t> odd_pt = std::span(moved_pt).subspan(shift),
                                            odd_sealed = std::span(moved_sealed).subspan(shift);
        for (int m = 0; m < 4; ++m) {
            ForceAvx2 mode(m > 0, m > 1, m != 3);
            SCOPED_TRACE(m == 0 ? "portable" : m == 1 ? "256-bit" : m == 2 ? "512-bit" : "512-bit, no IFMA");
            SCOPED_TRACE(ad_len);
            ASSERT_EQ(hex(aead_seal(key, nonce, ad, pt)), hex(expect)) << len;
            ASSERT_EQ(hex(aead_seal(key, nonce, ad, odd_pt)), hex(expect)) << len;
            // Into the caller's buffer, and in place over the plaintext.
            Bytes into(expect.size(), 0xee), in_place = pt;
            in_place.resize(expect.size(), 0xee);
            aead_seal_into(key, nonce, ad, odd_pt, into.data());
            aead_seal_into(key, nonce, ad, std::span(in_place).first(len), in_place.data());
            ASSERT_EQ(hex(into), hex(expect)) << len;
            ASSERT_EQ(hex(in_place), hex(expect)) << len;
            auto back = aead_open(key, nonce, ad, expect);
            ASSERT_TRUE(back.ok) << len;
            EXPECT_EQ(*back, pt);
            auto odd_back = aead_open(key, nonce, ad, odd_sealed);
            ASSERT_TRUE(odd_back.ok) << len;
            EXPECT_EQ(*odd_back, pt);
        }
    }
}

// The 256-bit cipher passes that absorb MAC blocks between their rounds, on
// their own: the keystream from counters up to and across the 2^32 wrap, and
// the blocks absorbed (the 512 bytes before the output, then the output of
// every pass but the last: eight-lane passes, then one or two four-block
// passes for the last 512 bytes or fewer) against the one-block paths.
TEST(Aead, CipherPassThatAbsorbsTheMacMatchesThePortablePaths) {
    std::mt19937_64 rng(81);
    const auto key = curve_test::random_array<32>(rng);
    const auto nonce = curve_test::random_array<12>(rng);
    const auto mac_key = curve_test::random_array<32>(rng);
    for (std::uint32_t counter : {1u, 0xfffffff0u, 0xfffffffdu}) {
        for (std::size_t len : {1u, 64u, 200u, 256u, 257u, 300u, 511u, 512u, 513u, 768u, 769u, 1000u, 1024u, 1025u,
                                1300u, 1536u, 2048u, 2100u}) {
            SCOPED_TRACE(len);
            SCOPED_TRACE(counter);
            const Bytes in = curve_test::random_bytes(rng, len), before = curve_test::random_bytes(rng, 512);
            const std::size_t last = len % 512 == 0 ? 512 : len % 512;
            const std::size_t want_absorbed = len - last + (last > 256 ? 768 : 512);
            Bytes want = in;
            {
                ForceAvx2 portable(false);
                chacha20_xor(key, nonce, counter, want.data(), want.size());
                // Without the vector pass it is the plain cipher and absorbs nothing.
                Bytes buf = before;
                buf.resize(512 + len, 0xee);
                detail::Poly1305Scalar mac = detail::poly1305_scalar_start(mac_key.data());
                std::size_t absorbed = 1;
                detail::chacha20_xor_absorbing(key, nonce, counter, in.data(), buf.data() + 512, len, mac, buf.data(),
                                               absorbed);
                EXPECT_EQ(absorbed, 0u);
                EXPECT_EQ(hex(Bytes(buf.begin() + 512, buf.end())), hex(want));
            }
            // The close adds a lengths block of zeros after the absorbed blocks.
            Bytes mac_input = before;
            mac_input.insert(mac_input.end(), want.begin(), want.end());
            mac_input.resize(want_absorbed);
            mac_input.resize(want_absorbed + 16, 0);
            const auto want_tag = detail::poly1305_radix26(mac_key, mac_input);
            ForceAvx2 narrow(true);
            if (!narrow.active) GTEST_SKIP() << "no AVX2";
            Bytes buf = before;
            buf.resize(512 + len, 0xee);
            detail::Poly1305Scalar mac = detail::poly1305_scalar_start(mac_key.data());
            std::size_t absorbed = 0;
            detail::chacha20_xor_absorbing(key, nonce, counter, in.data(), buf.data() + 512, len, mac, buf.data(),
                                           absorbed);
            EXPECT_EQ(absorbed, want_absorbed);
            EXPECT_EQ(hex(Bytes(buf.begin() + 512, buf.end())), hex(want));
            EXPECT_EQ(hex(detail::poly1305_aead_close(mac, mac_key.data(), 0, 0)), hex(want_tag));
        }
    }
}

TEST(Aead, RefusesShortAndTamperedMessages) {
    std::mt19937_64 rng(9);
    const auto key = curve_test::random_array<32>(rng);
    const auto nonce = curve_test::random_array<12>(rng);
    const Bytes ad = curve_test::random_bytes(rng, 5), pt = curve_test::random_bytes(rng, 21);
    const Bytes sealed = aead_seal(key, nonce, ad, pt);

    auto short_one = aead_open(key, nonce, ad, std::span(sealed).first(15));
    EXPECT_FALSE(short_one.ok);
    EXPECT_EQ(short_one.error.kind, ovex::error_kind::corrupt);
    EXPECT_EQ(short_one.error.message, "ciphertext too short");

    // Exactly a tag: the seal of an empty plaintext.
    const Bytes empty = aead_seal(key, nonce, {}, {});
    ASSERT_EQ(empty.size(), 16u);
    auto e = aead_open(key, nonce, {}, empty);
    ASSERT_TRUE(e.ok);
    EXPECT_TRUE(e->empty());

    for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
        Bytes bad = sealed;
        bad[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
        auto r = aead_open(key, nonce, ad, bad);
        ASSERT_FALSE(r.ok) << bit;
        EXPECT_EQ(r.error.kind, ovex::error_kind::denied);
        EXPECT_EQ(r.error.message, "authentication tag mismatch");
    }
    for (std::size_t bit = 0; bit < ad.size() * 8; ++bit) {
        Bytes bad = ad;
        bad[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
        EXPECT_FALSE(aead_open(key, nonce, bad, sealed).ok) << bit;
    }
    // Whole 1024-byte chunks take the key block from the data's own pass and
    // decrypt before checking: still no plaintext on a bad tag, on both widths.
    for (const bool wide : {false, true}) {
        ForceAvx2 mode(true, wide);
        const Bytes chunk_pt = curve_test::random_bytes(rng, 2048);
        const Bytes chunk_sealed = aead_seal(key, nonce, ad, chunk_pt);
        for (std::size_t at : {std::size_t{0}, std::size_t{1500}, chunk_sealed.size() - 1}) {
            Bytes bad = chunk_sealed;
            bad[at] ^= 0x40;
            auto r = aead_open(key, nonce, ad, bad);
            ASSERT_FALSE(r.ok) << at;
            EXPECT_EQ(r.error.message, "authentication tag mismatch");
        }
        auto good = aead_open(key, nonce, ad, chunk_sealed);
        ASSERT_TRUE(good.ok);
        EXPECT_EQ(*good, chunk_pt);
    }
    // The lengths are authenticated too: moving a byte from the data into the
    // associated data keeps the padded MAC input apart.
    Bytes ad2 = ad;
    ad2.push_back(sealed[0]);
    EXPECT_FALSE(aead_open(key, nonce, ad2, std::span(sealed).subspan(1)).ok);
}

TEST(Aead, PaddingAndLengthHelpers) {
    for (std::size_t len : {0u, 16u, 32u}) {
        Bytes b(len, 7);
        aead_pad16(b);
        EXPECT_EQ(b.size(), len);
    }
    Bytes b(17, 7);
    aead_pad16(b);
    ASSERT_EQ(b.size(), 32u);
    EXPECT_EQ(Bytes(b.begin() + 17, b.end()), Bytes(15, 0));
    Bytes v = {0xaa};
    append_u64le(v, 0x0102030405060708ULL);
    EXPECT_EQ(hex(v), "aa0807060504030201");
}
