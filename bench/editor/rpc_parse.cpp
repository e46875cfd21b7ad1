// JsonTree::parse of a 50 MB JSON object of 500,000 members, the shape of a
// tokenizer's vocabulary, beside python3's json.loads of the same bytes.
// Usage: bench_editor --json --write FILE     write the document
//        bench_editor --json FILE [PEER_S]    our time, and the ratio to the
//                                             peer's seconds
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "text/json_tree.h"

namespace {

std::string vocabulary(std::size_t members, std::size_t bytes) {
    static const char* const pieces[] = {"th", "e\\u00e9", "ing", "\\ud83d\\ude00",
                                         "qu", "st",       "er",  "\\n"};
    std::uint32_t seed = 777;
    auto next = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    std::string out = "{";
    out.reserve(bytes + 4096);
    const std::size_t per = bytes / members;
    char head[128];
    for (std::size_t i = 0; i < members; ++i) {
        if (i) out += ",\n";
        std::snprintf(head, sizeof head, "\"%s%s_%zu\":{\"id\":%zu,\"score\":-%u.%04u,\"text\":\"",
                      pieces[next(8)], pieces[next(8)], i, i, next(30), next(10000));
        const std::size_t start = out.size();
        out += head;
        while (out.size() - start < per - 36)
            out += pieces[next(8)];  // the rest of the member follows
        out += "\",\"merges\":[1,2.5e-3,true,null]}";
    }
    out += "}";
    return out;
}

}  // namespace

int json_bench(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        std::ofstream(argv[2], std::ios::binary) << vocabulary(500000, 50u << 20);
        return 0;
    }
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: bench_editor --json --write FILE | bench_editor --json FILE [PEER_SECONDS]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    const auto t0 = std::chrono::steady_clock::now();
    auto doc = ovex::text::JsonTree::parse(text);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!doc.ok) {
        std::fprintf(stderr, "parse failed: %s\n", doc.error.message.c_str());
        return 1;
    }
    std::printf("JsonTree::parse: %.1f MB, %zu members in %.3f s\n",
                static_cast<double>(text.size()) / (1 << 20), doc->size(), secs);
    if (argc >= 3) {
        const double peer = std::atof(argv[2]);
        std::printf("python3 json.loads: %.3f s; ratio %.2fx (goal 2x)\n", peer, peer / secs);
    }
    return 0;
}
