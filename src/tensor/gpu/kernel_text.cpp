// The built-in kernel text, handed to the GPU backend's run-time compiler.
#include "tensor/gpu/gpu_backend.h"
#include "tensor/gpu/kernel_texts.h"

namespace ovex::userland::velth {

std::string_view tensor_kernel_text() { return tensor_kernel_file("velth_tensor.cu"); }

}  // namespace ovex::userland::velth
