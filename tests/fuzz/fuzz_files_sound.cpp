// Sound packets from the machine, decoded on the viewer as they come.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vistarune/sound/adpcm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto samples = ovex::vistarune::adpcm_decode(data, size);
    size_t want = size >= 3 && size <= 8192 ? 2 * (size - 3) : 0;
    if (samples.size() != want) std::abort();
    return 0;
}
