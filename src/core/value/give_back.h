// Giving unused object memory back to the system.
#pragma once

#include <cstddef>

namespace ovex::userland::velth {

// Hands back to the system the object memory no program holds any more (as
// far as this thread and the shared free stacks know it); returns the bytes
// of whole slabs freed. For servers whose programs come and go.
std::size_t give_back_free_memory();

// Whether small objects come from the block pool here (not under the
// address sanitizer, nor where thread storage ends before its destructors).
bool object_blocks_pooled();

// A thread that goes idle between pieces of work (a server's connection
// worker) hands its free blocks to the shared stack, so they neither wait
// with it nor keep their slabs from being given back.
void hand_back_thread_blocks();

}  // namespace ovex::userland::velth
