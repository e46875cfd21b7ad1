/*
 * Reads cameras and boxes from argument maps and does the pinhole geometry on them. A world point
 * X goes to camera space as R X + t, with R row-major, and a point in view has positive camera z.
 * Centre, ray and projection all rest on that convention, so they must change together. box_mask
 * combines the first two to test each pixel's ray against a box.
 */
#include "learn/vision/camera.h"

#include <algorithm>
#include <cmath>

#include "learn/vision/vision_args.h"

namespace ovex::userland::velth {

bool map_number_field(const MapObj* map, const std::string& key, double& out) {
    const Value* v = map ? map->find(key) : nullptr;
    if (!v || !v->is_number()) return false;
    out = number_value(*v);
    return true;
}

// Every item is checked before the first write, so a failure leaves out untouched; out must hold n
// values.
bool map_numbers_field(const MapObj* map, const std::string& key, double* out, size_t n) {
    const Value* v = map ? map->find(key) : nullptr;
    const ListObj* list = v ? v->list_obj() : nullptr;
    if (!list || list->items.size() != n) return false;
    for (const Value& item : list->items)
        if (!item.is_number()) return false;
    for (size_t i = 0; i < n; ++i) out[i] = number_value(list->items[i]);
    return true;
}

bool camera_arg(const Value& v, Camera& cam, std::string& err, const char* name) {
    const MapObj* m = v.map_obj();
    // Filled locally, so cam keeps its old value when a field is missing or malformed.
    Camera c;
    if (!map_number_field(m, "focal", c.focal) || !map_number_field(m, "cx", c.cx) ||
        !map_number_field(m, "cy", c.cy) || !map_numbers_field(m, "rot", c.rot.data(), 9) ||
        !map_numbers_field(m, "t", c.t.data(), 3)) {
        err = std::string(name) + "() wants a camera: {focal, cx, cy, rot (9 numbers), t (3)} as camera_pose gives";
        return false;
    }
    cam = c;
    return true;
}

bool box_arg(const Value& v, Box& box, std::string& err, const char* name) {
    const MapObj* m = v.map_obj();
    const Value* lo = m ? m->find("min") : nullptr;
    const Value* hi = m ? m->find("max") : nullptr;
    const ListObj* l = lo ? lo->list_obj() : nullptr;
    const ListObj* h = hi ? hi->list_obj() : nullptr;
    if (!l || !h || l->items.size() != 3 || h->items.size() != 3) {
        err = std::string(name) + "() wants a box: {min: [x, y, z], max: [x, y, z]}";
        return false;
    }
    auto num = [](const Value& x) { return x.is_number() ? number_value(x) : 0.0; };
    Box b;
    // Minimums go to slots 0 to 2 and maximums to 3 to 5, the layout box_mask indexes; an item
    // that is not a number counts as 0.
    for (size_t i = 0; i < 3; ++i) b[i] = num(l->items[i]), b[i + 3] = num(h->items[i]);
    for (size_t i = 0; i < 3; ++i)
        if (!(b[i + 3] > b[i])) {
            err = std::string(name) + "(): the box's max must be past its min on every axis";
            return false;
        }
    box = b;
    return true;
}

// Rodrigues' formula: the vector's length is the angle in radians and its direction the axis. (0,
// 0, pi/2) gives the rows (0, -1, 0), (1, 0, 0), (0, 0, 1), turning x onto y.
void rotation_from_vector(const double r[3], double out[9]) {
    double a = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    // Too short a vector has no usable axis to divide out, so it means no rotation.
    if (a < 1e-12) {
        const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::copy(id, id + 9, out);
        return;
    }
    double k[3] = {r[0] / a, r[1] / a, r[2] / a};
    double c = std::cos(a), s = std::sin(a), v = 1 - c;
    const double cross[9] = {0, -k[2], k[1], k[2], 0, -k[0], -k[1], k[0], 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i * 3 + j] = (i == j ? c : 0.0) + v * k[i] * k[j] + s * cross[i * 3 + j];
}

// Solves R X + t = 0 as -(R transposed) t, which holds only while R is a pure rotation.
std::array<double, 3> camera_centre(const Camera& cam) {
    const auto& R = cam.rot;
    const auto& t = cam.t;
    return {-(R[0] * t[0] + R[3] * t[1] + R[6] * t[2]), -(R[1] * t[0] + R[4] * t[1] + R[7] * t[2]),
            -(R[2] * t[0] + R[5] * t[1] + R[8] * t[2])};
}

// The direction has camera z 1 and is not normalised, so a ray parameter measures depth along the
// optical axis, not distance.
std::array<double, 3> camera_ray_direction(const Camera& cam, double u, double v) {
    const auto& R = cam.rot;
    double x = (u - cam.cx) / cam.focal, y = (v - cam.cy) / cam.focal;
    return {R[0] * x + R[3] * y + R[6], R[1] * x + R[4] * y + R[7], R[2] * x + R[5] * y + R[8]};
}

bool camera_project_point(const Camera& cam, const double X[3], double& u, double& v) {
    const auto& R = cam.rot;
    double xc = R[0] * X[0] + R[1] * X[1] + R[2] * X[2] + cam.t[0];
    double yc = R[3] * X[0] + R[4] * X[1] + R[5] * X[2] + cam.t[1];
    double zc = R[6] * X[0] + R[7] * X[1] + R[8] * X[2] + cam.t[2];
    // Points behind the camera or almost in its plane are refused, leaving u and v unset. Picture
    // bounds are not tested here; with focal 800, cx 320, xc 0.5 and zc 2, u is 520.
    if (!(zc > 1e-9)) return false;
    u = cam.focal * xc / zc + cam.cx;
    v = cam.focal * yc / zc + cam.cy;
    return true;
}

// Gives 255 where a pixel's ray misses the box and 0 where it hits. Each axis narrows the interval
// [tnear, tfar] inside the box: [2, 5] followed by [6, 8] leaves 6 > 5, a miss.
std::vector<uint8_t> box_mask(const Camera& cam, int32_t width, int32_t height, const Box& box) {
    std::vector<uint8_t> mask(size_t(width) * size_t(height), 0);
    const auto C = camera_centre(cam);
    for (int32_t i = 0; i < height; ++i)
        for (int32_t j = 0; j < width; ++j) {
            const auto d = camera_ray_direction(cam, j + 0.5, i + 0.5);
            // Starting at 0 drops whatever lies behind the camera.
            double tnear = 0, tfar = 1e30;
            for (int a = 0; a < 3 && tnear <= tfar; ++a) {
                if (std::fabs(d[size_t(a)]) < 1e-15) {
                    // A ray parallel to this pair of faces hits only if the centre lies between
                    // them; 2e30 exceeds any tfar, forcing a miss.
                    if (C[size_t(a)] < box[size_t(a)] || C[size_t(a)] > box[size_t(a) + 3]) tnear = 2e30;
                    continue;
                }
                double t1 = (box[size_t(a)] - C[size_t(a)]) / d[size_t(a)];
                double t2 = (box[size_t(a) + 3] - C[size_t(a)]) / d[size_t(a)];
                if (t1 > t2) std::swap(t1, t2);
                tnear = std::max(tnear, t1);
                tfar = std::min(tfar, t2);
            }
            if (tnear > tfar) mask[size_t(i) * size_t(width) + size_t(j)] = 255;
        }
    return mask;
}

}  // namespace ovex::userland::velth
