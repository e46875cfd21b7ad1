// Draws one fixed 1920 x 1080 scene through the native canvas calls:
// 2,000 anti-aliased polygons and circles, 1,000 joined strokes, 300
// rounded-rectangle borders and gradient panels. The same scene can be
// written as SVG for the peer (run.sh times rsvg-convert on it).
// Usage: bench_canvas                 our time per scene
//        bench_canvas --svg FILE      write the scene as SVG
//        bench_canvas --peer MS       our time beside the peer's and the ratio
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ui/canvas/canvas.h"
#include "ui/canvas/round_rect_band.h"

using namespace ovex::userland::velth;

namespace {

constexpr int kW = 1920, kH = 1080;

// A xorshift generator with a fixed seed, so every process builds the same scene and the SVG
// matches what is timed. The state must not be zero: shifts and xors would keep it there.
struct Rng {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    double next() {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        // The top 53 bits over 2 to the 53rd give a double from 0 up to but not including 1, so a
        // cast of in(0, 6) yields 0 to 5.
        return static_cast<double>(s >> 11) / 9007199254740992.0;
    }
    double in(double a, double b) { return a + (b - a) * next(); }
};

struct Poly {
    std::vector<PathPoint> pts;
    uint32_t color;
};
struct Circle {
    double cx, cy, r;
    uint32_t color;
};
struct Stroke {
    std::vector<PathPoint> pts;
    uint32_t color;
    double width;
};
struct Border {
    double x, y, w, h, r, width;
    uint32_t color;
};
struct Panel {
    double x, y, w, h;
    bool radial;
    uint32_t from, to;
};

struct Scene {
    std::vector<Poly> polys;
    std::vector<Circle> circles;
    std::vector<Stroke> strokes;
    std::vector<Border> borders;
    std::vector<Panel> panels;
};

// Packs alpha in the top byte above 24 bits of RGB. A translucent colour takes two numbers from
// the generator and an opaque one takes one, so changing the flag at one call shifts every shape
// made after it.
uint32_t color(Rng& r, bool translucent) {
    uint32_t a = translucent ? static_cast<uint32_t>(r.in(80, 230)) : 255u;
    return a << 24 | static_cast<uint32_t>(r.next() * 0xFFFFFF);
}

// All shapes draw from one generator in sequence, so adding, dropping or reordering a draw changes
// everything after it, and times from before and after no longer compare. The braced lists are
// evaluated left to right, which keeps the order of draws fixed across compilers.
Scene make_scene() {
    Rng r;
    Scene s;
    // Panels stay inside the canvas: x is below 1620 and the width below 300, so the right edge is
    // below 1920. Odd ones are radial.
    for (int i = 0; i < 40; ++i)
        s.panels.push_back({r.in(0, kW - 300), r.in(0, kH - 200), r.in(100, 300), r.in(60, 200),
                            i % 2 == 1, color(r, false), color(r, false)});
    for (int i = 0; i < 1000; ++i) {
        Poly p;
        double cx = r.in(0, kW), cy = r.in(0, kH), rad = r.in(4, 60);
        int n = 3 + static_cast<int>(r.in(0, 6));
        for (int k = 0; k < n; ++k) {
            // The jitter stays below one step, so the corners keep their order around the centre.
            // With n = 4 a step is 90 degrees: corner 1 falls between 90 and 162, corner 2 at 180
            // or later.
            double a = (k + r.in(0, 0.8)) * 6.283185307179586 / n, d = rad * r.in(0.4, 1);
            p.pts.push_back({cx + d * std::cos(a), cy + d * std::sin(a)});
        }
        p.color = color(r, true);
        s.polys.push_back(std::move(p));
    }
    for (int i = 0; i < 1000; ++i)
        s.circles.push_back({r.in(0, kW), r.in(0, kH), r.in(1, 40), color(r, true)});
    for (int i = 0; i < 1000; ++i) {
        Stroke st;
        PathPoint p{r.in(0, kW), r.in(0, kH)};
        int n = 3 + static_cast<int>(r.in(0, 4));
        for (int k = 0; k < n; ++k) {
            // The point is stored before it moves, so the first one lies on the canvas while later
            // ones may wander off it. The last move is never stored, but it still uses up two
            // numbers.
            st.pts.push_back(p);
            p = {p.x + r.in(-80, 80), p.y + r.in(-80, 80)};
        }
        st.color = color(r, true);
        st.width = r.in(1, 8);
        s.strokes.push_back(std::move(st));
    }
    for (int i = 0; i < 300; ++i)
        s.borders.push_back({std::floor(r.in(0, kW - 200)), std::floor(r.in(0, kH - 100)),
                             std::floor(r.in(40, 200)), std::floor(r.in(24, 100)),
                             std::floor(r.in(0, 16)), i % 3 == 0 ? 2.0 : 1.0, color(r, false)});
    return s;
}

// Paints back to front: backdrop, panels, polygons, circles, strokes, borders. Many shapes are
// translucent, so the order affects the picture, and write_svg has to list them in the same order.
// The opaque backdrop covers the previous pass, so repeated calls on one canvas start alike.
void draw(VelthCanvas& c, const Scene& s) {
    c.fill_gradient = nullptr;
    c.fill_rect(0, 0, kW, kH, 0xFFFFFFFFu);
    for (const Panel& p : s.panels) {
        auto g = make_gradient();
        g->kind = p.radial ? 1 : 0;
        g->x0 = p.x, g->y0 = p.y, g->x1 = p.x + p.w, g->y1 = p.y + p.h;
        // Linear and radial fields are both filled in and kind tells which apply. The radius is
        // half the longer side: a 200 by 100 panel gets 100. write_svg repeats this geometry, so
        // change both together.
        g->cx = p.x + p.w / 2, g->cy = p.y + p.h / 2, g->r = std::max(p.w, p.h) / 2;
        g->stops = {{0, p.from}, {1, p.to}};
        c.fill_gradient = std::move(g);
        c.fill_rect(p.x, p.y, p.w, p.h, 0xFFFFFFFFu);
    }
    // The gradient is canvas state that outlives the loop, so it is cleared before the shapes that
    // bring their own colours.
    c.fill_gradient = nullptr;
    for (const Poly& p : s.polys) c.fill_polygon(p.pts, p.color);
    for (const Circle& k : s.circles) c.fill_circle(k.cx, k.cy, k.r, k.color);
    // Cap and join 1 stand beside the round linecap and linejoin in write_svg; the peer must draw
    // the same ends and corners for a fair ratio.
    c.line_cap = 1;
    c.line_join = 1;
    for (const Stroke& st : s.strokes)
        c.stroke_polyline(st.pts.data(), st.pts.size(), false, st.color, st.width);
    for (const Border& b : s.borders)
        fill_round_rect_smooth(c, b.x, b.y, b.w, b.h, b.r, b.color, b.width);
}

// Drops the alpha byte, as the SVG carries it apart through opacity(): 0x80FF0000 becomes #ff0000
// with an opacity of 128 / 255, about 0.502.
std::string hex(uint32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06x", c & 0xFFFFFF);
    return buf;
}

double opacity(uint32_t c) {
    return (c >> 24) / 255.0;
}

void write_svg(const Scene& s, const char* path) {
    FILE* f = std::fopen(path, "w");
    if (!f) {
        std::perror(path);
        std::exit(1);
    }
    std::fprintf(f,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\">\n<defs>\n",
                 kW, kH);
    // Gradients are defined first under ids g0, g1 and so on by panel index; the second loop over
    // the panels refers to them by the same index. The stops carry no opacity because make_scene
    // gives panels opaque colours.
    for (size_t i = 0; i < s.panels.size(); ++i) {
        const Panel& p = s.panels[i];
        if (p.radial)
            std::fprintf(f,
                         "<radialGradient id=\"g%zu\" gradientUnits=\"userSpaceOnUse\" cx=\"%.3f\" "
                         "cy=\"%.3f\" r=\"%.3f\">",
                         i, p.x + p.w / 2, p.y + p.h / 2, std::max(p.w, p.h) / 2);
        else
            std::fprintf(f,
                         "<linearGradient id=\"g%zu\" gradientUnits=\"userSpaceOnUse\" x1=\"%.3f\" "
                         "y1=\"%.3f\" x2=\"%.3f\" y2=\"%.3f\">",
                         i, p.x, p.y, p.x + p.w, p.y + p.h);
        std::fprintf(f,
                     "<stop offset=\"0\" stop-color=\"%s\"/><stop offset=\"1\" stop-color=\"%s\"/>",
                     hex(p.from).c_str(), hex(p.to).c_str());
        std::fprintf(f, p.radial ? "</radialGradient>\n" : "</linearGradient>\n");
    }
    std::fprintf(f, "</defs>\n<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", kW, kH);
    for (size_t i = 0; i < s.panels.size(); ++i) {
        const Panel& p = s.panels[i];
        std::fprintf(
            f, "<rect x=\"%.3f\" y=\"%.3f\" width=\"%.3f\" height=\"%.3f\" fill=\"url(#g%zu)\"/>\n",
            p.x, p.y, p.w, p.h, i);
    }
    for (const Poly& p : s.polys) {
        std::fprintf(f, "<polygon fill=\"%s\" fill-opacity=\"%.4f\" points=\"",
                     hex(p.color).c_str(), opacity(p.color));
        for (const PathPoint& q : p.pts) std::fprintf(f, "%.3f,%.3f ", q.x, q.y);
        std::fprintf(f, "\"/>\n");
    }
    for (const Circle& k : s.circles)
        std::fprintf(
            f, "<circle cx=\"%.3f\" cy=\"%.3f\" r=\"%.3f\" fill=\"%s\" fill-opacity=\"%.4f\"/>\n",
            k.cx, k.cy, k.r, hex(k.color).c_str(), opacity(k.color));
    for (const Stroke& st : s.strokes) {
        std::fprintf(
            f,
            "<polyline fill=\"none\" stroke=\"%s\" stroke-opacity=\"%.4f\" stroke-width=\"%.3f\" "
            "stroke-linejoin=\"round\" stroke-linecap=\"round\" points=\"",
            hex(st.color).c_str(), opacity(st.color), st.width);
        for (const PathPoint& q : st.pts) std::fprintf(f, "%.3f,%.3f ", q.x, q.y);
        std::fprintf(f, "\"/>\n");
    }
    // Borders are written without a stroke opacity, which holds only while make_scene keeps their
    // colours opaque.
    for (const Border& b : s.borders)
        std::fprintf(f,
                     "<rect x=\"%.3f\" y=\"%.3f\" width=\"%.3f\" height=\"%.3f\" rx=\"%.3f\" "
                     "fill=\"none\" stroke=\"%s\" "
                     "stroke-width=\"%.3f\"/>\n",
                     b.x, b.y, b.w, b.h, b.r, hex(b.color).c_str(), b.width);
    std::fprintf(f, "</svg>\n");
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    // Built before the options are read, so the SVG and the timed drawing come from the same
    // shapes.
    Scene scene = make_scene();
    if (argc >= 3 && std::strcmp(argv[1], "--svg") == 0) {
        write_svg(scene, argv[2]);
        return 0;
    }
    auto c = make_canvas();
    c->width = kW, c->height = kH;
    c->pixels.assign(static_cast<size_t>(kW) * kH, 0);
    draw(*c, scene);  // warm the per-thread buffers
    // The best of five passes counts, after the untimed one above.
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        draw(*c, scene);
        best = std::min(
            best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                      .count());
    }
    // The counts in this text are typed by hand and must follow the loops in make_scene.
    std::printf(
        "scene 1920x1080 (2000 polygons and circles, 1000 strokes, 300 borders, 40 gradients): "
        "%.1f ms\n",
        best);
    if (argc >= 3 && std::strcmp(argv[1], "--peer") == 0) {
        // Text that is not a number reads as 0, and the ratio then prints as 0.00 instead of
        // dividing by zero. Otherwise 20 ms of ours against a peer's 40 gives 0.50x, so below 1
        // means we are faster.
        double peer = std::atof(argv[2]);
        std::printf("peer: %.1f ms   ratio (ours / peer): %.2fx\n", peer,
                    peer > 0 ? best / peer : 0.0);
    }
    return 0;
}
