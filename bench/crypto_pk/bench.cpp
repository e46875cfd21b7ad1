// Public-key and AES-GCM throughput. Prints one row per figure:
//   <name> <size> <value> <unit>
// run.sh puts openssl's figures and the ratios beside them.
// Usage: bench_crypto_pk [rsa2048-key.der]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../common/crypto_paths.h"
#include "crypto/digest_id.h"
#include "crypto/ec.h"
#include "crypto/gcm.h"
#include "crypto/rsa.h"

using namespace ovex::crypto;
using Clock = std::chrono::steady_clock;

namespace {

// Runs fn repeatedly for about `seconds`; returns calls per second.
template <class Fn>
double rate(Fn fn, double seconds = 1.0) {
    long calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    // The clock is read once per eight calls, which keeps its cost small beside short operations.
    // A slow one overshoots instead: at 0.3 s a call the first batch ends at 2.4 s, and the result
    // is 8 / 2.4, about 3.3 per second.
    do {
        for (int i = 0; i < 8; ++i) fn();
        calls += 8;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    return static_cast<double>(calls) / elapsed;
}

// Volatile, so the compiler must perform each store and cannot drop the work that produced the
// byte.
volatile std::uint8_t g_sink;

}  // namespace

int main(int argc, char** argv) {
    bench_pick_crypto_paths();
    const std::string key_path = argc > 1 ? argv[1] : "tests/data/crypto/pk/rsa2048.der";

    std::uint8_t key[16] = {1, 2, 3}, nonce[12] = {4, 5, 6};
    // The key is prepared once, as the peer's benchmark sets its key once.
    const AesGcmKey gcm = AesGcmKey::aes128(key);
    for (std::size_t size : {64, 1024, 16384}) {
        std::vector<std::uint8_t> pt(size, 0x5a), aad(13, 1);
        const double per_s = rate([&] {
            auto out = gcm.seal(nonce, aad, pt);
            g_sink = out[0];
        });
        // Only plaintext bytes count, not the 13 bytes of aad, and a megabyte is 1e6 bytes: 100000
        // calls per second at size 1024 print as 102.4.
        std::printf("aes128gcm %zu %.1f MB/s\n", size, per_s * static_cast<double>(size) / 1e6);
    }

    const std::vector<std::uint8_t> d(32, 0x3c);
    // Hashed once, outside the timed calls, so the ECDSA figures leave hashing out.
    const std::vector<std::uint8_t> digest = digest_by_id(kSha256, std::vector<std::uint8_t>{'m'});
    auto pub = ec_public_key(kP256, d);
    auto sig = ecdsa_sign(kP256, d, digest);
    if (!pub.ok || !sig.ok) return 1;
    // DER { r, s } of 32-byte values: split for verification.
    const auto& s = *sig;
    // Offset 2 skips the sequence's tag and length, so p rests on the tag of r, with its length at
    // p + 1 and its bytes from p + 2. A 33-byte r, led by a zero because its top bit is set, spans
    // offsets 4 to 36; p then moves to 37, the tag of s. One-byte lengths suffice, as two such
    // integers take 70 bytes, below 128.
    std::size_t p = 2;
    const std::vector<std::uint8_t> r(s.begin() + static_cast<long>(p + 2), s.begin() + static_cast<long>(p + 2 + s[p + 1]));
    p += 2 + s[p + 1];
    const std::vector<std::uint8_t> sv(s.begin() + static_cast<long>(p + 2), s.begin() + static_cast<long>(p + 2 + s[p + 1]));
    std::printf("ecdsap256_sign 0 %.0f op/s\n", rate([&] { g_sink = ecdsa_sign(kP256, d, digest)->at(0); }));
    std::printf("ecdsap256_verify 0 %.0f op/s\n", rate([&] { g_sink = ecdsa_verify(kP256, *pub, digest, r, sv); }));

    std::ifstream f(key_path, std::ios::binary);
    // A file that cannot be opened leaves this empty, so the failure surfaces at the parse below.
    const std::vector<std::uint8_t> der((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto rsa = parse_rsa_private_key(der);
    if (!rsa.ok) {
        std::fprintf(stderr, "cannot read RSA key %s: %s\n", key_path.c_str(), rsa.error.message.c_str());
        return 1;
    }
    const RsaPublicKey rpub{rsa->n, rsa->e};
    const std::vector<std::uint8_t> msg{'a', 'b', 'c'};
    // Signed once before timing: this checks that the key works and gives the verify loop its
    // signature.
    auto rsig = rsa_pkcs1_sign(*rsa, kSha256, msg);
    if (!rsig.ok) return 1;
    std::printf("rsa2048_sign 0 %.0f op/s\n", rate([&] { g_sink = rsa_pkcs1_sign(*rsa, kSha256, msg)->at(0); }));
    std::printf("rsa2048_verify 0 %.0f op/s\n", rate([&] { g_sink = rsa_pkcs1_verify(rpub, kSha256, msg, *rsig); }));
    return 0;
}
