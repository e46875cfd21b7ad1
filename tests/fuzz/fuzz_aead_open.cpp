// Opens arbitrary sealed messages: no crash, no read past the input, and
// whatever opens must seal back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/aead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex::crypto;
    if (size < 45) return 0;
    std::array<std::uint8_t, 32> key;
    std::array<std::uint8_t, 12> nonce;
    std::memcpy(key.data(), data, 32);
    std::memcpy(nonce.data(), data + 32, 12);
    std::size_t ad_len = data[44];
    data += 45;
    size -= 45;
    if (ad_len > size) ad_len = size;
    const std::span<const std::uint8_t> ad(data, ad_len);
    const std::span<const std::uint8_t> sealed(data + ad_len, size - ad_len);

    auto opened = aead_open(key, nonce, ad, sealed);
    if (opened.ok) {
        const auto again = aead_seal(key, nonce, ad, *opened);
        if (again.size() != sealed.size() || std::memcmp(again.data(), sealed.data(), again.size()) != 0) std::abort();
    } else if (opened.error.message != (sealed.size() < 16 ? "ciphertext too short" : "authentication tag mismatch")) {
        std::abort();
    }

    // The same bytes as plaintext must survive a seal and open.
    const auto box = aead_seal(key, nonce, ad, sealed);
    auto back = aead_open(key, nonce, ad, box);
    if (!back.ok || back->size() != sealed.size() ||
        (sealed.size() && std::memcmp(back->data(), sealed.data(), sealed.size()) != 0))
        std::abort();
    return 0;
}
