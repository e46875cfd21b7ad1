// 100,000 small flat triangles into a 1280 x 720 target with r3d_draw,
// beside Mesa's llvmpipe drawing the same screen triangles with one thread
// (LP_NUM_THREADS=1; ours is single-threaded too). Several runs each, in
// wall and CPU time (the machine may be shared); the ratios are our median
// / the peer's median: below 1.0 is faster.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numbers>
#include <string>
#include <vector>

#include "../common/peer_run.h"
#include "core/value/value.h"
#include "core/vm/vm.h"
#include "r3d/r3d_builtins.h"

using namespace ovex::userland::velth;

namespace {

constexpr int W = 1280, H = 720, N = 100000, RUNS = 7;

// One triangle in pixel coordinates, with y growing downwards. All three corners share the depth
// z, and col packs red, green and blue from the high byte to the low.
struct Screen {
    double x[3], y[3];
    double z;
    int64_t col;
};

// The seed is fixed and each value comes from the next step of one generator, so every run draws
// the same scene. Adding or reordering a next() call changes all triangles after it.
std::vector<Screen> triangles() {
    uint64_t s = 99;
    auto next = [&] {
        // Unsigned arithmetic wraps modulo 2^64, which the generator relies on. The top 53 bits
        // scaled by 2^-53 fit a double exactly and give a value from 0 up to but not including 1.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(s >> 11) * 0x1p-53;
    };
    std::vector<Screen> out(N);
    for (auto& t : out) {
        const double cx = next() * W, cy = next() * H;
        for (int k = 0; k < 3; ++k) {
            // Corners lie within 6 pixels of the centre on each axis. A centre near the border can
            // put corners off screen, and the winding order is random.
            t.x[k] = cx + (next() - 0.5) * 12;
            t.y[k] = cy + (next() - 0.5) * 12;
        }
        t.z = 1 + next() * 50;
        t.col = static_cast<int64_t>(next() * 0xFFFFFF);
    }
    return out;
}

// Takes a copy, so the caller's list stays in run order for printing. With 7 runs it picks index
// 3, the middle one; the list must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    bench::print_load();
    const auto tris = triangles();
    // Distance to the image plane, in pixels, for a 70 degree horizontal view. Dividing by 360
    // instead of 180 gives the half angle in radians: 640 / tan(35 degrees) is about 914.
    const double focal = (W * 0.5) / std::tan(70.0 * std::numbers::pi / 360.0);
    std::vector<Value> rows;
    // Keys as a script's map literals make them: interned names.
    std::vector<const std::string*> keys;
    for (const char* k : {"x0", "y0", "z0", "x1", "y1", "z1", "x2", "y2", "z2"})
        keys.push_back(&intern_string(k).as_string());
    for (const Screen& t : tris) {
        auto m = new_map();
        for (int k = 0; k < 3; ++k) {
            // Undoes the projection, so that the renderer arrives back at the chosen pixels. A
            // corner at x 960 and depth 10 gets (960 - 640) / 914 * 10, about 3.5. The y term is
            // flipped because screen y grows downwards.
            m->set(*keys[3 * k], make_real((t.x[k] - W * 0.5) / focal * t.z));
            m->set(*keys[3 * k + 1], make_real((H * 0.5 - t.y[k]) / focal * t.z));
            m->set(*keys[3 * k + 2], make_real(t.z));
        }
        m->set(intern_string("col").as_string(), make_int(t.col));
        rows.push_back(make_map_value(m));
    }
    Vm vm;
    register_r3d_builtins(vm);
    std::string err;
    std::vector<Value> args{make_int(W), make_int(H)};
    Value target = bi_r3d_target(vm, args, err);
    std::vector<Value> draw{target, make_list(rows)};
    std::vector<Value> clear{target};
    std::vector<double> ours, ours_cpu;
    int64_t filled = 0;
    for (int r = 0; r < RUNS; ++r) {
        // Clearing stays outside the timed span, and without it later runs would draw onto the
        // previous frame.
        bi_r3d_clear(vm, clear, err);
        const auto t0 = std::chrono::steady_clock::now();
        const std::clock_t c0 = std::clock();
        Value n = bi_r3d_draw(vm, draw, err);
        ours_cpu.push_back(double(std::clock() - c0) * 1000.0 / CLOCKS_PER_SEC);
        ours.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
        filled = n.as_int();
    }
    if (!err.empty()) {
        std::printf("r3d_draw failed: %s\n", err.c_str());
        return 1;
    }

    // The peer gets the screen corners the renderer computes (1/z per corner).
    const std::string list = "/tmp/bench-r3d-flat-" + std::to_string(getpid()) + ".tris";
    FILE* f = std::fopen(list.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "%d %d\n", W, H);
    for (const Screen& t : tris) {
        // Seventeen significant digits carry a double through text unchanged, so both renderers
        // work from the same corners.
        for (int k = 0; k < 3; ++k)
            std::fprintf(f, "%.17g %.17g %.17g ", t.x[k], t.y[k], 1.0 / t.z);
        // The shift binds tighter than the mask, so 0x123456 is written as 18 52 86.
        std::fprintf(f, "%d %d %d\n", int(t.col >> 16 & 255), int(t.col >> 8 & 255),
                     int(t.col & 255));
    }
    // Closing flushes the buffered tail; the peer must not start reading before that.
    std::fclose(f);
    const std::string cmd = "LP_NUM_THREADS=1 /usr/bin/python3 " + bench::source_file("tests/r3d/llvmpipe_draw.py") + " /dev/null " +
                            std::to_string(RUNS + 1) + " < '" + list + "'";
    std::vector<double> peer, peer_cpu;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        double ms, cpu;
        bool first = true;
        // Reading stops at the first output that is not a pair of numbers. A peer that cannot
        // start thus leaves both lists empty.
        while (std::fscanf(p, "%lf %lf", &ms, &cpu) == 2) {
            if (!first) {  // the first run compiles the shaders
                peer.push_back(ms);
                peer_cpu.push_back(cpu);
            }
            first = false;
        }
        pclose(p);
    }
    // The list can go now because pclose has waited for the peer to finish.
    std::remove(list.c_str());
    std::printf("r3d_flat: %d triangles of about 6 x 6 pixels into %d x %d, %lld filled\n", N, W, H,
                static_cast<long long>(filled));
    std::printf("  r3d_draw ms per frame:        ");
    for (double v : ours) std::printf(" %.2f", v);
    std::printf("  (median %.2f)\n", median(ours));
    // A missing peer is not a failure: our own times are already printed and the exit code stays
    // 0. The early return also keeps median from getting an empty list.
    if (peer.empty()) {
        std::printf("  llvmpipe: could not run (python3 with libEGL and Mesa's llvmpipe)\n");
        return 0;
    }
    std::printf("  llvmpipe LP_NUM_THREADS=1 ms: ");
    for (double v : peer) std::printf(" %.2f", v);
    std::printf("  (median %.2f)\n", median(peer));
    std::printf("  CPU ms medians: r3d_draw %.2f, llvmpipe %.2f\n", median(ours_cpu),
                median(peer_cpu));
    std::printf("  ratio ours / llvmpipe: %.2f wall, %.2f CPU (goal: at most 1.5)\n",
                median(ours) / median(peer), median(ours_cpu) / median(peer_cpu));
    return 0;
}
