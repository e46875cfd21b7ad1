// The CPU callbacks of the tensor builtins, reached through the dispatcher.
#pragma once

#include "tensor/tensor.h"

namespace ovex::userland::velth {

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
#undef VELTH_TENSOR_BUILTIN

float gelu_scalar(float x);
float gelu_grad_scalar(float x);
float sigmoid_scalar(float x);

}  // namespace ovex::userland::velth
