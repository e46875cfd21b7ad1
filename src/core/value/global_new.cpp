// The process's global allocation functions. A shared-library build links
// this file into each program rather than into the library, so that every
// module of the process uses one definition (a library's own copy would be
// overridden for some callers and not others).
#include <new>

#include "core/vm/vm.h"

// Every allocation of the process is counted on the thread that makes it.
void* operator new(size_t n) { return ovex::userland::velth::counted_alloc(n); }
void* operator new[](size_t n) { return ovex::userland::velth::counted_alloc(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return ovex::userland::velth::counted_alloc(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    try {
        return ovex::userland::velth::counted_alloc(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { ovex::userland::velth::counted_free(p); }
void operator delete[](void* p) noexcept { ovex::userland::velth::counted_free(p); }
void operator delete(void* p, size_t) noexcept { ovex::userland::velth::counted_free(p); }
void operator delete[](void* p, size_t) noexcept { ovex::userland::velth::counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ovex::userland::velth::counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ovex::userland::velth::counted_free(p); }
