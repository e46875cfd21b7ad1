// Vanishing points of a picture's straight segments by length-weighted
// random consensus, the vertical one among them, the focal length from
// orthogonal pairs, and the camera's rotation refined against the scene's
// axes.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

struct VanishingPoint {
    std::array<double, 3> at{};  // homogeneous, in pixels
    double support = 0;
    std::vector<std::size_t> lines;  // indices into the segments kept (those at least a pixel long)
};

struct VanishingResult {
    std::vector<VanishingPoint> points;  // at most three
    int vertical = -1, horizontal = -1;  // indices into points, -1 for none
    // Without a rotation, the focal length from the first orthogonal pair (0
    // for none); with one, the focal length it was refined with.
    double focal = 0;
    bool has_rotation = false;
    const char* focal_from = "";  // "given", "lines" or "default", with a rotation
    std::array<double, 9> rotation{};
};

// Segments as x0, y0, x1, y1 in a width x height picture; given is a known
// focal length (0 for none), default_focal the one to fall back on.
VanishingResult find_vanishing_points(const std::vector<std::array<double, 4>>& lines, double width, double height,
                                      double given, double default_focal);

Value vanishing_points_builtin(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
