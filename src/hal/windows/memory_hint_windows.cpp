#include "hal/memory_hint.h"

namespace ovex::hal {

// Large pages on Windows need a privilege ordinary users lack, and only for
// memory allocated as such; heap buffers stay as they are.
void advise_large_buffer(void*, std::size_t) {}

// The C runtime's heap hands large freed blocks back to the system itself.
void return_free_heap() {}

void keep_one_heap() {}

// The block pool that would discard pages is not used on Windows.
std::size_t page_bytes() { return 4096; }

bool discard_pages(void*, std::size_t) { return false; }

bool thread_storage_outlives_destructors() { return false; }

}  // namespace ovex::hal
