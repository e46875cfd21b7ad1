// A 1920 x 1080 plot of 20,000 dots and 5,000 lines: the layout pass and a
// full render of one frame. The same scatter and segments can be written
// out for the peer (run.sh draws them with python3-matplotlib's Agg canvas).
// Usage: bench_face_plot              our times
//        bench_face_plot --data FILE  write the shapes
//        bench_face_plot --peer MS    our frame beside the peer's draw
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ui/face/face.h"
#include "ui/face/kinds_plot.h"
#include "ui/face/layout.h"
#include "ui/face/rasterize.h"

namespace face = ovex::userland::face;

namespace {

// The pane keeps 16 pixels round its content, so this pane holds a plot
// of exactly 1920 x 1080 when the data is 16:9.
constexpr int kPlotW = 1920, kPlotH = 1080, kPaneW = kPlotW + 32, kPaneH = kPlotH + 32;
constexpr int kDots = 20000, kLines = 5000;
constexpr double kDataW = 1000, kDataH = 562.5;

struct Data {
    std::vector<double> dots;   // x, y
    std::vector<double> lines;  // x1, y1, x2, y2
};

// Dots scattered over the whole range; lines from a random point in a
// random direction, 2 to 60 data units (4 to 115 pixels) long, as edges
// between neighbouring points of a map or a graph are.
Data make_data() {
    std::mt19937 rng(2025);
    std::uniform_real_distribution<double> ux(0, kDataW), uy(0, kDataH), angle(0, 6.283185307179586), len(2, 60);
    Data d;
    for (int i = 0; i < kDots; ++i) {
        d.dots.push_back(ux(rng));
        d.dots.push_back(uy(rng));
    }
    for (int i = 0; i < kLines; ++i) {
        const double x = ux(rng), y = uy(rng), a = angle(rng), l = len(rng);
        d.lines.push_back(x);
        d.lines.push_back(y);
        d.lines.push_back(std::clamp(x + l * std::cos(a), 0.0, kDataW));
        d.lines.push_back(std::clamp(y + l * std::sin(a), 0.0, kDataH));
    }
    return d;
}

std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.9g", v);
    return b;
}

// The packed text that ui.plot writes: 17 fields a record.
std::string shapes_text(const Data& d) {
    std::string out;
    auto record = [&](const std::string& kind, const std::string& key, double x, double y, double x2, double y2,
                      const char* r, const char* fill, const char* stroke) {
        if (!out.empty()) out += '\x1E';
        const std::string f[17] = {kind, key, num(x), num(y), num(x2), num(y2), r, fill, stroke, "1",
                                   "", "", "", "", "", "", ""};
        for (int i = 0; i < 17; ++i) {
            if (i) out += '\x1F';
            out += f[i];
        }
    };
    // Two corner dots pin the bounds to the whole range.
    record("d", "", 0, 0, 0, 0, "1", "", "");
    record("d", "", kDataW, kDataH, kDataW, kDataH, "1", "", "");
    for (std::size_t i = 0; i < d.lines.size(); i += 4)
        record("l", "", d.lines[i], d.lines[i + 1], d.lines[i + 2], d.lines[i + 3], "", "", "#ff7f0e");
    std::string key;
    for (std::size_t i = 0; i < d.dots.size(); i += 2) {
        key.assign(1, 'p');
        key.append(std::to_string(i / 2));
        record("d", key, d.dots[i], d.dots[i + 1], d.dots[i], d.dots[i + 1], "4", "#1f77b4", "");
    }
    return out;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

template <class F>
double best_of(int n, F f) {
    double best = 1e30;
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, ms_since(t0));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const Data data = make_data();
    if (argc == 3 && std::strcmp(argv[1], "--data") == 0) {
        FILE* f = std::fopen(argv[2], "w");
        if (!f) return 1;
        std::fprintf(f, "%d %d %g %g\n", kPlotW, kPlotH, kDataW, kDataH);
        for (std::size_t i = 0; i < data.dots.size(); i += 2) std::fprintf(f, "d %.9g %.9g\n", data.dots[i], data.dots[i + 1]);
        for (std::size_t i = 0; i < data.lines.size(); i += 4)
            std::fprintf(f, "l %.9g %.9g %.9g %.9g\n", data.lines[i], data.lines[i + 1], data.lines[i + 2],
                         data.lines[i + 3]);
        std::fclose(f);
        return 0;
    }
    face::register_plot_kinds();
    auto plot = std::make_shared<face::Widget>();
    plot->kind = "plot";
    plot->opts = {{"id", "map"}, {"shapes", shapes_text(data)}};
    face::FaceSpec spec;
    spec.roots = {plot};
    face::Runtime rt;
    rt.load(std::move(spec));

    const auto t0 = std::chrono::steady_clock::now();
    rt.layout(16, kPaneW, kPaneH);
    const double first_ms = ms_since(t0);
    const double layout_ms = best_of(20, [&] { rt.layout(16, kPaneW, kPaneH); });
    std::vector<std::uint32_t> px;
    const double render_ms = best_of(20, [&] {
        rt.impl->layout_valid = 0;
        rt.render(px, kPaneW, kPaneH, 1.0);
    });
    const double frame_ms = best_of(20, [&] {
        rt.layout(16, kPaneW, kPaneH);
        rt.impl->layout_valid = 0;
        rt.render(px, kPaneW, kPaneH, 1.0);
    });
    // Where the render goes: the same frame with only the lines' items,
    // and with only the dots'.
    auto render_only = [&](std::uint8_t kind) {
        std::vector<face::DrawItem> some;
        for (const auto& d : rt.impl->draw_list) {
            if (d.kind == kind) some.push_back(d);
        }
        face::RasterScene scene;
        scene.items = &some;
        scene.layout_w = kPaneW;
        scene.layout_h = kPaneH;
        std::vector<std::uint32_t> buf(static_cast<std::size_t>(kPaneW) * kPaneH);
        return best_of(10, [&] { face::rasterize(scene, buf, kPaneW, kPaneH, 0, 0, 1.0); });
    };
    const double lines_ms = render_only(5), discs_ms = render_only(2);
    const auto size = rt.impl->visible_parts["map"];
    std::printf("plot %dx%d: %d dots, %d lines, %zu draw items, %zu dots kept for taps (world %.0f x %.0f)\n", kPlotW,
                kPlotH, kDots, kLines, rt.impl->draw_list.size(), rt.impl->plot_dots["map"].size(), size[2], size[3]);
    std::printf("first layout (parse)  %.3f ms\n", first_ms);
    std::printf("layout pass           %.3f ms\n", layout_ms);
    std::printf("full render           %.3f ms\n", render_ms);
    std::printf("frame: layout+render  %.3f ms\n", frame_ms);
    std::printf("  of the render: lines alone %.3f ms, dots alone %.3f ms\n", lines_ms, discs_ms);
    if (argc == 3 && std::strcmp(argv[1], "--peer") == 0) {
        const double peer = std::atof(argv[2]);
        std::printf("python3-matplotlib    %.3f ms for canvas.draw() of the same scatter and lines (Agg)\n", peer);
        std::printf("ratio frame / matplotlib = %.3f (goal at most 0.25)\n", frame_ms / peer);
    }
    return 0;
}
