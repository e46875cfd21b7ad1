// The polygon filler on a 1920 x 1080 buffer: a 220-point circle of radius
// 400, a 10-point star and 1,000 small triangles. The shapes can be written
// out for the peer (run.sh fills them with python3-cairo, antialiased, into
// an ARGB32 surface).
// Usage: bench_face_fill                       our times
//        bench_face_fill --list FILE           write the shapes, one a line
//        bench_face_fill --peer C S T          ours beside the peer's times (ms)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ui/face/paint_routines.h"

namespace face = ovex::userland::face;

namespace {

constexpr int kW = 1920, kH = 1080;

// Corners are stored flat as x, y, x, y, and the colour has its alpha in the top byte.
struct Shape {
    std::vector<float> points;
    std::uint32_t colour;
};

// The same shapes every run: a small linear congruential sequence.
std::uint32_t next(std::uint32_t& s) {
    // The arithmetic wraps modulo 2^32. The low bits of such a sequence repeat soonest, so the
    // lowest 8 are dropped, leaving a value of 24 bits.
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

std::vector<Shape> circle() {
    Shape c;
    face::ellipse_points(960, 540, 400, 400, c.points);
    c.colour = 0xff3388ccu;
    return {c};
}

std::vector<Shape> star() {
    Shape s;
    // Twenty corners alternate between radius 420 and 170, which makes ten tips. Corner 0 lies at
    // angle -90 degrees, at (960, 120).
    for (int i = 0; i < 20; ++i) {
        const double r = i % 2 ? 170.0 : 420.0, a = i * M_PI / 10 - M_PI / 2;
        s.points.push_back(static_cast<float>(960 + r * std::cos(a)));
        s.points.push_back(static_cast<float>(540 + r * std::sin(a)));
    }
    s.colour = 0xffcc8833u;
    return {s};
}

std::vector<Shape> triangles() {
    std::vector<Shape> out;
    std::uint32_t seed = 42;
    for (int i = 0; i < 1000; ++i) {
        // The largest start is about (1885.8, 1039.3) and the far corners add 18.3 and 21.9, so
        // every triangle stays inside the buffer. The draws from next run in the order x, y,
        // colour; reordering them changes all the shapes.
        const float x = static_cast<float>(next(seed) % 1880) + 20.5f / 3, y = static_cast<float>(next(seed) % 1040) + 0.25f;
        Shape t;
        t.points = {x, y, x + 18.3f, y + 4.7f, x + 6.1f, y + 21.9f};
        t.colour = 0xff000000u | (next(seed) & 0xffffffu);
        out.push_back(std::move(t));
    }
    return out;
}

// Gives the fastest of 60 passes over the whole group. px must already hold kW * kH pixels.
double fill_ms(const std::vector<Shape>& shapes, std::vector<std::uint32_t>& px) {
    face::PaintTarget t;
    t.clip_w = t.width = kW;
    t.clip_h = t.height = kH;
    t.pixels = &px;
    double best = 1e30;
    for (int rep = 0; rep < 60; ++rep) {
        // Repainting the background before the clock starts gives each pass the same pixels to
        // draw on and keeps the clearing out of the time.
        std::fill(px.begin(), px.end(), 0xff101418u);
        const auto t0 = std::chrono::steady_clock::now();
        for (const Shape& s : shapes) face::fill_polygon(t, s.points, s.colour);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // The index into groups also selects the name, the group number in the list file and the
    // peer's time on the command line, so all four keep this order.
    const std::vector<Shape> groups[3] = {circle(), star(), triangles()};
    const char* names[3] = {"circle (220 points, r 400)", "star (10 points)", "1000 triangles"};
    if (argc == 3 && std::strcmp(argv[1], "--list") == 0) {
        FILE* f = std::fopen(argv[2], "w");
        if (!f) return 1;
        for (int g = 0; g < 3; ++g) {
            for (const Shape& s : groups[g]) {
                std::fprintf(f, "%d %u", g, s.colour);
                // Nine significant digits are enough to restore a float exactly, so the peer can
                // fill the very same corners.
                for (float p : s.points) std::fprintf(f, " %.9g", static_cast<double>(p));
                std::fputc('\n', f);
            }
        }
        std::fclose(f);
        return 0;
    }
    std::vector<std::uint32_t> px(static_cast<std::size_t>(kW) * kH);
    double ours[3], total = 0;
    for (int g = 0; g < 3; ++g) {
        ours[g] = fill_ms(groups[g], px);
        total += ours[g];
    }
    const bool peer = argc == 5 && std::strcmp(argv[1], "--peer") == 0;
    double theirs[3] = {0, 0, 0}, peer_total = 0;
    // Without --peer the loop does not run; the zeros in theirs are then never used as divisors,
    // because the ratios are printed only with peer set.
    for (int g = 0; g < 3 && peer; ++g) {
        theirs[g] = std::atof(argv[2 + g]);
        peer_total += theirs[g];
    }
    for (int g = 0; g < 3; ++g) {
        std::printf("%-28s %8.3f ms", names[g], ours[g]);
        if (peer) std::printf("   python3-cairo %8.3f ms   ratio %.2f", theirs[g], ours[g] / theirs[g]);
        std::printf("\n");
    }
    std::printf("%-28s %8.3f ms", "all", total);
    // A ratio of sums, so slow groups weigh more: 1, 1, 2 ms against 2, 1, 1 ms gives 1.00,
    // although the mean of the three ratios is 1.17.
    if (peer) std::printf("   python3-cairo %8.3f ms   ratio %.2f (goal at most 1.0)", peer_total, total / peer_total);
    std::printf("\n");
    return 0;
}
