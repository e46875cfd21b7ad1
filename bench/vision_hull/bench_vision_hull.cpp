// visual_hull at res 160 from eight 640 x 480 views of a ray-cast 40 mm
// sphere, red above and blue below, on a ring of cameras.
// Usage: bench_vision_hull            our times
//        bench_vision_hull --peer MS  our times beside the peer's and the ratio
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "../common/best_time.h"
#include "core/vm/vm.h"
#include "learn/vision/camera.h"
#include "learn/vision/pose.h"
#include "learn/vision/visual_hull.h"
#include "ui/canvas/canvas.h"

using namespace ovex::userland::velth;

namespace {

using V3 = std::array<double, 3>;

// Right-handed: (1,0,0) x (0,1,0) gives (0,0,1). Swapping the arguments flips the sign, and with
// it the camera axes built below.
V3 cross(const V3& a, const V3& b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
// Divides by the length, so v must not be zero. The callers keep to this: the cameras stand 150
// from the origin and never look straight along z.
V3 unit(V3 v) {
    double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / l, v[1] / l, v[2] / l};
}

// The same ring as the peer's script (run.sh): keep the two in step.
Value sphere_view(int k, bool with_picture) {
    const int w = 640, h = 480;
    const double radius = 20, distance = 150, focal = 0.8 * 640, cx = w / 2.0, cy = h / 2.0;
    // Cameras stand 45 degrees apart, in turn 30 degrees above and below the equator. View 0 is at
    // about (129.9, 0, 75), view 1 at about (91.9, 91.9, -75).
    const double angle = 2 * std::numbers::pi * k / 8, elev = (k % 2 == 0 ? 30.0 : -30.0) * std::numbers::pi / 180;
    const V3 c = {distance * std::cos(elev) * std::cos(angle), distance * std::cos(elev) * std::sin(angle), distance * std::sin(elev)};
    const V3 fwd = unit({-c[0], -c[1], -c[2]});
    // Image axes with y pointing down. For view 0 right is (0, 1, 0) and down is (0.5, 0, -0.866).
    // down needs no unit() because fwd and right are perpendicular unit vectors.
    const V3 right = unit(cross(fwd, {0, 0, 1}));
    const V3 down = cross(fwd, right);
    Camera cam;
    cam.focal = focal, cam.cx = cx, cam.cy = cy;
    // The rows of rot are the camera's axes in world coordinates, so rot turns world directions
    // into camera ones.
    for (size_t i = 0; i < 3; ++i) cam.rot[i] = right[i], cam.rot[3 + i] = down[i], cam.rot[6 + i] = fwd[i];
    // t = -rot * c sends the camera's position to zero, and the sphere's centre to (0, 0, 150) in
    // each view.
    for (size_t r = 0; r < 3; ++r) cam.t[r] = -(cam.rot[3 * r] * c[0] + cam.rot[3 * r + 1] * c[1] + cam.rot[3 * r + 2] * c[2]);
    std::vector<uint8_t> mask(size_t(w) * h);
    std::vector<uint32_t> pic(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The ray goes through the pixel's centre, hence the 0.5, and the transpose of rot
            // then turns it back into world coordinates.
            V3 d = {(x + 0.5 - cx) / focal, (y + 0.5 - cy) / focal, 1};
            V3 wd = unit({cam.rot[0] * d[0] + cam.rot[3] * d[1] + cam.rot[6] * d[2],
                          cam.rot[1] * d[0] + cam.rot[4] * d[1] + cam.rot[7] * d[2],
                          cam.rot[2] * d[0] + cam.rot[5] * d[1] + cam.rot[8] * d[2]});
            // With wd of unit length, the hits lie at -b -/+ sqrt(disc) along the ray. A ray
            // through the sphere's centre has b = -150 and disc = 400, so it enters at 150 - 20 =
            // 130.
            double b = wd[0] * c[0] + wd[1] * c[1] + wd[2] * c[2];
            double disc = b * b - (c[0] * c[0] + c[1] * c[1] + c[2] * c[2] - radius * radius);
            size_t at = size_t(y) * w + size_t(x);
            // A miss: the mask keeps its 0 and the picture gets a grey background.
            if (disc < 0) {
                pic[at] = 0xFF808080u;
                continue;
            }
            // The smaller root is the side facing the camera; only its height is needed to choose
            // red or blue.
            double z = c[2] + (-b - std::sqrt(disc)) * wd[2];
            mask[at] = 255;
            pic[at] = z > 0 ? 0xFFFF0000u : 0xFF0000FFu;
        }
    auto m = new_map();
    m->set("camera", camera_value(cam, 0));
    m->set("w", make_int(w));
    m->set("h", make_int(h));
    m->set("mask", make_bytes(std::move(mask)));
    if (with_picture) m->set("image", make_canvas_value(w, h, std::move(pic)));
    return make_map_value(std::move(m));
}

// Reaches 30 from the origin on each axis, which leaves 10 of room around the sphere of radius 20.
Value box() {
    auto corner = [](double v) { return make_list({make_real(v), make_real(v), make_real(v)}); };
    auto m = new_map();
    m->set("min", corner(-30));
    m->set("max", corner(30));
    return make_map_value(std::move(m));
}

// Views, box and Vm are made before the clock starts. result keeps the last run's value, and a nil
// one tells the caller that the hull failed.
double time_hull(bool pictures, Value& result) {
    std::vector<Value> views;
    for (int k = 0; k < 8; ++k) views.push_back(sphere_view(k, pictures));
    std::vector<Value> args = {make_list(std::move(views)), box()};
    Vm vm;
    std::string err;
    double best = bench::best_seconds([&] { result = visual_hull_builtin(vm, args, err); }, 3.0, 10);
    if (result.is_nil()) std::fprintf(stderr, "visual_hull failed: %s\n", err.c_str());
    return best * 1000;
}

}  // namespace

int main(int argc, char** argv) {
    Value plain, coloured;
    double bare = time_hull(false, plain);
    double full = time_hull(true, coloured);
    // Both results are checked before the map is read. As a yardstick for the printed volume, the
    // sphere itself holds about 33,510 mm3.
    if (plain.is_nil() || coloured.is_nil()) return 1;
    const auto* m = coloured.map_obj();
    std::printf("visual_hull res 160, 8 views 640x480: %.1f ms with pictures, %.1f ms masks only "
                "(%lld vertices, %lld triangles, %.0f mm3)\n",
                full, bare, (long long)m->find("vertex_count")->as_int(), (long long)m->find("tris")->as_int(),
                m->find("volume_mm3")->as_real());
    if (argc == 3 && std::strcmp(argv[1], "--peer") == 0) {
        double peer = std::atof(argv[2]);
        std::printf("peer: %.1f ms   ratio ours/peer: %.2f with pictures, %.2f masks only\n", peer, full / peer, bare / peer);
    }
    return 0;
}
