// Hints to the system's memory manager about buffers the caller is about
// to fill; they change speed only, never what the memory holds.
#pragma once

#include <cstddef>

namespace ovex::hal {

// The buffer will be written from start to end soon and is large: back it
// with large pages where the system does that on request, so filling it
// takes few page faults. Does nothing where there is no such request.
void advise_large_buffer(void* data, std::size_t size);

// Hands the heap's free pages back to the system, so that large blocks the
// heap keeps for reuse no longer count towards the process's memory. Costs
// a walk over the heap's free blocks: for rare moments (a very large array
// about to grow), never per allocation. Does nothing where the heap hands
// large blocks back by itself.
void return_free_heap();

// For a process that serves programs which come and go: every thread
// allocates from one heap, so the pages the ended programs freed can all be
// handed back by return_free_heap (a thread's own heap keeps its top part).
// Call before starting the threads; does nothing where the heap is one.
void keep_one_heap();

// The system's page size in bytes.
std::size_t page_bytes();

// The whole pages in [start, start + size) (both page-aligned) go back to
// the system while the addresses stay reserved; they read as zeros when next
// touched. False where that cannot be done, the memory then left as it was.
bool discard_pages(void* start, std::size_t size);

// Readable and writable pages of their own, outside the C heap: given back
// whole by release_pages, so memory that comes and goes in large pieces
// leaves no holes in the heap. `size` is a multiple of page_bytes(); null
// when the system gives none.
void* map_pages(std::size_t size);
void release_pages(void* start, std::size_t size);

// The calling thread's stack pages below its current frame go back to the
// system; they read as zeros when the thread next reaches that deep. For a
// thread about to wait long after deep work (a server's parked worker).
// Does nothing where the stack's bounds cannot be had.
void release_unused_stack();

// Whether a thread's thread-local storage is still readable while its
// thread-local destructors run, so a per-thread pool of blocks can hand its
// lists back from one of them. Where the storage is released first (the
// Windows build's emulated thread storage), such pools must not be used.
bool thread_storage_outlives_destructors();

}  // namespace ovex::hal
