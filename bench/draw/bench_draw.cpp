// What remote_draw costs a frame: the viewer's picture fitted into a canvas
// (area averaging down, bilinear up), beside python3-pil's resize with BOX
// and BILINEAR of the same frames. The frames change every frame, as a
// moving screen does. Ours is timed through the AVX2 loops (where the
// processor has them) and through the portable ones; each ratio is ours /
// the peer's CPU per frame: below 1.0 is faster.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "vistarune/viewer/draw_scale.h"
#include "vistarune/viewer/viewer.h"

using namespace ovex::vistarune;

namespace {

using Clock = std::chrono::steady_clock;

// Every pixel changes from one frame to the next.
std::vector<Image> frames(int32_t w, int32_t h, int count) {
    std::vector<Image> out(static_cast<size_t>(count));
    for (int f = 0; f < count; ++f) {
        Image& p = out[size_t(f)];
        p.reset(w, h);
        const uint32_t shade = uint32_t(f) * 2654435761u;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                p.pixels[size_t(y) * size_t(w) + size_t(x)] =
                    0xFF000000u | ((uint32_t(x) * 7 + uint32_t(y) * 3 + shade) & 0xFFFFFF);
    }
    return out;
}

// The frames as one file of raw RGB, for the peer.
bool write_rgb(const std::string& path, const std::vector<Image>& all) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<uint8_t> rgb;
    for (const Image& img : all) {
        rgb.resize(img.pixels.size() * 3);
        for (size_t i = 0; i < img.pixels.size(); ++i) {
            rgb[3 * i] = uint8_t(img.pixels[i] >> 16), rgb[3 * i + 1] = uint8_t(img.pixels[i] >> 8);
            rgb[3 * i + 2] = uint8_t(img.pixels[i]);
        }
        std::fwrite(rgb.data(), 1, rgb.size(), f);
    }
    return std::fclose(f) == 0;
}

struct Timing {
    double cpu_ms = -1, p99_ms = -1;
    int32_t w = 0, h = 0;
};

// CPU per frame over all frames, and the 99th percentile of one frame's wall time.
Timing ours(const std::vector<Image>& all, int32_t cw, int32_t ch, int rounds) {
    std::vector<uint32_t> canvas(size_t(cw) * size_t(ch));
    std::vector<double> each;
    Timing t;
    for (int i = 0; i < 5; ++i) {  // warm: the tables are built on the first draw
        int32_t x = 0, y = 0, w = cw, h = ch;
        draw_picture(all[size_t(i) % all.size()], canvas.data(), cw, ch, x, y, w, h);
        t.w = w, t.h = h;
    }
    const std::clock_t c0 = std::clock();
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        int32_t x = 0, y = 0, w = cw, h = ch;
        if (!draw_picture(all[size_t(i) % all.size()], canvas.data(), cw, ch, x, y, w, h)) return t;
        each.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    t.cpu_ms = double(std::clock() - c0) * 1000.0 / CLOCKS_PER_SEC / rounds;
    std::sort(each.begin(), each.end());
    t.p99_ms = each[std::min(each.size() - 1, each.size() * 99 / 100)];
    return t;
}

// python3-pil resizing the same frames, by process CPU per frame.
double pil(const std::string& raw, int32_t W, int32_t H, int count, int32_t w, int32_t h,
           const char* filter, int rounds) {
    const std::string size = std::to_string(W) + "," + std::to_string(H);
    const std::string cmd =
        "/usr/bin/python3 -c \"import time\nfrom PIL import Image\ndata = open('" + raw +
        "', 'rb').read()\nn = " + std::to_string(W) + " * " + std::to_string(H) +
        " * 3\nims = [Image.frombytes('RGB', (" + size +
        "), data[i * n:(i + 1) * n]) for i in range(" + std::to_string(count) +
        ")]\nfor im in ims: im.resize((" + std::to_string(w) + "," + std::to_string(h) +
        "), Image." + filter + ")\nt = time.process_time()\nfor i in range(" +
        std::to_string(rounds) + "): ims[i % len(ims)].resize((" + std::to_string(w) + "," +
        std::to_string(h) + "), Image." + filter + ")\nprint((time.process_time() - t) * 1000 / " +
        std::to_string(rounds) + ")\"";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    double ms = -1;
    if (std::fscanf(p, "%lf", &ms) != 1) ms = -1;
    pclose(p);
    return ms;
}

}  // namespace

int main() {
    const bool have_pil = std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0;
    struct Case {
        int32_t W, H, cw, ch;
        const char* filter;
    };
    // The screen window's canvas is 1280x760 below its bar.
    const Case cases[] = {{1920, 1080, 1280, 760, "BOX"},
                          {1920, 1080, 1280, 720, "BOX"},
                          {2560, 1440, 1280, 760, "BOX"},
                          {640, 480, 1280, 760, "BILINEAR"},
                          {1280, 720, 1920, 1080, "BILINEAR"}};
    const std::string raw = "/tmp/bench-draw-" + std::to_string(::getpid()) + ".rgb";
    const int count = 6, rounds = 120;
    for (const Case& c : cases) {
        const auto all = frames(c.W, c.H, count);
        Timing fast;
        const bool vector = draw_path_force(DrawPath::avx2);
        if (vector) fast = ours(all, c.cw, c.ch, rounds);
        draw_path_force(DrawPath::portable);
        const Timing slow = ours(all, c.cw, c.ch, rounds / 4);
        draw_path_force(DrawPath::automatic);
        const Timing& best = vector ? fast : slow;
        std::printf("remote_draw %dx%d fitted into %dx%d (%dx%d):", c.W, c.H, c.cw, c.ch, best.w,
                    best.h);
        if (vector) std::printf(" AVX2 %.2f ms CPU/frame, p99 %.2f ms;", fast.cpu_ms, fast.p99_ms);
        std::printf(" portable %.2f ms CPU/frame, p99 %.2f ms", slow.cpu_ms, slow.p99_ms);
        if (have_pil && write_rgb(raw, all)) {
            const double theirs = pil(raw, c.W, c.H, count, best.w, best.h, c.filter, rounds / 2);
            std::printf("; python3-pil resize %s %.2f ms CPU/frame; ratio %.2f (portable %.2f)",
                        c.filter, theirs, theirs > 0 ? best.cpu_ms / theirs : 0.0,
                        theirs > 0 ? slow.cpu_ms / theirs : 0.0);
        } else {
            std::printf("; python3-pil not installed");
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::remove(raw.c_str());
    // The area-averaging tables, kept per size now, were built on every draw.
    const std::clock_t c0 = std::clock();
    size_t sink = 0;
    for (int i = 0; i < 50; ++i)
        sink += draw_weights(1280, 1920).weight.size() + draw_weights(720, 1080).weight.size();
    std::printf(
        "weight tables for 1920x1080 into 1280x720: %.3f ms a build (%zu weights), now once per "
        "size\n",
        double(std::clock() - c0) * 1000.0 / CLOCKS_PER_SEC / 50, sink / 50);
    return 0;
}
