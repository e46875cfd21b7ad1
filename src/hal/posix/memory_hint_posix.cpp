#include "hal/memory_hint.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ on glibc systems
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ovex::hal {

void advise_large_buffer(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t aligned = (start + page - 1) & ~(page - 1);
    if (aligned - start >= size) return;
    // Advice only: a refusal leaves ordinary pages, which work as well.
    (void)::madvise(reinterpret_cast<void*>(aligned), size - (aligned - start), MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

void return_free_heap() {
#if defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}

void keep_one_heap() {
#if defined(__GLIBC__)
    (void)::mallopt(M_ARENA_MAX, 1);
#endif
}

std::size_t page_bytes() {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

bool discard_pages(void* start, std::size_t size) { return ::madvise(start, size, MADV_DONTNEED) == 0; }

bool thread_storage_outlives_destructors() { return true; }

}  // namespace ovex::hal
