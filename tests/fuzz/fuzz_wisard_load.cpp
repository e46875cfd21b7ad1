// WiSARD bytes of any shape: a failed load names one of its messages; a
// loaded model scores an input, learns it and saves.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "learn/sketch/wisard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex::userland::velth;
    std::string why;
    auto m = wisard_from_bytes(data, size, why);
    if (!m) {
        if (why != "cut short" && why != "not the bytes of wisard_save") std::abort();
        return 0;
    }
    std::vector<uint8_t> x(size_t(m->features));
    for (size_t i = 0; i < x.size(); ++i) x[i] = data[i % size] & 1;
    auto scores = wisard_class_scores(*m, x);
    if (scores.size() != size_t(m->classes)) std::abort();
    for (int64_t s : scores)
        if (s < 0 || size_t(s) > m->rams_per_class()) std::abort();
    wisard_learn(*m, x, 0);
    auto again = wisard_save_bytes(*m);
    auto back = wisard_from_bytes(again.data(), again.size(), why);
    if (!back) std::abort();
    return 0;
}
