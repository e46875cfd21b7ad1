/*
 * Draws a rectangle of one canvas onto another under the target's translation, scale, rotation,
 * clip and alpha, and blurs a canvas in place. A blit takes one of four paths: rotated sampling, a
 * plain copy when there is no transform, smoothed scaling, or solid blocks per source pixel. The
 * first three split their rows over the chunk pool and share one pixel writer, while the block
 * path fills or blends directly. The blur finds the visible area, averages it along rows and then
 * along columns in a float buffer, and writes the result back during the column step.
 */
#include "ui/images/blit.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/parallel/chunk_pool.h"
#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

namespace {

// A borrowed view of source pixels, stored row by row. Reads are not checked, so callers clamp or
// test the coordinates first.
struct Source {
    const std::uint32_t* px;
    std::int32_t w, h;
    std::uint32_t at(std::int32_t x, std::int32_t y) const { return px[std::size_t(y) * std::size_t(w) + std::size_t(x)]; }
};

// Mixes four neighbouring pixels one 8-bit channel at a time, first along x with f, then along y
// with g. Weights run from 0 to 256, where 256 takes the second pixel whole. With f = 64, channel
// values 100 and 200 give (192·100 + 64·200) >> 8 = 125.
std::uint32_t bilinear(std::uint32_t p00, std::uint32_t p10, std::uint32_t p01, std::uint32_t p11, std::uint32_t f,
                       std::uint32_t g) {
    std::uint32_t out = 0;
    for (int s = 0; s < 32; s += 8) {
        const std::uint32_t top = ((256 - f) * (p00 >> s & 0xFF) + f * (p10 >> s & 0xFF)) >> 8;
        const std::uint32_t bottom = ((256 - f) * (p01 >> s & 0xFF) + f * (p11 >> s & 0xFF)) >> 8;
        out |= (((256 - g) * top + g * bottom) >> 8) << s;
    }
    return out;
}

std::int32_t clamp_bounds(std::int64_t v, std::int32_t lo, std::int32_t hi) {
    // The upper bound wins when the bounds cross.
    return std::int32_t(std::min<std::int64_t>(std::max<std::int64_t>(v, lo), hi));
}

// Maps a fraction in [0, 1) to 0..256, rounded to nearest; 0.999 gives 256, so the mixer must
// accept the full weight.
std::uint32_t weight(double frac) { return std::uint32_t(std::trunc(frac * 256 + 0.5)); }

}  // namespace

void blit_canvas(VelthCanvas& dst, const VelthCanvas& src_canvas, std::int32_t dx, std::int32_t dy, std::int32_t sx,
                 std::int32_t sy, std::int32_t sw, std::int32_t sh, double alpha) {
    // Opacity becomes a whole number from 0 to 256: 0.5 with a global alpha of 1 gives 128. A NaN
    // passes through the clamp, and the self-comparison on the next line turns it into 0 before
    // the integer cast.
    const double a = std::clamp(alpha * dst.global_alpha * 256 + 0.5, 0.0, 256.0);
    const std::int32_t a256 = std::int32_t(a == a ? a : 0);
    // A mask that does not match the pixel count is dropped from the target itself, so the change
    // outlasts this call.
    if (dst.clip_mask && dst.clip_mask->size() != dst.pixels.size()) dst.clip_mask.reset();
    // Blitting a canvas onto itself reads a copy, so parallel rows never read
    // rows another chunk is writing.
    std::vector<std::uint32_t> own;
    Source src{src_canvas.pixels.data(), src_canvas.width, src_canvas.height};
    if (&src_canvas == &dst) {
        own = src_canvas.pixels;
        src.px = own.data();
    }
    // A width or height below 1 means the rest of the source: width 100 with sx = 30 gives 70.
    // When sx lies past the source the result stays below 1, and the later range checks find
    // nothing to draw.
    if (sw < 1) sw = std::int32_t(std::clamp<std::int64_t>(std::int64_t(src.w) - sx, INT32_MIN, INT32_MAX));
    if (sh < 1) sh = std::int32_t(std::clamp<std::int64_t>(std::int64_t(src.h) - sy, INT32_MIN, INT32_MAX));
    const double tx = dst.translate_x, ty = dst.translate_y, kx = dst.scale_x, ky = dst.scale_y, th = dst.rotation;
    // Inclusive range of source pixels that may be read. The sampling paths clamp to it, so
    // neighbours outside the requested rectangle do not bleed in at its edges.
    const std::int32_t lo_x = std::max(sx, 0), lo_y = std::max(sy, 0);
    const std::int32_t hi_x = std::int32_t(std::min<std::int64_t>(std::int64_t(sx) + sw, src.w) - 1);
    const std::int32_t hi_y = std::int32_t(std::min<std::int64_t>(std::int64_t(sy) + sh, src.h) - 1);
    const bool empty = hi_x < lo_x || hi_y < lo_y;
    // Target bounds are half-open: the clip rectangle when it is on, otherwise the whole canvas.
    const std::int32_t cx0 = dst.clip_rect_on ? dst.clip_x0 : 0, cx1 = dst.clip_rect_on ? dst.clip_x1 : dst.width;
    const std::int32_t cy0 = dst.clip_rect_on ? dst.clip_y0 : 0, cy1 = dst.clip_rect_on ? dst.clip_y1 : dst.height;
    // Storing a colour without blending is right only at full opacity, with no mask and with
    // composite 0.
    const bool direct = a256 == 256 && !dst.clip_mask && dst.composite == 0;
    const std::size_t W = std::size_t(dst.width);
    auto put = [&](std::size_t index, std::uint32_t c) {
        const std::uint32_t A = c >> 24;
        if (A == 0) return;
        if (direct && A == 255) dst.pixels[index] = c;
        else dst.blend_span_pixel(index, c, a256);
    };

    // The inverse mapping divides by both scales, so a zero scale skips this path and ends at the
    // zero test further down.
    if (th != 0 && kx != 0 && ky != 0) {
        if (empty) return;
        const double ct = std::cos(th), st = std::sin(th);
        // Rotates first, then scales, then translates. The inverse in the pixel loop must undo
        // these steps in reverse order.
        auto fwd = [&](double x, double y, double& ox, double& oy) {
            ox = (x * ct - y * st) * kx + tx;
            oy = (x * st + y * ct) * ky + ty;
        };
        double xs[4], ys[4];
        fwd(dx, dy, xs[0], ys[0]);
        fwd(double(dx) + sw, dy, xs[1], ys[1]);
        fwd(dx, double(dy) + sh, xs[2], ys[2]);
        fwd(double(dx) + sw, double(dy) + sh, xs[3], ys[3]);
        const double bx0 = std::max<double>(std::floor(*std::min_element(xs, xs + 4)), cx0);
        const double bx1 = std::min<double>(std::ceil(*std::max_element(xs, xs + 4)), cx1);
        const double by0 = std::max<double>(std::floor(*std::min_element(ys, ys + 4)), cy0);
        const double by1 = std::min<double>(std::ceil(*std::max_element(ys, ys + 4)), cy1);
        // Written as a negated test so that NaN bounds also return here. Clipping happens in
        // double, before the casts, so far-off corners cannot overflow the integers.
        if (!(bx0 < bx1 && by0 < by1)) return;
        const std::int32_t X0 = std::int32_t(bx0), X1 = std::int32_t(bx1), Y0 = std::int32_t(by0), Y1 = std::int32_t(by1);
        dst.mark_dirty(X0, Y0, X1, Y1);
        const double ikx = 1 / kx, iky = 1 / ky;
        velth_for_chunks(std::uint64_t(Y1 - Y0), 8, std::uint64_t(Y1 - Y0) * std::uint64_t(X1 - X0),
                         [&](std::uint64_t b, std::uint64_t e, std::uint64_t) {
                             for (std::int32_t Y = Y0 + std::int32_t(b); Y < Y0 + std::int32_t(e); ++Y)
                                 for (std::int32_t X = X0; X < X1; ++X) {
                                     // Maps the centre of the target pixel back to the source. The
                                     // final -0.5 makes a whole u or v fall exactly on a source
                                     // pixel's centre.
                                     const double m = (X + 0.5 - tx) * ikx, l = (Y + 0.5 - ty) * iky;
                                     const double u = m * ct + l * st - dx + sx - 0.5;
                                     const double v = l * ct - m * st - dy + sy - 0.5;
                                     // Skips centres outside the source area. The half-pixel
                                     // margin keeps the outer half of the border pixels, where the
                                     // clamps below repeat the edge pixel.
                                     if (u < lo_x - 0.5 || v < lo_y - 0.5 || u > hi_x + 0.5 || v > hi_y + 0.5) continue;
                                     const double fu = std::floor(u), fv = std::floor(v);
                                     const std::int32_t xa = clamp_bounds(std::int64_t(fu), lo_x, hi_x),
                                                        xb = clamp_bounds(std::int64_t(fu) + 1, lo_x, hi_x);
                                     const std::int32_t ya = clamp_bounds(std::int64_t(fv), lo_y, hi_y),
                                                        yb = clamp_bounds(std::int64_t(fv) + 1, lo_y, hi_y);
                                     put(std::size_t(Y) * W + std::size_t(X),
                                         bilinear(src.at(xa, ya), src.at(xb, ya), src.at(xa, yb), src.at(xb, yb),
                                                  weight(u - fu), weight(v - fv)));
                                 }
                         });
        return;
    }
    if (kx == 1 && ky == 1 && tx == 0 && ty == 0) {
        // Columns are counted from the rectangle's left edge, and i0..i1 keeps those inside both
        // clip and source. With dx = -5, sx = 0, sw = 20 and a clip starting at 0, i0 is 5.
        const std::int64_t i0 = std::max<std::int64_t>({std::int64_t(cx0) - dx, -std::int64_t(sx), 0});
        const std::int64_t i1 =
            std::min<std::int64_t>({std::int64_t(sw), std::int64_t(cx1) - dx, std::int64_t(src.w) - sx});
        // The height can still be below 1 when sy lies past the source; cast to unsigned it would
        // become a huge row count.
        if (!(i0 < i1) || sh < 1) return;
        dst.mark_dirty(std::int32_t(dx + i0), dy, std::int32_t(dx + i1),
                       std::int32_t(std::min<std::int64_t>(std::int64_t(dy) + sh, INT32_MAX)));
        velth_for_chunks(std::uint64_t(sh), 16, std::uint64_t(sh) * std::uint64_t(i1 - i0),
                         [&](std::uint64_t b, std::uint64_t e, std::uint64_t) {
                             for (std::uint64_t k = b; k < e; ++k) {
                                 const std::int64_t ry = std::int64_t(sy) + std::int64_t(k), dyk = std::int64_t(dy) + std::int64_t(k);
                                 if (ry < 0 || ry >= src.h || dyk < cy0 || dyk >= cy1) continue;
                                 for (std::int64_t i = i0; i < i1; ++i)
                                     put(std::size_t(dyk) * W + std::size_t(dx + i), src.at(std::int32_t(sx + i), std::int32_t(ry)));
                             }
                         });
        return;
    }
    if (kx == 0 || ky == 0) return;
    if (dst.image_smoothing) {
        if (empty) return;
        // A negative scale mirrors the image and swaps these edges, hence the min and max below.
        const double ax = tx + kx * dx, bx = tx + kx * (double(dx) + sw);
        const double ay = ty + ky * dy, by = ty + ky * (double(dy) + sh);
        const double bx0 = std::max<double>(std::floor(std::min(ax, bx)), cx0);
        const double bx1 = std::min<double>(std::ceil(std::max(ax, bx)), cx1);
        const double by0 = std::max<double>(std::floor(std::min(ay, by)), cy0);
        const double by1 = std::min<double>(std::ceil(std::max(ay, by)), cy1);
        if (!(bx0 < bx1 && by0 < by1)) return;
        const std::int32_t X0 = std::int32_t(bx0), X1 = std::int32_t(bx1), Y0 = std::int32_t(by0), Y1 = std::int32_t(by1);
        const double ikx = 1 / kx, iky = 1 / ky;
        // Source columns and weight for one target column. They are the same on each row, so they
        // are worked out once, before the parallel rows read them.
        struct Col {
            std::int32_t xa, xb;
            std::uint32_t f;
        };
        std::vector<Col> cols(std::size_t(X1 - X0));
        for (std::int32_t X = X0; X < X1; ++X) {
            // At scale 2 with no offsets, X = 1 gives u = 0.25: columns 0 and 1 with weight 64. X
            // = 0 gives -0.25, and both columns clamp to 0.
            const double u = (X + 0.5 - tx) * ikx - dx + sx - 0.5, fu = std::floor(u);
            cols[std::size_t(X - X0)] = {clamp_bounds(std::int64_t(fu), lo_x, hi_x),
                                         clamp_bounds(std::int64_t(fu) + 1, lo_x, hi_x), weight(u - fu)};
        }
        dst.mark_dirty(X0, Y0, X1, Y1);
        velth_for_chunks(std::uint64_t(Y1 - Y0), 8, std::uint64_t(Y1 - Y0) * std::uint64_t(X1 - X0),
                         [&](std::uint64_t b, std::uint64_t e, std::uint64_t) {
                             for (std::int32_t Y = Y0 + std::int32_t(b); Y < Y0 + std::int32_t(e); ++Y) {
                                 const double v = (Y + 0.5 - ty) * iky - dy + sy - 0.5, fv = std::floor(v);
                                 const std::int32_t ya = clamp_bounds(std::int64_t(fv), lo_y, hi_y),
                                                    yb = clamp_bounds(std::int64_t(fv) + 1, lo_y, hi_y);
                                 const std::uint32_t g = weight(v - fv);
                                 for (std::int32_t X = X0; X < X1; ++X) {
                                     const Col& c = cols[std::size_t(X - X0)];
                                     put(std::size_t(Y) * W + std::size_t(X),
                                         bilinear(src.at(c.xa, ya), src.at(c.xb, ya), src.at(c.xa, yb), src.at(c.xb, yb),
                                                  c.f, g));
                                 }
                             }
                         });
        return;
    }
    // Block path, on this thread.
    const bool copy_ok = a256 == 256 && dst.composite == 0;
    // Target cells covered by one source pixel, as a half-open range. Neighbours floor the same
    // shared edge, so blocks meet without gaps or overlap: at scale 1.5 the first two cover 0..1
    // and 1..3. At scale 0.5 every other pixel gets an empty range and is skipped.
    auto span = [](double t, double k, double a, double b, std::int32_t lo, std::int32_t hi, std::int64_t& s,
                   std::int64_t& e) {
        double p = std::floor(t + k * a), q = std::floor(t + k * b);
        if (p > q) std::swap(p, q);
        s = std::int64_t(std::max<double>(p, lo));
        e = std::int64_t(std::min<double>(q, hi));
    };
    for (std::int64_t k = 0; k < sh; ++k) {
        const std::int64_t ry = std::int64_t(sy) + k;
        if (ry < 0 || ry >= src.h) continue;
        std::int64_t ys, ye;
        span(ty, ky, double(dy) + double(k), double(dy) + double(k) + 1, cy0, cy1, ys, ye);
        if (ys >= ye) continue;
        for (std::int64_t i = 0; i < sw; ++i) {
            const std::int64_t rx = std::int64_t(sx) + i;
            if (rx < 0 || rx >= src.w) continue;
            std::int64_t xs, xe;
            span(tx, kx, double(dx) + double(i), double(dx) + double(i) + 1, cx0, cx1, xs, xe);
            if (xs >= xe) continue;
            const std::uint32_t c = src.at(std::int32_t(rx), std::int32_t(ry));
            if ((c >> 24) == 0) continue;
            dst.mark_dirty(std::int32_t(xs), std::int32_t(ys), std::int32_t(xe), std::int32_t(ye));
            if (copy_ok && (c >> 24) == 255 && !dst.clip_mask) {
                for (std::int64_t y = ys; y < ye; ++y)
                    std::fill_n(dst.pixels.begin() + long(std::size_t(y) * W + std::size_t(xs)), xe - xs, c);
            } else {
                // This call takes the caller's alpha, not a256, which already has global_alpha
                // multiplied in.
                for (std::int64_t y = ys; y < ye; ++y)
                    for (std::int64_t x = xs; x < xe; ++x) dst.blend_pixel(std::int32_t(x), std::int32_t(y), c, alpha);
            }
        }
    }
}

// Picks three odd box widths whose repeated averages approximate a Gaussian of this sigma. The
// first m boxes use wl, the largest odd width not above the ideal, and the rest use wl + 2. For
// sigma 2 the ideal is about 4.12, so wl is 3, m rounds from 1.5 to 2, and the radii are 1, 1, 2.
void blur_box_radii(int sigma, int radii[3]) {
    const double s2 = double(sigma) * sigma;
    const double ideal = std::sqrt(12 * s2 / 3 + 1);
    int wl = int(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    const double m = std::round((12 * s2 - 3.0 * wl * wl - 12.0 * wl - 9) / (-4.0 * wl - 4));
    for (int k = 0; k < 3; ++k) radii[k] = ((k < m ? wl : wl + 2) - 1) / 2;
}

void blur_canvas_box(VelthCanvas& c, int sigma) {
    if (sigma <= 0 || c.pixels.empty()) return;
    const std::int32_t w = c.width, h = c.height;
    // Bounds of the pixels with non-zero alpha, starting inverted so that right stays -1 on a
    // fully transparent canvas.
    std::int32_t left = w, right = -1, top = h, bottom = -1;
    for (std::int32_t y = 0; y < h; ++y) {
        const std::uint32_t* row = c.pixels.data() + std::size_t(y) * std::size_t(w);
        std::int32_t first = -1, last = -1;
        for (std::int32_t x = 0; x < w; ++x)
            if (row[x] >> 24) {
                if (first < 0) first = x;
                last = x;
            }
        if (first < 0) continue;
        left = std::min(left, first), right = std::max(right, last);
        top = std::min(top, y), bottom = y;
    }
    if (right < 0) return;
    int r[3];
    blur_box_radii(sigma, r);
    // Three passes spread colour by the sum of their radii, and one more pixel keeps a transparent
    // border where the canvas has room. For sigma 2 that is 5, so visible columns 40..59 grow to
    // the half-open range 35..65.
    const std::int64_t e = std::int64_t(r[0]) + r[1] + r[2] + 1;
    const std::int32_t x0 = std::int32_t(std::max<std::int64_t>(left - e, 0));
    const std::int32_t x1 = std::int32_t(std::min<std::int64_t>(right + e + 1, w));
    const std::int32_t y0 = std::int32_t(std::max<std::int64_t>(top - e, 0));
    const std::int32_t y1 = std::int32_t(std::min<std::int64_t>(bottom + e + 1, h));
    c.mark_dirty(x0, y0, x1, y1);
    const std::size_t rw = std::size_t(x1 - x0), rh = std::size_t(y1 - y0);
    std::vector<float> buf(rw * rh * 4);
    const std::uint64_t work = 6 * std::uint64_t(rw) * rh;

    // One pass of a running mean over n values spaced by stride, in place
    // through a scratch line.
    auto box = [](float* base, std::size_t n, std::size_t stride, int radius, std::vector<float>& tmp) {
        // Radius 0 is a box one pixel wide, which changes nothing; sigma 1 gives radii 0, 0, 1.
        if (radius <= 0) return;
        tmp.resize(n * 4);
        // The line is copied first because the window still needs old values after their places in
        // base are overwritten.
        for (std::size_t i = 0; i < n; ++i)
            for (int ch = 0; ch < 4; ++ch) tmp[i * 4 + std::size_t(ch)] = base[i * stride + std::size_t(ch)];
        const float inv = 1.0f / float(2 * radius + 1);
        const std::int64_t last = std::int64_t(n) - 1;
        for (int ch = 0; ch < 4; ++ch) {
            // Reads past either end repeat the end value.
            auto v = [&](std::int64_t i) { return tmp[std::size_t(std::clamp<std::int64_t>(i, 0, last)) * 4 + std::size_t(ch)]; };
            float sum = 0;
            for (std::int64_t i = -radius; i <= radius; ++i) sum += v(i);
            for (std::int64_t k = 0; k <= last; ++k) {
                base[std::size_t(k) * stride + std::size_t(ch)] = sum * inv;
                sum += v(k + radius + 1) - v(k - radius);
            }
        }
    };
    velth_for_chunks(rh, 16, work, [&](std::uint64_t b, std::uint64_t en, std::uint64_t) {
        // Scratch space belongs to one chunk, so parallel rows do not share it.
        std::vector<float> tmp;
        for (std::uint64_t y = b; y < en; ++y) {
            float* row = buf.data() + y * rw * 4;
            const std::uint32_t* src = c.pixels.data() + (std::size_t(y0) + y) * std::size_t(w) + std::size_t(x0);
            for (std::size_t x = 0; x < rw; ++x) {
                const std::uint32_t p = src[x];
                // Colours are multiplied by alpha before averaging, so the hidden colour of a
                // transparent pixel does not tint its neighbours.
                const float a = float(p >> 24) / 255.0f;
                row[x * 4] = a;
                row[x * 4 + 1] = float((p >> 16) & 0xFF) * a;
                row[x * 4 + 2] = float((p >> 8) & 0xFF) * a;
                row[x * 4 + 3] = float(p & 0xFF) * a;
            }
            for (int k = 0; k < 3; ++k) box(row, rw, 4, r[k], tmp);
        }
    });
    // Columns mix values from different rows, so the row passes must be finished first. Canvas
    // pixels are overwritten only in this step, after the buffer has taken what it needs from
    // them.
    velth_for_chunks(rw, 32, work, [&](std::uint64_t b, std::uint64_t en, std::uint64_t) {
        std::vector<float> tmp;
        for (std::uint64_t x = b; x < en; ++x) {
            float* col = buf.data() + x * 4;
            for (int k = 0; k < 3; ++k) box(col, rh, rw * 4, r[k], tmp);
            for (std::size_t y = 0; y < rh; ++y) {
                const float* p = col + y * rw * 4;
                std::uint32_t& out = c.pixels[(std::size_t(y0) + y) * std::size_t(w) + std::size_t(x0) + x];
                const float a = p[0];
                // The limit is 1/512, an alpha that would round to 0 in 8 bits anyway. Stopping
                // here also avoids dividing by zero or by a tiny remainder of the running sum.
                if (a <= 0.001953125f) {
                    out = 0;
                    continue;
                }
                // Divides alpha back out and rounds; the clamp absorbs small float drift beyond
                // 0..255.
                auto ch = [&](float v) { return std::uint32_t(std::clamp(v / a + 0.5f, 0.0f, 255.0f)); };
                out = std::uint32_t(std::clamp(a * 255 + 0.5f, 0.0f, 255.0f)) << 24 | ch(p[1]) << 16 | ch(p[2]) << 8 |
                      ch(p[3]);
            }
        }
    });
}

}  // namespace ovex::userland::velth
