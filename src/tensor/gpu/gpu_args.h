// The argument checks of the GPU builtins. Each names the builtin in its
// messages; a tensor that lives on the CPU is uploaded for the call and held
// in the call's keep list, so its block lives until the builtin returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/value/value.h"
#include "tensor/gpu/gpu_context.h"
#include "tensor/tensor.h"

namespace ovex::userland::velth {

// The tensor on the card, or null with err filled.
const TensorObj* want_tensor_arg(const Value& v, std::vector<Value>& keep, std::string& err, const char* name,
                                 const char* what);
// As above, with exactly two dimensions.
const TensorObj* want_matrix_arg(const Value& v, std::vector<Value>& keep, std::string& err, const char* name,
                                 const char* what);
// A list of one or two whole numbers above 0 whose product stays within
// max_tensor_elements.
bool want_shape_arg(const Value& v, std::vector<int64_t>& out, std::string& err, const char* name);
// The class numbers of `rows` rows on the card, each in 0 .. classes - 1.
std::shared_ptr<GpuBuffer> want_targets_arg(const Value& v, int64_t rows, int64_t classes, std::string& err,
                                            const char* name);

// The sizes of one attention call.
struct AttnShape {
    int64_t B = 0, T = 0, Tk = 0, W = 0, H = 0, D = 0;
};

// 0 (none: absent, nil, false or "none") or 1 ("gelu"); -1 with err filled.
int want_activation_arg(const std::vector<Value>& args, size_t index, std::string& err, const char* name);
// q, k and v from args[index..index + 2]: matrices of one shape.
bool want_qkv_args(const std::vector<Value>& args, size_t index, std::vector<Value>& keep,
                   const TensorObj* (&qkv)[3], std::string& err, const char* name);
bool attention_shape(const std::vector<int64_t>& shape, const Value& heads, const Value& length, int64_t width,
                     AttnShape& out, std::string& err, const char* name);
bool cross_attention_shape(const std::vector<Value>& args, size_t index, std::vector<Value>& keep,
                           const TensorObj* (&qkv)[3], AttnShape& out, std::string& err, const char* name);
// False with err filled; true with `lens` null when there are none.
bool want_lens_arg(const std::vector<Value>& args, size_t index, const AttnShape& shape,
                   std::shared_ptr<GpuBuffer>& lens, std::string& err, const char* name);

}  // namespace ovex::userland::velth
