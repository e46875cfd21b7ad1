// The card's versions of the reduction, product, layer and attention
// builtins, as the override table names them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

#define VELTH_GPU_VERSION(n) Value g_##n(Vm& vm, std::vector<Value>& args, std::string& err);
// Reductions, softmax, nearest rows and the cross-entropy gradient.
VELTH_GPU_VERSION(tensor_sum)
VELTH_GPU_VERSION(tensor_mean)
VELTH_GPU_VERSION(tensor_max)
VELTH_GPU_VERSION(tensor_softmax)
VELTH_GPU_VERSION(tensor_log_softmax)
VELTH_GPU_VERSION(tensor_sum_to)
VELTH_GPU_VERSION(tensor_nearest)
VELTH_GPU_VERSION(tensor_cross_entropy_grad)
// Products, linear layers and layer normalisation.
VELTH_GPU_VERSION(tensor_matmul)
VELTH_GPU_VERSION(tensor_linear)
VELTH_GPU_VERSION(tensor_linear_grad)
VELTH_GPU_VERSION(tensor_layernorm)
VELTH_GPU_VERSION(tensor_layernorm_grad)
// Attention.
VELTH_GPU_VERSION(tensor_attention)
VELTH_GPU_VERSION(tensor_attention_grad)
VELTH_GPU_VERSION(tensor_attention_qkv)
VELTH_GPU_VERSION(tensor_attention_qkv_grad)
VELTH_GPU_VERSION(tensor_attention_qkv_lse)
VELTH_GPU_VERSION(tensor_attention_qkv_lse_grad)
VELTH_GPU_VERSION(tensor_cross_attention)
VELTH_GPU_VERSION(tensor_cross_attention_grad)
#undef VELTH_GPU_VERSION

// Rows a single launch of the nearest-row kernel searches: its grid's cap
// times its block.
inline constexpr uint64_t nearest_piece_rows = uint64_t{1048576} * 256;
// Each of N rows of X [N, D] gets the number of its nearest row of Cb
// [K, D], as a float in out; launched in pieces of `piece` rows, so every
// row is searched however many there are.
bool nearest_rows(uint64_t X, uint64_t Cb, uint64_t out, uint64_t N, uint64_t K, uint64_t D, uint64_t piece,
                  std::string& err);

// A flag argument: given, and neither nil nor false.
inline bool flag_given(const std::vector<Value>& args, size_t i) {
    if (i >= args.size()) return false;
    const Value& v = args[i];
    return v.tag != ValueTag::Nil && !(v.tag == ValueTag::Bool && !v.payload.b);
}

// Threads of a one-block-a-row kernel over rows of `columns` elements.
inline uint32_t row_block(uint64_t columns) { return columns >= 512 ? 512 : columns < 128 ? 32 : 128; }

}  // namespace ovex::userland::velth
