// AES-CBC, AES-GCM and the openssl-style pair as scripts call them, with
// the outside tools as oracles for the formats.
#include <gtest/gtest.h>

#include <random>

#include "call.h"
#include "support/oracle.h"

using namespace ovex::userland::velth;
using namespace cbtest;

namespace {

// Decodes hex into a std::string, which may hold zero bytes. The bound is written i + 1 < size()
// so that an empty string does not underflow, and a lone last digit is left out.
std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Covers all 256 byte values, zeros included, so results must be handled by length and not as C
// strings.
std::string random_text(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xff);
    return s;
}

std::string trim_line(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

const std::string kKey128 = unhex("2b7e151628aed2a6abf7158809cf4f3c");
const std::string kIv = unhex("000102030405060708090a0b0c0d0e0f");
const std::string kBlock1 = unhex("6bc1bee22e409f96e93d7e117393172a");

}  // namespace

TEST(CryptoAesCbc, KnownBlockAndPaddingLengths) {
    Builtins b;
    // The first block is the published CBC-AES128 vector; a whole block of
    // padding follows a plaintext that is already block-sized.
    const std::string c16 = b.text("aes_cbc_encrypt", {str(kKey128), str(kIv), str(kBlock1)});
    ASSERT_EQ(c16.size(), 32u);
    EXPECT_EQ(hex(c16.substr(0, 16)), "7649abac8119b246cee98e9b12e9197d");
    EXPECT_EQ(b.text("aes_cbc_decrypt", {str(kKey128), str(kIv), str(c16)}), kBlock1);

    // PKCS-style padding adds 1 to 16 bytes, so the ciphertext length is (n / 16 + 1) * 16: 0 and
    // 15 give 16, 17 and 31 give 32, and 100 gives 112.
    for (size_t n : {0u, 1u, 15u, 17u, 31u, 100u}) {
        for (size_t k : {16u, 24u, 32u}) {
            const std::string key(k, 'k'), plain(n, 'p');
            const std::string c = b.text("aes_cbc_encrypt", {str(key), str(kIv), str(plain)});
            EXPECT_EQ(c.size(), (n / 16 + 1) * 16) << n;
            EXPECT_EQ(b.text("aes_cbc_decrypt", {str(key), str(kIv), str(c)}), plain) << n << " " << k;
        }
    }
}

TEST(CryptoAesCbc, SizeErrorsAndNilOnBadInput) {
    Builtins b;
    const std::string key(16, 'k');
    struct Err {
        const char* name;
        std::string key, iv;
        const char* text;
    } errs[] = {
        {"aes_cbc_encrypt", std::string(15, 'k'), kIv, "aes_cbc_encrypt: the key is 16, 24 or 32 bytes"},
        {"aes_cbc_encrypt", std::string(33, 'k'), kIv, "aes_cbc_encrypt: the key is 16, 24 or 32 bytes"},
        {"aes_cbc_encrypt", key, std::string(15, 'i'), "aes_cbc_encrypt: the IV is 16 bytes"},
        {"aes_cbc_decrypt", std::string(20, 'k'), kIv, "aes_cbc_decrypt: the key is 16, 24 or 32 bytes"},
        {"aes_cbc_decrypt", key, std::string(17, 'i'), "aes_cbc_decrypt: the IV is 16 bytes"},
    };
    // The data is a whole 16-byte block in each call, so only the key or IV length can be what is
    // rejected.
    for (const Err& e : errs) EXPECT_EQ(b.error(e.name, {str(e.key), str(e.iv), str(std::string(16, 'x'))}), e.text);
    EXPECT_EQ(b.error("aes_cbc_encrypt", {str(key), str(kIv), bytes("x")}),
              "aes_cbc_encrypt() wants a string, got a bytes");
    EXPECT_EQ(b.error("aes_cbc_decrypt", {bytes(key), str(kIv), str("x")}),
              "aes_cbc_decrypt() wants a string, got a bytes");

    // Lengths that cannot be ciphertext give nil, not an error.
    for (size_t n : {0u, 15u, 17u}) {
        Outcome o = b.call("aes_cbc_decrypt", {str(key), str(kIv), str(std::string(n, 'c'))});
        EXPECT_EQ(o.error, "");
        EXPECT_TRUE(o.value.is_nil()) << n;
    }
    // A wrong key garbles the padding: nil, or by chance some bytes, never an error.
    const std::string c = b.text("aes_cbc_encrypt", {str(key), str(kIv), str("attack at dawn")});
    // Tries 26 keys of one repeated letter. 'k' is the right one and must give text, so at most 25
    // can be nil. A wrong key leaves valid padding about once in 256 tries, which is why the bound
    // asks for more than 15 and not for exactly 25. With key, IV and data fixed, the count is the
    // same in each run.
    int nils = 0;
    for (char k = 'a'; k <= 'z'; ++k) {
        Outcome o = b.call("aes_cbc_decrypt", {str(std::string(16, k)), str(kIv), str(c)});
        EXPECT_EQ(o.error, "");
        EXPECT_TRUE(o.value.is_nil() || o.value.tag == ValueTag::String);
        nils += o.value.is_nil();
    }
    EXPECT_GT(nils, 15);
}

TEST(CryptoAesCbc, PaddingCheckRejectsEveryBadTail) {
    // Raw CBC of chosen final blocks (no padding added), then the padding check.
    Builtins b;
    const std::string key(16, 'k');
    // `block` is the whole decrypted block including its tail, and `kept` is how many bytes remain
    // once valid padding is gone; it has no meaning in the rejected rows. The bad tails are a
    // length of 0, a length of 17 that exceeds the block, a run of four whose first byte is 3, and
    // a length of 4 with only three such bytes. Zero is appended as a char, since a string literal
    // would end at it.
    struct Case {
        std::string block;
        bool valid;
        size_t kept;
    } cases[] = {
        {std::string(15, 'a') + '\x01', true, 15},
        {std::string(16, '\x10'), true, 0},
        {std::string(12, 'a') + "\x04\x04\x04\x04", true, 12},
        {std::string(15, 'a') + '\x00', false, 0},
        {std::string(15, 'a') + '\x11', false, 0},
        {std::string(12, 'a') + "\x03\x04\x04\x04", false, 0},
        {std::string(13, 'a') + "\x04\x04\x04", false, 0},
    };
    for (const Case& c : cases) {
        const std::string raw =
            b.text("openssl_encrypt", {str(c.block), str("aes-128-cbc"), str(key), num(3), str(kIv)});
        // Options 3 must not add padding. A second block here would mean that the tail under test
        // is no longer the last one.
        ASSERT_EQ(raw.size(), 16u);
        Outcome o = b.call("aes_cbc_decrypt", {str(key), str(kIv), str(raw)});
        EXPECT_EQ(o.error, "");
        if (c.valid) {
            EXPECT_EQ(o.value.as_string(), c.block.substr(0, c.kept)) << hex(c.block);
        } else {
            EXPECT_TRUE(o.value.is_nil()) << hex(c.block);
        }
    }
}

TEST(CryptoAesGcm, LayoutFreshNoncesAndTampering) {
    Builtins b;
    const std::string key(32, 'K');
    const std::string empty = b.text("aes_gcm_encrypt", {str(key), str("")});
    // The smallest sealed value: 12 bytes of nonce and 16 of tag around no ciphertext.
    EXPECT_EQ(empty.size(), 28u);
    EXPECT_EQ(b.text("aes_gcm_decrypt", {str(key), str(empty)}), "");

    const std::string a = b.text("aes_gcm_encrypt", {str(key), str("hello"), str("hdr")});
    const std::string c = b.text("aes_gcm_encrypt", {str(key), str("hello"), str("hdr")});
    ASSERT_EQ(a.size(), 12u + 5u + 16u);
    // Two calls with identical arguments must start with different nonces, since GCM loses its
    // protection when a nonce is used twice under one key.
    EXPECT_NE(a.substr(0, 12), c.substr(0, 12));
    EXPECT_EQ(b.text("aes_gcm_decrypt", {str(key), str(a), str("hdr")}), "hello");

    // One bit is flipped in each byte in turn, so nonce, ciphertext and tag are all covered.
    // Tampering must be reported as nil with an empty error text.
    for (size_t i = 0; i < a.size(); ++i) {
        std::string t = a;
        t[i] = static_cast<char>(t[i] ^ 0x01);
        Outcome o = b.call("aes_gcm_decrypt", {str(key), str(t), str("hdr")});
        EXPECT_EQ(o.error, "");
        EXPECT_TRUE(o.value.is_nil()) << "flipped byte " << i;
    }
    // The associated data is not stored in the sealed value. The caller has to supply it again,
    // and a different or empty one makes the tag fail.
    for (const Value& aad : {str("hdR"), str("")}) {
        Outcome o = b.call("aes_gcm_decrypt", {str(key), str(a), aad});
        EXPECT_TRUE(o.value.is_nil());
    }
    // Too short to hold nonce and tag: nil, not an error.
    for (size_t n : {0u, 12u, 27u}) {
        Outcome o = b.call("aes_gcm_decrypt", {str(key), str(a.substr(0, n))});
        EXPECT_EQ(o.error, "");
        EXPECT_TRUE(o.value.is_nil()) << n;
    }
    // Sealed under AES-128 does not open under AES-256 with a longer key.
    const std::string k16(16, 'K');
    const std::string s16 = b.text("aes_gcm_encrypt", {str(k16), str("x")});
    EXPECT_EQ(b.text("aes_gcm_decrypt", {str(k16), str(s16)}), "x");
    // The 32-byte key starts with the same 16 letters as the short one, so this would succeed if
    // the longer key were merely cut to 16 bytes.
    EXPECT_TRUE(b.call("aes_gcm_decrypt", {str(key), str(s16)}).value.is_nil());
}

TEST(CryptoAesGcm, KeyAndKindErrors) {
    Builtins b;
    // 24 bytes is a valid key for the CBC builtins but not for the GCM ones.
    EXPECT_EQ(b.error("aes_gcm_encrypt", {str(std::string(24, 'k')), str("x")}),
              "aes_gcm_encrypt: the key is 16 or 32 bytes");
    // 40 bytes is more than the 28 needed for nonce and tag, so the key length is the only thing
    // wrong. It raises an error, while data that is too short gives nil.
    EXPECT_EQ(b.error("aes_gcm_decrypt", {str(std::string(24, 'k')), str(std::string(40, 'x'))}),
              "aes_gcm_decrypt: the key is 16 or 32 bytes");
    EXPECT_EQ(b.error("aes_gcm_encrypt", {str(std::string(16, 'k')), bytes("x")}),
              "aes_gcm_encrypt() wants a string, got a bytes");
    // The optional third argument is checked for its kind as well.
    EXPECT_EQ(b.error("aes_gcm_encrypt", {str(std::string(16, 'k')), str("x"), num(1)}),
              "aes_gcm_encrypt() wants a string, got a int");
}

TEST(CryptoOpenssl, MethodsKeysAndOptions) {
    Builtins b;
    // Case of the method name does not matter; the error repeats it as given.
    const std::string upper = b.text("openssl_encrypt", {str("data"), str("AES-256-CBC"), str("k")});
    EXPECT_EQ(b.text("openssl_encrypt", {str("data"), str("aes-256-cbc"), str("k")}), upper);
    EXPECT_EQ(b.text("openssl_encrypt", {str("data"), str("Aes-256-Cbc"), str("k")}), upper);
    EXPECT_EQ(b.error("openssl_encrypt", {str("d"), str("aes-256-gcm"), str("k")}),
              "openssl_encrypt: only AES-128-CBC, AES-192-CBC and AES-256-CBC are supported, got aes-256-gcm");
    EXPECT_EQ(b.error("openssl_decrypt", {str("d"), str("DES-CBC"), str("k")}),
              "openssl_decrypt: only AES-128-CBC, AES-192-CBC and AES-256-CBC are supported, got DES-CBC");

    // Short keys and IVs are filled with zero bytes, long ones cut; no IV is 16 zeros.
    const std::string five = "12345";
    // 5 + 27 = 32 bytes, the AES-256 key that the short one should become. The zeros are built by
    // count, because a literal cannot carry them through the conversion.
    const std::string filled = five + std::string(27, '\0');
    const std::string zero_iv(16, '\0');
    EXPECT_EQ(b.text("openssl_encrypt", {str("data"), str("AES-256-CBC"), str(five)}),
              b.text("openssl_encrypt", {str("data"), str("AES-256-CBC"), str(filled), num(0), str(zero_iv)}));
    // The key is 21 bytes and loses its last five, while the IV has 2 bytes and gains 14 zeros.
    // Both adjustments are checked in one comparison.
    EXPECT_EQ(b.text("openssl_encrypt", {str("data"), str("AES-128-CBC"), str(kKey128 + "extra"), num(0), str("iv")}),
              b.text("openssl_encrypt", {str("data"), str("AES-128-CBC"), str(kKey128), num(0),
                                         str("iv" + std::string(14, '\0'))}));

    // Options 0: base64 text, accepted back with options 0.
    const std::string text = b.text("openssl_encrypt", {str("hello world"), str("aes-128-cbc"), str(kKey128)});
    // 11 bytes are padded to 16, and base64 turns 16 bytes into 6 groups of 4 characters.
    EXPECT_EQ(text.size(), 24u);
    EXPECT_EQ(b.text("openssl_decrypt", {str(text), str("aes-128-cbc"), str(kKey128)}), "hello world");
    // Data, key and IV may be bytes values.
    EXPECT_EQ(b.text("openssl_decrypt", {bytes(text), str("aes-128-cbc"), bytes(kKey128), num(0), bytes("")}),
              "hello world");

    // Options 3: raw and unpadded; the known block comes back exactly.
    const std::string two_blocks = kBlock1 + kBlock1;
    // Option bit 1 selects raw bytes instead of base64 and bit 2 turns padding off, so two blocks
    // in give exactly two blocks out.
    const std::string raw = b.text("openssl_encrypt", {str(two_blocks), str("aes-128-cbc"), str(kKey128), num(3), str(kIv)});
    ASSERT_EQ(raw.size(), 32u);
    EXPECT_EQ(hex(raw.substr(0, 16)), "7649abac8119b246cee98e9b12e9197d");
    EXPECT_EQ(b.text("openssl_decrypt", {str(raw), str("aes-128-cbc"), str(kKey128), num(3), str(kIv)}), two_blocks);
    // Other option bits are ignored.
    EXPECT_EQ(b.text("openssl_encrypt", {str(two_blocks), str("aes-128-cbc"), str(kKey128), num(3 | 8 | 64), str(kIv)}),
              raw);
    // Without padding, empty data stays empty; with padding it would become a full block.
    EXPECT_EQ(b.text("openssl_encrypt", {str(""), str("aes-128-cbc"), str(kKey128), num(3)}), "");
    // With bit 2 alone the output would be base64, but the three data bytes cannot fill a block
    // and nothing is added for them, so this is an error and not nil.
    EXPECT_EQ(b.error("openssl_encrypt", {str("abc"), str("aes-128-cbc"), str(kKey128), num(2)}),
              "openssl_encrypt: with OPENSSL_ZERO_PADDING the data must be a multiple of 16 bytes");
}

TEST(CryptoOpenssl, ArgumentKindsInOrder) {
    Builtins b;
    // Each row has its first wrong kind one place further on, and the message must name that one
    // even if later arguments are wrong too. In the third row the method "x" is unsupported, yet
    // the key's kind is reported, so the kinds are checked before the method name is looked up.
    struct Case {
        std::vector<Value> args;
        const char* text;
    } cases[] = {
        {{num(1), num(2), num(3)}, "openssl_encrypt() wants a string or bytes, got a int"},
        {{str("d"), bytes("AES-128-CBC"), num(3)}, "openssl_encrypt() wants a string, got a bytes"},
        {{str("d"), str("x"), num(3)}, "openssl_encrypt() wants a string or bytes, got a int"},
        {{str("d"), str("x"), str("k"), str("0")}, "openssl_encrypt() wants a number, got a string"},
        {{str("d"), str("x"), str("k"), num(0), num(0)}, "openssl_encrypt() wants a string or bytes, got a int"},
    };
    for (const Case& c : cases) EXPECT_EQ(b.error("openssl_encrypt", c.args), c.text);
}

TEST(CryptoOpenssl, DecryptGivesNilOnSecretDependentFaults) {
    Builtins b;
    const std::string key(16, 'k');
    const std::string good = b.text("openssl_encrypt", {str("hello"), str("aes-128-cbc"), str(key)});
    // Covers text that is not base64, empty input, a length that is not whole blocks and a wrong
    // key. Only the wrong key can get past the form of the data, because its result depends on
    // what the last block happens to decrypt to.
    const std::vector<std::vector<Value>> cases = {
        {str("not base64 !!"), str("aes-128-cbc"), str(key)},
        {str(""), str("aes-128-cbc"), str(key)},
        {str("YWJj"), str("aes-128-cbc"), str(key)},  // decodes to 3 bytes
        {str(good), str("aes-128-cbc"), str(std::string(16, 'w'))},
        {str(std::string(15, 'c')), str("aes-128-cbc"), str(key), num(1)},
        {str(""), str("aes-128-cbc"), str(key), num(3)},
    };
    int nils = 0;
    for (const auto& args : cases) {
        // The error text must be empty in each case: a script learns only that decryption failed,
        // and not at which step.
        Outcome o = b.call("openssl_decrypt", args);
        EXPECT_EQ(o.error, "");
        nils += o.value.is_nil();
    }
    // The wrong key may, rarely, leave a valid-looking padding.
    EXPECT_GE(nils, 5);
    // These two are malformed before the key comes into play, so they are required to be nil one
    // by one, without the allowance given to the count.
    EXPECT_TRUE(b.call("openssl_decrypt", cases[0]).value.is_nil());
    EXPECT_TRUE(b.call("openssl_decrypt", cases[2]).value.is_nil());
    // Wrapped base64 with blanks and line breaks still decodes.
    std::string wrapped = good.substr(0, 10) + "\r\n " + good.substr(10);
    EXPECT_EQ(b.text("openssl_decrypt", {str(wrapped), str("aes-128-cbc"), str(key)}), "hello");
}

TEST(CryptoOpensslOracle, EncryptOutputDecryptsWithOpensslEnc) {
    VELTH_REQUIRE_ORACLE("openssl version");
    Builtins b;
    // A fixed seed repeats the same keys, IVs and data, so a mismatch with the tool can be
    // reproduced.
    std::mt19937 rng(7);
    const char* methods[] = {"aes-128-cbc", "aes-192-cbc", "aes-256-cbc"};
    // Parallel to methods[]. The keys have exactly the length of the method and the IV is 16
    // bytes, so filling and cutting play no part in this loop.
    const size_t key_sizes[] = {16, 24, 32};
    for (int m = 0; m < 3; ++m) {
        for (size_t n : {0u, 1u, 16u, 33u, 1000u}) {
            const std::string key = random_text(rng, key_sizes[m]);
            const std::string iv = random_text(rng, 16);
            const std::string plain = random_text(rng, n);
            const std::string cmd = std::string("openssl enc -d -") + methods[m] + " -K " + hex(key) + " -iv " + hex(iv);
            // Base64 text (options 0).
            const std::string text = b.text("openssl_encrypt", {str(plain), str(methods[m]), str(key), num(0), str(iv)});
            // -a makes the tool read base64 and -A makes it expect a single line, which is how the
            // builtin writes it. The added newline ends that line.
            auto out = velth_test::run_oracle(cmd + " -a -A", text + "\n");
            ASSERT_TRUE(out.has_value()) << methods[m] << " " << n;
            EXPECT_EQ(*out, plain) << methods[m] << " " << n;
            // Raw bytes (options 1).
            const std::string raw = b.text("openssl_encrypt", {bytes(plain), str(methods[m]), bytes(key), num(1), bytes(iv)});
            out = velth_test::run_oracle(cmd, raw);
            ASSERT_TRUE(out.has_value());
            EXPECT_EQ(*out, plain);
            // And what the tool makes, the builtin opens.
            auto theirs = velth_test::run_oracle(
                std::string("openssl enc -") + methods[m] + " -K " + hex(key) + " -iv " + hex(iv), plain);
            ASSERT_TRUE(theirs.has_value());
            EXPECT_EQ(b.text("openssl_decrypt", {str(*theirs), str(methods[m]), str(key), num(1), str(iv)}), plain);
        }
    }
    // Unpadded raw blocks match the tool's -nopad; a short key is the key zero-filled.
    const std::string plain = random_text(rng, 48);
    const std::string raw = b.text("openssl_encrypt", {str(plain), str("AES-256-CBC"), str("short"), num(3)});
    // The builtin gets neither a full key nor an IV, so the command spells out what it should
    // assume: "short" followed by 27 zero bytes, and 32 hex digits of zero for the 16-byte IV.
    auto out = velth_test::run_oracle("openssl enc -d -nopad -aes-256-cbc -K " + hex("short" + std::string(27, '\0')) +
                                          " -iv " + std::string(32, '0'),
                                      raw);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, plain);
}

TEST(CryptoAesGcmOracle, SealedOpensWithAesgcmAndBack) {
    const std::string py = "/usr/bin/python3";
    VELTH_REQUIRE_ORACLE(py + " -c 'from cryptography.hazmat.primitives.ciphers.aead import AESGCM'");
    // Key, sealed value and associated data arrive as hex separated by commas, so arbitrary bytes
    // and empty fields pass through standard input unharmed. The script cuts the sealed value
    // after 12 bytes, which holds the builtin to the layout of nonce, ciphertext and tag.
    const std::string open_cmd =
        py + " -c 'import sys\nfrom cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
             "k,s,a=[bytes.fromhex(x) for x in sys.stdin.read().split(\",\")]\n"
             "sys.stdout.write(AESGCM(k).decrypt(s[:12],s[12:],a).hex())'";
    // Puts its own random nonce in front of the result, because that is where aes_gcm_decrypt
    // looks for it. AESGCM.encrypt already appends the tag to the ciphertext.
    const std::string seal_cmd =
        py + " -c 'import sys,os\nfrom cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
             "k,p,a=[bytes.fromhex(x) for x in sys.stdin.read().split(\",\")]\n"
             "n=os.urandom(12)\nsys.stdout.write((n+AESGCM(k).encrypt(n,p,a)).hex())'";
    Builtins b;
    std::mt19937 rng(11);
    for (size_t k : {16u, 32u}) {
        for (size_t n : {0u, 1u, 15u, 16u, 17u, 64u, 300u}) {
            const std::string key = random_text(rng, k);
            const std::string plain = random_text(rng, n);
            // The associated data length varies with the text length but on its own scale: 17
            // gives 17, 64 gives 4, and 0 and 300 both give none.
            const std::string aad = random_text(rng, n % 20);
            const std::string sealed = b.text("aes_gcm_encrypt", {str(key), str(plain), str(aad)});
            auto out = velth_test::run_oracle(open_cmd, hex(key) + "," + hex(sealed) + "," + hex(aad));
            ASSERT_TRUE(out.has_value()) << k << " " << n;
            EXPECT_EQ(trim_line(*out), hex(plain)) << k << " " << n;

            auto theirs = velth_test::run_oracle(seal_cmd, hex(key) + "," + hex(plain) + "," + hex(aad));
            ASSERT_TRUE(theirs.has_value());
            // The tool's answer is hex text, so a trailing line end is cut off before decoding;
            // unhex would otherwise hand it to std::stoi.
            EXPECT_EQ(b.text("aes_gcm_decrypt", {str(key), str(unhex(trim_line(*theirs))), str(aad)}), plain);
        }
    }
}
