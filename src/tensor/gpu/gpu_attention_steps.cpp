/*
 * Computes scaled dot-product attention and its gradients as chains of batched matrix products,
 * with a softmax kernel between them. A caller takes a chunk size from attn_chunk_batches, then
 * runs the forward or backward chunk on device addresses. Both describe products through attn_gemm
 * and set the strides between sequences and heads themselves. Each launch reads what an earlier
 * one wrote, so the steps keep their order, and the first failure ends the chunk with false and
 * the reason in err.
 */
#include "tensor/gpu/gpu_attention_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tensor/gpu/gpu_context.h"
#include "tensor/gpu/gpu_env.h"
#include "tensor/gpu/gpu_launch.h"
#include "tensor/gpu/gpu_versions.h"

namespace ovex::userland::velth {

uint64_t attn_scratch_budget() {
    static const uint64_t budget = [] {
        std::string text = env_value("VELTH_ATTN_SCRATCH_MB");
        uint64_t mb = 0;
        size_t i = 0;
        // Reads leading digits only, so "512abc" gives 512, while text with no leading number, or
        // 0, falls back to 256 MB. Stopping once mb reaches 2^40 keeps the later shift by 20
        // within 64 bits.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && mb < (uint64_t{1} << 40))
            mb = mb * 10 + uint64_t(text[i++] - '0');
        if (mb == 0) mb = 256;
        return mb << 20;
    }();
    return budget;
}

// With H = 8, T = Tk = 1024 and k = 2 a sequence costs 64 MiB, so a 256 MiB budget admits 4. A
// sequence larger than the whole budget still goes through, alone.
int64_t attn_chunk_batches(const AttnShape& shape, int64_t k) {
    int64_t cost = shape.H * shape.Tk * shape.T * k * 4;
    if (cost <= 0) cost = 1;
    int64_t n = int64_t(attn_scratch_budget() / uint64_t(cost));
    if (n > shape.B) n = shape.B;
    return n < 1 ? 1 : n;
}

float attn_scale(int64_t D) { return 1.0f / std::sqrt(float(D)); }

GemmCall attn_gemm(const AttnShape& s, uint64_t A, uint64_t B, uint64_t C, int64_t M, int64_t N, int64_t K,
                   int64_t lda, int64_t ldb, int64_t ldc, bool ta, bool tb) {
    GemmCall g;
    g.A = A;
    g.B = B;
    g.C = C;
    g.M = int32_t(M);
    g.N = int32_t(N);
    g.K = int32_t(K);
    g.lda = uint32_t(lda);
    g.ldb = uint32_t(ldb);
    g.ldc = uint32_t(ldc);
    g.H = uint32_t(s.H);
    g.count = int32_t(s.B * s.H);
    g.TA = ta;
    g.TB = tb;
    return g;
}

namespace {

// One block a score row, over every sequence and head of the chunk.
Dim3 score_rows(const AttnShape& s) { return Dim3{uint32_t(s.T * s.B * s.H), 1, 1}; }

}  // namespace

bool attn_forward_chunk(const AttnShape& s, GpuMatView Q, GpuMatView K, GpuMatView V, bool causal, uint64_t out,
                        uint64_t S, std::string& err, uint64_t lens, uint64_t lse) {
    const int64_t T = s.T, Tk = s.Tk, H = s.H, D = s.D, W = s.W;
    GemmCall scores = attn_gemm(s, Q.address, K.address, S, T, Tk, D, Q.ld, K.ld, Tk, false, true);
    // Heads lie side by side within a row, sequences one below another. With T = 128, Q.ld = 512
    // and D = 64, head 3 of sequence 1 starts at float 65536 + 192.
    scores.sAb = T * Q.ld;
    scores.sAh = D;
    scores.sBb = Tk * K.ld;
    scores.sBh = D;
    scores.sCb = H * T * Tk;
    scores.sCh = T * Tk;
    scores.alpha = attn_scale(D);
    if (!launch_gemm(scores, err)) return false;
    // Works in place on S, so the product below reads weights and not raw scores.
    if (!launch_kernel("g_attn_softmax", score_rows(s), Dim3{row_block(uint64_t(Tk)), 1, 1}, err, S, uint64_t(Tk),
                       uint64_t(T), int32_t(causal ? 1 : 0), lens, uint64_t(H), lse))
        return false;
    GemmCall o = attn_gemm(s, S, V.address, out, T, D, Tk, Tk, V.ld, W, false, false);
    o.sAb = H * T * Tk;
    o.sAh = T * Tk;
    o.sBb = Tk * V.ld;
    o.sBh = D;
    o.sCb = T * W;
    o.sCh = D;
    return launch_gemm(o, err);
}

bool attn_backward_chunk(const AttnShape& s, GpuMatView dO, GpuMatView Q, GpuMatView K, GpuMatView V, uint64_t P,
                         uint64_t dQ, uint64_t dK, uint64_t dV, int64_t ldg, std::string& err) {
    const int64_t T = s.T, Tk = s.Tk, H = s.H, D = s.D;
    const float scale = attn_scale(D);
    // V's gradient is P transposed times dO; it needs no scratch, so it runs before dP is
    // allocated.
    GemmCall dv = attn_gemm(s, P, dO.address, dV, Tk, D, T, Tk, dO.ld, ldg, true, false);
    dv.sAb = H * T * Tk;
    dv.sAh = T * Tk;
    dv.sBb = T * dO.ld;
    dv.sBh = D;
    dv.sCb = Tk * ldg;
    dv.sCh = D;
    if (!launch_gemm(dv, err)) return false;
    auto dP = gpu_alloc(uint64_t(std::max<int64_t>(Tk * T * s.B * H, 1)) * 4, err);
    if (!dP) return false;
    GemmCall dp = attn_gemm(s, dO.address, V.address, dP->address, T, Tk, D, dO.ld, V.ld, Tk, false, true);
    dp.sAb = T * dO.ld;
    dp.sAh = D;
    dp.sBb = Tk * V.ld;
    dp.sBh = D;
    dp.sCb = H * T * Tk;
    dp.sCh = T * Tk;
    if (!launch_gemm(dp, err)) return false;
    // Rewrites dP in place from the gradient of the weights to that of the scores, which both
    // remaining products read.
    if (!launch_kernel("g_attn_dsoft", score_rows(s), Dim3{row_block(uint64_t(Tk)), 1, 1}, err, P, dP->address,
                       uint64_t(Tk), scale))
        return false;
    GemmCall dq = attn_gemm(s, dP->address, K.address, dQ, T, D, Tk, Tk, K.ld, ldg, false, false);
    dq.sAb = H * T * Tk;
    dq.sAh = T * Tk;
    dq.sBb = Tk * K.ld;
    dq.sBh = D;
    dq.sCb = T * ldg;
    dq.sCh = D;
    if (!launch_gemm(dq, err)) return false;
    GemmCall dk = attn_gemm(s, dP->address, Q.address, dK, Tk, D, T, Tk, Q.ld, ldg, true, false);
    dk.sAb = H * T * Tk;
    dk.sAh = T * Tk;
    dk.sBb = T * Q.ld;
    dk.sBh = D;
    dk.sCb = Tk * ldg;
    dk.sCh = D;
    return launch_gemm(dk, err);
}

}  // namespace ovex::userland::velth
