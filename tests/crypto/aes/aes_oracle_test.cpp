/*
 * Seals random messages with the project's AES-GCM functions and has Python's cryptography package
 * open them. Key, nonce, associated data and sealed bytes travel as hex over standard input to a
 * temporary script, whose output must equal the plaintext. Decryption there also checks the tag,
 * so a wrong tag fails as surely as wrong ciphertext. The loops cover two CPU feature settings,
 * six lengths and two key sizes, 24 seals in total.
 */
#include <gtest/gtest.h>

#include <random>

#include "crypto/aes/pk_test_util.h"
#include "crypto/cpu.h"
#include "crypto/gcm.h"
#include "oracle.h"

using namespace ovex::crypto;
using pktest::Bytes;
using pktest::to_hex;

namespace {
const char* kPython = "/usr/bin/python3";
}

TEST(AesGcmOracle, OurSealsOpenWithPythonAesgcm) {
    VELTH_REQUIRE_ORACLE(std::string(kPython) + " -c 'from cryptography.hazmat.primitives.ciphers.aead import AESGCM'");
    PK_REQUIRE_FILE_ORACLE(std::string(kPython) + " -c 'import sys; open(sys.argv[1], \"w\").write(\"ok\")'");
    // The fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::mt19937 rng(21);
    for (bool hw : {false, true}) {
        cpu_features_force({hw, false});
        for (std::size_t len : {0, 1, 16, 33, 100, 1000}) {
            for (std::size_t ks : {16, 32}) {
                // The associated data varies with the length: 0 gives none, 33 gives 5 bytes, 1000
                // gives 6.
                Bytes key(ks), iv(12), aad(len % 7), pt(len);
                for (auto* v : {&key, &iv, &aad, &pt})
                    for (auto& x : *v) x = static_cast<std::uint8_t>(rng());
                const std::span<const std::uint8_t, 12> n(iv.data(), 12);
                const Bytes sealed =
                    ks == 16 ? aes128_gcm_seal(std::span<const std::uint8_t, 16>(key.data(), 16), n, aad, pt)
                             : aes256_gcm_seal(std::span<const std::uint8_t, 32>(key.data(), 32), n, aad, pt);
                const std::string script =
                    "import sys\n"
                    "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
                    "k,n,a,c=[bytes.fromhex(x) for x in sys.stdin.read().split(',')]\n"
                    "print(AESGCM(k).decrypt(n,c,a).hex())\n";
                pktest::TempFiles tmp;
                const std::string py = tmp.make("gcm-open.py");
                pktest::write_file(py, Bytes(script.begin(), script.end()));
                const std::string input = to_hex(key) + "," + to_hex(iv) + "," + to_hex(aad) + "," + to_hex(sealed);
                auto out = velth_test::run_oracle(std::string(kPython) + " " + py, input);
                ASSERT_TRUE(out.has_value()) << "python refused the seal, len " << len;
                // Python's print adds the line end.
                EXPECT_EQ(*out, to_hex(pt) + "\n");
            }
        }
    }
    cpu_features_reset();
}
