#include "hal/memory_hint.h"

namespace ovex::hal {

// Large pages on Windows need a privilege ordinary users lack, and only for
// memory allocated as such; heap buffers stay as they are.
void advise_large_buffer(void*, std::size_t) {}

bool thread_storage_outlives_destructors() { return false; }

}  // namespace ovex::hal
