// The pinhole camera: projection, rays, the box mask and the camera
// builtins' messages; projection against OpenCV.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "learn/vision/camera.h"
#include "support/oracle.h"
#include "support/script.h"
#include "run_process.h"

using namespace ovex::userland::velth;

namespace {

// Leaves the rotation at its default, which the tests rely on being the identity. A world point's
// depth is then its z plus tz, and the camera stands at (0, 0, -tz).
Camera looking_down_z(double tz) {
    Camera c;
    c.focal = 500, c.cx = 320, c.cy = 240;
    c.t = {0, 0, tz};
    return c;
}

// The script form of looking_down_z(5). It is put in front of each script, and its closing newline
// keeps the next statement on a line of its own.
const char* kCam = "let cam = {focal: 500, cx: 320, cy: 240, rot: [1, 0, 0, 0, 1, 0, 0, 0, 1], t: [0, 0, 5]}\n";

}  // namespace

TEST(Camera, ProjectRayAndRotation) {
    Camera c = looking_down_z(5);
    const double origin[3] = {0, 0, 0};
    double u = 0, v = 0;
    // The origin is 5 deep and on the axis, so u = 500 * 0 / 5 + 320. Nothing is rounded, and
    // exact comparison holds.
    ASSERT_TRUE(camera_project_point(c, origin, u, v));
    EXPECT_EQ(u, 320);
    EXPECT_EQ(v, 240);
    // With tz = 0 the depth is the point's own z, free of rounding from an added offset. A depth
    // of exactly 1e-9 is refused and 2e-9 is accepted.
    Camera at_origin = looking_down_z(0);
    const double at_eps[3] = {0, 0, 1e-9}, past[3] = {1, 1, 2e-9};
    EXPECT_FALSE(camera_project_point(at_origin, at_eps, u, v));
    EXPECT_TRUE(camera_project_point(at_origin, past, u, v));
    auto from = camera_centre(c);
    EXPECT_EQ(from, (std::array<double, 3>{0, 0, -5}));

    const double quarter[3] = {0, 0, std::numbers::pi / 2};
    double R[9];
    rotation_from_vector(quarter, R);
    // R is stored row by row, so entries 0, 3 and 6 are the first column, the image of (1, 0, 0).
    // The cosine of a rounded pi / 2 is not quite 0, hence the tolerance.
    EXPECT_NEAR(R[0], 0, 1e-15);  // (1, 0, 0) becomes (0, 1, 0)
    EXPECT_NEAR(R[3], 1, 1e-15);
    EXPECT_NEAR(R[6], 0, 1e-15);
    // The angle is the vector's length, and a turn this small must give exact identity entries,
    // not noise from working out an axis.
    const double tiny[3] = {1e-13, 0, 0};
    rotation_from_vector(tiny, R);
    EXPECT_EQ(R[0], 1);
    EXPECT_EQ(R[1], 0);
}

TEST(Camera, BoxMaskSilhouetteAndMisses) {
    Camera c = looking_down_z(5);
    c.focal = 10, c.cx = 5, c.cy = 5;
    // A unit cube at the origin seen from 5 away along z: its front face at
    // depth 4.5 spans 10 * 0.5 / 4.5 = 1.1 pixels either side of the centre.
    auto m = box_mask(c, 10, 10, {-0.5, -0.5, -0.5, 0.5, 0.5, 0.5});
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) {
            // Pixels are judged at their centres. Those at 4.5 and 5.5 are 0.5 from the middle and
            // inside; 3.5 and 6.5 are 1.5 away and outside. The result is a 2 x 2 block of 0, the
            // box, in a field of 255.
            bool inside = std::fabs(j + 0.5 - 5) < 1.1 && std::fabs(i + 0.5 - 5) < 1.1;
            EXPECT_EQ(m[size_t(i * 10 + j)], inside ? 0 : 255) << i << "," << j;
        }
    // The camera stands at (0, 0, -5). Within a box reaching 1000 each way every ray hits, so all
    // 12 bytes are 0; a box from z = -20 to -10 is behind it, and no ray may hit backwards.
    EXPECT_EQ(box_mask(c, 4, 3, {-1e3, -1e3, -1e3, 1e3, 1e3, 1e3}), std::vector<uint8_t>(12, 0));  // camera inside
    EXPECT_EQ(box_mask(c, 4, 3, {-1, -1, -20, 1, 1, -10}), std::vector<uint8_t>(12, 255));  // behind
}

TEST(CameraBuiltins, MessagesAndResults) {
    struct Row {
        const char* call;
        const char* message;
    };
    const Row rows[] = {
        {"camera_project(5, [])", "camera_project() wants a camera: {focal, cx, cy, rot (9 numbers), t (3)} as camera_pose gives"},
        {"camera_ray({focal: 1, cx: 0, cy: 0, rot: [1, 0, 0, 0, 1, 0, 0, 0, 1]}, [0, 0])",
         "camera_ray() wants a camera: {focal, cx, cy, rot (9 numbers), t (3)} as camera_pose gives"},
        {"camera_box_mask({focal: 1, cx: 0, cy: 0, rot: [1, 0, 0, 0, 1, 0, 0, 0], t: [0, 0, 0]}, 2, 2, box)",
         "camera_box_mask() wants a camera: {focal, cx, cy, rot (9 numbers), t (3)} as camera_pose gives"},
        {"camera_project(cam, 3)", "camera_project() wants a list of [x, y, z] points"},
        {"camera_project(cam, [[1, 2]])", "camera_project() wants each point as [x, y, z]"},
        {"camera_ray(cam, [1, 2, 3])", "camera_ray() wants a picture point [x, y]"},
        {"camera_box_mask(cam, \"2\", 2, box)", "camera_box_mask() wants a number, got a string"},
        {"camera_box_mask(cam, 16385, 2, box)", "camera_box_mask(): the size is 1..16384 each way"},
        {"camera_box_mask(cam, 2, 0, box)", "camera_box_mask(): the size is 1..16384 each way"},
        {"camera_box_mask(cam, 2, 2, {min: [0, 0], max: [1, 1, 1]})",
         "camera_box_mask() wants a box: {min: [x, y, z], max: [x, y, z]}"},
        {"camera_box_mask(cam, 2, 2, [1])", "camera_box_mask() wants a box: {min: [x, y, z], max: [x, y, z]}"},
        {"camera_box_mask(cam, 2, 2, {min: [0, 0, 1], max: [1, 1, 1]})",
         "camera_box_mask(): the box's max must be past its min on every axis"},
    };
    // Each row gets a fresh VM, so nothing a failed script leaves behind reaches the next one. The
    // rows can use the names cam and box, which are defined ahead of the call.
    for (const auto& r : rows) {
        velth_test::ScriptVm vm;
        auto run = vm.run(std::string(kCam) + "let box = {min: [0, 0, 0], max: [1, 1, 1]}\n" + r.call + "\n");
        EXPECT_FALSE(run.ok) << r.call;
        // Looks for the message inside the error, which leaves room for other text around it.
        EXPECT_NE(run.error.find(r.message), std::string::npos) << r.call << "\n  got: " << run.error;
    }

    velth_test::ScriptVm vm;
    // The first point has a fourth number, which is ignored. The second has depth -5 + 5 = 0 and
    // cannot be projected: it gives nil in its own place, so results still line up with the
    // points.
    auto p = vm.run(std::string(kCam) + "camera_project(cam, [[0, 0, 0, 9], [0, 0, -5]])", "<t>", true);
    ASSERT_TRUE(p.ok) << p.error;
    const ListObj* l = p.value.list_obj();
    ASSERT_TRUE(l && l->items.size() == 2);
    EXPECT_EQ(l->items[1].tag, ValueTag::Nil);
    const ListObj* uv = l->items[0].list_obj();
    ASSERT_TRUE(uv && uv->items.size() == 2);
    EXPECT_EQ(uv->items[0].payload.r, 320.0);
    EXPECT_EQ(uv->items[1].payload.r, 240.0);

    auto ray = vm.run(std::string(kCam) + "camera_ray(cam, [320, 240])", "<t>", true);
    ASSERT_TRUE(ray.ok) << ray.error;
    const MapObj* m = ray.value.map_obj();
    ASSERT_TRUE(m && m->entries.size() == 2);
    // The order of the keys is checked too, from before dir, as the entries are read by position.
    EXPECT_EQ(m->entries[0].key, "from");
    EXPECT_EQ(m->entries[1].key, "dir");
    const ListObj* dir = m->entries[1].value.list_obj();
    ASSERT_TRUE(dir && dir->items.size() == 3);
    // The picture point is the principal point, so with no rotation the ray runs straight along z.
    EXPECT_EQ(dir->items[2].payload.r, 1.0);

    // A "min" item that is not a number reads as 0.
    auto mask = vm.run(std::string(kCam) + "len(camera_box_mask(cam, 3, 2, {min: [\"a\", 0, 0], max: [1, 1, 1]}))", "<t>", true);
    ASSERT_TRUE(mask.ok) << mask.error;
    // One byte a pixel, 3 x 2. With "a" read as 0 the box runs from 0 to 1 on each axis and passes
    // the check of max against min.
    EXPECT_EQ(mask.value.payload.i, 6);
}

TEST(CameraPeer, ProjectionMatchesProjectPoints) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    const std::string peer = "/usr/bin/python3 -c 'import cv2, numpy'";
    VELTH_REQUIRE_ORACLE(peer);
    // The rotation, focal length, centre and translation are written out again in the Python
    // script below; change them in both places together.
    const double rvec[3] = {0.3, -0.2, 0.1};
    Camera c;
    c.focal = 800, c.cx = 321.5, c.cy = 239.25;
    rotation_from_vector(rvec, c.rot.data());
    c.t = {0.1, -0.2, 6};
    std::vector<std::array<double, 3>> pts;
    // The points stay within about 2.7 of the origin and the camera is 6 away, so each has a
    // positive depth and must project.
    for (int i = 0; i < 30; ++i) pts.push_back({std::sin(i * 1.3) * 2, std::cos(i * 0.7) * 1.5, (i % 5) * 0.4 - 1});
    std::ostringstream in;
    // 17 significant digits carry a double through text unchanged, so both sides project the same
    // points.
    in.precision(17);
    for (const auto& p : pts) in << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
    std::string path = velth_test::temp_path("velth-proj") + ".py";
    {
        // The inner scope closes the file, which writes the script out in full before Python opens
        // it.
        std::ofstream f(path);
        f << "import sys, numpy as np, cv2\n"
             "P = np.loadtxt(sys.stdin).reshape(-1, 1, 3)\n"
             "K = np.array([[800, 0, 321.5], [0, 800, 239.25], [0, 0, 1.0]])\n"
             "uv, _ = cv2.projectPoints(P, np.array([0.3, -0.2, 0.1]), np.array([0.1, -0.2, 6.0]), K, None)\n"
             "for u, v in uv.reshape(-1, 2): print(repr(float(u)), repr(float(v)))\n";
    }
    auto out = velth_test::run_oracle("/usr/bin/python3 " + path, in.str());
    // Removed before the assertion, so a failed run does not leave the script behind.
    std::remove(path.c_str());
    ASSERT_TRUE(out.has_value());
    std::istringstream res(*out);
    for (const auto& p : pts) {
        double wu = 0, wv = 0, u = 0, v = 0;
        // The peer prints one line a point in input order. Output that is too short stops the test
        // here instead of comparing against zeros.
        ASSERT_TRUE(res >> wu >> wv);
        ASSERT_TRUE(camera_project_point(c, p.data(), u, v));
        EXPECT_NEAR(u, wu, 1e-7);
        EXPECT_NEAR(v, wv, 1e-7);
    }
}
