// Picture decode and encode times over the files named on the command line.
// Each argument is one job; each prints "<job> <file> <best wall ms> <best cpu ms>"
// (cpu = user+sys of this process, so a loaded machine moves it little):
//   decode:FILE        decode_image on a JPEG or PNG file
//   jpeg:Q:FILE.ppm    encode_jpeg of a binary PPM at quality Q
//   png:FILE.ppm       encode_png of a binary PPM
// run.sh makes the photos and sets these beside PIL, djpeg and cjpeg.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ui/images/decoded_image.h"
#include "ui/images/jpeg.h"

using namespace ovex::userland::velth;
using Clock = std::chrono::steady_clock;

namespace {

volatile std::size_t sink;

struct Best {
    double wall_ms = 1e30, cpu_ms = 1e30;
};

// Best wall and CPU time of at least five runs, at least a second in all,
// at most 30 runs.
template <class F>
Best best_ms(F&& f) {
    Best b;
    double total = 0;
    for (int runs = 0; runs < 5 || (total < 1.0 && runs < 30); ++runs) {
        const auto t0 = Clock::now();
        const std::clock_t c0 = std::clock();
        f();
        const std::clock_t c1 = std::clock();
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        b.wall_ms = std::min(b.wall_ms, t * 1000);
        b.cpu_ms = std::min(b.cpu_ms, double(c1 - c0) * 1000.0 / CLOCKS_PER_SEC);
        total += t;
    }
    return b;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

// A binary PPM with maxval 255, as opaque ARGB.
bool read_ppm(const std::string& path, Picture& pic) {
    const std::vector<std::uint8_t> b = read_file(path);
    std::string head(b.begin(), b.begin() + long(std::min<std::size_t>(b.size(), 64)));
    std::istringstream in(head);
    std::string magic;
    int maxval = 0;
    in >> magic >> pic.width >> pic.height >> maxval;
    if (magic != "P6" || maxval != 255 || pic.width <= 0 || pic.height <= 0) return false;
    const std::size_t body = std::size_t(in.tellg()) + 1;
    const std::size_t count = std::size_t(pic.width) * std::size_t(pic.height);
    if (b.size() < body + count * 3) return false;
    pic.pixels.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = b.data() + body + i * 3;
        pic.pixels[i] = 0xFF000000u | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s decode:FILE | jpeg:Q:FILE.ppm | png:FILE.ppm ...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string job = argv[i];
        const std::size_t colon = job.find(':');
        const std::string kind = job.substr(0, colon);
        if (kind == "decode") {
            const std::string path = job.substr(colon + 1);
            const std::vector<std::uint8_t> data = read_file(path);
            const DecodedImage first = decode_image(data);
            if (!first.ok) {
                std::fprintf(stderr, "%s: %s\n", path.c_str(), first.error.message.c_str());
                return 1;
            }
            const Best b = best_ms([&] { sink = decode_image(data).pixels.size(); });
            std::printf("decode %s %.2f %.2f\n", path.c_str(), b.wall_ms, b.cpu_ms);
            continue;
        }
        std::string rest = job.substr(colon + 1);
        int quality = 0;
        if (kind == "jpeg") {
            const std::size_t c2 = rest.find(':');
            quality = std::atoi(rest.substr(0, c2).c_str());
            rest = rest.substr(c2 + 1);
        } else if (kind != "png") {
            std::fprintf(stderr, "unknown job %s\n", job.c_str());
            return 2;
        }
        Picture pic;
        if (!read_ppm(rest, pic)) {
            std::fprintf(stderr, "%s: not a binary PPM\n", rest.c_str());
            return 1;
        }
        const Best b = best_ms([&] {
            sink = kind == "jpeg" ? encode_jpeg(pic.pixels.data(), pic.width, pic.height, quality).size()
                                  : encode_png(pic.pixels.data(), pic.width, pic.height).size();
        });
        if (kind == "jpeg") std::printf("jpeg%d %s %.2f %.2f\n", quality, rest.c_str(), b.wall_ms, b.cpu_ms);
        else std::printf("png %s %.2f %.2f\n", rest.c_str(), b.wall_ms, b.cpu_ms);
    }
    return 0;
}
