// SHA-1, SHA-256, SHA-384 and SHA-512 against the FIPS 180-4 examples, one
// shot and incrementally, and hex text both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto/cpu.h"
#include "crypto/hex.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "util.h"

using namespace ovex::crypto;
using hash_test::Bytes;
using hash_test::tohex;

namespace {

// 56 bytes: with the 0x80 byte and the 8-byte length this makes 65, so SHA-1 and SHA-256 need a
// second 64-byte block for the padding, while the 128-byte block of SHA-384 and SHA-512 still
// holds it in one.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes: 112 + 1 + 16 is 129, one more than a 128-byte block, so SHA-384 and SHA-512 have to
// pad into a second block.
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
// Exactly 15625 blocks of 64 bytes, so there the padding fills a block of its own; with 128-byte
// blocks, 64 message bytes are left over for the last one.
const std::string kMillion(1000000, 'a');

// One algorithm as the tests drive it: one-shot, and incremental over the
// given split points.
struct Algo {
    const char* name;
    std::function<std::string(const std::string&)> oneshot;
    // The second argument holds absolute offsets into the message, not the lengths of the pieces.
    std::function<std::string(const std::string&, const std::vector<std::size_t>&)> pieces;
};

// N is the size of the buffer handed to final() and Keep the number of leading bytes reported:
// SHA-384 runs on the Sha512 context with N = 64 and Keep = 48. The cuts must not decrease,
// because cut - at is unsigned and would wrap.
template <class Ctx, std::size_t N, std::size_t Keep>
std::string incremental(const std::string& m, const std::vector<std::size_t>& cuts, std::uint8_t is384 = 0) {
    Ctx c{};
    // Compiled for Sha512 alone, so the other contexts need no such member. The flag is set ahead
    // of init(), as in the SHA-384 flag test below.
    if constexpr (std::is_same_v<Ctx, Sha512>) c.is384 = is384;
    c.init();
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        // Pulling a cut back to the end lets one split list serve short and long messages: {3, 3,
        // 70, 200} on "abc" gives updates of 3, 0, 0 and 0 bytes.
        if (cut > m.size()) cut = m.size();
        c.update(m.data() + at, cut - at);
        at = cut;
    }
    // The remainder after the last cut; with no cuts this is the whole message, and it may also be
    // zero bytes long.
    c.update(m.data() + at, m.size() - at);
    std::uint8_t out[N];
    c.final(out);
    return tohex(std::span<const std::uint8_t>(out, Keep));
}

// The names here must match those in kVectors, since find() joins the two tables by name. SHA-384
// is the one entry that passes a non-zero is384.
std::vector<Algo> algos() {
    return {
        {"sha1", [](const std::string& m) { return tohex(sha1(m)); },
         [](const std::string& m, const std::vector<std::size_t>& c) { return incremental<Sha1, 20, 20>(m, c); }},
        {"sha256", [](const std::string& m) { return tohex(sha256(m)); },
         [](const std::string& m, const std::vector<std::size_t>& c) { return incremental<Sha256, 32, 32>(m, c); }},
        {"sha384", [](const std::string& m) { return tohex(sha384(m)); },
         [](const std::string& m, const std::vector<std::size_t>& c) { return incremental<Sha512, 64, 48>(m, c, 1); }},
        {"sha512", [](const std::string& m) { return tohex(sha512(m)); },
         [](const std::string& m, const std::vector<std::size_t>& c) { return incremental<Sha512, 64, 64>(m, c); }},
    };
}

// One known answer. The message is held by pointer, so the four rows for the million-byte string
// share it, and the digest is lower-case hex because it is compared as text with the output of
// tohex().
struct Vector {
    const char* algo;
    const std::string* msg;
    const char* digest;
};

const std::string kEmpty;
const std::string kAbc = "abc";

const Vector kVectors[] = {
    {"sha1", &kEmpty, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"sha1", &kAbc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha1", &k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"sha1", &k896, "a49b2446a02c645bf419f995b67091253a04a259"},
    {"sha1", &kMillion, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"sha256", &kEmpty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"sha256", &kAbc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha256", &k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"sha256", &k896, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"sha256", &kMillion, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"sha384", &kEmpty,
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {"sha384", &kAbc,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {"sha384", &k448,
     "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b"},
    {"sha384", &k896,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {"sha384", &kMillion,
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {"sha512", &kEmpty,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {"sha512", &kAbc,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"sha512", &k448,
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
    {"sha512", &k896,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {"sha512", &kMillion,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. A name that is not in the table aborts the run instead of letting a vector go
// unchecked.
const Algo& find(const char* name) {
    static const std::vector<Algo> all = algos();
    for (auto& a : all)
        if (std::string(a.name) == name) return a;
    std::abort();
}

}  // namespace

TEST(ShaVectors, OneShotAndEverySplitAgree) {
    // Splits around block and padding boundaries of both block sizes, and
    // byte-by-byte feeding for the short messages; with the processor's fast
    // paths (SHA-256 instructions, SHA-512 vector schedule), with SHA-512's
    // BMI2 rounds alone (no AVX2) and with the portable rounds.
    const std::vector<std::vector<std::size_t>> splits = {
        {}, {0}, {1}, {55}, {56}, {63}, {64}, {65}, {111}, {112}, {127}, {128}, {129},
        {3, 3, 70, 200}, {64, 128, 192}, {999999},
    };
    // Mode 0 keeps what the processor has, mode 1 leaves BMI2 but drops SHA and AVX2, and mode 2
    // drops all three.
    for (const int mode : {0, 1, 2}) {
        // Starting again from the detected set brings back what the previous mode cleared; the &&
        // below can only switch a feature off, so one the processor lacks is not asked for.
        CpuFeatures f = cpu_features_detected();
        f.sha = f.sha && mode == 0;
        f.avx2 = f.avx2 && mode == 0;
        f.bmi2 = f.bmi2 && mode < 2;
        const CpuFeatures now = cpu_features_force(f);
        // If the forced set did not take effect, the vectors would run on another path than the
        // trace names, so the test stops here.
        ASSERT_EQ(now.sha, f.sha);
        ASSERT_EQ(now.avx2, f.avx2);
        ASSERT_EQ(now.bmi2, f.bmi2);
        SCOPED_TRACE(mode == 0 ? "fast paths" : mode == 1 ? "bmi2 rounds" : "portable");
        for (const auto& v : kVectors) {
            const Algo& a = find(v.algo);
            SCOPED_TRACE(std::string(v.algo) + " of " + std::to_string(v.msg->size()) + " bytes");
            EXPECT_EQ(a.oneshot(*v.msg), v.digest);
            for (const auto& s : splits) EXPECT_EQ(a.pieces(*v.msg, s), v.digest);
            // Takes the messages of 0, 3, 56 and 112 bytes and leaves out the million-byte one,
            // which would need a million updates.
            if (v.msg->size() < 200) {
                std::vector<std::size_t> every;
                // Cuts at 1, 2, ... size - 1 make pieces of one byte, the last one coming from the
                // final update in incremental(). For the empty message the list stays empty.
                for (std::size_t i = 1; i < v.msg->size(); ++i) every.push_back(i);
                EXPECT_EQ(a.pieces(*v.msg, every), v.digest);
            }
        }
    }
    // The forced features stay in effect until changed, so the detected ones are put back for
    // later tests.
    cpu_features_reset();
}

TEST(ShaVectors, Sha256HardwareMatchesPortableOnEveryLength) {
    if (!cpu_features_detected().sha) GTEST_SKIP() << "no SHA instructions on this processor";
    // Runs of many whole blocks go to the hardware in one call; lengths up to
    // ten blocks cover every tail and padding shape.
    std::string m(700, '\0');
    // i * 167 alone would repeat after 256 bytes; adding i >> 3 breaks that, so byte 0 is 0 but
    // byte 256 is 32. Equal blocks could hide a block that was read twice or out of order.
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<char>(i * 167 + (i >> 3));
    CpuFeatures off = cpu_features_detected();
    off.sha = false;
    // The upper bound is included: 700 bytes are ten full blocks and a tail of 60.
    for (std::size_t len = 0; len <= m.size(); ++len) {
        const std::string part = m.substr(0, len);
        cpu_features_reset();
        const std::string hw = tohex(sha256(part));
        // Only the SHA flag differs between the two runs, and the features are switched again for
        // each length.
        cpu_features_force(off);
        ASSERT_EQ(tohex(sha256(part)), hw) << len;
    }
    cpu_features_reset();
}

TEST(ShaVectors, Sha512FastPathsMatchPortableOnEveryLength) {
    // Varied words through every tail and padding shape up to seven blocks,
    // with each processor path against the portable rounds.
    std::string m(900, '\0');
    // The last term shifts the pattern by 91 from byte 512 on, so the later blocks differ further
    // from the earlier ones.
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<char>(i * 167 + (i >> 3) + (i >> 9) * 91);
    // There is no skip here: on a processor without AVX2 the detected and the BMI2-only sets are
    // the same, and the comparison still holds.
    CpuFeatures bmi2_only = cpu_features_detected(), portable = cpu_features_detected();
    bmi2_only.avx2 = false;
    portable.avx2 = false;
    portable.bmi2 = false;
    for (std::size_t len = 0; len <= m.size(); ++len) {
        const std::string part = m.substr(0, len);
        cpu_features_force(portable);
        // The portable digest is the reference for both other runs, so a failure on either
        // assertion below tells which set of features disagrees.
        const std::string want = tohex(sha512(part));
        cpu_features_reset();
        ASSERT_EQ(tohex(sha512(part)), want) << len;
        cpu_features_force(bmi2_only);
        ASSERT_EQ(tohex(sha512(part)), want) << len;
    }
    cpu_features_reset();
}

TEST(ShaVectors, ContextCopiedMidwayContinuesIndependently) {
    Sha256 a;
    a.init();
    // 32 bytes are half a block, so at the copy below they are still waiting in the buffer and the
    // state alone would not carry them.
    a.update("abcdbcdecdefdefgefghfghighijhijk", 32);
    Sha256 b = a;  // a plain value: the copy must not share the buffer
    a.update("ijkljklmklmnlmnomnopnopq", 24);
    b.update("X", 1);
    std::uint8_t da[32], db[32];
    a.final(da);
    b.final(db);
    // The 32 and 24 bytes together are k448, so this is its digest from the vector table; b's
    // single "X" must not have reached it.
    EXPECT_EQ(tohex(da), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(tohex(db), tohex(sha256("abcdbcdecdefdefgefghfghighijhijkX")));

    Sha512 c{};
    c.init();
    // 100 bytes are less than one 128-byte block, so again the copy is taken with the data still
    // buffered. Both contexts then get the same last 12 bytes.
    c.update(k896.data(), 100);
    Sha512 d = c;
    c.update(k896.data() + 100, k896.size() - 100);
    d.update(k896.data() + 100, k896.size() - 100);
    std::uint8_t dc[64], dd[64];
    c.final(dc);
    d.final(dd);
    EXPECT_EQ(tohex(dc), tohex(dd));
    EXPECT_EQ(tohex(dc), tohex(sha512(k896)));
}

TEST(ShaVectors, FinalCompressesTwoBlocksOnlyWhenLengthDoesNotFit) {
    // Count compressions by watching the state: a context fed the message
    // then finalised must equal one whose padding blocks were transformed by
    // hand. For SHA-256, 55 bytes fit one final block and 56 need two.
    for (std::size_t len : {55u, 56u, 63u}) {
        std::string m(len, 'q');
        Sha256 c;
        c.init();
        std::uint8_t block[128] = {};
        std::memcpy(block, m.data(), len);
        block[len] = 0x80;
        // One 0x80 byte and an 8-byte length follow the message: 55 + 9 is 64 and fits, 56 + 9 is
        // 65 and does not.
        std::size_t blocks = len <= 55 ? 1 : 2;
        std::uint64_t bits = len * 8;
        // Writes the bit count big-endian, ending at the last byte of the last block: 55 bytes are
        // 440 bits, 0x01b8, so block[63] is 0xb8 and block[62] is 0x01.
        for (int i = 0; i < 8; ++i) block[blocks * 64 - 1 - i] = std::uint8_t(bits >> (8 * i));
        for (std::size_t b = 0; b < blocks; ++b) c.transform(block + 64 * b);
        std::uint8_t expect[32];
        // The digest is the state words written high byte first.
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 4; ++j) expect[4 * i + j] = std::uint8_t(c.state[i] >> (24 - 8 * j));
        EXPECT_EQ(tohex(sha256(m)), tohex(expect)) << len;
    }
    for (std::size_t len : {111u, 112u, 127u}) {
        std::string m(len, 'q');
        Sha512 c{};
        c.init();
        std::uint8_t block[256] = {};
        std::memcpy(block, m.data(), len);
        block[len] = 0x80;
        std::size_t blocks = len <= 111 ? 1 : 2;
        std::uint64_t bits = len * 8;
        // The length field is 16 bytes here, but only its low 8 are written; the upper half keeps
        // the zeros block was initialised with.
        for (int i = 0; i < 8; ++i) block[blocks * 128 - 1 - i] = std::uint8_t(bits >> (8 * i));
        for (std::size_t b = 0; b < blocks; ++b) c.transform(block + 128 * b);
        std::uint8_t expect[64];
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) expect[8 * i + j] = std::uint8_t(c.state[i] >> (56 - 8 * j));
        EXPECT_EQ(tohex(sha512(m)), tohex(expect)) << len;
    }
}

TEST(ShaVectors, Sha384FlagSelectsVariantInFirst48Bytes) {
    Sha512 c{};
    c.is384 = 7;  // any non-zero value selects SHA-384
    c.init();
    c.update("abc", 3);
    std::uint8_t out[64];
    c.final(out);
    // final() is given the full 64 bytes, as elsewhere for this context, and only the first 48 are
    // the SHA-384 digest.
    EXPECT_EQ(tohex(std::span<const std::uint8_t>(out, 48)),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
}

TEST(Hex, EncodeAndLenientDecode) {
    EXPECT_EQ(hex_encode({}), "");
    const std::uint8_t two[] = {0x00, 0xff};
    EXPECT_EQ(hex_encode(two), "00ff");
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = std::uint8_t(i);
    std::string text = hex_encode(all);
    EXPECT_EQ(text.size(), 512u);
    EXPECT_EQ(hex_decode(text), all);

    struct Case {
        const char* text;
        Bytes want;
    };
    const Case cases[] = {
        {"", {}},
        {"00FF", {0x00, 0xff}},
        {"aBcD", {0xab, 0xcd}},
        {"zz", {0x00}},      // non-digits count as 0
        {"1g", {0x10}},
        {"abc", {0xab}},     // the odd last character is dropped
        {"f", {}},
    };
    // hex_decode reports no error, so the tolerated inputs are pinned by their output: "1g" is 1 *
    // 16 + 0, or 0x10.
    for (const auto& c : cases) EXPECT_EQ(hex_decode(c.text), c.want) << c.text;
}
