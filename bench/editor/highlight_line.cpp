// The editor's highlight_line over every line of a generated 20 MB C file,
// carrying each line's state to the next, in lines per second.
// Usage: bench_editor --write FILE   write the C file the peer lexes
//        bench_editor FILE [PEER]    our figure on that file, and the ratio
//                                    to the peer's lines per second
//        bench_editor --draw ...     the view drawing bench (draw_view.cpp)
//        bench_editor --json ...     the JSON reading bench (rpc_parse.cpp)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "c_source.h"
#include "editor/highlight.h"

using namespace ovex::userland;


// Twenty megabytes of C in the usual proportions: directives, line and
// block comments, declarations with numbers, calls with strings, control
// flow and blank lines. A small fixed generator keeps runs comparable.
std::string bench_c_file(std::size_t bytes) {
    static const char* const names[] = {"width", "cursor", "items", "parent", "limit", "entry", "hash", "scratch"};
    std::uint32_t seed = 12345;
    auto next = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    std::string out;
    out.reserve(bytes + 256);
    char line[256];
    while (out.size() < bytes) {
        const char* a = names[next(8)];
        const char* b = names[next(8)];
        switch (next(14)) {
            case 0: std::snprintf(line, sizeof line, "#include \"%s_%s.h\"\n", a, b); break;
            case 1: std::snprintf(line, sizeof line, "/* %s: the %s of the\n * %s, kept sorted */\n", a, b, a); break;
            case 2: std::snprintf(line, sizeof line, "// %s follows %s\n", a, b); break;
            case 3:
                std::snprintf(line, sizeof line, "static unsigned long %s_table[%u] = {0x%xUL, %u, %u.%u};\n", a,
                              next(64) + 1, next(1u << 20), next(1000), next(10), next(100));
                break;
            case 4: std::snprintf(line, sizeof line, "int %s_%s(struct %s *%s, size_t n)\n{\n", a, b, a, b); break;
            case 5:
                std::snprintf(line, sizeof line, "    fprintf(stderr, \"%s %%s: \\\"%%d\\\"\\n\", %s->name, %s);\n", a,
                              b, a);
                break;
            case 6: std::snprintf(line, sizeof line, "    while (%s < n && %s[%s] != '\\0') {\n", a, b, a); break;
            case 7: std::snprintf(line, sizeof line, "        %s = (%s << %u) ^ %s;\n", a, b, next(31), a); break;
            case 8: std::snprintf(line, sizeof line, "    if (!%s) return -%u; /* gone */\n", a, next(9) + 1); break;
            case 9: std::snprintf(line, sizeof line, "    }\n"); break;
            case 10: std::snprintf(line, sizeof line, "\n"); break;
            case 11: std::snprintf(line, sizeof line, "    return %s ? MAX_%u : %s;\n}\n", a, next(9), b); break;
            case 12: std::snprintf(line, sizeof line, "typedef struct %s { char *%s; } %s_t;\n", a, b, a); break;
            default: std::snprintf(line, sizeof line, "    %s->%s += %u;\n", a, b, next(4096)); break;
        }
        out += line;
    }
    return out;
}

int json_bench(int argc, char** argv);

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--draw") == 0) return draw_bench(argc - 1, argv + 1);
    if (argc >= 2 && std::strcmp(argv[1], "--json") == 0) return json_bench(argc - 1, argv + 1);
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        std::ofstream(argv[2], std::ios::binary) << bench_c_file(20u << 20);
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_editor --write FILE | bench_editor FILE [PEER_LINES_PER_SECOND]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(std::string_view(text).substr(start, end - start));
        start = end + 1;
    }
    std::vector<Token> tokens;
    std::size_t count = 0;
    LineState state;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::string_view l : lines) {
        highlight_line(lang::C, l, &state, tokens);
        count += tokens.size();
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double ours = static_cast<double>(lines.size()) / secs;
    std::printf("highlight_line: %zu lines (%.1f MB), %zu tokens in %.3f s: %.0f lines/s\n", lines.size(),
                static_cast<double>(text.size()) / (1 << 20), count, secs, ours);
    if (argc >= 3) {
        const double peer = std::atof(argv[2]);
        std::printf("python3-pygments CLexer: %.0f lines/s; ratio %.1fx (goal 30x)\n", peer, ours / peer);
    }
    return 0;
}
