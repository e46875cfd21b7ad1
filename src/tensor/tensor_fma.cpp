// One fused multiply-add, the same bits on every build: the processor's
// instruction when present, else an exact product and a sum rounded to odd
// in double, whose last rounding to float is then the correct one.
#include <immintrin.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "tensor/tensor_kernels.h"

namespace ovex::userland::velth {

namespace {

__attribute__((target("fma"))) float fma_hardware(float a, float b, float c) {
    return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(c)));
}

bool cpu_has_fma() {
    static const bool yes = __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2");
    return yes;
}

std::atomic<bool> g_force_portable{false};

}  // namespace

float fused_multiply_add_soft(float a, float b, float c) {
    // Both factors have 24-bit significands, so their product is exact in
    // double, as is its exponent range.
    double p = double(a) * double(b);
    double s = p + double(c);
    if (!std::isfinite(s)) return float(s);
    // The rounding error of the sum (two-sum), then round to odd: a sum
    // that was inexact keeps an odd last bit, so rounding it to float cannot
    // land on a tie the exact value did not have.
    double bv = s - p;
    double e = (p - (s - bv)) + (double(c) - bv);
    if (e != 0) {
        uint64_t bits;
        std::memcpy(&bits, &s, 8);
        if ((bits & 1) == 0) {
            if ((e > 0) == (s > 0))
                ++bits;  // the exact value lies further from zero
            else
                --bits;
            std::memcpy(&s, &bits, 8);
        }
    }
    return float(s);
}

bool fma_instructions_in_use() {
    return cpu_has_fma() && !g_force_portable.load(std::memory_order_relaxed);
}

void force_portable_fma_for_test(bool portable) {
    g_force_portable.store(portable);
}

float fused_multiply_add(float a, float b, float c) {
    return fma_instructions_in_use() ? fma_hardware(a, b, c) : fused_multiply_add_soft(a, b, c);
}

}  // namespace ovex::userland::velth
