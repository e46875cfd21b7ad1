// What remote_draw costs a frame: the viewer's picture fitted into a canvas
// (1920x1080 into 1280x720 by area averaging, 1280x720 into 1920x1080
// bilinear), beside python3-pil's resize with BOX and BILINEAR on the same
// pictures in RGBA. Each ratio is ours / the peer's: below 1.0 is faster.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "vistarune/viewer/viewer.h"

using namespace ovex::vistarune;

namespace {

using Clock = std::chrono::steady_clock;

Image screen(int32_t w, int32_t h) {
    Image p;
    p.reset(w, h);
    // Panels, text-like strokes, a title bar and a gradient.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t c = 0xF3F3F3;
            if (y < 32) c = 0x1F3F6F;
            else if ((x / 6 + y / 14) % 4 == 0 && x % 6 < 2 && y % 14 < 10) c = 0x202020;
            else if (x > w * 3 / 4) c = uint32_t(x * 255 / w) << 16 | uint32_t(y * 255 / h) << 8 | 0x60;
            p.pixels[size_t(y) * size_t(w) + size_t(x)] = 0xFF000000u | c;
        }
    return p;
}

void write_ppm(const std::string& path, const Image& img) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", img.width, img.height);
    std::vector<uint8_t> rgb(img.pixels.size() * 3);
    for (size_t i = 0; i < img.pixels.size(); ++i) {
        rgb[3 * i] = uint8_t(img.pixels[i] >> 16), rgb[3 * i + 1] = uint8_t(img.pixels[i] >> 8);
        rgb[3 * i + 2] = uint8_t(img.pixels[i]);
    }
    std::fwrite(rgb.data(), 1, rgb.size(), f);
    std::fclose(f);
}

// Best of several runs, in ms per frame.
double ours(const Image& p, int32_t w, int32_t h) {
    std::vector<uint32_t> canvas(size_t(w) * size_t(h));
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        const int frames = 20;
        const auto t0 = Clock::now();
        for (int i = 0; i < frames; ++i) {
            int32_t x = 0, y = 0, dw = w, dh = h;
            if (!draw_picture(p, canvas.data(), w, h, x, y, dw, dh)) return -1;
        }
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames);
    }
    return best;
}

double pil(const std::string& ppm, int32_t w, int32_t h, const char* filter) {
    const std::string cmd = "/usr/bin/python3 -c \"import time; from PIL import Image; im = Image.open('" + ppm +
                            "').convert('RGBA'); best = 1e9\nfor r in range(5):\n t = time.perf_counter()\n"
                            " for i in range(20): im.resize((" + std::to_string(w) + "," + std::to_string(h) +
                            "), Image." + filter + ")\n best = min(best, (time.perf_counter() - t) / 20)\n"
                            "print(best * 1000)\"";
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
        int32_t W, H, w, h;
        const char* filter;
    };
    const Case cases[] = {{1920, 1080, 1280, 720, "BOX"}, {1280, 720, 1920, 1080, "BILINEAR"}};
    const std::string ppm = "/tmp/bench-draw-" + std::to_string(::getpid()) + ".ppm";
    for (const Case& c : cases) {
        const Image p = screen(c.W, c.H);
        const double mine = ours(p, c.w, c.h);
        std::printf("remote_draw %dx%d into %dx%d: %.2f ms/frame", c.W, c.H, c.w, c.h, mine);
        if (have_pil) {
            write_ppm(ppm, p);
            const double theirs = pil(ppm, c.w, c.h, c.filter);
            std::printf("; python3-pil resize %s %.2f ms/frame; ratio %.2f", c.filter, theirs,
                        theirs > 0 ? mine / theirs : 0.0);
        } else {
            std::printf("; python3-pil not installed");
        }
        std::printf("\n");
    }
    std::remove(ppm.c_str());
    return 0;
}
