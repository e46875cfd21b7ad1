// PPM bytes of any shape: a load either fails with one of its two
// messages or gives a model that blends, prunes and saves to bytes that
// load to the same size.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "learn/sketch/ppm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex::userland::velth;
    std::string why;
    auto m = ppm_from_bytes(data, size, why);
    if (!m) {
        if (why != "cut short" && why != "not the bytes of ppm_save") std::abort();
        return 0;
    }
    // A stored order may be anything; the blend must still stay in bounds.
    std::vector<uint32_t> history(data, data + std::min<size_t>(size, 20));
    ppm_blend(*m, history);
    auto bytes = ppm_save_bytes(*m);
    auto again = ppm_from_bytes(bytes.data(), bytes.size(), why);
    if (!again || again->size() != m->size()) std::abort();
    ppm_count(*m, std::vector<int32_t>(history.begin(), history.end()));
    ppm_prune(*m, 0, 2);
    return 0;
}
