// The pinhole camera the geometry builtins share: its script form, boxes
// and rotation vectors. World to camera is Xc = R X + t; the camera looks
// along +z with x right and y down, as picture coordinates run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

struct Camera {
    double focal = 1;
    double cx = 0;
    double cy = 0;
    std::array<double, 9> rot{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<double, 3> t{0, 0, 0};
};

using Box = std::array<double, 6>;  // min x, y, z, then max x, y, z

bool map_number_field(const MapObj* map, const std::string& key, double& out);
bool map_numbers_field(const MapObj* map, const std::string& key, double* out, size_t n);
bool camera_arg(const Value& v, Camera& cam, std::string& err, const char* name);
bool box_arg(const Value& v, Box& box, std::string& err, const char* name);
void rotation_from_vector(const double r[3], double out[9]);

// The camera centre in world coordinates, -R^T t.
std::array<double, 3> camera_centre(const Camera& cam);
// The world direction of the ray through picture position (u, v), not normalised.
std::array<double, 3> camera_ray_direction(const Camera& cam, double u, double v);
// Picture position of a world point; false when it is not in front.
bool camera_project_point(const Camera& cam, const double X[3], double& u, double& v);
// 255 where the ray through a pixel centre misses the box, 0 where it meets it.
std::vector<uint8_t> box_mask(const Camera& cam, int32_t width, int32_t height, const Box& box);

}  // namespace ovex::userland::velth
