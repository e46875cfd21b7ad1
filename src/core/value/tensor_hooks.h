// The interpreter's way into the tensor library, which lives above core:
// the library fills this table when it registers its builtins. A null entry
// means tensors do not exist in this program.
#pragma once

#include <string>

#include "core/value/value.h"

namespace ovex::userland::velth {

struct TensorHooks {
    // + - * / with a tensor on either side; false with err set on refusal.
    bool (*arith)(char op, const Value& left, const Value& right, Value& out, std::string& err) = nullptr;
    // Unary minus; false with err set when the device cannot do it.
    bool (*negate)(const Value& t, Value& out, std::string& err) = nullptr;
    // == between two tensors.
    bool (*equal)(const Value& a, const Value& b) = nullptr;
    // The printed form of a tensor.
    std::string (*text)(const Value& t) = nullptr;
};
TensorHooks& tensor_hooks();

inline bool either_tensor(const Value& a, const Value& b) {
    return a.tag == ValueTag::Tensor || b.tag == ValueTag::Tensor;
}

}  // namespace ovex::userland::velth
