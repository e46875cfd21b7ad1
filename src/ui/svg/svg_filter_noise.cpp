// feTurbulence: Perlin gradient noise and its fractal sums.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/svg/svg_filter_internal.h"

namespace ovex::userland::velth::svg_fx {

namespace {

// Perlin gradient noise over a 256-entry lattice, seeded by the minimal
// standard generator. Integer seeding and only add, multiply and sqrt on
// doubles, so every build draws the same noise to the bit.
struct TurbulenceState {
    int32_t seed = 1;
    // A permutation of 0 to 255, then its first 258 entries again, so that noise4 can index it
    // with the sum of two bytes, at most 510, without another mask.
    int32_t lattice[514];
    double gradient[4][514][2];

    // Splitting the seed by 127773 keeps both products inside int32_t. The seed must be in 1 to
    // 2147483646 and the result stays there: 1 gives 16807, while 127773 gives -2836, which the
    // addition lifts to 2147480811.
    int32_t next() {
        seed = 16807 * (seed % 127773) - 2836 * (seed / 127773);
        if (seed <= 0) seed += 2147483647;
        return seed;
    }

    void init(int32_t s) {
        // Brings zero and negative seeds into the range next() needs: 0 becomes 1 and -5 becomes
        // 6.
        if (s < 1) s = 1 - (s % 2147483646);
        if (s == 2147483647) s = 2147483646;
        seed = s;
        // The order of the next() calls fixes the picture: x before y, channel by channel, and the
        // shuffle last. Reordering them changes the noise for a given seed.
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 256; ++i) {
                lattice[i] = i;
                const double gx = double((next() % 512) - 256) / 256;
                const double gy = double((next() % 512) - 256) / 256;
                const double len = std::sqrt(gx * gx + gy * gy);
                // Both draws can be 256, a vector of no length; it stays zero rather than becoming
                // NaN.
                gradient[k][i][0] = len > 0 ? gx / len : 0;
                gradient[k][i][1] = len > 0 ? gy / len : 0;
            }
        for (int i = 255; i >= 1; --i) std::swap(lattice[i], lattice[next() % 256]);
        // Runs upwards because the last two steps read entries 256 and 257, which the first two
        // steps wrote.
        for (int i = 0; i < 258; ++i) {
            lattice[256 + i] = lattice[i];
            for (int k = 0; k < 4; ++k) {
                gradient[k][256 + i][0] = gradient[k][i][0];
                gradient[k][256 + i][1] = gradient[k][i][1];
            }
        }
    }

    struct Stitch {
        int64_t width = 0, height = 0, wrap_x = 0, wrap_y = 0;
    };

    // The four channels' noise at one point: the lattice cell and the
    // weights are the same for each, only the gradients differ.
    void noise4(double vx, double vy, const Stitch* st, double out[4]) const {
        // The offset makes the casts below round down for coordinates above -4096: -0.25 becomes
        // 4095.75, cell 4095 with fraction 0.75. As a multiple of 256 it leaves the masked cell
        // unchanged.
        const double tx = vx + 4096, ty = vy + 4096;
        int64_t bx0 = int64_t(tx), by0 = int64_t(ty);
        int64_t bx1 = bx0 + 1, by1 = by0 + 1;
        // Taken before stitching and masking, which change the cell numbers but must not move the
        // point within its cell.
        const double rx0 = tx - double(bx0), rx1 = rx0 - 1, ry0 = ty - double(by0), ry1 = ry0 - 1;
        if (st) {
            // Each edge wraps on its own. With width 10 and wrap_x 4106, cell 4105 stays while its
            // right edge 4106 returns to 4096, so the tile's last column meets the gradients of
            // its first.
            if (bx0 >= st->wrap_x) bx0 -= st->width;
            if (bx1 >= st->wrap_x) bx1 -= st->width;
            if (by0 >= st->wrap_y) by0 -= st->height;
            if (by1 >= st->wrap_y) by1 -= st->height;
        }
        bx0 &= 255;
        bx1 &= 255;
        by0 &= 255;
        by1 &= 255;
        const int32_t i = lattice[bx0], j = lattice[bx1];
        const int32_t b00 = lattice[i + by0], b10 = lattice[j + by0], b01 = lattice[i + by1], b11 = lattice[j + by1];
        // The weights run from 0 to 1 with no slope at either end, so cells join without creases:
        // a fraction of 0.25 weighs 0.15625.
        const double sx = rx0 * rx0 * (3 - 2 * rx0), sy = ry0 * ry0 * (3 - 2 * ry0);
        for (int k = 0; k < 4; ++k) {
            const auto& g = gradient[k];
            double u = rx0 * g[b00][0] + ry0 * g[b00][1], v = rx1 * g[b10][0] + ry0 * g[b10][1];
            const double a = u + sx * (v - u);
            u = rx0 * g[b01][0] + ry1 * g[b01][1];
            v = rx1 * g[b11][0] + ry1 * g[b11][1];
            const double b = u + sx * (v - u);
            out[k] = a + sy * (b - a);
        }
    }

    // The frequencies and stitching that every point of one primitive shares.
    struct Setup {
        double fx = 0, fy = 0;
        int octaves = 1;
        bool fractal = false, stitch = false;
        Stitch st;
    };

    static Setup setup(double fx, double fy, int octaves, bool fractal, bool stitch, const double tile[4]) {
        Setup s;
        s.octaves = octaves;
        s.fractal = fractal;
        s.stitch = stitch;
        if (stitch) {
            // Moves a frequency to a neighbour that fits whole cells in the tile, choosing the
            // smaller ratio. For size 100, 0.034 lies between 0.03 and 0.04 and becomes 0.03.
            // Under one cell, lo is 0, its ratio is infinite and hi wins. The size must be above
            // zero.
            auto adjust = [](double f, double size) {
                if (f == 0) return f;
                const double lo = std::floor(size * f) / size, hi = std::ceil(size * f) / size;
                return f / lo < hi / f ? lo : hi;
            };
            fx = adjust(fx, tile[2]);
            fy = adjust(fy, tile[3]);
            // Clamped as doubles: a hostile tile must not overflow the casts.
            auto trunc = [](double v) { return int64_t(std::clamp(v, -1e15, 1e15)); };
            s.st.width = trunc(tile[2] * fx + 0.5);
            s.st.wrap_x = trunc(tile[0] * fx + 4096 + double(s.st.width));
            s.st.height = trunc(tile[3] * fy + 0.5);
            s.st.wrap_y = trunc(tile[1] * fy + 4096 + double(s.st.height));
        }
        s.fx = fx;
        s.fy = fy;
        return s;
    }

    // The four channels' sums over the octaves at (x, y).
    void turbulence4(const Setup& s, double x, double y, double sum[4]) const {
        // A copy, since the octaves double it while the setup is shared by all points.
        Stitch st = s.st;
        double vx = x * s.fx, vy = y * s.fy, ratio = 1;
        for (int k = 0; k < 4; ++k) sum[k] = 0;
        for (int o = 0; o < s.octaves; ++o) {
            double n[4];
            noise4(vx, vy, s.stitch ? &st : nullptr, n);
            for (int k = 0; k < 4; ++k) sum[k] += s.fractal ? n[k] / ratio : std::fabs(n[k]) / ratio;
            vx *= 2;
            vy *= 2;
            ratio *= 2;
            if (s.stitch) {
                st.width *= 2;
                st.height *= 2;
                // Only the part beyond the 4096 offset doubles: 4106 becomes 4116. From the 1e15
                // clamp in setup, ten doublings still fit int64_t.
                st.wrap_x = 2 * st.wrap_x - 4096;
                st.wrap_y = 2 * st.wrap_y - 4096;
            }
        }
    }
};

}  // namespace

FilterImage fe_turbulence(const SvgNode& p, const FilterContext& ctx) {
    FilterImage out = new_image(ctx);
    const std::vector<float> freq = parse_number_list(p.attr_ref("basefrequency"));
    // Negative frequencies count as 0, and a single number serves both axes. With both at 0 the
    // noise is 0 everywhere: clear black for turbulence, 128 in each channel for fractal noise.
    const double fx = std::max(0.0f, freq.empty() ? 0 : freq[0]);
    const double fy = std::max(0.0f, freq.size() > 1 ? freq[1] : freq.empty() ? 0 : freq[0]);
    const float oct = parse_float_or(p.attr_ref("numoctaves"), 1);
    // The limits are tested before the cast, so a huge count never reaches it; 2.9 gives 2
    // octaves.
    const int octaves = oct >= 10 ? 10 : oct < 1 ? 1 : int(oct);
    const double seed = std::clamp(svg_atof(p.attr_ref("seed")), -2147483646.0, 2147483646.0);
    auto state = std::make_unique<TurbulenceState>();
    state->init(int32_t(seed));
    const bool fractal = squash_lower(p.attr_ref("type")) == "fractalnoise";
    // An empty subregion turns stitching off, as setup divides by the tile's size.
    const bool stitch =
        squash_lower(p.attr_ref("stitchtiles")) == "stitch" && ctx.subregion[2] > 0 && ctx.subregion[3] > 0;
    const double tile[4] = {ctx.subregion[0], ctx.subregion[1], ctx.subregion[2], ctx.subregion[3]};
    // Takes pixel centres back through the filter's transform, so the noise is fixed to the
    // filter's space rather than to the pixel grid.
    const SvgMatrix q = inverse_or_identity(ctx.filter_transform);
    const TurbulenceState::Setup setup = TurbulenceState::setup(fx, fy, octaves, fractal, stitch, tile);
    // The tables are complete before the rows start and are only read from here on.
    const TurbulenceState& noise = *state;
    for_subregion(ctx, uint64_t(octaves) * 16, [&](int32_t y, int32_t x0, int32_t x1) {
        for (int32_t x = x0; x < x1; ++x) {
            float px, py;
            q.apply(float(x) + 0.5f, float(y) + 0.5f, px, py);
            double v[4];
            noise.turbulence4(setup, px, py, v);
            uint32_t bytes[4];
            for (int k = 0; k < 4; ++k) {
                // Fractal sums are signed and centred on half: 0.25 gives 159.375, stored as 159.
                // Turbulence sums start at 0, so 0.25 gives 63.75, stored as 64. Sums can pass 1,
                // hence the limits below.
                const double b = fractal ? (v[k] * 255 + 255) / 2 : v[k] * 255;
                bytes[k] = b <= 0 ? 0 : b >= 255 ? 255 : uint32_t(b + 0.5);
            }
            // Alpha is noise of its own and the colours are stored without being multiplied by it,
            // so a colour byte may exceed alpha.
            out[size_t(y) * size_t(ctx.w) + size_t(x)] = bytes[3] << 24 | bytes[0] << 16 | bytes[1] << 8 | bytes[2];
        }
    });
    return out;
}

}  // namespace ovex::userland::velth::svg_fx
