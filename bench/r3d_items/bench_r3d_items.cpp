// 1,000,000 points and 100,000 arcs into a 1920 x 1080 target with
// r3d_points and r3d_lines ("add" blending, anti-aliased), beside Mesa's
// llvmpipe drawing the same points as blended smooth GL_POINTS and the
// arcs as blended smooth line strips, both with their default threads.
// Several runs each; the ratio is our median / the peer's median: below
// 1.0 is faster.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../common/peer_run.h"
#include "core/parallel/chunk_pool.h"
#include "core/value/value.h"
#include "core/vm/vm.h"
#include "r3d/items/items.h"
#include "r3d/r3d_builtins.h"
#include "tensor/tensor.h"

using namespace ovex::userland::velth;

namespace {

// SEGMENTS shapes only the strips made for the peer; r3d_lines gets each arc as a single row.
constexpr int W = 1920, H = 1080, POINTS = 1000000, ARCS = 100000, SEGMENTS = 18, RUNS = 7;

// Works on a copy, so the printed lists keep their run order. The input must have at least one
// element.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Repeatable random numbers from 0 up to but not including 1. Points are drawn first and arcs
// after them from the same state, so changing POINTS changes the arcs too.
struct Rng {
    uint64_t s;
    double next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(s >> 11) * 0x1p-53;
    }
};

Value map_of(std::initializer_list<std::pair<const char*, Value>> kv) {
    auto m = new_map();
    for (const auto& [k, v] : kv) m->set(k, v);
    return make_map_value(m);
}

}  // namespace

int main() {
    bench::print_load();
    Rng r{2026};
    // Flat rows of 8 floats per point and 12 per arc, the same widths as the tensor shapes below.
    // The counts are widened before multiplying.
    std::vector<float> pts(static_cast<size_t>(POINTS) * 8), arcs(static_cast<size_t>(ARCS) * 12);
    for (int i = 0; i < POINTS; ++i) {
        float* p = &pts[static_cast<size_t>(i) * 8];
        // The distance ahead of the camera, from 8 to 80. Scaling y and z by it spreads the points
        // evenly over the view at every depth: 0.7 is close to tan(35 degrees), half of the 70
        // degree field.
        const double x = 8 + 72 * r.next();
        p[0] = static_cast<float>(x);
        p[1] = static_cast<float>((r.next() * 1.4 - 0.7) * x);
        p[2] = static_cast<float>((r.next() * 0.8 - 0.4) * x);
        for (int k = 3; k < 6; ++k) p[k] = static_cast<float>(r.next());
        p[6] = 0.6f;
        p[7] = static_cast<float>(0.0015 * x);  // about 2 pixels across
    }
    for (int i = 0; i < ARCS; ++i) {
        float* a = &arcs[static_cast<size_t>(i) * 12];
        // The z range leans downwards, from -0.4 to 0.2 of the distance, which leaves room above
        // for the arc's rise.
        const double x = 8 + 72 * r.next(), y = (r.next() * 1.4 - 0.7) * x, z = (r.next() * 0.6 - 0.4) * x;
        a[0] = static_cast<float>(x);
        a[1] = static_cast<float>(y);
        a[2] = static_cast<float>(z);
        // The far end stays within 2 units in x and a twentieth of the distance in y, at the same
        // z as the start.
        a[3] = static_cast<float>(x + (r.next() - 0.5) * 4);
        a[4] = static_cast<float>(y + (r.next() - 0.5) * 0.1 * x);
        a[5] = static_cast<float>(z);
        for (int k = 6; k < 9; ++k) a[k] = static_cast<float>(r.next());
        a[9] = 0.5f;
        a[10] = static_cast<float>(0.001 * x);  // about 1.4 pixels wide
        // How far the middle of the arc rises above the straight line between its ends.
        a[11] = static_cast<float>(0.02 * x);
    }
    Vm vm;
    register_r3d_builtins(vm);
    std::string err;
    std::vector<Value> args{make_int(W), make_int(H)};
    Value target = bi_r3d_target(vm, args, err);
    const Value cam = map_of({{"x", make_real(0)}, {"y", make_real(0)}, {"z", make_real(0)}, {"angle", make_real(0)}});
    // Each tensor gets its own copy, because pts and arcs are read again below to build the peer's
    // input.
    const Value ptv = tensor_value({POINTS, 8}, std::vector<float>(pts));
    const Value arcv = tensor_value({ARCS, 12}, std::vector<float>(arcs));
    // The field of view appears three times, in both calls here and in item_view below. All must
    // agree, or the peer would draw a different picture.
    std::vector<Value> pcall{target, ptv, cam, make_real(70)}, lcall{target, arcv, cam, make_real(70)};
    std::vector<Value> clear{target};
    std::vector<double> ours_p, ours_l;
    int64_t drawn_p = 0, drawn_l = 0, pixels_p = 0, pixels_l = 0;
    auto t = r3d_target_arg(target, err, "bench", false);
    for (int run = 0; run < RUNS; ++run) {
        // One clear serves both draws, so the arcs are blended over the points just drawn.
        bi_r3d_clear(vm, clear, err);
        const auto t0 = std::chrono::steady_clock::now();
        drawn_p = bi_r3d_points(vm, pcall, err).as_int();
        const auto t1 = std::chrono::steady_clock::now();
        // Copied out before the arcs are drawn, because both calls report their pixels through the
        // same field.
        pixels_p = t->pixels;
        drawn_l = bi_r3d_lines(vm, lcall, err).as_int();
        const auto t2 = std::chrono::steady_clock::now();
        pixels_l = t->pixels;
        ours_p.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        ours_l.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    if (!err.empty()) {
        std::printf("drawing failed: %s\n", err.c_str());
        return 1;
    }

    // The peer gets the screen positions of the same projection.
    R3dCam rc;
    // Parses the same camera value that the draw calls were given, so the positions computed here
    // match theirs.
    read_camera(cam, rc, err, "bench");
    const ItemView V = item_view(*t, rc, 70, false);
    const std::string base = "/tmp/bench-r3d-items-" + std::to_string(getpid());
    std::vector<float> pout;
    pout.reserve(static_cast<size_t>(POINTS) * 6);
    for (int i = 0; i < POINTS; ++i) {
        const float* p = &pts[static_cast<size_t>(i) * 8];
        double rt, up, d;
        // Fills in the offset to the right, the offset upwards and the depth; the screen functions
        // need the depth to scale each offset.
        V.to_camera(p[0], p[1], p[2], rt, up, d);
        // Six floats per point: the screen position and then fields 3 to 6 unchanged. The size is
        // left out, since it grows with distance and so comes to the same pixels for every point;
        // the command line passes it once.
        pout.insert(pout.end(), {static_cast<float>(V.screen_x(rt, d)), static_cast<float>(V.screen_y(up, d)), p[3],
                                 p[4], p[5], p[6]});
    }
    // A strip of 18 pieces has 19 vertices, since both ends count.
    std::vector<uint32_t> counts(ARCS, SEGMENTS + 1);
    std::vector<float> lout;
    lout.reserve(static_cast<size_t>(ARCS) * (SEGMENTS + 1) * 6);
    for (int i = 0; i < ARCS; ++i) {
        const float* a = &arcs[static_cast<size_t>(i) * 12];
        for (int k = 0; k <= SEGMENTS; ++k) {
            const double s = static_cast<double>(k) / SEGMENTS;
            double rt, up, d;
            // Walks the straight line from start to end and adds a parabola in z. The term 4 * s *
            // (1 - s) is 0 at both ends, 0.75 at a quarter of the way and 1 in the middle, so a
            // rise of 0.2 is reached exactly at k = 9.
            V.to_camera(a[0] + (a[3] - a[0]) * s, a[1] + (a[4] - a[1]) * s,
                        a[2] + (a[5] - a[2]) * s + 4 * a[11] * s * (1 - s), rt, up, d);
            lout.insert(lout.end(), {static_cast<float>(V.screen_x(rt, d)), static_cast<float>(V.screen_y(up, d)),
                                     a[6], a[7], a[8], a[9]});
        }
    }
    const std::string pfile = base + ".points", lfile = base + ".strips";
    if (FILE* f = std::fopen(pfile.c_str(), "wb")) {
        // Raw floats in the machine's byte order without a header: 1,000,000 points of 24 bytes
        // make 24,000,000 bytes.
        std::fwrite(pout.data(), 4, pout.size(), f);
        std::fclose(f);
    }
    if (FILE* f = std::fopen(lfile.c_str(), "wb")) {
        // The strips file starts with the number of strips, then the vertex count of each, then
        // all vertices in one block. The reader needs the counts to tell where one strip ends and
        // the next begins.
        const uint32_t n = ARCS;
        std::fwrite(&n, 4, 1, f);
        std::fwrite(counts.data(), 4, counts.size(), f);
        std::fwrite(lout.data(), 4, lout.size(), f);
        std::fclose(f);
    }
    // The arguments 2 and 1.4 are the pixel sizes that the point and arc widths above come to. A
    // change to either width has to be repeated here.
    const std::string cmd = "/usr/bin/python3 " + bench::source_file("bench/r3d_items/items_peer.py") + " " +
                            std::to_string(W) + "," + std::to_string(H) + ",2,1.4," + std::to_string(RUNS) + " '" +
                            pfile + "' '" + lfile + "' " + bench::source_file("tests/r3d");
    std::vector<double> peer_p, peer_l;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        double a, b;
        // Each line holds one time for the points and one for the strips, so both lists grow
        // together and the emptiness test on peer_p covers peer_l as well.
        while (std::fscanf(p, "%lf %lf", &a, &b) == 2) {
            peer_p.push_back(a);
            peer_l.push_back(b);
        }
        pclose(p);
    }
    // The peer has exited once pclose returns, so its input files are no longer needed.
    std::remove(pfile.c_str());
    std::remove(lfile.c_str());
    std::printf("r3d_items: %d points and %d arcs of %d pieces into %d x %d, %llu chunk workers\n", POINTS, ARCS,
                SEGMENTS, W, H, static_cast<unsigned long long>(chunk_worker_count()));
    std::printf("  drawn: %lld points (%lld pixels), %lld arcs (%lld pixels)\n", static_cast<long long>(drawn_p),
                static_cast<long long>(pixels_p), static_cast<long long>(drawn_l), static_cast<long long>(pixels_l));
    std::printf("  r3d_points ms:");
    for (double v : ours_p) std::printf(" %.1f", v);
    std::printf("  (median %.1f)\n  r3d_lines ms: ", median(ours_p));
    for (double v : ours_l) std::printf(" %.1f", v);
    std::printf("  (median %.1f)\n", median(ours_l));
    if (peer_p.empty()) {
        std::printf("  llvmpipe: could not run (python3 with numpy, libEGL and Mesa's llvmpipe)\n");
        return 0;
    }
    std::printf("  llvmpipe GL_POINTS ms:");
    for (double v : peer_p) std::printf(" %.1f", v);
    std::printf("  (median %.1f)\n  llvmpipe line strips ms:", median(peer_p));
    for (double v : peer_l) std::printf(" %.1f", v);
    std::printf("  (median %.1f)\n", median(peer_l));
    // The combined ratio divides sums of medians, so the slower part weighs more. With points 10
    // against 10 ms and arcs 30 against 20 ms, the three figures are 1.00, 1.50 and 1.33.
    std::printf("  ratio ours / llvmpipe: points %.2f, arcs %.2f, both %.2f (goal: at most 1.5)\n",
                median(ours_p) / median(peer_p), median(ours_l) / median(peer_l),
                (median(ours_p) + median(ours_l)) / (median(peer_p) + median(peer_l)));
    return 0;
}
