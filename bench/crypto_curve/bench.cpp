// ChaCha20-Poly1305 sealing at packet sizes, X25519 and Ed25519 operations.
// One line per row: name, size (bytes, or - for key operations), figure, unit.
// run.sh puts each beside the openssl figure.
#include <chrono>
#include <cstdio>
#include <vector>

#include "../common/crypto_paths.h"
#include "crypto/aead.h"
#include "crypto/ed25519.h"
#include "crypto/x25519.h"

using namespace ovex::crypto;
using Clock = std::chrono::steady_clock;

namespace {

volatile std::uint8_t sink;

// Runs op in rounds until about `seconds` have passed; returns calls per second.
template <typename Op>
double rate(Op op, double seconds = 1.0) {
    std::size_t calls = 0, batch = 16;
    const auto start = Clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        for (std::size_t i = 0; i < batch; ++i) op();
        calls += batch;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (elapsed < seconds / 10) batch *= 2;
    }
    return calls / elapsed;
}

}  // namespace

int main() {
    bench_pick_crypto_paths();
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 12> nonce{};
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::vector<std::uint8_t> ad(13, 0x5a);  // a TLS-record-sized header

    // "aead" seals into a buffer the caller keeps, as the peer's figure
    // encrypts into its own; "aead_vector" returns a fresh vector per message
    // (at 1 KiB its allocation, zero fill and release cost 5-10%).
    // 1400 bytes: a full network packet, whose 376-byte tail after two whole
    // eight-block passes takes the cipher's short-tail shapes.
    for (std::size_t size : {64u, 1024u, 1400u, 16384u}) {
        std::vector<std::uint8_t> msg(size, 0xa5), sealed(size + 16);
        const double into = rate([&] {
            aead_seal_into(key, nonce, ad, msg, sealed.data());
            sink = sealed[0];
            nonce[0] ^= sealed[1];
        });
        const double vec = rate([&] {
            const auto fresh = aead_seal(key, nonce, ad, msg);
            sink = fresh[0];
            nonce[0] ^= fresh[1];
        });
        std::printf("aead %zu %.1f MB/s\n", size, into * static_cast<double>(size) / 1e6);
        std::printf("aead_vector %zu %.1f MB/s\n", size, vec * static_cast<double>(size) / 1e6);
    }

    std::array<std::uint8_t, 32> scalar = key, u{}, out;
    u[0] = 9;
    const double x = rate([&] {
        x25519(out, scalar, u);
        u = out;
    });
    std::printf("x25519 - %.0f op/s\n", x);

    const auto seed = key;
    const auto pub = ed25519_keypair_from_seed(seed);
    std::vector<std::uint8_t> m(64, 0x11);
    std::array<std::uint8_t, 64> sig{};
    const double s = rate([&] {
        sig = ed25519_sign(m, seed, pub);
        m[0] = sig[0];
    });
    std::printf("ed25519_sign - %.0f op/s\n", s);
    sig = ed25519_sign(m, seed, pub);
    const double v = rate([&] { sink = ed25519_verify(m, sig, pub); });
    std::printf("ed25519_verify - %.0f op/s\n", v);
    return 0;
}
