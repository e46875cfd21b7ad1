// A 1920 x 1080 face pane of 1,000 widgets: the layout pass, a full render
// and the frame after one label change. The draw list can be written out
// for the peer (run.sh paints it with python3-cairo into an image surface).
// Usage: bench_face_frame              our times
//        bench_face_frame --list FILE  write the draw list
//        bench_face_frame --peer MS    our full render beside the peer's
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ui/face/face.h"
#include "ui/face/layout.h"
#include "ui/face/rasterize.h"

namespace face = ovex::userland::face;

namespace {

constexpr int kW = 1920, kH = 1080;

std::shared_ptr<face::Widget> make(const std::string& kind, std::vector<std::pair<std::string, std::string>> opts = {},
                                   std::vector<std::string> words = {}) {
    auto w = std::make_shared<face::Widget>();
    w->kind = kind;
    w->opts = std::move(opts);
    w->words = std::move(words);
    return w;
}

// 125 cells, each a toolbar holding a row of a spacer and a labelled
// divider, two dividers more and a spacer: 1,001 widgets in all.
face::FaceSpec scene(int changed) {
    auto grid = make("grid", {{"gap", "8"}}, {"5"});
    for (int i = 0; i < 125; ++i) {
        auto cell = make("column", {{"gap", "4"}});
        auto bar = make("toolbar", {{"height", "30"}});
        auto row = make("row");
        row->children = {make("spacer", {{"size", "4"}, {"width", "20"}})};
        bar->children = {row};
        auto d1 = make("divider");
        d1->label = i == changed ? "changed" : "cell " + std::to_string(i);
        auto d2 = make("divider");
        auto sp = make("spacer", {{"size", "2"}});
        auto d3 = make("divider");
        d3->label = "row " + std::to_string(i);
        cell->children = {bar, d1, d2, d3, sp};
        grid->children.push_back(cell);
    }
    face::FaceSpec spec;
    spec.roots = {grid};
    return spec;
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
    face::Runtime rt;
    rt.load(scene(-1));
    const double layout_ms = best_of(20, [&] { rt.layout(16, kW, kH); });
    if (argc == 3 && std::strcmp(argv[1], "--list") == 0) {
        FILE* f = std::fopen(argv[2], "w");
        if (!f) return 1;
        for (const auto& d : rt.impl->draw_list) {
            std::fprintf(f, "%d %d %d %d %d %d %u %s\n", d.kind, d.x, d.y, d.w, d.h, d.radius, d.colour,
                         d.kind == 4 ? d.text.c_str() : "-");
        }
        std::fclose(f);
        return 0;
    }
    std::vector<std::uint32_t> px;
    const double full_ms = best_of(20, [&] {
        rt.impl->layout_valid = 0;
        rt.render(px, kW, kH, 1.0);
    });
    int flip = 0;
    const double change_ms = best_of(20, [&] {
        rt.load(scene(flip++ % 2 ? 7 : -1));
        rt.layout(16, kW, kH);
        rt.render(px, kW, kH, 1.0);
    });
    const double change_layout_ms = best_of(20, [&] {
        rt.load(scene(flip++ % 2 ? 7 : -1));
        rt.layout(16, kW, kH);
    });
    const double change_render_ms = std::max(0.0, change_ms - change_layout_ms);
    std::size_t widgets = 0;
    std::vector<const face::Widget*> todo;
    for (const auto& r : rt.spec.roots) todo.push_back(r.get());
    while (!todo.empty()) {
        const face::Widget* w = todo.back();
        todo.pop_back();
        ++widgets;
        for (const auto& c : w->children) todo.push_back(c.get());
    }
    std::printf("widgets %zu, draw items %zu\n", widgets, rt.impl->draw_list.size());
    std::printf("layout pass      %.3f ms (goal at most 2 ms)\n", layout_ms);
    std::printf("full render      %.3f ms\n", full_ms);
    std::printf("one-change frame %.3f ms render (%.2f of a full one; goal at most 0.1)\n", change_render_ms,
                change_render_ms / full_ms);
    if (argc == 3 && std::strcmp(argv[1], "--peer") == 0) {
        const double peer = std::atof(argv[2]);
        std::printf("python3-cairo    %.3f ms painting the same list\n", peer);
        std::printf("ratio full render / cairo = %.2f (goal at most 1.0)\n", full_ms / peer);
    }
    return 0;
}
