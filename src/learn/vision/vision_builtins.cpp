// The vision builtins' registrar, and the homography and camera builtins.
#include "learn/vision/vision_builtins.h"

#include <algorithm>
#include <cmath>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "learn/vision/camera.h"
#include "learn/vision/homography.h"
#include "learn/vision/pose.h"
#include "learn/vision/ransac.h"
#include "learn/vision/rectify.h"
#include "learn/vision/vision_args.h"
#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

namespace {

using Args = std::vector<Value>;

double number_or_zero(const Value& v) { return v.is_number() ? number_value(v) : 0.0; }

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
        double w = h[6] * p.x + h[7] * p.y + h[8];
        p = {(h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w};
    }
    return points_value(pts);
}

Value bi_image_rectify(Vm&, Args& args, std::string& err) {
    int32_t sw = 0, sh = 0;
    std::vector<uint32_t>* src = nullptr;
    if (!canvas_pixels_arg(args[0], sw, sh, src, err, "image_rectify")) return make_nil();
    std::vector<Point2> quad;
    if (!points_arg(args[1], quad, 4, err, "image_rectify")) return make_nil();
    if (!want_number_arg(args[2], err, "image_rectify") || !want_number_arg(args[3], err, "image_rectify"))
        return make_nil();
    int64_t w = whole_value(args[2]), hgt = whole_value(args[3]);
    if (w < 1 || w > 8192 || hgt < 1 || hgt > 8192) {
        err = "image_rectify(): the size is 1..8192 each way";
        return make_nil();
    }
    double dw = double(w), dh = double(hgt);
    Point2 rect[4] = {{0, 0}, {dw, 0}, {dw, dh}, {0, dh}};
    Homography h;
    if (!homography_from_4(rect, quad.data(), h)) {
        err = "image_rectify(): the quadrilateral is degenerate";
        return make_nil();
    }
    return make_canvas_value(int32_t(w), int32_t(hgt), rectify_pixels(*src, sw, sh, h, int32_t(w), int32_t(hgt)));
}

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
    int64_t min_inliers = int64_t(std::clamp(opt_number(opts, "min_inliers", 8), 4.0, 100000.0));
    int64_t iterations = int64_t(std::clamp(opt_number(opts, "iterations", 500), 10.0, 100000.0));
    double tolerance = opt_number(opts, "tolerance", 3);
    double minx = 0, miny = 0;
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
        fw = std::max(maxx - minx, 1.0), fh = std::max(maxy - miny, 1.0);
    }
    Homography h;
    std::vector<size_t> agree;
    bool found = ransac_homography(a, b, fw, fh, tolerance, iterations, min_inliers, h, agree);
    if (shifted) {
        // Back onto the a points as given: h times the shift.
        h[2] -= h[0] * minx + h[1] * miny;
        h[5] -= h[3] * minx + h[4] * miny;
        h[8] -= h[6] * minx + h[7] * miny;
    }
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
        if (p->items.size() > 2 && !(std::fabs(number_or_zero(p->items[2])) <= 1e-9)) {
            err = "camera_pose(): the world points must lie on the plane z = 0";
            return make_nil();
        }
        world.push_back({number_or_zero(p->items[0]), number_or_zero(p->items[1])});
    }
    std::vector<Point2> picture;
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
    if (!(0.2 * s < f && f < 5 * s)) f = s;
    cam.focal = f;
    if (!pose_from_homography(h, cam)) {
        err = "camera_pose(): no pose fits the points";
        return make_nil();
    }
    std::vector<std::array<double, 3>> world3;
    for (const Point2& p : world) world3.push_back({p.x, p.y, 0});
    double rms = refine_pose(cam, world3, picture, given <= 0 && world.size() >= 6);
    return camera_value(cam, rms);
}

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
    if (!p || p->items.size() != 2) {
        err = "camera_ray() wants a picture point [x, y]";
        return make_nil();
    }
    auto c = camera_centre(cam);
    auto d = camera_ray_direction(cam, number_or_zero(p->items[0]), number_or_zero(p->items[1]));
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
    if (w < 1 || w > 16384 || h < 1 || h > 16384) {
        err = "camera_box_mask(): the size is 1..16384 each way";
        return make_nil();
    }
    Box box;
    if (!box_arg(args[3], box, err, "camera_box_mask")) return make_nil();
    return make_bytes(box_mask(cam, int32_t(w), int32_t(h), box));
}

}  // namespace

void register_vision_builtins(Vm& vm) {
    vm.register_native("homography", 2, 2, bi_homography);
    vm.register_native("homography_apply", 2, 2, bi_homography_apply);
    vm.register_native("image_rectify", 4, 4, bi_image_rectify);
    vm.register_native("camera_pose", 4, 5, bi_camera_pose);
    vm.register_native("camera_project", 2, 2, bi_camera_project);
    vm.register_native("camera_ray", 2, 2, bi_camera_ray);
    vm.register_native("camera_box_mask", 4, 4, bi_camera_box_mask);
    vm.register_native("homography_fit", 2, 3, bi_homography_fit);
}

}  // namespace ovex::userland::velth
