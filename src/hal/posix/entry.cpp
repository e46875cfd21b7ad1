#include "hal/entry.h"

#include <cstdlib>  // defines __GLIBC__ on glibc systems
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ovex::hal {

int run_main(MainFn fn, int argc, char** argv) {
#if defined(__GLIBC__)
    // Script lists and strings grow by doubling. Served from fresh mappings,
    // every growth of a large one faults in each page again and unmaps the
    // old block; kept in the heap, freed blocks are reused.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
    return fn(argc, argv);
}

}  // namespace ovex::hal
