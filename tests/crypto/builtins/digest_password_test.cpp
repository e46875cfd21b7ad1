// Registration of the crypto family, and the digest, HMAC, comparison,
// random-byte and bcrypt builtins.
#include <gtest/gtest.h>

#include <set>

#include "call.h"
#include "support/oracle.h"

using namespace ovex::userland::velth;
using namespace cbtest;

// Looks up the script-level crypto functions in a VM's globals, then calls them with script values
// and checks the results against fixed answers, round trips or an outside bcrypt library. The
// calls go through a Builtins helper in three ways: text for a result read as a string, error for
// a failure message, and call for an Outcome that carries both the error and the value. Error
// messages are compared whole, so their exact wording is part of what is pinned. Each test makes
// its own VM or helper, so no state passes between tests.
TEST(CryptoRegistration, NamesArityAndGlobals) {
    struct Row {
        const char* name;
        int min, max;
    };
    // A gap between min and max means optional arguments: openssl_encrypt needs 3 and takes up to
    // 5. Only the names listed are looked up, so a new builtin goes unchecked until it gets a row.
    const Row rows[] = {
        {"aes_cbc_decrypt", 3, 3}, {"aes_cbc_encrypt", 3, 3}, {"openssl_encrypt", 3, 5},
        {"openssl_decrypt", 3, 5}, {"aes_gcm_encrypt", 2, 3}, {"aes_gcm_decrypt", 2, 3},
        {"hash_equals", 2, 2},     {"random_bytes", 1, 1},    {"sha256", 1, 1},
        {"sha1", 1, 1},            {"sha512", 1, 1},          {"sha384", 1, 1},
        {"md5", 1, 1},             {"keccak256", 1, 1},       {"hmac_sha256", 2, 2},
        {"bcrypt_hash", 1, 2},     {"bcrypt_verify", 2, 2},   {"jwt_sign", 2, 3},
        {"jwt_verify", 2, 2},
    };
    velth_test::ScriptVm s;
    for (const Row& r : rows) {
        Value* g = s.vm->get_global(r.name);
        // Null and tag are checked with ASSERT because the lines below dereference the pointer and
        // read it as a native function.
        ASSERT_NE(g, nullptr) << r.name;
        ASSERT_EQ(g->tag, ValueTag::Native) << r.name;
        EXPECT_EQ(g->native_obj()->min_args, r.min) << r.name;
        EXPECT_EQ(g->native_obj()->max_args, r.max) << r.name;
    }
    ASSERT_NE(s.vm->get_global("OPENSSL_RAW_DATA"), nullptr);
    ASSERT_NE(s.vm->get_global("OPENSSL_ZERO_PADDING"), nullptr);
    // The values 1 and 2 are separate bits, so a combined 3 still tells which flags are set.
    EXPECT_EQ(s.vm->get_global("OPENSSL_RAW_DATA")->as_int(), 1);
    EXPECT_EQ(s.vm->get_global("OPENSSL_ZERO_PADDING")->as_int(), 2);
}

TEST(CryptoDigests, KnownAnswersForStringsAndBytes) {
    struct Case {
        const char* name;
        // A std::string keeps its length. The row with a zero byte passes an explicit 3; built
        // from the plain literal it would end at the zero and hold just "a".
        std::string input;
        // The keccak256 answers use the original Keccak padding. Standard SHA3-256 pads
        // differently and would fail both rows.
        const char* hex;
    } cases[] = {
        {"sha256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha256", std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
        {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha512", "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"sha384", "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"keccak256", "", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
        {"keccak256", "abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
    };
    Builtins b;
    for (const Case& c : cases) {
        EXPECT_EQ(b.text(c.name, {str(c.input)}), c.hex) << c.name << " of " << hex(c.input);
        // The same content as bytes must give the same digest as the string did.
        EXPECT_EQ(b.text(c.name, {bytes(c.input)}), c.hex) << c.name << " of bytes " << hex(c.input);
    }
}

TEST(CryptoDigests, OtherKindsNameTheBuiltin) {
    Builtins b;
    EXPECT_EQ(b.error("sha256", {make_list({})}), "sha256() wants a string or bytes, got a list");
    // A number is refused, not turned into the text "5" and hashed.
    EXPECT_EQ(b.error("md5", {num(5)}), "md5() wants a string or bytes, got a int");
    EXPECT_EQ(b.error("keccak256", {make_nil()}), "keccak256() wants a string or bytes, got a nil");
}

TEST(CryptoHmac, Rfc4231AndArgumentKinds) {
    Builtins b;
    EXPECT_EQ(b.text("hmac_sha256", {str("Jefe"), str("what do ya want for nothing?")}),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // An empty key is a key like any other.
    EXPECT_EQ(b.text("hmac_sha256", {str(""), str("")}),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    // Unlike the digests, HMAC takes strings only. The two calls put the wrong kind first in the
    // key, then in the message.
    EXPECT_EQ(b.error("hmac_sha256", {bytes("k"), str("m")}), "hmac_sha256() wants a string, got a bytes");
    EXPECT_EQ(b.error("hmac_sha256", {str("k"), num(1)}), "hmac_sha256() wants a string, got a int");
}

// Unequal lengths are a plain false, not an error. The last row differs only after a zero byte, so
// a comparison that stopped there would wrongly call it equal.
TEST(CryptoHashEquals, Cases) {
    struct Case {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"", "", true},
        {"secret-tag", "secret-tag", true},
        {"secret-tag", "secret-taG", false},  // only the last byte differs
        {"secret-tag", "secret-ta", false},
        {std::string("a\0b", 3), std::string("a\0c", 3), false},
    };
    Builtins b;
    for (const Case& c : cases) {
        Outcome o = b.call("hash_equals", {str(c.a), str(c.b)});
        ASSERT_EQ(o.error, "");
        ASSERT_EQ(o.value.tag, ValueTag::Bool);
        EXPECT_EQ(o.value.as_bool(), c.equal) << hex(c.a) << " vs " << hex(c.b);
    }
    EXPECT_EQ(b.error("hash_equals", {str("a"), bytes("a")}), "hash_equals() wants a string, got a bytes");
}

TEST(CryptoRandomBytes, LengthsAndLimits) {
    Builtins b;
    EXPECT_EQ(b.text("random_bytes", {num(0)}), "");
    // A fractional length is cut, not rounded: 2.9 gives 2 bytes.
    EXPECT_EQ(b.text("random_bytes", {real(2.9)}).size(), 2u);
    EXPECT_EQ(b.text("random_bytes", {num(1048576)}).size(), 1048576u);
    // 1e300 fits no 64-bit integer, and casting it to one is undefined in C++, so the range has to
    // be settled before any conversion.
    for (Value n : {num(1048577), num(-1), real(-0.5e10), real(1e300)})
        EXPECT_EQ(b.error("random_bytes", {n}), "random_bytes: length must be between 0 and 1048576")
            << n.to_text();
    EXPECT_EQ(b.error("random_bytes", {str("8")}), "random_bytes() wants a number, got a string");
    // Fresh bytes every call: 32 random bytes never repeat in practice.
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) seen.insert(b.text("random_bytes", {num(32)}));
    // The set drops duplicates, so a size of 8 means all eight results differ.
    EXPECT_EQ(seen.size(), 8u);
}

TEST(CryptoBcrypt, HashCostsAndFreshSalts) {
    Builtins b;
    const std::string h10 = b.text("bcrypt_hash", {str("pw")});
    // 60 characters are the 7-character prefix with the cost, 22 of salt and 31 of hash.
    ASSERT_EQ(h10.size(), 60u);
    // With no second argument the cost is 10.
    EXPECT_EQ(h10.substr(0, 7), "$2b$10$");
    const std::string h4a = b.text("bcrypt_hash", {str("pw"), num(4)});
    // 4.7 is cut to cost 4, which the prefix writes with two digits as 04.
    const std::string h4b = b.text("bcrypt_hash", {str("pw"), real(4.7)});
    EXPECT_EQ(h4a.substr(0, 7), "$2b$04$");
    EXPECT_EQ(h4b.substr(0, 7), "$2b$04$");
    // Password and cost are the same, so only a fresh salt can make the hashes differ.
    EXPECT_NE(h4a, h4b);
    for (const std::string& h : {h10, h4a, h4b}) {
        EXPECT_TRUE(b.call("bcrypt_verify", {str("pw"), str(h)}).value.as_bool()) << h;
        EXPECT_FALSE(b.call("bcrypt_verify", {str("pW"), str(h)}).value.as_bool()) << h;
    }
    for (int64_t cost : {3, 32, -1})
        EXPECT_EQ(b.error("bcrypt_hash", {str("pw"), num(cost)}), "bcrypt_hash: cost must be between 4 and 31");
    EXPECT_EQ(b.error("bcrypt_hash", {str("pw"), str("10")}), "bcrypt_hash() wants a number, got a string");
    EXPECT_EQ(b.error("bcrypt_hash", {bytes("pw")}), "bcrypt_hash() wants a string, got a bytes");
}

TEST(CryptoBcrypt, ZeroBytesInThePasswordCount) {
    Builtins b;
    // If the password were cut at its zero byte, it would hash as "a" and both mismatches below
    // would verify.
    const std::string h = b.text("bcrypt_hash", {str(std::string("a\0b", 3)), num(4)});
    EXPECT_TRUE(b.call("bcrypt_verify", {str(std::string("a\0b", 3)), str(h)}).value.as_bool());
    EXPECT_FALSE(b.call("bcrypt_verify", {str("a"), str(h)}).value.as_bool());
    EXPECT_FALSE(b.call("bcrypt_verify", {str(std::string("a\0c", 3)), str(h)}).value.as_bool());
}

TEST(CryptoBcrypt, VerifiesOutsideHashesAndRefusesMalformedOnes) {
    // Made by an independent implementation for this password.
    const std::string known = "$2b$04$abcdefghijklmnopqrstuujydOTSfIH/d5oUHpsygqV5X9xJLQc6e";
    std::string as_2y = known;
    // Index 2 is the letter after "$2". The 2y and 2b prefixes name the same computation, so the
    // rest of the hash stays valid.
    as_2y[2] = 'y';
    struct Case {
        std::string password, hash;
        bool match;
    } cases[] = {
        {"correct horse", known, true},
        {"correct horse", as_2y, true},
        {"correct horsE", known, false},
        {"correct horse", known.substr(0, 59), false},
        {"correct horse", known + "x", false},
        {"correct horse", std::string(known).insert(30, 1, '\0'), false},
        {"correct horse", "", false},
        {"correct horse", "$2b$99$abcdefghijklmnopqrstuujydOTSfIH/d5oUHpsygqV5X9xJLQc6e", false},
        {"correct horse", "not a hash at all", false},
    };
    Builtins b;
    for (const Case& c : cases) {
        Outcome o = b.call("bcrypt_verify", {str(c.password), str(c.hash)});
        // A malformed hash, even one with the impossible cost 99, is an ordinary mismatch: false
        // with an empty error.
        ASSERT_EQ(o.error, "") << c.hash;
        ASSERT_EQ(o.value.tag, ValueTag::Bool);
        EXPECT_EQ(o.value.as_bool(), c.match) << hex(c.hash);
    }
    // Nil is an error, whereas the empty string above is only a mismatch.
    EXPECT_EQ(b.error("bcrypt_verify", {str("pw"), make_nil()}), "bcrypt_verify() wants a string, got a nil");
}

TEST(CryptoBcryptOracle, HashesCheckWithAnIndependentLibrary) {
    const std::string py = "/usr/bin/python3";
    VELTH_REQUIRE_ORACLE(py + " -c 'import bcrypt'");
    Builtins b;
    // The second password holds non-ASCII UTF-8. The last two fill bcrypt's 72-byte limit exactly
    // and pass it by 8.
    const std::string passwords[] = {"pw", "p\xc3\xa4ssw\xc3\xb6rd", std::string(72, 'x'), std::string(80, 'y')};
    // Passwords here must not be empty: the hex would vanish, split() would return one item and
    // unpacking it into p and h would fail.
    for (const std::string& pw : passwords) {
        const std::string h = b.text("bcrypt_hash", {str(pw), num(5)});
        // Password hex, then the hash, on one line. Past 72 bytes both sides ignore the rest.
        auto out = velth_test::run_oracle(py + " -c 'import sys,bcrypt\np,h=sys.stdin.read().split()\n"
                                               "print(bcrypt.checkpw(bytes.fromhex(p),h.encode()))'",
                                          hex(pw) + " " + h);
        ASSERT_TRUE(out.has_value()) << h;
        EXPECT_EQ(*out, "True\n") << hex(pw);
    }
}

TEST(BcryptBuiltins, AStoredHashWithAHugeCostIsRefusedNotRun) {
    cbtest::Builtins b;
    // This hash has a valid shape and a cost within bcrypt's 4 to 31, so it gets an error instead
    // of the false that malformed ones get. Each cost step doubles the work, which makes 31 take
    // 2^15 = 32768 times as long as the limit of 16.
    EXPECT_EQ(b.error("bcrypt_verify", {cbtest::str("pw"),
                                        cbtest::str("$2b$31$abcdefghijklmnopqrstuuabcdefghijklmnopqrstuvwxyz01234")}),
              "bcrypt_verify: the hash's cost 31 is above 16, too slow to check");
}
