/*
 * Follows points from one picture into another by matching a small grey window, coarse levels
 * first. image_track_builtin scales both pictures to the same level-0 size, reuses or builds the
 * first pyramid, builds the second, and runs track_point forward and then back for each point.
 * Within track_point the shift found at one level is doubled to seed the next finer one, while
 * patch_gain_bias evens out brightness differences. Pyramids are only read once built, so the
 * second is handed back in the result for the next call.
 */
#include "learn/vision/point_track.h"

#include <algorithm>
#include <cmath>

#include "learn/vision/vision_args.h"
#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

namespace {

// Marks a handle as holding a GreyPyr. It has to be compared before the payload is cast, since the
// static cast checks nothing.
constexpr const char* kPyramidKind = "grey_pyramid";

// The patch around the point in the from picture. Its vectors are sized once in track_point and
// refilled at each level.
struct Window {
    std::vector<float> t, gx, gy;  // template and its gradients, row by row
    double mean = 0, sigma = 0;
};

// Samples are corrected as a * s + b, so the defaults leave them unchanged.
struct GainBias {
    double a = 1, b = 0;
};

// Samples the to level under the window at (px + ex, py + ey) into s and
// fits the gain and bias that bring it to the template's mean and spread.
GainBias patch_gain_bias(const Window& win, const GreyPlane& img, int32_t w, int32_t h, double px, double py,
                         double ex, double ey, int32_t half, std::vector<double>& s) {
    const double n = double(win.t.size());
    size_t k = 0;
    double sum = 0;
    for (int32_t i = -half; i <= half; ++i)
        for (int32_t j = -half; j <= half; ++j, ++k) {
            // The samples are taken in the same row order as the template, so index k names the
            // same window position in s, t, gx and gy.
            s[k] = pyramid_sample(img, w, h, (j + px) + ex, (i + py) + ey);
            sum += s[k];
        }
    const double mean = sum / n;
    double var = 0;
    for (double v : s) var += (v - mean) * (v - mean);
    const double sigma = std::sqrt(var / n);
    GainBias g;
    // A nearly flat patch on either side keeps gain 1, as its spread says nothing. Otherwise a
    // template spread of 12 against 8 gives 1.5, and means of 100 and 60 then give a bias of 100 -
    // 90 = 10.
    if (sigma > 0.001 && win.sigma > 0.001) g.a = std::clamp(win.sigma / sigma, 0.25, 4.0);
    g.b = win.mean - g.a * mean;
    return g;
}

}  // namespace

// Must use the same stopping rule as build_grey_pyramid, because image_track_builtin compares this
// depth with that of a pyramid handed to it. 480 x 270 gives at most 5 levels, ending at 30 x 16.
size_t pyramid_depth(int32_t w0, int32_t h0, int64_t levels) {
    size_t n = 1;
    int32_t w = w0, h = h0;
    while (int64_t(n) < levels && w >= 32 && h >= 32) w /= 2, h /= 2, ++n;
    return n;
}

std::shared_ptr<const GreyPyr> build_grey_pyramid(const uint32_t* pixels, int32_t width, int32_t height,
                                                  double scale, int64_t levels) {
    auto pyr = std::make_shared<GreyPyr>();
    int32_t w = int32_t(std::max(8L, std::lround(width * scale)));
    int32_t h = int32_t(std::max(8L, std::lround(height * scale)));
    pyr->levels.push_back(grey_block_mean(pixels, width, height, w, h));
    pyr->widths.push_back(w);
    pyr->heights.push_back(h);
    while (int64_t(pyr->levels.size()) < levels && w >= 32 && h >= 32) {
        const int32_t nw = w / 2, nh = h / 2;
        // A reference into the vector that push_back may move, so the next level has to be
        // finished before it is pushed.
        const GreyPlane& last = pyr->levels.back();
        // An odd side cannot be paired off pixel by pixel, so such a level is resampled to the
        // rounded-down size, 135 becoming 67.
        GreyPlane next = (w % 2 == 0 && h % 2 == 0) ? halve_mean(last, w, h) : resize_area(last, w, h, nw, nh);
        pyr->levels.push_back(std::move(next));
        pyr->widths.push_back(nw);
        pyr->heights.push_back(nh);
        w = nw, h = nh;
    }
    return pyr;
}

float pyramid_sample(const GreyPlane& img, int32_t w, int32_t h, double x, double y) {
    // Stopping just short of the last pixel keeps the right and lower neighbours inside the plane:
    // width 8 limits x to 6.999, which reads columns 6 and 7. The level must be at least 2 pixels
    // on each side.
    x = std::clamp(x, 0.0, w - 1.001);
    y = std::clamp(y, 0.0, h - 1.001);
    const int32_t ix = int32_t(x), iy = int32_t(y);
    const double fx = x - ix, fy = y - iy;
    const float* r0 = img.data() + size_t(iy) * size_t(w) + size_t(ix);
    const float* r1 = r0 + w;
    return float((double(r0[1]) * fx + double(r0[0]) * (1 - fx)) * (1 - fy) +
                 (double(r1[1]) * fx + double(r1[0]) * (1 - fx)) * fy);
}

bool track_point(const GreyPyr& from, const GreyPyr& to, double x, double y, int32_t window, int32_t iterations,
                 double& out_x, double& out_y, double& out_error) {
    const int32_t half = window / 2;
    const size_t n = size_t(window) * size_t(window);
    const double nn = double(n);
    // Only levels present in both pyramids are used.
    const int32_t top = int32_t(std::min(from.levels.size(), to.levels.size())) - 1;
    // The shift guessed so far, in pixels of the level about to be searched.
    double gx = 0, gy = 0;
    Window win;
    win.t.resize(n), win.gx.resize(n), win.gy.resize(n);
    std::vector<double> s(n);
    for (int32_t level = top; level >= 0; --level) {
        const double px = std::ldexp(x, -level), py = std::ldexp(y, -level);
        const GreyPlane& fimg = from.levels[size_t(level)];
        const GreyPlane& timg = to.levels[size_t(level)];
        const int32_t w = from.widths[size_t(level)], h = from.heights[size_t(level)];
        const int32_t tw = to.widths[size_t(level)], th = to.heights[size_t(level)];
        // The window and the one extra pixel its gradients need must fit in the level; a window of
        // 15 needs px from 8 to w - 9. A coarser level that fails is skipped, with the guess still
        // doubled to suit the next level's pixels, but level 0 has to fit.
        if (px < half + 1 || py < half + 1 || px > w - half - 2 || py > h - half - 2) {
            if (level == 0) return false;
            gx *= 2, gy *= 2;
            continue;
        }
        double sxx = 0, syy = 0, sxy = 0, sum = 0;
        size_t k = 0;
        for (int32_t i = -half; i <= half; ++i)
            for (int32_t j = -half; j <= half; ++j, ++k) {
                const double u = px + j, v = py + i;
                win.t[k] = pyramid_sample(fimg, w, h, u, v);
                // Gradients come from the from picture alone, so they and the matrix sums are
                // computed once a level and hold for all its iterations.
                win.gx[k] = (pyramid_sample(fimg, w, h, px + j + 1, v) - pyramid_sample(fimg, w, h, px + j - 1, v)) * 0.5f;
                win.gy[k] = (pyramid_sample(fimg, w, h, u, py + i + 1) - pyramid_sample(fimg, w, h, u, py + i - 1)) * 0.5f;
                sxx += win.gx[k] * win.gx[k];
                syy += win.gy[k] * win.gy[k];
                sxy += win.gx[k] * win.gy[k];
                sum += win.t[k];
            }
        win.mean = sum / nn;
        double var = 0;
        for (float t : win.t) var += (t - win.mean) * (t - win.mean);
        win.sigma = std::sqrt(var / nn);
        const double det = syy * sxx - sxy * sxy;
        const double tr = syy + sxx;
        // The smaller eigenvalue of the gradient matrix, per window pixel. It is near zero on flat
        // areas and along straight edges, where a shift cannot be pinned down. Per-pixel sums of 4
        // and 1 with no cross term give 1.
        const double lambda = (tr - std::sqrt(std::max(tr * tr - 4 * det, 0.0))) * 0.5 / nn;
        if (std::fabs(det) < 1e-9) {
            if (level == 0) return false;
            gx *= 2, gy *= 2;
            continue;
        }
        // A weak window is fatal only at level 0; coarser levels merely supply a guess.
        if (level == 0 && lambda < 0.01) return false;
        double dx = 0, dy = 0;
        for (int32_t it = 0; it < iterations; ++it) {
            // Refitted in each iteration, because the window has moved over different pixels.
            const GainBias gb = patch_gain_bias(win, timg, tw, th, px, py, dx + gx, dy + gy, half, s);
            double bx = 0, by = 0;
            for (size_t q = 0; q < n; ++q) {
                const double r = win.t[q] - (gb.a * s[q] + gb.b);
                bx += win.gx[q] * r;
                by += win.gy[q] * r;
            }
            // Solves the 2 x 2 system for the step that best explains the remaining difference r.
            const double ddx = (bx * syy - by * sxy) / det, ddy = (by * sxx - bx * sxy) / det;
            dx += ddx, dy += ddy;
            // Stops once a step is shorter than about 0.03 pixel.
            if (ddx * ddx + ddy * ddy < 0.001) break;
        }
        dx += gx, dy += gy;
        if (level > 0) {
            gx = 2 * dx, gy = 2 * dy;
        } else {
            gx = dx, gy = dy;
            // The last step moved the window after s was sampled, so it is sampled again for the
            // error, a mean absolute difference in grey levels.
            const GainBias gb = patch_gain_bias(win, timg, tw, th, px, py, gx, gy, half, s);
            double e = 0;
            for (size_t q = 0; q < n; ++q) e += std::fabs(win.t[q] - (gb.a * s[q] + gb.b));
            out_error = e / nn;
        }
    }
    out_x = x + gx;
    out_y = y + gy;
    return out_x >= 0 && out_x < to.widths[0] && out_y >= 0 && out_y < to.heights[0];
}

Value image_track_builtin(Vm&, std::vector<Value>& args, std::string& err) {
    int32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    std::vector<uint32_t>*p1 = nullptr, *p2 = nullptr;
    if (!canvas_pixels_arg(args[0], w1, h1, p1, err, "image_track") ||
        !canvas_pixels_arg(args[1], w2, h2, p2, err, "image_track"))
        return make_nil();
    // One scale and one pyramid shape serve both pictures, so their sizes must agree.
    if (w1 != w2 || h1 != h2) {
        err = "image_track() wants two pictures the same size";
        return make_nil();
    }
    std::vector<Point2> pts;
    if (!points_arg(args[2], pts, 0, err, "image_track")) return make_nil();
    const MapObj* opts = map_arg_at(args, 3);
    const auto opt = [opts](const char* key, double def, double lo, double hi) {
        const double v = opt_number(opts, key, def);
        return int32_t(v != v ? def : std::clamp(v, lo, hi));
    };
    int32_t window = opt("window", 15, 5, 41);
    // An odd window has a centre pixel, which track_point's half-width loops assume; 40 becomes
    // 41.
    if (window % 2 == 0) ++window;
    const int32_t levels = opt("levels", 4, 1, 8), iterations = opt("iterations", 12, 1, 100);
    const int32_t max_side = opt("max_side", 480, 64, 4096);
    // Pictures are shrunk but never enlarged: 1920 x 1080 with a max_side of 480 gives 0.25 and a
    // level 0 of 480 x 270.
    const double scale = std::min(1.0, double(max_side) / double(std::max(w1, h1)));
    std::shared_ptr<const GreyPyr> first;
    if (const Value* g = opts ? opts->find("grey") : nullptr) {
        if (const ExternObj* e = g->extern_obj()) {
            // A handle of another kind is passed over and the pyramid built afresh, while a value
            // that is neither a handle nor nil is an error.
            if (e->kind_name == kPyramidKind && e->payload) first = std::static_pointer_cast<const GreyPyr>(e->payload);
        } else if (!g->is_nil()) {
            err = "image_track(): grey wants the grey of the last call's result";
            return make_nil();
        }
    }
    const int32_t w0 = int32_t(std::max(8L, std::lround(w1 * scale))), h0 = int32_t(std::max(8L, std::lround(h1 * scale)));
    // Only size and depth are compared, not content, so the script must pass the grey that belongs
    // to the first picture.
    if (first && (first->widths[0] != w0 || first->heights[0] != h0 ||
                  first->levels.size() != pyramid_depth(w0, h0, levels)))
        first.reset();
    if (!first) first = build_grey_pyramid(p1->data(), w1, h1, scale, levels);
    std::shared_ptr<const GreyPyr> second = build_grey_pyramid(p2->data(), w2, h2, scale, levels);
    std::vector<Value> out_points, ok;
    out_points.reserve(pts.size());
    ok.reserve(pts.size());
    int64_t tracked = 0;
    for (const Point2& p : pts) {
        const double sx = scale * p.x, sy = scale * p.y;
        double fx = 0, fy = 0, ferr = 0;
        bool good = track_point(*first, *second, sx, sy, window, iterations, fx, fy, ferr);
        if (good) {
            // The backward run starts where the forward run ended and must return to within 1.5
            // level-0 pixels of the start.
            double bx = 0, by = 0, berr = 0;
            good = track_point(*second, *first, fx, fy, window, iterations, bx, by, berr) &&
                   std::hypot(bx - sx, by - sy) <= 1.5 && ferr < 30;
        }
        tracked += good;
        // Every input point gets an entry, so points and ok stay in step with the input. A point
        // given up before level 0 finished reads (0, 0); one that failed a later check keeps its
        // forward position.
        out_points.push_back(make_list({make_real(fx / scale), make_real(fy / scale)}));
        ok.push_back(make_bool(good));
    }
    auto m = new_map();
    m->set("points", make_list(std::move(out_points)));
    m->set("ok", make_list(std::move(ok)));
    m->set("tracked", make_int(tracked));
    m->set("grey", make_object_value(ValueTag::Handle, std::make_shared<ExternObj>(kPyramidKind, std::const_pointer_cast<GreyPyr>(second))));
    return make_map_value(std::move(m));
}

}  // namespace ovex::userland::velth
