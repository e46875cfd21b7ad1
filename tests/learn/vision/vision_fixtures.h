// Helpers shared by the vision tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "learn/vision/vision_args.h"

namespace vision_test {

// A script list of [x, y] points, written to full precision.
inline std::string script_points(const std::vector<ovex::userland::velth::Point2>& pts) {
    std::ostringstream s;
    s.precision(17);
    s << "[";
    for (size_t i = 0; i < pts.size(); ++i) s << (i ? ", " : "") << "[" << pts[i].x << ", " << pts[i].y << "]";
    return s.str() + "]";
}

}  // namespace vision_test
