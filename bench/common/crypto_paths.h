// BENCH_CPU=avx2 makes a crypto benchmark take the paths of a processor with
// AVX2 but neither AVX-512 nor IFMA, so those paths can be timed on any
// machine that has more. The run scripts mask the peer's paths to match.
#pragma once

#include <cstdlib>
#include <cstring>

#include "crypto/cpu.h"

inline void bench_pick_crypto_paths() {
    const char* want = std::getenv("BENCH_CPU");
    if (want == nullptr || std::strcmp(want, "avx2") != 0) return;
    ovex::crypto::CpuFeatures f = ovex::crypto::cpu_features_detected();
    f.avx512 = false;
    f.ifma = false;
    ovex::crypto::cpu_features_force(f);
}
