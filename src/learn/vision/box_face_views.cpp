/*
 * Flattens the z = 0 face of a box into a canvas from one picture, and predicts from a second
 * picture what the same pixels would show if that face were open. The box spans x from 0 to w, y
 * from 0 to h and z from 0 down to -d. Each output pixel becomes a point on the face and is
 * projected into the first camera for "actual". The ray through that point is then followed to an
 * inner wall, which is projected into the second camera for "expected".
 */
#include "learn/vision/box_face_views.h"

#include <algorithm>
#include <cmath>

#include "core/lang/builtin_args.h"
#include "learn/vision/camera.h"
#include "learn/vision/vision_args.h"
#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

uint32_t sample_colour_bilinear(const uint32_t* px, int32_t width, int32_t height, double px_x, double px_y) {
    // Pixel centres move to whole numbers: 2.25 becomes 1.75, which blends columns 1 and 2 with
    // weights 0.25 and 0.75.
    const double x = px_x - 0.5, y = px_y - 0.5;
    // The negated form refuses NaN as well, before the casts to integer.
    if (!(x >= 0 && y >= 0 && x <= width - 1 && y <= height - 1)) return 0;
    const int32_t x0 = int32_t(x), y0 = int32_t(y);
    const int32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
    const double fx = x - x0, fy = y - y0;
    const uint32_t p00 = px[size_t(y0) * size_t(width) + size_t(x0)], p10 = px[size_t(y0) * size_t(width) + size_t(x1)];
    const uint32_t p01 = px[size_t(y1) * size_t(width) + size_t(x0)], p11 = px[size_t(y1) * size_t(width) + size_t(x1)];
    // Black inside the picture gives 0xFF000000, so it stays distinct from the 0 of a miss; the
    // source alpha is ignored.
    uint32_t out = 0xFF000000u;
    for (int shift = 16; shift >= 0; shift -= 8) {
        auto ch = [shift](uint32_t p) { return double((p >> shift) & 255u); };
        double v = (1 - fy) * ((1 - fx) * ch(p00) + fx * ch(p10)) + fy * ((1 - fx) * ch(p01) + fx * ch(p11));
        double r = std::round(v);
        r = r < 0 ? 0 : (r > 255 ? 255 : r);
        out |= uint32_t(r) << shift;
    }
    return out;
}

Value box_face_views_builtin(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "box_face_views";
    int32_t aw = 0, ah = 0, bw = 0, bh = 0;
    std::vector<uint32_t>*apx = nullptr, *bpx = nullptr;
    Camera ca, cb;
    if (!canvas_pixels_arg(args[0], aw, ah, apx, err, name) || !camera_arg(args[1], ca, err, name) ||
        !canvas_pixels_arg(args[2], bw, bh, bpx, err, name) || !camera_arg(args[3], cb, err, name))
        return make_nil();
    const MapObj* box = args[4].map_obj();
    const double w = opt_number(box, "w", 0), h = opt_number(box, "h", 0), d = opt_number(box, "d", 0);
    if (!(w > 0 && h > 0 && d > 0)) {
        err = "box_face_views() wants the box as {w, h, d} (mm, each more than 0)";
        return make_nil();
    }
    if (!want_number_arg(args[5], err, name)) return make_nil();
    const double s = number_value(args[5]);
    if (!(s > 0)) {
        err = "box_face_views(): mm_per_px is more than 0";
        return make_nil();
    }
    const double fw = std::max(std::round(w / s), 1.0), fh = std::max(std::round(h / s), 1.0);
    // Both sides are at least 1, so this limit also keeps each within int32_t; an infinite or NaN
    // product fails it.
    if (!(fw * fh <= 16777216.0)) {
        err = "box_face_views(): that face is too many pixels at that scale";
        return make_nil();
    }
    const int32_t face_w = int32_t(fw), face_h = int32_t(fh);
    const size_t n = size_t(face_w) * size_t(face_h);
    std::vector<uint32_t> actual(n, 0), expected(n, 0);
    const auto CA = camera_centre(ca), CB = camera_centre(cb);
    // With the first camera in front of the face, D[2] below is negative and the division by it is
    // sound.
    const bool see_through = CA[2] > 0;
    size_t known = 0;
    for (int32_t row = 0; row < face_h; ++row)
        for (int32_t col = 0; col < face_w; ++col) {
            const double P[3] = {(col + 0.5) * s, h - (row + 0.5) * s, 0};
            const size_t at = size_t(row) * size_t(face_w) + size_t(col);
            double u = 0, v = 0;
            if (!camera_project_point(ca, P, u, v)) continue;
            actual[at] = sample_colour_bilinear(apx->data(), aw, ah, u, v);
            if (!see_through) continue;
            const double D[3] = {P[0] - CA[0], P[1] - CA[1], P[2] - CA[2]};
            // The smallest t is the first wall met. With d = 50 and the camera at z = 200, the
            // back wall is at t = 0.25, but a side wall at 0.11 wins.
            double t = (-d) / D[2];
            if (D[0] > 0) t = std::min(t, (w - P[0]) / D[0]);
            if (D[0] < 0) t = std::min(t, (0 - P[0]) / D[0]);
            if (D[1] > 0) t = std::min(t, (h - P[1]) / D[1]);
            if (D[1] < 0) t = std::min(t, (0 - P[1]) / D[1]);
            const double Q[3] = {P[0] + t * D[0], P[1] + t * D[1], P[2] + t * D[2]};
            if (!(std::fabs(Q[2] - CB[2]) >= 1e-12)) continue;
            // Where the second camera's line to Q crosses z = 0: camera z 300 and Q z -100 give k
            // = 0.75. A crossing over half an output pixel outside the face means a wall blocks
            // the view.
            const double k = -CB[2] / (Q[2] - CB[2]);
            const double X = CB[0] + k * (Q[0] - CB[0]), Y = CB[1] + k * (Q[1] - CB[1]);
            if (!(X >= -s / 2 && X <= w + s / 2 && Y >= -s / 2 && Y <= h + s / 2)) continue;
            double ub = 0, vb = 0;
            if (!camera_project_point(cb, Q, ub, vb)) continue;
            const uint32_t sample = sample_colour_bilinear(bpx->data(), bw, bh, ub, vb);
            if (sample != 0) expected[at] = sample, ++known;
        }
    auto m = new_map();
    m->set("actual", make_canvas_value(face_w, face_h, std::move(actual)));
    m->set("expected", make_canvas_value(face_w, face_h, std::move(expected)));
    m->set("w", make_int(face_w));
    m->set("h", make_int(face_h));
    m->set("known", make_real(double(known) / double(n)));
    return make_map_value(std::move(m));
}

}  // namespace ovex::userland::velth
