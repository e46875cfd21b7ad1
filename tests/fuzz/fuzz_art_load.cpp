// ART bytes of any shape: a failed load names one of its messages; a
// loaded model matches an input and saves to the bytes it read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "learn/sketch/art.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex::userland::velth;
    std::string why;
    auto m = art_from_bytes(data, size, why);
    if (!m) {
        if (why != "cut short" && why != "not the bytes of art_save") std::abort();
        return 0;
    }
    if (m->dims <= 4096) art_find_category(*m, std::vector<double>(size_t(2 * m->dims), 0.5));
    auto bytes = art_save_bytes(*m);
    if (bytes.size() > size || std::memcmp(bytes.data(), data, bytes.size()) != 0) std::abort();
    return 0;
}
