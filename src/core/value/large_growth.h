// Growth of very large arrays (a list's elements, a map's entries).
#pragma once

#include <cstddef>

#include "hal/memory_hint.h"

namespace ovex::userland::velth {

// From this many bytes on an array about to grow hands the heap's free
// pages back to the system before and after its new block is made. The
// heap keeps freed blocks for reuse, so an array doubled up to hundreds of
// megabytes would otherwise hold every size it passed through, about as
// much again as its own block; smaller arrays, the common case, reuse them.
inline constexpr size_t kLargeGrowthBytes = size_t{16} << 20;

// Grows `items` (a std::vector) to twice its capacity when it is full and
// that large; otherwise leaves it for its own growth.
template <class Vector>
inline void grow_if_large(Vector& items) {
    if (items.size() != items.capacity() || items.capacity() * sizeof(items[0]) < kLargeGrowthBytes) [[likely]]
        return;
    hal::return_free_heap();
    items.reserve(2 * items.capacity());
    hal::return_free_heap();
}

}  // namespace ovex::userland::velth
