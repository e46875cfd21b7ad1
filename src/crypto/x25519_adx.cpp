#include "crypto/x25519_adx.h"

#if defined(__x86_64__)
#define OVEX_X25519_ADX 1
#endif

namespace ovex::crypto {

#ifdef OVEX_X25519_ADX
namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// Value = l[0] + l[1] 2^64 + l[2] 2^128 + l[3] 2^192, any value below 2^256,
// taken modulo p = 2^255 - 19. Products fold the high half back times 38
// (2^256 = 38 mod p). Only to_bytes gives the canonical value.
struct Fe {
    u64 l[4];
};

// The end of a product folded by 38 (2^256 = 38 mod p): the top limb's last
// word from rdx * r15, both carry chains closed into r12, r12 * 38 added
// into r8..r11, a carry out of that added once more as 38, stored to r.
#define OVEX_FE4_FOLD_AND_STORE          \
    "mulxq %%r15, %%rax, %%r12\n\t"      \
    "adcxq %%rax, %%r11\n\t"             \
    "movl $0, %%eax\n\t"                 \
    "adoxq %%rax, %%r12\n\t"             \
    "adcxq %%rax, %%r12\n\t"             \
    "imulq $38, %%r12, %%r12\n\t"        \
    "addq %%r12, %%r8\n\t"               \
    "adcq $0, %%r9\n\t"                  \
    "adcq $0, %%r10\n\t"                 \
    "adcq $0, %%r11\n\t"                 \
    "sbbq %%rax, %%rax\n\t"              \
    "andl $38, %%eax\n\t"                \
    "addq %%rax, %%r8\n\t"               \
    "movq %%r8, 0(%[r])\n\t"             \
    "movq %%r9, 8(%[r])\n\t"             \
    "movq %%r10, 16(%[r])\n\t"           \
    "movq %%r11, 24(%[r])\n\t"

// r = a b mod p, below 2^256. r may alias a or b: it is written last. Row i
// adds a * b[i] at limb i, low halves on CF and high halves on OF; the spare
// registers of the later rows (and b itself in the last) hold the high halves.
inline void fmul(Fe& r, const Fe& a, const Fe& b) {
    const u64* bp = b.l;
    asm volatile("movq 0(%[b]), %%rdx\n\t"
        "mulxq 0(%[a]), %%r8, %%r9\n\t"
        "mulxq 8(%[a]), %%rax, %%r10\n\t"
        "addq %%rax, %%r9\n\t"
        "mulxq 16(%[a]), %%rax, %%r11\n\t"
        "adcq %%rax, %%r10\n\t"
        "mulxq 24(%[a]), %%rax, %%r12\n\t"
        "adcq %%rax, %%r11\n\t"
        "adcq $0, %%r12\n\t"

        "movq 8(%[b]), %%rdx\n\t"
        "xorl %%r13d, %%r13d\n\t"
        "mulxq 0(%[a]), %%rax, %%r14\n\t"
        "adcxq %%rax, %%r9\n\t"
        "adoxq %%r14, %%r10\n\t"
        "mulxq 8(%[a]), %%rax, %%r14\n\t"
        "adcxq %%rax, %%r10\n\t"
        "adoxq %%r14, %%r11\n\t"
        "mulxq 16(%[a]), %%rax, %%r14\n\t"
        "adcxq %%rax, %%r11\n\t"
        "adoxq %%r14, %%r12\n\t"
        "mulxq 24(%[a]), %%rax, %%r14\n\t"
        "adcxq %%rax, %%r12\n\t"
        "adoxq %%r14, %%r13\n\t"
        "movl $0, %%eax\n\t"
        "adcxq %%rax, %%r13\n\t"

        "movq 16(%[b]), %%rdx\n\t"
        "xorl %%r14d, %%r14d\n\t"
        "mulxq 0(%[a]), %%rax, %%r15\n\t"
        "adcxq %%rax, %%r10\n\t"
        "adoxq %%r15, %%r11\n\t"
        "mulxq 8(%[a]), %%rax, %%r15\n\t"
        "adcxq %%rax, %%r11\n\t"
        "adoxq %%r15, %%r12\n\t"
        "mulxq 16(%[a]), %%rax, %%r15\n\t"
        "adcxq %%rax, %%r12\n\t"
        "adoxq %%r15, %%r13\n\t"
        "mulxq 24(%[a]), %%rax, %%r15\n\t"
        "adcxq %%rax, %%r13\n\t"
        "adoxq %%r15, %%r14\n\t"
        "movl $0, %%eax\n\t"
        "adcxq %%rax, %%r14\n\t"

        "movq 24(%[b]), %%rdx\n\t"
        "xorl %%r15d, %%r15d\n\t"
        "mulxq 0(%[a]), %%rax, %[b]\n\t"
        "adcxq %%rax, %%r11\n\t"
        "adoxq %[b], %%r12\n\t"
        "mulxq 8(%[a]), %%rax, %[b]\n\t"
        "adcxq %%rax, %%r12\n\t"
        "adoxq %[b], %%r13\n\t"
        "mulxq 16(%[a]), %%rax, %[b]\n\t"
        "adcxq %%rax, %%r13\n\t"
        "adoxq %[b], %%r14\n\t"
        "mulxq 24(%[a]), %%rax, %[b]\n\t"
        "adcxq %%rax, %%r14\n\t"
        "adoxq %[b], %%r15\n\t"
        "movl $0, %%eax\n\t"
        "adcxq %%rax, %%r15\n\t"

        // Fold limbs 4..7 times 38 into 0..3, then the small top word.
        "movl $38, %%edx\n\t"
        "xorl %%eax, %%eax\n\t"
        "mulxq %%r12, %%rax, %[b]\n\t"
        "adcxq %%rax, %%r8\n\t"
        "adoxq %[b], %%r9\n\t"
        "mulxq %%r13, %%rax, %[b]\n\t"
        "adcxq %%rax, %%r9\n\t"
        "adoxq %[b], %%r10\n\t"
        "mulxq %%r14, %%rax, %[b]\n\t"
        "adcxq %%rax, %%r10\n\t"
        "adoxq %[b], %%r11\n\t"
        OVEX_FE4_FOLD_AND_STORE
        : [b] "+&r"(bp)
        : [r] "r"(r.l), [a] "r"(a.l)
        : "rax", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
}

// r = a^2 mod p, below 2^256: the six cross products once, doubled on the
// CF chain while the OF chain adds the four squares. r may alias a.
inline void fsq(Fe& r, const Fe& a) {
    u64 tmp;
    asm volatile(
        "movq 0(%[a]), %%rdx\n\t"
        "mulxq 8(%[a]), %%r9, %%r10\n\t"
        "mulxq 16(%[a]), %%rax, %%r11\n\t"
        "addq %%rax, %%r10\n\t"
        "mulxq 24(%[a]), %%rax, %%r12\n\t"
        "adcq %%rax, %%r11\n\t"
        "adcq $0, %%r12\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "xorl %%r13d, %%r13d\n\t"
        "mulxq 16(%[a]), %%rax, %[t]\n\t"
        "adcxq %%rax, %%r11\n\t"
        "adoxq %[t], %%r12\n\t"
        "mulxq 24(%[a]), %%rax, %[t]\n\t"
        "adcxq %%rax, %%r12\n\t"
        "adoxq %[t], %%r13\n\t"
        "movq 16(%[a]), %%rdx\n\t"
        "mulxq 24(%[a]), %%rax, %%r14\n\t"
        "adcxq %%rax, %%r13\n\t"
        "movl $0, %%eax\n\t"
        "adcxq %%rax, %%r14\n\t"

        "movq 0(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %%r8, %%rax\n\t"
        "xorl %%r15d, %%r15d\n\t"
        "adcxq %%r9, %%r9\n\t"
        "adoxq %%rax, %%r9\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %%rax, %[t]\n\t"
        "adcxq %%r10, %%r10\n\t"
        "adoxq %%rax, %%r10\n\t"
        "adcxq %%r11, %%r11\n\t"
        "adoxq %[t], %%r11\n\t"
        "movq 16(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %%rax, %[t]\n\t"
        "adcxq %%r12, %%r12\n\t"
        "adoxq %%rax, %%r12\n\t"
        "adcxq %%r13, %%r13\n\t"
        "adoxq %[t], %%r13\n\t"
        "movq 24(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %%rax, %[t]\n\t"
        "adcxq %%r14, %%r14\n\t"
        "adoxq %%rax, %%r14\n\t"
        "adcxq %%r15, %%r15\n\t"
        "adoxq %[t], %%r15\n\t"

        // Fold limbs 4..7 times 38 into 0..3, then the small top word.
        "movl $38, %%edx\n\t"
        "xorl %%eax, %%eax\n\t"
        "mulxq %%r12, %%rax, %[t]\n\t"
        "adcxq %%rax, %%r8\n\t"
        "adoxq %[t], %%r9\n\t"
        "mulxq %%r13, %%rax, %[t]\n\t"
        "adcxq %%rax, %%r9\n\t"
        "adoxq %[t], %%r10\n\t"
        "mulxq %%r14, %%rax, %[t]\n\t"
        "adcxq %%rax, %%r10\n\t"
        "adoxq %[t], %%r11\n\t"
        OVEX_FE4_FOLD_AND_STORE
        : [t] "=&r"(tmp)
        : [r] "r"(r.l), [a] "r"(a.l)
        : "rax", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
}

// r = b + a * 121666 mod p, below 2^256: (A + 2) / 4, the ladder's constant
// in the form z2 = E (BB + 121666 E), with the sum folded once.
inline void fmul121666_add(Fe& r, const Fe& a, const Fe& b) {
    asm volatile("movl $121666, %%edx\n\t"
        "mulxq 0(%[a]), %%r8, %%r9\n\t"
        "mulxq 8(%[a]), %%rax, %%r10\n\t"
        "addq %%rax, %%r9\n\t"
        "mulxq 16(%[a]), %%rax, %%r11\n\t"
        "adcq %%rax, %%r10\n\t"
        "mulxq 24(%[a]), %%rax, %%rdx\n\t"
        "adcq %%rax, %%r11\n\t"
        "adcq $0, %%rdx\n\t"
        "addq 0(%[b]), %%r8\n\t"
        "adcq 8(%[b]), %%r9\n\t"
        "adcq 16(%[b]), %%r10\n\t"
        "adcq 24(%[b]), %%r11\n\t"
        "adcq $0, %%rdx\n\t"
        "imulq $38, %%rdx, %%rdx\n\t"
        "addq %%rdx, %%r8\n\t"
        "adcq $0, %%r9\n\t"
        "adcq $0, %%r10\n\t"
        "adcq $0, %%r11\n\t"
        "sbbq %%rax, %%rax\n\t"
        "andl $38, %%eax\n\t"
        "addq %%rax, %%r8\n\t"
        "movq %%r8, 0(%[r])\n\t"
        "movq %%r9, 8(%[r])\n\t"
        "movq %%r10, 16(%[r])\n\t"
        "movq %%r11, 24(%[r])\n\t"
        :
        : [r] "r"(r.l), [a] "r"(a.l), [b] "r"(b.l)
        : "rax", "rdx", "r8", "r9", "r10", "r11", "cc", "memory");
}

// r = a - b mod p, below 2^256: a borrow past 0 takes 38 off, at most twice.
inline void fsub(Fe& r, const Fe& a, const Fe& b) {
    asm volatile("movq 0(%[a]), %%r8\n\t"
        "movq 8(%[a]), %%r9\n\t"
        "movq 16(%[a]), %%r10\n\t"
        "movq 24(%[a]), %%r11\n\t"
        "subq 0(%[b]), %%r8\n\t"
        "sbbq 8(%[b]), %%r9\n\t"
        "sbbq 16(%[b]), %%r10\n\t"
        "sbbq 24(%[b]), %%r11\n\t"
        "sbbq %%rax, %%rax\n\t"
        "andl $38, %%eax\n\t"
        "subq %%rax, %%r8\n\t"
        "sbbq $0, %%r9\n\t"
        "sbbq $0, %%r10\n\t"
        "sbbq $0, %%r11\n\t"
        "sbbq %%rax, %%rax\n\t"
        "andl $38, %%eax\n\t"
        "subq %%rax, %%r8\n\t"
        "movq %%r8, 0(%[r])\n\t"
        "movq %%r9, 8(%[r])\n\t"
        "movq %%r10, 16(%[r])\n\t"
        "movq %%r11, 24(%[r])\n\t"
        :
        : [r] "r"(r.l), [a] "r"(a.l), [b] "r"(b.l)
        : "rax", "r8", "r9", "r10", "r11", "cc", "memory");
}

// s = x + y and d = x - y mod p, both below 2^256, from one load of x and y:
// a carry out of 2^256 comes back as 38 and a borrow takes 38 off, each at
// most twice.
inline void faddsub(Fe& s, Fe& d, const Fe& x, const Fe& y) {
    asm volatile(
        "movq 0(%[x]), %%r8\n\t"
        "movq 8(%[x]), %%r9\n\t"
        "movq 16(%[x]), %%r10\n\t"
        "movq 24(%[x]), %%r11\n\t"
        "movq %%r8, %%r12\n\t"
        "movq %%r9, %%r13\n\t"
        "movq %%r10, %%r14\n\t"
        "movq %%r11, %%r15\n\t"
        "addq 0(%[y]), %%r8\n\t"
        "adcq 8(%[y]), %%r9\n\t"
        "adcq 16(%[y]), %%r10\n\t"
        "adcq 24(%[y]), %%r11\n\t"
        "sbbq %%rax, %%rax\n\t"
        "andl $38, %%eax\n\t"
        "addq %%rax, %%r8\n\t"
        "adcq $0, %%r9\n\t"
        "adcq $0, %%r10\n\t"
        "adcq $0, %%r11\n\t"
        "sbbq %%rax, %%rax\n\t"
        "andl $38, %%eax\n\t"
        "addq %%rax, %%r8\n\t"
        "subq 0(%[y]), %%r12\n\t"
        "sbbq 8(%[y]), %%r13\n\t"
        "sbbq 16(%[y]), %%r14\n\t"
        "sbbq 24(%[y]), %%r15\n\t"
        "sbbq %%rax, %%rax\n\t"
        "andl $38, %%eax\n\t"
        "subq %%rax, %%r12\n\t"
        "sbbq $0, %%r13\n\t"
        "sbbq $0, %%r14\n\t"
        "sbbq $0, %%r15\n\t"
        "sbbq %%rax, %%rax\n\t"
        "andl $38, %%eax\n\t"
        "subq %%rax, %%r12\n\t"
        "movq %%r8, 0(%[s])\n\t"
        "movq %%r9, 8(%[s])\n\t"
        "movq %%r10, 16(%[s])\n\t"
        "movq %%r11, 24(%[s])\n\t"
        "movq %%r12, 0(%[d])\n\t"
        "movq %%r13, 8(%[d])\n\t"
        "movq %%r14, 16(%[d])\n\t"
        "movq %%r15, 24(%[d])\n\t"
        :
        : [s] "r"(s.l), [d] "r"(d.l), [x] "r"(x.l), [y] "r"(y.l)
        : "rax", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
}

// Exchanges a and b when swap is 1, by masking. In 64-bit words: the
// products store and load words, and wider loads across two of their stores
// would miss store-to-load forwarding.
inline void fcswap(Fe& a, Fe& b, u64 swap) {
    const u64 mask = 0 - swap;
    asm volatile(
        "movq 0(%[a]), %%r8\n\t"
        "movq 0(%[b]), %%r9\n\t"
        "movq 8(%[a]), %%r10\n\t"
        "movq 8(%[b]), %%r11\n\t"
        "movq %%r8, %%rax\n\t"
        "xorq %%r9, %%rax\n\t"
        "andq %[m], %%rax\n\t"
        "xorq %%rax, %%r8\n\t"
        "xorq %%rax, %%r9\n\t"
        "movq %%r10, %%rax\n\t"
        "xorq %%r11, %%rax\n\t"
        "andq %[m], %%rax\n\t"
        "xorq %%rax, %%r10\n\t"
        "xorq %%rax, %%r11\n\t"
        "movq %%r8, 0(%[a])\n\t"
        "movq %%r9, 0(%[b])\n\t"
        "movq %%r10, 8(%[a])\n\t"
        "movq %%r11, 8(%[b])\n\t"
        "movq 16(%[a]), %%r8\n\t"
        "movq 16(%[b]), %%r9\n\t"
        "movq 24(%[a]), %%r10\n\t"
        "movq 24(%[b]), %%r11\n\t"
        "movq %%r8, %%rax\n\t"
        "xorq %%r9, %%rax\n\t"
        "andq %[m], %%rax\n\t"
        "xorq %%rax, %%r8\n\t"
        "xorq %%rax, %%r9\n\t"
        "movq %%r10, %%rax\n\t"
        "xorq %%r11, %%rax\n\t"
        "andq %[m], %%rax\n\t"
        "xorq %%rax, %%r10\n\t"
        "xorq %%rax, %%r11\n\t"
        "movq %%r8, 16(%[a])\n\t"
        "movq %%r9, 16(%[b])\n\t"
        "movq %%r10, 24(%[a])\n\t"
        "movq %%r11, 24(%[b])\n\t"
        :
        : [a] "r"(a.l), [b] "r"(b.l), [m] "r"(mask)
        : "rax", "r8", "r9", "r10", "r11", "cc", "memory");
}

inline void fsq_n(Fe& r, const Fe& a, int n) {
    fsq(r, a);
    for (int i = 1; i < n; ++i) fsq(r, r);
}

// z^(p-2) = z^(2^255 - 21), the inverse (0 for z = 0): 254 squarings, 11 products.
void finvert(Fe& out, const Fe& z) {
    Fe z2, z9, z11, z_5, z_10, z_20, z_50, z_100, t;
    fsq(z2, z);
    fsq_n(t, z2, 2);
    fmul(z9, t, z);
    fmul(z11, z9, z2);
    fsq(t, z11);
    fmul(z_5, t, z9);  // 2^5 - 1
    fsq_n(t, z_5, 5);
    fmul(z_10, t, z_5);  // 2^10 - 1
    fsq_n(t, z_10, 10);
    fmul(z_20, t, z_10);  // 2^20 - 1
    fsq_n(t, z_20, 20);
    fmul(t, t, z_20);  // 2^40 - 1
    fsq_n(t, t, 10);
    fmul(z_50, t, z_10);  // 2^50 - 1
    fsq_n(t, z_50, 50);
    fmul(z_100, t, z_50);  // 2^100 - 1
    fsq_n(t, z_100, 100);
    fmul(t, t, z_100);  // 2^200 - 1
    fsq_n(t, t, 50);
    fmul(t, t, z_50);  // 2^250 - 1
    fsq_n(t, t, 5);
    fmul(out, t, z11);  // 2^255 - 21
}

u64 load64(const std::uint8_t* p) {
    u64 v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void to_bytes(std::uint8_t out[32], const Fe& a) {
    u64 l[4] = {a.l[0], a.l[1], a.l[2], a.l[3]};
    // Fold bit 255 back as 19, twice: the value ends below 2^255.
    for (int pass = 0; pass < 2; ++pass) {
        const u64 top = l[3] >> 63;
        l[3] &= ~(u64{1} << 63);
        u128 c = (u128)l[0] + 19 * top;
        l[0] = (u64)c;
        for (int i = 1; i < 4; ++i) {
            c = (u128)l[i] + (u64)(c >> 64);
            l[i] = (u64)c;
        }
    }
    // Below 2^255, at least p exactly when adding 19 reaches bit 255.
    u64 t[4];
    u128 c = (u128)l[0] + 19;
    t[0] = (u64)c;
    for (int i = 1; i < 4; ++i) {
        c = (u128)l[i] + (u64)(c >> 64);
        t[i] = (u64)c;
    }
    const u64 mask = 0 - (t[3] >> 63);
    t[3] &= ~(u64{1} << 63);
    for (int i = 0; i < 4; ++i) {
        const u64 v = (t[i] & mask) | (l[i] & ~mask);
        for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<std::uint8_t>(v >> (8 * j));
    }
}

}  // namespace

bool x25519_adx_built() { return true; }

namespace fe4 {
namespace {
Fe in(const std::uint64_t a[4]) { return Fe{{a[0], a[1], a[2], a[3]}}; }
void out(std::uint64_t r[4], const Fe& f) {
    for (int i = 0; i < 4; ++i) r[i] = f.l[i];
}
}  // namespace

void mul(std::uint64_t r[4], const std::uint64_t a[4], const std::uint64_t b[4]) {
    const Fe x = in(a), y = in(b);
    Fe t;
    fmul(t, x, y);
    out(r, t);
}

void sq(std::uint64_t r[4], const std::uint64_t a[4]) {
    const Fe x = in(a);
    Fe t;
    fsq(t, x);
    out(r, t);
}

void add_sub(std::uint64_t s[4], std::uint64_t d[4], const std::uint64_t x[4], const std::uint64_t y[4]) {
    const Fe a = in(x), b = in(y);
    Fe ts, td;
    faddsub(ts, td, a, b);
    out(s, ts);
    out(d, td);
}

void sub(std::uint64_t r[4], const std::uint64_t a[4], const std::uint64_t b[4]) {
    const Fe x = in(a), y = in(b);
    Fe t;
    fsub(t, x, y);
    out(r, t);
}

void mul121666_add(std::uint64_t r[4], const std::uint64_t a[4], const std::uint64_t b[4]) {
    const Fe x = in(a), y = in(b);
    Fe t;
    fmul121666_add(t, x, y);
    out(r, t);
}

void to_bytes(std::uint8_t o[32], const std::uint64_t a[4]) { ovex::crypto::to_bytes(o, in(a)); }
}  // namespace fe4

__attribute__((target("bmi2,adx"))) bool x25519_adx(std::array<std::uint8_t, 32>& out,
                                                  const std::array<std::uint8_t, 32>& scalar,
                                                  const std::array<std::uint8_t, 32>& u) {
    const std::array<std::uint8_t, 32> k = x25519_clamped(scalar);

    // Bit 255 of u is dropped; values from p up stay as they are and act as
    // value - p, as in the five-limb ladder.
    Fe x1;
    for (int i = 0; i < 4; ++i) x1.l[i] = load64(u.data() + 8 * i);
    x1.l[3] &= ~(u64{1} << 63);

    Fe x2{{1, 0, 0, 0}}, z2{{0, 0, 0, 0}}, x3 = x1, z3{{1, 0, 0, 0}};
    Fe a, aa, b, bb, e, c, d, da, cb, t, u2;
    u64 swap = 0;
    // Same operations for every scalar; the swaps are masked, never branched.
    for (int i = 254; i >= 0; --i) {
        const u64 bit = (k[i >> 3] >> (i & 7)) & 1;
        swap ^= bit;
        fcswap(x2, x3, swap);
        fcswap(z2, z3, swap);
        swap = bit;

        // Ordered so that each product's inputs were ready a product or two
        // before: the processor then overlaps neighbouring products.
        faddsub(a, b, x2, z2);
        faddsub(c, d, x3, z3);
        fsq(aa, a);
        fmul(da, d, a);
        fsq(bb, b);
        fmul(cb, c, b);
        fsub(e, aa, bb);
        fmul(x2, aa, bb);
        faddsub(t, u2, da, cb);
        fmul121666_add(c, e, bb);
        fsq(x3, t);
        fsq(u2, u2);
        fmul(z2, e, c);
        fmul(z3, x1, u2);
    }
    fcswap(x2, x3, swap);
    fcswap(z2, z3, swap);

    finvert(t, z2);
    fmul(t, x2, t);
    to_bytes(out.data(), t);
    std::uint8_t any = 0;
    for (std::uint8_t byte : out) any |= byte;
    return any != 0;
}

#else

bool x25519_adx_built() { return false; }

// Never called where not built (callers check x25519_adx_built()).
namespace fe4 {
void mul(std::uint64_t*, const std::uint64_t*, const std::uint64_t*) {}
void sq(std::uint64_t*, const std::uint64_t*) {}
void add_sub(std::uint64_t*, std::uint64_t*, const std::uint64_t*, const std::uint64_t*) {}
void sub(std::uint64_t*, const std::uint64_t*, const std::uint64_t*) {}
void mul121666_add(std::uint64_t*, const std::uint64_t*, const std::uint64_t*) {}
void to_bytes(std::uint8_t o[32], const std::uint64_t*) {
    for (int i = 0; i < 32; ++i) o[i] = 0;
}
}  // namespace fe4

bool x25519_adx(std::array<std::uint8_t, 32>& out, const std::array<std::uint8_t, 32>&,
                const std::array<std::uint8_t, 32>&) {
    out.fill(0);
    return false;
}

#endif

}  // namespace ovex::crypto
