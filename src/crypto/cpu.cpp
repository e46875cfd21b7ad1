/*
 * Asks the processor through CPUID and the operating system through XCR0 which instruction sets
 * can be used, and keeps the answer in a function-local static with a detected and an active copy.
 * Readers get the active copy by reference. Forcing and resetting rewrite that copy in place, so a
 * reference taken earlier sees the change, while the detected copy stays the ceiling for what can
 * be forced on.
 */
#include "crypto/cpu.h"

#include <cstdint>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define OVEX_CRYPTO_X86 1
#endif

namespace ovex::crypto {
namespace {

#ifdef OVEX_CRYPTO_X86
std::uint64_t read_xcr0() {
    std::uint32_t lo = 0, hi = 0;
    // XGETBV with ECX = 0; encoded as bytes so no -mxsave is needed.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}
#endif

CpuFeatures detect() {
    CpuFeatures f;
#ifdef OVEX_CRYPTO_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    // Kept aside because the leaf 7 query overwrites c, while the SHA and OSXSAVE tests still need
    // this leaf's ECX.
    const unsigned ecx1 = c;
    f.aes_clmul = (ecx1 & 0x2080202u) == 0x2080202u;

    const unsigned max_leaf = __get_cpuid_max(0, nullptr);
    bool avx2_cpu = false, avx512_cpu = false, ifma_cpu = false;
    if (max_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        avx2_cpu = (b & (1u << 5)) != 0;
        avx512_cpu = (b & (1u << 16)) != 0;
        ifma_cpu = (b & (1u << 21)) != 0;
        f.bmi2 = (b & (1u << 8)) != 0;
        f.adx = f.bmi2 && (b & (1u << 19)) != 0;
        f.sha = (b & (1u << 29)) != 0 && (ecx1 & 0x80200u) == 0x80200u;
    }
    bool os_saves_ymm = false, os_saves_zmm = false;
    if (ecx1 & (1u << 27)) {  // OSXSAVE: only then is XGETBV allowed
        const std::uint64_t xcr0 = read_xcr0();
        // Bits 1 and 2 cover the SSE and YMM state; 0xe6 adds bits 5 to 7, the mask registers and
        // both parts of the ZMM state.
        os_saves_ymm = (xcr0 & 0x6u) == 0x6u;
        os_saves_zmm = (xcr0 & 0xe6u) == 0xe6u;
    }
    f.avx2 = avx2_cpu && os_saves_ymm;
    f.avx512 = f.avx2 && avx512_cpu && os_saves_zmm;
    f.ifma = f.avx512 && ifma_cpu;
#endif
    return f;
}

struct State {
    CpuFeatures detected;
    CpuFeatures active;
};

State& state() {
    static State s = [] {
        State st;
        st.detected = detect();
        st.active = st.detected;
        return st;
    }();
    return s;
}

}  // namespace

const CpuFeatures& cpu_features() { return state().active; }

CpuFeatures cpu_features_detected() { return state().detected; }

CpuFeatures cpu_features_force(CpuFeatures wanted) {
    State& s = state();
    s.active.aes_clmul = wanted.aes_clmul && s.detected.aes_clmul;
    // Set before avx512, which reads the new value, as ifma reads avx512 and adx reads bmi2.
    s.active.avx2 = wanted.avx2 && s.detected.avx2;
    s.active.bmi2 = wanted.bmi2 && s.detected.bmi2;
    s.active.sha = wanted.sha && s.detected.sha;
    // The 512-bit paths build on the 256-bit ones: forcing AVX2 off ends both.
    s.active.avx512 = wanted.avx512 && s.active.avx2 && s.detected.avx512;
    s.active.ifma = wanted.ifma && s.active.avx512 && s.detected.ifma;
    s.active.adx = wanted.adx && s.active.bmi2 && s.detected.adx;
    return s.active;
}

void cpu_features_reset() {
    State& s = state();
    s.active = s.detected;
}

}  // namespace ovex::crypto
