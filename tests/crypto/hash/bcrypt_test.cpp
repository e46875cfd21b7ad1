// bcrypt texts, bcrypt_verify's refusals, and bcrypt_pbkdf. The fixed
// hashes here were produced by an independent bcrypt implementation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/bcrypt.h"
#include "util.h"

using namespace ovex::crypto;
using hash_test::Bytes;
using hash_test::tohex;

namespace {

// Our hash of password under the salt and cost written in `like` (a full
// bcrypt text), as text.
std::string rehash(const std::string& password, const std::string& like) {
    std::uint8_t salt[16];
    // "$2b$05$" takes seven characters, so the salt text starts at 7 and the cost digits stand at
    // 4 and 5. Sixteen bytes need 22 characters; the hash that follows them in `like` is not read
    // as salt.
    if (!bcrypt_b64_decode(salt, 16, like.c_str() + 7)) return "<bad salt>";
    unsigned cost = unsigned(std::stoi(like.substr(4, 2)));
    char out[61];
    // The filler makes a missing terminator visible: out[60] would still be 'X'. A full text is 7
    // + 22 + 31 = 60 characters, plus the zero.
    std::memset(out, 'X', sizeof out);
    if (!bcrypt_hash(password.data(), password.size(), salt, cost, out)) return "<refused>";
    if (out[60] != 0) return "<unterminated>";
    return out;
}

struct Known {
    std::string password;
    const char* hash;
};

// Later tests pick entries by position: 1 for its password "password" and cost 05, 2 for its
// 72-byte password. Put new entries at the end. The last salt character holds only two bits of
// salt, so it must be one of '.', 'O', 'e' or 'u'; with another one the rehashed text would differ
// from the entry.
const Known kKnown[] = {
    {"", "$2b$04$abcdefghijklmnopqrstuubyCG3zY1GIXMyxfivm.ClDiInHzxjiq"},
    {"password", "$2b$05$......................4kZsVIu25gd2IicO3oMXwuxg.rWdRZG"},
    {std::string(72, 'a'), "$2b$04$0123456789ABCDEFGHIJKugq/rOGE6uVd1RggOgJt/Tq.mm1UokQC"},
    {"\xff\xfe\x80 pass", "$2b$06$ZZZZZZZZZZZZZZZZZZZZZunS9psQ4z8atGH6JL7U9cFqx.WMLcSvi"},
};

}  // namespace

TEST(Bcrypt, KnownHashesReproduceAndVerify) {
    for (const auto& k : kKnown) {
        EXPECT_EQ(rehash(k.password, k.hash), k.hash);
        EXPECT_TRUE(bcrypt_verify(k.password.data(), k.password.size(), k.hash)) << k.hash;
        // The extra byte goes in front because one added behind the 72-byte password would be
        // ignored, and the wrong password would verify.
        std::string wrong = "x" + k.password;
        EXPECT_FALSE(bcrypt_verify(wrong.data(), wrong.size(), k.hash)) << k.hash;
    }
    // A widely published "$2a$" vector.
    EXPECT_TRUE(bcrypt_verify("U*U", 3, "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
    EXPECT_FALSE(bcrypt_verify("U*V", 3, "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
}

TEST(Bcrypt, OtherPrefixesOfTheSameHashVerify) {
    std::string h = kKnown[1].hash;
    for (char letter : {'a', 'y'}) {
        // Only the letter at index 2 changes; salt, cost and hash stay those of the "$2b$" text.
        std::string other = h;
        other[2] = letter;
        EXPECT_TRUE(bcrypt_verify("password", 8, other.c_str())) << other;
    }
}

TEST(Bcrypt, OnlyTheFirst72BytesCount) {
    std::string p72(72, 'a'), p73 = p72 + "b", p100 = p72 + std::string(28, 'z');
    const char* h = kKnown[2].hash;
    EXPECT_TRUE(bcrypt_verify(p73.data(), p73.size(), h));
    EXPECT_TRUE(bcrypt_verify(p100.data(), p100.size(), h));
    std::string p71(71, 'a');
    // One byte short of the limit has to matter, otherwise a cut-off below 72 would go unnoticed.
    EXPECT_FALSE(bcrypt_verify(p71.data(), p71.size(), h));
    // A zero byte inside the password is an ordinary byte.
    std::string with_zero("pass\0word", 9);
    std::string cut("pass", 4);
    // Borrows only the salt and cost of entry 1; the hash part is computed afresh for the password
    // with the zero byte.
    std::string hz = rehash(with_zero, kKnown[1].hash);
    EXPECT_TRUE(bcrypt_verify(with_zero.data(), with_zero.size(), hz.c_str()));
    // "pass" is what remains if the password is taken as a C string, so this fails should the
    // length argument ever give way to strlen.
    EXPECT_FALSE(bcrypt_verify(cut.data(), cut.size(), hz.c_str()));
}

TEST(Bcrypt, MalformedTextsVerifyFalse) {
    const std::string good = kKnown[1].hash;  // cost 05, password "password"
    // The unchanged text has to verify first; otherwise the refusals below could come from
    // something other than the single defect in each text.
    ASSERT_TRUE(bcrypt_verify("password", 8, good.c_str()));
    auto with = [&](std::size_t at, char c) {
        std::string s = good;
        s[at] = c;
        return s;
    };
    // The first two entries are 59 and 61 characters long. Those that replace the first six
    // characters keep the length at 60, so only the cost can be the reason for refusal. Index 10
    // falls in the salt (7 to 28), index 40 in the hash (29 to 59).
    const std::string bad[] = {
        good.substr(0, 59),
        good + ".",
        with(2, 'x'),          // "$2x$"
        with(1, '3'),
        with(0, '#'),
        with(3, '-'),
        with(6, '.'),          // seventh character must be '$'
        "$2b$03" + good.substr(6),
        "$2b$32" + good.substr(6),
        "$2b$x5" + good.substr(6),
        with(10, '!'),         // outside the alphabet, in the salt
        with(40, '*'),         // ... and in the hash
        with(40, '\x80'),
        "",
    };
    for (const auto& s : bad) EXPECT_FALSE(bcrypt_verify("password", 8, s.c_str())) << s;
    EXPECT_FALSE(bcrypt_verify("password", 8, nullptr));
    // A null password is refused even with length 0, whereas an empty but non-null one is a valid
    // password, as the first entry of kKnown shows.
    EXPECT_FALSE(bcrypt_verify(nullptr, 0, good.c_str()));
}

TEST(Bcrypt, HashRefusesCostAndNullPassword) {
    std::uint8_t salt[16] = {};
    char out[61];
    // Costs 3 and 32 lie just outside bcrypt's range of 4 to 31.
    EXPECT_FALSE(bcrypt_hash("pw", 2, salt, 3, out));
    EXPECT_FALSE(bcrypt_hash("pw", 2, salt, 32, out));
    EXPECT_FALSE(bcrypt_hash(nullptr, 0, salt, 4, out));
    ASSERT_TRUE(bcrypt_hash("", 0, salt, 4, out));
    EXPECT_EQ(std::strlen(out), 60u);
    EXPECT_EQ(std::string(out, 7), "$2b$04$");
}

TEST(Bcrypt, Base64OwnAlphabet) {
    const std::uint8_t data[] = {0x00, 0x10, 0x83, 0xff, 0xff};
    char text[16];
    // n bytes become 8n/6 characters, rounded up, with no padding: 1 gives 2, 3 give 4, 5 give 7.
    // The terminator comes on top.
    bcrypt_b64_encode(text, data, 1);
    EXPECT_STREQ(text, "..");
    bcrypt_b64_encode(text, data, 3);
    EXPECT_STREQ(text, "./AB");  // 000000 000001 000010 000011
    // The two 0xff bytes split into 111111 111111 1111, and the last group is filled with zeros to
    // 111100: values 63, 63, 60, or "996".
    bcrypt_b64_encode(text, data, 5);
    EXPECT_STREQ(text, "./AB996");
    std::uint8_t back[5];
    ASSERT_TRUE(bcrypt_b64_decode(back, 5, text));
    EXPECT_EQ(std::memcmp(back, data, 5), 0);
    // Low bits of the last character carry no data and are ignored.
    EXPECT_TRUE(bcrypt_b64_decode(back, 1, ".."));
    // 000000 111111 yields the byte 00000011; the four low bits of '9' are dropped.
    EXPECT_TRUE(bcrypt_b64_decode(back, 1, ".9"));
    EXPECT_EQ(back[0], 0x03);
    EXPECT_FALSE(bcrypt_b64_decode(back, 2, ".."));  // ends early
    EXPECT_FALSE(bcrypt_b64_decode(back, 1, ".="));
    EXPECT_FALSE(bcrypt_b64_decode(back, 1, "+."));
}

TEST(Bcrypt, Base64MapsEveryValueAndRejectsEveryOtherCharacter) {
    // The mapping is computed with masks rather than looked up; check it
    // against the alphabet for all 64 values and all 255 non-zero characters.
    const std::string alphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (unsigned v = 0; v < 64; ++v) {
        // Three bytes whose first six bits are v.
        const std::uint8_t in[3] = {std::uint8_t(v << 2), 0, 0};
        // Four characters for three bytes, and the terminator.
        char text[5];
        bcrypt_b64_encode(text, in, 3);
        EXPECT_EQ(text[0], alphabet[v]) << v;
    }
    // Zero is left out because it would end the text. The '.' after the tested character has value
    // 0, so it completes the byte without adding bits: 'A' stands at index 2 and must give 8.
    for (int c = 1; c < 256; ++c) {
        const char text[3] = {char(c), '.', 0};
        std::uint8_t out[1];
        auto at = alphabet.find(char(c));
        bool ok = bcrypt_b64_decode(out, 1, text);
        EXPECT_EQ(ok, at != std::string::npos) << c;
        if (ok) {
            EXPECT_EQ(out[0], std::uint8_t(at << 2)) << c;
        }
    }
}

TEST(BcryptPbkdf, KnownOutputsAndStride) {
    struct Case {
        std::string password, salt;
        std::size_t length;
        unsigned rounds;
        const char* out;
    };
    // At 33 bytes the first block fills offsets 0, 2, ... 32 and the second 1, 3, ... 31. The
    // password that starts with a zero byte needs its explicit length, or the string would be
    // empty.
    const Case cases[] = {
        {"password", "salt", 32, 4, "5bbc74b59ca91f2ec64fa1bf91352b2dd3eaf925994e28acf772f46e658aa8c1"},
        // 33 bytes: stride 2, the bytes of two blocks interleaved.
        {"password", "salt", 33, 2, "75735ab0276e107dcdd3aec34c3145e5e3792d6bd3e4508c64da194463765b61c3"},
        {std::string("\0pw", 3), "\x01\x02", 16, 1, "551a9be97ad909c22bb12ffe3ca73e8d"},
    };
    for (const auto& c : cases) {
        // Four spare bytes of 0xee follow the requested length, so a write past the end changes a
        // known value instead of foreign memory.
        Bytes out(c.length + 4, 0xee);
        ASSERT_EQ(bcrypt_pbkdf(c.password.data(), c.password.size(), c.salt.data(), c.salt.size(), out.data(),
                               c.length, c.rounds),
                  0);
        EXPECT_EQ(tohex(std::span<const std::uint8_t>(out.data(), c.length)), c.out);
        EXPECT_EQ(out[c.length], 0xee) << "wrote past the end";
    }
}

TEST(BcryptPbkdf, RefusedArguments) {
    // One byte more than the longest accepted output, so the refused request for 1025 still names
    // a buffer of that size.
    std::uint8_t out[1025];
    const char* pw = "pw";
    const char* salt = "salt";
    EXPECT_EQ(bcrypt_pbkdf(pw, 2, salt, 4, out, 1024, 1), 0);
    EXPECT_EQ(bcrypt_pbkdf(pw, 2, salt, 4, out, 1025, 1), -1);
    EXPECT_EQ(bcrypt_pbkdf(pw, 2, salt, 4, out, 0, 1), -1);
    EXPECT_EQ(bcrypt_pbkdf(pw, 2, salt, 4, out, 16, 0), -1);
    // Unlike bcrypt_hash, which accepts an empty password, the key derivation refuses an empty
    // password or salt.
    EXPECT_EQ(bcrypt_pbkdf(pw, 0, salt, 4, out, 16, 1), -1);
    EXPECT_EQ(bcrypt_pbkdf(pw, 2, salt, 0, out, 16, 1), -1);
    std::string big_salt((1 << 20) + 1, 's');
    EXPECT_EQ(bcrypt_pbkdf(pw, 2, big_salt.data(), big_salt.size(), out, 16, 1), -1);
    // Brings the salt to exactly 1048576 bytes, the longest one accepted.
    big_salt.pop_back();
    EXPECT_EQ(bcrypt_pbkdf(pw, 2, big_salt.data(), big_salt.size(), out, 16, 1), 0);
}
