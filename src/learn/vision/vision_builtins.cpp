// The vision builtins' registrar, and the homography builtins.
#include "learn/vision/vision_builtins.h"

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "learn/vision/homography.h"
#include "learn/vision/rectify.h"
#include "learn/vision/vision_args.h"
#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

namespace {

using Args = std::vector<Value>;

Value bi_homography(Vm&, Args& args, std::string& err) {
    std::vector<Point2> from, to;
    if (!points_arg(args[0], from, 4, err, "homography") || !points_arg(args[1], to, 4, err, "homography"))
        return make_nil();
    Homography h;
    if (!homography_from_4(from.data(), to.data(), h)) {
        err = "homography(): the points are degenerate (three in a line)";
        return make_nil();
    }
    std::vector<Value> items;
    for (double d : h) items.push_back(make_real(d));
    return make_list(std::move(items));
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

}  // namespace

void register_vision_builtins(Vm& vm) {
    vm.register_native("homography", 2, 2, bi_homography);
    vm.register_native("homography_apply", 2, 2, bi_homography_apply);
    vm.register_native("image_rectify", 4, 4, bi_image_rectify);
}

}  // namespace ovex::userland::velth
