// The vision builtins' registrar, and the homography and camera builtins.
#include "learn/vision/vision_builtins.h"

#include <algorithm>
#include <numbers>
#include <array>
#include <cmath>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "learn/vision/barcode_reader.h"
#include "learn/vision/box_face_views.h"
#include "learn/vision/camera.h"
#include "learn/vision/cutout.h"
#include "learn/vision/difference.h"
#include "learn/vision/dense_solver.h"
#include "learn/vision/feature_match.h"
#include "learn/vision/features.h"
#include "learn/vision/homography.h"
#include "learn/vision/least_squares.h"
#include "learn/vision/line_segments.h"
#include "learn/vision/marker_builtins.h"
#include "learn/vision/marker_code.h"
#include "learn/vision/mesh_inflate.h"
#include "learn/vision/mesh_lowest.h"
#include "learn/vision/point_track.h"
#include "learn/vision/pose.h"
#include "learn/vision/quality.h"
#include "learn/vision/quantize.h"
#include "learn/vision/ransac.h"
#include "learn/vision/rectify.h"
#include "learn/vision/resample.h"
#include "learn/vision/tire_size.h"
#include "learn/vision/vanishing.h"
#include "learn/vision/vision_args.h"
#include "learn/vision/visual_hull.h"
#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

namespace {

using Args = std::vector<Value>;

// For coordinates that are read leniently: anything that isn't a number counts as 0 and raises no
// error.
double number_or_zero(const Value& v) { return v.is_number() ? number_value(v) : 0.0; }

// The matrix takes the points of the first argument to those of the second, pair by pair, and is
// returned row by row.
Value bi_homography(Vm&, Args& args, std::string& err) {
    std::vector<Point2> from, to;
    if (!points_arg(args[0], from, 4, err, "homography") || !points_arg(args[1], to, 4, err, "homography"))
        return make_nil();
    Homography h;
    if (!homography_from_4(from.data(), to.data(), h)) {
        err = "homography(): the points are degenerate (three in a line)";
        return make_nil();
    }
    return reals_value(h.data(), h.size());
}

Value bi_homography_apply(Vm&, Args& args, std::string& err) {
    Homography h;
    std::vector<Point2> pts;
    if (!homography_arg(args[0], h, err, "homography_apply") ||
        !points_arg(args[1], pts, 0, err, "homography_apply"))
        return make_nil();
    // No test on w: a point on the horizon maps to non-finite coordinates.
    for (Point2& p : pts) {
        // The perspective divisor. With the identity matrix but h[6] = 0.001, the point (1000, 0)
        // has w = 2 and lands on (500, 0).
        double w = h[6] * p.x + h[7] * p.y + h[8];
        p = {(h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w};
    }
    return points_value(pts);
}

// Straightens a four-cornered part of a canvas into a new canvas of the given size.
Value bi_image_rectify(Vm&, Args& args, std::string& err) {
    int32_t sw = 0, sh = 0;
    std::vector<uint32_t>* src = nullptr;
    if (!canvas_pixels_arg(args[0], sw, sh, src, err, "image_rectify")) return make_nil();
    std::vector<Point2> quad;
    if (!points_arg(args[1], quad, 4, err, "image_rectify")) return make_nil();
    if (!want_number_arg(args[2], err, "image_rectify") || !want_number_arg(args[3], err, "image_rectify"))
        return make_nil();
    int64_t w = whole_value(args[2]), hgt = whole_value(args[3]);
    // Checked while still 64 bits wide, so the casts to int32_t below can't lose anything. A huge
    // real such as 1e30 arrives as INT64_MAX and is refused here.
    if (w < 1 || w > 8192 || hgt < 1 || hgt > 8192) {
        err = "image_rectify(): the size is 1..8192 each way";
        return make_nil();
    }
    double dw = double(w), dh = double(hgt);
    // The corner order quad has to follow: top left, top right, bottom right, bottom left of the
    // result. The homography runs from the result to the source, so that a result pixel can be
    // traced back to where its colour lies.
    Point2 rect[4] = {{0, 0}, {dw, 0}, {dw, dh}, {0, dh}};
    Homography h;
    if (!homography_from_4(rect, quad.data(), h)) {
        err = "image_rectify(): the quadrilateral is degenerate";
        return make_nil();
    }
    return make_canvas_value(int32_t(w), int32_t(hgt), rectify_pixels(*src, sw, sh, h, int32_t(w), int32_t(hgt)));
}

// Fits a homography from the a points to the b points when some pairs may be wrong. Failing to
// find one is not an error: the map comes back with "found" false.
Value bi_homography_fit(Vm&, Args& args, std::string& err) {
    std::vector<Point2> a, b;
    if (!points_arg(args[0], a, 0, err, "homography_fit") || !points_arg(args[1], b, 0, err, "homography_fit"))
        return make_nil();
    if (a.size() != b.size()) {
        err = "homography_fit() wants as many b points as a points";
        return make_nil();
    }
    const MapObj* opts = map_arg_at(args, 2);
    double fw = opt_number(opts, "w", 0), fh = opt_number(opts, "h", 0);
    // Clamping as doubles first keeps the conversion to an integer defined for huge options. Fewer
    // than four pairs can't fix a homography, hence the lower bound.
    int64_t min_inliers = int64_t(std::clamp(opt_number(opts, "min_inliers", 8), 4.0, 100000.0));
    int64_t iterations = int64_t(std::clamp(opt_number(opts, "iterations", 500), 10.0, 100000.0));
    double tolerance = opt_number(opts, "tolerance", 3);
    double minx = 0, miny = 0;
    // Without both "w" and "h" the bounding box of the a points stands in for the frame. The
    // points are moved so that the box starts at (0, 0), and this has to be undone in the matrix
    // afterwards.
    bool shifted = !(fw > 0 && fh > 0);
    if (shifted) {
        double maxx = 1, maxy = 1;
        if (!a.empty()) {
            minx = maxx = a[0].x, miny = maxy = a[0].y;
            for (const Point2& p : a) {
                minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
                miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
            }
        }
        for (Point2& p : a) p.x -= minx, p.y -= miny;
        // At least 1 each way, so a single point or points in a row still give a frame with an
        // area.
        fw = std::max(maxx - minx, 1.0), fh = std::max(maxy - miny, 1.0);
    }
    Homography h;
    std::vector<size_t> agree;
    bool found = ransac_homography(a, b, fw, fh, tolerance, iterations, min_inliers, h, agree);
    // The matrix expects x - minx and y - miny; multiplying that out changes only the third
    // column. With h[0] = 2, h[2] = 5, minx = 10 and miny = 0, h[2] becomes -15, and x = 12 gives
    // 9 either way.
    if (shifted) {
        // Back onto the a points as given: h times the shift.
        h[2] -= h[0] * minx + h[1] * miny;
        h[5] -= h[3] * minx + h[4] * miny;
        h[8] -= h[6] * minx + h[7] * miny;
    }
    // The shift can change h[8], so the matrix is divided by it; a homography means the same at
    // any scale.
    double last = h[8];
    for (double& x : h) x /= last;
    std::vector<Value> idx;
    for (size_t j : agree) idx.push_back(make_int(int64_t(j)));
    auto m = new_map();
    m->set("found", make_bool(found));
    m->set("h", reals_value(h.data(), 9));
    m->set("inliers", make_int(int64_t(agree.size())));
    m->set("agree", make_list(std::move(idx)));
    return make_map_value(std::move(m));
}

// Recovers a camera from points on the plane z = 0 and their places in the picture. A
// least-squares homography gives the focal length and a first pose, and refine_pose then works on
// the reprojection error.
Value bi_camera_pose(Vm&, Args& args, std::string& err) {
    const ListObj* world_list = args[0].list_obj();
    if (!world_list || !args[1].list_obj()) {
        err = "camera_pose() wants the world points and the picture points as lists";
        return make_nil();
    }
    std::vector<Point2> world;
    for (const Value& item : world_list->items) {
        const ListObj* p = item.list_obj();
        if (!p || p->items.size() < 2) {
            err = "camera_pose() wants each world point as [x, y] (on the plane z = 0)";
            return make_nil();
        }
        // The third coordinate is optional. The negated comparison also refuses NaN.
        if (p->items.size() > 2 && !(std::fabs(number_or_zero(p->items[2])) <= 1e-9)) {
            err = "camera_pose(): the world points must lie on the plane z = 0";
            return make_nil();
        }
        world.push_back({number_or_zero(p->items[0]), number_or_zero(p->items[1])});
    }
    std::vector<Point2> picture;
    // An expected count of 0 means any count, so an empty world list passes here whatever the
    // picture list holds; the test for four points below catches it.
    if (!points_arg(args[1], picture, world.size(), err, "camera_pose")) return make_nil();
    if (world.size() < 4) {
        err = "camera_pose() wants four points or more";
        return make_nil();
    }
    if (!want_number_arg(args[2], err, "camera_pose") || !want_number_arg(args[3], err, "camera_pose"))
        return make_nil();
    double width = number_value(args[2]), height = number_value(args[3]);
    Camera cam;
    cam.cx = width / 2, cam.cy = height / 2;
    Homography h;
    if (!homography_least_squares(world, picture, h)) {
        err = "camera_pose(): the points are degenerate (in a line)";
        return make_nil();
    }
    double given = opt_number(map_arg_at(args, 4), "focal", 0);
    double f = given > 0 ? given : focal_from_homography(h, cam.cx, cam.cy);
    double s = 0.8 * std::max(width, height);
    // Keeps the focal length within a plausible range around 0.8 times the larger side. For a
    // picture 1000 wide and less high, s is 800 and anything outside 160 to 4000 is replaced by
    // 800. The test covers a given focal length too.
    if (!(0.2 * s < f && f < 5 * s)) f = s;
    // Must be set, along with cx and cy, before the pose is taken from the homography, which is
    // handed the camera for them.
    cam.focal = f;
    if (!pose_from_homography(h, cam)) {
        err = "camera_pose(): no pose fits the points";
        return make_nil();
    }
    std::vector<std::array<double, 3>> world3;
    for (const Point2& p : world) world3.push_back({p.x, p.y, 0});
    // The last argument frees the focal length. It is refined only when none was given and there
    // are at least six points; with four or five it stays at the estimate.
    double rms = refine_pose(cam, world3, picture, given <= 0 && world.size() >= 6);
    return camera_value(cam, rms);
}

// The rectangle's plane corners 0..3 from origin (corner 3), angle, width
// and height: corner 2 a width along the angle, corner 0 a height across.
std::array<Point2, 4> rect_corners_of(const double* q) {
    double x = q[0], y = q[1], c = std::cos(q[2]), s = std::sin(q[2]), w = q[3], h = q[4];
    // At angle 0 with corner 3 at (0, 0), width 4 and height 2, corners 0 to 3 are (0, 2), (4, 2),
    // (4, 0) and (0, 0).
    return {{{x - h * s, y + h * c}, {x + w * c - h * s, y + w * s + h * c}, {x + w * c, y + w * s}, {x, y}}};
}

// The focal length from the rectangle's two vanishing points, or `given`.
double focal_from_rectangle(const std::vector<Point2>& c, double cx, double cy, double given) {
    using V = std::array<double, 3>;
    auto cross = [](const V& a, const V& b) -> V {
        return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    auto hp = [&](size_t i) -> V { return {c[i].x, c[i].y, 1}; };
    // v1 is where the two width edges, 0-1 and 3-2, meet; v2 is the same for the height edges, 0-3
    // and 1-2. Staying homogeneous avoids a division when edges are parallel in the picture.
    V v1 = cross(cross(hp(0), hp(1)), cross(hp(3), hp(2)));
    V v2 = cross(cross(hp(0), hp(3)), cross(hp(1), hp(2)));
    double ww = v1[2] * v2[2];
    // Edges still parallel in the picture meet at infinity and tell nothing about the focal
    // length.
    if (!(std::fabs(ww) > 1e-12)) return given;
    // The two edge directions are perpendicular in space, so the dot product of their viewing rays
    // is zero. This is that condition solved for f squared, with the divisions by v1[2] and v2[2]
    // gathered in ww.
    double f2 = -((v1[0] - v1[2] * cx) * (v2[0] - v2[2] * cx) + (v1[1] - v1[2] * cy) * (v2[1] - v2[2] * cy)) / ww;
    return f2 > 0 ? std::sqrt(f2) : given;
}

// Solves for a camera and a rectangle lying in the same plane as a known square. The square's
// plane points and picture points fix the scale and the first pose, the rectangle is known only by
// its four picture corners, and one joint fit then adjusts both.
Value bi_camera_pose_rect(Vm&, Args& args, std::string& err) {
    const char* name = "camera_pose_rect";
    std::vector<Point2> plane, picture, corners;
    if (!points_arg(args[0], plane, 0, err, name) || !points_arg(args[1], picture, plane.size(), err, name) ||
        !points_arg(args[2], corners, 4, err, name))
        return make_nil();
    // Also catches an empty plane list, for which the count check on the picture points above
    // accepts any number.
    if (plane.size() < 4) {
        err = "camera_pose_rect() wants the square's four corners";
        return make_nil();
    }
    if (!want_number_arg(args[3], err, name) || !want_number_arg(args[4], err, name)) return make_nil();
    double width = number_value(args[3]), height = number_value(args[4]);
    double given = opt_number(map_arg_at(args, 5), "focal", 0);
    Camera cam;
    cam.cx = width * 0.5, cam.cy = height * 0.5, cam.focal = given;
    const bool estimate = !(given > 0);
    // A given focal length is kept as it is. Otherwise the rectangle's edges are tried first, then
    // the square's homography, and last the default s; each must fall between 0.2 and 5 times s to
    // be used.
    if (estimate) {
        double s = 0.8 * std::max(width, height);
        auto plausible = [s](double f) { return 0.2 * s < f && f < 5 * s; };
        double f = focal_from_rectangle(corners, cam.cx, cam.cy, given);
        if (!plausible(f)) {
            Homography hr;
            f = homography_least_squares(plane, picture, hr) ? focal_from_homography(hr, cam.cx, cam.cy) : 0;
            if (!plausible(f)) f = s;
        }
        cam.focal = f;
    }
    Homography h, inv;
    if (!homography_least_squares(plane, picture, h) || !pose_from_homography(h, cam)) {
        err = "camera_pose_rect(): no pose fits the square";
        return make_nil();
    }
    // The way back from picture to plane is fitted with the lists swapped, not by inverting h. It
    // serves only to place the rectangle's starting corners.
    if (!homography_least_squares(picture, plane, inv)) {
        err = "camera_pose_rect(): the square is degenerate";
        return make_nil();
    }
    Point2 P[4];
    // Carries the rectangle's picture corners onto the plane. Perspective and noise leave them
    // only roughly a rectangle, which the starting values below average out.
    for (size_t i = 0; i < 4; ++i) {
        const Point2& c = corners[i];
        double w = inv[6] * c.x + inv[7] * c.y + inv[8];
        P[i] = {(inv[0] * c.x + inv[1] * c.y + inv[2]) / w, (inv[3] * c.x + inv[4] * c.y + inv[5]) / w};
    }
    auto dist = [](Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y); };
    auto rv = rotation_to_vector(cam.rot);
    // The layout unpack and rect_corners_of rely on: 0-2 rotation vector, 3-5 translation, 6-7
    // corner 3, 8 angle in radians, 9 width, 10 height and, only when estimated, 11 focal length.
    // Width and height start as the mean of two opposite sides, so sides of 3.9 and 4.1 start at
    // 4.
    std::vector<double> p = {rv[0], rv[1], rv[2], cam.t[0], cam.t[1], cam.t[2], P[3].x, P[3].y,
                             std::atan2(P[2].y - P[3].y, P[2].x - P[3].x),
                             (dist(P[1], P[0]) + dist(P[2], P[3])) / 2, (dist(P[3], P[0]) + dist(P[2], P[1])) / 2};
    if (estimate) p.push_back(cam.focal);
    // Supplies what the solver doesn't touch: the picture centre and, when it was given, the focal
    // length.
    const Camera base = cam;
    auto unpack = [&](const std::vector<double>& q) {
        Camera c = base;
        rotation_from_vector(q.data(), c.rot.data());
        c.t = {q[3], q[4], q[5]};
        if (estimate) c.focal = q[11];
        return c;
    };
    // Appends two residuals for one plane point. Plane points have z = 0, so the third column of
    // the rotation drops out.
    auto project = [](const Camera& c, Point2 X, Point2 seen, std::vector<double>& r) {
        const auto& R = c.rot;
        double z = R[6] * X.x + R[7] * X.y + c.t[2];
        // A point at or behind the camera gets a far-off position instead of a division by nearly
        // zero. The large residual steers the fit away, and the number of residuals stays the same
        // from call to call.
        double u = 1e6, v = 1e6;
        if (z > 1e-9) {
            u = c.focal * (R[0] * X.x + R[1] * X.y + c.t[0]) / z + c.cx;
            v = c.focal * (R[3] * X.x + R[4] * X.y + c.t[1]) / z + c.cy;
        }
        r.push_back(u - seen.x);
        r.push_back(v - seen.y);
    };
    ResidualFn residuals = [&](const std::vector<double>& q, std::vector<double>& r) {
        Camera c = unpack(q);
        // project only appends, so the vector has to be emptied on each evaluation. Four square
        // points and four corners make 16 residuals against at most 12 unknowns.
        r.clear();
        for (size_t i = 0; i < plane.size(); ++i) project(c, plane[i], picture[i], r);
        auto rc = rect_corners_of(q.data() + 6);
        for (size_t i = 0; i < 4; ++i) project(c, rc[i], corners[i], r);
    };
    double rms = levenberg_marquardt(p, residuals, 100);
    // The solver leaves its result in p, so camera and rectangle are both rebuilt from it and
    // belong to the same solution.
    cam = unpack(p);
    auto rc = rect_corners_of(p.data() + 6);
    auto rect = new_map();
    rect->set("corners", points_value(std::vector<Point2>(rc.begin(), rc.end())));
    rect->set("x", make_real(p[6]));
    rect->set("y", make_real(p[7]));
    // Degrees for the script; the solver works in radians.
    rect->set("angle", make_real(p[8] * 180 / std::numbers::pi));
    rect->set("width", make_real(p[9]));
    rect->set("height", make_real(p[10]));
    auto m = new_map();
    m->set("camera", camera_value(cam, rms));
    m->set("rect", make_map_value(std::move(rect)));
    m->set("rms_px", make_real(rms));
    return make_map_value(std::move(m));
}

// Projects space points into the picture. A point that can't be projected gives nil in its place,
// so the results line up with the input by index.
Value bi_camera_project(Vm&, Args& args, std::string& err) {
    Camera cam;
    if (!camera_arg(args[0], cam, err, "camera_project")) return make_nil();
    const ListObj* list = args[1].list_obj();
    if (!list) {
        err = "camera_project() wants a list of [x, y, z] points";
        return make_nil();
    }
    std::vector<Value> out;
    out.reserve(list->items.size());
    for (const Value& item : list->items) {
        const ListObj* p = item.list_obj();
        if (!p || p->items.size() < 3) {
            err = "camera_project() wants each point as [x, y, z]";
            return make_nil();
        }
        // Non-numeric coordinates count as 0, while a missing one is an error.
        double X[3] = {number_or_zero(p->items[0]), number_or_zero(p->items[1]), number_or_zero(p->items[2])};
        double uv[2];
        out.push_back(camera_project_point(cam, X, uv[0], uv[1]) ? reals_value(uv, 2) : make_nil());
    }
    return make_list(std::move(out));
}

Value bi_camera_ray(Vm&, Args& args, std::string& err) {
    Camera cam;
    if (!camera_arg(args[0], cam, err, "camera_ray")) return make_nil();
    const ListObj* p = args[1].list_obj();
    // Exactly two entries, unlike the point lists read by points_arg, which ignore extra ones.
    if (!p || p->items.size() != 2) {
        err = "camera_ray() wants a picture point [x, y]";
        return make_nil();
    }
    auto c = camera_centre(cam);
    auto d = camera_ray_direction(cam, number_or_zero(p->items[0]), number_or_zero(p->items[1]));
    // "dir" is returned with unit length, so a distance t along the ray is simply from + t * dir.
    double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (double& x : d) x /= len;
    auto m = new_map();
    m->set("from", reals_value(c.data(), 3));
    m->set("dir", reals_value(d.data(), 3));
    return make_map_value(std::move(m));
}

Value bi_camera_box_mask(Vm&, Args& args, std::string& err) {
    Camera cam;
    if (!camera_arg(args[0], cam, err, "camera_box_mask")) return make_nil();
    if (!want_number_arg(args[1], err, "camera_box_mask") || !want_number_arg(args[2], err, "camera_box_mask"))
        return make_nil();
    int64_t w = whole_value(args[1]), h = whole_value(args[2]);
    // Bounds the mask to 16384 x 16384, or 268435456 pixels, and makes the int32_t casts below
    // lossless.
    if (w < 1 || w > 16384 || h < 1 || h > 16384) {
        err = "camera_box_mask(): the size is 1..16384 each way";
        return make_nil();
    }
    Box box;
    if (!box_arg(args[3], box, err, "camera_box_mask")) return make_nil();
    return make_bytes(box_mask(cam, int32_t(w), int32_t(h), box));
}

}  // namespace

// The two numbers are the fewest and the most arguments. Handlers index up to the fewest without
// looking at args.size() and reach an optional last one through map_arg_at: camera_pose reads
// args[0] to args[3] directly and its options at 4. Lowering a minimum therefore needs a size
// check in the handler.
void register_vision_builtins(Vm& vm) {
    vm.register_native("homography", 2, 2, bi_homography);
    vm.register_native("homography_apply", 2, 2, bi_homography_apply);
    vm.register_native("image_rectify", 4, 4, bi_image_rectify);
    vm.register_native("camera_pose", 4, 5, bi_camera_pose);
    vm.register_native("camera_project", 2, 2, bi_camera_project);
    vm.register_native("camera_ray", 2, 2, bi_camera_ray);
    vm.register_native("camera_box_mask", 4, 4, bi_camera_box_mask);
    vm.register_native("camera_pose_rect", 5, 6, bi_camera_pose_rect);
    vm.register_native("homography_fit", 2, 3, bi_homography_fit);
    vm.register_native("marker_image", 2, 2, marker_image_builtin);
    vm.register_native("image_find_marker", 1, 2, image_find_marker_builtin);
    vm.register_native("markers_find", 1, 2, markers_find_builtin);
    vm.register_native("linear_solve", 2, 2, linear_solve_builtin);
    vm.register_native("circuit_dc", 3, 3, circuit_dc_builtin);
    vm.register_native("tire_size", 1, 1, tire_size_builtin);
    vm.register_native("tire_fit", 4, 5, tire_fit_builtin);
    vm.register_native("visual_hull", 2, 3, visual_hull_builtin);
    vm.register_native("mesh_inflate", 3, 4, mesh_inflate_builtin);
    vm.register_native("mesh_lowest", 2, 2, mesh_lowest_builtin);
    vm.register_native("box_face_views", 6, 6, box_face_views_builtin);
    vm.register_native("image_cutout", 1, 2, bi_image_cutout);
    vm.register_native("image_resample", 3, 4, bi_image_resample);
    vm.register_native("image_difference", 2, 3, bi_image_difference);
    vm.register_native("image_quantize", 2, 3, bi_image_quantize);
    vm.register_native("image_quality", 1, 1, bi_image_quality);
    vm.register_native("image_barcodes", 1, 2, bi_image_barcodes);
    vm.register_native("image_features", 1, 2, image_features_builtin);
    vm.register_native("image_match", 2, 3, image_match_builtin);
    vm.register_native("image_track", 3, 4, image_track_builtin);
    vm.register_native("image_lines", 1, 2, image_lines_builtin);
    vm.register_native("vanishing_points", 3, 4, vanishing_points_builtin);
}

}  // namespace ovex::userland::velth
