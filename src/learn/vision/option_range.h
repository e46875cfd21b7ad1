// A numeric option clamped into its range. A NaN has no place in any range
// and would reach an integer conversion undefined, so it takes the default.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

#include "learn/vision/vision_args.h"

namespace ovex::userland::velth {

inline double option_in_range(const MapObj* opts, const std::string& key, double def, double lo, double hi) {
    const double v = opt_number(opts, key, def);
    return std::isnan(v) ? def : std::clamp(v, lo, hi);
}

}  // namespace ovex::userland::velth
