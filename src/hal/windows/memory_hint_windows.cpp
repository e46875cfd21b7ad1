#include "hal/memory_hint.h"

namespace ovex::hal {

// Large pages on Windows need a privilege ordinary users lack, and only for
// memory allocated as such; heap buffers stay as they are.
void advise_large_buffer(void*, std::size_t) {}

// The C runtime's heap hands large freed blocks back to the system itself.
void return_free_heap() {}

void keep_one_heap() {}

bool thread_storage_outlives_destructors() { return false; }

}  // namespace ovex::hal
