// Tire size reader: any text is read or refused without fault, and what it
// accepts is a finite positive width and diameter that a box can be packed
// with.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "learn/vision/tire_size.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TireSize t = parse_tire_size(text);
    if (!t.valid) {
        if (t.width_mm != 0 || t.diameter_mm != 0) std::abort();
        return 0;
    }
    if (!(std::isfinite(t.width_mm) && t.width_mm > 0 && std::isfinite(t.diameter_mm) && t.diameter_mm > 0))
        std::abort();
    const TireFit fit = fit_tires(2000, 1500, 1200, t.width_mm, t.diameter_mm);
    if (fit.count < 0) std::abort();
    return 0;
}
