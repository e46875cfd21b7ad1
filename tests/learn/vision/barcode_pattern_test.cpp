// QR symbols in front of repeating patterns: checkerboards, gingham, grids
// of dots, brick. A row across a checkerboard is a string of equal runs,
// which a loose finder test takes for finder patterns by the hundred. Here
// upright symbols of the corpus are pasted, quiet zone and all, on patterns
// drawn by the test; the Linux build also draws a hundred and more with
// qrencode and make_pattern_qr.py, tiled floors under a phone's pose among
// them, and reads them beside zbarimg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "learn/vision/barcode_reader.h"
#include "run_process.h"
#include "support/oracle.h"
#include "ui/images/decoded_image.h"

using namespace ovex::userland::velth;

namespace {

uint32_t grey(int g) { return 0xFF000000u | uint32_t(g) << 16 | uint32_t(g) << 8 | uint32_t(g); }

DecodedImage read_picture(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return decode_image(bytes);
}

using Pattern = std::function<int(int32_t x, int32_t y)>;

Pattern checkerboard(int square, int lo, int hi) {
    return [=](int32_t x, int32_t y) { return (x / square + y / square) % 2 ? hi : lo; };
}

// Crossing translucent bands: three tones, the crossings darkest.
Pattern gingham(int band, int top, int step) {
    return [=](int32_t x, int32_t y) { return top - step * ((x / band) % 2) - step * ((y / band) % 2); };
}

Pattern dots(int spacing, int radius, int lo, int hi) {
    return [=](int32_t x, int32_t y) {
        const int dx = x % spacing - spacing / 2, dy = y % spacing - spacing / 2;
        return dx * dx + dy * dy <= radius * radius ? lo : hi;
    };
}

// Bricks of w by h with joints `mortar` wide, each course shifted by half.
Pattern brick(int w, int h, int mortar, int joint, int face) {
    return [=](int32_t x, int32_t y) {
        const int32_t xs = x + (y / h) % 2 * (w / 2);
        return y % h < mortar || xs % w < mortar ? joint : face;
    };
}

// Only the top-left quarter patterned, the rest plain at `plain`.
Pattern quarter(Pattern p, int plain) {
    return [=](int32_t x, int32_t y) { return x < 400 && y < 300 ? p(x, y) : plain; };
}

struct Scene {
    const char* what;
    Pattern pattern;
    const char* symbol;
    int32_t at_x, at_y;
};

}  // namespace

// The checkerboards and the gingham went unread when five equal runs passed
// for a finder: the twelve most-hit candidates were all squares of the
// pattern. Dots and brick, whose runs are less even, went on reading; they
// stay as patterns that must give neither a miss nor a false read.
TEST(BarcodePattern, UprightSymbolsOnPatternsRead) {
    const std::string dir = std::string(VELTH_SOURCE_DIR) + "/tests/learn/vision/barcode_corpus/";
    // Version 3, modules of 5 and of 3 pixels.
    const std::string five = "velth 3Q https://example.com/x?y=1";
    const std::string three = "1138865093235020405184895996524825541868763160649490131646";
    const Scene scenes[] = {
        {"checkerboard 8, contrast 160", checkerboard(8, 48, 208), "qr-t03Q-clean.png", 520, 300},
        {"checkerboard 16, contrast 70", checkerboard(16, 110, 180), "qr-t03Q-clean.png", 333, 190},
        {"checkerboard 32, contrast 160", checkerboard(32, 48, 208), "qr-v03H-numeric-clean.png", 600, 420},
        {"checkerboard 48, contrast 70", checkerboard(48, 110, 180), "qr-t03Q-clean.png", 40, 350},
        {"checkerboard 12 over a quarter", quarter(checkerboard(12, 60, 200), 200), "qr-t03Q-clean.png", 560, 360},
        {"gingham 14", gingham(14, 235, 45), "qr-v03H-numeric-clean.png", 120, 440},
        {"dots every 28", dots(28, 7, 70, 200), "qr-v03H-numeric-clean.png", 300, 120},
        {"brick 14 by 14", brick(14, 14, 6, 200, 90), "qr-v03H-numeric-clean.png", 450, 80},
    };
    for (const Scene& s : scenes) {
        const DecodedImage sym = read_picture(dir + s.symbol);
        ASSERT_TRUE(sym.ok) << s.symbol;
        const int32_t w = 800, h = 600;
        std::vector<uint32_t> px(size_t(w) * size_t(h));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) px[size_t(y) * size_t(w) + size_t(x)] = grey(s.pattern(x, y));
        for (uint32_t y = 0; y < sym.height; ++y)
            for (uint32_t x = 0; x < sym.width; ++x)
                px[size_t(s.at_y + int32_t(y)) * size_t(w) + size_t(s.at_x + int32_t(x))] =
                    sym.pixels[size_t(y) * sym.width + x];
        const std::vector<BarcodeRead> reads = read_barcodes(px.data(), w, h, {});
        // The symbol and nothing else: no pattern reads as a barcode.
        EXPECT_EQ(reads.size(), 1u) << s.what;
        if (reads.empty()) continue;
        EXPECT_EQ(reads[0].format, "qr") << s.what;
        EXPECT_EQ(reads[0].text, std::string(s.symbol) == "qr-t03Q-clean.png" ? five : three) << s.what;
        // The top-left corner where it was pasted, past the 4-module margin.
        const float module = float(sym.width) / 37;
        EXPECT_NEAR(reads[0].corners[0].x, float(s.at_x) + 4 * module, module) << s.what;
        EXPECT_NEAR(reads[0].corners[0].y, float(s.at_y) + 4 * module, module) << s.what;
    }
}

TEST(BarcodePattern, RandomPatternsReadAtLeastAsOftenAsZbar) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the drawn patterns stand in";
    VELTH_REQUIRE_ORACLE("qrencode --version");
    VELTH_REQUIRE_ORACLE("zbarimg --version");
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import cv2'");
    const std::string dir = velth_test::temp_path("velth-pattern-qr");
    const std::string script = std::string(VELTH_SOURCE_DIR) + "/tests/learn/vision/make_pattern_qr.py";
    ASSERT_TRUE(velth_test::run_oracle("/usr/bin/python3 '" + script + "' '" + dir + "' 120").has_value());
    std::ifstream manifest(dir + "/manifest.tsv");
    std::string line;
    int total = 0, ours = 0, zbar = 0;
    std::printf("%-34s %-13s %5s %5s\n", "picture", "kind", "ours", "zbar");
    while (std::getline(manifest, line)) {
        std::istringstream s(line);
        std::string file, hex, kind, ok, text;
        for (std::string* field : {&file, &hex, &kind, &ok}) std::getline(s, *field, '\t');
        for (size_t i = 0; i + 1 < hex.size(); i += 2) text.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
        const DecodedImage d = read_picture(dir + "/" + file);
        ASSERT_TRUE(d.ok) << file;
        bool read = false;
        for (const BarcodeRead& r : read_barcodes(d.pixels.data(), int32_t(d.width), int32_t(d.height), {})) {
            // Right or nothing: never another text, never a pattern read as a symbol.
            EXPECT_EQ(r.format, "qr") << file;
            EXPECT_EQ(r.text, text) << file;
            read |= r.format == "qr" && r.text == text;
        }
        ++total;
        ours += read;
        zbar += ok == "1";
        std::printf("%-34s %-13s %5d %5s\n", file.c_str(), kind.c_str(), int(read), ok.c_str());
    }
    std::printf("read: ours %d of %d, zbarimg %d of %d\n", ours, total, zbar, total);
    ASSERT_EQ(total, 120);
    EXPECT_GE(ours, zbar);
    velth_test::run_oracle("rm -rf '" + dir + "'");
}
