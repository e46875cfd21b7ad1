// MD5 against the RFC 1321 suite and its tail boundaries; Keccak-256 known
// answers (the original 0x01 padding, which must differ from SHA3-256).
#include <gtest/gtest.h>

#include <string>

#include "crypto/keccak.h"
#include "crypto/md5.h"
#include "util.h"

using namespace ovex::crypto;
using hash_test::tohex;

TEST(Md5, Rfc1321SuiteAndTailBoundaries) {
    struct Case {
        std::string msg;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // 55 bytes: length fits the one tail block; 56: two; 64: a whole block, then a tail.
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
    };
    for (const auto& c : cases) EXPECT_EQ(tohex(md5(c.msg)), c.digest) << c.msg.size() << " bytes";
}

TEST(Keccak256, KnownAnswersAroundTheRate) {
    std::string counting;
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 256; ++i) counting.push_back(char(i));
    struct Case {
        std::string msg;
        const char* digest;
    };
    const Case cases[] = {
        // Not a7ffc6f8...434a, the SHA3-256 of the empty string.
        {"", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
        {"abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
        {"The quick brown fox jumps over the lazy dog",
         "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15"},
        // 135 bytes: the two padding bits share one byte (0x81).
        {std::string(135, 'a'), "34367dc248bbd832f4e3e69dfaac2f92638bd0bbd18f2912ba4ef454919cf446"},
        // 136 bytes: a full block, then a block of padding only.
        {std::string(136, 'a'), "a6c4d403279fe3e0af03729caada8374b5ca54d8065329a3ebcaeb4b60aa386e"},
        {counting, "f55ba327291604f0e5be6651752398b7be2331aad65f5763ce067df95cc13be1"},
    };
    for (const auto& c : cases) EXPECT_EQ(tohex(keccak256(c.msg)), c.digest) << c.msg.size() << " bytes";
}
