#include <windows.h>

#include <cstring>

#include "hal/exec_memory.h"

namespace ovex::hal {

void* exec_memory_write(const uint8_t* bytes, size_t size) {
    if (size == 0) return nullptr;
    void* p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
    if (p) {
        std::memcpy(p, bytes, size);
        FlushInstructionCache(GetCurrentProcess(), p, size);
        return p;
    }
    // Systems that refuse writable code pages: write, then seal.
    p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p) return nullptr;
    std::memcpy(p, bytes, size);
    DWORD old = 0;
    if (!VirtualProtect(p, size, PAGE_EXECUTE_READ, &old)) {
        VirtualFree(p, 0, MEM_RELEASE);
        return nullptr;
    }
    FlushInstructionCache(GetCurrentProcess(), p, size);
    return p;
}

void exec_memory_release(void* region, size_t) {
    if (region) VirtualFree(region, 0, MEM_RELEASE);
}

}  // namespace ovex::hal
