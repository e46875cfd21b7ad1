#include "bytes/checksums.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define OVEX_X86_VECTORS 1
#endif

namespace ovex::bytes {

namespace {

// Eight tables for slicing by eight: table[k][b] is the CRC of byte b
// followed by k zero bytes, so eight input bytes fold in one step.
constexpr std::array<std::array<std::uint32_t, 256>, 8> make_crc_tables() {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t c = b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][b] = c;
    }
    for (std::uint32_t b = 0; b < 256; ++b)
        for (int k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    return t;
}

constexpr auto kCrcTables = make_crc_tables();

inline std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// The register without the complements, by table, eight bytes a step.
std::uint32_t crc_by_table(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
    const auto& t = kCrcTables;
    while (n >= 8) {
        std::uint32_t lo = load_le32(p) ^ c;
        std::uint32_t hi = load_le32(p + 4);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
    return c;
}

#ifdef OVEX_X86_VECTORS
// Folding with carry-less multiplies: a 128-bit piece followed by F more
// bits is replaced by its low and high halves times x^(F+32) and x^(F-32)
// mod P (bit-reflected and shifted left once, as the reflected multiply
// wants), which leaves the remainder unchanged and the data 16 bytes
// shorter. The last 128 bits go through the table.
constexpr std::uint64_t xpow_mod_reflected(unsigned n) {
    std::uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & (std::uint64_t(1) << 32)) r ^= 0x104C11DB7ull;
    }
    std::uint64_t reflected = 0;
    for (unsigned i = 0; i < 32; ++i)
        if (r & (std::uint64_t(1) << i)) reflected |= std::uint64_t(1) << (31 - i);
    return reflected << 1;
}

constexpr std::uint64_t kFold4Lo = xpow_mod_reflected(4 * 128 + 32);
constexpr std::uint64_t kFold4Hi = xpow_mod_reflected(4 * 128 - 32);
constexpr std::uint64_t kFold1Lo = xpow_mod_reflected(128 + 32);
constexpr std::uint64_t kFold1Hi = xpow_mod_reflected(128 - 32);

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// n is a multiple of 16, at least 64.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t crc_by_folding(std::uint32_t c, const std::uint8_t* p,
                                                                        std::size_t n) {
    auto load = [](const std::uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(c)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    n -= 64;
    const __m128i k4 = _mm_set_epi64x(std::int64_t(kFold4Hi), std::int64_t(kFold4Lo));
    while (n >= 64) {
        x0 = fold(x0, k4, load(p));
        x1 = fold(x1, k4, load(p + 16));
        x2 = fold(x2, k4, load(p + 32));
        x3 = fold(x3, k4, load(p + 48));
        p += 64;
        n -= 64;
    }
    const __m128i k1 = _mm_set_epi64x(std::int64_t(kFold1Hi), std::int64_t(kFold1Lo));
    x1 = fold(x0, k1, x1);
    x2 = fold(x1, k1, x2);
    x3 = fold(x2, k1, x3);
    while (n >= 16) {
        x3 = fold(x3, k1, load(p));
        p += 16;
        n -= 16;
    }
    std::uint8_t rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x3);
    return crc_by_table(0, rest, 16);
}

bool have_clmul() {
    static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return yes;
}
#endif

constexpr std::uint32_t kAdlerBase = 65521;
// The most bytes before the sums must be reduced so b cannot pass 2^32.
constexpr std::size_t kAdlerRun = 5552;

#ifdef OVEX_X86_VECTORS
// Adler sums of a run (a multiple of 16 bytes, at most kAdlerRun) with
// 16-byte vectors: a gains the byte sum; b gains n x a plus each byte
// times its distance from the run's end, split into the weight inside its
// 16-byte piece (16 down to 1) and 16 for every later piece.
__attribute__((target("ssse3"))) void adler_run_vector(std::uint32_t& a, std::uint32_t& b, const std::uint8_t* p,
                                                       std::size_t n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i ones = _mm_set1_epi16(1);
    __m128i sum = zero;       // byte sums (in two 64-bit lanes)
    __m128i before = zero;    // sum of `sum` before each piece
    __m128i weighted = zero;  // in-piece weighted sums (four 32-bit lanes)
    for (std::size_t i = 0; i < n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        before = _mm_add_epi32(before, sum);
        sum = _mm_add_epi32(sum, _mm_sad_epu8(x, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(x, weights), ones));
    }
    alignas(16) std::uint32_t s[4], bf[4], w[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(s), sum);
    _mm_store_si128(reinterpret_cast<__m128i*>(bf), before);
    _mm_store_si128(reinterpret_cast<__m128i*>(w), weighted);
    std::uint64_t bytes = std::uint64_t(s[0]) + s[2];
    std::uint64_t b64 = b + std::uint64_t(n) * a + 16 * (std::uint64_t(bf[0]) + bf[2]) + w[0] + w[1] + w[2] + w[3];
    a = std::uint32_t((a + bytes) % kAdlerBase);
    b = std::uint32_t(b64 % kAdlerBase);
}

bool have_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
#endif

}  // namespace

std::uint32_t crc32_extend(std::span<const std::uint8_t> data, std::uint32_t crc) {
    std::uint32_t c = ~crc;
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
#ifdef OVEX_X86_VECTORS
    if (n >= 64 && have_clmul()) {
        std::size_t bulk = n & ~std::size_t(15);
        c = crc_by_folding(c, p, bulk);
        p += bulk;
        n -= bulk;
    }
#endif
    return ~crc_by_table(c, p, n);
}

std::uint32_t adler32_extend(std::span<const std::uint8_t> data, std::uint32_t adler) {
    std::uint32_t a = adler & 0xFFFF;
    std::uint32_t b = adler >> 16;
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
#ifdef OVEX_X86_VECTORS
    if (n >= 64 && have_ssse3()) {
        while (n >= 16) {
            std::size_t run = std::min(n, kAdlerRun) & ~std::size_t(15);
            adler_run_vector(a, b, p, run);
            p += run;
            n -= run;
        }
    }
#endif
    while (n) {
        std::size_t run = n < kAdlerRun ? n : kAdlerRun;
        n -= run;
        while (run--) {
            a += *p++;
            b += a;
        }
        a %= kAdlerBase;
        b %= kAdlerBase;
    }
    return (b << 16) | a;
}

}  // namespace ovex::bytes
