/*
 * Holds the table behind tensor_hooks(), created on the first call.
 */
#include "core/value/tensor_hooks.h"

namespace ovex::userland::velth {

TensorHooks& tensor_hooks() {
    static TensorHooks hooks;
    return hooks;
}

}  // namespace ovex::userland::velth
