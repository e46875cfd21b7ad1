// camera_pose: the pose and focal length back from exact synthetic views,
// its messages, and the pose against OpenCV's solver.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "learn/vision/homography.h"
#include "learn/vision/pose.h"
#include "support/oracle.h"
#include "support/script.h"
#include "vision_fixtures.h"
#include "run_process.h"

using namespace ovex::userland::velth;

namespace {

using vision_test::script_points;

// The principal point (320, 240) is the middle of the 640 x 480 picture that pose_of passes to the
// script and that the focal check in ExactViewsGiveTheCameraBack uses. Moving one without the
// others would make the views no longer exact. The rotation vector turns by its length,
// sqrt(0.29), about 0.54 rad.
Camera known_camera() {
    Camera c;
    c.focal = 900, c.cx = 320, c.cy = 240;
    const double rv[3] = {0.4, -0.3, 0.2};
    rotation_from_vector(rv, c.rot.data());
    c.t = {-1, 0.5, 12};
    return c;
}

// The order matters, because pose_of takes the first n points. The first four are the corners of a
// 4 x 3 rectangle, so no three are in a line, and the fifth lies inside it, off both diagonals.
const std::vector<Point2> kPlane = {{0, 0}, {4, 0}, {4, 3}, {0, 3}, {2, 1}, {1, 2.5}, {3.5, 1.5}, {0.5, 1}};

struct Pose {
    bool ok = false;
    Camera cam;
    std::vector<double> pos;
    double rms = -1;
};

// camera_pose on the first n plane points as the known camera sees them.
Pose pose_of(size_t n, const std::string& options = "") {
    Camera truth = known_camera();
    // n may be at most 8, the size of kPlane, because the iterator arithmetic is not checked.
    std::vector<Point2> world(kPlane.begin(), kPlane.begin() + std::ptrdiff_t(n)), picture;
    for (const Point2& p : world) {
        const double X[3] = {p.x, p.y, 0};
        double u = 0, v = 0;
        // EXPECT and not ASSERT: the fatal macros return without a value, so they do not compile
        // in a function that returns a Pose.
        EXPECT_TRUE(camera_project_point(truth, X, u, v));
        picture.push_back({u, v});
    }
    velth_test::ScriptVm vm;
    // The options text is pasted straight after the height, so it must begin with its own comma:
    // ", {focal: 900}" gives "..., 640, 480, {focal: 900})".
    auto r = vm.run("camera_pose(" + script_points(world) + ", " + script_points(picture) + ", 640, 480" +
                        options + ")", "<t>", true);
    Pose out;
    EXPECT_TRUE(r.ok) << r.error;
    std::string err;
    // camera_arg is reached only after a good run, and it turns the script's map back into a
    // Camera. The other keys, pos and rms_px, are read from the same map below.
    out.ok = r.ok && camera_arg(r.value, out.cam, err, "test");
    if (const MapObj* m = r.value.map_obj()) {
        if (const Value* pos = m->find("pos"))
            for (const Value& v : pos->list_obj()->items) out.pos.push_back(v.payload.r);
        if (const Value* rms = m->find("rms_px")) out.rms = rms->payload.r;
    }
    return out;
}

// Rotation entries lie within -1 and 1, while t is in world units and reaches 12, so t gets ten
// times the tolerance: 1e-7 for rot means 1e-6 for t.
void expect_pose(const Camera& got, const Camera& want, double tol) {
    for (size_t i = 0; i < 9; ++i) EXPECT_NEAR(got.rot[i], want.rot[i], tol) << "rot " << i;
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(got.t[i], want.t[i], tol * 10) << "t " << i;
}

}  // namespace

TEST(CameraPose, ExactViewsGiveTheCameraBack) {
    Camera truth = known_camera();
    Pose given = pose_of(5, ", {focal: 900}");
    ASSERT_TRUE(given.ok);
    EXPECT_EQ(given.cam.focal, 900.0);
    expect_pose(given.cam, truth, 1e-7);
    EXPECT_LT(given.rms, 1e-6);
    // The comparison is exact, so pos must be the very doubles that camera_centre computes from
    // the returned rotation and translation, not a second estimate.
    auto centre = camera_centre(given.cam);
    ASSERT_EQ(given.pos.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(given.pos[i], centre[i]);

    // Eight points and no focal: the focal length is refined to the truth.
    Pose eight = pose_of(8);
    ASSERT_TRUE(eight.ok);
    // Dividing by 900 makes the tolerance relative: 1e-6 here is 0.0009 px of focal length.
    EXPECT_NEAR(eight.cam.focal / 900.0, 1.0, 1e-6);
    expect_pose(eight.cam, truth, 1e-6);
    // Five points: estimated from the homography only, never refined.
    Pose five = pose_of(5);
    ASSERT_TRUE(five.ok);
    Homography h{};
    std::vector<Point2> world(kPlane.begin(), kPlane.begin() + 5), picture;
    for (const Point2& p : world) {
        const double X[3] = {p.x, p.y, 0};
        double u = 0, v = 0;
        camera_project_point(truth, X, u, v);
        picture.push_back({u, v});
    }
    // The same five pairs go through the same solver as in the script call, which is why the focal
    // lengths can be compared exactly. Any refinement step, or digits lost when the points are
    // written as script text, would break the equality.
    ASSERT_TRUE(homography_least_squares(world, picture, h));
    EXPECT_EQ(five.cam.focal, focal_from_homography(h, 320, 240));
    // A given focal outside 0.2 s .. 5 s (s = 512) is replaced by s.
    EXPECT_EQ(pose_of(5, ", {focal: 3000}").cam.focal, 512.0);
    // With s = 512 the accepted range is 102.4 to 2560, so 3000 is replaced by 512 while 1000 is
    // kept as given.
    EXPECT_EQ(pose_of(5, ", {focal: 1000}").cam.focal, 1000.0);
}

// Matrices are compared and not vectors, because a half turn has two: (0, pi, 0) and (0, -pi, 0)
// are the same rotation. The zero vector covers the case with no axis to divide out.
TEST(CameraPose, RotationVectorsRoundTrip) {
    for (const auto& rv : std::vector<std::array<double, 3>>{{0.4, -0.3, 0.2}, {0, 0, 0}, {0, std::numbers::pi, 0}, {1.0, 2.0, -0.5}}) {
        std::array<double, 9> R{};
        rotation_from_vector(rv.data(), R.data());
        auto back = rotation_to_vector(R);
        std::array<double, 9> R2{};
        rotation_from_vector(back.data(), R2.data());
        for (size_t i = 0; i < 9; ++i) EXPECT_NEAR(R2[i], R[i], 1e-9) << rv[0] << " " << i;
    }
}

TEST(CameraPose, Messages) {
    struct Row {
        const char* call;
        const char* message;
    };
    // The rows also fix the order of the checks: a bad world point is reported although the
    // picture list is empty. A third coordinate of 0 is accepted, as in the three-point row, which
    // gets as far as the count check, while 0.5 is refused.
    const Row rows[] = {
        {"camera_pose(5, [], 640, 480)", "camera_pose() wants the world points and the picture points as lists"},
        {"camera_pose([[0, 0], [1]], [], 640, 480)", "camera_pose() wants each world point as [x, y] (on the plane z = 0)"},
        {"camera_pose([[10, 20, 0.5]], [], 640, 480)", "camera_pose(): the world points must lie on the plane z = 0"},
        {"camera_pose([[0, 0], [1, 0], [1, 1], [0, 1], [2, 2]], sq, 640, 480)", "camera_pose() wants 5 points, got 4"},
        {"camera_pose([[0, 0], [1, 0], [1, 1, 0]], [[0, 0], [1, 0], [1, 1]], 640, 480)", "camera_pose() wants four points or more"},
        {"camera_pose([[0, 0], [1, 0], [1, 1], [0, 1]], sq, \"640\", 480)", "camera_pose() wants a number, got a string"},
        {"camera_pose([[0, 0], [1, 1], [2, 2], [3, 3]], sq, 640, 480)", "camera_pose(): the points are degenerate (in a line)"},
    };
    for (const auto& r : rows) {
        velth_test::ScriptVm vm;
        // Each row gets sq, four picture points, from a line placed before its call, in a machine
        // of its own.
        auto run = vm.run(std::string("let sq = [[0, 0], [10, 0], [10, 10], [0, 10]]\n") + r.call + "\n");
        EXPECT_FALSE(run.ok) << r.call;
        EXPECT_NE(run.error.find(r.message), std::string::npos) << r.call << "\n  got: " << run.error;
    }
}

TEST(CameraPosePeer, AgreesWithSolvePnP) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    const std::string peer = "/usr/bin/python3 -c 'import cv2, numpy'";
    VELTH_REQUIRE_ORACLE(peer);
    Camera truth = known_camera();
    std::ostringstream in;
    // 17 significant digits bring a double back exactly, so both solvers see the same coordinates.
    in.precision(17);
    for (const Point2& p : kPlane) {
        const double X[3] = {p.x, p.y, 0};
        double u = 0, v = 0;
        ASSERT_TRUE(camera_project_point(truth, X, u, v));
        in << p.x << ' ' << p.y << ' ' << u << ' ' << v << '\n';
    }
    std::string path = velth_test::temp_path("velth-pnp") + ".py";
    {
        // The inner block closes the stream, and so flushes the script to disk, before python3
        // opens it.
        std::ofstream f(path);
        f << "import sys, numpy as np, cv2\n"
             "d = np.loadtxt(sys.stdin)\n"
             "W = np.hstack([d[:, :2], np.zeros((len(d), 1))])\n"
             "K = np.array([[900, 0, 320], [0, 900, 240], [0, 0, 1.0]])\n"
             "ok, r, t = cv2.solvePnP(np.ascontiguousarray(W), np.ascontiguousarray(d[:, 2:]), K, None, flags=cv2.SOLVEPNP_ITERATIVE)\n"
             "R, _ = cv2.Rodrigues(r)\n"
             "print(' '.join(repr(float(x)) for x in list(R.flatten()) + list(t.flatten())))\n";
    }
    auto out = velth_test::run_oracle("/usr/bin/python3 " + path, in.str());
    // Removed before the assertions, so that a failed run leaves no file behind.
    std::remove(path.c_str());
    ASSERT_TRUE(out.has_value());
    std::istringstream res(*out);
    // The copy supplies focal, cx and cy. Rotation and translation are then overwritten in the
    // order the script prints them, nine entries row by row and then three, and a short output
    // stops the test before a true value could stand in for OpenCV's.
    Camera theirs = truth;
    for (double& x : theirs.rot) ASSERT_TRUE(res >> x);
    for (double& x : theirs.t) ASSERT_TRUE(res >> x);
    // The focal is given because the script's K is fixed at 900, so both sides solve for the pose
    // alone.
    Pose ours = pose_of(8, ", {focal: 900}");
    ASSERT_TRUE(ours.ok);
    expect_pose(ours.cam, theirs, 1e-6);
}
