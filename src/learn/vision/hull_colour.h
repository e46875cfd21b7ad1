// Vertex colours for a hull mesh from the views' pictures: each view that
// carries one colours the vertices it sees (a small depth buffer decides
// what is hidden), weighted towards views that face the surface; vertices
// no picture saw take their coloured neighbours' average, step by step.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "learn/vision/hull_carve.h"
#include "learn/vision/hull_surface.h"

namespace ovex::userland::velth {

// One (red, green, blue) per vertex, each 0..1; returns how many vertices
// took colour from a picture. The rest are spread into, or mid-grey.
uint64_t colour_hull_vertices(const std::vector<HullView>& views, const HullMesh& mesh, double cell,
                              std::vector<std::array<double, 3>>& colours);

}  // namespace ovex::userland::velth
