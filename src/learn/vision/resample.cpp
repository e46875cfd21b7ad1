/*
 * Maps each result pixel back into the crop, gathers weighted source pixels through one
 * accumulator and divides the sums at the end. The scale factors choose one weighting for the
 * whole picture: covered area or four-neighbour interpolation. Both feed the same accumulator, so
 * alpha handling and rounding are shared.
 */
#include "learn/vision/resample.h"

#include <algorithm>
#include <cmath>

#include "core/lang/builtin_args.h"
#include "learn/vision/vision_args.h"
#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

Value bi_image_resample(Vm&, std::vector<Value>& args, std::string& err) {
    int32_t W = 0, H = 0;
    std::vector<uint32_t>* src = nullptr;
    if (!canvas_pixels_arg(args[0], W, H, src, err, "image_resample")) return make_nil();
    if (!want_number_arg(args[1], err, "image_resample") || !want_number_arg(args[2], err, "image_resample"))
        return make_nil();
    const int64_t nw = whole_value(args[1]), nh = whole_value(args[2]);
    if (nw < 1 || nw > 16384 || nh < 1 || nh > 16384) {
        err = "image_resample(): the new size is 1..16384 each way";
        return make_nil();
    }
    const MapObj* crop = map_arg_at(args, 3);
    // The default width and height are the full picture's, not what remains after x and y: x = 10
    // alone on a picture 100 wide asks for 110 and is refused.
    const double cx = opt_number(crop, "x", 0), cy = opt_number(crop, "y", 0);
    const double cw = opt_number(crop, "w", W), ch = opt_number(crop, "h", H);
    // !(...) so that a NaN corner is refused too.
    if (!(cw > 0 && ch > 0 && cx >= 0 && cy >= 0 && cx + cw <= W + 1e-9 && cy + ch <= H + 1e-9)) {
        err = "image_resample(): the crop is not inside the picture";
        return make_nil();
    }
    const double sx = cw / double(nw), sy = ch / double(nh);
    // Shrinking along one axis is enough to use area weights on both.
    const bool area = sx > 1 || sy > 1;
    const uint32_t* px = src->data();
    std::vector<uint32_t> out(size_t(nw) * size_t(nh), 0);
    for (int64_t j = 0; j < nh; ++j)
        for (int64_t i = 0; i < nw; ++i) {
            double r = 0, g = 0, b = 0, a = 0, total = 0;
            // Colours are weighted by alpha, so the hidden colour of a transparent pixel does not
            // bleed into the result.
            auto add = [&](int32_t c, int32_t row, double w) {
                const uint32_t p = px[size_t(row) * size_t(W) + size_t(c)];
                const double al = double(p >> 24) / 255.0;
                r += w * al * double((p >> 16) & 255);
                g += w * al * double((p >> 8) & 255);
                b += w * al * double(p & 255);
                a += w * al;
                total += w;
            };
            if (area) {
                // Going from 3 pixels to 2, sx is 1.5: the first result pixel spans 0 to 1.5 and
                // takes column 0 with weight 1 and column 1 with 0.5.
                const double left = cx + double(i) * sx, right = left + sx;
                const double top = cy + double(j) * sy, bottom = top + sy;
                // The exclusive ends are capped at the picture, since the crop test's slack and
                // rounding can carry them past its edge.
                const int32_t r_end = int32_t(std::min<double>(H, std::ceil(bottom)));
                const int32_t c_end = int32_t(std::min<double>(W, std::ceil(right)));
                for (int32_t row = int32_t(top); row < r_end; ++row) {
                    const double oy = std::min(bottom, row + 1.0) - std::max(top, double(row));
                    if (oy <= 0) continue;
                    for (int32_t c = int32_t(left); c < c_end; ++c) {
                        const double ox = std::min(right, c + 1.0) - std::max(left, double(c));
                        if (ox <= 0) continue;
                        add(c, row, ox * oy);
                    }
                }
            } else {
                // The half offsets line up pixel centres. Going from 2 pixels to 4, the second
                // lands at 0.25 and mixes three quarters of column 0 with one quarter of column 1.
                // The clamp is to the picture, so a crop's edge can blend with pixels just outside
                // it.
                const double u = std::clamp((double(i) + 0.5) * sx + cx - 0.5, 0.0, double(W - 1));
                const double v = std::clamp((double(j) + 0.5) * sy + cy - 0.5, 0.0, double(H - 1));
                const int32_t x0 = int32_t(u), y0 = int32_t(v);
                const int32_t x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
                const double fx = u - x0, fy = v - y0;
                add(x0, y0, (1 - fx) * (1 - fy));
                add(x1, y0, fx * (1 - fy));
                add(x0, y1, (1 - fx) * fy);
                add(x1, y1, fx * fy);
            }
            if (!(total > 0)) continue;
            // Alpha is divided by the total weight but colours by the alpha sum. Opaque red
            // averaged equally with a fully transparent pixel stays red 255 at alpha 128.
            uint32_t alpha = uint32_t(std::lround(a / total * 255));
            uint32_t red = 0, green = 0, blue = 0;
            if (a > 0) {
                red = uint32_t(std::clamp<long>(std::lround(r / a), 0, 255));
                green = uint32_t(std::clamp<long>(std::lround(g / a), 0, 255));
                blue = uint32_t(std::clamp<long>(std::lround(b / a), 0, 255));
            }
            out[size_t(j) * size_t(nw) + size_t(i)] = alpha << 24 | red << 16 | green << 8 | blue;
        }
    return make_canvas_value(int32_t(nw), int32_t(nh), std::move(out));
}

}  // namespace ovex::userland::velth
