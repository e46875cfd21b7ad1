#include "hal/memory_hint.h"

#include <pthread.h>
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

void* map_pages(std::size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void release_pages(void* start, std::size_t size) {
    if (start) (void)::munmap(start, size);
}

void release_unused_stack() {
#if defined(__GLIBC__)
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
    void* base = nullptr;
    std::size_t size = 0;
    const bool known = ::pthread_attr_getstack(&attr, &base, &size) == 0;
    (void)::pthread_attr_destroy(&attr);
    if (!known) return;
    const std::uintptr_t page = page_bytes();
    const std::uintptr_t low = (reinterpret_cast<std::uintptr_t>(base) + page - 1) & ~(page - 1);
    // A margin below this frame for the call into the system and a signal
    // handler that may run meanwhile.
    const std::uintptr_t here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (here < low + 32 * 1024) return;
    const std::uintptr_t high = (here - 32 * 1024) & ~(page - 1);
    if (high > low) (void)::madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
#endif
}

bool thread_storage_outlives_destructors() { return true; }

}  // namespace ovex::hal
