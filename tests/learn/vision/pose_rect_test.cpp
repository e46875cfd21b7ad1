// camera_pose_rect: a rectangle measured on the plane of a reference square
// from exact oblique views, and its messages.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "learn/vision/camera.h"
#include "learn/vision/vision_args.h"
#include "support/script.h"
#include "vision_fixtures.h"

using namespace ovex::userland::velth;

namespace {

using vision_test::script_points;

// A camera whose axis meets the plane at `elevation` degrees, 900 units
// from the plane point (150, 150), turned a little about its axis.
Camera oblique(double elevation) {
    Camera c;
    c.focal = 1200, c.cx = 800, c.cy = 600;
    // The tilt is counted from looking straight down: elevation 90 gives a = 0, and elevation 40
    // tilts the view by 50 degrees.
    const double a = (90 - elevation) * std::numbers::pi / 180, roll = 0.15;
    double rx[9] = {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
    double rz[9] = {std::cos(roll), -std::sin(roll), 0, std::sin(roll), std::cos(roll), 0, 0, 0, 1};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            // The product rz * rx, row-major: a plane point is tilted first and then rolled about
            // the viewing axis.
            for (int k = 0; k < 3; ++k) s += rz[i * 3 + k] * rx[k * 3 + j];
            c.rot[size_t(i * 3 + j)] = s;
        }
    // t is solved from rot * P + t = (0, 0, 900), which puts P on the axis at distance 900. P has
    // z = 0, so the third column of rot drops out of the sum.
    const double P[3] = {150, 150, 0};
    for (int i = 0; i < 3; ++i)
        c.t[size_t(i)] = (i == 2 ? 900 : 0) - (c.rot[size_t(i * 3)] * P[0] + c.rot[size_t(i * 3 + 1)] * P[1]);
    return c;
}

// Projects plane points, taken at z = 0, into the picture and keeps their order, since the corners
// are matched by position in the list. A point the camera cannot project fails the calling test.
std::vector<Point2> seen(const Camera& c, const std::vector<Point2>& plane) {
    std::vector<Point2> out;
    for (const Point2& p : plane) {
        const double X[3] = {p.x, p.y, 0};
        double u = 0, v = 0;
        EXPECT_TRUE(camera_project_point(c, X, u, v));
        out.push_back({u, v});
    }
    return out;
}

}  // namespace

TEST(CameraPoseRect, MeasuresTheRectangle) {
    const std::vector<Point2> square = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    // 210 x 297 with its corner 3 at (150, 40), turned 20 degrees.
    const double th = 20 * std::numbers::pi / 180, w = 210, h = 297, x = 150, y = 40;
    const double c = std::cos(th), s = std::sin(th);
    // The width runs along (c, s) and the height along (-s, c). Listed from 0, the last corner is
    // the plain (x, y), and corner 2 is one width away at about (347.3, 111.8).
    const std::vector<Point2> rect = {
        {x - h * s, y + h * c}, {x + w * c - h * s, y + w * s + h * c}, {x + w * c, y + w * s}, {x, y}};
    for (double elevation : {40.0, 65.0})
        for (const char* options : {"", ", {focal: 1200}"}) {
            Camera cam = oblique(elevation);
            velth_test::ScriptVm vm;
            auto r = vm.run("camera_pose_rect(" + script_points(square) + ", " + script_points(seen(cam, square)) +
                                ", " + script_points(seen(cam, rect)) + ", 1600, 1200" + options + ")",
                            "<t>", true);
            ASSERT_TRUE(r.ok) << r.error;
            const MapObj* m = r.value.map_obj();
            // The pointer and the count are asserted because the lines below read the entries
            // without checking. camera is also expected to come first in the map.
            ASSERT_TRUE(m && m->entries.size() == 3);
            EXPECT_EQ(m->entries[0].key, "camera");
            const MapObj* got = m->find("rect")->map_obj();
            ASSERT_TRUE(got);
            // Names the elevation and options in any failure below, as all four rounds share these
            // lines.
            SCOPED_TRACE(std::to_string(elevation) + options);
            EXPECT_NEAR(got->find("width")->payload.r, 210, 0.01);
            EXPECT_NEAR(got->find("height")->payload.r, 297, 0.01);
            EXPECT_NEAR(got->find("angle")->payload.r, 20, 0.01);
            EXPECT_NEAR(got->find("x")->payload.r, 150, 0.01);
            // The corners were projected exactly, with no noise, so almost nothing may remain when
            // the pose is projected back.
            EXPECT_LT(m->find("rms_px")->payload.r, 1e-4);
            const MapObj* camera = m->find("camera")->map_obj();
            // A given focal length must come back unchanged, to the last bit; an estimated one
            // only has to lie within 0.1 of 1200.
            if (*options) EXPECT_EQ(camera->find("focal")->payload.r, 1200.0);
            else EXPECT_NEAR(camera->find("focal")->payload.r, 1200, 0.1);
        }
}

TEST(CameraPoseRect, Messages) {
    struct Row {
        const char* call;
        const char* message;
    };
    // Most rows break one argument and leave the rest good, so the message can come from that one
    // alone. The three-corner row shortens both lists alike, so they still match each other. In
    // the last row the count is right but the corners lie on one line, which only the pose step
    // can refuse.
    const Row rows[] = {
        {"camera_pose_rect(sq, sq, [[0, 0]], 640, 480)", "camera_pose_rect() wants 4 points, got 1"},
        {"camera_pose_rect(sq, [[0, 0]], sq, 640, 480)", "camera_pose_rect() wants 4 points, got 1"},
        {"camera_pose_rect(5, sq, sq, 640, 480)", "camera_pose_rect() wants a list of [x, y] points"},
        {"camera_pose_rect([[0, 0], [1, 0], [1, 1]], [[0, 0], [1, 0], [1, 1]], sq, 640, 480)",
         "camera_pose_rect() wants the square's four corners"},
        {"camera_pose_rect(sq, sq, sq, 640, nil)", "camera_pose_rect() wants a number, got a nil"},
        {"camera_pose_rect([[0, 0], [1, 1], [2, 2], [3, 3]], sq, sq, 640, 480)",
         "camera_pose_rect(): no pose fits the square"},
    };
    for (const auto& r : rows) {
        velth_test::ScriptVm vm;
        // sq is a 10 x 10 square, defined ahead of every call so that the rows can name it as a
        // good argument.
        auto run = vm.run(std::string("let sq = [[0, 0], [10, 0], [10, 10], [0, 10]]\n") + r.call + "\n");
        EXPECT_FALSE(run.ok) << r.call;
        // Looks for the message inside the error, as the script runner may add text of its own
        // around it.
        EXPECT_NE(run.error.find(r.message), std::string::npos) << r.call << "\n  got: " << run.error;
    }
}
