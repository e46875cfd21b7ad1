// Processor features that pick the hardware paths of the crypto primitives.
#pragma once

namespace ovex::crypto {

struct CpuFeatures {
    // PCLMULQDQ, SSSE3, SSE4.1 and AES-NI, all four: the AES-GCM fast path.
    bool aes_clmul = false;
    // AVX2 with the vector state saved by the operating system: the ChaCha20 and
    // Poly1305 fast paths.
    bool avx2 = false;
    // BMI2 (flag-free 64 x 64-bit multiplies): the X25519 ladder's fast build.
    // Also the SHA-512 rounds' build with copy-free rotations (rorx).
    bool bmi2 = false;
    // SHA extensions with SSSE3 and SSE4.1: the SHA-256 compression fast path.
    bool sha = false;
    // AVX-512F with the mask and 512-bit state saved by the operating system:
    // the sixteen-block ChaCha20 path.
    bool avx512 = false;
    // AVX-512 IFMA (52-bit multiply-add) on top of `avx512`: the Poly1305
    // eight-lane path.
    bool ifma = false;
    // BMI2 and ADX (carry chains on CF and OF apart): the P-256 field
    // product's fast build.
    bool adx = false;
};

// The process-wide features, detected once on first use (thread-safe) and read-only
// afterwards. Every fast path has a portable equivalent with the same output.
const CpuFeatures& cpu_features();

// What the processor itself reports, ignoring any test restriction.
CpuFeatures cpu_features_detected();

// Test hook: make cpu_features() report `wanted`, limited to what the processor has
// (a feature can be forced off, and back on only where present; AVX-512 needs
// AVX2 on as well, ADX needs BMI2). Returns what is now in force. Call it only
// while no other thread uses the crypto primitives.
CpuFeatures cpu_features_force(CpuFeatures wanted);

// Test hook: go back to the detected features.
void cpu_features_reset();

}  // namespace ovex::crypto
