#include "crypto/ed25519.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/sha512.h"

namespace ovex::crypto {
namespace {

using Bytes32 = std::array<std::uint8_t, 32>;

// L = 2^252 + 27742317777372353535851937790883648493, little-endian words.
constexpr std::uint64_t kL[4] = {0x5812631a5cf5d3edULL, 0x14def9dea2f79cd6ULL, 0x0000000000000000ULL,
                                 0x1000000000000000ULL};

bool fe_is_zero(const Fe25519& a) {
    const Bytes32 b = fe_to_bytes(a);
    std::uint8_t any = 0;
    for (std::uint8_t x : b) any |= x;
    return any == 0;
}

bool fe_equal(const Fe25519& a, const Fe25519& b) {
    const Bytes32 x = fe_to_bytes(a), y = fe_to_bytes(b);
    std::uint8_t diff = 0;
    for (int i = 0; i < 32; ++i) diff |= x[i] ^ y[i];
    return diff == 0;
}

EdPoint neutral() { return EdPoint{fe_zero(), fe_one(), fe_one(), fe_zero()}; }

// Complete addition for a = -1 in extended coordinates.
EdPoint ed_point_add(const EdPoint& p, const EdPoint& q, const Fe25519& d2) {
    const Fe25519 a = fe_mul(fe_sub(p.Y, p.X), fe_sub(q.Y, q.X));
    const Fe25519 b = fe_mul(fe_add(p.Y, p.X), fe_add(q.Y, q.X));
    const Fe25519 c = fe_mul(fe_mul(p.T, q.T), d2);
    const Fe25519 zz = fe_mul(p.Z, q.Z);
    const Fe25519 d = fe_add(zz, zz);
    const Fe25519 e = fe_sub(b, a), f = fe_sub(d, c), g = fe_add(d, c), h = fe_add(b, a);
    return EdPoint{fe_mul(e, f), fe_mul(g, h), fe_mul(f, g), fe_mul(e, h)};
}

EdPoint ed_point_double(const EdPoint& p) {
    const Fe25519 a = fe_sq(p.X);
    const Fe25519 b = fe_sq(p.Y);
    const Fe25519 zz = fe_sq(p.Z);
    const Fe25519 c = fe_add(zz, zz);
    const Fe25519 h = fe_add(a, b);
    const Fe25519 e = fe_sub(h, fe_sq(fe_add(p.X, p.Y)));
    const Fe25519 g = fe_sub(a, b);
    const Fe25519 f = fe_add(c, g);
    return EdPoint{fe_mul(e, f), fe_mul(g, h), fe_mul(f, g), fe_mul(e, h)};
}

// p becomes q when bit is 1, stays p when 0; all 20 limbs by mask.
void ed_point_select(EdPoint& p, const EdPoint& q, std::uint64_t bit) {
    const std::uint64_t mask = 0 - bit;
    Fe25519* dst[4] = {&p.X, &p.Y, &p.Z, &p.T};
    const Fe25519* src[4] = {&q.X, &q.Y, &q.Z, &q.T};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 5; ++i) dst[c]->l[i] ^= mask & (dst[c]->l[i] ^ src[c]->l[i]);
}

// [scalar]P, 4 bits at a time: 252 doublings and 64 additions for every scalar.
// The table entry is picked by reading all 16 under masks, so neither the
// branches nor the memory addresses depend on the (possibly secret) scalar.
EdPoint ed_scalar_mult(const Bytes32& scalar, const EdPoint& p, const Fe25519& d2) {
    EdPoint table[16];
    table[0] = neutral();
    table[1] = p;
    for (int i = 2; i < 16; ++i) table[i] = (i & 1) ? ed_point_add(table[i - 1], p, d2) : ed_point_double(table[i / 2]);

    EdPoint q = neutral();
    for (int w = 63; w >= 0; --w) {
        if (w != 63) {
            q = ed_point_double(q);
            q = ed_point_double(q);
            q = ed_point_double(q);
            q = ed_point_double(q);
        }
        const std::uint64_t nibble = (scalar[w >> 1] >> ((w & 1) * 4)) & 15;
        EdPoint pick = table[0];
        for (std::uint64_t i = 1; i < 16; ++i) {
            const std::uint64_t eq = ((i ^ nibble) - 1) >> 63;
            ed_point_select(pick, table[i], eq);
        }
        q = ed_point_add(q, pick, d2);
    }
    return q;
}

// A multiple of B in affine form, ready for mixed addition: y + x, y - x, 2d*x*y.
struct NielsPoint {
    Fe25519 ypx, ymx, xy2d;
};

// Extended point plus affine point: 7 multiplications, complete like ed_point_add.
EdPoint ed_point_madd(const EdPoint& p, const NielsPoint& q) {
    const Fe25519 a = fe_mul(fe_sub(p.Y, p.X), q.ymx);
    const Fe25519 b = fe_mul(fe_add(p.Y, p.X), q.ypx);
    const Fe25519 c = fe_mul(p.T, q.xy2d);
    const Fe25519 d = fe_add(p.Z, p.Z);
    const Fe25519 e = fe_sub(b, a), f = fe_sub(d, c), g = fe_add(d, c), h = fe_add(b, a);
    return EdPoint{fe_mul(e, f), fe_mul(g, h), fe_mul(f, g), fe_mul(e, h)};
}

// j * 16^i * B for i = 0..63 and j = 0..15, made once. Signing multiplies B
// twice (its own key check and R); with this table each product is 64 mixed
// additions and no doublings.
struct BaseTable {
    NielsPoint entry[64][16];
};

// Kept on the heap for the life of the process (120 KiB is too much for the
// stack of whichever thread asks first).
const BaseTable& base_table() {
    static const BaseTable* const table = [] {
        const Curve25519Constants& k = curve25519_constants();
        auto t = std::make_unique<BaseTable>();
        std::vector<std::array<EdPoint, 16>> pts(64);
        EdPoint row = k.base;
        for (int i = 0; i < 64; ++i) {
            pts[i][0] = EdPoint{fe_zero(), fe_one(), fe_one(), fe_zero()};
            pts[i][1] = row;
            for (int j = 2; j < 16; ++j) pts[i][j] = ed_point_add(pts[i][j - 1], row, k.d2);
            for (int n = 0; n < 4; ++n) row = ed_point_double(row);
        }
        // One inversion for all Z: prefix products, then back again.
        std::vector<Fe25519> prefix(64 * 16);
        Fe25519 acc = fe_one();
        for (int n = 0; n < 64 * 16; ++n) {
            acc = fe_mul(acc, pts[n / 16][n % 16].Z);
            prefix[n] = acc;
        }
        Fe25519 inv = fe_invert(acc);
        for (int n = 64 * 16 - 1; n >= 0; --n) {
            const EdPoint& pt = pts[n / 16][n % 16];
            const Fe25519 zi = n > 0 ? fe_mul(inv, prefix[n - 1]) : inv;
            inv = fe_mul(inv, pt.Z);
            const Fe25519 x = fe_mul(pt.X, zi), y = fe_mul(pt.Y, zi);
            t->entry[n / 16][n % 16] = NielsPoint{fe_add(y, x), fe_sub(y, x), fe_mul(fe_mul(x, y), k.d2)};
        }
        return t.release();
    }();
    return *table;
}

// Making the table costs about six products without it: the first few
// products of a process (a command that derives its one key and exits) go
// without, and the table is made once more follow.
constexpr unsigned kProductsBeforeTable = 4;
std::atomic<unsigned> g_base_products{0};

// [scalar]B by the table; each entry is picked by reading all 16 under masks.
EdPoint ed_base_mult(const Bytes32& scalar) {
    if (g_base_products.load(std::memory_order_relaxed) < kProductsBeforeTable &&
        g_base_products.fetch_add(1, std::memory_order_relaxed) < kProductsBeforeTable) {
        const Curve25519Constants& k = curve25519_constants();
        return ed_scalar_mult(scalar, k.base, k.d2);
    }
    const BaseTable& t = base_table();
    EdPoint q = neutral();
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t nibble = (scalar[i >> 1] >> ((i & 1) * 4)) & 15;
        NielsPoint pick = t.entry[i][0];
        for (std::uint64_t j = 1; j < 16; ++j) {
            const std::uint64_t mask = 0 - (((j ^ nibble) - 1) >> 63);
            const NielsPoint& e = t.entry[i][j];
            for (int l = 0; l < 5; ++l) {
                pick.ypx.l[l] ^= mask & (pick.ypx.l[l] ^ e.ypx.l[l]);
                pick.ymx.l[l] ^= mask & (pick.ymx.l[l] ^ e.ymx.l[l]);
                pick.xy2d.l[l] ^= mask & (pick.xy2d.l[l] ^ e.xy2d.l[l]);
            }
        }
        q = ed_point_madd(q, pick);
    }
    return q;
}

Bytes32 ed_point_encode(const EdPoint& p) {
    const Fe25519 zi = fe_invert(p.Z);
    const Bytes32 x = fe_to_bytes(fe_mul(p.X, zi));
    Bytes32 y = fe_to_bytes(fe_mul(p.Y, zi));
    y[31] ^= static_cast<std::uint8_t>((x[0] & 1) << 7);
    return y;
}

// Decodes with the given constants (the table may still be under construction).
// y is not checked against p, and x = 0 with the sign bit set is accepted.
bool ed_point_decode(const std::uint8_t in[32], const Fe25519& d, const Fe25519& sqrtm1, EdPoint& out) {
    std::uint8_t yb[32];
    std::memcpy(yb, in, 32);
    const unsigned sign = yb[31] >> 7;
    yb[31] &= 127;
    const Fe25519 y = fe_from_bytes(yb);
    const Fe25519 y2 = fe_sq(y);
    const Fe25519 u = fe_sub(y2, fe_one());
    const Fe25519 v = fe_add(fe_mul(d, y2), fe_one());

    const Fe25519 v3 = fe_mul(fe_sq(v), v);
    const Fe25519 v7 = fe_mul(fe_sq(v3), v);
    Fe25519 x = fe_mul(fe_mul(u, v3), fe_pow22523(fe_mul(u, v7)));

    const Fe25519 vx2 = fe_mul(v, fe_sq(x));
    if (!fe_equal(vx2, u)) {
        if (!fe_is_zero(fe_add(vx2, u))) return false;
        x = fe_mul(x, sqrtm1);
    }
    if ((fe_to_bytes(x)[0] & 1) != sign) x = fe_neg(x);
    out = EdPoint{x, y, fe_one(), fe_mul(x, y)};
    return true;
}

// Constant-time long division by L, one bit at a time from the top.
void sc_reduce_words(const std::uint64_t* w, int nwords, std::uint8_t out[32]) {
    std::uint64_t acc[4] = {0, 0, 0, 0};
    for (int wi = nwords - 1; wi >= 0; --wi) {
        for (int b = 63; b >= 0; --b) {
            // acc < L < 2^253, so the shift cannot overflow 256 bits.
            acc[3] = (acc[3] << 1) | (acc[2] >> 63);
            acc[2] = (acc[2] << 1) | (acc[1] >> 63);
            acc[1] = (acc[1] << 1) | (acc[0] >> 63);
            acc[0] = (acc[0] << 1) | ((w[wi] >> b) & 1);
            std::uint64_t t[4];
            std::uint64_t borrow = 0;
            for (int i = 0; i < 4; ++i) {
                const unsigned __int128 diff = (unsigned __int128)acc[i] - kL[i] - borrow;
                t[i] = static_cast<std::uint64_t>(diff);
                borrow = static_cast<std::uint64_t>(diff >> 64) & 1;
            }
            const std::uint64_t keep_t = borrow - 1;  // all ones when acc >= L
            for (int i = 0; i < 4; ++i) acc[i] = (t[i] & keep_t) | (acc[i] & ~keep_t);
        }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<std::uint8_t>(acc[i] >> (8 * j));
}

void load_words(const std::uint8_t* in, std::size_t count, std::uint64_t* w, int nwords) {
    for (int i = 0; i < nwords; ++i) w[i] = 0;
    for (std::size_t i = 0; i < count; ++i) w[i / 8] |= std::uint64_t{in[i]} << (8 * (i % 8));
}

// The little-endian number of count (at most 64) bytes modulo L.
Bytes32 sc_reduce(const std::uint8_t* in, std::size_t count) {
    std::uint64_t w[8];
    load_words(in, count, w, 8);
    Bytes32 out;
    sc_reduce_words(w, 8, out.data());
    return out;
}

// (a*b + c) mod L.
Bytes32 sc_muladd(const Bytes32& a, const Bytes32& b, const Bytes32& c) {
    std::uint64_t aw[4], bw[4], cw[4];
    load_words(a.data(), 32, aw, 4);
    load_words(b.data(), 32, bw, 4);
    load_words(c.data(), 32, cw, 4);
    std::uint64_t prod[9] = {};
    for (int i = 0; i < 4; ++i) {
        std::uint64_t carry = 0;
        for (int j = 0; j < 4; ++j) {
            const unsigned __int128 t = (unsigned __int128)aw[i] * bw[j] + prod[i + j] + carry;
            prod[i + j] = static_cast<std::uint64_t>(t);
            carry = static_cast<std::uint64_t>(t >> 64);
        }
        prod[i + 4] = carry;
    }
    std::uint64_t carry = 0;
    for (int i = 0; i < 9; ++i) {
        const unsigned __int128 t = (unsigned __int128)prod[i] + (i < 4 ? cw[i] : 0) + carry;
        prod[i] = static_cast<std::uint64_t>(t);
        carry = static_cast<std::uint64_t>(t >> 64);
    }
    Bytes32 out;
    sc_reduce_words(prod, 9, out.data());
    return out;
}

struct Expanded {
    Bytes32 a;       // clamped secret scalar
    Bytes32 prefix;  // nonce prefix
};

Expanded expand_seed(const Bytes32& seed) {
    const std::array<std::uint8_t, 64> h = sha512(std::span<const std::uint8_t>(seed));
    Expanded e;
    std::memcpy(e.a.data(), h.data(), 32);
    std::memcpy(e.prefix.data(), h.data() + 32, 32);
    e.a[0] &= 248;
    e.a[31] &= 127;
    e.a[31] |= 64;
    return e;
}

Bytes32 hash_reduce(std::span<const std::uint8_t> p1, std::span<const std::uint8_t> p2,
                    std::span<const std::uint8_t> message) {
    Sha512 h;
    h.is384 = 0;
    h.init();
    h.update(p1);
    h.update(p2);
    h.update(message);
    std::uint8_t digest[64];
    h.final(digest);
    return sc_reduce(digest, 64);
}

}  // namespace

const Curve25519Constants& curve25519_constants() {
    static const Curve25519Constants table = [] {
        Curve25519Constants c{};
        c.d = fe_mul(fe_neg(fe_small(121665)), fe_invert(fe_small(121666)));
        c.d2 = fe_add(c.d, c.d);
        const Fe25519 t = fe_pow22523(fe_small(2));
        c.sqrtm1 = fe_mul(fe_sq(t), fe_small(2));
        std::uint8_t enc[32];
        enc[0] = 0x58;
        std::memset(enc + 1, 0x66, 31);
        ed_point_decode(enc, c.d, c.sqrtm1, c.base);
        return c;
    }();
    return table;
}

void ed25519_products_without_table_again() { g_base_products.store(0, std::memory_order_relaxed); }

std::array<std::uint8_t, 32> ed25519_keypair_from_seed(const std::array<std::uint8_t, 32>& seed) {
    const Expanded e = expand_seed(seed);
    return ed_point_encode(ed_base_mult(e.a));
}

namespace {

// A one-way tag of an expanded seed, so the key check below can remember a
// seed it has seen without keeping the secret itself.
Bytes32 seed_tag(const Expanded& e) {
    Sha512 h;
    h.is384 = 0;
    h.init();
    static const char kDomain[] = "ed25519 own key check";
    h.update(kDomain, sizeof kDomain);
    h.update(e.a.data(), 32);
    h.update(e.prefix.data(), 32);
    std::uint8_t digest[64];
    h.final(digest);
    Bytes32 tag;
    std::memcpy(tag.data(), digest, 32);
    return tag;
}

// The seed's own public key; per thread, the last seed's is kept under its
// tag (a service signs under one key again and again, and the base point
// product is most of a signature's cost).
Bytes32 own_public_key(const Expanded& e) {
    struct Last {
        bool set = false;
        Bytes32 tag, public_key;
    };
    thread_local Last last;
    const Bytes32 tag = seed_tag(e);
    std::uint8_t diff = 0;
    for (int i = 0; i < 32; ++i) diff |= tag[i] ^ last.tag[i];
    if (last.set && diff == 0) return last.public_key;
    last.public_key = ed_point_encode(ed_base_mult(e.a));
    last.tag = tag;
    last.set = true;
    return last.public_key;
}

}  // namespace

std::array<std::uint8_t, 64> ed25519_sign(std::span<const std::uint8_t> message,
                                          const std::array<std::uint8_t, 32>& seed,
                                          const std::array<std::uint8_t, 32>& public_key) {
    const Expanded e = expand_seed(seed);
    std::array<std::uint8_t, 64> sig{};

    const Bytes32 own = own_public_key(e);
    std::uint8_t diff = 0;
    for (int i = 0; i < 32; ++i) diff |= own[i] ^ public_key[i];
    if (diff != 0) return sig;

    const Bytes32 r = hash_reduce(e.prefix, {}, message);
    const Bytes32 rb = ed_point_encode(ed_base_mult(r));
    const Bytes32 kh = hash_reduce(rb, public_key, message);
    const Bytes32 s = sc_muladd(kh, e.a, r);
    std::memcpy(sig.data(), rb.data(), 32);
    std::memcpy(sig.data() + 32, s.data(), 32);
    return sig;
}

bool ed25519_verify(std::span<const std::uint8_t> message, const std::array<std::uint8_t, 64>& signature,
                    const std::array<std::uint8_t, 32>& public_key) {
    const Curve25519Constants& k = curve25519_constants();
    Bytes32 s;
    std::memcpy(s.data(), signature.data() + 32, 32);
    const Bytes32 s_red = sc_reduce(s.data(), 32);
    if (s_red != s) return false;  // S >= L

    EdPoint a;
    if (!ed_point_decode(public_key.data(), k.d, k.sqrtm1, a)) return false;
    a.X = fe_neg(a.X);
    a.T = fe_neg(a.T);

    const Bytes32 kh = hash_reduce(std::span<const std::uint8_t>(signature.data(), 32), public_key, message);
    const EdPoint p = ed_point_add(ed_base_mult(s), ed_scalar_mult(kh, a, k.d2), k.d2);
    const Bytes32 enc = ed_point_encode(p);
    std::uint8_t diff = 0;
    for (int i = 0; i < 32; ++i) diff |= enc[i] ^ signature[i];
    return diff == 0;
}

}  // namespace ovex::crypto
