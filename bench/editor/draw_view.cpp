// CodeEditor::draw of a 1200 x 800 view of a 100,000-line C file, a page
// further each frame for 1000 frames, in milliseconds per frame.
// Usage: bench_editor --draw --write-font FILE   the monospaced TrueType file
//        bench_editor --draw --write-lines FILE  the visible lines of each frame
//        bench_editor --draw [PEER_MS]           our figure, and the ratio to
//                                                the peer's ms per frame
//        bench_editor --draw --file FILE         a file of the caller's (say one
//                                                long minified line): the first
//                                                frame, then frames at its start,
//                                                middle and end
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bytes/inflate.h"
#include "c_source.h"
#include "editor/code_editor.h"
#include "ui/fonts/builtin_blobs.h"
#include "ui/fonts/builtin_fonts.h"

using namespace ovex::userland;

namespace {

// The timed run turns one page per frame for 1000 frames. Wherever a page would pass the last of
// the 100,000 lines, the line number is taken modulo kLines, so a tall view wraps round to the top
// instead of running off the end.
constexpr int kWidth = 1200, kHeight = 800, kFrames = 1000, kLines = 100000;

// Asks the generator for 4,000,000 bytes, 40 for each wanted line, and cuts the text at its
// newlines. The cut stops at kLines if the text holds more.
std::vector<std::string> c_lines() {
    const std::string text = bench_c_file(kLines * 40);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size() && lines.size() < kLines;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Pads with empty lines if the text ran out early, so that every index taken modulo kLines
    // exists.
    lines.resize(kLines);
    return lines;
}

std::shared_ptr<CodeEditor> editor() {
    auto e = make_code_editor({});
    e->lines = c_lines();
    e->language = lang::C;
    e->path = "/bench/view.c";
    return e;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

int draw_file_bench(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", path);
        return 1;
    }
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto e = make_code_editor({});
    e->lines.clear();
    // Unlike c_lines, this keeps what follows the last newline: "a\nb\n" gives "a", "b" and an
    // empty line. An empty file gives one empty line, so lines[0] below always exists.
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        e->lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    e->language = language_for_path(path);
    e->path = path;
    std::vector<std::uint32_t> pixels;
    PixelTarget t{pixels, kWidth, kHeight};
    auto t0 = std::chrono::steady_clock::now();
    e->draw(t, {});
    std::printf("%s: first frame %.1f ms\n", path, ms_since(t0));
    // This is the byte length of the first line alone, whichever line is longest. A first line of
    // 1,000,000 bytes puts the caret at 0, 500,000 and 1,000,000.
    const auto longest = static_cast<std::int32_t>(e->lines[0].size());
    for (const std::int32_t col : {0, longest / 2, longest}) {
        e->cursor_line = 0;
        e->cursor_col = col;
        e->draw(t, {});  // scrolls there
        constexpr int kRuns = 20;
        // The clock starts after the scrolling draw, so the 20 runs repeat a frame whose caret has
        // not moved.
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRuns; ++i) e->draw(t, {});
        std::printf("  caret at byte %d of the first line: %.2f ms/frame\n", col, ms_since(t0) / kRuns);
    }
    return 0;
}

}  // namespace

// The caller strips its own first argument, so argv[0] is "--draw" here and a mode with its file
// makes argc 3. The modes are tried in turn, and whatever matches none of them reaches the timed
// run.
int draw_bench(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-font") == 0) {
        for (int i = 0; i < 9; ++i) {
            if (std::strcmp(velth::kBuiltinFonts[i].file_name, "JetBrainsMono-Regular.ttf") != 0) continue;
            // One index serves both tables: entry i of the blobs must hold the data of entry i of
            // the fonts.
            const velth::BuiltinBlob& b = velth::kBuiltinBlobs[i];
            std::vector<std::uint8_t> out(b.inflated);
            // The buffer has the recorded inflated size. If inflating fails, the function returns
            // before the output file is opened.
            if (!ovex::bytes::inflate_exact({b.bytes, b.compressed}, out.data(), out.size())) return 1;
            std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                                           static_cast<std::streamsize>(out.size()));
            return 0;
        }
        return 1;
    }
    // Tested before editor() is called, so this mode does not generate the 100,000 lines.
    if (argc == 3 && std::strcmp(argv[1], "--file") == 0) return draw_file_bench(argv[2]);
    auto e = editor();
    const EditorLayout l = e->layout(kWidth, kHeight);
    if (argc == 3 && std::strcmp(argv[1], "--write-lines") == 0) {
        // Each frame's first line, then the lines: what the peer draws.
        std::ofstream out(argv[2], std::ios::binary);
        out << l.visible_lines << " " << l.text_x << " " << l.top + 8 << "\n";
        // Same arithmetic as the caret line in the timed loop below, so the two must change
        // together. With 40 visible lines, frame 0 gives 40 and frame 999 gives 40,000.
        for (int f = 0; f < kFrames; ++f)
            out << (static_cast<long>(f + 1) * l.visible_lines) % kLines << "\n";
        for (const std::string& s : e->lines) out << s << "\n";
        return 0;
    }
    std::vector<std::uint32_t> pixels;
    PixelTarget t{pixels, kWidth, kHeight};
    // An untimed draw, which keeps the cost of the first frame out of the figures.
    e->draw(t, {});
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        // Back to the top, so that each of the three runs goes through the same pages.
        e->cursor_line = 0;
        e->scroll_line = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int f = 0; f < kFrames; ++f) {
            // Only the caret is moved; bringing its page into view is left to draw, and is part of
            // the time measured.
            e->cursor_line = (f + 1) * l.visible_lines % kLines;
            e->draw(t, {});
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / kFrames;
        // The lowest average of the three is kept, as other load on the machine can only add time.
        best = std::min(best, ms);
    }
    std::printf("CodeEditor::draw %dx%d, %d lines, a page a frame: %.3f ms/frame (best of 3 x %d frames; goal < 2)\n",
                kWidth, kHeight, kLines, best, kFrames);
    if (argc >= 2) {
        const double peer = std::atof(argv[1]);
        std::printf("python3-pil ImageDraw.text, same font and lines: %.3f ms/frame; ours / peer %.2f (goal <= 0.33)\n",
                    peer, best / peer);
    }
    return 0;
}
