#include "r3d/planes.h"

namespace ovex::userland::velth {

// The C++17 aligned form exists on every build (the C library's aligned
// allocation does not).
void* plane_alloc(size_t bytes) {
    return ::operator new(bytes, std::align_val_t(plane_block));
}

void plane_free(void* p) noexcept {
    if (p) ::operator delete(p, std::align_val_t(plane_block));
}

}  // namespace ovex::userland::velth
