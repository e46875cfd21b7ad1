// The code editor's tokenizer over a 50,000-line C source, and one
// keystroke in a 100,000-line editor (key, layout pass, render).
// Usage: bench_highlight --write FILE   write the C source the peer lexes
//        bench_highlight [--peer LPS]   our figures, beside the peer's
//                                       lines per second when given
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ui/face/code_tokens.h"
#include "ui/face/face.h"

namespace face = ovex::userland::face;

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// A C source of the usual mix: directives, comments, declarations with
// numbers, calls with strings, control flow and blank lines.
std::vector<std::string> c_source(std::size_t count) {
    std::mt19937 rng(7);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    static const char* const kNames[] = {"count", "buffer", "state", "offset", "length", "table", "node", "value"};
    static const char* const kTypes[] = {"int", "uint32_t", "size_t", "char *", "double", "struct item *"};
    std::vector<std::string> out;
    char line[256];
    while (out.size() < count) {
        const char* a = kNames[pick(8)];
        const char* b = kNames[pick(8)];
        const char* t = kTypes[pick(6)];
        switch (pick(12)) {
            case 0: std::snprintf(line, sizeof line, "#include <%s.h>", a); break;
            case 1: std::snprintf(line, sizeof line, "#define %s_MAX %d", a, pick(5000)); break;
            case 2: std::snprintf(line, sizeof line, "// %s keeps the %s of each %s", a, b, a); break;
            case 3:
                std::snprintf(line, sizeof line, "static const %s %s_%d[] = {0x%X, 0x%X, %d, -%d};", t, a, pick(99),
                              pick(65536), pick(65536), pick(100), pick(100));
                break;
            case 4: std::snprintf(line, sizeof line, "%s %s(%s *%s, %s n) {", t, a, t, b, t); break;
            case 5:
                std::snprintf(line, sizeof line, "    printf(\"%s=%%d, %s=\\\"%%s\\\"\\n\", %s, %s);", a, b, a, b);
                break;
            case 6: std::snprintf(line, sizeof line, "    for (int i = 0; i < %s; i++) {", a); break;
            case 7: std::snprintf(line, sizeof line, "        %s[i] = %s[i] * %d.%df + '%c';", a, b, pick(9), pick(99), 'a' + pick(26)); break;
            case 8: std::snprintf(line, sizeof line, "    if (%s == NULL) return -%d; // nothing to do", a, pick(9) + 1); break;
            case 9: std::snprintf(line, sizeof line, "    }"); break;
            case 10: line[0] = 0; break;
            default: std::snprintf(line, sizeof line, "    %s += %s->%s >> %du;", a, b, a, pick(31)); break;
        }
        out.emplace_back(line);
    }
    return out;
}

// Best of five runs over every line, in lines per second.
double our_lines_per_second(const std::vector<std::string>& lines, std::size_t& tokens) {
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        tokens = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (const std::string& l : lines) tokens += face::highlight_code(l).size();
        best = std::min(best, ms_since(t0));
    }
    return static_cast<double>(lines.size()) / (best / 1000.0);
}

std::shared_ptr<face::Widget> editor_widget() {
    auto w = std::make_shared<face::Widget>();
    w->kind = "editor";
    w->opts = {{"name", "code"}, {"fill", "true"}};
    w->words = {"line_numbers"};
    return w;
}

struct KeyTimes {
    const char* name;
    std::vector<double> ms, key, layout, render;
};

double median(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void keystrokes() {
    constexpr int kW = 1280, kH = 800;
    face::FaceSpec spec;
    spec.roots = {editor_widget()};
    face::Runtime rt(std::move(spec));
    rt.host.clock = [] { return 100.0; };  // caret shown, steady frames
    rt.start();
    face::EditorState& e = rt.impl->editors["code"];
    e.lines = c_source(100000);
    e.line = 50000;
    e.column = 4;
    rt.focus = "code";
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kW) * kH);
    rt.layout(16, kW, kH);
    rt.render(pixels, kW, kH, 1.0);

    KeyTimes kinds[] = {{"typed letter", {}, {}, {}, {}}, {"Enter", {}, {}, {}, {}}, {"Backspace", {}, {}, {}, {}}, {"ArrowDown", {}, {}, {}, {}}};
    for (int i = 0; i < 300; ++i) {
        for (KeyTimes& k : kinds) {
            const std::string key = std::strcmp(k.name, "typed letter") == 0 ? "x" : k.name;
            const auto t0 = std::chrono::steady_clock::now();
            rt.key(key, true);
            rt.key(key, false);
            const double t_key = ms_since(t0);
            rt.layout(16, kW, kH);
            const double t_layout = ms_since(t0);
            rt.render(pixels, kW, kH, 1.0);
            const double t_all = ms_since(t0);
            k.ms.push_back(t_all);
            k.key.push_back(t_key);
            k.layout.push_back(t_layout - t_key);
            k.render.push_back(t_all - t_layout);
        }
    }
    std::printf("keystroke in a %zu-line editor, %dx%d pane (key, layout pass, render):\n", e.lines.size(), kW, kH);
    for (KeyTimes& k : kinds) {
        const double m = median(k.ms);
        std::printf("  %-13s median %.3f ms (key %.3f, layout %.3f, render %.3f), 95th percentile %.3f ms\n",
                    k.name, m, median(k.key), median(k.layout), median(k.render), k.ms[k.ms.size() * 95 / 100]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> lines = c_source(50000);
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        std::ofstream out(argv[2], std::ios::binary);
        for (const std::string& l : lines) out << l << '\n';
        return out ? 0 : 1;
    }
    face::set_theme_colours(false, 0);
    std::size_t tokens = 0;
    const double ours = our_lines_per_second(lines, tokens);
    std::printf("highlight_code: %zu lines, %zu tokens, %.0f lines/s\n", lines.size(), tokens, ours);
    if (argc == 3 && std::strcmp(argv[1], "--peer") == 0) {
        const double peer = std::atof(argv[2]);
        std::printf("python3-pygments CLexer: %.0f lines/s\n", peer);
        if (peer > 0) std::printf("ratio (ours / pygments): %.1fx\n", ours / peer);
    }
    keystrokes();
    return 0;
}
