/*
 * Checks AES block encryption, key expansion, CBC, CTR and GCM against fixed known answers, vector
 * files and a second implementation of the same step. Test data is held as hex text, turned into
 * bytes by the pktest helpers and compared as hex again, so a failure prints readable values.
 * Which implementation runs depends on process-wide CPU feature flags: a test that forces them
 * must reset them before the next test relies on detection. The GCM tests go through two small
 * adapters that pick the AES-128 or AES-256 function from the key length, while the block tests
 * make that choice inline.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "crypto/aes.h"
#include "crypto/aes_modes.h"
#include "crypto/cpu.h"
#include "crypto/gcm.h"
#include "crypto/aes/pk_test_util.h"

using namespace ovex::crypto;
using pktest::Bytes;
using pktest::hex;
using pktest::to_hex;

namespace {

// Runs the body once with the hardware paths forced off and, where the
// processor has them, once more with them on.
template <class Fn>
void both_paths(Fn fn) {
    // Only the AES/carry-less-multiply flag is forced off here; AVX2 keeps its detected value, so
    // the two runs differ in one feature alone. An ASSERT that fails inside the body returns from
    // the body and not from this function, so the hardware run and the final reset still happen.
    cpu_features_force({false, cpu_features_detected().avx2});
    {
        SCOPED_TRACE("portable");
        fn();
    }
    if (cpu_features_detected().aes_clmul) {
        cpu_features_force({true, cpu_features_detected().avx2});
        SCOPED_TRACE("aes-ni/pclmul");
        fn();
    }
    // The forced flags are global to the process. Without this reset, later tests would run on
    // whichever path was forced last instead of the detected one.
    cpu_features_reset();
}

const char* kKey128 = "000102030405060708090a0b0c0d0e0f";
const char* kKey192 = "000102030405060708090a0b0c0d0e0f1011121314151617";
const char* kKey256 = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

}  // namespace

// Encrypts one block under each key size, then decrypts the result it has just produced. The first
// comparison pins the cipher to the known answer, and the second shows that decryption inverts it.
TEST(AesBlock, CipherExamplesEncryptAndDecrypt) {
    const Bytes pt = hex("00112233445566778899aabbccddeeff");
    struct Case {
        const char* key;
        const char* ct;
    } cases[] = {
        {kKey128, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {kKey192, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {kKey256, "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const Bytes key = hex(c.key);
        std::uint8_t out[16], back[16];
        // The key length is part of the span type, so a length known only at run time has to be
        // turned into one of three separate calls. The span constructor requires the count to
        // equal the fixed extent, which each size test guarantees; the last branch relies on the
        // table holding only 16, 24 and 32 byte keys.
        if (key.size() == 16) {
            auto k = aes128_key_schedule(std::span<const std::uint8_t, 16>(key.data(), 16));
            aes128_encrypt_block(k, pt.data(), out);
            aes128_decrypt_block(k, out, back);
        } else if (key.size() == 24) {
            auto k = aes192_key_schedule(std::span<const std::uint8_t, 24>(key.data(), 24));
            aes192_encrypt_block(k, pt.data(), out);
            aes192_decrypt_block(k, out, back);
        } else {
            auto k = aes256_key_schedule(std::span<const std::uint8_t, 32>(key.data(), 32));
            aes256_encrypt_block(k, pt.data(), out);
            aes256_decrypt_block(k, out, back);
        }
        EXPECT_EQ(to_hex(out, 16), c.ct);
        EXPECT_EQ(to_hex(back, 16), to_hex(pt));
    }
}

// The schedule begins with the key itself, so the first derived bytes sit at offset 16, 24 or 32
// depending on key size. The last round key starts at 16 times the number of rounds: 160 for 10
// rounds, 192 for 12 and 224 for 14.
TEST(AesBlock, KeyExpansionExamples) {
    const Bytes k128 = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes k192 = hex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");
    const Bytes k256 = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    auto a = aes128_key_schedule(std::span<const std::uint8_t, 16>(k128.data(), 16));
    auto b = aes192_key_schedule(std::span<const std::uint8_t, 24>(k192.data(), 24));
    auto c = aes256_key_schedule(std::span<const std::uint8_t, 32>(k256.data(), 32));
    // Round key 1 and the last words listed in the expansion examples.
    EXPECT_EQ(to_hex(a.rk + 16, 16), "a0fafe1788542cb123a339392a6c7605");
    EXPECT_EQ(to_hex(a.rk + 160, 16), "d014f9a8c9ee2589e13f0cc8b6630ca6");
    EXPECT_EQ(to_hex(b.rk + 24, 8), "fe0c91f72402f5a5");
    EXPECT_EQ(to_hex(b.rk + 192, 16), "e98ba06f448c773c8ecc720401002202");
    EXPECT_EQ(to_hex(c.rk + 32, 16), "9ba354118e6925afa51a8b5f2067fcde");
    EXPECT_EQ(to_hex(c.rk + 224, 16), "fe4890d1e6188d0b046df344706c631e");
    // The hardware schedules must equal the general ones byte for byte, not merely encrypt alike,
    // because round keys made by one are handed to the other: the counter mode test below gives
    // the result of aes128_key_schedule straight to aes_ctr32_aesni.
    if (cpu_features_detected().aes_clmul) {
        auto ha = detail::aes128_key_schedule_aesni(std::span<const std::uint8_t, 16>(k128.data(), 16));
        auto hc = detail::aes256_key_schedule_aesni(std::span<const std::uint8_t, 32>(k256.data(), 32));
        EXPECT_EQ(0, std::memcmp(ha.rk, a.rk, sizeof a.rk));
        EXPECT_EQ(0, std::memcmp(hc.rk, c.rk, sizeof c.rk));
    }
}

TEST(AesBlock, InPlaceMatchesSeparateBuffersOnRandomBlocks) {
    // The fixed seed gives the same keys and blocks in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 50; ++i) {
        std::uint8_t key[32], blk[16], out[16];
        for (auto& x : key) x = static_cast<std::uint8_t>(rng());
        for (auto& x : blk) x = static_cast<std::uint8_t>(rng());
        auto k = aes256_key_schedule(std::span<const std::uint8_t, 32>(key, 32));
        aes256_encrypt_block(k, blk, out);
        std::uint8_t inplace[16];
        std::memcpy(inplace, blk, 16);
        // Input and output are the same buffer here. An implementation that wrote output bytes
        // before it had read the whole input block would differ from the separate-buffer result
        // above.
        aes256_encrypt_block(k, inplace, inplace);
        ASSERT_EQ(0, std::memcmp(out, inplace, 16));
        aes256_decrypt_block(k, inplace, inplace);
        ASSERT_EQ(0, std::memcmp(blk, inplace, 16));
    }
}

// Recomputes the keystream one block at a time with aes128_encrypt_block and expects the
// multi-block hardware routine to agree. The first start value stays far from overflow; the second
// ends in fffffffa, so its first five blocks use fffffffb to ffffffff and the sixth uses 00000000.
// Runs of six or more blocks therefore cross the 32-bit wrap.
TEST(AesBlock, AesniCounterModeMatchesPortableBlocks) {
    if (!cpu_features_detected().aes_clmul) GTEST_SKIP() << "no AES-NI";
    const Bytes key = hex(kKey128);
    auto k = aes128_key_schedule(std::span<const std::uint8_t, 16>(key.data(), 16));
    for (const char* start : {"00112233445566778899aabb00000005", "00112233445566778899aabbfffffffa"}) {
        // Counts from 1 to 17 fall on both sides of groups of 2, 4, 8 and 16 blocks, so leftover
        // blocks after a full group are covered too.
        for (std::size_t blocks = 1; blocks <= 17; ++blocks) {
            Bytes in(16 * blocks);
            // The cast keeps the product modulo 256, for example 37 * 7 = 259 becomes 3. As 7 is
            // odd, the pattern repeats only after 256 bytes, so the first 16 blocks all differ and
            // a swapped block would show.
            for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 7);
            Bytes ctr = hex(start), out(in.size());
            aes_ctr32_aesni(k.rk, 10, ctr.data(), in.data(), out.data(), blocks);
            Bytes c = hex(start);
            for (std::size_t b = 0; b < blocks; ++b) {
                // Big-endian increment of bytes 12 to 15, done before the block is encrypted. The
                // loop moves to the next higher byte only when the current one rolled over to
                // zero: 000000ff becomes 00000100, and ffffffff becomes 00000000 with byte 11
                // untouched.
                for (int i = 15; i >= 12; --i)
                    if (++c[i] != 0) break;
                std::uint8_t ks[16];
                aes128_encrypt_block(k, c.data(), ks);
                for (int i = 0; i < 16; ++i) ASSERT_EQ(out[16 * b + i], in[16 * b + i] ^ ks[i]) << blocks;
            }
            // The routine advances the caller's counter in place and leaves it at the last value
            // used, not the next one to use. From a start ending in 05, one block leaves 06.
            EXPECT_EQ(to_hex(ctr), to_hex(c));
            EXPECT_EQ(ctr[11], 0xbb);  // the wrap never carries into byte 11
        }
    }
}

namespace {
const char* kSp38aPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
// Ordered by key size, 16, 24 and 32 bytes. The expected[] tables in the CBC and CTR tests are
// indexed in step with this array, so a new entry needs a row at the same place in both.
const char* kSp38aKeys[] = {
    "2b7e151628aed2a6abf7158809cf4f3c",
    "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
    "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
};
}  // namespace

TEST(AesCbc, ExamplesForAllKeySizesAndInPlace) {
    const char* expected[] = {
        "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
        "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7",
        "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
        "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd",
        "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
        "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b",
    };
    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    const Bytes pt = hex(kSp38aPlain);
    for (int i = 0; i < 3; ++i) {
        const Bytes key = hex(kSp38aKeys[i]);
        // The mode adds no padding, so the output is exactly as long as the four-block input.
        Bytes ct(pt.size());
        ASSERT_TRUE(aes_cbc_encrypt(key, iv, pt, ct));
        EXPECT_EQ(to_hex(ct), expected[i]);
        Bytes back(pt.size());
        ASSERT_TRUE(aes_cbc_decrypt(key, iv, ct, back));
        EXPECT_EQ(back, pt);
        // Decrypting in place is the delicate case: each block is XORed with the previous
        // ciphertext block, which the write of the previous plaintext has already replaced. The
        // routine must keep a copy of it, or blocks after the first come out wrong.
        Bytes inplace = ct;
        ASSERT_TRUE(aes_cbc_decrypt(key, iv, inplace, inplace));
        EXPECT_EQ(inplace, pt);
        inplace = pt;
        ASSERT_TRUE(aes_cbc_encrypt(key, iv, inplace, inplace));
        EXPECT_EQ(inplace, ct);
    }
}

TEST(AesCbc, ArgumentFaultsWriteNothing) {
    // Each row below breaks a single rule and keeps the other arguments valid. The 17-byte input,
    // for instance, gets a 32-byte output, so that only the whole-blocks rule can reject it.
    const Bytes key(16, 1), iv(16, 2), iv15(15, 2), in32(32, 3), in17(17, 3), key20(20, 1);
    // The byte strings are held by reference, so the vectors declared above have to outlive the
    // table.
    struct Case {
        const char* what;
        const Bytes& key;
        const Bytes& iv;
        const Bytes& in;
        std::size_t out_size;
    } cases[] = {
        {"iv of 15 bytes", key, iv15, in32, 32},
        {"input of 17 bytes", key, iv, in17, 32},
        {"output one byte short", key, iv, in32, 31},
        {"key of 20 bytes", key20, iv, in32, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The 0xee fill is a marker. After both calls have refused the arguments, the whole buffer
        // must still hold it, which shows that arguments are checked before anything is written.
        Bytes out(c.out_size, 0xee);
        EXPECT_FALSE(aes_cbc_encrypt(c.key, c.iv, c.in, out));
        EXPECT_FALSE(aes_cbc_decrypt(c.key, c.iv, c.in, out));
        EXPECT_EQ(out, Bytes(c.out_size, 0xee));
    }
    Bytes empty;
    // Zero blocks is a valid request and succeeds, unlike a length that is not a multiple of 16.
    EXPECT_TRUE(aes_cbc_encrypt(key, iv, empty, empty));
}

TEST(AesCtr, ExamplesForAllKeySizes) {
    const char* expected[] = {
        "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
        "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee",
        "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
        "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050",
        "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
        "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6",
    };
    // The last byte is ff, so already the second block needs a carry: the counter goes from
    // ...feff to ...ff00.
    const Bytes iv = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const Bytes pt = hex(kSp38aPlain);
    for (int i = 0; i < 3; ++i) {
        const Bytes key = hex(kSp38aKeys[i]);
        Bytes ct(pt.size());
        ASSERT_TRUE(aes_ctr_xor(key, iv, pt, ct));
        EXPECT_EQ(to_hex(ct), expected[i]);
        // A partial final block takes a prefix of the same keystream.
        Bytes part(37);
        // 37 bytes are two whole blocks and 5 bytes of the third, and 74 is the same length in hex
        // digits.
        ASSERT_TRUE(aes_ctr_xor(key, iv, std::span(pt).first(37), part));
        EXPECT_EQ(to_hex(part), to_hex(ct).substr(0, 74));
    }
}

TEST(AesCtr, ShortIvIsZeroPaddedAndCounterWrapsAcrossAllBytes) {
    const Bytes key = hex(kKey128);
    const Bytes zeros(32, 0);
    Bytes a(32), b(32);
    // Encrypting zeros returns the bare keystream, so equal outputs mean equal counter blocks. An
    // 8-byte IV fills the front of the block and zeros follow it.
    ASSERT_TRUE(aes_ctr_xor(key, hex("0102030405060708"), zeros, a));
    ASSERT_TRUE(aes_ctr_xor(key, hex("01020304050607080000000000000000"), zeros, b));
    EXPECT_EQ(a, b);

    // All-ff counter: the second block uses the all-zero counter.
    ASSERT_TRUE(aes_ctr_xor(key, Bytes(16, 0xff), zeros, a));
    auto k = aes128_key_schedule(std::span<const std::uint8_t, 16>(key.data(), 16));
    std::uint8_t zero[16] = {}, ks[16];
    aes128_encrypt_block(k, zero, ks);
    // Skips the first block, made from the all-ff counter itself. Here the counter is used first
    // and then incremented over all 16 bytes, whereas the GCM counter increments before use and
    // only in its last four bytes.
    EXPECT_EQ(to_hex(a.data() + 16, 16), to_hex(ks, 16));
}

TEST(AesCtr, WrongKeySizeFailsAndNeverPassesPlaintextThrough) {
    Bytes data = hex("48656c6c6f2c20776f726c6421");  // "Hello, world!" encrypted in place
    EXPECT_FALSE(aes_ctr_xor(Bytes(20, 1), Bytes(16, 0), data, data));
    // With input and output in one buffer, leaving the data alone on failure would leave the
    // plaintext where the caller expects ciphertext. The failed call must therefore clear the
    // buffer, so a caller that misses the false result does not send the message in the open.
    EXPECT_EQ(data, Bytes(data.size(), 0));
    Bytes out(4, 0x55);
    // An output shorter than the input, 4 bytes for 8, is refused as well; what happens to its
    // contents is not checked.
    EXPECT_FALSE(aes_ctr_xor(Bytes(16, 1), Bytes(16, 0), Bytes(8, 9), out));
}

namespace {
// One known answer as hex text. The ciphertext and tag are kept apart here but joined for
// comparison, because a sealed message is the ciphertext followed directly by the 16-byte tag.
struct GcmCase {
    const char* key;
    const char* iv;
    const char* aad;
    const char* pt;
    const char* ct;
    const char* tag;
};
const char* kGcmKey = "feffe9928665731c6d6a8f9467308308";
const char* kGcmIv = "cafebabefacedbaddecaf888";
const char* kGcmPt =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
// Keys must be 16 or 32 bytes, as the adapters below know no other size. The rows with associated
// data use 60 bytes of plaintext and 20 of associated data, so both end in a partial block.
const GcmCase kGcmCases[] = {
    {"00000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"00000000000000000000000000000000", "000000000000000000000000", "", "00000000000000000000000000000000",
     "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {kGcmKey, kGcmIv, "", kGcmPt,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {kGcmKey, kGcmIv, "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
     "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", kGcmIv, "", kGcmPt,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", kGcmIv,
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

// A key that is not 16 bytes long is taken to be 32, and 12 bytes are read from the IV whatever
// its size. Callers must pass only those lengths, since neither is checked here.
Bytes gcm_seal(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& pt) {
    std::span<const std::uint8_t, 12> n(iv.data(), 12);
    if (key.size() == 16) return aes128_gcm_seal(std::span<const std::uint8_t, 16>(key.data(), 16), n, aad, pt);
    return aes256_gcm_seal(std::span<const std::uint8_t, 32>(key.data(), 32), n, aad, pt);
}
// Makes the same choice by key length as gcm_seal. On success `out` is replaced by the plaintext;
// the tests below require that a failed open leaves it as it was.
bool gcm_open(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& sealed, Bytes& out) {
    std::span<const std::uint8_t, 12> n(iv.data(), 12);
    if (key.size() == 16)
        return aes128_gcm_open(std::span<const std::uint8_t, 16>(key.data(), 16), n, aad, sealed, out);
    return aes256_gcm_open(std::span<const std::uint8_t, 32>(key.data(), 32), n, aad, sealed, out);
}
}  // namespace

TEST(AesGcm, PublishedVectorsOnBothPaths) {
    both_paths([] {
        for (const auto& c : kGcmCases) {
            const Bytes key = hex(c.key), iv = hex(c.iv), aad = hex(c.aad), pt = hex(c.pt);
            const Bytes sealed = gcm_seal(key, iv, aad, pt);
            EXPECT_EQ(to_hex(sealed), std::string(c.ct) + c.tag);
            // The stale byte shows that opening replaces the contents of the vector and does not
            // append to them.
            Bytes out = {9};
            ASSERT_TRUE(gcm_open(key, iv, aad, sealed, out));
            EXPECT_EQ(out, pt);
        }
    });
}

TEST(AesGcm, ShortSealAndEveryFlippedBitFailWithoutTouchingOutput) {
    both_paths([] {
        const Bytes key = hex(kGcmKey), iv = hex(kGcmIv), aad = hex("feedface"), pt = hex("0102030405");
        Bytes out = {1, 2, 3};
        // 15 bytes is one less than the tag alone, so there is nothing that could be
        // authenticated.
        EXPECT_FALSE(gcm_open(key, iv, aad, Bytes(15, 0), out));
        const Bytes empty_seal = gcm_seal(key, iv, aad, {});
        ASSERT_EQ(empty_seal.size(), 16u);
        ASSERT_TRUE(gcm_open(key, iv, aad, empty_seal, out));
        EXPECT_TRUE(out.empty());

        const Bytes sealed = gcm_seal(key, iv, aad, pt);
        // The successful open above emptied the vector, so it is filled again before the failures
        // that must not touch it.
        out = {1, 2, 3};
        // Walks over ciphertext and tag alike: 5 + 16 bytes make 168 bits. Bit 13, for example,
        // lies in byte 1 under the mask 1 << 5 = 0x20.
        for (std::size_t bit = 0; bit < 8 * sealed.size(); ++bit) {
            Bytes bad = sealed;
            bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            ASSERT_FALSE(gcm_open(key, iv, aad, bad, out)) << bit;
        }
        for (std::size_t bit = 0; bit < 8 * aad.size(); ++bit) {
            Bytes bad = aad;
            bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            ASSERT_FALSE(gcm_open(key, iv, bad, sealed, out)) << bit;
        }
        // Checked once at the end, after 168 failures on the sealed bytes and 32 on the associated
        // data. A single write in one of them would still be visible here.
        EXPECT_EQ(out, (Bytes{1, 2, 3}));
    });
}

TEST(AesGcm, LengthsAgreeAcrossPaths) {
    if (!cpu_features_detected().aes_clmul) GTEST_SKIP() << "no AES-NI/PCLMUL";
    std::mt19937 rng(3);
    // The lengths sit around one block (15, 16, 17) and four blocks (63, 64, 65), then go past
    // eight blocks (129) and end on a long run with a partial block (1000 = 62 * 16 + 8).
    for (std::size_t len : {1, 15, 16, 17, 63, 64, 65, 129, 1000}) {
        for (std::size_t aad_len : {0, 5, 16, 70}) {
            for (std::size_t ks : {16, 32}) {
                Bytes key(ks), iv(12), aad(aad_len), pt(len);
                for (auto* v : {&key, &iv, &aad, &pt})
                    for (auto& x : *v) x = static_cast<std::uint8_t>(rng());
                // Both flags are off for the reference result, and the reset before the second
                // seal brings back what the processor has. The comparison comes after the reset,
                // so a failed ASSERT does not leave the flags forced.
                cpu_features_force({false, false});
                const Bytes a = gcm_seal(key, iv, aad, pt);
                cpu_features_reset();
                const Bytes b = gcm_seal(key, iv, aad, pt);
                ASSERT_EQ(to_hex(a), to_hex(b)) << len << " " << aad_len << " " << ks;
            }
        }
    }
}

TEST(AesGcm, PreparedKeyServesManyMessagesAndOutlivesAFeatureChange) {
    // A key prepared with the hardware present and used with it forced off
    // (and the other way round) must still seal the published vectors.
    const bool hw = cpu_features_detected().aes_clmul;
    for (const bool made_with_hw : {false, true}) {
        if (made_with_hw && !hw) continue;
        // Built in the order of kGcmCases, so keys[i] belongs to kGcmCases[i] in the loops below.
        std::vector<AesGcmKey> keys;
        cpu_features_force({made_with_hw, cpu_features_detected().avx2});
        for (const auto& c : kGcmCases) {
            const Bytes key = hex(c.key);
            keys.push_back(key.size() == 16 ? AesGcmKey::aes128(std::span<const std::uint8_t, 16>(key.data(), 16))
                                            : AesGcmKey::aes256(std::span<const std::uint8_t, 32>(key.data(), 32)));
        }
        for (const bool use_hw : {false, true}) {
            if (use_hw && !hw) continue;
            cpu_features_force({use_hw, cpu_features_detected().avx2});
            SCOPED_TRACE(std::string(made_with_hw ? "made with hardware" : "made portable") +
                         (use_hw ? ", used with hardware" : ", used portable"));
            // The second round uses the same key objects again. If sealing, opening or a rejected
            // message changed state inside a key, the known answers would no longer match.
            for (int round = 0; round < 2; ++round) {
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    const auto& c = kGcmCases[i];
                    const Bytes iv = hex(c.iv), aad = hex(c.aad), pt = hex(c.pt);
                    const std::span<const std::uint8_t, 12> n(iv.data(), 12);
                    const Bytes sealed = keys[i].seal(n, aad, pt);
                    EXPECT_EQ(to_hex(sealed), std::string(c.ct) + c.tag) << i;
                    Bytes out;
                    ASSERT_TRUE(keys[i].open(n, aad, sealed, out)) << i;
                    EXPECT_EQ(out, pt);
                    Bytes bad = sealed;
                    // Flips one bit in the last byte of the tag. The next key use must be
                    // unaffected by this rejection.
                    bad.back() ^= 1;
                    EXPECT_FALSE(keys[i].open(n, aad, bad, out)) << i;
                }
            }
        }
    }
    cpu_features_reset();
}

// The start value ends in fffffffe and is incremented before use, so the three blocks use
// ffffffff, 00000000 and 00000001 in the last four bytes while the first twelve stay as they are.
TEST(AesGcm, CounterWrapsInLastFourBytesOnly) {
    both_paths([] {
        const Bytes key = hex(kGcmKey);
        auto k = aes128_key_schedule(std::span<const std::uint8_t, 16>(key.data(), 16));
        const Bytes j0 = hex("000102030405060708090a0bfffffffe");
        const Bytes zeros(48, 0);
        Bytes out(48);
        gcm_ctr_aes128(k, j0.data(), zeros.data(), out.data(), out.size());
        for (int b = 0; b < 3; ++b) {
            Bytes c = j0;
            // Unsigned arithmetic wraps modulo 2^32, which is the rule under test: for b = 1 the
            // sum is 0xfffffffe + 2 = 0.
            const std::uint32_t v = 0xfffffffeu + static_cast<std::uint32_t>(b) + 1;
            c[12] = static_cast<std::uint8_t>(v >> 24);
            c[13] = static_cast<std::uint8_t>(v >> 16);
            c[14] = static_cast<std::uint8_t>(v >> 8);
            c[15] = static_cast<std::uint8_t>(v);
            std::uint8_t ks[16];
            aes128_encrypt_block(k, c.data(), ks);
            EXPECT_EQ(to_hex(out.data() + 16 * b, 16), to_hex(ks, 16)) << b;
        }
    });
}

TEST(AesGcmWycheproof, AllGroupsWith96BitNonces) {
    const auto doc = pktest::load_json("aes_gcm_test.json");
    both_paths([&] {
        // Counted inside the body, so each path has to reach vectors of its own.
        int checked = 0;
        for (const auto& g : doc["testGroups"].arr) {
            // Groups with 192-bit keys must be skipped below, because the adapters would treat
            // their 24 bytes as a 32-byte key.
            const int key_bits = g["keySize"].as_int();
            // Only 96-bit nonces, 128-bit tags and AES-128/256 exist here.
            if (g["ivSize"].as_int() != 96 || g["tagSize"].as_int() != 128 || key_bits == 192) continue;
            for (const auto& t : g["tests"].arr) {
                const Bytes key = hex(t["key"].str), iv = hex(t["iv"].str), aad = hex(t["aad"].str);
                const Bytes msg = hex(t["msg"].str), ct = hex(t["ct"].str), tag = hex(t["tag"].str);
                Bytes sealed = ct;
                sealed.insert(sealed.end(), tag.begin(), tag.end());
                Bytes out;
                const bool ok = gcm_open(key, iv, aad, sealed, out);
                if (t["result"].str == "valid") {
                    EXPECT_TRUE(ok) << t["tcId"].as_int();
                    EXPECT_EQ(out, msg) << t["tcId"].as_int();
                    // Sealing is checked only for valid vectors, since an invalid one has no
                    // correct sealed form to compare with.
                    EXPECT_EQ(to_hex(gcm_seal(key, iv, aad, msg)), to_hex(sealed)) << t["tcId"].as_int();
                } else {
                    EXPECT_FALSE(ok) << t["tcId"].as_int();
                }
                ++checked;
            }
        }
        // A missing JSON field reads as zero or empty instead of raising an error, so a renamed
        // field would make the filter drop each group. This check turns such a silent pass into a
        // failure.
        EXPECT_GT(checked, 0);
    });
}

TEST(AesCbcWycheproof, Pkcs5GroupsDecryptAndEncrypt) {
    // The mode has no padding: the test adds and checks PKCS#5 padding itself.
    const auto doc = pktest::load_json("aes_cbc_pkcs5_test.json");
    for (const auto& g : doc["testGroups"].arr) {
        for (const auto& t : g["tests"].arr) {
            const Bytes key = hex(t["key"].str), iv = hex(t["iv"].str);
            const Bytes msg = hex(t["msg"].str), ct = hex(t["ct"].str);
            const int id = t["tcId"].as_int();
            Bytes out(ct.size());
            bool ok = aes_cbc_decrypt(key, iv, ct, out);
            if (ok) {
                // An empty output has no last byte to read; the 0 chosen for it fails the range
                // test on the next line.
                const std::uint8_t pad = out.empty() ? 0 : out.back();
                ok = pad >= 1 && pad <= 16 && pad <= out.size();
                // `ok` is part of the loop condition, so the scan stops at the first byte that
                // differs. With pad = 4, the last four bytes must all be 4.
                for (std::size_t i = 0; ok && i < pad; ++i) ok = out[out.size() - 1 - i] == pad;
                if (ok) out.resize(out.size() - pad);
            }
            if (t["result"].str == "valid") {
                ASSERT_TRUE(ok) << id;
                EXPECT_EQ(out, msg) << id;
                Bytes padded = msg;
                // Gives 1 to 16 and never 0: a 20-byte message gets 12 bytes, and a 16-byte
                // message gets a whole extra block.
                const std::size_t p = 16 - msg.size() % 16;
                padded.insert(padded.end(), p, static_cast<std::uint8_t>(p));
                Bytes enc(padded.size());
                ASSERT_TRUE(aes_cbc_encrypt(key, iv, padded, enc));
                EXPECT_EQ(enc, ct) << id;
            } else {
                // A vector not marked valid may fail in the decryption or in the padding check;
                // either one counts as the rejection.
                EXPECT_FALSE(ok) << id;
            }
        }
    }
}
