// PEM bundles and PEM or DER private keys over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "net/tls/pem.h"

using namespace ovex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    auto bundle = crypto::parse_pem_bundle(in);
    if (bundle.ok && bundle.value().empty()) std::abort();
    auto key = crypto::parse_pem_private_key(in);
    if (key.ok && (key.value().is_ec != 0) == (key.value().is_rsa != 0)) std::abort();
    return 0;
}
