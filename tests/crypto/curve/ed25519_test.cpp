/*
 * Checks Ed25519 key derivation, signing and verification against vectors read from a text file,
 * then against inputs that must be refused. The tests load the vectors afresh through one parser
 * and mostly differ in what they alter: a bit, the scalar, the public key, or the number of
 * threads calling at once. Signing takes the seed and the public key separately, so a mismatched
 * pair can be passed in, and the expected answer to that is an all-zero signature. Two tests also
 * run signing in chosen orders, because the first products in a process and the last seed used can
 * take different paths to the same answer.
 */
#include "crypto/ed25519.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "curve_test_util.h"

using namespace ovex::crypto;
using curve_test::hex;
using curve_test::unhex;
using curve_test::unhex_n;
using Bytes32 = std::array<std::uint8_t, 32>;
using Sig = std::array<std::uint8_t, 64>;

namespace {

struct Vector {
    Bytes32 seed, pub;
    std::vector<std::uint8_t> message;
    Sig sig;
};

// The file is read as blocks of "name value" lines separated by blank lines, with '#' lines
// ignored. An unreadable file gives an empty list, so callers that only loop would check nothing.
std::vector<Vector> rfc8032_vectors() {
    std::vector<Vector> out;
    std::istringstream in(curve_test::read_text(curve_test::data_path("rfc8032_ed25519.txt")));
    std::string line;
    std::map<std::string, std::string> fields;
    // Blocks without a seed, such as the empty one between two blank lines, add nothing. Clearing
    // the map keeps one block's values out of the next.
    auto flush = [&] {
        if (fields.count("seed")) {
            out.push_back({unhex_n<32>(fields["seed"]), unhex_n<32>(fields["public"]), unhex(fields["message"]),
                           unhex_n<64>(fields["signature"])});
        }
        fields.clear();
    };
    while (std::getline(in, line)) {
        if (line.empty()) {
            flush();
            continue;
        }
        if (line[0] == '#') continue;
        auto sp = line.find(' ');
        // A name with no space after it gets an empty value, so an empty message can be written as
        // the bare name.
        fields[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
    // The last block may end at the end of the file with no blank line after it.
    flush();
    return out;
}

// S + L, as a 32-byte little-endian number (S < L, so it still fits).
Sig add_group_order(Sig sig) {
    static const std::uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                       0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                       0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    // Only the second half, S, is changed; R stays as it was. For example 0x20 + 0xed = 0x10d
    // stores 0x0d and carries 1 into the next byte.
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        unsigned t = sig[32 + i] + L[i] + carry;
        sig[32 + i] = static_cast<std::uint8_t>(t);
        carry = t >> 8;
    }
    return sig;
}

}  // namespace

TEST(Ed25519, Rfc8032Vectors) {
    auto vectors = rfc8032_vectors();
    // Stops here if the data file is missing or cut short, as the loop below would otherwise pass
    // on an empty list.
    ASSERT_EQ(vectors.size(), 5u);
    for (const Vector& v : vectors) {
        EXPECT_EQ(hex(ed25519_keypair_from_seed(v.seed)), hex(v.pub));
        Sig sig = ed25519_sign(v.message, v.seed, v.pub);
        EXPECT_EQ(hex(sig), hex(v.sig)) << v.message.size();
        EXPECT_TRUE(ed25519_verify(v.message, v.sig, v.pub));
        // deterministic
        EXPECT_EQ(ed25519_sign(v.message, v.seed, v.pub), sig);
    }
}

// A process's first base point products go without the table, later ones
// with it: keys, signatures and checks are the same either way.
TEST(Ed25519, SameWithAndWithoutTheBaseTable) {
    for (int round = 0; round < 2; ++round) {
        // Called at the start of each round, so the result does not hang on how many products
        // earlier tests made. Three passes over the vectors then give the later products a chance
        // to go the other way.
        ed25519_products_without_table_again();
        for (int i = 0; i < 3; ++i)
            for (const Vector& v : rfc8032_vectors()) {
                EXPECT_EQ(ed25519_keypair_from_seed(v.seed), v.pub);
                EXPECT_EQ(ed25519_sign(v.message, v.seed, v.pub), v.sig);
                EXPECT_TRUE(ed25519_verify(v.message, v.sig, v.pub));
            }
    }
}

// Bit i is bit i % 8 of byte i / 8, so i = 10 flips mask 0x04 in byte 1. The message must not be
// empty, or the first loop would test nothing.
TEST(Ed25519, AnyChangedBitFailsVerification) {
    Vector v = rfc8032_vectors()[2];  // two-byte message
    for (std::size_t i = 0; i < v.message.size() * 8; ++i) {
        auto m = v.message;
        m[i / 8] ^= static_cast<std::uint8_t>(1 << (i % 8));
        EXPECT_FALSE(ed25519_verify(m, v.sig, v.pub)) << "message bit " << i;
    }
    // Bits 0 to 255 fall in R and 256 to 511 in S.
    for (int i = 0; i < 512; ++i) {
        Sig s = v.sig;
        s[i / 8] ^= static_cast<std::uint8_t>(1 << (i % 8));
        EXPECT_FALSE(ed25519_verify(v.message, s, v.pub)) << "signature bit " << i;
    }
    // Bit 255 is the sign of x, not part of y; flipping it names the negated point, which must
    // fail as well.
    for (int i = 0; i < 256; ++i) {
        Bytes32 p = v.pub;
        p[i / 8] ^= static_cast<std::uint8_t>(1 << (i % 8));
        EXPECT_FALSE(ed25519_verify(v.message, v.sig, p)) << "key bit " << i;
    }
}

// L times the base point is the identity, so S + L satisfies the same curve equation as S. Only a
// range check on S can turn it down.
TEST(Ed25519, MalleatedScalarIsRefused) {
    for (const Vector& v : rfc8032_vectors()) {
        EXPECT_FALSE(ed25519_verify(v.message, add_group_order(v.sig), v.pub));
    }
}

TEST(Ed25519, KeyWithoutSquareRootIsRefused) {
    // y = 2: (y^2 - 1) / (d y^2 + 1) is not a square mod p.
    Bytes32 bad = unhex_n<32>("02");
    Vector v = rfc8032_vectors()[0];
    EXPECT_FALSE(ed25519_verify(v.message, v.sig, bad));
}

// The public key is hashed into the challenge k, while the nonce r depends on the seed and message
// alone. Signing once with each key would give S = r + k*a and S' = r + k'*a, and their difference
// yields the secret scalar a.
TEST(Ed25519, MismatchedPublicKeyGivesNoUsableSignature) {
    auto vectors = rfc8032_vectors();
    const Vector& mine = vectors[1];
    const Vector& other = vectors[2];
    const std::vector<std::uint8_t> msg = {1, 2, 3};
    Sig good = ed25519_sign(msg, mine.seed, mine.pub);
    Sig bad = ed25519_sign(msg, mine.seed, other.pub);
    EXPECT_TRUE(ed25519_verify(msg, good, mine.pub));
    EXPECT_FALSE(ed25519_verify(msg, bad, mine.pub));
    EXPECT_FALSE(ed25519_verify(msg, bad, other.pub));
    // Nothing of the secret leaks: the refusal is the same fixed value for
    // every message, not a second signature over the same nonce.
    EXPECT_EQ(bad, Sig{});
    EXPECT_EQ(ed25519_sign(std::vector<std::uint8_t>{9}, mine.seed, other.pub), Sig{});
    // The last seed's own key is remembered: taking turns between seeds, each
    // is still checked against its own key and no other.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(ed25519_verify(msg, ed25519_sign(msg, other.seed, other.pub), other.pub));
        // Follows a success with the same seed, so a remembered key has to be compared with the
        // one passed in.
        EXPECT_EQ(ed25519_sign(msg, other.seed, mine.pub), Sig{});
        EXPECT_EQ(ed25519_sign(msg, mine.seed, other.pub), Sig{});
        // The good signature must come back unchanged straight after a refusal for the same seed.
        EXPECT_EQ(ed25519_sign(msg, mine.seed, mine.pub), good);
    }
}

// The strings are little-endian: the square of sqrtm1 must be p - 1 = 2^255 - 20, hence "ec" first
// and "7f" last.
TEST(Ed25519, ConstantsAreTheCurves) {
    const Curve25519Constants& c = curve25519_constants();
    EXPECT_EQ(hex(fe_to_bytes(c.d)), "a3785913ca4deb75abd841414d0a700098e879777940c78c73fe6f2bee6c0352");
    EXPECT_EQ(hex(fe_to_bytes(fe_mul(c.sqrtm1, c.sqrtm1))),
              "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    EXPECT_EQ(hex(fe_to_bytes(c.base.Y)), "5866666666666666666666666666666666666666666666666666666666666666");
    EXPECT_EQ(hex(fe_to_bytes(c.base.X)), "1ad5258f602d56c9b2a7259560c72c695cdcd6fd31e2a4c0fe536ecdd3366921");
}

// The primitives keep no mutable shared state: threads signing, verifying and
// agreeing keys at once all get the single-threaded answers.
TEST(Ed25519, ReentrantAcrossThreads) {
    const auto vectors = rfc8032_vectors();
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same element; they are read only after
    // the joins.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Starting at a different offset makes neighbouring threads work on different
                // seeds at the same moment.
                const Vector& v = vectors[(t + round) % vectors.size()];
                if (ed25519_keypair_from_seed(v.seed) != v.pub) ++failures[t];
                if (ed25519_sign(v.message, v.seed, v.pub) != v.sig) ++failures[t];
                if (!ed25519_verify(v.message, v.sig, v.pub)) ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}
