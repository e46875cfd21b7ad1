# Sourced by the crypto benchmark scripts. With BENCH_CPU=avx2 the peer is
# kept off its AVX-512 and IFMA code as ours is: the mask clears AVX512F/DQ/
# IFMA/CD/BW/VL of CPUID leaf 7's EBX and VBMI, VBMI2, VAES, VPCLMULQDQ,
# VNNI, BITALG and VPOPCNTDQ of its ECX.
if [ "${BENCH_CPU:-}" = avx2 ]; then
    OPENSSL_ia32cap="~0:~0x5E42D0230000"
    export OPENSSL_ia32cap BENCH_CPU
fi
