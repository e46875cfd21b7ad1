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

}  // namespace ovex::userland::velth
