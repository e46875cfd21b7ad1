// The kernel library's source, built into the program byte for byte.
#pragma once

#include <cstddef>
#include <string_view>

namespace ovex::userland::velth {

// The text of that file name; empty when there is none.
std::string_view tensor_kernel_file(std::string_view name);

}  // namespace ovex::userland::velth
