#include <sys/mman.h>

#include <cstring>

#include "hal/exec_memory.h"

namespace ovex::hal {

void* exec_memory_write(const uint8_t* bytes, size_t size) {
    if (size == 0) return nullptr;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (p != MAP_FAILED) {
        std::memcpy(p, bytes, size);
        __builtin___clear_cache(static_cast<char*>(p), static_cast<char*>(p) + size);
        return p;
    }
    // Hardened systems refuse writable code pages: write, then seal.
    p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    std::memcpy(p, bytes, size);
    if (mprotect(p, size, PROT_READ | PROT_EXEC) != 0) {
        munmap(p, size);
        return nullptr;
    }
    __builtin___clear_cache(static_cast<char*>(p), static_cast<char*>(p) + size);
    return p;
}

void exec_memory_release(void* region, size_t size) {
    if (region) munmap(region, size);
}

}  // namespace ovex::hal
