// Tsetlin bytes of any shape: a failed load names one of its messages; a
// loaded model scores, trains one step and saves to the bytes it read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "learn/sketch/tsetlin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex::userland::velth;
    std::string why;
    auto m = tm_from_bytes(data, size, why);
    if (!m) {
        if (why != "cut short" && why != "not the bytes of tm_save") std::abort();
        return 0;
    }
    auto bytes = tm_save_bytes(*m);
    if (bytes.size() > size || std::memcmp(bytes.data(), data, bytes.size()) != 0) std::abort();
    std::vector<uint8_t> x(size_t(m->features));
    for (size_t i = 0; i < x.size(); ++i) x[i] = data[i % size] & 1;
    for (int64_t v : tm_class_scores(*m, x))
        if (v > m->threshold || v < -m->threshold) std::abort();
    tm_train(*m, {x}, {int64_t(data[size - 1]) % m->classes}, 1);
    return 0;
}
