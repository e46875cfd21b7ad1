// Glyph rasterising and line drawing rates: printable ASCII of Liberation
// Sans rasterised uncached at 16 and 48 px, and a line drawn through the
// font cache from 1 and 8 threads (8 shows the cache lock's cost).
// Usage: bench_fonts FONT.ttf   prints "name rate" lines (per second)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "ui/fonts/builtin_fonts.h"
#include "ui/fonts/font_cache.h"
#include "ui/fonts/text_run.h"
#include "ui/fonts/truetype.h"

using namespace ovex::userland::velth;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

const char* kLine = "The quick brown fox jumps over the lazy dog 0123456789";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_fonts FONT.ttf\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto font = parse_truetype(bytes, argv[1]);
    if (!font) return 1;
    for (int size : {16, 48}) {
        GlyphBitmap bm;
        std::vector<uint8_t> store;
        long n = 0;
        auto t = std::chrono::steady_clock::now();
        while (seconds_since(t) < 1.0)
            for (uint32_t cp = 33; cp < 127; ++cp, ++n) font->glyph_bitmap(cp, static_cast<float>(size), size, bm, store, 0);
        std::printf("glyphs%d %.0f\n", size, n / seconds_since(t));
    }
    const int id = font_load_bytes(bytes.data(), bytes.size(), "bench");
    (void)id;
    ensure_builtin_fonts();
    ovex::userland::web::FontKey key;
    key.px = 16;
    key.document = 1;  // slot 6: the built-in Liberation Sans
    for (int threads : {1, 8}) {
        std::vector<std::thread> pool;
        std::vector<long> counts(static_cast<size_t>(threads));
        auto t = std::chrono::steady_clock::now();
        for (int i = 0; i < threads; ++i)
            pool.emplace_back([&, i] {
                std::vector<uint32_t> px(480 * 24, 0xFFFFFFFF);
                long n = 0;
                while (seconds_since(t) < 1.0) {
                    draw_text_run(px, 480, 24, 0, 2, kLine, 0xFF000000, key, {0, 0, 480, 24});
                    ++n;
                }
                counts[static_cast<size_t>(i)] = n;
            });
        for (auto& p : pool) p.join();
        long total = 0;
        for (long c : counts) total += c;
        std::printf("lines%d %.0f\n", threads, total / seconds_since(t));
    }
    return 0;
}
