// Key derivations against published vectors: HKDF's own examples, the TLS 1.3
// example handshake's secrets, keys and IVs, and the TLS 1.2 PRF against
// values computed by python3's hmac module.
#include <gtest/gtest.h>

#include "net/tls/key_schedule.h"
#include "net/tls/record_keys.h"
#include "tls_test_util.h"

using namespace ovex::net;
using tls_test::hex;
using tls_test::unhex;

// Each row chains the two steps: the key extracted from salt and input key goes straight into the
// expansion, so a wrong prk shows up in both expectations of its row.
TEST(KeySchedule, HkdfExamples) {
    struct Row {
        const char* ikm;
        const char* salt;
        const char* info;
        std::size_t length;
        const char* prk;
        const char* okm;
    };
    const Row rows[] = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        // No salt and no info: the salt is the empty key.
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
         "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Row& r : rows) {
        // The leading flag picks the hash, false for SHA-256 and true for SHA-384. The salt is
        // passed before the input key, the reverse of the order of the row's fields, and swapping
        // the two would still compile.
        const Bytes prk = hkdf_extract(false, unhex(r.salt), unhex(r.ikm));
        EXPECT_EQ(hex(prk), r.prk);
        EXPECT_EQ(hex(hkdf_expand(false, prk, unhex(r.info), r.length)), r.okm);
    }
    EXPECT_TRUE(hkdf_expand(false, Bytes(32, 1), {}, 0).empty());
}

TEST(KeySchedule, ExampleHandshakeSecretsKeysAndIvs) {
    Tls13Schedule s;
    // The calls build on each other: start() gives early_secret, and set_shared_secret() then
    // gives both handshake_secret and master_secret, so their order matters.
    s.start({});
    EXPECT_EQ(hex(s.early_secret), "33ab8fdebe2bde2377d006321373a2e8941cd3ed2b2017eee1d84434338dfa86");
    s.set_shared_secret(unhex("8bd9d4e44b70e354a3942f8208004029a4efab25ea5b33ea3e6e0fd2087652f8"));
    EXPECT_EQ(hex(s.handshake_secret), "1dc5e52bcb060486164940bdc47d66a9be4c19b60d299f366ce82b5904c87aca");
    EXPECT_EQ(hex(s.master_secret), "18db1a5f662e4b5596f1c8aa5c2255d93cab033c884b66108ec42da368962069");
    const Bytes hello_hash = unhex("860c06edc07858ee8e78f0e7428c58edd6b43f2ca3e6e95f02ed063cf0e1cad8");
    const Bytes client_hs = s.derive(s.handshake_secret, "c hs traffic", hello_hash);
    const Bytes server_hs = s.derive(s.handshake_secret, "s hs traffic", hello_hash);
    EXPECT_EQ(hex(client_hs), "b3eddb126e067f35a780b3abf45e2d8f3b1a950738f52e9600746a0e27a55a21");
    EXPECT_EQ(hex(server_hs), "b67b7d690cc16c4e75e54213cb2d37b4e9c912bcded9105d42befd59d391ad38");

    RecordKeys server;
    server.aes_gcm = true;
    // Starts at 9 so that the check for 0 below proves that installing a secret resets the count;
    // starting at 0 would prove nothing.
    server.sequence = 9;
    server.install_traffic_secret(server_hs);
    // AES-128 takes 16 of the key array's bytes. The other half must be zero, its 16 bytes being
    // the 32 hex digits compared next.
    EXPECT_EQ(hex(Bytes(server.key.begin(), server.key.begin() + 16)), "3fce516009c21727d0f2e4e86ee403bc");
    EXPECT_EQ(hex(Bytes(server.key.begin() + 16, server.key.end())), std::string(32, '0'));
    EXPECT_EQ(hex(Bytes(server.iv.begin(), server.iv.end())), "5d313eb2671276ee13000b30");
    EXPECT_EQ(server.sequence, 0u);
    EXPECT_TRUE(server.active);
    RecordKeys client;
    client.aes_gcm = true;
    client.install_traffic_secret(client_hs);
    EXPECT_EQ(hex(Bytes(client.iv.begin(), client.iv.end())), "5bd3c71b836e0b76bb73265f");
    // A SHA-256 MAC has 32 bytes, so 64 hex digits. Only the length is checked here; the next
    // expectation checks the "finished" key by value.
    EXPECT_EQ(hex(finished_verify_data(false, server_hs, {})).size(), 64u);
    EXPECT_EQ(hex(hkdf_expand_label(false, server_hs, "finished", {}, 32)),
              "008d3b66f816ea559f96b537e885c31fc068bf492c652f01f288a1d8cdc19fc8");
}

TEST(KeySchedule, LabelLayoutAndLongHmacKeys) {
    // ExpandLabel("key", "", 16) is HKDF-Expand with the 13-byte info
    // 00 10 09 "tls13 key" 00.
    const Bytes secret(32, 7);
    // 0x0010 is the wanted length of 16 in two bytes, and 0x09 counts the label with its prefix: 6
    // for "tls13 " and 3 for "key".
    Bytes info = {0x00, 0x10, 0x09};
    for (char c : std::string("tls13 key")) info.push_back(std::uint8_t(c));
    info.push_back(0);
    EXPECT_EQ(hkdf_expand_label(false, secret, "key", {}, 16), hkdf_expand(false, secret, info, 16));
    // A SHA-384 key over the 128-byte block is replaced by its digest.
    const Bytes long_key(129, 0x5a);
    EXPECT_EQ(tls_hmac(true, long_key, tls_test::text("abc")),
              tls_hmac(true, transcript_hash(true, long_key), tls_test::text("abc")));
    EXPECT_EQ(tls_hmac(true, {}, {}).size(), 48u);
}

TEST(KeySchedule, PrfAndSha1MatchPythonHmac) {
    Bytes seed(64);
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = std::uint8_t(i);
    const Bytes secret = tls_test::text("secret-key");
    // 48 bytes take two SHA-256 blocks, the second cut to 16; the 72 bytes below take one SHA-384
    // block of 48 and 24 bytes of the next. Both lengths test the cut.
    EXPECT_EQ(hex(tls12_prf(false, secret, "master secret", seed, 48)),
              "584ba700927e0417b3e380addfb42cdee015fe2c39d83ccaef2bde89d916d1600f29a8fda93281ae06b81a05159374b8");
    EXPECT_EQ(hex(tls12_prf(true, secret, "key expansion", seed, 72)),
              "73e971bb1dcd0eb7571197725406a8306b80e168f272637ae9a21b0b2557d654b508f9355c2db19a472fcdd73502e0d93a73"
              "aa3fc40082bde7af2769a3663fa4fe2fd550c64e2b59");
    EXPECT_EQ(hex(hmac_sha1(Bytes(10, 'k'), tls_test::text("abc"))), "9f3cc4cadb5d0fe0c53a586b00e9036a2b2388b9");
    // Above SHA-1's 64-byte block the key is hashed first, while the 10-byte key before it is
    // padded with zeros.
    EXPECT_EQ(hex(hmac_sha1(Bytes(100, 'k'), tls_test::text("abc"))), "26030f686a1d565e024767e62c960a6434855442");
}
