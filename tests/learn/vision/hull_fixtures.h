// Cameras, views and mesh readers shared by the hull and mesh tests.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/value/value.h"
#include "learn/vision/camera.h"
#include "learn/vision/hull_carve.h"
#include "learn/vision/pose.h"
#include "ui/canvas/canvas.h"

namespace hull_test {

using namespace ovex::userland::velth;
using Vec3 = std::array<double, 3>;

inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline Vec3 unit(Vec3 v) {
    double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / l, v[1] / l, v[2] / l};
}

// A camera at `from` looking at `at`, x to the right and y down in its
// picture; `up` must not be parallel to the line of sight.
inline Camera look_at(Vec3 from, Vec3 at, double focal, double cx, double cy, Vec3 up = {0, 0, 1}) {
    Vec3 fwd = unit({at[0] - from[0], at[1] - from[1], at[2] - from[2]});
    Vec3 right = unit(cross(fwd, up));
    Vec3 down = cross(fwd, right);
    Camera c;
    c.focal = focal, c.cx = cx, c.cy = cy;
    for (size_t i = 0; i < 3; ++i) c.rot[i] = right[i], c.rot[3 + i] = down[i], c.rot[6 + i] = fwd[i];
    for (size_t r = 0; r < 3; ++r)
        c.t[r] = -(c.rot[3 * r] * from[0] + c.rot[3 * r + 1] * from[1] + c.rot[3 * r + 2] * from[2]);
    return c;
}

inline HullView hull_view(const Camera& c, int32_t w, int32_t h, const std::vector<uint8_t>& mask) {
    HullView v;
    v.camera = c, v.mask_w = w, v.mask_h = h, v.mask = mask.data();
    return v;
}

// A view map as scripts write it; no "image" key when `image` is null.
inline Value view_value(const Camera& c, int32_t w, int32_t h, std::vector<uint8_t> mask,
                        const std::vector<uint32_t>* image = nullptr) {
    auto m = new_map();
    m->set("camera", camera_value(c, 0));
    m->set("w", make_int(w));
    m->set("h", make_int(h));
    m->set("mask", make_bytes(std::move(mask)));
    if (image) m->set("image", make_canvas_value(w, h, *image));
    return make_map_value(std::move(m));
}

inline Value box_value(Vec3 lo, Vec3 hi) {
    auto m = new_map();
    m->set("min", make_list({make_real(lo[0]), make_real(lo[1]), make_real(lo[2])}));
    m->set("max", make_list({make_real(hi[0]), make_real(hi[1]), make_real(hi[2])}));
    return make_map_value(std::move(m));
}

inline const Value& field(const Value& map, const char* key) {
    static const Value nil;
    const Value* v = map.map_obj() ? map.map_obj()->find(key) : nullptr;
    return v ? *v : nil;
}
inline const std::vector<uint8_t>& bytes_of(const Value& v) { return v.bytes_obj()->data; }

inline std::vector<float> floats(const Value& v) {
    const auto& b = bytes_of(v);
    std::vector<float> out(b.size() / 4);
    std::memcpy(out.data(), b.data(), out.size() * 4);  // the test machines are little-endian
    return out;
}
inline std::vector<uint32_t> u32s(const Value& v) {
    const auto& b = bytes_of(v);
    std::vector<uint32_t> out(b.size() / 4);
    std::memcpy(out.data(), b.data(), out.size() * 4);
    return out;
}

}  // namespace hull_test
