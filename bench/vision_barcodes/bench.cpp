// image_barcodes' reader over the barcode corpus, beside zbar's in-process
// scanner on the same decoded grey pictures. Each side times only its scan
// calls; a picture's time is the best of the runs, and the figure is the
// mean time per picture. Usage: bench_vision_barcodes CORPUS_DIR GREY_OUT [RUNS]
// writes the grey pictures to GREY_OUT for the peer (run.sh passes it on).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hal/thread.h"
#include "learn/vision/barcode_reader.h"
#include "ui/images/decoded_image.h"

using namespace ovex::userland::velth;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_vision_barcodes CORPUS_DIR GREY_OUT [RUNS]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    std::ifstream manifest(dir + "/manifest.tsv");
    std::ofstream grey_out(argv[2], std::ios::binary);
    std::string line;
    double total_ms = 0;
    int pictures = 0, found = 0;
    while (std::getline(manifest, line)) {
        const std::string file = line.substr(0, line.find('\t'));
        std::ifstream f(dir + "/" + file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        DecodedImage d = decode_image(bytes);
        if (!d.ok) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        const int32_t w = int32_t(d.width), h = int32_t(d.height);
        const GreyImage g = grey_over_white(d.pixels.data(), w, h);
        grey_out << w << " " << h << "\n";
        grey_out.write(reinterpret_cast<const char*>(g.pixels.data()), std::streamsize(g.pixels.size()));
        double best = 1e30;
        size_t n = 0;
        for (int r = 0; r < runs; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            const std::vector<BarcodeRead> reads = read_barcodes(d.pixels.data(), w, h, {});
            const auto t1 = std::chrono::steady_clock::now();
            best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
            n = reads.size();
        }
        total_ms += best;
        found += n > 0;
        ++pictures;
    }
    std::printf("%d %d %.4f %u\n", pictures, found, total_ms / std::max(pictures, 1),
                unsigned(std::clamp<uint32_t>(ovex::hal::processor_count(), 1, 8)));
    return 0;
}
