#include "hal/memory_hint.h"

#include <windows.h>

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

void* map_pages(std::size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void release_pages(void* start, std::size_t) {
    if (start) (void)VirtualFree(start, 0, MEM_RELEASE);
}

// A thread's stack pages stay committed; the serving threads that would
// hand them back run on the pooled build only.
void release_unused_stack() {}

bool thread_storage_outlives_destructors() { return false; }

}  // namespace ovex::hal
