/*
 * Draws the depth maps that the shadow lookups read: one per sun cascade and six faces per chosen
 * point light. build_shadow_maps has build_cascades and build_cubes clear the maps and turn
 * casters into ShadowTri lists, one ShadowJob per map. It then sorts the triangles into bands of
 * rows and rasterises the bands in parallel. Each work item writes its own rows of one map, so no
 * locking is needed. Maps must be sized and cleared before rasterising, because jobs hold plain
 * pointers into them.
 */
#include "r3d/light/shadow_maps.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/parallel/chunk_pool.h"
#include "r3d/frame/camera.h"
#include "r3d/light/shadow_lookup.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {

constexpr int32_t band_rows = 32;
constexpr size_t project_chunk = 4096;
// The cleared depth. No reference depth is greater than it, so texels without a caster read as
// lit.
constexpr float infinity = std::numeric_limits<float>::infinity();

// A triangle in map coordinates. For the sun, z is the depth and u, v are plain; for a cube face z
// is 1 / depth and u, v are divided by depth, because those quantities vary linearly across the
// map. tex is borrowed from the caster, and null means no alpha test. Both row limits are
// inclusive.
struct ShadowTri {
    float x[3], y[3], z[3], u[3], v[3];
    const R3dTex* tex = nullptr;
    bool rows_wrap = true;
    int32_t row_min = 0, row_max = 0;
};

// One map to draw. bands[b] lists indices into tris, so a triangle crossing several bands is
// stored once.
struct ShadowJob {
    float* depth = nullptr;
    int32_t size = 0;
    bool perspective = false;
    std::vector<ShadowTri> tris;
    std::vector<std::vector<uint32_t>> bands;
};

double dot3(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// False when the triangle lies wholly off the map; else its row range.
bool place(ShadowTri& s, int32_t size) {
    const float lo_x = std::min({s.x[0], s.x[1], s.x[2]}),
                hi_x = std::max({s.x[0], s.x[1], s.x[2]});
    const float lo_y = std::min({s.y[0], s.y[1], s.y[2]}),
                hi_y = std::max({s.y[0], s.y[1], s.y[2]});
    const float fs = static_cast<float>(size);
    if (hi_x < 0 || lo_x > fs || hi_y < 0 || lo_y > fs) return false;
    // NaN fails the comparisons above and would otherwise reach the integer casts. A NaN that min
    // and max happen to skip is stopped by the area test in raster_tri.
    if (!(lo_y == lo_y) || !(hi_y == hi_y) || !(lo_x == lo_x) || !(hi_x == hi_x)) return false;
    // Rows are rounded outwards and clamped: y from 3.4 to 7.2 gives rows 3 to 8.
    s.row_min = static_cast<int32_t>(std::max(0.0f, std::floor(lo_y)));
    s.row_max = static_cast<int32_t>(std::min(fs - 1, std::ceil(hi_y)));
    return true;
}

// Decides from the nearest texel of level 0 whether a cut-out caster blocks light: alpha 128 and
// above does. Columns always wrap; rows outside the image either wrap or cast nothing.
bool alpha_passes(const ShadowTri& s, double u, double v) {
    // Bounds the values before the integer casts and rejects NaN.
    if (!(std::fabs(u) < 1e9) || !(std::fabs(v) < 1e9)) return false;
    const TexImage& L = s.tex->levels[0];
    if (L.width <= 0 || L.height <= 0) return false;
    int64_t col = static_cast<int64_t>(std::floor(u)) % L.width;
    // The remainder keeps the sign of the dividend: -3 % 8 is -3, which becomes column 5.
    if (col < 0) col += L.width;
    int64_t row = static_cast<int64_t>(std::floor(v));
    if (s.rows_wrap) {
        row %= L.height;
        if (row < 0) row += L.height;
    } else if (row < 0 || row >= L.height) {
        return false;
    }
    const uint32_t texel = L.pixels[static_cast<size_t>(row) * static_cast<size_t>(L.width) +
                                    static_cast<size_t>(col)];
    return (texel >> 24) >= 128;
}

// Draws one triangle into the rows [band_from, band_end) of a map.
void raster_tri(const ShadowJob& job, const ShadowTri& s, int32_t band_from, int32_t band_end) {
    const double x0 = s.x[0], y0 = s.y[0], x1 = s.x[1], y1 = s.y[1], x2 = s.x[2], y2 = s.y[2];
    // Twice the signed area. Dividing the weights by it makes them positive inside for either
    // winding, so both sides of a triangle cast. The test below drops slivers and NaN corners.
    const double A = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    if (!(std::fabs(A) > 1e-12)) return;
    const int32_t size = job.size;
    const double lo_x = std::min({x0, x1, x2}), hi_x = std::max({x0, x1, x2});
    const int32_t c_from = static_cast<int32_t>(std::max(0.0, std::floor(lo_x)));
    const int32_t c_to = static_cast<int32_t>(std::min(size - 1.0, std::ceil(hi_x)));
    const int32_t r_from = std::max(band_from, s.row_min);
    const int32_t r_to = std::min(band_end - 1, s.row_max);
    // Weight k at (X, Y): (a_k X + b_k Y + c_k) / A, 1 at vertex k.
    const double xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    double ea[3], eb[3], ec[3];
    for (int k = 0; k < 3; ++k) {
        const int i = (k + 1) % 3, j = (k + 2) % 3;
        // (x_i - X)(y_j - Y) - (x_j - X)(y_i - Y)
        ea[k] = (ys[i] - ys[j]) / A;
        eb[k] = (xs[j] - xs[i]) / A;
        ec[k] = (xs[i] * ys[j] - xs[j] * ys[i]) / A;
    }
    float* depth = job.depth;
    for (int32_t row = r_from; row <= r_to; ++row) {
        const double Y = row + 0.5;
        double start = c_from, end = c_to;
        bool empty = false;
        for (int k = 0; k < 3; ++k) {
            const double b = eb[k] * Y + ec[k];
            if (ea[k] > 0) {
                // The edge crosses this row at X = -b / ea, and pixel centres lie at col + 0.5, so
                // the exact bound would be -b / ea - 0.5. One extra column is kept on each side
                // against rounding, and the weight test in the loop decides.
                start = std::max(start, -b / ea[k] - 1.5);
            } else if (ea[k] < 0) {
                end = std::min(end, -b / ea[k] + 0.5);
            } else if (b < 0) {
                empty = true;
            }
        }
        if (empty) continue;
        const int32_t from = static_cast<int32_t>(std::max<double>(c_from, std::floor(start)));
        const int32_t to = static_cast<int32_t>(std::min<double>(c_to, std::ceil(end)));
        float* line = depth + static_cast<size_t>(row) * static_cast<size_t>(size);
        for (int32_t col = from; col <= to; ++col) {
            const double X = col + 0.5;
            const double w0 = ea[0] * X + eb[0] * Y + ec[0];
            const double w1 = ea[1] * X + eb[1] * Y + ec[1];
            const double w2 = ea[2] * X + eb[2] * Y + ec[2];
            // Zero counts as inside, so centres on an edge shared by two triangles leave no gap.
            if (!(w0 >= 0 && w1 >= 0 && w2 >= 0)) continue;
            const double q = w0 * s.z[0] + w1 * s.z[1] + w2 * s.z[2];
            double d = q;
            if (job.perspective) {
                if (!(q > 0)) continue;
                // Between depths 2 and 4 the halfway q is (0.5 + 0.25) / 2 = 0.375, giving depth
                // 2.67 rather than 3, as perspective requires.
                d = 1 / q;
            }
            const float df = static_cast<float>(d);
            // Keeps the smallest depth, which makes the result independent of drawing order. It
            // runs before the alpha test to spare texture reads for hidden texels.
            if (!(df < line[col])) continue;
            if (s.tex) {
                double u = w0 * s.u[0] + w1 * s.u[1] + w2 * s.u[2];
                double v = w0 * s.v[0] + w1 * s.v[1] + w2 * s.v[2];
                if (job.perspective) {
                    // Undoes the division by depth made when the corners were projected.
                    u /= q;
                    v /= q;
                }
                // A transparent texel leaves the stored depth alone, so casters behind it can
                // still fill the texel.
                if (!alpha_passes(s, u, v)) continue;
            }
            line[col] = df;
        }
    }
}

// A zero vector is left unchanged.
void unit(double v[3]) {
    const double l = std::sqrt(dot3(v, v));
    if (l > 0)
        for (int k = 0; k < 3; ++k) v[k] /= l;
}

void cross(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Fits one square map around each depth slice of the view. Its size and position are chosen so
// that texels stay fixed in the world while the camera moves or turns; otherwise shadow edges
// would crawl.
void build_cascades(R3dTarget& t, const R3dCam& cam, double focal,
                    const std::vector<const CTri*>& casters, std::vector<ShadowJob>& jobs) {
    const int32_t N = t.shadow_cascades;
    const int32_t size = t.shadow_size;
    t.cascade_maps.resize(static_cast<size_t>(N));
    const double reach = t.shadow_reach;
    auto split = [&](int k) {
        // Three quarters logarithmic and one quarter even spacing, giving near slices finer
        // texels. With reach 50 and four cascades, split(2) is 1.19 + 6.26 = 7.44.
        return 0.75 * 0.05 * std::pow(reach / 0.05, static_cast<double>(k) / N) +
               0.25 * (0.05 + (reach - 0.05) * k / N);
    };
    double s[3] = {t.sun_dir[0], t.sun_dir[1], t.sun_dir[2]};
    // A sun direction of nearly zero length cannot be normalised, so +z stands in.
    if (std::sqrt(dot3(s, s)) < 1e-12) {
        s[0] = s[1] = 0;
        s[2] = 1;
    }
    unit(s);
    double up[3] = {0, 0, 1};
    // An up vector almost parallel to the sun would make the cross product vanish, hence the
    // switch to the x axis.
    if (std::fabs(s[2]) >= 0.99) {
        up[0] = 1;
        up[2] = 0;
    }
    double U[3], V[3];
    cross(up, s, U);
    unit(U);
    cross(s, U, V);
    double Uv[3], Vv[3], Sv[3];
    cam.to_view(U[0], U[1], U[2], Uv);
    cam.to_view(V[0], V[1], V[2], Vv);
    cam.to_view(s[0], s[1], s[2], Sv);
    const double campos[3] = {cam.x, cam.y, cam.z};
    const double w = t.width, h = t.height;
    for (int32_t j = 0; j < N; ++j) {
        ShadowMap& c = t.cascade_maps[static_cast<size_t>(j)];
        // The outer ends are set directly rather than computed, so the cascades span 0.05 to reach
        // without rounding error.
        c.near_z = j == 0 ? 0.05 : split(j);
        c.far_z = j == N - 1 ? reach : split(j + 1);
        double corners[8][3], centre[3] = {0, 0, 0};
        int n = 0;
        for (double depth : {c.near_z, c.far_z})
            for (double px : {0.0, w})
                for (double py : {0.0, h}) {
                    double* q = corners[n++];
                    // Inverts the screen projection for the slice's eight corners. The minus on y
                    // is there because screen rows grow downwards.
                    q[0] = (px - w / 2) / focal * depth;
                    q[1] = -(py - h * t.center_y) / (focal * t.y_scale) * depth;
                    q[2] = depth;
                    for (int k = 0; k < 3; ++k) centre[k] += q[k] / 8;
                }
        // A bounding sphere is used because its radius does not change as the camera turns.
        double r = 0;
        for (auto& q : corners) {
            const double d[3] = {q[0] - centre[0], q[1] - centre[1], q[2] - centre[2]};
            r = std::max(r, std::sqrt(dot3(d, d)));
        }
        // Rounding the radius up to a sixteenth absorbs small numeric jitter: 5.03 becomes 5.0625,
        // so at size 1024 a texel is 10.125 / 1024 = 0.0099 wide.
        const double texel = std::ceil(16 * r) / 16 * 2 / size;
        c.texel = texel;
        // The camera's own position along U and V. A world position is the camera position plus
        // the rotated view offset, so adding these turns view coordinates into world ones.
        const double a = dot3(U, campos), b = dot3(V, campos);
        // Snaps the centre to whole texels, so a moving camera shifts the map in full texel steps.
        const double cx = std::floor((dot3(centre, Uv) + a) / texel);
        const double cy = std::floor((dot3(centre, Vv) + b) / texel);
        // Rows give map x, map y and depth. Map y is negated because rows grow downwards. Depth
        // falls towards the sun and has no offset, which is fine as it is compared only within the
        // same map.
        c.to_map = {Uv[0] / texel,  Uv[1] / texel,  Uv[2] / texel,  a / texel - cx + size / 2.0,
                    -Vv[0] / texel, -Vv[1] / texel, -Vv[2] / texel, size / 2.0 - (b / texel - cy),
                    -Sv[0],         -Sv[1],         -Sv[2],         0};
        c.depth.assign(static_cast<size_t>(size) * static_cast<size_t>(size), infinity);
        const size_t chunks = (casters.size() + project_chunk - 1) / project_chunk;
        // Each chunk fills its own list, so threads share no output; joining the lists in chunk
        // order keeps the caster order. 9000 casters make 3 chunks.
        std::vector<std::vector<ShadowTri>> lists(chunks);
        const auto& m = c.to_map;
        velth_for_chunks(
            chunks, 1, 32 * casters.size(), [&](uint64_t first, uint64_t end, uint64_t) {
                for (uint64_t ch = first; ch < end; ++ch) {
                    auto& out = lists[ch];
                    const size_t stop = std::min(casters.size(), (ch + 1) * project_chunk);
                    for (size_t i = ch * project_chunk; i < stop; ++i) {
                        const CTri& ct = *casters[i];
                        ShadowTri st;
                        for (int k = 0; k < 3; ++k) {
                            const double* p = ct.p + 3 * k;
                            st.x[k] =
                                static_cast<float>(m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3]);
                            st.y[k] =
                                static_cast<float>(m[4] * p[0] + m[5] * p[1] + m[6] * p[2] + m[7]);
                            st.z[k] = static_cast<float>(m[8] * p[0] + m[9] * p[1] + m[10] * p[2] +
                                                         m[11]);
                            st.u[k] = static_cast<float>(ct.u[k]);
                            st.v[k] = static_cast<float>(ct.v[k]);
                        }
                        st.tex = ct.tex && !ct.tex->levels.empty() ? ct.tex.get() : nullptr;
                        st.rows_wrap = ct.wrap;
                        // Tests x and y but not depth, so a caster outside the slice still shadows
                        // it when it lies towards the sun.
                        if (place(st, size)) out.push_back(st);
                    }
                }
            });
        ShadowJob& job = jobs.emplace_back();
        job.depth = c.depth.data();
        job.size = size;
        job.perspective = false;
        for (auto& l : lists) job.tris.insert(job.tris.end(), l.begin(), l.end());
    }
    t.shadow_maps += N;
}

struct FaceVertex {
    double x, y, z, u, v;
};

// Gives cubes to the shadow lights that matter most at the camera and projects the casters in
// reach onto six faces each. It relies on cube_index already holding -1 for each light.
void build_cubes(R3dTarget& t, const std::vector<const CTri*>& casters,
                 std::vector<ShadowJob>& jobs) {
    struct Cand {
        double weight;
        size_t index;
    };
    std::vector<Cand> cands;
    for (size_t i = 0; i < t.view_lights.size(); ++i) {
        const R3dLight& L = t.view_lights[i];
        if (!L.shadow) continue;
        const double d2 = L.x * L.x + L.y * L.y + L.z * L.z;
        const double r2 = L.radius * L.radius;
        double w = 0;
        // The light's strength at the view origin: radius 10, distance 6 and brightest channel 2
        // give 0.64 * 0.64 * 2 = 0.82. A light that does not reach the camera weighs 0 but stays a
        // candidate. A zero radius never gets to the division.
        if (std::sqrt(d2) < L.radius) {
            const double f = 1 - d2 / r2;
            w = f * f * std::max({L.r, L.g, L.b});
        }
        cands.push_back({w, i});
    }
    // Stable, so equal weights keep the light list's order and the choice does not flicker between
    // frames.
    std::stable_sort(cands.begin(), cands.end(),
                     [](const Cand& a, const Cand& b) { return a.weight > b.weight; });
    const size_t F = std::min(static_cast<size_t>(t.shadow_lights), cands.size());
    t.shadow_dropped = static_cast<int64_t>(cands.size() - F);
    const int32_t size = t.shadow_light_size;
    const size_t face_texels = static_cast<size_t>(size) * static_cast<size_t>(size);
    t.light_maps.resize(F);
    // Each caster's bounding box, for the reach test.
    std::vector<std::array<double, 6>> boxes(casters.size());
    for (size_t i = 0; i < casters.size(); ++i) {
        const double* p = casters[i]->p;
        for (int k = 0; k < 3; ++k) {
            boxes[i][k] = std::min({p[k], p[3 + k], p[6 + k]});
            boxes[i][3 + k] = std::max({p[k], p[3 + k], p[6 + k]});
        }
    }
    for (size_t k = 0; k < F; ++k) {
        const R3dLight& L = t.view_lights[cands[k].index];
        ShadowMap& cube = t.light_maps[k];
        cube.to_map = {};
        // A cube has no matrix; the first three slots hold the light's position, which
        // cube_shadow_visibility subtracts.
        cube.to_map[0] = L.x;
        cube.to_map[1] = L.y;
        cube.to_map[2] = L.z;
        cube.depth.assign(6 * face_texels, infinity);
        t.cube_index[cands[k].index] = static_cast<int32_t>(k);
        const double lp[3] = {L.x, L.y, L.z};
        const double r2 = L.radius * L.radius;
        for (int f = 0; f < 6; ++f) {
            const CubeFace& face = r3d_cube_faces[f];
            ShadowJob& job = jobs.emplace_back();
            job.depth = cube.depth.data() + static_cast<size_t>(f) * face_texels;
            job.size = size;
            job.perspective = true;
            for (size_t i = 0; i < casters.size(); ++i) {
                double d2 = 0;
                for (int a = 0; a < 3; ++a) {
                    // Distance from the light to the box along one axis, 0 inside its extent: a
                    // light at 0 and a box from 3 to 5 give 3. Casters wholly out of the light's
                    // radius are skipped.
                    const double e = std::max({lp[a] - boxes[i][3 + a], boxes[i][a] - lp[a], 0.0});
                    d2 += e * e;
                }
                if (d2 >= r2) continue;
                const CTri& ct = *casters[i];
                FaceVertex in[3];
                for (int c = 0; c < 3; ++c) {
                    const double d[3] = {ct.p[3 * c] - lp[0], ct.p[3 * c + 1] - lp[1],
                                         ct.p[3 * c + 2] - lp[2]};
                    in[c] = {dot3(d, face.u), dot3(d, face.v), dot3(d, face.axis), ct.u[c],
                             ct.v[c]};
                }
                // Cutting a triangle with one plane leaves at most four corners. Clipping at 0.3
                // must precede the division by z, which would fail at 0 and mirror points behind
                // the light.
                FaceVertex poly[4];
                int n = 0;
                for (int c = 0; c < 3; ++c) {
                    const FaceVertex& a = in[c];
                    const FaceVertex& b = in[(c + 1) % 3];
                    const bool ia = a.z >= 0.3, ib = b.z >= 0.3;
                    if (ia) poly[n++] = a;
                    if (ia != ib) {
                        // The share of the edge before the plane: from z 0.1 to 0.5 it is 0.5.
                        const double s = (0.3 - a.z) / (b.z - a.z);
                        poly[n++] = {a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, 0.3,
                                     a.u + (b.u - a.u) * s, a.v + (b.v - a.v) * s};
                    }
                }
                // A fan turns four corners into two triangles; a fully clipped polygon has n = 0
                // and yields none.
                for (int c = 2; c < n; ++c) {
                    const FaceVertex* fan[3] = {&poly[0], &poly[c - 1], &poly[c]};
                    ShadowTri st;
                    for (int q = 0; q < 3; ++q) {
                        const FaceVertex& v = *fan[q];
                        // Maps the 90 degree view to 0..size, the same mapping face_tap uses to
                        // read it back.
                        st.x[q] = static_cast<float>((v.x / v.z * 0.5 + 0.5) * size);
                        st.y[q] = static_cast<float>((0.5 - v.y / v.z * 0.5) * size);
                        st.z[q] = static_cast<float>(1 / v.z);
                        st.u[q] = static_cast<float>(v.u / v.z);
                        st.v[q] = static_cast<float>(v.v / v.z);
                    }
                    st.tex = ct.tex && !ct.tex->levels.empty() ? ct.tex.get() : nullptr;
                    st.rows_wrap = ct.wrap;
                    if (place(st, size)) job.tris.push_back(st);
                }
            }
        }
    }
    t.shadow_maps += static_cast<int64_t>(6 * F);
}

}  // namespace

// Rebuilds the shadow maps from t.casters and t.view_lights, which must be filled beforehand. The
// caster pointers and texture pointers in the jobs refer into t.casters, so that list must not
// change until the last band is drawn.
void build_shadow_maps(R3dTarget& t, const R3dCam& cam, double focal) {
    const auto start = std::chrono::steady_clock::now();
    t.shadow_maps = 0;
    t.shadow_dropped = 0;
    t.cube_index.assign(t.view_lights.size(), -1);
    std::vector<const CTri*> casters;
    casters.reserve(t.casters.size());
    for (const CTri& c : t.casters) casters.push_back(&c);
    std::vector<ShadowJob> jobs;
    if (t.sun_on && t.shadow_cascades > 0)
        build_cascades(t, cam, focal, casters, jobs);
    else
        t.cascade_maps.clear();
    if (t.shadow_lights > 0)
        build_cubes(t, casters, jobs);
    else
        t.light_maps.clear();
    struct Item {
        uint32_t job, band;
    };
    std::vector<Item> items;
    uint64_t entries = 0;
    for (size_t j = 0; j < jobs.size(); ++j) {
        ShadowJob& job = jobs[j];
        job.bands.assign(static_cast<size_t>((job.size + band_rows - 1) / band_rows), {});
        for (size_t i = 0; i < job.tris.size(); ++i) {
            const ShadowTri& s = job.tris[i];
            // Rows 30 to 70 fall in bands 0, 1 and 2, and the triangle is listed in each.
            const int32_t b0 = std::max(s.row_min, 0) / band_rows;
            const int32_t b1 = std::min(s.row_max, job.size - 1) / band_rows;
            for (int32_t b = b0; b <= b1; ++b)
                job.bands[static_cast<size_t>(b)].push_back(static_cast<uint32_t>(i));
        }
        for (size_t b = 0; b < job.bands.size(); ++b) {
            if (job.bands[b].empty()) continue;
            items.push_back({static_cast<uint32_t>(j), static_cast<uint32_t>(b)});
            entries += job.bands[b].size();
        }
    }
    velth_for_chunks(items.size(), 1, 64 * entries, [&](uint64_t first, uint64_t end, uint64_t) {
        for (uint64_t k = first; k < end; ++k) {
            const ShadowJob& job = jobs[items[k].job];
            const int32_t from = static_cast<int32_t>(items[k].band) * band_rows;
            // The last band may be short: a map of 100 rows ends with rows 96 to 99.
            const int32_t to = std::min(from + band_rows, job.size);
            for (uint32_t idx : job.bands[items[k].band]) raster_tri(job, job.tris[idx], from, to);
        }
    });
    t.shadow_ms = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count()) /
                  1e6;
}

}  // namespace ovex::userland::velth
