// r3d_irradiance, r3d_bake_irradiance and the grid lookup of the shading.
#include "r3d/light/irradiance.h"

#include <algorithm>
#include <cmath>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "r3d/light/env_cube.h"
#include "r3d/r3d_builtins.h"
#include "r3d/frame/sub_render.h"
#include "r3d/target.h"
#include "tensor/tensor.h"

namespace ovex::userland::velth {

namespace {

// At 28 floats a probe this bound already means 448 MB of data.
constexpr int64_t max_probes = 4000000;
constexpr int bake_size = 16;

// Succeeds only for a list of exactly three numbers. On failure out may be partly written, so
// callers must not use it then.
bool three_numbers(const MapObj& m, const char* key, double out[3]) {
    const Value* v = m.find(key);
    if (!v || v->tag != ValueTag::List) return false;
    const auto& items = v->as_list();
    if (items.size() != 3) return false;
    for (int k = 0; k < 3; ++k) {
        if (!items[static_cast<size_t>(k)].is_number()) return false;
        out[k] = number_of(items[static_cast<size_t>(k)]);
    }
    return true;
}

// Widened before multiplying: three counts of 4096 give 68,719,476,736, far beyond 32 bits.
int64_t probe_count(const IrradianceGrid& g) {
    return int64_t{g.nx} * g.ny * g.nz;
}

}  // namespace

// Fills only the placement and counts of g; data is left to the caller, since the bake takes a
// grid that has none yet. On failure err names the first bad field after prefix, and g may already
// be partly filled, so it must be dropped.
bool read_irradiance_grid(const Value& v, IrradianceGrid& g, const std::string& prefix,
                          std::string& err) {
    const MapObj* m = v.map_obj();
    if (!m) {
        err = prefix + " wants a map {corner, cell, count, data}";
        return false;
    }
    double corner[3], cell[3], count[3];
    if (!three_numbers(*m, "corner", corner)) {
        err = prefix + "'s corner wants [x, y, z]";
        return false;
    }
    // Written as a negated test so that NaN fails too. The lookup divides by these sizes, so zero
    // must not get through.
    if (!three_numbers(*m, "cell", cell) || !(cell[0] > 0 && cell[1] > 0 && cell[2] > 0)) {
        err = prefix + "'s cell wants [dx, dy, dz], each above 0";
        return false;
    }
    if (!three_numbers(*m, "count", count)) {
        err = prefix + "'s count wants [nx, ny, nz]";
        return false;
    }
    // Checked while still double, because casting a NaN or a value outside the 32-bit range to
    // int32_t is undefined.
    for (double c : count)
        if (!(c >= 1 && c <= 4096 && c == std::floor(c))) {
            err = prefix + "'s count wants whole numbers from 1 to 4096";
            return false;
        }
    g.cx = corner[0];
    g.cy = corner[1];
    g.cz = corner[2];
    g.dx = cell[0];
    g.dy = cell[1];
    g.dz = cell[2];
    g.nx = static_cast<int32_t>(count[0]);
    g.ny = static_cast<int32_t>(count[1]);
    g.nz = static_cast<int32_t>(count[2]);
    if (probe_count(g) > max_probes) {
        err = prefix + " has more than 4 million probes";
        return false;
    }
    return true;
}

// Wraps bare face texels in a temporary cube with just size and level 0 set, which is all the
// projection is given; rgb must hold six faces of n by n texels.
std::array<double, 27> cube_to_sh9(const std::vector<float>& rgb, int n) {
    EnvCube cube;
    cube.size = n;
    cube.levels[0] = rgb;
    return env_project_sh(cube);
}

// Blends the up to eight probes around p, each weighted by closeness, stored validity and how far
// it lies on the side n faces. The first grid in list order that contains p decides the result, so
// overlapping grids must be listed by priority.
bool irradiance_grid_lookup(const R3dTarget& t, const double p[3], const double n[3], double& fade,
                            double irradiance[3]) {
    for (const IrradianceGrid& G : t.irradiance_grids) {
        const double corner[3] = {G.cx, G.cy, G.cz}, cell[3] = {G.dx, G.dy, G.dz};
        const int32_t count[3] = {G.nx, G.ny, G.nz};
        double g[3];
        bool inside = true;
        for (int a = 0; a < 3 && inside; ++a) {
            // An axis with a single probe has no span to interpolate over, so that layer covers
            // half a cell to either side.
            if (count[a] == 1) {
                inside = std::fabs(p[a] - corner[a]) <= cell[a] / 2;
                g[a] = 0;
            } else {
                g[a] = (p[a] - corner[a]) / cell[a];
                inside = g[a] >= 0 && g[a] <= count[a] - 1;
            }
        }
        if (!inside) continue;
        int32_t base[3];
        double frac[3];
        double f = 1;
        for (int a = 0; a < 3; ++a) {
            if (count[a] == 1) {
                base[a] = 0;
                frac[a] = 0;
                continue;
            }
            const double c = std::clamp(g[a], 0.0, static_cast<double>(count[a] - 1));
            // Capped so that base + 1 is still a probe: with 5 probes and c = 4, base is 3 and
            // frac 1, not base 4 with a neighbour outside the grid.
            base[a] = std::min(static_cast<int32_t>(std::floor(c)), count[a] - 2);
            frac[a] = c - base[a];
            // Falls to 0 at the grid's border and reaches 1 one cell inside, so the grid's light
            // fades out without an edge; c = 0.25 gives 0.25. Single-probe axes take no part.
            f = std::min(f, std::min({1.0, c, count[a] - 1 - c}));
        }
        f = std::clamp(f, 0.0, 1.0);
        double sum[27] = {};
        double wsum = 0;
        for (int corner_index = 0; corner_index < 8; ++corner_index) {
            // The bits of corner_index choose the lower or upper probe on x, y and z: 5 is binary
            // 101, so upper x, lower y, upper z.
            const int o[3] = {corner_index & 1, corner_index >> 1 & 1, corner_index >> 2 & 1};
            double tri = 1;
            int32_t idx[3];
            bool skip = false;
            for (int a = 0; a < 3; ++a) {
                if (count[a] == 1) {
                    // Both corners of a single-probe axis would name the same probe; dropping the
                    // upper one keeps it from counting twice.
                    if (o[a]) skip = true;
                    idx[a] = 0;
                    continue;
                }
                idx[a] = base[a] + o[a];
                tri *= o[a] ? frac[a] : 1 - frac[a];
            }
            if (skip || tri == 0) continue;
            // Rows run x fastest, then y, then z, the order the bake writes. With nx = 4 and ny =
            // 3, probe (1, 2, 1) is row 1 + 4 * (2 + 3 * 1) = 21, and its floats start at 588.
            const size_t row = static_cast<size_t>(idx[0]) +
                               static_cast<size_t>(G.nx) *
                                   (static_cast<size_t>(idx[1]) + static_cast<size_t>(G.ny) * static_cast<size_t>(idx[2]));
            const float* probe = &G.data[row * 28];
            // The 28th float is the probe's validity; the bake leaves it 0 for probes buried in
            // geometry, and those must not darken their neighbours.
            const double w = probe[27];
            if (!(w > 0)) continue;
            const double q[3] = {corner[0] + idx[0] * cell[0] - p[0], corner[1] + idx[1] * cell[1] - p[1],
                                 corner[2] + idx[2] * cell[2] - p[2]};
            const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
            // Cosine between n and the direction to the probe, so probes behind the surface leak
            // little light through it. The floor of 0.05 keeps a point whose probes all lie behind
            // it from ending with no weight, and a probe right at the point counts in full.
            const double facing =
                len <= 1e-9 ? 1.0 : std::max(0.05, (n[0] * q[0] + n[1] * q[1] + n[2] * q[2]) / len);
            const double weight = tri * w * facing;
            for (int k = 0; k < 27; ++k) sum[k] += weight * probe[k];
            wsum += weight;
        }
        // With no valid probe around p the lookup gives up here; grids later in the list are not
        // tried.
        if (!(wsum > 0)) return false;
        std::array<double, 27> sh;
        // Dividing by the weight actually gathered makes this an average over the valid probes, so
        // skipped corners cost no brightness.
        for (int k = 0; k < 27; ++k) sh[static_cast<size_t>(k)] = sum[k] / wsum;
        const Rgb E = sh_irradiance(sh, n);
        for (int c = 0; c < 3; ++c) irradiance[c] = E[c];
        fade = f;
        return true;
    }
    return false;
}

// Checks every grid before touching the target, so any error leaves the grids set earlier in
// force. An empty list passes and clears them. The result is the total number of probes.
Value bi_r3d_irradiance(Vm&, std::vector<Value>& args, std::string& err) {
    auto tp = r3d_target_arg(args[0], err, "r3d_irradiance", false);
    if (!tp) return make_nil();
    if (!want_list_arg(args[1], err, "r3d_irradiance")) return make_nil();
    const auto& list = args[1].as_list();
    if (list.size() > 8) {
        err = "r3d_irradiance(): at most 8 grids";
        return make_nil();
    }
    std::vector<IrradianceGrid> grids(list.size());
    int64_t total = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string prefix = "r3d_irradiance(): grid " + std::to_string(i);
        IrradianceGrid& g = grids[i];
        if (!read_irradiance_grid(list[i], g, prefix, err)) return make_nil();
        const int64_t n = probe_count(g);
        const std::string want = prefix + "'s data wants a tensor [" + std::to_string(n) + ", 28]";
        const Value* data = list[i].map_obj()->find("data");
        const TensorObj* d = data ? tensor_of(*data) : nullptr;
        if (!d || !data->object) {
            err = want;
            return make_nil();
        }
        if (d->gpu) {
            err = prefix + "'s data is on the GPU; tensor_cpu() it first";
            return make_nil();
        }
        // The lookup indexes data by row without a bounds check, so this match between row count
        // and grid size is what keeps its reads inside the tensor.
        if (d->shape.size() != 2 || d->shape[0] != n || d->shape[1] != 28) {
            err = want + ", got one of shape " + shape_text(d->shape);
            return make_nil();
        }
        g.data = d->data;
        total += n;
    }
    tp->irradiance_grids = std::move(grids);
    return make_int(total);
}

// Renders a small cube at every probe, projects it to harmonics and repeats for each bounce, with
// the previous pass lighting the next. The returned tensor has the row order and 28 columns that
// r3d_irradiance accepts, but it is not installed on the target; the script does that itself.
Value bi_r3d_bake_irradiance(Vm& vm, std::vector<Value>& args, std::string& err) {
    const char* name = "r3d_bake_irradiance";
    auto tp = r3d_target_arg(args[0], err, name, false);
    if (!tp) return make_nil();
    R3dTarget& t = *tp;
    IrradianceGrid grid;
    if (!read_irradiance_grid(args[1], grid, "r3d_bake_irradiance(): the grid", err)) return make_nil();
    if (!want_number_arg(args[2], err, name) || !want_number_arg(args[3], err, name)) return make_nil();
    // Fractions are cut before the range test: 2.9 bakes two bounces, while 0.9 becomes 0 and is
    // refused.
    const double bounces_in = std::trunc(number_of(args[2]));
    if (!(bounces_in >= 1 && bounces_in <= 8)) {
        err = "r3d_bake_irradiance(): bounces wants 1 to 8";
        return make_nil();
    }
    const int bounces = static_cast<int>(bounces_in);
    const double reach = number_of(args[3]);
    if (!(reach > 0)) {
        err = "r3d_bake_irradiance(): camera_reach wants a number of metres above 0";
        return make_nil();
    }
    if (args[4].tag != ValueTag::List) {
        err = "r3d_bake_irradiance(): things wants a list (as r3d_draw_tex takes)";
        return make_nil();
    }
    if (t.env_on) make_env_cube(t);
    const int64_t N = probe_count(grid);
    std::vector<std::array<double, 3>> at(static_cast<size_t>(N));
    for (int32_t iz = 0; iz < grid.nz; ++iz)
        for (int32_t iy = 0; iy < grid.ny; ++iy)
            for (int32_t ix = 0; ix < grid.nx; ++ix)
                at[static_cast<size_t>(ix + grid.nx * (iy + grid.ny * iz))] = {
                    grid.cx + ix * grid.dx, grid.cy + iy * grid.dy, grid.cz + iz * grid.dz};
    auto sub = make_sub_target(t, bake_size);
    sub->ambient = 1;
    // Back faces drawn and flagged on the cube views: without them a buried
    // probe sees through its mesh.
    sub->back_faces = true;
    // Every probe costs six face draws per bounce, so shadows are kept small to match 16-texel
    // faces; the minimums only ever lower what the sub-target already has.
    sub->shadow_cascades = 1;
    sub->shadow_size = std::min(sub->shadow_size, 256);
    sub->shadow_light_size = std::min(sub->shadow_light_size, 64);
    sub->shadow_reach = std::min(sub->shadow_reach, reach);

    // The things' positions, once: a missing or non-numeric field is 0.
    const auto& things = args[4].as_list();
    std::vector<std::array<double, 3>> thing_at(things.size());
    std::vector<uint8_t> is_map(things.size(), 0);
    for (size_t i = 0; i < things.size(); ++i) {
        const MapObj* m = things[i].map_obj();
        if (!m) continue;
        // Entries that are not maps stay 0 here and are left out of every probe's draw without an
        // error.
        is_map[i] = 1;
        static const char* keys[3] = {"x", "y", "z"};
        for (int a = 0; a < 3; ++a) {
            const Value* v = m->find(keys[a]);
            thing_at[i][static_cast<size_t>(a)] = v && v->is_number() ? number_of(*v) : 0.0;
        }
    }
    const Value no_rows = make_list({});
    const size_t texels = static_cast<size_t>(6) * bake_size * bake_size;
    std::vector<float> data;
    std::vector<float> rgb;
    for (int b = 0; b < bounces; ++b) {
        if (b > 0) {
            // From the second pass on, the cubes are lit by the previous pass's probes, which adds
            // one more reflection of light each time.
            IrradianceGrid seen = grid;
            seen.data = data;
            sub->irradiance_grids.assign(1, std::move(seen));
        }
        // A separate buffer lets all probes of a pass read the same finished pass instead of a mix
        // of old and new. Its zeros also mark a skipped probe as invalid.
        std::vector<float> next(static_cast<size_t>(N) * 28, 0.0f);
        for (int64_t p = 0; p < N; ++p) {
            const auto& P = at[static_cast<size_t>(p)];
            std::vector<Value> near;
            for (size_t i = 0; i < things.size(); ++i) {
                if (!is_map[i]) continue;
                const double dx = thing_at[i][0] - P[0], dy = thing_at[i][1] - P[1], dz = thing_at[i][2] - P[2];
                // Measured to the thing's position, not its extent: a large thing centred beyond
                // reach is missing even if part of it is close. An offset of (3, 4, 0) is 5 away
                // and is kept at reach 5.
                if (std::sqrt(dx * dx + dy * dy + dz * dz) <= reach) near.push_back(things[i]);
            }
            uint64_t back = 0;
            std::string why;
            // One failed draw ends the whole bake, and the passes finished so far are discarded.
            if (!draw_cube_faces(vm, t, sub, P[0], P[1], P[2], no_rows, make_list(std::move(near)), rgb, &back,
                                 why, nullptr)) {
                err = "r3d_bake_irradiance(): " + why;
                return make_nil();
            }
            // A probe that sees mostly the inside of geometry stays dark.
            if (back * 4 > texels) continue;
            const auto sh = cube_to_sh9(rgb, bake_size);
            float* out = &next[static_cast<size_t>(p) * 28];
            for (int k = 0; k < 27; ++k) out[k] = static_cast<float>(sh[static_cast<size_t>(k)]);
            out[27] = 1;
        }
        // Each pass replaces the last instead of adding to it, since its cubes already contain the
        // direct light along with the gathered bounces.
        data = std::move(next);
    }
    return tensor_value({N, 28}, std::move(data));
}

}  // namespace ovex::userland::velth
