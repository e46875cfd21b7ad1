// The CPU callbacks of the tensor builtins, reached through the dispatcher.
#pragma once

#include "tensor/tensor.h"

namespace ovex::userland::velth {

// Declares the CPU callbacks of the tensor builtins, all with one signature, by pasting bi_ in
// front of the builtin's name. The ROW macro used at registration pastes the same prefix, so a
// builtin needs a declaration here, a definition and a row that agree on the name. A callback
// returns its result, or fills err and returns an empty Value. When a call through the dispatcher
// falls back from the GPU, the callback is given host copies of the arguments. The macro is
// undefined after the list, and the scalar functions that follow are ordinary declarations.
#define VELTH_TENSOR_BUILTIN(n) Value bi_##n(Vm& vm, std::vector<Value>& args, std::string& err);
// Creation and conversion.
VELTH_TENSOR_BUILTIN(tensor_zeros)
VELTH_TENSOR_BUILTIN(tensor_full)
VELTH_TENSOR_BUILTIN(tensor_from)
VELTH_TENSOR_BUILTIN(tensor_randn)
VELTH_TENSOR_BUILTIN(tensor_uniform)
VELTH_TENSOR_BUILTIN(tensor_shape)
VELTH_TENSOR_BUILTIN(tensor_list)
VELTH_TENSOR_BUILTIN(tensor_item)
VELTH_TENSOR_BUILTIN(tensor_copy)
VELTH_TENSOR_BUILTIN(tensor_bytes)
VELTH_TENSOR_BUILTIN(tensor_from_bytes)
// Element-wise functions.
VELTH_TENSOR_BUILTIN(tensor_exp)
VELTH_TENSOR_BUILTIN(tensor_log)
VELTH_TENSOR_BUILTIN(tensor_tanh)
VELTH_TENSOR_BUILTIN(tensor_sigmoid)
VELTH_TENSOR_BUILTIN(tensor_relu)
VELTH_TENSOR_BUILTIN(tensor_step)
VELTH_TENSOR_BUILTIN(tensor_gelu)
VELTH_TENSOR_BUILTIN(tensor_gelu_grad)
VELTH_TENSOR_BUILTIN(tensor_sqrt)
VELTH_TENSOR_BUILTIN(tensor_abs)
VELTH_TENSOR_BUILTIN(tensor_pow)
// Reductions and row operations.
VELTH_TENSOR_BUILTIN(tensor_sum)
VELTH_TENSOR_BUILTIN(tensor_mean)
VELTH_TENSOR_BUILTIN(tensor_max)
VELTH_TENSOR_BUILTIN(tensor_sum_to)
VELTH_TENSOR_BUILTIN(tensor_argmax)
VELTH_TENSOR_BUILTIN(tensor_nearest)
VELTH_TENSOR_BUILTIN(tensor_softmax)
VELTH_TENSOR_BUILTIN(tensor_log_softmax)
VELTH_TENSOR_BUILTIN(tensor_topk)
VELTH_TENSOR_BUILTIN(tensor_log_mean_softmax)
VELTH_TENSOR_BUILTIN(tensor_axpy)
VELTH_TENSOR_BUILTIN(tensor_max_abs_diff)
VELTH_TENSOR_BUILTIN(tensor_norm)
// Optimiser.
VELTH_TENSOR_BUILTIN(tensor_adam)
// Values, layouts and rows.
VELTH_TENSOR_BUILTIN(tensor_get)
VELTH_TENSOR_BUILTIN(tensor_set)
VELTH_TENSOR_BUILTIN(tensor_fill)
VELTH_TENSOR_BUILTIN(tensor_reshape)
VELTH_TENSOR_BUILTIN(tensor_transpose)
VELTH_TENSOR_BUILTIN(tensor_concat)
VELTH_TENSOR_BUILTIN(tensor_slice)
VELTH_TENSOR_BUILTIN(tensor_gather)
VELTH_TENSOR_BUILTIN(tensor_scatter_add)
VELTH_TENSOR_BUILTIN(tensor_one_hot)
// Products and layers.
VELTH_TENSOR_BUILTIN(tensor_matmul)
VELTH_TENSOR_BUILTIN(tensor_linear)
VELTH_TENSOR_BUILTIN(tensor_linear_grad)
// Losses and normalisation.
VELTH_TENSOR_BUILTIN(tensor_cross_entropy)
VELTH_TENSOR_BUILTIN(tensor_cross_entropy_grad)
VELTH_TENSOR_BUILTIN(tensor_layernorm)
VELTH_TENSOR_BUILTIN(tensor_layernorm_grad)
// Attention.
VELTH_TENSOR_BUILTIN(tensor_attention)
VELTH_TENSOR_BUILTIN(tensor_attention_grad)
VELTH_TENSOR_BUILTIN(tensor_attention_qkv)
VELTH_TENSOR_BUILTIN(tensor_attention_qkv_grad)
VELTH_TENSOR_BUILTIN(tensor_attention_qkv_lse)
VELTH_TENSOR_BUILTIN(tensor_attention_qkv_lse_grad)
VELTH_TENSOR_BUILTIN(tensor_cross_attention)
VELTH_TENSOR_BUILTIN(tensor_cross_attention_grad)
// Token scores and counts.
VELTH_TENSOR_BUILTIN(tensor_contrast)
VELTH_TENSOR_BUILTIN(tensor_cooccur)
#undef VELTH_TENSOR_BUILTIN

float gelu_scalar(float x);
// Derivative of gelu_scalar at x, for the same tanh form: 0.5 at 0, near 1 for large positive x
// and near 0 for large negative x.
float gelu_grad_scalar(float x);
// Gives 0.5 at 0 and stays finite for large x of either sign, since it never takes exp of a
// positive number.
float sigmoid_scalar(float x);

}  // namespace ovex::userland::velth
