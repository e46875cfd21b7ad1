// Tire sizes as printed on a sidewall (metric, inch-width and flotation
// sizes) and how many such tires fit in a box.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

struct TireSize {
    double width_mm = 0;
    double diameter_mm = 0;
    bool valid = false;
};

TireSize parse_tire_size(const std::string& text);

struct TireFit {
    int32_t count = 0;
    const char* mode = "none";  // "none", "flat", "across" or "deep"
};

// The box is a x b across and c high; counts saturate at 2^31 - 1.
TireFit fit_tires(double a, double b, double c, double width, double diameter);

Value tire_size_builtin(Vm& vm, std::vector<Value>& args, std::string& err);
Value tire_fit_builtin(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
