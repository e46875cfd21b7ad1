// Environment cubes: face orientations, reads, prefiltered levels,
// harmonics and the target's environment cube from its atmosphere or its
// sky texture.
#include "r3d/light/env_cube.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

#include "core/parallel/chunk_pool.h"
#include "r3d/raster/srgb.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {

constexpr double pi = std::numbers::pi;

double dot(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Halves the face size per level but stays at 1 or more: 64 gives 64, 32, 16, 8, 4.
int level_size(int32_t n, int level) {
    return std::max(1, n >> level);
}

// The unnormalised direction of texel (row j, column k) of an m x m face.
void texel_dir(const CubeView& F, int m, int j, int k, double d[3]) {
    // s runs from left to right and t from top to bottom, both sampled at texel centres: column 0
    // of 4 gives s = -0.75. The forward part has length 1, so the direction is never shorter than
    // 1 and callers can divide by its length.
    const double s = (k + 0.5) / m * 2 - 1, t = 1 - (j + 0.5) / m * 2;
    for (int a = 0; a < 3; ++a) d[a] = s * F.right[a] + t * F.up[a] + F.forward[a];
}

// Real spherical harmonics up to band 2 for a unit direction. Index 0 is band 0, 1 to 3 are band 1
// and 4 to 8 are band 2; sh_irradiance relies on this grouping.
void basis(const double d[3], double Y[9]) {
    const double x = d[0], y = d[1], z = d[2];
    Y[0] = 0.282095;
    Y[1] = 0.488603 * y;
    Y[2] = 0.488603 * z;
    Y[3] = 0.488603 * x;
    Y[4] = 1.092548 * x * y;
    Y[5] = 1.092548 * y * z;
    Y[6] = 0.315392 * (3 * z * z - 1);
    Y[7] = 1.092548 * x * z;
    Y[8] = 0.546274 * (x * x - y * y);
}

// One FNV-1a pass that continues from h, so several values can be chained into one key. The order
// of the calls matters to the result.
uint64_t fnv(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}
template <class T>
uint64_t fnv_of(uint64_t h, const T& v) {
    // Hashes the raw bytes of the value, which suits the plain numbers, flags and pointers passed
    // here; a struct with padding could give different keys for equal contents.
    return fnv(h, &v, sizeof v);
}

// The 32 bits reversed, over 2^32.
double radical_inverse(uint32_t b) {
    // Swaps ever smaller groups of bits, from halves down to neighbours. 1, 2 and 3 become 0.5,
    // 0.25 and 0.75, so successive indices spread evenly over 0..1.
    b = (b << 16) | (b >> 16);
    b = ((b & 0x00ff00ffu) << 8) | ((b & 0xff00ff00u) >> 8);
    b = ((b & 0x0f0f0f0fu) << 4) | ((b & 0xf0f0f0f0u) >> 4);
    b = ((b & 0x33333333u) << 2) | ((b & 0xccccccccu) >> 2);
    b = ((b & 0x55555555u) << 1) | ((b & 0xaaaaaaaau) >> 1);
    return static_cast<double>(b) / 4294967296.0;
}

// Expects t in 0..1; 0, 0.5 and 1 map to themselves and the slope is zero at both ends.
double smoothstep(double t) {
    return (3 - 2 * t) * t * t;
}

// Fills level 0 of a new cube from a radiance function of the unit texel
// direction.
template <class F>
std::shared_ptr<EnvCube> cube_from(int32_t n, F&& radiance) {
    // The work is split by rows across the six faces: with n = 64, item 130 is face 2, row 2. Rows
    // can be computed side by side, so radiance must not modify shared state.
    auto cube = std::make_shared<EnvCube>();
    cube->size = n;
    cube->levels[0].assign(static_cast<size_t>(6) * n * n * 3, 0.0f);
    const CubeView* faces = cube_faces();
    velth_for_chunks(static_cast<uint64_t>(6) * n, 1, static_cast<uint64_t>(6) * n * n * 64,
                     [&](uint64_t from, uint64_t end, uint64_t) {
                         for (uint64_t item = from; item < end; ++item) {
                             const int f = static_cast<int>(item / n), j = static_cast<int>(item % n);
                             for (int k = 0; k < n; ++k) {
                                 double d[3];
                                 texel_dir(faces[f], n, j, k, d);
                                 const double l = std::sqrt(dot(d, d));
                                 for (double& x : d) x /= l;
                                 const Rgb c = radiance(d);
                                 float* out =
                                     &cube->levels[0][((static_cast<size_t>(f) * n + j) * n + k) * 3];
                                 for (int ch = 0; ch < 3; ++ch) out[ch] = static_cast<float>(c[ch]);
                             }
                         }
                     });
    return cube;
}

}  // namespace

// Faces look along +x, -x, +y, -y, +z and -z, in that order, with z up. cube_face_index returns
// the same numbering, so the two must change together.
void make_cube_faces(CubeView out[6]) {
    const double yaw[6] = {0, pi, pi / 2, 3 * pi / 2, 0, 0};
    const double pitch[6] = {0, 0, 0, 0, pi / 2, -pi / 2};
    for (int f = 0; f < 6; ++f) {
        const double sa = std::sin(yaw[f]), ca = std::cos(yaw[f]);
        const double sp = std::sin(pitch[f]), cp = std::cos(pitch[f]);
        CubeView& v = out[f];
        v.right[0] = sa, v.right[1] = -ca, v.right[2] = 0;
        v.up[0] = -ca * sp, v.up[1] = -sa * sp, v.up[2] = cp;
        v.forward[0] = ca * cp, v.forward[1] = sa * cp, v.forward[2] = sp;
    }
}

const CubeView* cube_faces() {
    // A function-local static is built once, on first use, even if several workers arrive
    // together, and is only read afterwards.
    static const struct Table {
        CubeView f[6];
        Table() { make_cube_faces(f); }
    } table;
    return table.f;
}

// Picks the axis with the largest magnitude; ties go to x, then y, so (1, 1, 0) is face 0. A zero
// vector also gives face 0, and the P > 0 test in the readers then turns it away.
int cube_face_index(const double d[3]) {
    const double ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
    if (ax >= ay && ax >= az) return d[0] >= 0 ? 0 : 1;
    if (ay >= az) return d[1] >= 0 ? 2 : 3;
    return d[2] >= 0 ? 4 : 5;
}

Rgb env_face_sample(const std::vector<float>& level, int32_t size, const double d[3]) {
    const int f = cube_face_index(d);
    const CubeView& F = cube_faces()[f];
    const double P = dot(d, F.forward);
    // A direction that is zero or NaN, or a level that is not fully filled, reads as black instead
    // of reaching the division or the array.
    if (!(P > 0) || size <= 0 || level.size() < static_cast<size_t>(6) * size * size * 3)
        return {0, 0, 0};
    const double hi = size - 1;
    // Subtracting 0.5 puts whole numbers on texel centres: the middle of a face of size 4 is at
    // 1.5, halfway between texels 1 and 2. The clamp keeps the blend within this face, so
    // neighbouring faces are not mixed at the edges.
    const double s = std::clamp(size * (dot(d, F.right) / P * 0.5 + 0.5) - 0.5, 0.0, hi);
    const double t = std::clamp(size * (0.5 - dot(d, F.up) / P * 0.5) - 0.5, 0.0, hi);
    const int s0 = static_cast<int>(s), t0 = static_cast<int>(t);
    const int s1 = std::min(s0 + 1, size - 1), t1 = std::min(t0 + 1, size - 1);
    const double fs = s - s0, ft = t - t0;
    const float* face = &level[static_cast<size_t>(f) * size * size * 3];
    auto at = [&](int row, int col, int ch) {
        return static_cast<double>(face[(static_cast<size_t>(row) * size + col) * 3 + ch]);
    };
    Rgb out;
    for (int ch = 0; ch < 3; ++ch) {
        const double a = at(t0, s0, ch) + (at(t0, s1, ch) - at(t0, s0, ch)) * fs;
        const double b = at(t1, s0, ch) + (at(t1, s1, ch) - at(t1, s0, ch)) * fs;
        out[ch] = a + (b - a) * ft;
    }
    return out;
}

// Reads the nearest texel without blending, since a mix of two depths would describe a surface
// that is not there. Without usable depth it returns 1e30, so everything counts as nearer.
double env_depth_fetch(const EnvCube& cube, const double d[3]) {
    const int f = cube_face_index(d);
    const CubeView& F = cube_faces()[f];
    const double P = dot(d, F.forward);
    const int n = cube.size;
    if (!(P > 0) || n <= 0 || cube.depth.size() < static_cast<size_t>(6) * n * n) return 1e30;
    auto index = [&](double x) {
        // The negated test sends NaN to texel 0, and the next one holds the far border at n - 1,
        // so the cast sees only values that fit.
        if (!(x >= 1)) return 0;
        if (x > n - 1) return n - 1;
        return static_cast<int>(x);
    };
    const int col = index(n * (dot(d, F.right) / P * 0.5 + 0.5));
    const int row = index(n * (0.5 - dot(d, F.up) / P * 0.5));
    return cube.depth[(static_cast<size_t>(f) * n + row) * n + col];
}

// Maps roughness 0..1 onto levels 0 to 4 and blends the two nearest: 0.375 gives 1.5, half of
// level 1 and half of level 2. This must match the roughness env_finish assigns to a level.
Rgb env_sample_rough(const EnvCube& cube, const double d[3], double roughness) {
    const double l = std::clamp(roughness * 4, 0.0, 4.0);
    const int i = static_cast<int>(l);
    const double frac = l - i;
    Rgb a = env_face_sample(cube.levels[i], level_size(cube.size, i), d);
    // At roughness 1 the index is already 4, and there is no level above to blend with.
    if (frac > 0 && i < 4) {
        const Rgb b = env_face_sample(cube.levels[i + 1], level_size(cube.size, i + 1), d);
        for (int c = 0; c < 3; ++c) a[c] += (b[c] - a[c]) * frac;
    }
    return a;
}

// Projects level 0 onto the nine harmonics by summing over its texels. The result holds three
// colour channels per harmonic, at 3 * b + c.
std::array<double, 27> env_project_sh(const EnvCube& cube) {
    std::array<double, 27> sh{};
    const int n = cube.size;
    const CubeView* faces = cube_faces();
    for (int f = 0; f < 6; ++f)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                double d[3];
                texel_dir(faces[f], n, j, k, d);
                const double l = std::sqrt(dot(d, d));
                const double u[3] = {d[0] / l, d[1] / l, d[2] / l};
                double Y[9];
                basis(u, Y);
                // Solid angle of the texel: its area on a face of side 2 is 4 / n^2, and distance
                // and slant shrink it by l^3. Without this the cube's corners would weigh too
                // much.
                const double w = 4.0 / (static_cast<double>(n) * n) / (l * l * l);
                const float* px = &cube.levels[0][((static_cast<size_t>(f) * n + j) * n + k) * 3];
                for (int b = 0; b < 9; ++b)
                    for (int c = 0; c < 3; ++c) sh[3 * b + c] += px[c] * Y[b] * w;
            }
    return sh;
}

Rgb sh_irradiance(const std::array<double, 27>& sh, const double n[3]) {
    double Y[9];
    basis(n, Y);
    Rgb out;
    for (int c = 0; c < 3; ++c) {
        double band2 = 0;
        for (int b = 4; b < 9; ++b) band2 += sh[3 * b + c] * Y[b];
        // The factors pi, 2 pi / 3 and pi / 4 turn radiance into cosine-weighted irradiance, band
        // by band. Uniform radiance of 1 gives a first coefficient of about 3.545, and pi * 3.545
        // * 0.282095 comes back as pi.
        const double e = pi * sh[c] * Y[0] +
                         2 * pi / 3 * (sh[3 + c] * Y[1] + sh[6 + c] * Y[2] + sh[9 + c] * Y[3]) +
                         pi / 4 * band2;
        // A series cut off after band 2 can dip below zero opposite a strong light, and negative
        // light is cut to 0.
        out[c] = std::max(0.0, e);
    }
    return out;
}

// Derives everything that depends on level 0, which must be filled before the call. Levels 1 to 4
// are filtered straight from level 0, so errors do not build up from level to level.
void env_finish(EnvCube& cube, bool with_sh) {
    if (with_sh) cube.sh = env_project_sh(cube);
    const int n = cube.size;
    const CubeView* faces = cube_faces();
    for (int i = 1; i <= 4; ++i) {
        const int m = level_size(n, i);
        // Level i stands for roughness i / 4, and a2 is its fourth power: level 2 has roughness
        // 0.5 and a2 = 0.0625.
        const double q = i / 4.0, a2 = q * q * q * q;
        std::vector<float>& out = cube.levels[i];
        out.assign(static_cast<size_t>(6) * m * m * 3, 0.0f);
        velth_for_chunks(
            static_cast<uint64_t>(6) * m, 1, static_cast<uint64_t>(m) * m * 384,
            [&](uint64_t from, uint64_t end, uint64_t) {
                for (uint64_t item = from; item < end; ++item) {
                    const int f = static_cast<int>(item / m), j = static_cast<int>(item % m);
                    for (int k = 0; k < m; ++k) {
                        double N[3];
                        texel_dir(faces[f], m, j, k, N);
                        const double l = std::sqrt(dot(N, N));
                        for (double& x : N) x /= l;
                        double up[3] = {0, 0, 1};
                        // Near the poles the z axis is almost parallel to N and their cross
                        // product almost zero, so x takes over as the helper axis before T is
                        // normalised.
                        if (std::fabs(N[2]) >= 0.999) up[0] = 1, up[2] = 0;
                        double T[3] = {up[1] * N[2] - up[2] * N[1], up[2] * N[0] - up[0] * N[2],
                                       up[0] * N[1] - up[1] * N[0]};
                        const double tl = std::sqrt(dot(T, T));
                        for (double& x : T) x /= tl;
                        const double B[3] = {N[1] * T[2] - N[2] * T[1], N[2] * T[0] - N[0] * T[2],
                                             N[0] * T[1] - N[1] * T[0]};
                        double sum[3] = {0, 0, 0}, wsum = 0;
                        // 64 fixed, evenly spread samples of the GGX lobe. A small a2 pulls ct
                        // toward 1 and so keeps H close to N, which gives a sharper reflection.
                        // With the same samples in each texel the result is repeatable and free of
                        // noise.
                        for (uint32_t s = 0; s < 64; ++s) {
                            const double u = (s + 0.5) / 64;
                            const double ct = std::sqrt((1 - u) / ((a2 - 1) * u + 1));
                            const double st = std::sqrt(std::max(0.0, 1 - ct * ct));
                            const double phi = 2 * pi * radical_inverse(s);
                            double H[3];
                            for (int a = 0; a < 3; ++a)
                                H[a] = T[a] * std::cos(phi) * st + B[a] * std::sin(phi) * st + N[a] * ct;
                            const double nh = dot(N, H);
                            double L[3];
                            // Mirrors N about H, that is, the viewer is taken to look straight
                            // along the normal. The cube can then be stored by direction alone.
                            for (int a = 0; a < 3; ++a) L[a] = 2 * nh * H[a] - N[a];
                            const double nl = dot(N, L);
                            if (!(nl > 0)) continue;
                            const Rgb c = env_face_sample(cube.levels[0], n, L);
                            for (int ch = 0; ch < 3; ++ch) sum[ch] += c[ch] * nl;
                            wsum += nl;
                        }
                        float* px = &out[((static_cast<size_t>(f) * m + j) * m + k) * 3];
                        // Dividing by the summed weights keeps the brightness: a cube of one
                        // uniform colour stays that colour at every level.
                        for (int ch = 0; ch < 3; ++ch)
                            px[ch] = wsum > 0 ? static_cast<float>(sum[ch] / wsum) : 0.0f;
                    }
                }
            });
    }
}

// Writes a horizontally blurred copy of level 0 into texture.second, wrapping around left and
// right. If a second image of matching size is there already, the work is skipped.
void blur_wrap_rows(R3dTex& texture) {
    if (texture.levels.empty()) return;
    const TexImage& src = texture.levels[0];
    if (texture.second.pixels.size() == src.pixels.size() && texture.second.width == src.width)
        return;
    const int w = src.width, h = src.height;
    TexImage out;
    out.width = w;
    out.height = h;
    out.pixels.assign(src.pixels.size(), 0);
    // The radius grows with the width: 1024 gives 32 and a window of 65 texels, while widths under
    // 64 use a radius of 1.
    int r = w / 32;
    if (r < 2) r = 1;
    const int n = 2 * r + 1;
    // The remainder of a negative number is negative in C++, hence the second step: for w = 8,
    // column -1 becomes 7.
    auto wrap = [&](int c) { return ((c % w) + w) % w; };
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = &src.pixels[static_cast<size_t>(y) * w];
        uint32_t* dst = &out.pixels[static_cast<size_t>(y) * w];
        int64_t sb = 0, sg = 0, sr = 0;
        for (int c = -r; c <= r; ++c) {
            const uint32_t p = row[wrap(c)];
            sb += p & 0xFF;
            sg += p >> 8 & 0xFF;
            sr += p >> 16 & 0xFF;
        }
        for (int x = 0; x < w; ++x) {
            dst[x] = 0xFF000000u | static_cast<uint32_t>(sr / n) << 16 |
                     static_cast<uint32_t>(sg / n) << 8 | static_cast<uint32_t>(sb / n);
            // Slides the window by one: the leftmost texel leaves the sums and the next on the
            // right enters, so the cost per texel does not depend on the radius.
            const uint32_t out_p = row[wrap(x - r)], in_p = row[wrap(x + r + 1)];
            sb += static_cast<int64_t>(in_p & 0xFF) - (out_p & 0xFF);
            sg += static_cast<int64_t>(in_p >> 8 & 0xFF) - (out_p >> 8 & 0xFF);
            sr += static_cast<int64_t>(in_p >> 16 & 0xFF) - (out_p >> 16 & 0xFF);
        }
    }
    texture.second = std::move(out);
}

// Mean colour of rows first up to but not including end, after clamping to the picture. It
// averages the stored bytes, drops the fraction and leaves the top byte 0; an empty range gives 0.
uint32_t average_rows_color(const TexImage& picture, int32_t first, int32_t end) {
    first = std::max(first, 0);
    end = std::min(end, picture.height);
    if (first >= end) return 0;
    uint64_t r = 0, g = 0, b = 0, count = 0;
    for (int32_t y = first; y < end; ++y)
        for (int32_t x = 0; x < picture.width; ++x) {
            const uint32_t p = picture.pixels[static_cast<size_t>(y) * picture.width + x];
            r += p >> 16 & 0xFF;
            g += p >> 8 & 0xFF;
            b += p & 0xFF;
            ++count;
        }
    if (count == 0) return 0;
    return static_cast<uint32_t>(r / count) << 16 | static_cast<uint32_t>(g / count) << 8 |
           static_cast<uint32_t>(b / count);
}

void make_env_cube(R3dTarget& t) {
    // Cleared first, so that each early return below leaves the cube marked as not ready unless it
    // says otherwise.
    t.env_ready = false;
    // Probe views and cube captures (env_fixed) read the cube they were
    // given and never build one.
    if (t.air && !t.env_fixed) {
        const double c = t.env_on ? t.env_light : 1.0;
        uint64_t key = 1469598103934665603ull;
        key = fnv_of(key, t.air->sky_version);
        key = fnv_of(key, t.sun_light);
        key = fnv_of(key, c);
        key = fnv_of(key, static_cast<const void*>(t.air.get()));
        key |= 1;  // never the forcing 0
        // An unchanged key means the cube still fits, and the costly filtering is skipped.
        if (t.env_cube && key == t.env_cube_key) {
            t.env_ready = true;
            return;
        }
        if (t.air->sky.empty()) return;
        const R3dAir& air = *t.air;
        const double k = t.sun_light * pi;
        auto cube = cube_from(64, [&](const double d[3]) {
            Rgb r = air_sky_radiance(air, d);
            for (double& x : r) x *= k;
            if (air.fog_on) {
                // Share of the sky's light that gets through the fog. Directions at or below the
                // horizon get 0 and show scattered light alone.
                const double A = d[2] > 0 ? std::exp(-air_fog_depth(air, air.altitude_used, d, 1000000))
                                          : 0.0;
                const Rgb in = air_inscatter(t, d);
                for (int ch = 0; ch < 3; ++ch) r[ch] = r[ch] * A + in[ch] * (1 - A);
            }
            // Applied after the fog, so that scattered light is scaled by the same factor as the
            // sky.
            for (double& x : r) x *= c;
            return r;
        });
        env_finish(*cube, true);
        t.env_cube = std::move(cube);
        t.env_cube_key = key;
        t.env_ready = true;
        return;
    }
    if (!t.env_on) return;
    if (t.env_fixed) {
        t.env_ready = t.env_cube != nullptr;
        return;
    }
    const std::shared_ptr<R3dTex> tex = t.texture(t.env_sky);
    if (!tex || tex->levels.empty() || tex->levels[0].pixels.empty()) return;
    const TexImage& img = tex->levels[0];
    uint64_t key = 1469598103934665603ull;
    key = fnv(key, img.pixels.data(), img.pixels.size() * 4);
    // The sky's mapping below depends on the view's height and focal values, so a changed view
    // needs a new cube even for the same picture.
    key = fnv_of(key, t.width);
    key = fnv_of(key, t.height);
    key = fnv_of(key, t.focal);
    key = fnv_of(key, t.y_scale);
    key = fnv_of(key, t.env_light);
    key = fnv_of(key, static_cast<const void*>(tex.get()));
    key = fnv_of(key, t.bilinear);
    key |= 1;
    if (t.env_cube && key == t.env_cube_key) {
        t.env_ready = true;
        return;
    }
    // Must run before the cube is built, because the lambda reads the blurred copy through the
    // reference taken below.
    blur_wrap_rows(*tex);
    const int W = img.width, H = img.height;
    // Colours for directions beyond the picture come from its top and bottom eighth, at least one
    // row: H = 200 averages 25 rows at each end.
    const int band = std::max(1, H / 8);
    const uint32_t top = average_rows_color(img, 0, band);
    const uint32_t bottom = average_rows_color(img, H - band, H);
    const double focal = t.focal, ys = t.y_scale, th = t.height, scale = tex->texel_scale;
    const bool bilinear = t.bilinear;
    const TexImage& blurred = tex->second;
    const auto& dec = srgb_tables();
    const double light = t.env_light;
    auto cube = cube_from(128, [&](const double d[3]) {
        const double yaw = std::atan2(d[1], d[0]);
        // Held short of straight up and down, where the tangent in the row formula would grow
        // without bound.
        const double el = std::clamp(std::atan2(d[2], std::hypot(d[0], d[1])), -1.45, 1.45);
        // A full turn spans four picture widths, so a quarter turn moves by exactly W columns. The
        // level horizon falls on row 100 times the texel scale.
        const double col = -yaw * 180 / pi / 360 * 4 * W;
        const double row = (100 - std::tan(el) * 200 / th * focal * ys) * scale;
        int B = 0, E = 0;
        uint32_t edge = 0;
        // Blur weight in 256ths, rising toward the top of the picture. With H = 200 it starts at
        // row 120, reaches 128 at row 60 and is full from row 0 upward.
        if (row < 0.6 * H) B = static_cast<int>(std::lround(smoothstep(std::min((0.6 * H - row) / (0.6 * H), 1.0)) * 256));
        const double pad = std::max(0.5 * H, 1.0);
        if (row < 0.25 * H) {
            // Weight of the flat edge colour. With H = 200 it starts at row 50, is 128 at row -25
            // and full at row -100, so the picture fades out instead of ending in a hard line.
            E = static_cast<int>(std::lround(smoothstep(std::min((0.25 * H - row) / (0.25 * H + pad), 1.0)) * 256));
            edge = top;
        } else if (row > H - 1 - 0.25 * H) {
            E = static_cast<int>(std::lround(
                smoothstep(std::min((row - (H - 1 - 0.25 * H)) / (0.25 * H + pad), 1.0)) * 256));
            edge = bottom;
        }
        uint32_t px = edge;
        // At full weight the edge colour is the whole answer, and the picture need not be sampled.
        if (E < 256) {
            const double v = std::clamp(row, 0.0, H - 0.51);
            px = img.sample(col, v, false, bilinear);
            if (B > 0) {
                const uint32_t b = blurred.sample(col, v, false, bilinear);
                uint32_t mixed = 0;
                for (int sh = 0; sh <= 16; sh += 8)
                    mixed |= ((B * (b >> sh & 0xFF) + (256 - B) * (px >> sh & 0xFF)) >> 8) << sh;
                px = mixed;
            }
            if (E > 0) {
                uint32_t mixed = 0;
                for (int sh = 0; sh <= 16; sh += 8)
                    mixed |= ((E * (edge >> sh & 0xFF) + (256 - E) * (px >> sh & 0xFF)) >> 8) << sh;
                px = mixed;
            }
        }
        // Mixing is done on the stored sRGB bytes; the conversion to linear light comes last,
        // because env_finish sums light and needs linear values.
        return Rgb{dec.byte_to_linear[px >> 16 & 0xFF] * light, dec.byte_to_linear[px >> 8 & 0xFF] * light,
                   dec.byte_to_linear[px & 0xFF] * light};
    });
    env_finish(*cube, true);
    // The new cube is finished before it replaces the old one, and its key is stored with it so
    // that the next call can recognise it.
    t.env_cube = std::move(cube);
    t.env_cube_key = key;
    t.env_ready = true;
}

}  // namespace ovex::userland::velth
