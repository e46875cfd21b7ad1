/*
 * Pulls up to three vanishing points out of line segments and turns them into a camera rotation.
 * Segments are first rewritten in coordinates centred on the picture and divided by its larger
 * side; find_one then runs repeatedly over them, sharing a mask of claimed segments and one random
 * stream, so each pass sees what the earlier ones left. Two of the points are given the vertical
 * and horizontal roles, a focal length is picked, and the axes they imply become the starting
 * rotation for a least-squares fit over the claimed segments. The builtin at the end only converts
 * script values in and out.
 */
#include "learn/vision/vanishing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "core/lang/builtin_args.h"
#include "learn/vision/camera.h"
#include "learn/vision/least_squares.h"
#include "learn/vision/vision_args.h"

namespace ovex::userland::velth {

namespace {

using Vec3 = std::array<double, 3>;

// In homogeneous form this gives the line through two points and also the point where two lines
// meet; both uses occur below.
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

// mx, my are in pixels and ux, uy is the unit direction, the same in both coordinate systems. line
// is homogeneous, in normalised coordinates.
struct Seg {
    double length, mx, my, ux, uy;
    double nmx, nmy;  // the midpoint in normalised coordinates
    Vec3 line;
};

// v has unit length and is homogeneous in normalised coordinates, so v[2] near 0 means a point at
// infinity. support is the inlier length of the sampled point and is not recounted after
// refinement.
struct Vp {
    Vec3 v;
    double support = 0;
    std::vector<size_t> segs;
};

// A normalised coordinate n becomes a pixel as L * n + cx, or cy for y.
struct Frame {
    double cx, cy, L;
};

// The segment points at v to within 1.5 degrees.
bool inlier(const Seg& s, const Vec3& v) {
    // The direction from midpoint to v, multiplied through by v[2]. Nothing is divided, so it also
    // works for a point at infinity; the sign may flip, which the fabs below absorbs.
    const double dx = v[0] - s.nmx * v[2], dy = v[1] - s.nmy * v[2];
    const double d = std::hypot(dx, dy);
    return d >= 1e-12 && std::fabs(dx * s.ux + dy * s.uy) / d >= std::cos(0.02617993877991494);
}

// The fixed seed makes the same segments give the same result on every run. The state must not be
// zero, since these shifts would then yield zero forever.
struct Xorshift32 {
    uint32_t state = 12345;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// Samples pairs of unclaimed segments, keeps the crossing that the greatest total length points
// at, then refines it. Segments are marked in used only on success; a null result leaves the mask
// as it was.
std::optional<Vp> find_one(const std::vector<Seg>& segs, std::vector<uint8_t>& used, Xorshift32& rng) {
    std::vector<size_t> cand;
    for (size_t i = 0; i < segs.size(); ++i)
        if (!used[i]) cand.push_back(i);
    if (cand.size() < 2) return std::nullopt;
    std::vector<double> running(cand.size());
    double total = 0;
    // Running totals make long segments likelier to be drawn: lengths 10, 30 and 60 give 10, 40
    // and 100, so a draw of 25 lands on the second segment.
    for (size_t k = 0; k < cand.size(); ++k) running[k] = total += segs[cand[k]].length;
    auto draw = [&]() {
        const double u = double(rng.next() % 1000000u) / 1000000 * total;
        const size_t k = size_t(std::lower_bound(running.begin(), running.end(), u) - running.begin());
        return std::min(k, cand.size() - 1);
    };
    double best = 0;
    Vec3 best_v{0, 0, 0};
    for (int trial = 0; trial < 1500; ++trial) {
        const size_t i = draw(), j = draw();
        if (i == j) continue;
        Vec3 v = cross(segs[cand[i]].line, segs[cand[j]].line);
        const double nv = norm(v);
        // Two segments on the same line have no single crossing and their product is nearly zero,
        // so it can't be normalised.
        if (nv < 1e-12) continue;
        for (double& c : v) c /= nv;
        double score = 0;
        for (size_t c : cand)
            if (inlier(segs[c], v)) score += segs[c].length;
        if (score > best) best = score, best_v = v;
    }
    if (!(best > 0)) return std::nullopt;
    Vp vp;
    for (size_t c : cand)
        if (inlier(segs[c], best_v)) vp.segs.push_back(c);
    // Any two segments on different lines meet somewhere, so agreement means something only from
    // the third segment on.
    if (vp.segs.size() < 3) return std::nullopt;
    // Sums length * line * line^T over the inliers. The small diagonal keeps the matrix invertible
    // when all the lines run exactly through one point.
    double m[9] = {1e-9, 0, 0, 0, 1e-9, 0, 0, 0, 1e-9};
    for (size_t c : vp.segs)
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q) m[r * 3 + q] += segs[c].length * segs[c].line[size_t(r)] * segs[c].line[size_t(q)];
    Vec3 v = best_v;
    // Inverse iteration: solving m * x = v and normalising again and again turns v towards the
    // eigenvector of the smallest eigenvalue, the point with the least length-weighted squared
    // distance to the lines.
    for (int it = 0; it < 30; ++it) {
        // Three rows of four, the right-hand side in the last column. It is rebuilt each round
        // because the elimination overwrites it.
        double a[12];
        for (int r = 0; r < 3; ++r) {
            for (int q = 0; q < 3; ++q) a[r * 4 + q] = m[r * 3 + q];
            a[r * 4 + 3] = v[size_t(r)];
        }
        // When the elimination fails, v keeps the last good estimate.
        if (!gauss_jordan(a, 3, 1e-18)) break;
        Vec3 x{a[3] / a[0], a[7] / a[5], a[11] / a[10]};
        const double nx = norm(x);
        if (!(nx > 0)) break;
        for (int k = 0; k < 3; ++k) v[size_t(k)] = x[size_t(k)] / nx;
    }
    for (size_t c : vp.segs) used[c] = 1;
    vp.v = v;
    vp.support = best;
    return vp;
}

// f squared from two vanishing points; 0 when the pair gives none.
double focal_squared(const Vp& a, const Vp& b, const Frame& fr) {
    if (std::fabs(a.v[2]) < 1e-9 || std::fabs(b.v[2]) < 1e-9) return 0;
    const double ax = fr.L * a.v[0] / a.v[2], ay = fr.L * a.v[1] / a.v[2];
    const double bx = fr.L * b.v[0] / b.v[2], by = fr.L * b.v[1] / b.v[2];
    // The viewing directions (ax, ay, f) and (bx, by, f) of orthogonal axes have a zero dot
    // product, which leaves f squared alone. Points at (800, 0) and (-450, 0) from the centre give
    // 360000, a focal length of 600.
    const double f2 = -(ax * bx + ay * by);
    return f2 > 0 ? f2 : 0;
}

// The unit viewing direction towards the point, multiplied through by p.v[2] so that points at
// infinity work. Its sign is arbitrary.
Vec3 back_project(const Vp& p, double focal, const Frame& fr) {
    Vec3 d{fr.L * p.v[0] / focal, fr.L * p.v[1] / focal, p.v[2]};
    const double n = norm(d);
    for (double& c : d) c /= n;
    return d;
}

// True within four larger sides of the centre. A point farther out comes from nearly parallel
// lines and says little about the focal length.
bool near_centre(const Vp& p, const Frame& fr) {
    if (!(std::fabs(p.v[2]) > 1e-9)) return false;
    return std::hypot(fr.L * p.v[0] / p.v[2], fr.L * p.v[1] / p.v[2]) < 4 * fr.L;
}

}  // namespace

VanishingResult find_vanishing_points(const std::vector<std::array<double, 4>>& lines, double width, double height,
                                      double given, double default_focal) {
    const Frame fr{width / 2, height / 2, std::max(width, height)};
    std::vector<Seg> segs;
    for (const std::array<double, 4>& c : lines) {
        Seg s;
        s.length = std::hypot(c[2] - c[0], c[3] - c[1]);
        // Also drops NaN lengths. Indices count kept segments from here on: if the second of three
        // is dropped, the third becomes index 1.
        if (!(s.length >= 1)) continue;
        s.mx = (c[0] + c[2]) / 2, s.my = (c[1] + c[3]) / 2;
        s.ux = (c[2] - c[0]) / s.length, s.uy = (c[3] - c[1]) / s.length;
        s.nmx = (s.mx - fr.cx) / fr.L, s.nmy = (s.my - fr.cy) / fr.L;
        const Vec3 p1{(c[0] - fr.cx) / fr.L, (c[1] - fr.cy) / fr.L, 1}, p2{(c[2] - fr.cx) / fr.L, (c[3] - fr.cy) / fr.L, 1};
        s.line = cross(p1, p2);
        // Scaling by the first two components makes the product with a point (x, y, 1) its
        // distance from the line.
        const double nl = std::hypot(s.line[0], s.line[1]);
        for (double& v : s.line) v /= nl;
        segs.push_back(s);
    }
    std::vector<uint8_t> used(segs.size(), 0);
    Xorshift32 rng;
    std::vector<Vp> vps;
    while (vps.size() < 3) {
        auto vp = find_one(segs, used, rng);
        if (!vp) break;
        vps.push_back(std::move(*vp));
    }
    int vertical = -1;
    double steepest = 0;
    for (size_t k = 0; k < vps.size(); ++k) {
        double num = 0, den = 0;
        for (size_t c : vps[k].segs) num += std::fabs(segs[c].uy) * segs[c].length, den += segs[c].length;
        // The length-weighted mean of |uy|, 1 for upright segments and 0 for level ones. The 0.8
        // asked for below is about 53 degrees from level.
        const double st = num / std::max(den, 1e-9);
        if (st > steepest) steepest = st, vertical = int(k);
    }
    if (steepest < 0.8) vertical = -1;
    int horizontal = -1;
    for (size_t k = 0; k < vps.size(); ++k)
        if (int(k) != vertical && (horizontal < 0 || vps[k].support > vps[size_t(horizontal)].support))
            horizontal = int(k);
    double focal = given;
    if (focal <= 0 && vertical >= 0) {
        std::vector<size_t> order;
        for (size_t k = 0; k < vps.size(); ++k)
            if (int(k) != vertical) order.push_back(k);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return vps[a].support > vps[b].support; });
        // Partners of the vertical are tried by falling support, and the first to give a focal
        // length also takes over as horizontal, even if a stronger point held that role.
        for (size_t k : order) {
            const double f2 = focal_squared(vps[size_t(vertical)], vps[k], fr);
            if (f2 > 0) {
                focal = std::sqrt(f2), horizontal = int(k);
                break;
            }
        }
    }
    VanishingResult result;
    for (const Vp& p : vps) {
        VanishingPoint point;
        // Back to pixels without dividing by p.v[2], so points at infinity survive.
        point.at = {fr.L * p.v[0] + p.v[2] * fr.cx, fr.L * p.v[1] + p.v[2] * fr.cy, p.v[2]};
        point.support = p.support;
        point.lines = p.segs;
        result.points.push_back(std::move(point));
    }
    result.vertical = vertical, result.horizontal = horizontal;
    // Stored before the averaging and the fallback below, so a return without a rotation doesn't
    // report default_focal.
    result.focal = focal;
    int third = -1;
    for (size_t k = 0; k < vps.size(); ++k)
        if (int(k) != vertical && int(k) != horizontal) third = int(k);
    if (given <= 0 && vertical >= 0 && horizontal >= 0 && third >= 0) {
        const int ids[3] = {vertical, horizontal, third};
        double sum = 0;
        int count = 0;
        for (int a = 0; a < 3; ++a)
            for (int b = a + 1; b < 3; ++b) {
                const double f2 = focal_squared(vps[size_t(ids[a])], vps[size_t(ids[b])], fr);
                if (f2 > 0) sum += f2, ++count;
            }
        // Averages the squares, not the focal lengths: pairs giving 600 and 800 make about 707.
        if (count > 0) focal = std::sqrt(sum / count);
    }
    if (focal <= 0 && vertical >= 0 && horizontal >= 0) focal = default_focal;
    if (focal <= 0 || vertical < 0 || horizontal < 0) return result;
    const Vp& V = vps[size_t(vertical)];
    const Vp& Hz = vps[size_t(horizontal)];
    Vec3 z = back_project(V, focal, fr);
    // A vanishing point doesn't tell up from down; the sign is chosen so that z points towards
    // smaller picture y.
    if (z[1] > 0)
        for (double& c : z) c = -c;
    Vec3 x = back_project(Hz, focal, fr);
    const double along = dot(x, z);
    // Measured directions are seldom exactly perpendicular, so the part of x along z is removed
    // before y is built from both.
    for (int k = 0; k < 3; ++k) x[size_t(k)] -= along * z[size_t(k)];
    const double nx = norm(x);
    for (double& c : x) c /= nx;
    const Vec3 y = cross(z, x);
    // The scene axes are the columns, in camera coordinates.
    const double r0[9] = {x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2], z[2]};
    std::vector<std::pair<int, size_t>> obs;  // axis, segment
    for (size_t c : Hz.segs) obs.push_back({0, c});
    if (third >= 0)
        for (size_t c : vps[size_t(third)].segs) obs.push_back({1, c});
    for (size_t c : V.segs) obs.push_back({2, c});
    // Applies a small turn on top of r0, so a zero vector means the starting rotation.
    auto rotation = [&](const double* r, double R[9]) {
        double m[9];
        rotation_from_vector(r, m);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                R[i * 3 + j] = m[i * 3] * r0[j] + m[i * 3 + 1] * r0[3 + j] + m[i * 3 + 2] * r0[6 + j];
    };
    // With three parameters the focal length is fixed_focal; a fourth parameter replaces it and is
    // refined too.
    auto solve = [&](std::vector<double>& params, double fixed_focal) {
        levenberg_marquardt(
                params,
                [&](const std::vector<double>& p, std::vector<double>& res) {
                    double R[9];
                    rotation(p.data(), R);
                    const double f = p.size() > 3 ? p[3] : fixed_focal;
                    res.resize(obs.size());
                    for (size_t k = 0; k < obs.size(); ++k) {
                        const Seg& s = segs[obs[k].second];
                        const int ax = obs[k].first;
                        const double dx = R[ax], dy = R[3 + ax], dz = R[6 + ax];
                        const double ex = f * dx + dz * fr.cx - dz * s.mx, ey = f * dy + dz * fr.cy - dz * s.my;
                        const double e = std::hypot(ex, ey);
                        // The sine of the angle between the segment and the direction to its axis'
                        // vanishing point. The root of the length makes the squared residual weigh
                        // by length.
                        res[k] = e < 1e-12 ? 0 : std::sqrt(s.length) * (ex * s.uy - ey * s.ux) / e;
                    }
                },
                60);
    };
    std::vector<double> params{0, 0, 0};
    const char* from = "given";
    if (given > 0) {
        solve(params, focal);
    } else {
        params.push_back(focal);
        solve(params, 0);
        const double f = params[3], diag = std::hypot(width, height);
        // A refined focal length counts only if both points are near and it lies between 0.3 and
        // 1.8 diagonals: 450 to 2700 for a 1200 x 900 picture.
        if (near_centre(V, fr) && near_centre(Hz, fr) && f > 0.3 * diag && f < 1.8 * diag) {
            focal = f, from = "lines";
        } else {
            focal = default_focal, from = "default";
            // Starts over from r0, since the rotation just found belongs to the rejected focal
            // length.
            params.assign(3, 0);
            solve(params, focal);
        }
    }
    result.has_rotation = true;
    result.focal = focal;
    result.focal_from = from;
    rotation(params.data(), result.rotation.data());
    return result;
}

Value vanishing_points_builtin(Vm&, std::vector<Value>& args, std::string& err) {
    const ListObj* list = args[0].list_obj();
    if (!list) {
        err = "vanishing_points() wants image_lines' list";
        return make_nil();
    }
    if (!want_number_arg(args[1], err, "vanishing_points") || !want_number_arg(args[2], err, "vanishing_points"))
        return make_nil();
    const double width = number_value(args[1]), height = number_value(args[2]);
    const MapObj* opts = map_arg_at(args, 3);
    const double given = opt_number(opts, "focal", 0);
    const double default_focal = opt_number(opts, "default_focal", 0.6 * std::hypot(width, height));
    std::vector<std::array<double, 4>> lines;
    for (const Value& item : list->items) {
        const ListObj* e = item.list_obj();
        // Malformed entries are skipped without an error, so they too shift the indices reported
        // under "lines".
        if (!e || e->items.size() < 4) continue;
        std::array<double, 4> c;
        for (int k = 0; k < 4; ++k) c[size_t(k)] = e->items[size_t(k)].is_number() ? number_value(e->items[size_t(k)]) : 0;
        lines.push_back(c);
    }
    const VanishingResult found = find_vanishing_points(lines, width, height, given, default_focal);
    std::vector<Value> points;
    for (const VanishingPoint& p : found.points) {
        auto m = new_map();
        m->set("at", reals_value(p.at.data(), 3));
        m->set("support", make_real(p.support));
        std::vector<Value> indices;
        for (size_t c : p.lines) indices.push_back(make_int(int64_t(c)));
        m->set("lines", make_list(std::move(indices)));
        points.push_back(make_map_value(std::move(m)));
    }
    auto out = new_map();
    out->set("points", make_list(std::move(points)));
    out->set("vertical", found.vertical >= 0 ? make_int(found.vertical) : make_nil());
    out->set("horizontal", found.horizontal >= 0 ? make_int(found.horizontal) : make_nil());
    // Without a rotation there is no "focal_from" key, and an unknown focal length is nil, not 0.
    if (!found.has_rotation) {
        out->set("focal", found.focal > 0 ? make_real(found.focal) : make_nil());
        out->set("rot", make_nil());
        return make_map_value(std::move(out));
    }
    out->set("focal", make_real(found.focal));
    out->set("focal_from", make_string(found.focal_from));
    out->set("rot", reals_value(found.rotation.data(), 9));
    return make_map_value(std::move(out));
}

}  // namespace ovex::userland::velth
