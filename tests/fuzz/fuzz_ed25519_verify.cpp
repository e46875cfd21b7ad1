// Verifies arbitrary keys, signatures and messages (no crash, no undefined
// behaviour), and checks that a key made from the same bytes signs and verifies.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/ed25519.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex::crypto;
    if (size < 96) return 0;
    std::array<std::uint8_t, 32> pk;
    std::array<std::uint8_t, 64> sig;
    std::memcpy(pk.data(), data, 32);
    std::memcpy(sig.data(), data + 32, 64);
    const std::span<const std::uint8_t> msg(data + 96, size - 96);
    (void)ed25519_verify(msg, sig, pk);

    // The first 32 bytes as a seed: its own signature verifies, a changed one does not.
    const auto own = ed25519_keypair_from_seed(pk);
    auto good = ed25519_sign(msg, pk, own);
    if (!ed25519_verify(msg, good, own)) std::abort();
    good[data[32] & 63] ^= static_cast<std::uint8_t>(1u << (data[33] & 7));
    if (ed25519_verify(msg, good, own)) std::abort();
    return 0;
}
