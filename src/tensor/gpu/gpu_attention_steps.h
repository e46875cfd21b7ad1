// The passes of multi-head attention on the card: each step is one batched
// launch over every sequence and head of a chunk, and the chunk is sized so
// the score matrices stay within a scratch budget.
#pragma once

#include <cstdint>
#include <string>

#include "tensor/gpu/gpu_args.h"
#include "tensor/gpu/gpu_launch.h"

namespace ovex::userland::velth {

// One matrix operand: the device address of element (0, 0) and the floats
// from one row's start to the next's.
struct GpuMatView {
    uint64_t address = 0;
    int64_t ld = 0;
};

// The scratch budget in bytes, read once a process.
uint64_t attn_scratch_budget();
// How many sequences go through at once when each sequence and head keeps
// k score matrices on the card: 1 .. shape.B.
int64_t attn_chunk_batches(const AttnShape& shape, int64_t k);
// Scores, weights (left in S) and the output; lens and lse are 0 for none.
bool attn_forward_chunk(const AttnShape& shape, GpuMatView Q, GpuMatView K, GpuMatView V, bool causal,
                        uint64_t out, uint64_t S, std::string& err, uint64_t lens, uint64_t lse);
// The gradients of Q, K and V from the weights P, written at leading
// dimension ldg.
bool attn_backward_chunk(const AttnShape& shape, GpuMatView dO, GpuMatView Q, GpuMatView K, GpuMatView V,
                         uint64_t P, uint64_t dQ, uint64_t dK, uint64_t dV, int64_t ldg, std::string& err);

// The 1/sqrt(D) that scales the scores, in 32-bit floats.
float attn_scale(int64_t D);
// The batched product of every sequence and head, z = b * H + h.
GemmCall attn_gemm(const AttnShape& s, uint64_t A, uint64_t B, uint64_t C, int64_t M, int64_t N, int64_t K,
                   int64_t lda, int64_t ldb, int64_t ldc, bool ta, bool tb);

}  // namespace ovex::userland::velth
