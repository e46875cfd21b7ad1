/*
 * Implements ECDH, ECDSA and EC private key parsing on top of the curve arithmetic. Byte spans
 * become FixedNum values, are range-checked against the group order or tested against the curve
 * equation, and only then reach the scalar multiplications. Signing reduces the digest with
 * bits2int(), takes its nonce from the caller or from rfc6979_nonce(), and writes r and s with
 * der_integer(). The key parser walks nested DER elements with der_read() and settles the curve
 * from an identifier, from explicit parameters or from the scalar's length. No state is kept
 * between calls.
 */
#include "crypto/ec.h"

#include <algorithm>

#include "crypto/der.h"

namespace ovex::crypto {
namespace {
using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// curve_params() answers with P-256 for a value it does not know, so the entry points that take a
// curve from outside test it here first.
bool known_curve(EcCurve c) { return c == kP256 || c == kP384 || c == kP521; }

Error unknown_curve() { return Error(error_kind::unsupported, "unknown EC curve"); }

// 1 <= d < n.
bool scalar_in_range(const FixedNum& d, EcCurve curve) {
    return !d.is_zero() && fixed_cmp(d, curve_params(curve).n) < 0;
}

// Writes the shortest length form and needs len below 65536. A P-521 signature whose r and s take
// 66 bytes each has 2 * 68 = 136 content bytes, written as 0x81 0x88.
void append_der_length(Bytes& out, std::size_t len) {
    if (len < 128) {
        out.push_back(static_cast<std::uint8_t>(len));
    } else if (len < 256) {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(len));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(len >> 8));
        out.push_back(static_cast<std::uint8_t>(len));
    }
}

// The number of a big-endian span compared with a FixedNum, exactly.
bool bytes_equal_number(ByteSpan bytes, const FixedNum& v) {
    std::size_t i = 0;
    while (i < bytes.size() && bytes[i] == 0) ++i;
    // A FixedNum holds 144 bytes and from_bytes() drops what lies above them, so a longer number
    // could compare equal by its tail. Leading zeros, such as a DER sign byte, are skipped before
    // counting.
    if (bytes.size() - i > 144) return false;
    return fixed_cmp(FixedNum::from_bytes(bytes.subspan(i)), v) == 0;
}

const std::uint8_t kOidP256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const std::uint8_t kOidP384[] = {0x2B, 0x81, 0x04, 0x00, 0x22};
const std::uint8_t kOidP521[] = {0x2B, 0x81, 0x04, 0x00, 0x23};

// The four-iterator form of std::equal compares the lengths too, so a prefix does not match.
bool span_is(ByteSpan s, ByteSpan want) { return std::equal(s.begin(), s.end(), want.begin(), want.end()); }

// What a parameters field names.
enum class Named { none, known, unknown };

// An OBJECT IDENTIFIER or an explicit ECParameters SEQUENCE at `pos`.
Named read_curve_parameters(ByteSpan in, std::size_t pos, EcCurve& out) {
    ByteSpan content;
    std::size_t p = pos;
    if (der_read(in, p, 0x06, content)) return curve_from_oid(content, out) ? Named::known : Named::unknown;
    p = pos;
    if (der_read(in, p, 0x30, content)) {
        // curve_from_ec_parameters() reads the SEQUENCE header itself, so it gets the whole
        // element and not just its content.
        const ByteSpan whole = in.subspan(pos, p - pos);
        return curve_from_ec_parameters(whole, out) ? Named::known : Named::unknown;
    }
    return Named::none;
}

// The element after the version tells the layouts apart: a SEQUENCE at depth 0 means PKCS#8, whose
// octet string is parsed by a second call at depth 1. There a SEQUENCE is no longer tried, so the
// recursion ends after one level.
Result<EcPrivateKey> parse_key(ByteSpan in, int depth, bool& named) {
    named = false;
    std::size_t pos = 0;
    ByteSpan seq;
    if (!der_read(in, pos, 0x30, seq)) return Error(error_kind::corrupt, "not an EC private key sequence");
    std::size_t p = 0;
    ByteSpan version;
    if (!der_read(seq, p, 0x02, version)) return Error(error_kind::corrupt, "missing version in sequence");

    ByteSpan alg;
    std::size_t q = p;
    if (depth == 0 && der_read(seq, q, 0x30, alg)) {
        // PKCS#8: the AlgorithmIdentifier names the curve after the algorithm.
        EcCurve outer = kP256;
        Named outer_named = Named::none;
        std::size_t a = 0;
        ByteSpan algorithm;
        // On success the cursor a stands just past the algorithm identifier, where the curve
        // parameters begin; if nothing readable follows, outer_named stays none.
        if (der_read(alg, a, 0x06, algorithm)) outer_named = read_curve_parameters(alg, a, outer);
        ByteSpan octets;
        if (!der_read(seq, q, 0x04, octets))
            return Error(error_kind::corrupt, "PKCS#8 missing EC private key octet string");
        bool inner_named = false;
        Result<EcPrivateKey> inner = parse_key(octets, depth + 1, inner_named);
        if (!inner.ok) return inner;
        if (outer_named == Named::unknown) return unknown_curve();
        if (outer_named == Named::known) {
            // The outer curve replaces the inner one, named or guessed, and the scalar is checked
            // again because the inner call compared it with its own curve's order.
            inner->curve = outer;
            if (!scalar_in_range(FixedNum::from_bytes(inner->scalar), outer))
                return Error(error_kind::invalid, "invalid EC private key scalar");
            named = true;
        } else {
            named = inner_named;
        }
        return inner;
    }

    q = p;
    ByteSpan scalar;
    if (!der_read(seq, q, 0x04, scalar)) return Error(error_kind::corrupt, "missing EC private key octet string");
    // A first guess from the length, kept when no parameters follow: 32 bytes give P-256, 48 give
    // P-384 and 66 give P-521.
    EcCurve curve = scalar.size() <= 32 ? kP256 : scalar.size() <= 48 ? kP384 : kP521;
    ByteSpan params;
    std::size_t r = q;
    if (der_read(seq, r, 0xA0, params)) {
        EcCurve c = curve;
        const Named n = read_curve_parameters(params, 0, c);
        if (n == Named::unknown) return unknown_curve();
        if (n == Named::known) {
            curve = c;
            named = true;
        }
    }
    // Checked after the curve is settled, since the upper bound is that curve's order.
    if (scalar.empty() || !scalar_in_range(FixedNum::from_bytes(scalar), curve))
        return Error(error_kind::invalid, "invalid EC private key scalar");
    EcPrivateKey key;
    key.curve = curve;
    key.scalar.assign(scalar.begin(), scalar.end());
    return key;
}

}  // namespace

// A 48-byte digest on P-256 keeps its first 32 bytes with no shift. On P-521 a 64-byte digest has
// 512 bits, fewer than 521, and is taken whole; 128 bytes are cut to 66 and shifted right by 8 *
// 66 - 521 = 7. The result is below 2^qlen but may still reach the order, so callers reduce or
// test it.
FixedNum bits2int(ByteSpan data, EcCurve curve) {
    const int qlen = curve_params(curve).n.bit_length();
    const std::size_t qbytes = static_cast<std::size_t>((qlen + 7) / 8);
    if (8 * data.size() <= static_cast<std::size_t>(qlen)) return FixedNum::from_bytes(data);
    // Leftmost qlen bits: the first ceil(qlen/8) bytes, shifted right by the excess.
    FixedNum v = FixedNum::from_bytes(data.first(qbytes));
    const int shift = static_cast<int>(8 * qbytes) - qlen;
    if (shift > 0) {
        // Going upwards in place works because limb i + 1 is still unshifted when limb i takes its
        // low bits. The shift is 1 to 7 here, so 64 - shift stays a valid shift count.
        for (int i = 0; i < FixedNum::kLimbs; ++i) {
            const std::uint64_t hi = i + 1 < FixedNum::kLimbs ? v.limb[i + 1] : 0;
            v.limb[i] = (v.limb[i] >> shift) | (hi << (64 - shift));
        }
    }
    return v;
}

// Leading zeros go, except for a last one, and a 0x00 is put in front when the top bit is set,
// since DER integers are signed. The number 0x80 becomes 02 02 00 80, and 0 becomes 02 01 00.
std::vector<std::uint8_t> der_integer(const FixedNum& v, std::size_t width) {
    Bytes b = v.to_bytes(width);
    std::size_t i = 0;
    while (i + 1 < b.size() && b[i] == 0) ++i;
    Bytes body;
    if (b.empty()) {
        body.push_back(0);
    } else {
        if (b[i] & 0x80) body.push_back(0);
        body.insert(body.end(), b.begin() + static_cast<std::ptrdiff_t>(i), b.end());
    }
    Bytes out{0x02};
    append_der_length(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Derives k from the key and the digest by an HMAC chain over K and V, so equal inputs give the
// same nonce. The caller must already have checked that d is in range.
FixedNum rfc6979_nonce(EcCurve curve, const FixedNum& d, ByteSpan digest) {
    const CurveParams& cp = curve_params(curve);
    // The curve's value is used directly as a digest id, so renumbering either set would change
    // the nonces.
    const DigestId hid = curve;  // the curve picks the HMAC digest
    const std::size_t hlen = digest_length(hid);
    const std::size_t rlen = cp.byte_length;
    const int qlen = cp.n.bit_length();
    const Bytes x = d.to_bytes(rlen);
    // One conditional subtraction is enough: bits2int() stays below 2^qlen, which is less than
    // twice the order.
    const Bytes h1 = scalar_reduce_n(bits2int(digest, curve), curve).to_bytes(rlen);

    Bytes V(hlen, 0x01), K(hlen, 0x00);
    // K is captured by reference, so each call is keyed with its value at that moment; the order
    // of the K and V updates below therefore matters.
    auto hmac = [&](std::initializer_list<ByteSpan> parts) {
        Bytes msg;
        for (ByteSpan s : parts) msg.insert(msg.end(), s.begin(), s.end());
        return hmac_by_id(hid, K, msg);
    };
    const std::uint8_t zero = 0x00, one = 0x01;
    K = hmac({V, ByteSpan(&zero, 1), x, h1});
    V = hmac({V});
    K = hmac({V, ByteSpan(&one, 1), x, h1});
    V = hmac({V});
    for (;;) {
        Bytes T;
        // P-256 and P-384 fill T in one round. P-521 needs two, because the 512 bits of one HMAC
        // fall short of 521.
        while (8 * T.size() < static_cast<std::size_t>(qlen)) {
            V = hmac({V});
            T.insert(T.end(), V.begin(), V.end());
        }
        const FixedNum k = bits2int(T, curve);
        if (scalar_in_range(k, curve)) return k;
        // A candidate of zero, or not below the order, is dropped and never reduced, which would
        // favour small values; K and V move on before the next try.
        K = hmac({V, ByteSpan(&zero, 1)});
        V = hmac({V});
    }
}

Result<std::vector<std::uint8_t>> ec_public_key(EcCurve curve, ByteSpan scalar) {
    if (!known_curve(curve)) return unknown_curve();
    const FixedNum d = FixedNum::from_bytes(scalar);
    if (!scalar_in_range(d, curve)) return Error(error_kind::invalid, "invalid private key scalar");
    const JacobianPoint q = scalar_mult_base(d, curve);
    FixedNum x, y;
    if (!point_affine_xy(q, curve, x, y)) return Error(error_kind::invalid, "point at infinity");
    const std::size_t w = curve_params(curve).byte_length;
    // One form byte and two fixed-width coordinates: 65 bytes for P-256, 97 for P-384, 133 for
    // P-521.
    Bytes out(2 * w + 1);
    out[0] = 0x04;
    x.to_bytes(out.data() + 1, w);
    y.to_bytes(out.data() + 1 + w, w);
    return out;
}

Result<std::vector<std::uint8_t>> ecdh_shared_secret(EcCurve curve, ByteSpan scalar, ByteSpan peer_point) {
    if (!known_curve(curve)) return unknown_curve();
    const FixedNum d = FixedNum::from_bytes(scalar);
    if (!scalar_in_range(d, curve)) return Error(error_kind::invalid, "invalid private key scalar");
    FixedNum px, py;
    // The addition and doubling formulas never use the coefficient b, so a point off the curve
    // would be multiplied in some other group without an error. The equation is therefore tested
    // before the private scalar is used.
    if (!decode_point(curve, peer_point, px, py) || !on_curve(px, py, curve))
        return Error(error_kind::invalid, "the peer's key share is not a point on the curve");
    JacobianPoint p;
    p.X = px;
    p.Y = py;
    p.Z = FixedNum::from_u64(1);
    const JacobianPoint s = scalar_mult_in_range(d, p, curve);
    FixedNum x;
    if (!point_affine_x(s, curve, x)) return Error(error_kind::invalid, "shared point at infinity");
    return x.to_bytes(curve_params(curve).byte_length);
}

Result<std::vector<std::uint8_t>> ecdsa_sign(EcCurve curve, ByteSpan scalar, ByteSpan digest, ByteSpan nonce) {
    if (!known_curve(curve)) return unknown_curve();
    const CurveParams& cp = curve_params(curve);
    const FixedNum d = FixedNum::from_bytes(scalar);
    if (!scalar_in_range(d, curve)) return Error(error_kind::invalid, "invalid private key scalar");
    const FixedNum e = scalar_reduce_n(bits2int(digest, curve), curve);
    FixedNum k;
    // A nonce from the caller must serve one digest only, as two signatures sharing k determine
    // the private scalar.
    if (!nonce.empty()) {
        k = FixedNum::from_bytes(nonce);
        if (!scalar_in_range(k, curve)) return Error(error_kind::invalid, "invalid k nonce");
    } else {
        k = rfc6979_nonce(curve, d, digest);
    }
    const JacobianPoint R = scalar_mult_base(k, curve);
    FixedNum rx;
    if (!point_affine_x(R, curve, rx)) return Error(error_kind::invalid, "k scalar yielded point at infinity");
    const FixedNum r = scalar_reduce_n(rx, curve);  // x < p < 2n
    if (r.is_zero()) return Error(error_kind::invalid, "r is zero");
    // From here s = k^-1 (e + r d) mod n. Each factor is already below the order, as the scalar
    // helpers require.
    const FixedNum kinv = scalar_inverse_mod_n(k, curve);
    const FixedNum rd = scalar_mul_mod_n(r, d, curve);
    const FixedNum sum = scalar_add_mod_n(e, rd, curve);
    const FixedNum s = scalar_mul_mod_n(kinv, sum, curve);
    if (s.is_zero()) return Error(error_kind::invalid, "s is zero");
    // Minimal integers make the length vary: on P-256 each takes at most 2 + 33 bytes, so a
    // signature is at most 72.
    const Bytes ri = der_integer(r, cp.byte_length);
    const Bytes si = der_integer(s, cp.byte_length);
    Bytes out{0x30};
    append_der_length(out, ri.size() + si.size());
    out.insert(out.end(), ri.begin(), ri.end());
    out.insert(out.end(), si.begin(), si.end());
    return out;
}

// Accepts when the x coordinate of (e/s) G + (r/s) Q, taken mod n, equals r. Malformed input gives
// false just as a mismatch does.
bool ecdsa_verify(EcCurve curve, ByteSpan public_point, ByteSpan digest, ByteSpan r_bytes, ByteSpan s_bytes) {
    if (!known_curve(curve)) return false;
    FixedNum qx, qy;
    if (!decode_point(curve, public_point, qx, qy) || !on_curve(qx, qy, curve)) return false;
    // Numbers longer than the FixedNum would lose their top bytes: refuse them.
    auto number = [](ByteSpan b, FixedNum& out) {
        std::size_t i = 0;
        while (i < b.size() && b[i] == 0) ++i;
        if (b.size() - i > 144) return false;
        out = FixedNum::from_bytes(b.subspan(i));
        return true;
    };
    FixedNum r, s;
    if (!number(r_bytes, r) || !number(s_bytes, s)) return false;
    // Must come before the inversion, where a zero s would yield 0 instead of an error.
    if (!scalar_in_range(r, curve) || !scalar_in_range(s, curve)) return false;
    const FixedNum e = scalar_reduce_n(bits2int(digest, curve), curve);
    const FixedNum w = scalar_inverse_mod_n(s, curve);
    const FixedNum u1 = scalar_mul_mod_n(e, w, curve);
    const FixedNum u2 = scalar_mul_mod_n(r, w, curve);
    JacobianPoint q;
    q.X = qx;
    q.Y = qy;
    q.Z = FixedNum::from_u64(1);
    // The comparison works on the projective result, which avoids a field inversion to get x.
    return point_x_mod_n_is(scalar_mult_twin(u1, u2, q, curve), r, curve);
}

bool curve_from_oid(ByteSpan oid, EcCurve& out) {
    if (span_is(oid, kOidP256)) {
        out = kP256;
        return true;
    }
    if (span_is(oid, kOidP384)) {
        out = kP384;
        return true;
    }
    if (span_is(oid, kOidP521)) {
        out = kP521;
        return true;
    }
    return false;
}

bool curve_from_parameters(ByteSpan prime, ByteSpan b, ByteSpan generator, ByteSpan order, EcCurve& out) {
    for (EcCurve c : {kP256, kP384, kP521}) {
        const CurveParams& cp = curve_params(c);
        // Prime, b and order must all match before the generator is decoded at that curve's width;
        // out is written only on a full match.
        if (!bytes_equal_number(prime, cp.p) || !bytes_equal_number(b, cp.b) || !bytes_equal_number(order, cp.n))
            continue;
        FixedNum gx, gy;
        if (!decode_point(c, generator, gx, gy)) continue;
        if (fixed_cmp(gx, cp.gx) != 0 || fixed_cmp(gy, cp.gy) != 0) continue;
        out = c;
        return true;
    }
    return false;
}

bool curve_from_ec_parameters(ByteSpan der, EcCurve& out) {
    // ECParameters ::= SEQUENCE { version, fieldID SEQUENCE { prime-field, p },
    //   curve SEQUENCE { a, b, seed OPTIONAL }, base, order, cofactor OPTIONAL }
    static const std::uint8_t kPrimeField[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x01, 0x01};
    // Each nested SEQUENCE has its own cursor, while p walks the outer one. a is read to get to b,
    // and a seed after b or a cofactor after the order is left unread.
    std::size_t pos = 0;
    ByteSpan seq, version, field, field_type, prime, curve, a, b, base, order;
    if (!der_read(der, pos, 0x30, seq)) return false;
    std::size_t p = 0;
    if (!der_read(seq, p, 0x02, version) || !der_read(seq, p, 0x30, field)) return false;
    std::size_t f = 0;
    if (!der_read(field, f, 0x06, field_type) || !span_is(field_type, kPrimeField) ||
        !der_read(field, f, 0x02, prime))
        return false;
    if (!der_read(seq, p, 0x30, curve)) return false;
    std::size_t c = 0;
    if (!der_read(curve, c, 0x04, a) || !der_read(curve, c, 0x04, b)) return false;
    if (!der_read(seq, p, 0x04, base) || !der_read(seq, p, 0x02, order)) return false;
    return curve_from_parameters(prime, b, base, order, out);
}

Result<EcPrivateKey> parse_ec_private_key(ByteSpan der) {
    bool named = false;
    return parse_key(der, 0, named);
}

}  // namespace ovex::crypto
