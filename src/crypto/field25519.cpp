/*
 * Converts field elements between 32 little-endian bytes and five 51-bit limbs. Decoding only
 * regroups bits, while encoding does the full reduction that the arithmetic puts off, so different
 * limb forms of one value end in the same bytes.
 */
#include "crypto/field25519.h"

namespace ovex::crypto {
namespace {

using fe_detail::kMask51;

std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void store64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

Fe25519 fe_from_bytes(const std::uint8_t in[32]) {
    const std::uint64_t w0 = load64(in), w1 = load64(in + 8), w2 = load64(in + 16), w3 = load64(in + 24);
    Fe25519 h;
    h.l[0] = w0 & kMask51;
    // The 13 bits of w0 above bit 50 come first, so w1 moves up by 13.
    h.l[1] = ((w0 >> 51) | (w1 << 13)) & kMask51;
    h.l[2] = ((w1 >> 38) | (w2 << 26)) & kMask51;
    h.l[3] = ((w2 >> 25) | (w3 << 39)) & kMask51;
    h.l[4] = (w3 >> 12) & kMask51;
    return h;
}

void fe_to_bytes(std::uint8_t out[32], const Fe25519& in) {
    std::uint64_t l0 = in.l[0], l1 = in.l[1], l2 = in.l[2], l3 = in.l[3], l4 = in.l[4];
    // One carry pass: every limb below 2^51 but for a small excess in l1.
    l1 += l0 >> 51; l0 &= kMask51;
    l2 += l1 >> 51; l1 &= kMask51;
    l3 += l2 >> 51; l2 &= kMask51;
    l4 += l3 >> 51; l3 &= kMask51;
    // 2^255 equals 19 modulo p, so the carry out of the top limb returns to l0 times 19.
    l0 += 19 * (l4 >> 51); l4 &= kMask51;
    l1 += l0 >> 51; l0 &= kMask51;

    // q = 1 exactly when the value is at least p.
    std::uint64_t q = (l0 + 19) >> 51;
    // The carry of value + 19 ripples upward. For p itself l0 is 2^51 - 19 and carries 1, and the
    // other limbs, all ones, pass it on.
    q = (l1 + q) >> 51;
    q = (l2 + q) >> 51;
    q = (l3 + q) >> 51;
    q = (l4 + q) >> 51;

    // Subtract q*p: add 19q and drop bit 255.
    l0 += 19 * q;
    l1 += l0 >> 51; l0 &= kMask51;
    l2 += l1 >> 51; l1 &= kMask51;
    l3 += l2 >> 51; l2 &= kMask51;
    l4 += l3 >> 51; l3 &= kMask51;
    l4 &= kMask51;

    store64(out, l0 | (l1 << 51));
    store64(out + 8, (l1 >> 13) | (l2 << 38));
    store64(out + 16, (l2 >> 26) | (l3 << 25));
    store64(out + 24, (l3 >> 39) | (l4 << 12));
}

}  // namespace ovex::crypto
