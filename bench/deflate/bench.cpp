// Compression, inflate and checksum throughput over the files named on the
// command line, at levels 1, 6 and 9. One row per figure:
//   <file> <level> compress <MB/s> size <bytes> inflate <MB/s>
//   <file> - crc32 <MB/s> adler32 <MB/s>
// run.sh sets these against python3's zlib and libdeflate-gzip on the same
// files.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bytes/checksums.h"
#include "bytes/deflate.h"
#include "bytes/inflate.h"

#include "../common/best_time.h"

using namespace ovex::bytes;
using Clock = std::chrono::steady_clock;

namespace {

volatile std::uint32_t sink;

// Best time of a few runs, at least half a second in all.
template <class F>
double best_seconds(F&& f) {
    return bench::best_seconds(f, 0.5, 50);
}

std::vector<std::uint8_t> read_file(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s file...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const std::vector<std::uint8_t> data = read_file(argv[i]);
        if (data.empty()) {
            std::fprintf(stderr, "%s: empty or unreadable\n", argv[i]);
            return 1;
        }
        const double mb = double(data.size()) / 1e6;
        for (int level : {1, 6, 9}) {
            std::vector<std::uint8_t> z;
            double tc = best_seconds([&] {
                z.clear();
                deflate_append(data, level, z);
            });
            std::vector<std::uint8_t> back;
            back.reserve(data.size() + 64);
            double ti = best_seconds([&] {
                back.clear();
                inflate_append(z, 0, back, nullptr, data.size());
            });
            if (back != data) {
                std::fprintf(stderr, "%s: round trip failed at level %d\n", argv[i], level);
                return 1;
            }
            std::printf("%s %d compress %.1f size %zu inflate %.1f\n", argv[i], level, mb / tc, z.size(),
                        mb / ti);
        }
        double tcrc = best_seconds([&] { sink = crc32_extend(data); });
        double tadler = best_seconds([&] { sink = adler32_extend(data); });
        std::printf("%s - crc32 %.1f adler32 %.1f\n", argv[i], mb / tcrc, mb / tadler);
        std::fflush(stdout);
    }
    return 0;
}
