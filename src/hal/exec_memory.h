// Executable memory for generated machine code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovex::hal {

// Maps `size` bytes, copies `bytes` into them and leaves them executable.
// Pages are asked for readable, writable and executable; where the system
// refuses that, they are written first and then switched to read-execute.
// Null when the system gives no executable memory at all.
void* exec_memory_write(const uint8_t* bytes, size_t size);

// Releases memory returned by exec_memory_write (nothing for null).
void exec_memory_release(void* region, size_t size);

}  // namespace ovex::hal
