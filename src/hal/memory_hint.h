// Hints to the system's memory manager about buffers the caller is about
// to fill; they change speed only, never what the memory holds.
#pragma once

#include <cstddef>

namespace ovex::hal {

// The buffer will be written from start to end soon and is large: back it
// with large pages where the system does that on request, so filling it
// takes few page faults. Does nothing where there is no such request.
void advise_large_buffer(void* data, std::size_t size);

}  // namespace ovex::hal
