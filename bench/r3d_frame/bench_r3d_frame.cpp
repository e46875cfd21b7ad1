// 100,000 textured triangles (bilinear, mipmaps on) into a 1280 x 720
// target with r3d_draw_tex, beside Mesa's llvmpipe drawing the same
// perspective triangles with its default threads. Ours is setup_ms +
// fill_ms of each frame; the peer's is glDrawArrays to glFinish. Several
// runs each; the ratio is our median / the peer's median.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "../common/peer_run.h"
#include "core/value/value.h"
#include "core/vm/vm.h"
#include "r3d/r3d_builtins.h"
#include "r3d/target.h"

using namespace ovex::userland::velth;

namespace {

constexpr int W = 1280, H = 720, N = 100000, RUNS = 7, TS = 64;

struct Rng {
    uint64_t s;
    double next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(s >> 11) * 0x1p-53;
    }
    double in(double lo, double hi) { return lo + (hi - lo) * next(); }
};

// Sorts its own copy, which leaves the caller's run order intact. The list must not be empty; for
// 7 runs the result is the fourth smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A corner in camera space, with z as the depth. u and v count texels here, and are divided by the
// texture size only for the peer.
struct Vert {
    double x, y, z, u, v;
};

}  // namespace

int main() {
    bench::print_load();
    Rng r{77};
    std::vector<uint32_t> texels(TS * TS);
    // The texture uses the same generator as the triangles and runs first, so a change of TS also
    // changes every triangle.
    for (auto& t : texels) t = 0xFF000000u | static_cast<uint32_t>(r.next() * 0xFFFFFF);
    // Triangles of about 10 x 10 pixels spread through the view at depths
    // 2 to 40; texture coordinates spanning a few texels to a few repeats.
    const double fov = 75, focal = (W * 0.5) / std::tan(fov * std::numbers::pi / 360.0);
    std::vector<std::array<Vert, 3>> tris(N);
    for (auto& t : tris) {
        const double z = r.in(2, 40);
        const double sx = r.in(0, W), sy = r.in(0, H), uc = r.in(0, 64), vc = r.in(0, 64);
        const double tex_span = r.in(4, 64);
        for (auto& v : t) {
            const double px = sx + r.in(-7, 7), py = sy + r.in(-7, 7);
            // The depth is set first because x and y below are scaled by it. Each corner gets its
            // own depth, so the texture needs true perspective; the smallest possible is about
            // 1.7, still in front of the camera.
            v.z = z + r.in(-0.3, 0.3);
            v.x = (px - W * 0.5) / focal * v.z;
            v.y = (H * 0.5 - py) / focal * v.z;
            // Coordinates can come close to 64 + 64 = 128 texels, two widths of the texture, so
            // sampling has to repeat it.
            v.u = uc + r.in(0, tex_span);
            v.v = vc + r.in(0, tex_span);
        }
    }
    Vm vm;
    register_r3d_builtins(vm);
    std::string err;
    std::vector<Value> args{make_int(W), make_int(H)};
    Value target = bi_r3d_target(vm, args, err);
    std::vector<uint8_t> px(TS * TS * 4);
    for (size_t i = 0; i < texels.size(); ++i) {
        // Unpacks each texel into red, green, blue, alpha byte order: 0xFF102030 becomes 16, 32,
        // 48, 255.
        px[4 * i] = texels[i] >> 16 & 255;
        px[4 * i + 1] = texels[i] >> 8 & 255;
        px[4 * i + 2] = texels[i] & 255;
        px[4 * i + 3] = 255;
    }
    // The number 1 is the texture's id, and each triangle's "tex" entry names it. The upload has
    // to come before the first draw.
    std::vector<Value> tex_args{target, make_int(1), make_int(TS), make_int(TS), make_bytes(px)};
    bi_r3d_texture_rgba(vm, tex_args, err);
    std::vector<Value> rows;
    const char* names[5] = {"x", "y", "z", "u", "v"};
    // Names are stored corner by corner, five to a corner, so 5 * k + j finds them: k = 2 and j =
    // 3 give index 13, "u2".
    std::vector<const std::string*> keys;
    for (int k = 0; k < 3; ++k)
        for (const char* n : names)
            keys.push_back(&intern_string(std::string(n) + std::to_string(k)).as_string());
    const std::string& tex_key = intern_string("tex").as_string();
    for (const auto& t : tris) {
        auto m = new_map();
        for (int k = 0; k < 3; ++k) {
            const double vals[5] = {t[k].x, t[k].y, t[k].z, t[k].u, t[k].v};
            for (int j = 0; j < 5; ++j)
                m->set(*keys[static_cast<size_t>(5 * k + j)], make_real(vals[j]));
        }
        m->set(tex_key, make_int(1));
        rows.push_back(make_map_value(m));
    }
    std::vector<Value> draw{target, make_list(rows), make_real(fov)};
    std::vector<Value> clear{target};
    std::string errs;
    // Reaches the target object behind the Value, because the draw call leaves its timings and
    // pixel count there instead of returning them.
    auto t = r3d_target_arg(target, errs, "bench", false);
    std::vector<double> ours, setup, fill;
    int64_t filled = 0, pixels = 0;
    for (int run = 0; run < RUNS; ++run) {
        bi_r3d_clear(vm, clear, err);
        Value n = bi_r3d_draw_tex(vm, draw, err);
        // Checked before the timings are read, so a failed draw never adds a sample.
        if (!err.empty()) {
            std::printf("r3d_draw_tex failed: %s\n", err.c_str());
            return 1;
        }
        setup.push_back(t->setup_ms);
        fill.push_back(t->fill_ms);
        // Summed run by run, so the median is that of whole frames. It can differ from adding the
        // median setup to the median fill.
        ours.push_back(t->setup_ms + t->fill_ms);
        filled = n.as_int();
        pixels = t->pixels;
    }

    const std::string list = "/tmp/bench-r3d-frame-" + std::to_string(getpid()) + ".tris";
    FILE* f = std::fopen(list.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "%d %d %d %d\n", W, H, TS, TS);
    for (size_t i = 0; i < texels.size(); ++i) std::fprintf(f, "%s%u", i ? " " : "", texels[i]);
    std::fprintf(f, "\n");
    // Near and far distances for the peer's depth mapping; the scene's depths, roughly 1.7 to
    // 40.3, lie well between them.
    const double n = 0.05, fa = 1000;
    for (const auto& tr : tris) {
        for (int k = 0; k < 3; ++k) {
            const Vert& v = tr[k];
            // Writes clip coordinates with the depth as w, so that the peer's divide by w does the
            // perspective. The third term maps depth 0.05 to -1 and depth 1000 to 1 after that
            // divide. Texture coordinates become fractions of the texture: 96 texels is 1.5.
            std::fprintf(f, "%.17g %.17g %.17g %.17g %.17g %.17g%s", focal * v.x / (W * 0.5),
                         focal * v.y / (H * 0.5), (fa + n) / (fa - n) * v.z - 2 * fa * n / (fa - n),
                         v.z, v.u / TS, v.v / TS, k < 2 ? " " : "\n");
        }
    }
    // The file has to be complete on disk before the peer opens it, and closing writes out what is
    // still buffered.
    std::fclose(f);
    // One run more than ours is asked for, because the first is dropped below: 8 runs leave 7
    // samples. No thread count is set, so the peer uses its default.
    const std::string cmd = "/usr/bin/python3 " + bench::source_file("tests/r3d/llvmpipe_tex.py") + " /dev/null " +
                            std::to_string(RUNS + 1) + " smooth < '" + list + "'";
    std::vector<double> peer;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        double ms, cpu;
        bool first = true;
        while (std::fscanf(p, "%lf %lf", &ms, &cpu) == 2) {
            if (!first) peer.push_back(ms);  // the first run compiles the shaders
            first = false;
        }
        pclose(p);
    }
    std::remove(list.c_str());
    std::printf(
        "r3d_frame: %d textured triangles (bilinear, mipmaps) into %d x %d, %lld filled, %lld "
        "pixels\n",
        N, W, H, static_cast<long long>(filled), static_cast<long long>(pixels));
    std::printf("  setup_ms:");
    for (double v : setup) std::printf(" %.2f", v);
    std::printf("\n  fill_ms: ");
    for (double v : fill) std::printf(" %.2f", v);
    std::printf("\n  setup + fill median %.2f ms\n", median(ours));
    // Without the peer the benchmark still succeeds with our figures alone, and median is not
    // called on an empty list.
    if (peer.empty()) {
        std::printf("  llvmpipe: could not run (python3 with libEGL and Mesa's llvmpipe)\n");
        return 0;
    }
    std::printf("  llvmpipe (default threads) ms:");
    for (double v : peer) std::printf(" %.2f", v);
    std::printf("  (median %.2f)\n", median(peer));
    std::printf("  ratio ours / llvmpipe: %.2f (goal: at most 1.5)\n", median(ours) / median(peer));
    return 0;
}
