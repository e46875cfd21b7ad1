// Throughput of SHA-256 and SHA-512 at three message sizes and of
// PBKDF2-HMAC-SHA256 at the settings store's 60000 iterations. Prints one
// row per figure: name, size, value and unit. run.sh sets these against the
// peer's figures.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "../common/crypto_paths.h"
#include "crypto/pbkdf2.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"

using namespace ovex::crypto;
using Clock = std::chrono::steady_clock;

namespace {

volatile std::uint8_t sink;

template <class F>
double per_second(F&& f, double seconds = 1.0) {
    // Warm up, then count calls for about `seconds`.
    for (int i = 0; i < 3; ++i) f();
    std::uint64_t calls = 0;
    auto start = Clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 16; ++i) f();
        calls += 16;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    return double(calls) / elapsed;
}

}  // namespace

int main() {
    bench_pick_crypto_paths();
    std::vector<std::uint8_t> buf(16384);
    for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = std::uint8_t(i * 131);
    for (std::size_t size : {64u, 1024u, 16384u}) {
        std::span<const std::uint8_t> in(buf.data(), size);
        double r = per_second([&] { sink = sha256(in)[0]; });
        std::printf("sha256 %zu %.1f MB/s\n", size, r * double(size) / 1e6);
    }
    for (std::size_t size : {64u, 1024u, 16384u}) {
        std::span<const std::uint8_t> in(buf.data(), size);
        double r = per_second([&] { sink = sha512(in)[0]; });
        std::printf("sha512 %zu %.1f MB/s\n", size, r * double(size) / 1e6);
    }
    const std::uint8_t pw[] = "password";
    const std::uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::uint8_t out[32];
    double r = per_second([&] {
        pbkdf2_sha256(std::span<const std::uint8_t>(pw, 8), salt, 60000, out, 32);
        sink = out[0];
    }, 2.0);
    std::printf("pbkdf2 60000 %.2f ops/s\n", r);
    return 0;
}
