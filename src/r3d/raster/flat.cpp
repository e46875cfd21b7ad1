// r3d_draw, r3d_clear and r3d_clear_depth.
#include "r3d/raster/flat.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "r3d/r3d_builtins.h"
#include "r3d/raster/srgb.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

// Finds the inclusive pixel box of a triangle, cut to the target, and returns false when they do
// not meet. At width 320, corners at x = 10.2, 50.7 and 400 give columns 10 to 319.
bool screen_bounds(int32_t width, int32_t height, const double xs[3], const double ys[3],
                   int32_t& x_from, int32_t& x_to, int32_t& y_from, int32_t& y_to) {
    const double min_x = std::fmin(xs[0], std::fmin(xs[1], xs[2]));
    const double max_x = std::fmax(xs[0], std::fmax(xs[1], xs[2]));
    const double min_y = std::fmin(ys[0], std::fmin(ys[1], ys[2]));
    const double max_y = std::fmax(ys[0], std::fmax(ys[1], ys[2]));
    const double xf = std::floor(min_x), xt = std::ceil(max_x), yf = std::floor(min_y),
                 yt = std::ceil(max_y);
    // Written so that a NaN corner drops the triangle.
    if (!(xt >= 0) || !(yt >= 0) || !(xf <= width - 1) || !(yf <= height - 1)) return false;
    // Clamping comes before the cast, so a coordinate far off screen cannot overflow the integer.
    x_from = xf < 0 ? 0 : static_cast<int32_t>(xf);
    y_from = yf < 0 ? 0 : static_cast<int32_t>(yf);
    x_to = xt > width - 1 ? width - 1 : static_cast<int32_t>(xt);
    y_to = yt > height - 1 ? height - 1 : static_cast<int32_t>(yt);
    return true;
}

namespace {

// One side of a triangle as a linear function that is positive on the inner side.
struct Edge {
    double a, b, c;  // E(x, y) = a x + (b y + c), already oriented
    double inv_a;    // 1 / a, for the span bounds; 0 when a is 0
    bool outline;
};

// The edge from (xi, yi) to (xj, yj). The constant is computed from the
// ends in one fixed order, so the neighbour sharing this edge gets exactly
// the opposite values and no pixel along it is filled twice or missed.
Edge make_edge(double xi, double yi, double xj, double yj, double s, bool outline) {
    // For ends (4, 1) and (2, 3) one direction gives 4 * 3 - 1 * 2 = 10, and the neighbour's
    // opposite direction gives exactly -10.
    const bool i_first = xi > xj || (xi == xj && yi > yj);
    const double c = i_first ? xi * yj - yi * xj : -(xj * yi - yj * xi);
    Edge e;
    // s is the sign of the area, so the inside is positive for either winding.
    e.a = s * (yi - yj);
    e.b = s * (xj - xi);
    e.c = s * c;
    e.inv_a = e.a != 0 ? 1.0 / e.a : 0.0;
    e.outline = outline;
    return e;
}

// Scales an edge value to a distance in pixels; a zero-length edge gives 0 instead of dividing by
// zero.
double inv_length(const Edge& e) {
    const double len = std::sqrt(e.a * e.a + e.b * e.b);
    return len > 0 ? 1.0 / len : 0.0;
}

// A pixel centre exactly on an edge belongs to the triangle only if that is a left edge, or a
// horizontal one with the triangle towards smaller y. The neighbour sees both signs reversed, so
// just one of the two takes the pixel.
bool inside(const Edge& e, double v) {
    return v > 0 || (v == 0 && (e.a > 0 || (e.a == 0 && e.b < 0)));
}

// Darkens each channel to 5/8 on its own, so nothing carries into the next: 0xFF8000 becomes 159,
// 80, 0.
uint32_t outline_of(uint32_t c) {
    const uint32_t r = (c >> 16 & 0xFF) * 5 / 8, g = (c >> 8 & 0xFF) * 5 / 8,
                   b = (c & 0xFF) * 5 / 8;
    return r << 16 | g << 8 | b;
}

}  // namespace

// Fills one triangle given in screen coordinates, with w holding 1/z at the corners. Each row is
// first narrowed to the columns the edges allow, then every candidate pixel is tested exactly
// against the edges and the depth. 1/z is linear on screen, so the edge weights can interpolate it
// without a perspective division.
void fill_flat_triangle(R3dTarget& t, const double x[3], const double y[3], const double w[3],
                        const bool outline[3], uint32_t color) {
    const double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    // The negated test drops slivers and also NaN areas, which a NaN corner produces.
    if (!(std::fabs(area) >= 1e-9)) return;
    const double s = area > 0 ? 1.0 : -1.0;
    int32_t bx0, bx1, by0, by1;
    if (!screen_bounds(t.width, t.height, x, y, bx0, bx1, by0, by1)) return;
    // Counts triangles that reach the target's box, even if the depth test later refuses all their
    // pixels.
    ++t.filled;
    // Edge k runs from corner k to corner k + 1 and is zero on it; the
    // barycentric weight of the corner opposite is E / |area|.
    const Edge e[3] = {make_edge(x[0], y[0], x[1], y[1], s, outline[0]),
                       make_edge(x[1], y[1], x[2], y[2], s, outline[1]),
                       make_edge(x[2], y[2], x[0], y[0], s, outline[2])};
    const double inv_area = 1.0 / std::fabs(area);
    // Opposite corners: edge 0 -> corner 2, edge 1 -> corner 0, edge 2 -> corner 1.
    const double w_of_edge[3] = {w[2] * inv_area, w[0] * inv_area, w[1] * inv_area};
    const bool any_outline = outline[0] || outline[1] || outline[2];
    // Only outlined edges need their length.
    const double inv_len[3] = {outline[0] ? inv_length(e[0]) : 0.0,
                               outline[1] ? inv_length(e[1]) : 0.0,
                               outline[2] ? inv_length(e[2]) : 0.0};
    const uint32_t dark = outline_of(color);
    const bool hdr = t.hdr && !t.hdr_color.empty();
    // The triangle has one colour and one outline shade, so both are converted to linear light
    // once, outside the loops.
    const float* lin = srgb_tables().byte_to_linear;
    const float lr = lin[color >> 16 & 0xFF], lg = lin[color >> 8 & 0xFF], lb = lin[color & 0xFF];
    const float dr = lin[dark >> 16 & 0xFF], dg = lin[dark >> 8 & 0xFF], db = lin[dark & 0xFF];
    uint32_t* cp = t.color.data();
    float* dp = t.depth.data();
    const size_t stride = static_cast<size_t>(t.width);
    int64_t written = 0;
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (int32_t py = by0; py <= by1; ++py) {
        const double yc = py + 0.5;
        double left = -inf, right = inf;
        bool skip = false;
        double rest[3];
        for (int k = 0; k < 3; ++k) {
            const Edge& g = e[k];
            rest[k] = g.b * yc + g.c;
            if (g.a != 0) {
                // Where the edge crosses this row: a = 2 and rest = -9 cross at x = 4.5. A
                // positive a has its inside to the right, so it bounds the left end; a negative
                // one bounds the right.
                const double cross = -rest[k] * g.inv_a;
                // Plain comparisons: a NaN crossing bounds nothing.
                if (g.a > 0) {
                    if (cross > left) left = cross;
                } else if (cross < right) {
                    right = cross;
                }
            } else if (rest[k] < 0) {
                // A horizontal edge has the same value along the row, so a negative one rules out
                // the whole row.
                skip = true;
            }
        }
        if (skip) continue;
        int32_t from = bx0, to = bx1;
        if (left > -inf) {
            // The extra pixel of margin absorbs rounding in the crossing; the exact test in the
            // loop decides. A crossing at 4.5 starts at column 3, although pixel 4 is the first
            // whose centre can count.
            const double l = std::floor(left - 0.5) - 1;
            // Compared before the cast to avoid overflow; bx1 + 1 leaves the loop empty.
            if (l > from) from = l > bx1 ? bx1 + 1 : static_cast<int32_t>(l);
        }
        if (right < inf) {
            const double r = std::ceil(right - 0.5) + 1;
            if (r < to) to = r < bx0 ? bx0 - 1 : static_cast<int32_t>(r);
        }
        const size_t row = static_cast<size_t>(py) * stride;
        for (int32_t px = from; px <= to; ++px) {
            const double xc = px + 0.5;
            const double v0 = e[0].a * xc + rest[0];
            const double v1 = e[1].a * xc + rest[1];
            const double v2 = e[2].a * xc + rest[2];
            if (!inside(e[0], v0) || !inside(e[1], v1) || !inside(e[2], v2)) continue;
            const float z =
                static_cast<float>(v0 * w_of_edge[0] + v1 * w_of_edge[1] + v2 * w_of_edge[2]);
            const size_t i = row + static_cast<size_t>(px);
            // Larger 1/z is nearer, so a cleared depth of 0 loses to anything in front. On a tie
            // the earlier triangle stays, and a NaN is refused.
            if (!(z > dp[i])) continue;
            dp[i] = z;
            bool edge_px = false;
            if (any_outline)
                edge_px = (e[0].outline && v0 * inv_len[0] < 1) ||
                          (e[1].outline && v1 * inv_len[1] < 1) ||
                          (e[2].outline && v2 * inv_len[2] < 1);
            cp[i] = edge_px ? dark : color;
            if (hdr) {
                float* h = &t.hdr_color[3 * i];
                h[0] = edge_px ? dr : lr;
                h[1] = edge_px ? dg : lg;
                h[2] = edge_px ? db : lb;
            }
            ++written;
        }
    }
    // Counts writes, so a pixel covered twice by nearer surfaces counts twice.
    t.pixels += written;
}

namespace {

// A camera-space corner; flag tells whether the edge from it to the next corner is outlined.
struct Corner {
    double x, y, z;
    bool flag;
};

// The slot of a row key: 0..8 for x0 y0 z0 x1 .. z2, 9 col, 10 em, -1
// any other. One walk over a row's entries finds all of them, absent ones
// included, without a lookup per key.
int row_slot(const std::string& k) {
    if (k.size() == 2) {
        if (k[0] == 'e' && k[1] == 'm') return 10;
        const int axis = k[0] == 'x' ? 0 : k[0] == 'y' ? 1 : k[0] == 'z' ? 2 : -1;
        const int corner = k[1] - '0';
        // For example, y2 lands in slot 3 * 2 + 1 = 7.
        if (axis >= 0 && corner >= 0 && corner <= 2) return 3 * corner + axis;
        return -1;
    }
    return k == "col" ? 9 : -1;
}

// A real to an integer without overflow: out-of-range and NaN give 0.
int64_t trunc_to_int(double d) {
    // The limit lies just below 2^63, beyond which the cast would be undefined.
    if (!(std::fabs(d) < 9.2e18)) return 0;
    return static_cast<int64_t>(d);
}

// Projects a clipped polygon of three or four corners and fills it as a fan from corner 0. It
// divides by z, so the caller must have cut away what lies before the near plane. Screen y grows
// downwards, hence the minus.
void draw_polygon(R3dTarget& t, const Corner* p, int n, double focal, double cx, double cy,
                  uint32_t color) {
    double sx[4], sy[4], sw[4];
    for (int i = 0; i < n; ++i) {
        sw[i] = 1.0 / p[i].z;
        sx[i] = cx + focal * p[i].x * sw[i];
        sy[i] = cy - focal * p[i].y * sw[i];
    }
    {
        const double x[3] = {sx[0], sx[1], sx[2]}, y[3] = {sy[0], sy[1], sy[2]},
                     w[3] = {sw[0], sw[1], sw[2]};
        // With four corners the third side is the inner diagonal, which must not be outlined.
        const bool f[3] = {p[0].flag, p[1].flag, n == 3 && p[2].flag};
        fill_flat_triangle(t, x, y, w, f, color);
    }
    if (n == 4) {
        const double x[3] = {sx[0], sx[2], sx[3]}, y[3] = {sy[0], sy[2], sy[3]},
                     w[3] = {sw[0], sw[2], sw[3]};
        // The sides are the diagonal 0-2, then 2-3 and 3-0, which carry the flags of corners 2 and
        // 3.
        const bool f[3] = {false, p[2].flag, p[3].flag};
        fill_flat_triangle(t, x, y, w, f, color);
    }
}

}  // namespace

// Draws a list of triangle rows and returns the number filled. Rows are checked as they are
// reached, so an error in a later row returns nil with the earlier ones already drawn.
Value bi_r3d_draw(Vm&, std::vector<Value>& args, std::string& err) {
    auto t = r3d_target_arg(args[0], err, "r3d_draw", true);
    if (!t) return make_nil();
    // Marks the frame as pending; resolve looks at this before it runs post_chain.
    t->frame_drawn = true;
    if (!want_list_arg(args[1], err, "r3d_draw")) return make_nil();
    double fov = 70;
    if (args.size() > 2) {
        if (!want_number_arg(args[2], err, "r3d_draw")) return make_nil();
        fov = args[2].to_real();
        if (!(fov > 1 && fov < 179)) {
            err = "r3d_draw(): fov_deg must be between 1 and 179";
            return make_nil();
        }
    }
    // The angle is horizontal, and dividing by 360 halves it while converting to radians: 640
    // pixels at 90 degrees give a focal length of 320.
    const double focal = (t->width * 0.5) / std::tan(fov * std::numbers::pi / 360.0);
    // The jitter shifts the whole projection by less than a pixel, which gives the temporal filter
    // different sample points.
    const double cx = t->width * 0.5 + t->taa_jitter[0];
    const double cy = t->height * t->center_y + t->taa_jitter[1];
    // The counters describe this one call, not the whole frame.
    t->pixels = t->clipped = t->filled = t->tris = 0;
    t->drawn_on_gpu = t->gpu_then_cpu = false;
    const auto& rows = args[1].as_list();
    for (size_t r = 0; r < rows.size(); ++r) {
        MapObj* m = rows[r].map_obj();
        if (!m) {
            err = "r3d_draw(): row " + std::to_string(r) + " is a " + type_name(rows[r].tag) +
                  ", not a map";
            return make_nil();
        }
        // Points into the row's own entries, so the map must not change while they are in use;
        // null marks an absent key.
        const Value* field[11] = {};
        for (const auto& e : m->entries) {
            const int slot = row_slot(e.key);
            if (slot >= 0) field[slot] = &e.value;
        }
        double c[9];
        for (int k = 0; k < 9; ++k) {
            const Value* v = field[k];
            if (!v || !v->is_number()) {
                err = "r3d_draw(): row " + std::to_string(r) +
                      " needs numbers x0 y0 z0 x1 y1 z1 x2 y2 z2";
                return make_nil();
            }
            c[k] = v->to_real();
        }
        const Value* col = field[9];
        if (!col || !col->is_number()) {
            err = "r3d_draw(): row " + std::to_string(r) + " needs a number col (0xRRGGBB)";
            return make_nil();
        }
        const uint32_t color = static_cast<uint32_t>(trunc_to_int(col->to_real()) & 0xFFFFFF);
        const Value* em = field[10];
        // Bit 0 outlines the side from corner 0 to 1, bit 1 from 1 to 2, bit 2 from 2 to 0; em = 5
        // selects the first and last. A missing or non-numeric em outlines nothing.
        const int64_t mask = em && em->is_number() ? (em->to_int() & 7) : 0;
        ++t->tris;
        const Corner in[3] = {{c[0], c[1], c[2], (mask & 1) != 0},
                              {c[3], c[4], c[5], (mask & 2) != 0},
                              {c[6], c[7], c[8], (mask & 4) != 0}};
        const bool front[3] = {in[0].z >= r3d_near_z, in[1].z >= r3d_near_z, in[2].z >= r3d_near_z};
        const int count = front[0] + front[1] + front[2];
        if (count == 0) {
            // clipped counts triangles dropped here as well as those cut below.
            ++t->clipped;
            continue;
        }
        if (count == 3) {
            draw_polygon(*t, in, 3, focal, cx, cy, color);
            continue;
        }
        ++t->clipped;
        Corner poly[4];
        // Walks the sides and keeps what lies in front of the near plane. One front corner gives
        // three points and two give four, so poly cannot overflow. With only corner 0 in front,
        // the result is that corner, the cut on side 0-1 and the cut on side 2-0, which keeps
        // corner 2's flag.
        int n = 0;
        for (int i = 0; i < 3; ++i) {
            const Corner& a = in[i];
            const Corner& b = in[(i + 1) % 3];
            const bool fa = front[i], fb = front[(i + 1) % 3];
            if (fa) poly[n++] = a;
            if (fa != fb) {
                // The ends lie on different sides, so their z values differ and the division is
                // defined. With a 3 units beyond the plane and b 1 unit before it, k is 0.75.
                const double k = (r3d_near_z - a.z) / (b.z - a.z);
                // Leaving the front side runs along the near plane, never outlined.
                poly[n++] = {a.x + (b.x - a.x) * k, a.y + (b.y - a.y) * k, r3d_near_z,
                             fa ? false : a.flag};
            }
        }
        draw_polygon(*t, poly, n, focal, cx, cy, color);
    }
    // A triangle cut into four corners is filled as two, so this can exceed the number of rows.
    return make_int(t->filled);
}

// Resets the colour, depth, id and picking data together, so that no pixel refers to an item of
// the previous picture. Without a colour argument it clears to black.
Value bi_r3d_clear(Vm&, std::vector<Value>& args, std::string& err) {
    auto t = r3d_target_arg(args[0], err, "r3d_clear", true);
    if (!t) return make_nil();
    uint32_t color = 0;
    if (args.size() > 1) {
        if (!want_number_arg(args[1], err, "r3d_clear")) return make_nil();
        color = static_cast<uint32_t>(args[1].to_int() & 0xFFFFFF);
    }
    t->color.assign_all(color);
    // 0 is 1/z at infinite distance, so any surface in front passes the depth test afterwards.
    t->depth.assign_all(0.0f);
    std::fill(t->pixel_ids.begin(), t->pixel_ids.end(), -1);
    std::fill(t->pixel_motion.begin(), t->pixel_motion.end(), -1);
    std::fill(t->fill_mask.begin(), t->fill_mask.end(), uint8_t{0});
    if (t->hdr) {
        // The float plane holds linear light, so the colour's bytes go through the table first.
        const float* lin = srgb_tables().byte_to_linear;
        const float r = lin[color >> 16 & 0xFF], g = lin[color >> 8 & 0xFF], b = lin[color & 0xFF];
        for (size_t i = 0; i + 2 < t->hdr_color.size(); i += 3) {
            t->hdr_color[i] = r;
            t->hdr_color[i + 1] = g;
            t->hdr_color[i + 2] = b;
        }
        // Makes the next resolve rebuild the bytes, which puts the background through exposure and
        // grade as well.
        t->hdr_dirty = true;
    }
    std::fill(t->box_ids.begin(), t->box_ids.end(), 0u);
    t->pick_items.clear();
    t->pick_pieces.clear();
    return args[0];
}

// Clears only the depth, so later draws cover the existing picture whatever its distance; colours,
// ids and picking data stay.
Value bi_r3d_clear_depth(Vm&, std::vector<Value>& args, std::string& err) {
    auto t = r3d_target_arg(args[0], err, "r3d_clear_depth", true);
    if (!t) return make_nil();
    t->depth.assign_all(0.0f);
    return args[0];
}

}  // namespace ovex::userland::velth
