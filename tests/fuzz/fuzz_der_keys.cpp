// The DER readers of EC and RSA keys over arbitrary bytes: they must
// refuse or accept without reading out of bounds, and what they accept must
// hold up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "crypto/der.h"
#include "crypto/ec.h"
#include "crypto/rsa.h"

using namespace ovex::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);

    auto ec = parse_ec_private_key(in);
    if (ec.ok) {
        if (ec->curve != kP256 && ec->curve != kP384 && ec->curve != kP521) std::abort();
        // An accepted key has a scalar in range, so its public key exists.
        auto pub = ec_public_key(ec->curve, ec->scalar);
        if (!pub.ok) std::abort();
    }

    auto priv = parse_rsa_private_key(in);
    if (priv.ok && !priv->usable()) std::abort();
    auto pub = parse_rsa_public_key(in);
    if (pub.ok && !pub->usable()) std::abort();

    EcCurve c = -1;
    if (curve_from_ec_parameters(in, c) && c != kP256 && c != kP384 && c != kP521) std::abort();

    // Walk the input as a chain of elements of any tag.
    std::size_t pos = 0;
    while (pos < size) {
        std::span<const std::uint8_t> content;
        const std::size_t before = pos;
        if (!der_read(in, pos, data[pos], content)) break;
        if (pos <= before || pos > size || content.data() < data || content.data() + content.size() > data + size)
            std::abort();
    }

    for (EcCurve curve : {kP256, kP384, kP521}) {
        FixedNum x, y;
        if (decode_point(curve, in, x, y)) (void)on_curve(x, y, curve);
    }
    return 0;
}
